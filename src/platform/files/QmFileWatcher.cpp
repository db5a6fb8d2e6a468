/*
 * Turns inotify's per-folder kernel events into handler calls for a whole folder tree. start()
 * opens the descriptors, watches the folders already there and then launches a thread that sleeps
 * in poll() until events arrive or stop() writes to the wake descriptor. The table from watch
 * number to folder path ties it together: each event carries only a number and a bare name, so the
 * table must follow folders as they appear, move and vanish. Announced own writes are the one
 * piece shared under a mutex, as other threads add them while the watch thread uses them up.
 */
#include "platform/files/QmFileWatcher.h"

#include "foundation/QmLogger.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHash>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include <cerrno>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace
{
// Both halves of a move are needed, since the loop pairs them by cookie. IN_ONLYDIR makes the call
// fail if the path is no longer a folder.
constexpr uint32_t kDirMask = IN_CREATE | IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE
    | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
constexpr qint64 kOwnWriteLifetimeMs = 5000;
} // namespace

struct QmFileWatcher::Impl {
    int inotifyFd = -1;
    int wakeFd = -1;
    std::thread thread;
    std::atomic<bool> running { false };
    QHash<int, QString> pathByWatch; // only touched on the watch thread after start
    int rootWatch = -1;
    int maxWatches = 20000;
    bool limitReported = false;
    const QmFileWatcher::Handler *handler = nullptr;
    QString root;

    std::mutex ownMutex;
    QHash<QString, qint64> ownWrites; // path -> time announced
    QElapsedTimer clock;

    // Expired entries are purged on each lookup, so announcements that never met an event do not
    // pile up. A match is removed too: one announcement silences one event.
    bool consumeOwnWrite(const QString &path)
    {
        std::lock_guard lock(ownMutex);
        const qint64 now = clock.elapsed();
        for (auto it = ownWrites.begin(); it != ownWrites.end();) {
            // Announced at 1000, an entry still counts at 6000 but is dropped at 6001.
            if (now - it.value() > kOwnWriteLifetimeMs)
                it = ownWrites.erase(it);
            else
                ++it;
        }
        return ownWrites.remove(path) > 0;
    }

    // reportNew: report what the folder holds (files only with filesOnly).
    void addWatchTree(const QString &dir, bool reportNew, bool filesOnly)
    {
        // Watching comes before listing: an item created directly in the folder in between may be
        // reported twice, but is not missed.
        if (!addWatch(dir))
            return;
        QDirIterator it(
            dir, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            const QFileInfo info = it.fileInfo();
            // isDir() follows symbolic links, hence the second test: a linked folder is not
            // watched, and the iterator does not descend into it either.
            const bool isDir = info.isDir() && !info.isSymLink();
            if (isDir)
                addWatch(path);
            // Files created before the new folder's watch existed would otherwise go unseen.
            if (reportNew && !info.fileName().startsWith(QLatin1Char('.')) && !(filesOnly && isDir))
                (*handler)(QmFileWatcher::Event::SubitemAppeared, path);
        }
    }

    bool addWatch(const QString &dir)
    {
        // With a cap of 1 the root gets its watch and the first subfolder is refused.
        if (pathByWatch.size() >= maxWatches) {
            reportLimit(dir);
            return false;
        }
        const int wd = inotify_add_watch(inotifyFd, QFile::encodeName(dir).constData(), kDirMask);
        if (wd >= 0) {
            // The kernel answers the same number for a folder already watched, so this replaces
            // the old path instead of adding an entry.
            pathByWatch.insert(wd, dir);
            return true;
        }
        // ENOSPC means the user's watch limit; other failures, such as a folder deleted meanwhile,
        // stay silent.
        if (errno == ENOSPC)
            reportLimit(dir);
        return false;
    }

    void reportLimit(const QString &dir)
    {
        if (limitReported)
            return;
        limitReported = true;
        qmLog().warning(QStringLiteral("#files watch limit reached at %1").arg(dir));
        (*handler)(QmFileWatcher::Event::WatchLimit, dir);
    }

