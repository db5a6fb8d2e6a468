/*
 * Offers path tests, folder creation, unique names, tree walks, a private temporary folder and
 * durable file writes as free functions for Linux. The data writes share one route: TempFile
 * creates a hidden file beside the target, writeAll or copyFd fills it, syncFd and closeFd finish
 * it, and a rename gives it its final name before the folder is flushed. Process-wide state is the
 * set of package extensions and the temporary folder's path, each guarded by its own mutex, and an
 * atomic flush hook. Writes report failure by throwing QmFileError, whereas removal answers false
 * and a tree walk logs what it cannot read and goes on.
 */
#include "foundation/QmFiles.h"

#include "foundation/AppInfo.h"
#include "foundation/QmLogger.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QSet>
#include <QStandardPaths>
#include <QUuid>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/types.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace
{

QByteArray encoded(const QString &path)
{
    return QFile::encodeName(path);
}

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// File names are bytes on Linux. fromFs and toFs both use QFile's encoding, so a name means the
// same to std::filesystem and to Qt.
QString fromFs(const fs::path &path)
{
    return QFile::decodeName(QByteArray::fromStdString(path.native()));
}

fs::path toFs(const QString &path)
{
    return fs::path(encoded(path).toStdString());
}

// Follows links, so a dangling one gives false. st holds a result only when the answer is true.
bool statPath(const QString &path, struct stat &st)
{
    return ::stat(encoded(path).constData(), &st) == 0;
}

[[noreturn]] void throwIo(const QString &what, const QString &path, int error)
{
    throw QmFileError(QmFileError::io, QStringLiteral("%1 %2: %3").arg(what, path, errnoText(error)));
}

// ---- Packages ---------------------------------------------------------------------------------

std::mutex &packageMutex()
{
    // A static inside a function is set up on first use, so the mutex is ready even for a call
    // made while other globals are still being initialised.
    static std::mutex mutex;
    return mutex;
}

// Entries are in lower case and without the dot. Both users hold packageMutex while they touch the
// set, and new code must do so too.
QSet<QString> &packageExtensions()
{
    static QSet<QString> extensions { QStringLiteral("belvora-space") };
    return extensions;
}

bool hasPackageExtension(const QString &name)
{
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    // A leading dot marks a hidden name, not an extension. So ".belvora-space" is no package,
    // while "Work.Belvora-Space" is one, because the extension is compared in lower case.
    if (dot <= 0)
        return false;
    const QString extension = name.mid(dot + 1).toLower();
    std::lock_guard lock(packageMutex());
    return packageExtensions().contains(extension);
}

// Works on the text alone. "/a/b/" gives "/a", "/a" gives "/", a bare name gives "." and "/" gives
// itself, which lets loops that climb notice the top.
QString parentOf(const QString &path)
{
    const QString cleaned = QDir::cleanPath(path);
    if (cleaned == QLatin1String("/"))
        return cleaned;
    const int slash = cleaned.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return QStringLiteral(".");
    if (slash == 0)
        return QStringLiteral("/");
    return cleaned.left(slash);
}

// ---- Names ------------------------------------------------------------------------------------

// "Invoice.pdf" -> ("Invoice", "pdf"); "a.tar.gz" -> ("a.tar", "gz"); ".profile" -> (".profile", "").
std::pair<QString, QString> splitName(const QString &name)
{
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0)
        return { name, QString() };
    return { name.left(dot), name.mid(dot + 1) };
}

QString numberedCandidate(const QString &path, int n)
{
    // Numbering starts at 1, which stands for the plain name. For "/d/Invoice.pdf", n = 2 gives
    // "/d/Invoice 2.pdf"; for "a.tar.gz" only the last extension is set apart, giving "a.tar
    // 2.gz".
    if (n < 2)
        return path;
    const QFileInfo info(path);
    const auto [base, extension] = splitName(info.fileName());
    QString name = base + QLatin1Char(' ') + QString::number(n);
    if (!extension.isEmpty())
        name += QLatin1Char('.') + extension;
    return parentOf(path) + QLatin1Char('/') + name;
}

// lstat looks at the link itself, so a dangling link counts as taken. An exclusive create or a
// non-replacing rename would refuse that name as well.
bool existsNoFollow(const QString &path)
{
    struct stat st;
    return ::lstat(encoded(path).constData(), &st) == 0;
}

// ---- Low-level writing ------------------------------------------------------------------------

void writeAll(int fd, const char *data, qint64 size, const QString &path)
{
    while (size > 0) {
        // write may accept fewer bytes than offered, so the pointer and the remainder move by what
        // it reports. Each request is capped at 1 MiB.
        const ssize_t written = ::write(fd, data, static_cast<size_t>(std::min<qint64>(size, 1 << 20)));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            throwIo(QStringLiteral("cannot write"), path, errno);
        }
        data += written;
        size -= written;
    }
}

void syncFd(int fd, const QString &path)
{
    // Some file systems (and pipes) cannot sync; that is no reason to fail the write.
    if (qmFileSync(fd) != 0 && errno != EINVAL && errno != EROFS && errno != ENOTSUP)
        throwIo(QStringLiteral("cannot flush"), path, errno);
}

