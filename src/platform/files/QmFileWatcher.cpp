#include "platform/files/QmFileWatcher.h"

#include "foundation/QmLogger.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHash>

#include <atomic>
#include <mutex>
#include <thread>

#include <cerrno>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace {
constexpr uint32_t kDirMask = IN_CREATE | IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE
    | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
constexpr qint64 kOwnWriteLifetimeMs = 5000;
constexpr int kMaxWatches = 20000; // a library has few folders; this guards against a runaway tree
} // namespace

struct QmFileWatcher::Impl {
    int inotifyFd = -1;
    int wakeFd = -1;
    std::thread thread;
    std::atomic<bool> running{false};
    QHash<int, QString> pathByWatch; // only touched on the watch thread after start
    int rootWatch = -1;

    std::mutex ownMutex;
    QHash<QString, qint64> ownWrites; // path -> time announced
    QElapsedTimer clock;

    bool consumeOwnWrite(const QString &path)
    {
        std::lock_guard lock(ownMutex);
        const qint64 now = clock.elapsed();
        for (auto it = ownWrites.begin(); it != ownWrites.end();) {
            if (now - it.value() > kOwnWriteLifetimeMs)
                it = ownWrites.erase(it);
            else
                ++it;
        }
        return ownWrites.remove(path) > 0;
    }

    void addWatchTree(const QString &dir, const QmFileWatcher::Handler *reportNew)
    {
        addWatch(dir);
        QDirIterator it(dir, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            const QFileInfo info = it.fileInfo();
            if (info.isDir() && !info.isSymLink())
                addWatch(path);
            // Files created before the new folder's watch existed would otherwise go unseen.
            if (reportNew && !info.fileName().startsWith(QLatin1Char('.')))
                (*reportNew)(QmFileWatcher::Event::SubitemAppeared, path);
        }
    }

    void addWatch(const QString &dir)
    {
        if (pathByWatch.size() >= kMaxWatches)
            return;
        const int wd = inotify_add_watch(inotifyFd, QFile::encodeName(dir).constData(), kDirMask);
        if (wd >= 0)
            pathByWatch.insert(wd, dir);
    }
};

QmFileWatcher::QmFileWatcher(QString rootPath, Handler handler)
    : m_root(QDir::cleanPath(std::move(rootPath))), m_handler(std::move(handler)), d(std::make_unique<Impl>())
{
    d->clock.start();
}

QmFileWatcher::~QmFileWatcher() { stop(); }

bool QmFileWatcher::isRunning() const { return d->running.load(); }

void QmFileWatcher::ignoreOwnWrite(const QString &absolutePath)
{
    std::lock_guard lock(d->ownMutex);
    d->ownWrites.insert(QDir::cleanPath(absolutePath), d->clock.elapsed());
}

bool QmFileWatcher::start()
{
    if (d->running)
        return true;
    d->inotifyFd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    d->wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (d->inotifyFd < 0 || d->wakeFd < 0) {
        qmLog().warning(QStringLiteral("#files inotify not available for %1: %2").arg(m_root, QString::fromLocal8Bit(strerror(errno))));
        stop();
        return false;
    }
    d->addWatchTree(m_root, nullptr);
    d->rootWatch = d->pathByWatch.key(m_root, -1);
    d->running = true;
    d->thread = std::thread([this] {
        alignas(struct inotify_event) char buffer[64 * 1024];
        pollfd fds[2] = {{d->inotifyFd, POLLIN, 0}, {d->wakeFd, POLLIN, 0}};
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
            for (char *p = buffer; p < buffer + n;) {
                const auto *ev = reinterpret_cast<const inotify_event *>(p);
                p += sizeof(inotify_event) + ev->len;
                if (!d->running)
                    break;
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
                if (name.startsWith(QLatin1Char('.')))
                    continue;
                const QString path = dir + QLatin1Char('/') + name;
                const bool isDir = ev->mask & IN_ISDIR;
                if (isDir && (ev->mask & (IN_CREATE | IN_MOVED_TO)))
                    d->addWatchTree(path, &m_handler);
                if ((ev->mask & (IN_MOVED_TO | IN_CLOSE_WRITE)) && d->consumeOwnWrite(path))
                    continue;
                if (ev->wd == d->rootWatch) {
                    m_handler(Event::FolderChanged, m_root);
                    continue;
                }
                if (ev->mask & (IN_CREATE | IN_MOVED_TO))
                    m_handler(Event::SubitemAppeared, path);
                if (ev->mask & (IN_CLOSE_WRITE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM))
                    m_handler(Event::SubitemChanged, path);
            }
        }
    });
    return true;
}

void QmFileWatcher::stop()
{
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
    if (d->inotifyFd >= 0)
        close(d->inotifyFd);
    if (d->wakeFd >= 0)
        close(d->wakeFd);
    d->inotifyFd = d->wakeFd = -1;
    d->pathByWatch.clear();
}
