/*
 * Tells from the file system alone whether a path is a placeholder, and gets its bytes by opening
 * it with a sync client or by reading it through. inspect() classifies the path anew on each call
 * and both itemState() and startDownloading() build on it, so no state of an item is cached. What
 * is remembered is when each virtual file was last opened successfully, under m_lock.
 */
#include "platform/cloud/QmPlaceholderCloudItems.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <sys/stat.h>

#include <thread>

namespace
{

enum class Kind { none, current, virtualFile, unallocated };

struct Found {
    Kind kind = Kind::none;
    QString placeholder; // the file that stands in (the virtual file, or the unallocated file)
};

// Gives the path of the original, or an empty string when no suffix matches or nothing stands
// before it: "a/b.txt.nextcloud" gives "a/b.txt", while ".nextcloud" alone gives "".
QString strippedSuffix(const QString &path)
{
    for (const QString &suffix : QmPlaceholderCloudItems::virtualFileSuffixes())
        if (path.endsWith(suffix) && path.size() > suffix.size())
            return path.left(path.size() - suffix.size());
    return {};
}

// stat() follows symbolic links, so a link to a regular file counts as one; inspect() also uses
// the size and block count left in `info`.
bool isRegularFile(const QString &path, struct stat *info)
{
    return ::stat(QFile::encodeName(path).constData(), info) == 0 && S_ISREG(info->st_mode);
}

// Accepts either name of an item, the original or its virtual file. The virtual file is looked for
// first in both cases, because an original that is still being written must not pass as current.
Found inspect(const QString &path)
{
    struct stat info {};
    const QString original = strippedSuffix(path);
    if (!original.isEmpty()) {
        // The virtual file itself: current once the client has replaced it by its original.
        if (isRegularFile(path, &info))
            return { Kind::virtualFile, path };
        if (isRegularFile(original, &info))
            return { Kind::current, original };
        return {};
    }
    // While the client writes the original, its virtual file is still there.
    for (const QString &suffix : QmPlaceholderCloudItems::virtualFileSuffixes())
        if (isRegularFile(path + suffix, &info))
            return { Kind::virtualFile, path + suffix };
    if (isRegularFile(path, &info)) {
        // The comparison is strict: with no blocks allocated, a file of 4096 bytes is still
        // current and one of 4097 bytes is a placeholder.
        if (info.st_blocks == 0 && info.st_size > QmPlaceholderCloudItems::kInlineDataLimit)
            return { Kind::unallocated, path };
        return { Kind::current, path };
    }
    return {};
}

QString run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments, QIODevice::ReadOnly);
    // Also false when the program could not be started. The caller is blocked for up to five
    // seconds per query, and any failure reads as an empty answer.
    if (!process.waitForFinished(5000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return {};
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// Only a sync client may open a virtual file: another handler would show the placeholder.
bool openWithSyncClient(const QString &placeholder, QmCloudError *error)
{
    const auto fail = [error](const QString &message) {
        if (error)
            error->message = message;
        return false;
    };
    const QString xdgMime = QStandardPaths::findExecutable(QStringLiteral("xdg-mime"));
    const QString gioOpen = QStandardPaths::findExecutable(QStringLiteral("gio"));
    const QString xdgOpen = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (xdgMime.isEmpty() || (gioOpen.isEmpty() && xdgOpen.isEmpty()))
        return fail(QStringLiteral("no desktop opener to ask the sync client"));
    const QString type = run(xdgMime, { QStringLiteral("query"), QStringLiteral("filetype"), placeholder });
    const QString handler
        = type.isEmpty() ? QString() : run(xdgMime, { QStringLiteral("query"), QStringLiteral("default"), type });
    // An empty handler contains neither name, so a failed query for the type or the handler ends
    // here as well.
    if (!handler.contains(QLatin1String("nextcloud"), Qt::CaseInsensitive)
        && !handler.contains(QLatin1String("owncloud"), Qt::CaseInsensitive))
        return fail(QStringLiteral("no sync client opens %1").arg(QFileInfo(placeholder).fileName()));
    // Detached, so the client may outlive this process; success means that the opener was
    // launched, not that any bytes have arrived.
    const bool started = gioOpen.isEmpty()
        ? QProcess::startDetached(xdgOpen, { placeholder })
        : QProcess::startDetached(gioOpen, { QStringLiteral("open"), placeholder });
    return started ? true : fail(QStringLiteral("the sync client could not be started"));
}

} // namespace

QmPlaceholderCloudItems::QmPlaceholderCloudItems(Opener opener)
    : m_opener(opener ? std::move(opener) : Opener(openWithSyncClient))
{
}

const QStringList &QmPlaceholderCloudItems::virtualFileSuffixes()
{
    static const QStringList suffixes { QStringLiteral(".nextcloud"), QStringLiteral(".owncloud") };
    return suffixes;
}

bool QmPlaceholderCloudItems::isVirtualFile(const QString &path)
{
    return !strippedSuffix(path).isEmpty();
}

std::optional<QmCloudItemState> QmPlaceholderCloudItems::itemState(const QString &path, QmCloudError *error) const
{
    switch (inspect(path).kind) {
    case Kind::none:
        if (error)
            error->message = QStringLiteral("no such file");
        return std::nullopt;
    case Kind::current:
        return QmCloudItemState { QmCloudDownloadStatus::current, false };
    case Kind::virtualFile:
    case Kind::unallocated:
        // isDownloading is false even after startDownloading(), since inspect() sees only what is
        // on disk. Whoever waits for the file has to watch for the status to become current.
        return QmCloudItemState { QmCloudDownloadStatus::notDownloaded, false };
    }
    return std::nullopt;
}

bool QmPlaceholderCloudItems::startDownloading(const QString &path, QmCloudError *error)
{
    const Found found = inspect(path);
    const auto fail = [error](const QString &message) {
        if (error)
            error->message = message;
        return false;
    };
    switch (found.kind) {
    case Kind::none:
    case Kind::current:
        return fail(QStringLiteral("not a cloud item"));
    case Kind::unallocated:
        // A FUSE client fetches the bytes when they are read.
        std::thread([file = found.placeholder] {
            // The thread works on its own copy of the path and touches no member, so it may
            // outlive this provider. A failed open or read is not reported to anyone.
            QFile in(file);
            if (!in.open(QIODevice::ReadOnly))
                return;
            // The data is thrown away: reading to the end is what makes the client fetch it.
            char buffer[65536];
            while (in.read(buffer, sizeof buffer) > 0) {
            }
        }).detach();
        return true;
    case Kind::virtualFile:
        break;
    }
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    {
        // The lock is released before the opener runs, because the default one may wait seconds
        // for its queries and would hold up other callers.
        std::lock_guard lock(m_lock);
        const auto it = m_opened.constFind(found.placeholder);
        if (it != m_opened.constEnd() && now - *it < kReopenAfterMs)
            return true;
    }
    if (!m_opener(found.placeholder, error))
        return false;
    std::lock_guard lock(m_lock);
    // Stored only after success, so a failed request can be repeated at once. After an opening at
    // 0 ms, a call at 59999 ms answers true without asking the client, and one at 60000 ms asks
    // again.
    m_opened.insert(found.placeholder, now);
    return true;
}