    // The folder left the tree: its watches would go on reporting under paths that are gone.
    void dropWatchTree(const QString &dir)
    {
        // The slash keeps siblings apart: dropping /r/a must not drop /r/ab.
        const QString prefix = dir + QLatin1Char('/');
        for (auto it = pathByWatch.begin(); it != pathByWatch.end();) {
            if (it.value() == dir || it.value().startsWith(prefix)) {
                inotify_rm_watch(inotifyFd, it.key());
                it = pathByWatch.erase(it);
            } else {
                ++it;
            }
        }
    }
};

QmFileWatcher::QmFileWatcher(QString rootPath, Handler handler)
    : QmFileWatcher(std::move(rootPath), std::move(handler), Options())
{
}

QmFileWatcher::QmFileWatcher(QString rootPath, Handler handler, Options options)
    : m_root(QDir::cleanPath(std::move(rootPath)))
    , m_handler(std::move(handler))
    , m_options(options)
    , d(std::make_unique<Impl>())
{
    // Started here, not in start(), so that ignoreOwnWrite() has a valid time base before watching
    // begins.
    d->clock.start();
    d->handler = &m_handler;
    d->root = m_root;
    // A cap of 0 or less would refuse even the root, so it becomes 1.
    d->maxWatches = std::max(1, options.maxWatches);
}

QmFileWatcher::~QmFileWatcher()
{
    stop();
}

bool QmFileWatcher::isEventlessMount(const QString &path)
{
    struct statfs info {
    };
    if (statfs(QFile::encodeName(path).constData(), &info) != 0)
        return false;
    switch (static_cast<unsigned long>(info.f_type)) {
    case 0x6969UL: // NFS
    case 0x517BUL: // SMB
    case 0xFF534D42UL: // CIFS
    case 0xFE534D42UL: // SMB2
    case 0x65735546UL: // FUSE
    case 0x01021997UL: // 9p
        return true;
    default:
        return false;
    }
}

bool QmFileWatcher::isRunning() const
{
    return d->running.load();
}

void QmFileWatcher::ignoreOwnWrite(const QString &absolutePath)
{
    std::lock_guard lock(d->ownMutex);
    // Cleaned so that the key equals the path the loop builds from root, slash and name:
    // /r//x/../a.txt is stored as /r/a.txt.
    d->ownWrites.insert(QDir::cleanPath(absolutePath), d->clock.elapsed());
}

