/*
 * Carries a document's sync commands to its host, and a rebuild across the close of that document.
 * doSyncFull() stores the package URL and closes the library; libraryDidClose() takes the URL back
 * and starts a timer that holds a copy of it and nothing of the object. The timer calls
 * openBelvoraLibrary() with force, which tries to delete the per-device folder and then passes the
 * URL to the installed hook. The number of pending reopens and the hook are process-wide, because
 * both have to outlast a single document.
 */
#include "sync/QmSyncCommands.h"

#include "foundation/QmDefaults.h"
#include "foundation/QmFileSystem.h"
#include "foundation/QmLogger.h"
#include "storage/QmStorage.h"
#include "storage/SyncInfoFile.h"
#include "storage/SyncStatus.h"

#include <QDir>
#include <QFileInfo>
#include <QTimer>

#include <mutex>

namespace
{

// A count and not a flag: with two libraries rebuilding at once, the first reopen lowers it from 2
// to 1 and qmLibraryReopenPending() stays true for the second.
int &reopensPending()
{
    static int pending = 0; // main thread only
    return pending;
}

std::mutex &hookLock()
{
    static std::mutex lock;
    return lock;
}

QmLibraryOpenHook &openHook()
{
    static QmLibraryOpenHook hook;
    return hook;
}

// Deletes the per-device folder of a library; answers the reason when it could not.
std::optional<QString> removeDeviceFolder(
    const QString &workspaceId, const QUrl &url, const QUrl &dataFolder, QmFileSystem &fs)
{
    QString name;
    try {
        // The id is unchecked input here, so an exception while hashing it becomes the reason for
        // not deleting.
        name = localWorkspaceHash(workspaceId, url);
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    }
    // The workspace id comes from the package: it must not lead the deletion anywhere else.
    if (workspaceId.isEmpty() || name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\'))
        || name.contains(QChar(0)) || name == QLatin1String(".") || name == QLatin1String(".."))
        return QStringLiteral("invalid workspace id");
    // cleanPath drops a trailing slash, so "/s/data/" becomes "/s/data" and the join below puts
    // exactly one separator before the name.
    const QString base = QDir::cleanPath(dataFolder.toLocalFile());
    if (base.isEmpty())
        return QStringLiteral("no data folder");
    const QString folder = QDir::cleanPath(base + QLatin1Char('/') + name);
    // The parent of the joined path must be the data folder itself: "/s/data/ab" has the parent
    // "/s/data" and passes, while a path that resolves higher or deeper is refused.
    if (QFileInfo(folder).absolutePath() != QFileInfo(base).absoluteFilePath())
        return QStringLiteral("invalid workspace id");
    try {
        // A link goes, never what it points to.
        if (QFileInfo(folder).isSymLink()) {
            fs.remove(folder);
            return std::nullopt;
        }
        if (fs.kind(folder) == QmFileSystem::Kind::none) {
            qmLog().info(QStringLiteral("No local data to remove at %1").arg(folder));
            return std::nullopt;
        }
        fs.removeTree(folder);
    } catch (const QmError &e) {
        return e.message();
    }
    return std::nullopt;
}

} // namespace

QmSyncCommands::QmSyncCommands(QmSyncCommandsHost &host, qint64 libInstanceCount, QString uid)
    : m_host(host)
    , m_libInstanceCount(libInstanceCount)
    , m_uid(std::move(uid))
{
}

QString QmSyncCommands::tag(const char *prefix) const
{
    // With instance 3 and uid "ab", the prefix "#lib #sync " gives "#lib #sync 3.ab", which tells
    // several open libraries apart in one log.
    return QString::fromLatin1(prefix) + QString::number(m_libInstanceCount) + QLatin1Char('.') + m_uid;
}

