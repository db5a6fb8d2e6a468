/*
 * Carries out file operations with POSIX calls and builds complete-or-nothing writes from them.
 * Each composite write ends in publish, which fills a hidden temporary file beside the target,
 * flushes and closes it, renames it into place and then flushes the folders whose entries changed.
 * Errors up to the rename remove the temporary file and reach the caller; a folder that cannot be
 * flushed afterwards is only logged. The local file system object has no fields, so the only state
 * of a write in progress is its open file and the temporary name.
 */
#include "foundation/QmFileSystem.h"

#include "foundation/QmFiles.h"
#include "foundation/QmLogger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

QByteArray encoded(const QString &path)
{
    return QFile::encodeName(path);
}

// Takes the error number as a value, so that building the message cannot change which reason is
// reported.
[[noreturn]] void throwIo(const QString &what, const QString &path, int error)
{
    throw QmFileError(QmFileError::io,
        QStringLiteral("%1 %2: %3").arg(what, path, QString::fromLocal8Bit(std::strerror(error))));
}

// The answer is absolute, and the root is its own parent, which is how makeFolders knows where to
// stop climbing.
QString parentOf(const QString &path)
{
    return QFileInfo(path).absolutePath();
}

// Owns one open descriptor. m_fd is -1 once closed, so close() followed by destruction closes it a
// single time.
class LocalFile : public QmFileSystem::WritableFile
{
public:
    LocalFile(int fd, QString path)
        : m_fd(fd)
        , m_path(std::move(path))
    {
    }
    ~LocalFile() override
    {
        // Still open only when close() was not called, for instance because filling the file
        // threw.
        if (m_fd >= 0)
            ::close(m_fd);
    }
    qint64 write(const char *data, qint64 size) override
    {
        while (true) {
            // One call takes at most 1 << 20 = 1,048,576 bytes. A request for 3,000,000 bytes
            // therefore comes back short, and writeAll asks again for the remaining 1,951,424.
            const ssize_t written = ::write(m_fd, data, static_cast<size_t>(std::min<qint64>(size, 1 << 20)));
            if (written >= 0)
                return written;
            // EINTR means a signal arrived before any byte was written, so repeating the same
            // request duplicates nothing.
            if (errno != EINTR)
                throwIo(QStringLiteral("cannot write"), m_path, errno);
        }
    }
    void sync() override
    {
        // Some file systems cannot sync; that is no reason to fail the write.
        if (qmFileSync(m_fd) != 0 && errno != EINVAL && errno != EROFS && errno != ENOTSUP)
            throwIo(QStringLiteral("cannot flush"), m_path, errno);
    }
    void startWriteback() override
    {
        // Offset 0 with length 0 covers everything up to the end of the file. This makes nothing
        // durable, so sync() is still needed and the result can be ignored.
        if (m_fd >= 0)
            (void)::sync_file_range(m_fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    }
    void close() override
    {
        if (m_fd < 0)
            return;
        // Cleared before the call because Linux frees the descriptor even when close reports an
        // error. Closing it again could hit a descriptor that another thread has just opened, and
        // for the same reason EINTR is not retried.
        const int fd = m_fd;
        m_fd = -1;
        if (::close(fd) != 0 && errno != EINTR)
            throwIo(QStringLiteral("cannot close"), m_path, errno);
    }

private:
    int m_fd;
    QString m_path;
};

class LocalFileSystem : public QmFileSystem
{
public:
    Kind kind(const QString &path) override
    {
        struct stat st;
        // A dangling link counts as none, since stat follows it to nothing.
        if (path.isEmpty() || ::stat(encoded(path).constData(), &st) != 0)
            return Kind::none;
        // Whatever is not a folder, a pipe or a device included, is reported as a file.
        return S_ISDIR(st.st_mode) ? Kind::folder : Kind::file;
    }

