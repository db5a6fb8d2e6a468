#pragma once

#include <QImage>
#include <QList>
#include <QSizeF>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

// Scanners through SANE (sane-airscan finds network scanners; the "test" backend is a virtual
// one for tests): the device list, and scans of one page or of every page of a feeder. The
// interfaces are small so that tests put a fake in their place.
//
// Threads: every call blocks (a device search can take seconds), so callers run them on a worker.
// The SANE implementation serialises its calls to the library itself; it may be used from any
// thread, one call at a time per session.

struct QmScanDevice {
    QString name; // SANE's device name: the persistent id ("airscan:e0:Office", "test:0")
    QString vendor;
    QString model;
    QString type; // "flatbed scanner", "virtual device", ...
    // "Vendor Model", else the name.
    QString displayName() const;
    bool operator==(const QmScanDevice &) const = default;
};

// What a scanner answered. Closed set; anything else of SANE's is `other`.
enum class QmScanStatus {
    good,
    cancelled, // the scan was cancelled
    deviceBusy, // another program holds the scanner
    jammed, // the feeder jammed
    noDocs, // the feeder is empty (after the last page, the normal end of a feeder scan)
    coverOpen,
    ioError, // the connection to the scanner failed
    noMemory,
    accessDenied,
    invalid, // an option value or the device name was refused
    unsupported,
    other,
};
QString qmScanStatusText(QmScanStatus status);

// Choices of one scan. Empty texts and 0 keep the scanner's own setting.
struct QmScanOptions {
    QString source; // "Flatbed", "ADF", ... as the scanner names them
    QString mode = QStringLiteral("Color"); // "Color", "Gray", "Lineart"
    int resolution = 300; // dots per inch
    int depth = 8; // bits per sample
    std::optional<QSizeF> areaMM; // scan only this much from the top-left corner (millimetres)
};

// One scanned page: the image carries its resolution (dots per metre), so PNG keeps it in pHYs.
struct QmScanPage {
    QImage image;
    int dpi = 0;
};

// What a scanner offers for the panel's choices.
struct QmScanCapabilities {
    QStringList sources;
    QStringList modes;
    QList<int> resolutions;
};

class QmScanSession
{
public:
    virtual ~QmScanSession() = default;
    virtual QmScanCapabilities capabilities() = 0;
    // Scans the next page into *page. noDocs when the feeder holds no (more) pages; cancelled
    // after cancel(). `progress` gets 0..1 while the page is read.
    virtual QmScanStatus scanPage(
        const QmScanOptions &options, QmScanPage *page, const std::function<void(double)> &progress)
        = 0;
    // Ends the running scan soon; any thread.
    virtual void cancel() = 0;
};

class QmScannerBackend
{
public:
    virtual ~QmScannerBackend() = default;
    // The scanners found now (local and network).
    virtual QList<QmScanDevice> devices() = 0;
    // Opens a scanner; nullptr with *status set when it cannot be opened (deviceBusy: in use).
    virtual std::unique_ptr<QmScanSession> open(const QString &name, QmScanStatus *status) = 0;

    // SANE, shared by the process (initialised on first use, never ended: backends keep state).
    static std::shared_ptr<QmScannerBackend> sane();
};

// True when the source takes a stack of pages (a document feeder): a scan goes on until noDocs.
bool qmIsFeederSource(const QString &source);