// After a rename the file is in place and visible: a folder that cannot be flushed makes it less
// durable across a power loss, but failing the write would make the caller write it again under
// the same name. So the failure is logged with its reason, not thrown.
void syncFolder(const QString &folder)
{
    const int fd = ::open(encoded(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        qmLog().warning(QStringLiteral("#files cannot open the folder %1 to flush it: %2").arg(folder, QString::fromLocal8Bit(std::strerror(errno))));
        return;
    }
    const int result = ::fsync(fd);
    // Kept before close can change errno; the log line below needs the reason for the failed
    // flush.
    const int error = errno;
    ::close(fd);
    if (result != 0 && error != EINVAL && error != EROFS && error != ENOTSUP)
        qmLog().warning(QStringLiteral("#files cannot flush the folder %1: %2").arg(folder, QString::fromLocal8Bit(std::strerror(error))));
}

// An open temporary file in the target's folder; removed on destruction unless released.
class TempFile
{
public:
    // On return the descriptor and the path are both set. A constructor that throws gets no
    // destructor call, which leaves nothing behind here because it throws only when no file was
    // created.
    explicit TempFile(const QString &targetPath)
    {
        const QString folder = parentOf(targetPath);
        // The file is made in the target's folder because a rename cannot cross file systems.
        // Cutting the name to 80 characters leaves room for the random part and the suffix.
        const QString base = QFileInfo(targetPath).fileName().left(80);
        for (int attempt = 0; attempt < 100; ++attempt) {
            const QString candidate
                = QStringLiteral("%1/.%2.%3.tmp")
                      .arg(folder, base)
                      .arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0'));
            // 0666 lets the umask decide, like any new file.
            m_fd = ::open(encoded(candidate).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (m_fd >= 0) {
                m_path = candidate;
                return;
            }
            // Only a random name that is already taken deserves another try. A missing folder or a
            // denied access would fail the same way each time.
            if (errno != EEXIST)
                throwIo(QStringLiteral("cannot create a temporary file in"), folder, errno);
        }
        throwIo(QStringLiteral("cannot create a temporary file in"), folder, EEXIST);
    }
    ~TempFile()
    {
        closeFd();
        // A path that is still set means release() was not called, because a step threw or because
        // publishNoReplace copied the bytes instead of moving the file. The temporary name then
        // has to go.
        if (!m_path.isEmpty())
            ::unlink(encoded(m_path).constData());
    }
    // A copy would close the same descriptor and unlink the same name a second time.
    TempFile(const TempFile &) = delete;
    TempFile &operator=(const TempFile &) = delete;

    int fd() const { return m_fd; }
    const QString &path() const { return m_path; }
    // The writers call this before publishing, so an error that only shows up on close stops them
    // while the target is still untouched.
    void closeFd()
    {
        if (m_fd >= 0) {
            // Linux frees the descriptor even when close fails, so m_fd becomes -1 on both paths
            // and a later call does nothing.
            if (::close(m_fd) != 0 && errno != EINTR) {
                m_fd = -1;
                throwIo(QStringLiteral("cannot close"), m_path, errno);
            }
            m_fd = -1;
        }
    }
    // The file has been moved to its final name (or removed by the caller).
    void release() { m_path.clear(); }

private:
    int m_fd = -1;
    QString m_path;
};

// Streams the whole of sourceFd into targetFd.
void copyFd(int sourceFd, int targetFd, const QString &sourcePath, const QString &targetPath)
{
    // The buffer stays at 1 MiB whatever the size of the file, so memory use does not grow with
    // it.
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    for (;;) {
        const ssize_t got = ::read(sourceFd, buffer.data(), static_cast<size_t>(buffer.size()));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            throwIo(QStringLiteral("cannot read"), sourcePath, errno);
        }
        if (got == 0)
            return;
        writeAll(targetFd, buffer.constData(), got, targetPath);
    }
}

// A taken name is an ordinary outcome here: publishUnique goes on to the next number, while
// qmWriteFileExclusive turns it into an exception.
enum class Publish { done, exists };

// Gives the complete temporary file the target name unless something is there already.
Publish publishNoReplace(TempFile &temp, const QString &target)
{
    const QByteArray from = encoded(temp.path());
    const QByteArray to = encoded(target);
    // The kernel checks the target and moves the file in one step. release() must follow a
    // success, because the temporary name no longer belongs to this object.
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0) {
        temp.release();
        return Publish::done;
    }
    if (errno == EEXIST)
        return Publish::exists;
    // These three errors mean that the flag or the call is not supported here, so the next method
    // gets its turn.
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        throwIo(QStringLiteral("cannot rename to"), target, errno);
    // The file system has no exclusive rename: a hard link is exclusive too.
    if (::link(from.constData(), to.constData()) == 0) {
        ::unlink(from.constData());
        temp.release();
        return Publish::done;
    }
    if (errno == EEXIST)
        return Publish::exists;
    // Linux reports EPERM where the file system has no hard links, and EMLINK when the file has
    // reached its limit of them. Copying can still succeed in these cases.
    if (errno != EPERM && errno != ENOTSUP && errno != EMLINK && errno != ENOSYS)
        throwIo(QStringLiteral("cannot link to"), target, errno);
    // Nor hard links (FAT, some FUSE mounts): an exclusive create, filled from the temporary file.
    const int targetFd = ::open(to.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (targetFd < 0) {
        if (errno == EEXIST)
            return Publish::exists;
        throwIo(QStringLiteral("cannot create"), target, errno);
    }
    const int sourceFd = ::open(from.constData(), O_RDONLY | O_CLOEXEC);
    // The target already exists under its final name by now. Each failure from here on must remove
    // it, or a partial file would keep the name occupied.
    try {
        if (sourceFd < 0)
            throwIo(QStringLiteral("cannot read"), temp.path(), errno);
        copyFd(sourceFd, targetFd, temp.path(), target);
        // The earlier flush covered only the temporary file; these bytes are a second copy and
        // need their own.
        syncFd(targetFd, target);
    } catch (...) {
        if (sourceFd >= 0)
            ::close(sourceFd);
        ::close(targetFd);
        ::unlink(to.constData());
        throw;
    }
    ::close(sourceFd);
    ::close(targetFd);
    // release() is left out on purpose: the bytes were copied, so the temporary file still exists
    // and its destructor has to remove it.
    return Publish::done;
}

// Publishes the temporary file under path or the first free numbered variant of it.
QString publishUnique(TempFile &temp, const QString &path)
{
    for (int n = 1; n < 100000; ++n) {
        const QString candidate = numberedCandidate(path, n);
        // A cheap look that skips names plainly in use. The decision falls in publishNoReplace: if
        // another process takes "Invoice 2.pdf" between the two calls, the loop simply goes on to
        // "Invoice 3.pdf".
        if (existsNoFollow(candidate))
            continue;
        if (publishNoReplace(temp, candidate) == Publish::done) {
            // The rename changed the folder's entries, and they need a flush of their own to
            // survive a power loss.
            syncFolder(parentOf(candidate));
            return candidate;
        }
    }
    // No single call failed at this point, so errno says nothing useful and EEXIST is passed as
    // the reason.
    throwIo(QStringLiteral("no free name for"), path, EEXIST);
}

// ---- Private temporary folder -------------------------------------------------------------------

std::mutex &tempMutex()
{
    static std::mutex mutex;
    return mutex;
}

// Empty until a folder has been made. Read and changed only under tempMutex, which the public
// functions hold for the whole check and creation.
QString &tempFolderPath()
{
    static QString path;
    return path;
}

// A folder that is ours alone: a real folder (no link), owned by this user, mode 0700.
bool isPrivateFolder(const QString &path)
{
    struct stat st;
    if (::lstat(encoded(path).constData(), &st) != 0)
        return false;
    // 0077 selects the bits for group and others. Mode 0700 leaves 0 and passes; 0750 leaves 0050
    // and fails.
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 0077) == 0;
}

