/*
 * Stores asset bytes as numbered files, reads them back against their checksum and makes private
 * plain copies for use outside the library. Storing takes a number, writes exclusively under it,
 * moving on when it is used already, and builds the asset URL from the number that was really
 * written. Reading goes from the URL to an AssetInfo, then to a storage path, and reports failures
 * as values instead of exceptions. Temporary copies build on both the cache and the reading side,
 * in folders named by client id and index. The last part finds the library for callers that hold
 * just a URL or a record.
 */
#include "assets/QmAssetLibrary.h"

#include "foundation/QmCrypto.h"
#include "foundation/QmError.h"
#include "foundation/QmFiles.h"
#include "foundation/QmLogger.h"
#include "foundation/QmUID.h"
#include "foundation/VelKit.h"
#include "model/AppWorkspace.h"
#include "platform/objectstore/QmManagedObject.h"
#include "storage/SyncStatus.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// A stale status (restored backup, cloned machine) may point at numbers already used; asset
// numbers may have gaps, so skipping ahead is safe. The bound keeps a broken folder from spinning.
constexpr int kMaxNumberSkips = 10000;

// Reads errno when called, so it must run before another system call can change it.
QString errnoText()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// Makes one folder level and throws unless it ends up as a real folder of this user with mode
// 0700. The parent must exist, since mkdir makes a single level.
void makePrivate(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    // EEXIST is no error here: whatever stands at the path goes through the same checks below as a
    // new folder.
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        throw QmFileError(QmFileError::io, QStringLiteral("Cannot create %1: %2").arg(path, errnoText()));
    struct stat st {
    };
    // lstat looks at the entry itself; stat would follow a symbolic link and report its target as
    // a good folder.
    if (::lstat(native.constData(), &st) != 0)
        throw QmFileError(QmFileError::io, QStringLiteral("Cannot inspect %1: %2").arg(path, errnoText()));
    if (S_ISLNK(st.st_mode) || !S_ISDIR(st.st_mode))
        throw QmFileError(QmFileError::notAFolder, QStringLiteral("%1 is not a private folder").arg(path));
    if (st.st_uid != ::geteuid())
        throw QmFileError(QmFileError::io, QStringLiteral("%1 belongs to another user").arg(path));
    // The mask keeps the setuid, setgid and sticky bits in the comparison. An existing folder with
    // 0755 or 02700 differs from 0700 and is changed; one with exactly 0700 is left alone.
    if ((st.st_mode & 07777) != 0700 && ::chmod(native.constData(), 0700) != 0)
        throw QmFileError(QmFileError::io, QStringLiteral("Cannot protect %1: %2").arg(path, errnoText()));
}