void QmSyncCommands::triggerSyncWindowActive()
{
    // Counted before the setting is looked at, so activations also count while
    // SyncIgnoreWindowActive is set. The first call makes it 1 and returns; the second makes it 2
    // and may ask for a round.
    ++m_windowActiveCount;
    if (m_windowActiveCount < 2)
        return;
    if (QmDefaults::standard().boolValue(QStringLiteral("SyncIgnoreWindowActive")))
        return;
    qmLog().debug(tag("#lib #sync ") + QStringLiteral(" sync trigger window active"));
    m_host.requestSyncRound(QStringLiteral("Window active"));
}

void QmSyncCommands::doSync()
{
    if (!m_host.isLibraryReady())
        return;
    qmLog().debug(tag("#lib #sync ") + QStringLiteral(" sync trigger manually"));
    m_host.requestSyncRound(QStringLiteral("Manual forced trigger"));
}

void QmSyncCommands::doSyncFull()
{
    if (!m_host.isLibraryReady())
        return;
    const QUrl url = m_host.libraryFileURL();
    if (url.isEmpty()) {
        qmLog().warning(tag("#syncfull skipped ") + QStringLiteral(" because fileURL is nil"));
        return;
    }
    qmLog().info(tag("#syncfull start ") + QStringLiteral(" url=") + url.toString());
    // Has to be set before closeLibrary(), because the close sequence ends in libraryDidClose(),
    // which does nothing without it.
    m_reopenLibraryAt = url;
    // Composed before the close because tag() reads members.
    const QString done = tag("#syncfull end ") + QStringLiteral(" url=") + url.toString();
    // Closing may end the library and with it this object: nothing of it is touched afterwards.
    m_host.closeLibrary();
    qmLog().info(done);
}

void QmSyncCommands::libraryDidClose()
{
    if (!m_reopenLibraryAt)
        return;
    // Taken out and cleared first, so a second call for the same close schedules no second reopen.
    const QUrl url = *m_reopenLibraryAt;
    m_reopenLibraryAt.reset();
    ++reopensPending();
    // Not from inside the close sequence: the closed document must be gone before the new opens.
    QTimer::singleShot(50, [url] {
        qmLog().info(QStringLiteral("#open forced reopen after close at ") + url.toString());
        // Lowered before the open, so this rebuild no longer counts as pending while the hook
        // runs.
        --reopensPending();
        openBelvoraLibrary(url, true);
    });
}

bool qmLibraryReopenPending()
{
    return reopensPending() > 0;
}

void qmSetLibraryOpenHook(QmLibraryOpenHook hook)
{
    std::lock_guard lock(hookLock());
    openHook() = std::move(hook);
}

void openBelvoraLibrary(const QUrl &url, bool force)
{
    openBelvoraLibrary(url, force, localDataFolderUrl());
}

void openBelvoraLibrary(const QUrl &url, bool force, const QUrl &dataFolder, QmFileSystem *fileSystem)
{
    qmLog().info(QStringLiteral("openBelvoraLibrary force=%1 url=%2")
                     .arg(force ? QStringLiteral("true") : QStringLiteral("false"), url.toString()));
    if (force) {
        if (const std::optional<SyncInfoFile> info = readInfoFile(url)) {
            // A failed deletion is logged and the library is opened all the same, on whatever
            // local data is left.
            if (const auto error = removeDeviceFolder(info->workspaceId, url, dataFolder,
                    fileSystem ? *fileSystem : *QmFileSystem::local()))
                qmLog().error(QStringLiteral("Error removing database: ") + *error);
        } else {
            qmLog().error(QStringLiteral("Could not read info file from ") + url.toString());
        }
    }
    // Copied under the lock and called after its release: a hook that installs another hook would
    // otherwise block on the mutex its own thread holds.
    QmLibraryOpenHook hook;
    {
        std::lock_guard lock(hookLock());
        hook = openHook();
    }
    if (!hook) {
        qmLog().warning(QStringLiteral("No app delegate found!"));
        return;
    }
    hook(url);
}
