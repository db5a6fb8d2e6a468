#pragma once

#include "foundation/QmError.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>

#include <optional>

// File and folder helpers used instead of raw file-system calls. They keep no state (except the
// process's private temporary folder) and may be called from any thread at the same time.
//
// Paths are absolute local paths (QString); the QUrl overloads accept file URLs and answer the
// neutral result (false, none, empty) for any other URL. Unless a function says it throws, it
// logs its failure under "#files" and answers a neutral result.

// Errors of the throwing helpers (atomic and exclusive writes, folder creation).
class QmFileError : public QmError
{
public:
    enum Code {
        io = 1, // the operating system refused a read, write, rename or creation
        exists = 2, // an exclusive write found something at the target
        notAFolder = 3, // a path component that must be a folder is a file
    };
    QmFileError(Code code, QString message)
        : QmError(QStringLiteral("QmFileError"), code, std::move(message))
    {
    }
};

// ---- Tests on a path ----------------------------------------------------------------------------

bool qmIsExistingFile(const QString &path); // exists and is not a folder (symbolic links followed)
bool qmIsExistingFolder(const QString &path); // exists and is a folder
bool qmIsReadableFile(const QString &path); // an existing file this process may read
// A package is a folder that the program shows as one document: its name ends in a registered
// package extension (by default "belvora-space"; compared without letter case).
bool qmIsPackage(const QString &path);
// True when the path's folder, or a folder above it (never "/" itself), is a package.
bool qmIsInsidePackage(const QString &path);
// Adds a package extension (without the dot). Thread-safe.
void qmRegisterPackageExtension(const QString &extension);

bool qmIsExistingFile(const QUrl &url);
bool qmIsExistingFolder(const QUrl &url);
bool qmIsReadableFile(const QUrl &url);
bool qmIsPackage(const QUrl &url);
bool qmIsInsidePackage(const QUrl &url);

// ---- Folder creation ---------------------------------------------------------------------------

// Creates the folder with all missing parents when nothing exists at the path (an existing file
// counts as existing and is left alone) and answers the path. Throws QmFileError(io) when the
// folder cannot be made.
QString qmEnsureFolder(const QString &path);
// Same for a URL; a URL that is not a file URL is logged as an error and throws
// QmThrowException with "<url> is not a file URL".
QUrl qmEnsureFolder(const QUrl &url);
// Makes sure the folder that will hold filePath exists; throws like qmEnsureFolder.
void qmEnsureFolderForFile(const QString &filePath);
void qmEnsureFolderForFile(const QUrl &url);
// Creates the folder with parents (an existing folder is fine); none (logged) on failure.
[[nodiscard]] std::optional<QString> qmMakeDirectory(const QString &path);

// ---- Application folders -----------------------------------------------------------------------

// The folder name of the application below the support and temporary folders: the application
// id "app.belvora.Belvora".
QString qmAppFolderName();

// The process's private temporary folder: below the user's cache folder
// (<cache>/app.belvora.Belvora/tmp/run-<pid>-<random>), every level created with mode 0700 and
// checked to belong to this user and not to be a symbolic link; never a predictable name in a
// shared /tmp. Each process has its own, so one process's cleanup never removes another's files.
// It is (re)created on each call. When no safe place can be made below the cache folder, a fresh
// folder made by mkdtemp in the system temporary folder is used (logged).
QString qmTemporaryFolder();
inline QString qmAppTempFolder()
{
    return qmTemporaryFolder();
}
// Removes this process's temporary folder with its contents. The application calls it once at
// exit (after its last temporary file is closed); a later qmTemporaryFolder() makes a new one. It
// also runs when the QCoreApplication is destroyed, as a safety net.
void qmRemoveAppTempFolder();
// A new empty folder in the temporary folder, named by a fresh upper-case UUID; none on failure.
[[nodiscard]] std::optional<QString> qmNewEmptyTempFolder();
// QStandardPaths::AppDataLocation, created on each call (a failure is ignored).
QString qmAppSupportFolder();
// The user's Documents folder (home/Documents when the system names none); nothing is created.
QString qmDocumentsFolder();

// ---- Listing and naming ------------------------------------------------------------------------

// Names of the folder's direct entries (hidden ones included), none when it cannot be listed.
std::optional<QStringList> qmDirectoryContents(const QString &folder);
// Regular files below the folder, depth first: hidden entries (names beginning with ".") and their
// contents, the name "Icon", symbolic links and packages with their contents are left out.
// Errors below the folder are logged and skipped.
QStringList qmListAllVisibleFiles(const QString &folder);
// Regular files below the folder, packages included, hidden entries left out; with
// ignoringSystemFiles also "Thumbs.db", "desktop.ini" and names ending in ".tmp".
qint64 qmCountFilesRecursively(const QString &folder, bool ignoringSystemFiles);
// Number of direct entries of the folder (hidden ones included), 0 when it cannot be listed.
qint64 qmCountDirectoryEntries(const QString &folder);

