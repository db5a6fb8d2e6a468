#include "import/DirectoryObserver.h"

#include "foundation/QmFiles.h"
#include "foundation/QmLogger.h"
#include "platform/cloud/QmCloudItems.h"
#include "platform/cloud/QmPlaceholderCloudItems.h"
#include "platform/files/QmFileWatcher.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>

#include <algorithm>
#include <string>
#include <string_view>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace
{
// Log lines name a few paths: a forced check may hand over a hundred thousand.
QString describe(const QStringList &list)
{
    constexpr int kShown = 10;
    if (list.size() <= kShown)
        return QLatin1Char('[') + list.join(QStringLiteral(", ")) + QLatin1Char(']');
    return QLatin1Char('[') + list.mid(0, kShown).join(QStringLiteral(", "))
        + QStringLiteral(", … (%1 in all)]").arg(list.size());
}
QString describe(const QSet<QString> &set)
{
    QStringList list(set.begin(), set.end());
    list.sort();
    return describe(list);
}
QString lastComponent(const QString &path)
{
    return QFileInfo(path).fileName();
}

struct Stamp {
    qint64 size = -1;
    qint64 mtime = 0;
    bool operator==(const Stamp &) const = default;
};
} // namespace

namespace
{
// Hints the walk gives the forced check's filters for each file, from its folder's listing.
constexpr unsigned char kVirtualFile = 1; // a sync client's virtual file
constexpr unsigned char kVirtualBeside = 2; // a virtual file of it lies beside it

// A listed name joined to its folder's path as QFile::decodeName decodes it (plain ASCII
// names, nearly all, without a decoder).
QString joinName(const QString &prefix, std::string_view name)
{
    if (std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        QString out;
        out.reserve(prefix.size() + qsizetype(name.size()));
        out.append(prefix);
        out.append(QLatin1StringView(name.data(), qsizetype(name.size())));
        return out;
    }
    return prefix + QFile::decodeName(QByteArray(name.data(), qsizetype(name.size())));
}

// The visible regular files below a folder, as qmListAllVisibleFiles lists them (hidden entries
// with their contents, "Icon", packages and symbolic links left out; names in byte order within
// each folder), walked through directory descriptors from the entries' own types: no call per
// file, as find(1) does it. A whole tree of a watched folder is walked at every start.
void listVisibleFiles(int parentFd, const char *name, const QString &path, QStringList &out,
    std::vector<unsigned char> &hints, int depth)
{
    if (depth > 256)
        return;
    const int fd = ::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        qmLog().warning(QStringLiteral("#observer Error accessing %1: %2")
                            .arg(path, QString::fromLocal8Bit(strerror(errno))));
        return;
    }
    DIR *dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return;
    }
    // The names in one buffer: a folder of a hundred thousand scans costs no allocation per name.
    struct Entry {
        std::size_t offset;
        std::size_t size;
        unsigned char type;
    };
    std::string names;
    std::vector<Entry> entries;
    while (const dirent *e = ::readdir(dir)) {
        if (e->d_name[0] == '.')
            continue; // ".", ".." and hidden entries
        const std::size_t size = std::strlen(e->d_name);
        entries.push_back({ names.size(), size, e->d_type });
        names.append(e->d_name, size + 1);
    }
    const auto nameOf
        = [&names](const Entry &e) { return std::string_view(names.data() + e.offset, e.size); };
    std::sort(entries.begin(), entries.end(),
        [&](const Entry &a, const Entry &b) { return nameOf(a) < nameOf(b); });
    const QString prefix = path + QLatin1Char('/');
    const qsizetype first = out.size();
    bool anyVirtual = false;
    for (Entry &entry : entries) {
        const std::string_view entryName = nameOf(entry);
        const char *cName = names.data() + entry.offset;
        if (entry.type == DT_UNKNOWN) {
            struct stat st {
            };
            if (::fstatat(fd, cName, &st, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            entry.type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_LNK;
        }
        if (entry.type == DT_DIR) {
            const QString sub = joinName(prefix, entryName);
            if (entryName.find('.') != std::string_view::npos && qmIsPackage(sub))
                continue;
            listVisibleFiles(fd, cName, sub, out, hints, depth + 1);
        } else if (entry.type == DT_REG && entryName != "Icon") {
            out.append(joinName(prefix, entryName));
            const bool isVirtual = QmPlaceholderCloudItems::isVirtualFile(out.last());
            anyVirtual = anyVirtual || isVirtual;
            hints.push_back(isVirtual ? kVirtualFile : 0);
        }
    }
    ::closedir(dir); // closes fd
    if (!anyVirtual)
        return;
    // A file whose virtual file is listed beside it is still being brought by the client.
    QSet<QString> files;
    for (qsizetype i = first; i < out.size(); ++i)
        if (out.at(i).startsWith(prefix) && out.at(i).indexOf(QLatin1Char('/'), prefix.size()) < 0)
            files.insert(out.at(i));
    for (qsizetype i = first; i < out.size(); ++i)
        for (const QString &suffix : QmPlaceholderCloudItems::virtualFileSuffixes())
            if (files.contains(out.at(i) + suffix))
                hints[std::size_t(i)] |= kVirtualBeside;
}

constexpr long kFuseMagic = 0x65735546; // statfs(2)

// What QmPlaceholderCloudItems tells of a file of a listed tree, without asking the disk for the
// virtual files beside it.
std::optional<QmCloudItemState> listedState(const QString &path, unsigned char hints, bool maybeUnallocated)
{
    if (hints & kVirtualBeside)
        return QmCloudItemState { QmCloudDownloadStatus::notDownloaded, false };
    if (maybeUnallocated) {
        struct stat info {};
        if (::stat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISREG(info.st_mode))
            return std::nullopt;
        if (info.st_blocks == 0 && info.st_size > QmPlaceholderCloudItems::kInlineDataLimit)
            return QmCloudItemState { QmCloudDownloadStatus::notDownloaded, false };
    }
    return QmCloudItemState { QmCloudDownloadStatus::current, false };
}
} // namespace