bool QmFileWatcher::start()
{
    if (d->running)
        return true;
    d->inotifyFd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    d->wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (d->inotifyFd < 0 || d->wakeFd < 0) {
        qmLog().warning(QStringLiteral("#files inotify not available for %1: %2")
                            .arg(m_root, QString::fromLocal8Bit(strerror(errno))));
        stop();
        return false;
    }
    d->limitReported = false;
    // Runs before the thread exists, so the table needs no lock.
    d->addWatchTree(m_root, false, false);
    d->rootWatch = d->pathByWatch.key(m_root, -1);
    // Must be set before the thread starts, or its loop could end at once.
    d->running = true;
    d->thread = std::thread([this] {
        alignas(struct inotify_event) char buffer[64 * 1024];
        pollfd fds[2] = { { d->inotifyFd, POLLIN, 0 }, { d->wakeFd, POLLIN, 0 } };
        const bool filesOnly = m_options.completeFilesOnly;
        while (d->running) {
            if (poll(fds, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                break;
            }
            if (fds[1].revents & POLLIN)
                break;
            const ssize_t n = read(d->inotifyFd, buffer, sizeof buffer);
            if (n <= 0)
                continue;
            // Folders moved away in this read, by cookie: a move-in with the same cookie keeps
            // them (with their new path), the others have left the tree.
            QHash<uint32_t, QString> movedAway;
            for (char *p = buffer; p < buffer + n;) {
                const auto *ev = reinterpret_cast<const inotify_event *>(p);
                // Advanced before any continue below, so a skipped event cannot be read again. The
                // length covers the padded name: a 16-byte header with len 16 puts the next event
                // 32 bytes on.
                p += sizeof(inotify_event) + ev->len;
                if (!d->running)
                    break;
                // Tested before the table lookup, because an overflow event belongs to no watch.
                if (ev->mask & IN_Q_OVERFLOW) {
                    m_handler(Event::Overflow, m_root);
                    continue;
                }
                // Empty for watches dropped earlier, whose last events may still be queued.
                const QString dir = d->pathByWatch.value(ev->wd);
                if (dir.isEmpty())
                    continue;
                if (ev->mask & (IN_DELETE_SELF | IN_MOVE_SELF)) {
                    if (ev->wd == d->rootWatch)
                        m_handler(Event::RootDeleted, m_root);
                    continue;
                }
                if (ev->mask & IN_IGNORED) {
                    d->pathByWatch.remove(ev->wd);
                    continue;
                }
                if (ev->len == 0)
                    continue;
                const QString name = QFile::decodeName(ev->name);
                const QString path = dir + QLatin1Char('/') + name;
                const bool isDir = ev->mask & IN_ISDIR;
                if (isDir && (ev->mask & IN_MOVED_FROM))
                    movedAway.insert(ev->cookie, path);
                // A rename inside the tree: the old watches go first, then the new path gets its
                // own below, unless its new name is hidden.
                if (isDir && (ev->mask & IN_MOVED_TO)) {
                    const QString from = movedAway.take(ev->cookie);
                    if (!from.isEmpty())
                        d->dropWatchTree(from);
                }
                if (name.startsWith(QLatin1Char('.')))
                    continue;
                if (isDir && (ev->mask & (IN_CREATE | IN_MOVED_TO)))
                    d->addWatchTree(path, true, filesOnly);
                // IN_CREATE does not use up the announcement, which waits for the close or
                // move-in. A folder moved in by this process has already been watched above.
                if ((ev->mask & (IN_MOVED_TO | IN_CLOSE_WRITE)) && d->consumeOwnWrite(path))
                    continue;
                if (filesOnly) {
                    if (!isDir && (ev->mask & (IN_CLOSE_WRITE | IN_MOVED_TO)))
                        m_handler(Event::SubitemChanged, path);
                    continue;
                }
                if (ev->wd == d->rootWatch && !m_options.reportRootItems) {
                    m_handler(Event::FolderChanged, m_root);
                    continue;
                }
                // An item moved in matches both tests and is reported as appeared, then as
                // changed.
                if (ev->mask & (IN_CREATE | IN_MOVED_TO))
                    m_handler(Event::SubitemAppeared, path);
                if (ev->mask & (IN_CLOSE_WRITE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM))
                    m_handler(Event::SubitemChanged, path);
            }
            // No move-in turned up in this read, so these folders count as gone.
            for (const QString &gone : std::as_const(movedAway))
                d->dropWatchTree(gone);
        }
    });
    return true;
}

void QmFileWatcher::stop()
{
    // The exchange lets only one call send the wake-up; after a failed start() it is false and
    // only the cleanup below runs.
    const bool wasRunning = d->running.exchange(false);
    if (wasRunning && d->wakeFd >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t ignored = write(d->wakeFd, &one, sizeof one);
    }
    if (d->thread.joinable()) {
        if (d->thread.get_id() == std::this_thread::get_id())
            d->thread.detach(); // stopped from its own handler: the loop ends by itself
        else
            d->thread.join();
    }
    // Closing the inotify descriptor releases its kernel watches, so the table is simply cleared
    // without removing them one by one.
    if (d->inotifyFd >= 0)
        close(d->inotifyFd);
    if (d->wakeFd >= 0)
        close(d->wakeFd);
    d->inotifyFd = d->wakeFd = -1;
    d->pathByWatch.clear();
}