// The first of "name.ext", "name 2.ext", "name 3.ext", ... at which nothing exists now. Only a
// proposal: another thread or process may take the name before it is used. To store a file use
// qmReserveUniqueFilePath, qmWriteUniqueFile or qmCopyFileUnique, which claim the name.
QString qmUniqueFilePath(const QString &path);
// Like qmUniqueFilePath, but claims the name by creating an empty file exclusively (O_EXCL), so
// parallel callers never get the same name. The caller owns the empty file and writes into it
// (e.g. with qmWriteFileAtomic). Throws QmFileError(io) when no file can be created in the folder.
[[nodiscard]] QString qmReserveUniqueFilePath(const QString &path);
// The same for a folder (claimed by mkdir, which is exclusive).
[[nodiscard]] QString qmReserveUniqueFolderPath(const QString &path);
QUrl qmUniqueFileURL(const QUrl &url); // qmReserveUniqueFilePath for a file URL; throws the same

// Item number index placed among nested folders of at most maxEntriesPerFolder entries: the
// number of base-maxEntriesPerFolder digits, then the digits, each as a decimal text. With 1000:
// 0 -> "1","0"; 1000 -> "2","1","0"; 12345 -> "2","12","345". All but the last element are
// folder names, the last is the item's file name. A negative index is logged (error) and gives
// an empty list; maxEntriesPerFolder below 2 is taken as 1000.
QStringList qmDistributedFilePath(qint64 index, qint64 maxEntriesPerFolder);
// The same joined with "/": 12345 -> "2/12/345".
QString qmDistributedFilePathString(qint64 index, qint64 maxEntriesPerFolder);

// Tag names of the item (the "user.xdg.tags" extended attribute, comma-separated, as file managers
// keep them); empty when it has none or they cannot be read.
QStringList qmFinderTagNames(const QString &path);

// ---- Paths from values -------------------------------------------------------------------------

// A file URL gives its path, a text is returned as it is; anything else gives none.
std::optional<QString> qmPathFromAny(const QVariant &value);
// The absolute, symbolic-link-resolved, standardised path of a path text (relative to the current
// folder); none for none or blank text, and none (logged) when no absolute path results.
std::optional<QString> qmGetNormalizedPath(const std::optional<QString> &path);
// The last path component ("a/b/c.pdf" -> "c.pdf", "a/b/" -> "b"); none (logged) for none or "".
std::optional<QString> qmGetLastPathComponent(const std::optional<QString> &path);

// ---- Removal -----------------------------------------------------------------------------------

// Removes an existing folder with its contents; false for a file, a missing path or a failure
// (only a failure is logged).
bool qmRemoveFolder(const QString &path);
// Removes an existing file (a symbolic link itself, never its target); false for a folder, a
// missing path or a failure (only a failure is logged).
bool qmRemoveFile(const QString &path);
bool qmRemoveFolder(const QUrl &url);
bool qmRemoveFile(const QUrl &url);

// ---- Remembered folders ------------------------------------------------------------------------

// Data that remembers a folder across launches (watched folders). There is no sandbox here, so it
// holds the absolute path (as JSON {"path":...}); none for an empty path.
std::optional<QByteArray> qmFileSecureBookmarkNative(const std::optional<QString> &path);
// A file URL from a file URL (as it is), bookmark data, or a path text; anything else, or data
// that is no bookmark (logged), gives an invalid QUrl.
QUrl qmFileURLNative(const QVariant &value);

// ---- Attributes --------------------------------------------------------------------------------

// Makes the file read-only (every write permission removed) or writable by its owner again (owner
// write permission added). The immutable flag needs root on Linux, so permissions stand for it.
// False on failure; nothing is logged.
bool qmSetReadOnly(const QString &path, bool readOnly);

// ---- Atomic and exclusive writes ---------------------------------------------------------------

// Tests only: the call that flushes an open file's data to disk, ::fsync unless replaced; used by
// the writes here and by QmFileSystem::local(). Null restores ::fsync. Set it while no file is
// being written.
void qmSetFileSyncForTesting(int (*sync)(int fd));
int qmFileSync(int fd);

// Replaces (or creates) the file with data atomically: readers see the old or the new content,
// never a mix, even after a crash. Written to a temporary file in the same folder, flushed to
// disk, renamed over the target, and the folder flushed. An existing file's permissions are kept;
// a new file gets the usual permissions (0666 less the umask). The folder must exist.
// Throws QmFileError(io).
void qmWriteFileAtomic(const QString &path, const QByteArray &data);
// Creates the file with data only when nothing exists at the path, atomically (the file appears
// complete or not at all): renameat2(RENAME_NOREPLACE), or link()+unlink() where the file system
// lacks it, or an O_EXCL create where it has no hard links either. Throws QmFileError(exists) when
// something is there already, QmFileError(io) otherwise.
void qmWriteFileExclusive(const QString &path, const QByteArray &data);
// Writes data atomically under the first free name of "name.ext", "name 2.ext", ... (claimed
// exclusively, so parallel writers never overwrite each other) and answers the path used.
// Throws QmFileError(io).
[[nodiscard]] QString qmWriteUniqueFile(const QString &path, const QByteArray &data);
// Copies a file to the first free name like qmWriteUniqueFile (streamed, not read into memory)
// and answers the path used. Throws QmFileError(io) when the source cannot be read.
[[nodiscard]] QString qmCopyFileUnique(const QString &sourcePath, const QString &targetPath);