struct DirectoryObserver::Root {
    QString path;
    std::unique_ptr<QmFileWatcher> watcher;
    bool polling = false;
    QHash<QString, Stamp> seen; // polled folders: the files of the last round
};

namespace
{
QHash<QString, Stamp> snapshot(const QString &folder)
{
    QHash<QString, Stamp> out;
    for (const QString &file : qmListAllVisibleFiles(folder)) {
        const QFileInfo info(file);
        out.insert(file, { info.size(), info.lastModified().toMSecsSinceEpoch() });
    }
    return out;
}
} // namespace

DirectoryObserver::DirectoryObserver(QObject *parent)
    : DirectoryObserver(Options(), parent)
{
}

DirectoryObserver::DirectoryObserver(Options options, QObject *parent)
    : QObject(parent)
    , m_options(std::move(options))
{
    if (!m_options.isPolled)
        m_options.isPolled = [](const QString &folder) { return QmFileWatcher::isEventlessMount(folder); };
    m_latency.setSingleShot(true);
    m_latency.setInterval(m_options.latency);
    connect(&m_latency, &QTimer::timeout, this, [this] { flush(); });
    m_poll.setInterval(m_options.pollInterval);
    connect(&m_poll, &QTimer::timeout, this, [this] { pollNow(); });
}

DirectoryObserver::~DirectoryObserver()
{
    *m_alive = false;
    m_observedDirectories.clear();
    m_roots.clear(); // each watcher joins its thread: no event is queued after this
    callback = nullptr;
}

void DirectoryObserver::observe(const QStringList &paths)
{
    m_observedDirectories.clear();
    for (const QString &p : paths) {
        const QUrl url = qmFileURLNative(p);
        if (url.isValid() && url.isLocalFile())
            m_observedDirectories.insert(QFileInfo(url.toLocalFile()).absoluteFilePath());
    }
    refresh();
}

void DirectoryObserver::stop()
{
    m_observedDirectories.clear();
    refresh();
}

bool DirectoryObserver::isPolling(const QString &folder) const
{
    for (const auto &root : m_roots)
        if (root->path == folder)
            return root->polling;
    return false;
}

void DirectoryObserver::refresh()
{
    if (!m_roots.empty()) {
        qmLog().info(QStringLiteral("#observer Stop observing"));
        m_roots.clear();
    }
    m_poll.stop();
    m_latency.stop();
    m_pending.clear();
    m_pendingSet.clear();
    if (m_observedDirectories.isEmpty()) {
        qmLog().info(QStringLiteral("#observer No directories to observe"));
        return;
    }
    QStringList folders(m_observedDirectories.begin(), m_observedDirectories.end());
    folders.sort();
    for (const QString &folder : folders) {
        if (!QFileInfo(folder).isDir()) {
            qmLog().warning(QStringLiteral("#observer Observed folder is missing: ") + folder);
            continue;
        }
        forcedCheck(folder);
    }
    for (const QString &folder : folders) {
        if (!m_observedDirectories.contains(folder))
            continue; // dropped by a callback of the forced check
        if (!QFileInfo(folder).isDir()) {
            dropRoot(folder);
            continue;
        }
        auto root = std::make_unique<Root>();
        root->path = folder;
        Root &r = *root;
        m_roots.push_back(std::move(root));
        startRoot(r);
    }
    qmLog().info(
        QStringLiteral("#observer Successfully started observing ") + describe(m_observedDirectories));
}