// The local workspace key comes from info.json, which other devices write: it must stay one name.
bool isSafeComponent(const QString &name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
        && !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

QString folderPath(const QUrl &url)
{
    QString path = url.toLocalFile();
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

} // namespace

void qmEnsurePrivateFolder(const QString &path)
{
    // cleanPath drops a trailing slash and "..", so that the walk up with path() moves one real
    // level at a time.
    const QString clean = QDir::cleanPath(path);
    QStringList missing;
    QString existing = clean;
    // Collects the missing levels with the topmost first. With /a present and /a/b/c wanted, the
    // list becomes /a/b, /a/b/c, the order in which mkdir can make them. A dangling link counts as
    // missing here and is then refused by makePrivate().
    while (!existing.isEmpty() && !QFileInfo::exists(existing) && existing != QLatin1String("/")) {
        missing.prepend(existing);
        existing = QFileInfo(existing).path();
    }
    // An existing target is still checked and set to 0700. Existing parents above it are neither
    // checked nor changed, so a caller that needs a private parent must pass that folder too.
    if (missing.isEmpty()) {
        makePrivate(clean);
        return;
    }
    for (const QString &folder : missing)
        makePrivate(folder);
}

bool qmWritePrivateCopy(const QString &path, const QByteArray &data, const QString &logPrefix)
{
    try {
        qmWriteFileExclusive(path, data);
    } catch (const QmFileError &e) {
        // An "exists" error counts as success just when an existing file is at the path; every
        // other error ends in false.
        if (e.code() != QmFileError::exists || !qmIsExistingFile(path)) {
            qmLog().warning(logPrefix + e.message());
            return false;
        }
        // Another caller made the same copy first: it is the same asset's bytes.
    }
    // The folder is 0700 already; the file follows so a moved copy stays private.
    if (::chmod(QFile::encodeName(path).constData(), 0600) != 0) {
        qmLog().warning(logPrefix + QStringLiteral("cannot protect %1: %2").arg(path, errnoText()));
        // A copy whose mode cannot be restricted is removed rather than left readable by others.
        qmRemoveFile(path);
        return false;
    }
    return true;
}

QmAssetLibrary::~QmAssetLibrary() = default;

// --- storing ---

QmAssetNumber QmAssetLibrary::writeUnderFreeNumber(
    QmAssetNumber number, const std::function<void(const QmStoragePath &)> &write)
{
    const auto store = storage();
    // Only fileExists leads to another try; other storage errors reach the caller at once. With
    // attempts counted from 0, the last retry is attempt 10000, after which fileExists is thrown
    // on as well.
    for (int attempt = 0;; ++attempt) {
        try {
            write(store->numberedPath(QStringLiteral("assets"), number.clientId, number.index));
            return number;
        } catch (const QmStorageError &e) {
            if (e.storageCode() != QmStorageErrorCode::fileExists || attempt >= kMaxNumberSkips)
                throw;
            qmLog().warning(QStringLiteral("#assets asset %1 of %2 exists already, taking the next number")
                                .arg(number.index)
                                .arg(number.clientId));
            // Takes client id and index together again, because the client id may have changed
            // since the first number was taken.
            auto next = takeLocalAssetNumber();
            if (!next) {
                qmLog().error(QStringLiteral("Sync not available"));
                throw QmThrowException(QStringLiteral("Sync not available"));
            }
            number = *next;
        }
    }
}

QString QmAssetLibrary::qmAssetStoreInLibrary(const QByteArray &data, const std::optional<QString> &name,
    const std::optional<QString> &type, const std::optional<QString> &currentAssetUrl,
    const std::optional<QString> &knownChecksum)
{
    if (!syncWorkspaceId()) {
        qmLog().error(QStringLiteral("Sync not available"));
        throw QmThrowException(QStringLiteral("Sync not available"));
    }
    // When the checksum is known, fromData gets an empty array so that it does not hash the real
    // bytes. The size and checksum it derives from that empty array are replaced just below; type
    // and name stay.
    AssetContent content
        = AssetContent::fromData(knownChecksum ? QByteArray() : data, type.value_or(QString()), name.value_or(QString()));
    if (knownChecksum) {
        content.size = data.size();
        content.checksum = *knownChecksum;
    }
    // Compared before a number is taken, so unchanged bytes use up no number. Only the checksum
    // counts: the same bytes with a new name or type still give the old URL.
    if (currentAssetUrl) {
        if (auto current = assetInfoFromAssetUrl(currentAssetUrl);
            current && current->checksum == content.checksum)
            return *currentAssetUrl;
    }
    auto number = takeLocalAssetNumber();
    if (!number) {
        qmLog().error(QStringLiteral("Sync not available"));
        throw QmThrowException(QStringLiteral("Sync not available"));
    }
    const auto store = storage();
    if (!store) {
        qmLog().error(QStringLiteral("Storage not available"));
        throw QmThrowException(QStringLiteral("Storage not available"));
    }
    // Sealed once: a number skipped below writes the same sealed bytes under the next number.
    const QByteArray stored = store->seal(data);
    number = writeUnderFreeNumber(*number, [&](const QmStoragePath &path) { store->qmWriteNew(path, stored); });
    // Built from the number writeUnderFreeNumber() answered, which may differ from the one first
    // taken. The cache is filled after the write, so a failed write leaves no entry for an asset
    // without a file.
    const QString url = content.assetUrl(number->clientId, number->index);
    m_assetCache.insert(url, data);
    return url;
}

// Works like qmAssetStoreInLibrary(), but hashes the file first and then lets the storage copy it.
// The two passes may see different contents, so the result is compared with the first checksum
// before a URL is given out.
QString QmAssetLibrary::qmAssetStoreFileInLibrary(const QString &file, const std::optional<QString> &name,
    const std::optional<QString> &type, const std::optional<QString> &currentAssetUrl)
{
    if (!syncWorkspaceId()) {
        qmLog().error(QStringLiteral("Sync not available"));
        throw QmThrowException(QStringLiteral("Sync not available"));
    }
    const auto store = storage();
    if (!store) {
        qmLog().error(QStringLiteral("Storage not available"));
        throw QmThrowException(QStringLiteral("Storage not available"));
    }
    const bool sealed = !store->encryptionKey().isEmpty();
    AssetContent content;
    // A hashing error becomes a storage error, so callers meet the same error type as for a failed
    // write.
    try {
        content.checksum = assetChecksum(file);
    } catch (const QmError &e) {
        throw QmStorageError(QmStorageErrorCode::readFailed, e.message());
    }
    content.size = QFileInfo(file).size();
    content.type = type.value_or(QString());
    if (content.type.isEmpty())
        content.type = QStringLiteral("application/octet-stream");
    content.name = name.value_or(QString());
    if (currentAssetUrl) {
        if (auto current = assetInfoFromAssetUrl(currentAssetUrl);
            current && current->checksum == content.checksum)
            return *currentAssetUrl;
    }
    auto number = takeLocalAssetNumber();
    if (!number) {
        qmLog().error(QStringLiteral("Sync not available"));
        throw QmThrowException(QStringLiteral("Sync not available"));
    }
    QByteArray sealedDigest;
    // The digest is set inside the callback and belongs to the attempt that succeeded.
    number = writeUnderFreeNumber(
        *number, [&](const QmStoragePath &path) { sealedDigest = store->writeNewFromFile(path, file); });
    // The copy is what the checksum says, or the file changed while it was copied.
    const QString stored
        = store->filePath(store->numberedPath(QStringLiteral("assets"), number->clientId, number->index));
    // A sealed file cannot be hashed from disk to get the plain checksum, so the digest taken
    // during the copy is compared. In an unencrypted library the stored file itself is read again
    // and checked.
    if (sealed ? qmHashStringOfDigest(sealedDigest) != content.checksum
               : !assetChecksumMatchesFile(stored, content.checksum)) {
        // The rejected file is removed since no URL will name it. Its number stays used and leaves
        // a gap.
        QFile::remove(stored);
        throw QmStorageError(
            QmStorageErrorCode::writeFailed, QStringLiteral("%1 changed while it was stored").arg(file));
    }
    return content.assetUrl(number->clientId, number->index);
}

// --- reading ---

std::optional<QmStoragePath> QmAssetLibrary::assetStoragePath(const AssetInfo &info) const
{
    const auto store = storage();
    if (!store || !info.isStorable())
        return std::nullopt;
    // An exception from building the path is turned into none, so that the reading functions can
    // report notStorable instead of throwing.
    try {
        return store->numberedPath(QStringLiteral("assets"), info.clientId, info.index);
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

std::optional<QString> QmAssetLibrary::assetFilePath(const AssetInfo &info) const
{
    const auto store = storage();
    const auto path = assetStoragePath(info);
    if (!store || !path)
        return std::nullopt;
    try {
        return store->filePath(*path);
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

// Checks storage, path, read and checksum in that order, and each step that fails sets its own
// reason. Data is set only after the checksum matches, so a result with data has the failure none.
QmAssetReadResult QmAssetLibrary::readAssetFile(const AssetInfo &info) const
{
    QmAssetReadResult result;
    const auto store = storage();
    if (!store) {
        result.failure = QmAssetReadFailure::noStorage;
        return result;
    }
    const auto path = assetStoragePath(info);
    if (!path) {
        result.failure = QmAssetReadFailure::notStorable;
        return result;
    }
    std::optional<QByteArray> bytes;
    try {
        bytes = store->read(*path, false, true);
    } catch (const std::exception &e) {
        result.failure = QmAssetReadFailure::readFailed;
        result.errorText = QString::fromUtf8(e.what());
        return result;
    }
    if (!bytes) {
        result.failure = QmAssetReadFailure::nothingRead;
        return result;
    }
    if (!assetChecksumMatches(*bytes, info.checksum)) {
        result.failure = QmAssetReadFailure::checksumMismatch;
        return result;
    }
    result.data = std::move(bytes);
    return result;
}

namespace
{
// One limit for the whole process, 67,108,864 bytes at first; atomic because any thread may read
// it while another sets it.
std::atomic<qint64> streamedBytes { 64LL * 1024 * 1024 };
} // namespace

qint64 QmAssetLibrary::streamedAssetBytes()
{
    return streamedBytes.load();
}

void QmAssetLibrary::setStreamedAssetBytes(qint64 bytes)
{
    streamedBytes = bytes;
}

QmAssetReadResult QmAssetLibrary::copyAssetFileTo(
    const AssetInfo &info, const QString &target, bool privateCopy) const
{
    QmAssetReadResult result;
    const auto store = storage();
    if (!store) {
        result.failure = QmAssetReadFailure::noStorage;
        return result;
    }
    const auto path = assetFilePath(info);
    if (!path) {
        result.failure = QmAssetReadFailure::notStorable;
        return result;
    }
    try {
        // The expected checksum goes along, so that the storage can refuse the bytes. The
        // storage's own error is caught first, as its code tells a mismatch from other failures.
        store->openFileTo(*path, target, info.checksum, privateCopy);
    } catch (const QmStorageError &e) {
        result.failure = e.storageCode() == QmStorageErrorCode::checksumMismatch
            ? QmAssetReadFailure::checksumMismatch
            : QmAssetReadFailure::readFailed;
        result.errorText = e.message();
    } catch (const std::exception &e) {
        result.failure = QmAssetReadFailure::readFailed;
        result.errorText = QString::fromUtf8(e.what());
    }
    return result;
}

std::optional<QByteArray> QmAssetLibrary::qmAssetDataForUrl(const QString &assetUrl)
{
    // A hit is answered without parsing the URL or checking the checksum again. Bytes read from
    // the file below are not added to the cache.
    if (auto cached = m_assetCache.data(assetUrl))
        return cached;
    const auto info = assetInfoFromAssetUrl(assetUrl);
    if (!info) {
        qmLog().warning(QStringLiteral("qmAssetDataForUrl: Invalid asset URL: ") + assetUrl);
        return std::nullopt;
    }
    QmAssetReadResult read = readAssetFile(*info);
    if (read.failure == QmAssetReadFailure::checksumMismatch) {
        qmLog().warning(QStringLiteral("qmAssetDataForUrl: Checksum mismatch for: ") + assetUrl);
        return std::nullopt;
    }
    if (!read.data) {
        qmLog().warning(QStringLiteral("qmAssetDataForUrl: Error reading asset data for: ") + assetUrl);
        return std::nullopt;
    }
    return read.data;
}

// --- temporary copies ---

std::optional<QUrl> QmAssetLibrary::computeTmpFolderUrl() const
{
    const auto workspaceId = syncWorkspaceId();
    const QUrl library = fileURL();
    if (!workspaceId || library.isEmpty())
        return std::nullopt;
    QString key;
    try {
        key = localWorkspaceHash(*workspaceId, library);
    } catch (const std::exception &e) {
        qmLog().warning(QStringLiteral("computeTmpFolderUrl: Error computing tmp folder URL ")
            + QString::fromUtf8(e.what()));
        return std::nullopt;
    }
    // The key becomes one level of a path that removeTmpFolder() later deletes. A key such as ".."
    // or "a/b" would lead to another folder, so it gives none.
    if (!isSafeComponent(key)) {
        qmLog().warning(
            QStringLiteral("computeTmpFolderUrl: Error computing tmp folder URL invalid workspace id"));
        return std::nullopt;
    }
    // Joined without a separator, which relies on localTmpFolderUrl() ending in a slash. The slash
    // added here serves tmpAssetFolderUrl() in the same way.
    return QUrl::fromLocalFile(localTmpFolderUrl().toLocalFile() + key + QLatin1Char('/'));
}

std::optional<QUrl> QmAssetLibrary::getTmpFolder()
{
    {
        // The lock covers only the look at the remembered URL, not the disk work after it. Two
        // threads may therefore both create the folder; both succeed, because makePrivate()
        // accepts one that exists.
        std::lock_guard lock(m_tmpFolderLock);
        if (m_cachedTmpFolderUrl)
            return m_cachedTmpFolderUrl;
    }
    const auto url = computeTmpFolderUrl();
    if (!url)
        return std::nullopt;
    try {
        // The shared base is passed on its own first, since ensuring the inner folder would not
        // check a base that exists already.
        qmEnsurePrivateFolder(folderPath(localTmpFolderUrl()));
        qmEnsurePrivateFolder(folderPath(*url));
    } catch (const std::exception &e) {
        qmLog().warning(
            QStringLiteral("getTmpFolder: Error creating tmp folder ") + QString::fromUtf8(e.what()));
        return std::nullopt;
    }
    std::lock_guard lock(m_tmpFolderLock);
    m_cachedTmpFolderUrl = url;
    return url;
}

std::optional<QUrl> QmAssetLibrary::tmpAssetFolderUrl(const QString &clientId, qint64 index) const
{
    // The client id becomes part of a folder name, so it must be a record uid. Index 7 gives
    // "<client id>-7/", one folder for each asset number.
    if (index < 0 || !qmIsUID(clientId))
        return std::nullopt;
    const auto base = computeTmpFolderUrl();
    if (!base)
        return std::nullopt;
    return QUrl::fromLocalFile(
        base->toLocalFile() + clientId + QLatin1Char('-') + QString::number(index) + QLatin1Char('/'));
}

std::optional<QUrl> QmAssetLibrary::createTmpAssetFolder(const QString &clientId, qint64 index)
{
    // Makes and checks the parent folders first; its URL is not needed, as tmpAssetFolderUrl()
    // computes the same base.
    if (!getTmpFolder())
        return std::nullopt;
    const auto url = tmpAssetFolderUrl(clientId, index);
    if (!url)
        return std::nullopt;
    try {
        qmEnsurePrivateFolder(folderPath(*url));
    } catch (const std::exception &e) {
        qmLog().warning(
            QStringLiteral("createTmpAssetFolder: Error creating tmp folder ") + QString::fromUtf8(e.what()));
        return std::nullopt;
    }
    return url;
}

// Resolves the URL, makes the asset's folder, chooses a file name and answers a copy that is there
// already. Otherwise large assets go from disk to disk and the rest through memory. Every failure
// ends in none.
std::optional<QUrl> QmAssetLibrary::qmAssetLocalFileUrl(const std::optional<QString> &assetUrl)
{
    if (!assetUrl)
        return std::nullopt;
    const auto info = assetInfoFromAssetUrl(assetUrl);
    if (!info)
        return std::nullopt;
    const auto folder = createTmpAssetFolder(info->clientId, info->index);
    if (!folder)
        return std::nullopt;
    QString base;
    if (!info->name.isEmpty())
        base = qmGetLastPathComponent(info->name).value_or(info->name);
    else
        base = QString::number(info->index);
    // The name comes from another device's record: keep it one harmless file name.
    base = vel::stringBySanitizingFileNameWithReplacement(base, QStringLiteral("_"));
    QString extension = vel::filenameExtensionForUTI(vel::utiForMIME(info->type));
    if (extension.isEmpty())
        extension = QStringLiteral("bin");
    const QString file = folderPath(*folder) + QLatin1Char('/') + base + QLatin1Char('.') + extension;
    // An existing copy is not read or compared again. The folder belongs to one client id and
    // index, so copies of different assets do not share it.
    if (qmIsExistingFile(file))
        return QUrl::fromLocalFile(file);
    // The size is the one stated in the URL, and a size equal to the limit already streams. Cached
    // bytes are in memory anyway, so they are written from there whatever their size.
    if (info->size >= streamedAssetBytes() && !m_assetCache.data(*assetUrl)) {
        const QmAssetReadResult copied = copyAssetFileTo(*info, file, true);
        if (copied.failure == QmAssetReadFailure::none)
            return QUrl::fromLocalFile(file);
        qmLog().userWarn(QStringLiteral("Error reading data for asset: %1, error: %2.")
                             .arg(*assetUrl,
                                 copied.failure == QmAssetReadFailure::checksumMismatch
                                     ? QStringLiteral("checksum mismatch")
                                     : copied.errorText));
        return std::nullopt;
    }
    const auto data = qmAssetDataForUrl(*assetUrl);
    if (!data)
        return std::nullopt;
    if (!qmWritePrivateCopy(
            file, *data, QStringLiteral("qmAssetLocalFileUrl: Error writing asset to temp file: ")))
        return std::nullopt;
    return QUrl::fromLocalFile(file);
}

bool QmAssetLibrary::removeTmpFolder()
{
    {
        // Forgotten before the folder goes, so that a later getTmpFolder() creates it again
        // instead of answering a removed path.
        std::lock_guard lock(m_tmpFolderLock);
        m_cachedTmpFolderUrl.reset();
    }
    const auto url = computeTmpFolderUrl();
    // Without a workspace id or library URL no folder can be named, which counts as nothing to
    // remove.
    if (!url)
        return true;
    const QString path = folderPath(*url);
    if (!QFileInfo::exists(path))
        return true;
    if (!qmRemoveFolder(path)) {
        qmLog().warning(QStringLiteral("#assets cannot empty the temporary folder %1").arg(path));
        return false;
    }
    return true;
}

// Deletes the folders of all libraries at once but cannot reset the URL that a living
// QmAssetLibrary remembers, so it must run while none is open.
bool qmRemoveAssetTmpBase()
{
    const QString path = folderPath(localTmpFolderUrl());
    if (!QFileInfo::exists(path))
        return true;
    if (!qmRemoveFolder(path)) {
        qmLog().warning(QStringLiteral("#assets cannot remove the temporary folder %1").arg(path));
        return false;
    }
    return true;
}

// --- current library ---

namespace
{
// This one lock guards both the library reference and the hook below. Function-local statics are
// made on first use, so callers do not depend on the order of static initialisation.
std::mutex &currentLock()
{
    static std::mutex lock;
    return lock;
}
std::weak_ptr<QmAssetLibrary> &currentLibraryRef()
{
    static std::weak_ptr<QmAssetLibrary> library;
    return library;
}
std::function<std::shared_ptr<QmAssetLibrary>()> &currentLibraryHook()
{
    static std::function<std::shared_ptr<QmAssetLibrary>()> hook;
    return hook;
}
} // namespace

void qmSetCurrentAssetLibraryHook(std::function<std::shared_ptr<QmAssetLibrary>()> hook)
{
    std::lock_guard lock(currentLock());
    currentLibraryHook() = std::move(hook);
}

std::shared_ptr<QmAssetLibrary> qmAssetLibraryOf(const QmManagedObject &record)
{
    // The cast gives null both when the context has no environment and when that environment is
    // not a QmAssetLibrary; either way the current library is used.
    if (auto library = std::dynamic_pointer_cast<QmAssetLibrary>(qmLibraryEnvironment(record.context())))
        return library;
    return qmCurrentAssetLibrary();
}

void qmSetCurrentAssetLibrary(const std::shared_ptr<QmAssetLibrary> &library)
{
    std::lock_guard lock(currentLock());
    currentLibraryRef() = library;
}

std::shared_ptr<QmAssetLibrary> qmCurrentAssetLibrary()
{
    std::function<std::shared_ptr<QmAssetLibrary>()> hook;
    {
        std::lock_guard lock(currentLock());
        // Once the library set here has been destroyed, lock() gives null and the hook is asked,
        // just as if none had been set.
        if (auto library = currentLibraryRef().lock())
            return library;
        // Copied under the lock, so the call below keeps its own function even if another thread
        // installs a new hook meanwhile.
        hook = currentLibraryHook();
    }
    return hook ? hook() : nullptr; // outside the lock: the hook may take the library's lock
}
