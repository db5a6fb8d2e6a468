#pragma once

#include "import/qmScannerManager.h"
#include "uikit/QmViewController.h"

#include <QImage>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>

class QComboBox;
class QLabel;
class QListWidget;
class QProgressBar;
class QPushButton;
class QStackedWidget;

// The content of the scanner window: the list of scanners and cameras the browser finds, and
// beside it one panel: the default one, the scanner panel (source, mode, resolution, Scan, Cancel,
// progress) or the camera panel (the camera's images, download the chosen ones or all). Every
// scanned page and downloaded image goes to `handleScanData` as PNG that keeps its resolution.
//
// Selecting a scanner opens its session on a worker. A scanner that another program holds
// (deviceBusy) is tried again through a connection reset after 0 s and then 1 s; the third
// failure shows the connection-failed alert. A broken connection during a scan shows the
// reconnecting alert and resets the connection. An empty feeder at the first page, a jam and a
// cancel end the scan with a line in the panel.
//
// Thread: GUI thread; scans, downloads and session opening run on workers and report back here.
class qmScannerViewController : public QmViewController
{
    Q_OBJECT
public:
    explicit qmScannerViewController(qmScannerManager &manager, QWidget *parent = nullptr);
    ~qmScannerViewController() override;

    // Receives every page and image as PNG data (the application imports it) and answers whether
    // it took it; a page it refuses is reported as not imported, never as imported.
    std::function<bool(const QByteArray &png)> handleScanData;

    void scannerWillAppear();
    void scannerWillDisappear();
    // A scan runs.
    bool busy() const { return m_busy; }

    // The device list (tests and keyboard users select through it).
    QListWidget *deviceList() const { return m_devices; }
    void selectDevice(const QString &persistentID);
    // Starts a scan with the panel's choices; nothing without an open session or while busy.
    void doScan();
    // Cancels the running scan.
    void doCancel();
    // The camera's images (listed after a camera is selected) and downloading them.
    QListWidget *cameraFiles() const { return m_cameraFiles; }
    void doDownloadSelected();
    void doDownloadAll();

    int sessionOpenRetryCount() const { return m_sessionOpenRetryCount; }
    bool hasSession() const { return bool(m_session); }
    QString statusText() const;
    enum class Panel { defaultPanel, scanner, camera };
    Panel currentPanel() const;

    // Choices of the next scan (the panel's combos feed them).
    QmScanOptions scanOptions() const;
    void setScanArea(std::optional<QSizeF> areaMM) { m_area = areaMM; }

    // Waits of the retry and reset steps (tests shorten them).
    std::chrono::milliseconds retryUnit { 1000 };
    std::chrono::milliseconds resetDelay { 1500 };

    // Turns a page into PNG data with its resolution (pHYs); empty when it cannot.
    static QByteArray pngData(const QImage &image);

private:
    struct Session;
    void rebuildList();
    void deviceSelectionChanged();
    void showPanel(Panel panel);
    void openSession(const QmBrowsedDevice &device);
    void sessionOpened(const QString &id, QmScanStatus status, std::shared_ptr<Session> session);
    void resetScannerConnection(bool resetRetryBudget);
    void pageScanned(const QImage &image);
    void scanEnded(QmScanStatus status, int pages);
    void deliverImage(const QImage &image);
    // The status line's note on pages delivered since the last call (and resets the counts).
    QString takeDeliveryNote(int *imported);
    void setStatus(const QString &text);
    void setBusy(bool busy);
    bool windowVisible() const;

    qmScannerManager &m_manager;
    QListWidget *m_devices = nullptr;
    QStackedWidget *m_panels = nullptr;
    QComboBox *m_source = nullptr;
    QComboBox *m_mode = nullptr;
    QComboBox *m_resolution = nullptr;
    QPushButton *m_scan = nullptr;
    QPushButton *m_cancel = nullptr;
    QProgressBar *m_progress = nullptr;
    QLabel *m_status = nullptr;
    QListWidget *m_cameraFiles = nullptr;
    QLabel *m_cameraStatus = nullptr;

    std::optional<QmBrowsedDevice> m_scanner; // the scanner of the panel
    std::optional<QmBrowsedDevice> m_camera;
    std::shared_ptr<Session> m_session;
    int m_sessionOpenRetryCount = 0;
    bool m_busy = false;
    std::optional<QSizeF> m_area;
    int m_imported = 0; // pages taken by handleScanData since the scan or download began
    int m_refused = 0; // pages handleScanData refused
    int m_unconverted = 0; // pages that gave no PNG
    QTimer m_pendingReset;
    std::function<void()> m_pendingResetStep;
    std::shared_ptr<int> m_generation = std::make_shared<int>(0);
};

// The scanner window (one per process): asks before it closes while a scan runs ("OK" cancels
// the scan), and runs the content's appearing and disappearing sequences. It belongs to the library
// it was opened for and closes with it (a running scan is cancelled without a question).
class QmDefaults;
class ZEBelvoraLibrary;

class qmScannerWindowController : public QWidget
{
    Q_OBJECT
public:
    explicit qmScannerWindowController(qmScannerManager &manager, QWidget *parent = nullptr);
    qmScannerViewController *scanViewController() const { return m_content; }
    // Shows the window; the appearing sequence runs only when it was hidden.
    void showWindow();
    // The question before closing during a scan; true closes (default: a message box).
    std::function<bool()> confirmCloseWhileBusy;
    // Closes a shown window without the question (a running scan is cancelled).
    void closeWithoutAsking();
    // The library the window imports into: when it closes (or goes away), so does the window.
    void setLibrary(ZEBelvoraLibrary *library);

    // The process's window, made on first use with the shared device browser.
    static qmScannerWindowController &shared();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void libraryClosed();
    qmScannerViewController *m_content;
    QPointer<QObject> m_library;
    bool m_closingQuietly = false;
};

// Imports a scanned page or camera image (PNG) into the library on screen, one manual session per
// item; false (and nothing imported) without an open library or while it closes.
bool qmImportScanData(const QByteArray &png);
// Shows the scanner window for the library on screen, importing into it. The two menu commands differ in
// "ScannerShowFileType" (false, true), which they store first; a window shown for the other one
// closes before. Pages arrive in memory either way.
void qmShowScannerWindow(bool fileMode = false);
// The same for a given window and settings.
void qmShowScannerWindowIn(qmScannerWindowController &window, bool fileMode, QmDefaults &settings);