void DirectoryObserver::startRoot(Root &root)
{
    if (m_options.isPolled(root.path)) {
        qmLog().info(QStringLiteral("#observer Polling %1 (no change events on its mount)").arg(root.path));
        root.polling = true;
        root.seen = snapshot(root.path);
        m_poll.start();
        return;
    }
    const QString folder = root.path;
    QmFileWatcher::Options options;
    options.reportRootItems = true;
    options.completeFilesOnly = true;
    options.maxWatches = m_options.maxWatches;
    QPointer<DirectoryObserver> self(this);
    root.watcher = std::make_unique<QmFileWatcher>(
        folder,
        [self, folder](QmFileWatcher::Event event, const QString &path) {
            // On the watch thread (or inside start()): only queue. The object joins the
            // watchers before it goes, so `self` is alive whenever this runs.
            QMetaObject::invokeMethod(
                self.data(),
                [self, folder, event, path] {
                    if (self)
                        self->handleWatcherEvent(folder, event, path);
                },
                Qt::QueuedConnection);
        },
        options);
    if (!root.watcher->start()) {
        qmLog().error(QStringLiteral("#observer Failed to start watching %1, polling it").arg(folder));
        root.watcher.reset();
        root.polling = true;
        root.seen = snapshot(folder);
        m_poll.start();
    }
}

void DirectoryObserver::forcedCheck(const QString &folder)
{
    QStringList files;
    Listing listing;
    listVisibleFiles(AT_FDCWD, QFile::encodeName(folder).constData(), folder, files, listing.hints, 0);
    qmLog().info(
        QStringLiteral("#observer Forced check of %1, found %2 entries.").arg(folder).arg(files.size()));
    if (files.isEmpty())
        return;
    struct statfs mount {};
    listing.maybeUnallocated
        = ::statfs(QFile::encodeName(folder).constData(), &mount) != 0 || mount.f_type == kFuseMagic;
    deliver(files, false, &listing);
}

void DirectoryObserver::handleWatcherEvent(
    const QString &folder, QmFileWatcher::Event event, const QString &path)
{
    if (!m_observedDirectories.contains(folder))
        return; // an event of a watch that has ended since
    switch (event) {
    case QmFileWatcher::Event::SubitemAppeared:
    case QmFileWatcher::Event::SubitemChanged:
    case QmFileWatcher::Event::FolderChanged:
        if (!m_pendingSet.contains(path)) {
            m_pendingSet.insert(path);
            m_pending.append(path);
        }
        if (!m_latency.isActive())
            m_latency.start();
        break;
    case QmFileWatcher::Event::Overflow:
        qmLog().warning(QStringLiteral("#observer Events of %1 were lost, checking it again").arg(folder));
        forcedCheck(folder);
        break;
    case QmFileWatcher::Event::WatchLimit:
        qmLog().error(
            QStringLiteral("#observer Watch limit reached in %1 (raise fs.inotify.max_user_watches); "
                           "polling it every %2 s")
                .arg(folder)
                .arg(m_options.pollInterval.count() / 1000));
        switchToPolling(folder);
        break;
    case QmFileWatcher::Event::RootDeleted:
        if (QFileInfo(folder).isDir() && isPolling(folder))
            break;
        qmLog().warning(QStringLiteral("#observer Observed folder went away: ") + folder);
        dropRoot(folder);
        if (rootLost)
            rootLost(folder);
        break;
    }
}

void DirectoryObserver::switchToPolling(const QString &folder)
{
    for (auto &root : m_roots) {
        if (root->path != folder || root->polling)
            continue;
        root->watcher.reset();
        root->polling = true;
        // Files that arrived while the watches were being set up are caught by this look.
        forcedCheck(folder);
        root->seen = snapshot(folder);
        m_poll.start();
    }
}