bool makePrivateFolder(const QString &path)
{
    const QByteArray name = encoded(path);
    // An existing entry is not accepted yet. The lstat below must still find a real folder owned
    // by this user, and a link to such a folder does not pass.
    if (::mkdir(name.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat st;
    if (::lstat(name.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return false;
    // A folder of this user that is open to others is tightened to 0700 rather than refused.
    if ((st.st_mode & 0077) != 0 && ::chmod(name.constData(), 0700) != 0)
        return false;
    return true;
}

// Removes run folders of processes that no longer exist (left by a crash), once they are an hour old.
void removeStaleRunFolders(const QString &root)
{
    QDir dir(root);
    const auto entries
        = dir.entryInfoList({ QStringLiteral("run-*") }, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
    const QDateTime limit = QDateTime::currentDateTimeUtc().addSecs(-3600);
    for (const QFileInfo &entry : entries) {
        const QStringList parts = entry.fileName().split(QLatin1Char('-'));
        bool ok = false;
        // "run-4242-AbC123" splits into "run", "4242" and "AbC123", so the second part is the
        // process ID. Names without a positive number there are left alone.
        const qint64 pid = parts.size() >= 3 ? parts.at(1).toLongLong(&ok) : 0;
        if (!ok || pid <= 0 || pid == ::getpid() || entry.isSymLink())
            continue;
        // Signal 0 sends nothing and only tests whether the process exists. ESRCH alone shows that
        // it is gone; EPERM, for example, means it runs under another user, and its folder must
        // stay.
        if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH)
            continue;
        if (entry.lastModified().toUTC() > limit)
            continue;
        QDir(entry.absoluteFilePath()).removeRecursively();
    }
}

QString makeTemporaryFolderLocked()
{
    // The caller must hold tempMutex. This is a reference to the shared path, so assigning to it
    // is what makes later calls return the same folder.
    QString &current = tempFolderPath();
    if (!current.isEmpty()) {
        if (isPrivateFolder(current))
            return current;
        // Removed under us (or by qmRemoveAppTempFolder): make the same name again when safe.
        if (makePrivateFolder(current))
            return current;
        qmLog().warning(QStringLiteral("#files the temporary folder %1 is no longer private").arg(current));
        // Forgotten, so that the code below chooses a new folder instead of handing out one that
        // others can reach.
        current.clear();
    }

    QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (cache.isEmpty())
        cache = QDir::homePath() + QStringLiteral("/.cache");
    // The result is not needed: if the cache folder is missing, makePrivateFolder fails below,
    // since its mkdir makes one level only.
    QDir().mkpath(cache);
    const QString appFolder = cache + QLatin1Char('/') + qmAppFolderName();
    const QString root = appFolder + QStringLiteral("/tmp");
    // The outer folder comes first because each mkdir needs its parent. When either step fails,
    // the shared temporary folder of the system is used instead.
    if (makePrivateFolder(appFolder) && makePrivateFolder(root)) {
        removeStaleRunFolders(root);
        // mkdtemp replaces the six X characters in place, so the buffer must be writable and holds
        // the real name afterwards. The process ID in front is what removeStaleRunFolders reads in
        // a later run.
        QByteArray templ = encoded(QStringLiteral("%1/run-%2-XXXXXX").arg(root).arg(::getpid()));
        if (::mkdtemp(templ.data())) {
            current = QFile::decodeName(templ);
            return current;
        }
        qmLog().error(
            QStringLiteral("#files cannot create a temporary folder in %1: %2").arg(root, errnoText(errno)));
    } else {
        qmLog().error(QStringLiteral("#files %1 is not a private folder of this user").arg(root));
    }
    // mkdtemp gives an unpredictable name with mode 0700, safe even in a shared folder.
    QByteArray templ = encoded(QDir::tempPath() + QStringLiteral("/belvora-XXXXXX"));
    if (::mkdtemp(templ.data())) {
        current = QFile::decodeName(templ);
        return current;
    }
    qmLog().error(QStringLiteral("#files cannot create any temporary folder: %1").arg(errnoText(errno)));
    // An empty string means that no folder could be made. qmNewEmptyTempFolder tests for it before
    // building a path on it.
    return QString();
}

} // namespace

// ---- Tests on a path ----------------------------------------------------------------------------

bool qmIsExistingFile(const QString &path)
{
    struct stat st;
    // Links are followed, and whatever is not a folder counts, so pipes and devices pass too.
    return !path.isEmpty() && statPath(path, st) && !S_ISDIR(st.st_mode);
}

bool qmIsExistingFolder(const QString &path)
{
    struct stat st;
    return !path.isEmpty() && statPath(path, st) && S_ISDIR(st.st_mode);
}

bool qmIsReadableFile(const QString &path)
{
    // access answers for the real user at this moment; opening the file afterwards can still fail.
    return qmIsExistingFile(path) && ::access(encoded(path).constData(), R_OK) == 0;
}

bool qmIsPackage(const QString &path)
{
    // cleanPath drops a trailing slash, with which fileName() would be empty and no package would
    // be recognised.
    return qmIsExistingFolder(path) && hasPackageExtension(QFileInfo(QDir::cleanPath(path)).fileName());
}

bool qmIsInsidePackage(const QString &path)
{
    if (path.isEmpty())
        return false;
    // Made absolute first, so that a relative path climbs through its real parents up to the root.
    QString current = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    // A folder is tested itself, so a package counts as being inside a package. A file or a
    // missing path starts at its parent.
    if (!qmIsExistingFolder(current))
        current = parentOf(current);
    while (current != QLatin1String("/") && !current.isEmpty()) {
        if (qmIsPackage(current))
            return true;
        const QString parent = parentOf(current);
        if (parent == current)
            return false;
        current = parent;
    }
    return false;
}

void qmRegisterPackageExtension(const QString &extension)
{
    QString ext = extension.toLower();
    // One leading dot is dropped, so ".Abc" and "abc" register the same entry, in the form
    // hasPackageExtension looks up.
    if (ext.startsWith(QLatin1Char('.')))
        ext.remove(0, 1);
    if (ext.isEmpty())
        return;
    std::lock_guard lock(packageMutex());
    packageExtensions().insert(ext);
}

bool qmIsExistingFile(const QUrl &url)
{
    // A URL that is not a local file answers false without reaching the file system; the overloads
    // below follow the same rule.
    return url.isLocalFile() && qmIsExistingFile(url.toLocalFile());
}
bool qmIsExistingFolder(const QUrl &url)
{
    return url.isLocalFile() && qmIsExistingFolder(url.toLocalFile());
}
bool qmIsReadableFile(const QUrl &url)
{
    return url.isLocalFile() && qmIsReadableFile(url.toLocalFile());
}
bool qmIsPackage(const QUrl &url)
{
    return url.isLocalFile() && qmIsPackage(url.toLocalFile());
}
bool qmIsInsidePackage(const QUrl &url)
{
    return url.isLocalFile() && qmIsInsidePackage(url.toLocalFile());
}

// ---- Folder creation ---------------------------------------------------------------------------

QString qmEnsureFolder(const QString &path)
{
    if (existsNoFollow(path) || qmIsExistingFolder(path))
        return path;
    std::error_code error;
    fs::create_directories(toFs(path), error);
    // Creation can report an error although another process has just made the folder, so what
    // counts is whether the folder is there.
    if (error && !qmIsExistingFolder(path))
        throw QmFileError(QmFileError::io,
            QStringLiteral("cannot create the folder %1: %2")
                .arg(path, QString::fromStdString(error.message())));
    return path;
}

QUrl qmEnsureFolder(const QUrl &url)
{
    if (!url.isLocalFile()) {
        const QString message = url.toString() + QStringLiteral(" is not a file URL");
        qmLog().error(message);
        // A different type from QmFileError, so a handler for input and output failures alone does
        // not catch it.
        throw QmThrowException(message);
    }
    qmEnsureFolder(url.toLocalFile());
    return url;
}

void qmEnsureFolderForFile(const QString &filePath)
{
    qmEnsureFolder(parentOf(filePath));
}

void qmEnsureFolderForFile(const QUrl &url)
{
    if (!url.isLocalFile()) {
        const QString message = url.toString() + QStringLiteral(" is not a file URL");
        qmLog().error(message);
        throw QmThrowException(message);
    }
    qmEnsureFolderForFile(url.toLocalFile());
}

std::optional<QString> qmMakeDirectory(const QString &path)
{
    std::error_code error;
    fs::create_directories(toFs(path), error);
    // The same test as in qmEnsureFolder, but a failure is logged and answered with an empty
    // optional instead of an exception.
    if (error && !qmIsExistingFolder(path)) {
        qmLog().warning(QStringLiteral("#files qmMakeDirectory failed for %1: %2")
                            .arg(path, QString::fromStdString(error.message())));
        return std::nullopt;
    }
    return path;
}

// ---- Application folders -----------------------------------------------------------------------

QString qmAppFolderName()
{
    return QString::fromLatin1(foundation::kApplicationId);
}

QString qmTemporaryFolder()
{
    // A safety net for programs that forget the cleanup: the folder also goes when the
    // application object is destroyed.
    static std::once_flag cleanupRegistered;
    // Qt runs post routines when the application object is destroyed. Without an application
    // object the once flag stays unused, so a later call can still register the cleanup.
    if (QCoreApplication::instance())
        std::call_once(cleanupRegistered, [] { qAddPostRoutine(qmRemoveAppTempFolder); });
    std::lock_guard lock(tempMutex());
    return makeTemporaryFolderLocked();
}

void qmRemoveAppTempFolder()
{
    std::lock_guard lock(tempMutex());
    QString &current = tempFolderPath();
    if (current.isEmpty())
        return;
    QDir(current).removeRecursively();
    // With the path cleared, the next call of qmTemporaryFolder makes a folder under a new name.
    current.clear();
}

std::optional<QString> qmNewEmptyTempFolder()
{
    const QString base = qmTemporaryFolder();
    if (base.isEmpty()) {
        qmLog().warning(QStringLiteral("#files qmNewEmptyTempFolder failed: no temporary folder"));
        return std::nullopt;
    }
    const QString path
        = base + QLatin1Char('/') + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    // mkdir refuses a name that exists, so success also proves that the folder is new and empty.
    if (::mkdir(encoded(path).constData(), 0700) != 0) {
        qmLog().warning(QStringLiteral("#files qmNewEmptyTempFolder failed: %1").arg(errnoText(errno)));
        return std::nullopt;
    }
    return path;
}

QString qmAppSupportFolder()
{
    QString path = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (path.isEmpty())
        path = QDir::homePath() + QStringLiteral("/.local/share/") + qmAppFolderName();
    QDir().mkpath(path);
    return path;
}

QString qmDocumentsFolder()
{
    const QString path = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return path.isEmpty() ? QDir::homePath() + QStringLiteral("/Documents") : path;
}

// ---- Listing and naming ------------------------------------------------------------------------

std::optional<QStringList> qmDirectoryContents(const QString &folder)
{
    DIR *dir = ::opendir(encoded(folder).constData());
    // An empty optional means the folder could not be opened; an empty list means it holds
    // nothing.
    if (!dir)
        return std::nullopt;
    QStringList names;
    // Names arrive in the order of the directory, unsorted and with hidden ones included. The
    // entries for the folder itself and its parent are dropped.
    while (dirent *entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        names.append(QFile::decodeName(entry->d_name));
    }
    ::closedir(dir);
    return names;
}

namespace
{

bool isSystemFileName(const QString &name)
{
    return name.startsWith(QLatin1Char('.')) || name == QLatin1String("Thumbs.db")
        || name == QLatin1String("desktop.ini") || name.endsWith(QLatin1String(".tmp"));
}

// The kernel's own file systems (/proc, /sys and the like) hold files that look regular but
// block or never end when read: a walk that reaches one (a folder import of "/") leaves it out.
bool isKernelFileSystem(const QString &folder)
{
    struct statfs info {};
    // When the type cannot be found out, the folder is treated as an ordinary one, and walk
    // reports the access error itself.
    if (::statfs(QFile::encodeName(folder).constData(), &info) != 0)
        return false;
    // f_type is signed on some platforms. The cast lets a value with the top bit set, such as
    // 0xcafe4a11, still match its case.
    switch (static_cast<unsigned long>(info.f_type)) {
    case 0x9fa0: // proc
    case 0x62656572: // sysfs
    case 0x1cd1: // devpts
    case 0x64626720: // debugfs
    case 0x74726163: // tracefs
    case 0x73636673: // securityfs
    case 0x27e0eb: // cgroup
    case 0x63677270: // cgroup2
    case 0xcafe4a11: // bpf
    case 0x6165676c: // pstore
    case 0x62656570: // configfs
    case 0x65735543: // fusectl
        return true;
    default:
        return false;
    }
}

// Depth-first walk in name order; visit answers whether to descend into a folder.
template <typename Visit> void walk(const QString &folder, const QString &errorTag, const Visit &visit)
{
    // Tested for each folder on the way down, so a kernel file system mounted deep inside the tree
    // is left out too.
    if (isKernelFileSystem(folder))
        return;
    std::error_code error;
    fs::directory_iterator it(toFs(folder), error);
    if (error) {
        qmLog().warning(QStringLiteral("%1 Error accessing %2: %3")
                            .arg(errorTag, folder, QString::fromStdString(error.message())));
        return;
    }
    // The folder is read completely first, because its own order is arbitrary and the visit has to
    // go by name.
    std::vector<fs::directory_entry> entries;
    for (; it != fs::directory_iterator(); it.increment(error)) {
        if (error)
            break;
        entries.push_back(*it);
    }
    // After an error, increment turns the iterator into the end iterator, so the loop stops as if
    // it were done and only this value shows the difference. The entries read so far are still
    // visited.
    if (error)
        qmLog().warning(QStringLiteral("%1 Error accessing %2: %3")
                            .arg(errorTag, folder, QString::fromStdString(error.message())));
    // Names are compared byte by byte, so "Zeta" comes before "alpha".
    std::sort(entries.begin(), entries.end(),
        [](const auto &a, const auto &b) { return a.path().filename() < b.path().filename(); });
    for (const auto &entry : entries) {
        const QString name = fromFs(entry.path().filename());
        // Hidden entries are skipped with everything inside them.
        if (name.startsWith(QLatin1Char('.')))
            continue;
        std::error_code statusError;
        // Looks at the link itself and not at its target. Linked folders are therefore not
        // entered, which rules out endless cycles, and linked files are not visited.
        const fs::file_status status = entry.symlink_status(statusError);
        if (statusError) {
            qmLog().warning(
                QStringLiteral("%1 Error getting file attributes for %2: %3")
                    .arg(errorTag, fromFs(entry.path()), QString::fromStdString(statusError.message())));
            // One unreadable entry is passed over, and its siblings are still visited.
            continue;
        }
        const QString path = fromFs(entry.path());
        if (fs::is_directory(status)) {
            // The answer of visit matters for folders only; for files it is ignored.
            if (visit(path, name, true))
                walk(path, errorTag, visit);
        } else if (fs::is_regular_file(status)) {
            visit(path, name, false);
        }
    }
}

} // namespace

QStringList qmListAllVisibleFiles(const QString &folder)
{
    QStringList files;
    walk(folder, QStringLiteral("#files"), [&](const QString &path, const QString &name, bool isFolder) {
        // A package is treated as a closed unit: the walk does not enter it, and neither the
        // package nor its content appears in the list.
        if (isFolder)
            return !hasPackageExtension(name);
        if (name != QLatin1String("Icon"))
            files.append(path);
        return false;
    });
    return files;
}

qint64 qmCountFilesRecursively(const QString &folder, bool ignoringSystemFiles)
{
    qint64 count = 0;
    walk(folder, QStringLiteral("#sync #count"), [&](const QString &, const QString &name, bool isFolder) {
        // Packages are entered here, unlike in qmListAllVisibleFiles, so the files inside them are
        // counted.
        if (isFolder)
            return true;
        if (!ignoringSystemFiles || !isSystemFileName(name))
            ++count;
        return false;
    });
    return count;
}

qint64 qmCountDirectoryEntries(const QString &folder)
{
    const auto names = qmDirectoryContents(folder);
    // Counts files and folders alike, hidden ones included, on one level. A folder that cannot be
    // opened gives 0, just like an empty one.
    return names ? names->size() : 0;
}

QString qmUniqueFilePath(const QString &path)
{
    for (int n = 1;; ++n) {
        const QString candidate = numberedCandidate(path, n);
        // Nothing is reserved: another process can take the name before the caller uses it.
        // qmReserveUniqueFilePath holds the name by creating the file.
        if (!existsNoFollow(candidate))
            return candidate;
    }
}

QString qmReserveUniqueFilePath(const QString &path)
{
    for (int n = 1; n < 100000; ++n) {
        const QString candidate = numberedCandidate(path, n);
        // The empty file created here is the reservation. Testing and taking the name are one
        // step, so two callers cannot receive the same path.
        const int fd = ::open(encoded(candidate).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            ::close(fd);
            return candidate;
        }
        // Only a taken name leads to the next number. A missing parent or a denied access would
        // fail for each candidate, so it is reported at once.
        if (errno != EEXIST)
            throwIo(QStringLiteral("cannot create"), candidate, errno);
    }
    throwIo(QStringLiteral("no free name for"), path, EEXIST);
}

QString qmReserveUniqueFolderPath(const QString &path)
{
    for (int n = 1; n < 100000; ++n) {
        const QString candidate = numberedCandidate(path, n);
        // mkdir is test and reservation in one: it succeeds only for the caller that really made
        // the folder.
        if (::mkdir(encoded(candidate).constData(), 0777) == 0)
            return candidate;
        if (errno != EEXIST)
            throwIo(QStringLiteral("cannot create the folder"), candidate, errno);
    }
    throwIo(QStringLiteral("no free name for"), path, EEXIST);
}

QUrl qmUniqueFileURL(const QUrl &url)
{
    if (!url.isLocalFile())
        throw QmThrowException(url.toString() + QStringLiteral(" is not a file URL"));
    // The call leaves an empty file at the returned URL, and that file keeps the name taken.
    return QUrl::fromLocalFile(qmReserveUniqueFilePath(url.toLocalFile()));
}

QStringList qmDistributedFilePath(qint64 index, qint64 maxEntriesPerFolder)
{
    if (index < 0) {
        qmLog().error(QStringLiteral("Only numbers >= 0 supported"));
        return {};
    }
    // A divisor of 1 would never shrink the index and 0 cannot divide, so values below 2 are
    // replaced by 1000.
    if (maxEntriesPerFolder < 2)
        maxEntriesPerFolder = 1000;
    QStringList groups;
    for (;;) {
        const qint64 quotient = index / maxEntriesPerFolder;
        // Takes the digits in base maxEntriesPerFolder, lowest first. With 1000, index 1234567
        // gives 567, then 234, then 1, and prepending turns them into 1, 234, 567.
        groups.prepend(QString::number(index % maxEntriesPerFolder));
        if (quotient < 1)
            break;
        index = quotient;
    }
    // The number of groups goes in front and keeps paths of different depth apart. With 1000,
    // index 5 becomes 1/5 and 5000 becomes 2/5/0; without it, 5 would be needed both as a file and
    // as a folder.
    groups.prepend(QString::number(groups.size()));
    return groups;
}

QString qmDistributedFilePathString(qint64 index, qint64 maxEntriesPerFolder)
{
    return qmDistributedFilePath(index, maxEntriesPerFolder).join(QLatin1Char('/'));
}

QStringList qmFinderTagNames(const QString &path)
{
    const QByteArray name = encoded(path);
    // A null buffer asks for the size only. A missing attribute, an empty one and a file system
    // without attributes all end in an empty list.
    const ssize_t size = ::getxattr(name.constData(), "user.xdg.tags", nullptr, 0);
    if (size <= 0)
        return {};
    QByteArray value(size, Qt::Uninitialized);
    const ssize_t got
        = ::getxattr(name.constData(), "user.xdg.tags", value.data(), static_cast<size_t>(size));
    if (got <= 0)
        return {};
    // The attribute may have shrunk between the two calls, and the cut removes the uninitialised
    // rest of the buffer.
    value.truncate(got);
    QStringList tags;
    // Blank parts are dropped, so "Red, ,Work" gives "Red" and "Work".
    for (const QString &tag : QString::fromUtf8(value).split(QLatin1Char(','))) {
        const QString trimmed = tag.trimmed();
        if (!trimmed.isEmpty())
            tags.append(trimmed);
    }
    return tags;
}

// ---- Paths from values -------------------------------------------------------------------------

std::optional<QString> qmPathFromAny(const QVariant &value)
{
    if (value.typeId() == QMetaType::QUrl) {
        const QUrl url = value.toUrl();
        if (url.isLocalFile())
            return url.toLocalFile();
        return std::nullopt;
    }
    // Strings pass through unchanged, even an empty one, whereas a URL must name a local file.
    if (value.typeId() == QMetaType::QString)
        return value.toString();
    return std::nullopt;
}

std::optional<QString> qmGetNormalizedPath(const std::optional<QString> &path)
{
    if (!path || path->trimmed().isEmpty())
        return std::nullopt;
    std::error_code error;
    fs::path absolute = fs::absolute(toFs(*path), error);
    if (!error) {
        // Resolves links in the part of the path that exists and keeps the remainder, so the path
        // need not exist. If this fails, the absolute path is used and only tidied as text.
        const fs::path resolved = fs::weakly_canonical(absolute, error);
        if (!error)
            absolute = resolved;
    }
    QString result = fromFs(absolute.lexically_normal());
    // Normalising keeps a final slash: "/a/b/../c/" becomes "/a/c/" and then "/a/c" here. The size
    // test preserves "/" itself.
    if (result.size() > 1 && result.endsWith(QLatin1Char('/')))
        result.chop(1);
    if (result.trimmed().isEmpty()) {
        qmLog().warning(QStringLiteral("qmNormalizePath resulted in empty path for input '%1'").arg(*path));
        return std::nullopt;
    }
    if (!result.startsWith(QLatin1Char('/'))) {
        qmLog().warning(QStringLiteral("qmNormalizePath resulted in relative path for input '%1': %2")
                            .arg(*path, result));
        return std::nullopt;
    }
    return result;
}

std::optional<QString> qmGetLastPathComponent(const std::optional<QString> &path)
{
    if (!path || path->isEmpty()) {
        qmLog().warning(QStringLiteral("qmLastPathComponent received nil or empty path"));
        return std::nullopt;
    }
    QString text = *path;
    // "/a/b//" loses both slashes and later gives "b". The size test leaves one character, so "//"
    // ends as "/".
    while (text.size() > 1 && text.endsWith(QLatin1Char('/')))
        text.chop(1);
    if (text == QLatin1String("/"))
        return text;
    // Without a slash lastIndexOf answers -1, so the text is taken from position 0, that is, as a
    // whole.
    return text.mid(text.lastIndexOf(QLatin1Char('/')) + 1);
}

// ---- Removal -----------------------------------------------------------------------------------

bool qmRemoveFolder(const QString &path)
{
    struct stat st;
    // lstat makes a link to a folder fail this test, so the content of the linked folder is not
    // deleted.
    if (path.isEmpty() || ::lstat(encoded(path).constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    std::error_code error;
    fs::remove_all(toFs(path), error);
    if (error) {
        qmLog().warning(QStringLiteral("#files qmRemoveFolder failed for %1: %2")
                            .arg(path, QString::fromStdString(error.message())));
        // Some of the content may already be gone when this answer is given.
        return false;
    }
    return true;
}

bool qmRemoveFile(const QString &path)
{
    struct stat st;
    // A link to a folder passes, since lstat sees the link; unlink then removes the link and
    // leaves the folder alone.
    if (path.isEmpty() || ::lstat(encoded(path).constData(), &st) != 0 || S_ISDIR(st.st_mode))
        return false;
    if (::unlink(encoded(path).constData()) != 0) {
        qmLog().warning(QStringLiteral("#files qmRemoveFile failed for %1: %2").arg(path, errnoText(errno)));
        return false;
    }
    return true;
}

bool qmRemoveFolder(const QUrl &url)
{
    return url.isLocalFile() && qmRemoveFolder(url.toLocalFile());
}
bool qmRemoveFile(const QUrl &url)
{
    return url.isLocalFile() && qmRemoveFile(url.toLocalFile());
}

// ---- Remembered folders ------------------------------------------------------------------------

std::optional<QByteArray> qmFileSecureBookmarkNative(const std::optional<QString> &path)
{
    if (!path || path->isEmpty())
        return std::nullopt;
    // Stored as an absolute path, so that it still names the same place when the working directory
    // changes.
    const QString absolute = QFileInfo(*path).absoluteFilePath();
    QJsonObject object { { QStringLiteral("path"), absolute } };
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QUrl qmFileURLNative(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::QUrl: {
        const QUrl url = value.toUrl();
        return url.isLocalFile() ? url : QUrl();
    }
    case QMetaType::QByteArray: {
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(value.toByteArray(), &error);
        const QString path
            = doc.isObject() ? doc.object().value(QStringLiteral("path")).toString() : QString();
        // Broken JSON, a missing entry and a value that is not a string all give an empty path
        // here, and this test rejects them together with relative paths.
        if (path.startsWith(QLatin1Char('/')))
            return QUrl::fromLocalFile(path);
        qmLog().warning(QStringLiteral("qmFileURL bookmark extraction for %1 bytes failed: %2")
                            .arg(value.toByteArray().size())
                            .arg(doc.isNull() ? error.errorString() : QStringLiteral("no path")));
        return QUrl();
    }
    case QMetaType::QString: {
        // The text is taken as a path and not parsed as a URL.
        const QString path = value.toString();
        return path.isEmpty() ? QUrl() : QUrl::fromLocalFile(path);
    }
    default:
        return QUrl();
    }
}

// ---- Attributes --------------------------------------------------------------------------------

bool qmSetReadOnly(const QString &path, bool readOnly)
{
    struct stat st;
    const QByteArray name = encoded(path);
    if (path.isEmpty() || ::stat(name.constData(), &st) != 0)
        return false;
    mode_t mode = st.st_mode & 07777;
    // Read-only clears the write bit for everybody, but undoing it restores the owner's alone:
    // 0664 becomes 0444 and then 0644.
    mode = readOnly ? (mode & ~mode_t(0222)) : (mode | S_IWUSR);
    return ::chmod(name.constData(), mode) == 0;
}

// ---- Atomic and exclusive writes ---------------------------------------------------------------

namespace
{
// Null selects the real fsync. The pointer is atomic because it may be exchanged while other
// threads are flushing.
std::atomic<int (*)(int)> g_fileSync { nullptr };
}

void qmSetFileSyncForTesting(int (*sync)(int fd))
{
    g_fileSync.store(sync);
}

int qmFileSync(int fd)
{
    // Loaded once, so the pointer cannot become null between the test and the call.
    int (*sync)(int) = g_fileSync.load();
    return sync ? sync(fd) : ::fsync(fd);
}

void qmWriteFileAtomic(const QString &path, const QByteArray &data)
{
    // Writing through a symbolic link replaces the file it points to, not the link.
    QString target = path;
    const QFileInfo info(path);
    // A dangling link has no file to write to, so target stays the link's own path and the rename
    // replaces the link.
    if (info.isSymLink() && info.exists())
        target = info.canonicalFilePath();
    TempFile temp(target);
    struct stat st;
    // The old file's permissions are applied before the first byte is written, so the new content
    // is never exposed under a wider mode.
    if (statPath(target, st))
        ::fchmod(temp.fd(), st.st_mode & 07777);
    writeAll(temp.fd(), data.constData(), data.size(), temp.path());
    // Flushed before the rename, so that after a power loss the target name does not lead to
    // content that never reached the device.
    syncFd(temp.fd(), temp.path());
    temp.closeFd();
    if (::rename(encoded(temp.path()).constData(), encoded(target).constData()) != 0)
        throwIo(QStringLiteral("cannot replace"), target, errno);
    // Reached only after a successful rename. If an earlier step throws, the destructor removes
    // the temporary file and the old target stays as it was.
    temp.release();
    syncFolder(parentOf(target));
}

void qmWriteFileExclusive(const QString &path, const QByteArray &data)
{
    // Avoids writing the data for a name that is already taken. A writer that appears later is
    // caught by publishNoReplace below.
    if (existsNoFollow(path))
        throw QmFileError(QmFileError::exists, QStringLiteral("%1 exists already").arg(path));
    TempFile temp(path);
    writeAll(temp.fd(), data.constData(), data.size(), temp.path());
    syncFd(temp.fd(), temp.path());
    temp.closeFd();
    if (publishNoReplace(temp, path) == Publish::exists)
        throw QmFileError(QmFileError::exists, QStringLiteral("%1 exists already").arg(path));
    syncFolder(parentOf(path));
}

QString qmWriteUniqueFile(const QString &path, const QByteArray &data)
{
    TempFile temp(path);
    writeAll(temp.fd(), data.constData(), data.size(), temp.path());
    syncFd(temp.fd(), temp.path());
    temp.closeFd();
    // The data is written and flushed once, before a name is chosen; when a name turns out to be
    // taken, only the publishing step is repeated.
    return publishUnique(temp, path);
}

QString qmCopyFileUnique(const QString &sourcePath, const QString &targetPath)
{
    const int sourceFd = ::open(encoded(sourcePath).constData(), O_RDONLY | O_CLOEXEC);
    if (sourceFd < 0)
        throwIo(QStringLiteral("cannot read"), sourcePath, errno);
    // Closes the source on each way out, including an exception from the copy or from publishing.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer { sourceFd };
    TempFile temp(targetPath);
    // Only the bytes are copied. The permissions of the source are not carried over; the new file
    // gets the ones the umask allows.
    copyFd(sourceFd, temp.fd(), sourcePath, temp.path());
    syncFd(temp.fd(), temp.path());
    temp.closeFd();
    return publishUnique(temp, targetPath);
}
