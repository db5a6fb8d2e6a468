/*
 * Reads an asset's bytes from the library's cache or file, and lets a lazy read give up early
 * while the cloud still has to deliver the file. Such a read goes from qmAssetToData through
 * checkAndStartCloudDownload to startDownloadWatcher; from there a file event or the time-out ends
 * the watch and sets the final state. States and watches share one registry, keyed by asset URL
 * text. Its mutex is not recursive, so code here leaves the locked scope before it calls another
 * function that locks, posts a notification or deletes a watch.
 */
#include "assets/QmAssetLoader.h"

#include "assets/AssetInfo.h"
#include "assets/QmAssetLibrary.h"
#include "foundation/AppInfo.h"
#include "foundation/QmLogger.h"
#include "foundation/QmNotificationCenter.h"
#include "model/DocumentSchema.h"
#include "platform/cloud/QmCloudItems.h"
#include "storage/QmConflictVersions.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QHash>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <mutex>

namespace
{

// Read once when a watch's timer starts, so a new value leaves running watches alone.
std::atomic<int> downloadTimeoutMs { 30000 };

// One watch: a file watcher and its one-shot time-out, both living on the main thread.
struct Watch {
    // Null when no path could be watched; such a watch has only its time-out.
    QPointer<QFileSystemWatcher> watcher;
    QPointer<QTimer> timer;
};

struct Registry {
    std::mutex lock;
    // Entries are overwritten but not removed; a URL without one reads as idle.
    QHash<QString, int> states;
    QHash<QString, Watch> watches;
};

Registry &registry()
{
    static Registry r;
    return r;
}

QmLogger helpLogger(const QString &anchor)
{
    return QmLogger(QmLogHub::shared(), foundation::helpURL(anchor));
}

bool hasStateEntry(const QString &assetUrl)
{
    std::lock_guard lock(registry().lock);
    return registry().states.contains(assetUrl);
}

// Runs fn on the main thread: at once there, queued otherwise.
template <class F> void onMainThread(F &&fn)
{
    QCoreApplication *app = QCoreApplication::instance();
    // Without an application object there is no main thread to queue to, so fn runs on the
    // caller's thread.
    if (!app || QThread::currentThread() == app->thread())
        fn();
    else
        QMetaObject::invokeMethod(app, std::forward<F>(fn), Qt::QueuedConnection);
}

void deleteWatch(const Watch &watch)
{
    // The guarded pointers are tested where the objects live, and an empty Watch passes through
    // without effect, so callers need not check whether there was one.
    onMainThread([watcher = watch.watcher, timer = watch.timer] {
        // Later: the watch may be ended from inside its own signal.
        if (timer) {
            // Deletion waits for the event loop; stopping now keeps the time-out from firing
            // before then.
            timer->stop();
            timer->deleteLater();
        }
        if (watcher)
            watcher->deleteLater();
    });
}

} // namespace

// --- loading states ---

QmAssetLoadingState qmAssetLoadingStateForUrl(const QString &assetUrl)
{
    std::lock_guard lock(registry().lock);
    return QmAssetLoadingState(registry().states.value(assetUrl, int(QmAssetLoadingState::idle)));
}

void qmSetAssetLoadingStateForUrl(const QString &assetUrl, QmAssetLoadingState state)
{
    if (assetUrl.isEmpty())
        return;
    {
        // The lock ends with this block, before the post: an observer that asks for the state from
        // within the post would otherwise block on a mutex its own thread holds. The old value is
        // not compared, so setting the same state again posts again.
        std::lock_guard lock(registry().lock);
        registry().states.insert(assetUrl, int(state));
    }
    qmPostNotification(qm_assetLoadingStateDidChange, nullptr,
        { { QStringLiteral("assetUrl"), assetUrl }, { QStringLiteral("state"), int(state) } });
}

QmAssetLoadingState qmAssetLoadingState(const DocumentSchema &document)
{
    const QString asset = document.stringValue(QStringLiteral("asset"));
    return asset.isEmpty() ? QmAssetLoadingState::idle : qmAssetLoadingStateForUrl(asset);
}

void setQmAssetLoadingState(const DocumentSchema &document, QmAssetLoadingState state)
{
    qmSetAssetLoadingStateForUrl(document.stringValue(QStringLiteral("asset")), state);
}

void qmSetAssetDownloadTimeoutMs(int ms)
{
    downloadTimeoutMs = ms;
}

// --- reading ---