void DirectoryObserver::dropRoot(const QString &folder)
{
    m_observedDirectories.remove(folder);
    auto it = std::find_if(m_roots.begin(), m_roots.end(), [&](const auto &r) { return r->path == folder; });
    if (it == m_roots.end())
        return;
    // Not destroyed here: this may run inside one of its own reports.
    std::shared_ptr<Root> gone(std::move(*it));
    m_roots.erase(it);
    if (gone->watcher)
        gone->watcher->stop();
    QTimer::singleShot(0, this, [gone] {});
}

void DirectoryObserver::pollNow()
{
    QStringList changed;
    bool anyPolled = false;
    for (auto &root : m_roots) {
        if (!root->polling)
            continue;
        anyPolled = true;
        if (!QFileInfo(root->path).isDir())
            continue; // a network folder that is away for now: looked at again next round
        QHash<QString, Stamp> now = snapshot(root->path);
        for (auto it = now.cbegin(); it != now.cend(); ++it) {
            const auto before = root->seen.constFind(it.key());
            if (before == root->seen.cend() || !(*before == it.value()))
                changed.append(it.key());
        }
        root->seen = std::move(now);
    }
    if (!anyPolled)
        m_poll.stop();
    changed.sort();
    if (!changed.isEmpty())
        handleFileChanges(changed);
}

void DirectoryObserver::flush()
{
    QStringList batch;
    batch.swap(m_pending);
    m_pendingSet.clear();
    if (batch.isEmpty())
        return;
    qmLog().info(QStringLiteral("#observer File changed: ") + describe(batch));
    handleFileChanges(batch);
}

void DirectoryObserver::handleFileChanges(const QStringList &paths)
{
    deliver(paths, true);
}

void DirectoryObserver::deliver(const QStringList &paths, bool testReadable, const Listing *listing)
{
    qmLog().info(QStringLiteral("#observer Valid file changes in %1; observed %2")
                     .arg(describe(paths), describe(m_observedDirectories)));
    if (!callback)
        return;
    std::shared_ptr<QmCloudItems> cloud = QmCloudItems::shared();
    if (dynamic_cast<QmNoCloudItems *>(cloud.get()))
        cloud.reset(); // nothing is a cloud item: no need to ask for each file
    QStringList ready;
    ready.reserve(paths.size());
    for (qsizetype i = 0; i < paths.size(); ++i) {
        const QString &p = paths.at(i);
        QString path = p;
        if (!QDir::isAbsolutePath(p)) {
            const QUrl url = qmFileURLNative(p);
            if (!url.isValid() || !url.isLocalFile())
                continue;
            path = url.toLocalFile();
        }
        const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
        if (path.size() > slash + 1 && path.at(slash + 1) == QLatin1Char('.'))
            continue;
        if (cloud) {
            // Asked of every file of a forced check: the download is started only for what is not here.
            QmCloudError error;
            const bool placeholder = listing ? listing->hints[std::size_t(i)] & kVirtualFile
                                             : QmPlaceholderCloudItems::isVirtualFile(path);
            const std::optional<QmCloudItemState> state = placeholder ? std::nullopt
                : listing && dynamic_cast<QmPlaceholderCloudItems *>(cloud.get())
                ? listedState(path, listing->hints[std::size_t(i)], listing->maybeUnallocated)
                : cloud->itemState(path, &error);
            if ((placeholder || (state && state->status != QmCloudDownloadStatus::current))
                && cloud->startDownloading(path, &error))
                qmLog().debug(QStringLiteral("#observer Start download for ") + lastComponent(path));
            if (placeholder)
                continue; // its original arrives as a change of its own once the client has it
            if (state && state->status != QmCloudDownloadStatus::current) {
                qmLog().debug(
                    QStringLiteral("#observer iCloud file not yet current: %1").arg(int(state->status)));
                QPointer<DirectoryObserver> self(this);
                QTimer::singleShot(m_options.cloudRetry, this, [self, p] {
                    if (self)
                        self->handleFileChanges({ p });
                });
                continue;
            }
        }
        if (!testReadable || ::access(QFile::encodeName(path).constData(), R_OK) == 0)
            ready.append(p);
        else
            qmLog().debug(QStringLiteral("#observer Not readable: ") + p);
    }
    if (ready.isEmpty())
        return;
    qmLog().debug(QStringLiteral("#observer Calling back with %1 files").arg(ready.size()));
    Callback copy = callback; // the callback may replace or drop this observer
    copy(ready);
}