    QByteArray readFile(const QString &path, bool mapped) override
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            throw QmFileError(
                QmFileError::io, QStringLiteral("cannot read %1: %2").arg(path, file.errorString()));
        // Mapping is only a shortcut: an empty file cannot be mapped, and when map answers null
        // the plain read below does the work.
        if (mapped && file.size() > 0) {
            // Copied out of the map so the bytes outlive the file; no second buffer grows meanwhile.
            if (uchar *map = file.map(0, file.size()))
                return QByteArray(reinterpret_cast<const char *>(map), file.size());
        }
        QByteArray bytes = file.readAll();
        // readAll returns the bytes it had when it failed, so only the error state tells a cut-off
        // result from a whole file.
        if (file.error() != QFileDevice::NoError)
            throw QmFileError(
                QmFileError::io, QStringLiteral("cannot read %1: %2").arg(path, file.errorString()));
        return bytes;
    }

    QStringList list(const QString &folder, bool folders) override
    {
        QDir dir(folder);
        // entryList answers an empty list for a folder it cannot read. Checking first keeps that
        // failure apart from a folder that is really empty.
        if (!dir.exists() || !QFileInfo(folder).isReadable())
            throw QmFileError(QmFileError::io, QStringLiteral("cannot list %1").arg(folder));
        const auto filter
            = (folders ? QDir::Dirs : QDir::Files) | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System;
        return dir.entryList(filter, QDir::NoSort);
    }

    QStringList makeFolders(const QString &path) override
    {
        QStringList missing;
        // Climbs until something exists, putting each missing folder in front. With only /a
        // present, /a/b/c gives /a/b, /a/b/c, which is the order mkdir needs because it makes one
        // level at a time.
        for (QString at = QDir::cleanPath(path); kind(at) == Kind::none; at = parentOf(at)) {
            missing.prepend(at);
            // Ends the climb at the root even when kind cannot examine it; otherwise the loop
            // would never finish.
            if (at == parentOf(at))
                break;
        }
        for (const QString &folder : missing) {
            // EEXIST is accepted because another process may have made the folder since the climb.
            // If a file took the name instead, the check below finds it.
            if (::mkdir(encoded(folder).constData(), 0777) != 0 && errno != EEXIST)
                throwIo(QStringLiteral("cannot create the folder"), folder, errno);
        }
        // Also catches a path that was a file from the start: nothing was missing then, so no
        // mkdir ran.
        if (kind(path) != Kind::folder)
            throw QmFileError(QmFileError::notAFolder, QStringLiteral("%1 is not a folder").arg(path));
        return missing;
    }