std::optional<QByteArray> qmAssetToData(const std::optional<QString> &assetUrl, bool lazy)
{
    return qmAssetToData(assetUrl, lazy, qmCurrentAssetLibrary().get());
}

std::optional<QByteArray> qmAssetToData(const std::optional<QString> &assetUrl, bool lazy, QmAssetLibrary *library)
{
    if (!assetUrl || assetUrl->isEmpty())
        return std::nullopt;
    if (!library)
        return std::nullopt;
    if (auto cached = library->assetCache().data(*assetUrl))
        return cached;
    const auto info = assetInfoFromAssetUrl(assetUrl);
    if (!info) {
        qmLog().userWarn(QStringLiteral("Invalid asset info for asset: ") + *assetUrl);
        return std::nullopt;
    }
    // An empty result here means "not yet", not an error: the state is already loading. When the
    // check answers false, for a plain local file or a provider that cannot tell, the normal read
    // below goes on.
    if (lazy && library->storage()) {
        if (auto path = library->assetFilePath(*info); path && checkAndStartCloudDownload(*path, *assetUrl))
            return std::nullopt;
    }
    const QmAssetReadResult read = library->readAssetFile(*info);
    switch (read.failure) {
    case QmAssetReadFailure::none:
        break;
    case QmAssetReadFailure::readFailed:
        helpLogger(QStringLiteral("errnotfound"))
            .userWarn(QStringLiteral("Error reading data for asset: %1, error: %2.")
                          .arg(*assetUrl, read.errorText));
        return std::nullopt;
    case QmAssetReadFailure::checksumMismatch:
        helpLogger(QStringLiteral("errchecksum"))
            .userWarn(QStringLiteral("Checksum mismatch for asset: ") + *assetUrl);
        return std::nullopt;
    default:
        helpLogger(QStringLiteral("errnotfound"))
            .userWarn(QStringLiteral("Error reading asset data for asset: ") + *assetUrl);
        return std::nullopt;
    }
    // A read that succeeds ends an earlier loading or failed state of this URL.
    if (hasStateEntry(*assetUrl) && qmAssetLoadingStateForUrl(*assetUrl) != QmAssetLoadingState::idle)
        qmSetAssetLoadingStateForUrl(*assetUrl, QmAssetLoadingState::idle);
    return read.data;
}

std::optional<QByteArray> qmAssetData(const DocumentSchema &document)
{
    // A null value becomes no URL; an empty text is passed on and turned away by qmAssetToData
    // with the same result.
    const QVariant asset = document.value(QStringLiteral("asset"));
    return qmAssetToData(asset.isNull() ? std::nullopt : std::optional(asset.toString()), false, qmAssetLibraryOf(document).get());
}

std::optional<QByteArray> qmAssetDataLazy(const DocumentSchema &document)
{
    const QVariant asset = document.value(QStringLiteral("asset"));
    return qmAssetToData(asset.isNull() ? std::nullopt : std::optional(asset.toString()), true, qmAssetLibraryOf(document).get());
}

// --- cloud downloads ---

bool checkAndStartCloudDownload(const QString &filePath, const QString &assetUrl)
{
    const auto provider = QmCloudItems::shared();
    QmCloudError error;
    const auto state = provider->itemState(filePath, &error);
    if (!state) {
        if (!error.message.isEmpty())
            qmLog().debug(QStringLiteral("Not an iCloud file or error checking status: ") + error.message);
        return false;
    }
    if (state->status == QmCloudDownloadStatus::current)
        return false;
    qmLog().info(QStringLiteral("Asset needs iCloud download: ") + assetUrl);
    // A download already under way is not started again but still gets a new watch. With 30000 ms,
    // lazy reads at 0 s and 20 s of a stalled download give failed at about 50 s, not 30 s.
    if (!state->isDownloading) {
        if (!provider->startDownloading(filePath, &error)) {
            qmLog().debug(QStringLiteral("Not an iCloud file or error checking status: ") + error.message);
            return false;
        }
        qmLog().user(QStringLiteral("Started iCloud download for: ") + qmDisplayPath(filePath));
    }
    // Loading is set before the watch exists. In the other order, on a worker thread, a quick
    // completion on the main thread could set idle first and then be overwritten by loading.
    qmSetAssetLoadingStateForUrl(assetUrl, QmAssetLoadingState::loading);
    startDownloadWatcher(filePath, assetUrl);
    return true;
}

