#pragma once

#include "platform/cloud/QmCloudItems.h"
#include "uikit/QmViewController.h"

#include <QElapsedTimer>
#include <QSet>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

// The state of one download of package files.
struct QmCloudDownloadProgress {
    qint64 totalFiles = 0; // files found that need a download; 0 while scanning
    qint64 downloadedFiles = 0; // how many of them are current
    bool isCancelled = false; // never goes back to false
};

// The download sheet of a library whose package files are still in the cloud, hosted by the
// window's loading-overlay view. startDownload() scans the package (skipping "assets", any letter
// case), asks the cloud provider to download each file that is not current (also the outdated
// ones), and checks every `pollInterval` (0.25 s) which have become current, for at most
// `timeout` (300 s); then `onComplete` runs, also after the time-out (logged). `onCancel` runs when
// the user cancels (Cancel or Escape) or the download fails; it runs once, and `onComplete` never
// runs after it. A controller serves one download.
//
// Thread: GUI thread. The scan runs on the GUI thread; between checks the event loop runs, so the
// sheet stays responsive.
class QmCloudDownloadViewController : public QmViewControllerBase
{
    Q_OBJECT
public:
    // Without items the process-wide cloud provider.
    explicit QmCloudDownloadViewController(
        std::shared_ptr<QmCloudItems> items = nullptr, QWidget *parent = nullptr);

    std::function<void()> onComplete;
    std::function<void()> onCancel;
    const QStringList excludedDirectories { QStringLiteral("assets") };

    // For tests: the wait between checks and the bound of the whole wait.
    std::chrono::milliseconds pollInterval { 250 };
    std::chrono::milliseconds timeout { 300000 };

    // Starts the scan and the download of the package folder. Once only.
    void startDownload(const QString &folder);
    void cancelDownload();

    const QmCloudDownloadProgress &progress() const { return m_progress; }
    bool isRunning() const { return m_running; }
    QString progressText() const;
    QPushButton *cancelButton() const { return m_cancel; }

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void poll();
    void finish(bool completed);
    void updateView();

    std::shared_ptr<QmCloudItems> m_items;
    QmCloudDownloadProgress m_progress;
    QStringList m_files;
    QStringList m_pending;
    QElapsedTimer m_started;
    QTimer *m_timer = nullptr;
    bool m_running = false;
    bool m_ended = false;
    QLabel *m_text = nullptr;
    QProgressBar *m_bar = nullptr;
    QPushButton *m_cancel = nullptr;
};