    std::unique_ptr<WritableFile> createNew(const QString &path) override
    {
        // 0666 lets the umask decide, like any new file.
        const int fd = ::open(encoded(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            // Kept apart from other failures because publish reacts to this code by trying another
            // random name.
            if (errno == EEXIST)
                throw QmFileError(QmFileError::exists, QStringLiteral("%1 exists already").arg(path));
            throwIo(QStringLiteral("cannot create"), path, errno);
        }
        return std::make_unique<LocalFile>(fd, path);
    }

    void rename(const QString &from, const QString &to, bool replace) override
    {
        const QByteArray f = encoded(from), t = encoded(to);
        if (replace) {
            // The new file keeps the permissions of the one it replaces (a private status file).
            struct stat st;
            if (::stat(t.constData(), &st) == 0)
                (void)::chmod(f.constData(), st.st_mode & 07777);
            // The permissions are set before this step, so the new content never appears at the
            // target under the temporary file's own mode.
            if (::rename(f.constData(), t.constData()) != 0)
                throwIo(QStringLiteral("cannot replace"), to, errno);
            return;
        }
        // A plain rename would silently replace the target. With this flag the kernel checks and
        // moves in one step, so no other writer can slip in between.
        if (::renameat2(AT_FDCWD, f.constData(), AT_FDCWD, t.constData(), RENAME_NOREPLACE) == 0)
            return;
        if (errno == EEXIST)
            throw QmFileError(QmFileError::exists, QStringLiteral("%1 exists already").arg(to));
        // These three errors say that the flag or the call is not supported here, which the hard
        // link can make up for. Other errors are final.
        if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
            throwIo(QStringLiteral("cannot rename to"), to, errno);
        // No exclusive rename on this file system: a hard link is exclusive too.
        if (::link(f.constData(), t.constData()) == 0) {
            ::unlink(f.constData());
            return;
        }
        if (errno == EEXIST)
            throw QmFileError(QmFileError::exists, QStringLiteral("%1 exists already").arg(to));
        throwIo(QStringLiteral("cannot link to"), to, errno);
    }

    void remove(const QString &path) override
    {
        if (::unlink(encoded(path).constData()) != 0 && errno != ENOENT)
            throwIo(QStringLiteral("cannot remove"), path, errno);
    }

    void removeTree(const QString &path) override
    {
        // A link in place of the folder goes itself: what it points to is not ours to empty.
        struct stat link;
        if (!path.isEmpty() && ::lstat(encoded(path).constData(), &link) == 0 && S_ISLNK(link.st_mode)) {
            if (::unlink(encoded(path).constData()) != 0)
                throwIo(QStringLiteral("cannot remove the link"), path, errno);
            return;
        }
        if (kind(path) == Kind::none)
            return;
        // A false answer can leave the folder partly emptied, because Qt goes on past entries it
        // cannot delete.
        if (!QDir(path).removeRecursively())
            throw QmFileError(QmFileError::io, QStringLiteral("cannot remove the folder %1").arg(path));
    }

    void setPrivate(const QString &path) override
    {
        struct stat st;
        const QByteArray p = encoded(path);
        if (::stat(p.constData(), &st) != 0)
            throwIo(QStringLiteral("cannot read the permissions of"), path, errno);
        // A folder needs the execute bit to be entered, hence 0700 for it and 0600 for a file.
        if (::chmod(p.constData(), S_ISDIR(st.st_mode) ? 0700 : 0600) != 0)
            throwIo(QStringLiteral("cannot make private"), path, errno);
    }

    void syncFolder(const QString &path) override
    {
        const int fd = ::open(encoded(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            throwIo(QStringLiteral("cannot open the folder"), path, errno);
        const int result = ::fsync(fd);
        // Saved at once, since the close that follows may overwrite errno.
        const int error = errno;
        ::close(fd);
        if (result != 0 && error != EINVAL && error != EROFS && error != ENOTSUP)
            throwIo(QStringLiteral("cannot flush the folder"), path, error);
    }
};

// The comparison is exact, so "thumbs.db" in lower case is not treated as a system file.
bool isSystemFileName(const QString &name)
{
    return name == QLatin1String("Thumbs.db") || name == QLatin1String("desktop.ini")
        || name.endsWith(QLatin1String(".tmp"));
}

} // namespace

std::shared_ptr<QmFileSystem> QmFileSystem::local()
{
    // The language makes this initialisation thread-safe, so first calls from several threads get
    // the same object.
    static const std::shared_ptr<QmFileSystem> fs = std::make_shared<LocalFileSystem>();
    return fs;
}

void QmFileSystem::writeAll(WritableFile &file, const QByteArray &data)
{
    const char *at = data.constData();
    qint64 left = data.size();
    while (left > 0) {
        const qint64 written = file.write(at, left);
        // With an answer of 0 the remainder would never shrink and the loop would not end, so it
        // counts as a failure.
        if (written <= 0)
            throw QmFileError(QmFileError::io, QStringLiteral("the file system accepted no bytes"));
        at += written;
        left -= written;
    }
}

void QmFileSystem::writeAtomic(const QString &path, const QByteArray &data)
{
    publish(path, data, true);
}

void QmFileSystem::writeExclusive(const QString &path, const QByteArray &data)
{
    // Saves writing all the data when the name is plainly taken. The guarantee comes from the
    // non-replacing rename in publish, which also catches a writer that arrives after this check.
    if (kind(path) != Kind::none)
        throw QmFileError(QmFileError::exists, QStringLiteral("%1 exists already").arg(path));
    publish(path, data, false);
}

void QmFileSystem::writeExclusiveFromFile(const QString &path, const QString &source)
{
    // Opened before publish runs, so an unreadable source fails before a folder or temporary file
    // is made.
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        throw QmFileError(
            QmFileError::io, QStringLiteral("cannot read %1: %2").arg(source, in.errorString()));
    if (kind(path) != Kind::none)
        throw QmFileError(QmFileError::exists, QStringLiteral("%1 exists already").arg(path));
    publish(
        path,
        [&](WritableFile &file) {
            constexpr qint64 kChunk = 4 * 1024 * 1024;
            QByteArray chunk(kChunk, Qt::Uninitialized);
            for (;;) {
                const qint64 n = in.read(chunk.data(), kChunk);
                if (n < 0)
                    throw QmFileError(
                        QmFileError::io, QStringLiteral("cannot read %1: %2").arg(source, in.errorString()));
                if (n == 0)
                    break;
                // Wraps the buffer without copying it. That works because writeAll has handed over
                // the bytes before the next read fills the buffer again.
                writeAll(file, QByteArray::fromRawData(chunk.constData(), n));
                // Written back as it goes: the final flush then waits for little.
                file.startWriteback();
            }
        },
        false);
}

void QmFileSystem::writeExclusiveWith(const QString &path, const std::function<void(WritableFile &)> &fill)
{
    if (kind(path) != Kind::none)
        throw QmFileError(QmFileError::exists, QStringLiteral("%1 exists already").arg(path));
    // fill must leave the file open, since publish flushes and closes it afterwards. If fill
    // throws, the temporary file is removed and the exception goes on to the caller.
    publish(path, fill, false);
}

void QmFileSystem::publish(const QString &path, const QByteArray &data, bool replace)
{
    publish(
        path, [&](WritableFile &file) { writeAll(file, data); }, replace);
}

void QmFileSystem::publish(const QString &path, const std::function<void(WritableFile &)> &fill, bool replace)
{
    // The temporary file has to be in the target's own folder, because a rename cannot cross file
    // systems.
    const QString folder = parentOf(path);
    const QStringList madeFolders = makeFolders(folder);
    // Hidden and ending in ".tmp": listings and file counts pass over what a crash leaves behind.
    QString temp;
    std::unique_ptr<WritableFile> file;
    for (int attempt = 0; !file; ++attempt) {
        // The name is cut to 80 characters, so the temporary name has at most 1 + 80 + 1 + 16 + 4
        // = 102.
        temp = QStringLiteral("%1/.%2.%3.tmp")
                   .arg(folder, QFileInfo(path).fileName().left(80))
                   .arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0'));
        try {
            file = createNew(temp);
        } catch (const QmFileError &e) {
            // Only a name collision is worth another try. Attempts count from 0, so the 101st
            // collision is passed on.
            if (e.code() != QmFileError::exists || attempt >= 100)
                throw;
        }
    }
    try {
        fill(*file);
        // The order matters: the data is flushed before the rename gives it the final name, or a
        // power loss could leave that name on missing content. Closing explicitly lets a late
        // error stop the rename.
        file->sync();
        file->close();
        file.reset();
        rename(temp, path, replace);
    } catch (...) {
        // Closes the file before its name is removed. After a failed rename the pointer is already
        // empty and this does nothing.
        file.reset();
        try {
            remove(temp);
        } catch (const QmFileError &) {
            // A stray hidden temporary file is harmless; the write's own error is what matters.
        }
        throw;
    }
    // The file is in place and visible; a folder that cannot be flushed makes the rename less
    // durable across a power loss, but reporting the write as failed would make the caller write
    // it again under the same name.
    // Innermost first: a folder's entry is flushed once what it holds is.
    QStringList toFlush { folder };
    // Adds the folder that holds each new entry. If /a/b and /a/b/c were made, the list becomes
    // /a/b/c, /a/b, /a.
    for (auto it = madeFolders.crbegin(); it != madeFolders.crend(); ++it)
        toFlush << parentOf(*it);
    toFlush.removeDuplicates();
    for (const QString &f : toFlush) {
        try {
            syncFolder(f);
        } catch (const QmFileError &e) {
            qmLog().warning(QStringLiteral("#files %1").arg(e.message()));
        }
    }
}

qint64 QmFileSystem::countFiles(const QString &folder, bool ignoringSystemFiles)
{
    qint64 count = 0;
    QStringList files, folders;
    try {
        files = list(folder, false);
        folders = list(folder, true);
    } catch (const QmFileError &) {
        // An unreadable subfolder adds 0, and the rest of the tree is still counted.
        return 0;
    }
    for (const QString &name : files)
        if (!name.startsWith(QLatin1Char('.')) && (!ignoringSystemFiles || !isSystemFileName(name)))
            ++count;
    for (const QString &name : folders)
        if (!name.startsWith(QLatin1Char('.')))
            count += countFiles(folder + QLatin1Char('/') + name, ignoringSystemFiles);
    return count;
}