void startDownloadWatcher(const QString &filePath, const QString &assetUrl)
{
    // Off the main thread the new watch is only queued, so the URL counts as unwatched until that
    // runs.
    stopDownloadWatcher(assetUrl);
    onMainThread([filePath, assetUrl] {
        // Created inside the queued function so that watcher and timer belong to the main thread.
        // They have no parent; deleteWatch disposes of them.
        auto *watcher = new QFileSystemWatcher();
        // A sync client's virtual file stands beside the asset until the asset itself arrives.
        if (!QFileInfo::exists(filePath) && watcher->addPath(QFileInfo(filePath).absolutePath())) {
            QObject::connect(watcher, &QFileSystemWatcher::directoryChanged, watcher,
                [filePath, assetUrl](const QString &) {
                    if (qmIsDownloadWatched(assetUrl)) // a folder sends several changes at once
                        checkDownloadComplete(filePath, assetUrl);
                });
        } else if (!watcher->addPath(filePath)) {
            // Without file events the time-out still ends the wait, so the viewer can offer a retry.
            qmLog().warning(
                QStringLiteral("Could not open file descriptor for iCloud monitoring: ") + filePath);
            delete watcher;
            watcher = nullptr;
        } else {
            QObject::connect(watcher, &QFileSystemWatcher::fileChanged, watcher,
                [watcher, filePath, assetUrl](const QString &) {
                    // A download that replaces the file ends the kernel's watch of the old one.
                    if (!watcher->files().contains(filePath) && QFileInfo::exists(filePath))
                        watcher->addPath(filePath);
                    checkDownloadComplete(filePath, assetUrl);
                });
        }
        auto *timer = new QTimer();
        timer->setSingleShot(true);
        timer->setTimerType(Qt::PreciseTimer);
        QObject::connect(timer, &QTimer::timeout, timer, [assetUrl, timer] {
            {
                // A replaced watch's timer may still fire once: only the registered one counts.
                std::lock_guard lock(registry().lock);
                // Looks up and compares under the lock, then releases it, because
                // stopDownloadWatcher locks again.
                auto it = registry().watches.constFind(assetUrl);
                if (it == registry().watches.constEnd() || it->timer != timer)
                    return;
            }
            qmLog().warning(QStringLiteral("iCloud download timeout for asset: ") + assetUrl);
            // The watch goes before the state is posted: an observer may answer failed with a new
            // lazy read, whose fresh watch a later stop would remove.
            stopDownloadWatcher(assetUrl);
            qmSetAssetLoadingStateForUrl(assetUrl, QmAssetLoadingState::failed);
        });
        Watch old;
        {
            std::lock_guard lock(registry().lock);
            // Taken again although stopped above: two threads may both have queued a start, and
            // the second must dispose of the first one's watch.
            old = registry().watches.take(assetUrl);
            registry().watches.insert(assetUrl, Watch { watcher, timer });
        }
        deleteWatch(old);
        timer->start(downloadTimeoutMs.load());
    });
}

void checkDownloadComplete(const QString &filePath, const QString &assetUrl)
{
    QmCloudError error;
    const auto state = QmCloudItems::shared()->itemState(filePath, &error);
    // No state with an error text leaves the watch running, so a later event or the time-out
    // decides. No state and no text falls through to completion.
    if (!state && !error.message.isEmpty()) {
        qmLog().warning(QStringLiteral("Error checking download status: ") + error.message);
        return;
    }
    // No longer a cloud item counts as current: its bytes are local now.
    if (state && state->status != QmCloudDownloadStatus::current)
        return;
    qmLog().info(QStringLiteral("iCloud download complete for: ") + assetUrl);
    stopDownloadWatcher(assetUrl);
    // Idle comes before the change notice, so viewers that read again no longer find loading.
    qmSetAssetLoadingStateForUrl(assetUrl, QmAssetLoadingState::idle);
    onMainThread([assetUrl] {
        qmPostNotification(qm_assetDidChange, nullptr, { { QStringLiteral("assetUrl"), assetUrl } });
    });
}

void stopDownloadWatcher(const QString &assetUrl)
{
    Watch watch;
    {
        std::lock_guard lock(registry().lock);
        // Taking the entry out makes the URL unwatched at once, even if the objects are deleted
        // later on the main thread. A URL without a watch yields an empty one.
        watch = registry().watches.take(assetUrl);
    }
    deleteWatch(watch);
}

bool qmIsDownloadWatched(const QString &assetUrl)
{
    std::lock_guard lock(registry().lock);
    return registry().watches.contains(assetUrl);
}
