#pragma once

#include "assets/AssetInfo.h"
#include "assets/QmAssetCache.h"
#include "storage/QmStorage.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

// The number a device gives a new asset: its client id in the library and the next index,
// taken together under the sync status lock.
struct QmAssetNumber {
    QString clientId;
    qint64 index = 0;
};

// Why an asset's bytes could not be read from its file.
enum class QmAssetReadFailure {
    none,
    noStorage, // the library has no storage (closing, or not set up)
    notStorable, // the URL's client id is no record uid or its index is negative: no file
    nothingRead, // the storage gave no bytes
    readFailed, // the file is missing, unreadable or does not open with the key
    checksumMismatch, // the bytes are not what the URL's checksum says (truncated, damaged)
};

struct QmAssetReadResult {
    std::optional<QByteArray> data; // the verified plain bytes
    QmAssetReadFailure failure = QmAssetReadFailure::none;
    QString errorText; // the storage's error for readFailed
};

// The asset side of the open library document: storing bytes as numbered asset files of this
// device, reading them back verified, the asset cache, and the per-library temporary folder of
// plain copies. The library document derives from it (it owns the storage and the sync manager
// and answers the four hooks); tests derive simulated libraries.
//
// Files: assets/<client id>/<distributed path of the index><storage extension>, sealed when the
// library is encrypted, created exclusively (an existing file is never replaced). Plain copies
// live below <support>/tmp/<local workspace key>/<client id>-<index>/, every folder mode 0700 and
// every copy mode 0600; removeTmpFolder() empties the library's folder, which the document calls
// when it opens (once its sync manager is made) and when it closes the library. The document
// answers takeLocalAssetNumber() from its sync manager in one status access, so that client id
// and number belong together even when the client id changes:
//     sync->mutateStatus([](SyncStatus &s) { return QmAssetNumber{s.localClientId, s.localAssetIndex++}; })
// and registers itself with qmSetCurrentAssetLibrary() while it is open.
//
// Thread-safety: every member may be called from any thread (imports store several assets at a
// time); the hooks must be callable from any thread too.
class QmManagedObject;

class QmAssetLibrary
{
public:
    QmAssetLibrary() = default;
    virtual ~QmAssetLibrary();
    QmAssetLibrary(const QmAssetLibrary &) = delete;
    QmAssetLibrary &operator=(const QmAssetLibrary &) = delete;

    // --- what the library document supplies ---------------------------------------------------
    // The package folder, or empty.
    virtual QUrl fileURL() const = 0;
    virtual std::shared_ptr<QmStorage> storage() const = 0;
    // The sync manager's workspace id, or none when the library has no sync manager.
    virtual std::optional<QString> syncWorkspaceId() const = 0;
    // The client id and the next asset number of this device, the number taken (status
    // localAssetIndex + 1) under the sync status lock; none when there is no sync manager.
    virtual std::optional<QmAssetNumber> takeLocalAssetNumber() = 0;

    // --- storing ----------------------------------------------------------------------------------
    // Stores the bytes as a new asset of this device and answers its asset URL; the plain bytes
    // go into the asset cache. When currentAssetUrl parses and has the bytes' checksum it is
    // answered unchanged and nothing is written. type defaults to application/octet-stream, name
    // to "". A caller that has hashed the bytes already passes knownChecksum, which must be
    // qmHashString(data): the bytes are then not hashed again. Throws QmThrowException("Sync not
    // available" / "Storage not available") or the storage's QmStorageError; a number once taken
    // is not given back.
    QString qmAssetStoreInLibrary(const QByteArray &data, const std::optional<QString> &name = std::nullopt,
        const std::optional<QString> &type = std::nullopt,
        const std::optional<QString> &currentAssetUrl = std::nullopt,
        const std::optional<QString> &knownChecksum = std::nullopt);
    // The same for the bytes of a file no one writes meanwhile (a private copy), hashed and copied
    // in pieces so memory does not grow with its size (an encrypted library seals it in pieces
    // too); they do not go into the asset cache. Throws as qmAssetStoreInLibrary, and the storage's
    // error when the file cannot be read or changes while it is stored.
    QString qmAssetStoreFileInLibrary(const QString &file, const std::optional<QString> &name = std::nullopt,
        const std::optional<QString> &type = std::nullopt,
        const std::optional<QString> &currentAssetUrl = std::nullopt);

    QmAssetCache &assetCache() { return m_assetCache; }

    // --- reading ----------------------------------------------------------------------------------
    // The storage path of the asset's file; none when the URL names no storable file.
    [[nodiscard]] std::optional<QmStoragePath> assetStoragePath(const AssetInfo &info) const;
    // The absolute path of the asset's file (sealed bytes in an encrypted library), or none.
    [[nodiscard]] std::optional<QString> assetFilePath(const AssetInfo &info) const;
    // Reads the file through the storage (opened with the key), checks the checksum; never looks
    // into or adds to the cache. Never throws.
    [[nodiscard]] QmAssetReadResult readAssetFile(const AssetInfo &info) const;
    // The plain bytes of the asset's file written to target in pieces, so memory does not grow with
    // the file: target appears only once they are checked against the checksum (and the seal of an
    // encrypted library), and a file that fails leaves nothing behind. privateCopy: target is made
    // 0600 (a plain copy in a temporary folder). Answers the failure (data stays empty); never throws.
    [[nodiscard]] QmAssetReadResult copyAssetFileTo(
        const AssetInfo &info, const QString &target, bool privateCopy) const;
    // From this size an asset's file is copied or opened from disk to disk rather than in memory
    // (64 MiB; tests lower it).
    static qint64 streamedAssetBytes();
    static void setStreamedAssetBytes(qint64 bytes);
    // Cached bytes, else the verified bytes of the file; none (logged as a warning) when the URL
    // does not parse or the file cannot be read or does not match. Never starts a download.
    [[nodiscard]] std::optional<QByteArray> qmAssetDataForUrl(const QString &assetUrl);

    // --- temporary copies -------------------------------------------------------------------------
    // <support>/tmp/<local workspace key>/ without creating it; none without a sync manager or URL.
    [[nodiscard]] std::optional<QUrl> computeTmpFolderUrl() const;
    // The same, created (mode 0700) when missing and remembered until removeTmpFolder().
    [[nodiscard]] std::optional<QUrl> getTmpFolder();
    // <library tmp>/<client id>-<index>/ without creating anything; none for a client id that is no
    // record uid or a negative index.
    [[nodiscard]] std::optional<QUrl> tmpAssetFolderUrl(const QString &clientId, qint64 index) const;
    [[nodiscard]] std::optional<QUrl> createTmpAssetFolder(const QString &clientId, qint64 index);
    // A plain copy of the asset in its temporary folder, made when missing (an existing copy is
    // answered as it is); none when the asset cannot be resolved, read or written.
    [[nodiscard]] std::optional<QUrl> qmAssetLocalFileUrl(const std::optional<QString> &assetUrl);
    // Removes the library's temporary folder with every plain copy in it. Answers false when a
    // folder was there and could not be removed (logged).
    bool removeTmpFolder();

private:
    // Writes a new asset under the number, or under the next when another run used it already; answers
    // the number written.
    QmAssetNumber writeUnderFreeNumber(QmAssetNumber number, const std::function<void(const QmStoragePath &)> &write);
    QmAssetCache m_assetCache;
    mutable std::mutex m_tmpFolderLock; // guards only m_cachedTmpFolderUrl
    std::optional<QUrl> m_cachedTmpFolderUrl;
};

// Writes data as a plain copy that must be private: exclusively created with mode 0600 in an
// existing folder. Answers true when the file is there afterwards (also when another caller made
// it first); false (logged with the given prefix) on failure.
bool qmWritePrivateCopy(const QString &path, const QByteArray &data, const QString &logPrefix);
// Creates the folder and its missing parents below base with mode 0700 (an existing folder is made
// 0700); refuses symbolic links and folders of other users. base itself must exist or is made.
// Throws QmFileError.
void qmEnsurePrivateFolder(const QString &path);

// Removes the whole temporary base <support>/tmp/ with the plain copies of every library: at
// application start (after a crash) and termination, while no library is open. False (logged)
// when it could not be removed.
bool qmRemoveAssetTmpBase();

// The library of the asset functions that have no record to ask (an asset URL alone). The
// application installs a hook answering the library it shows; tests may set one library instead
// (only a weak reference is kept). The library document itself sets neither, so several libraries
// open in one process never share it. Any thread.
void qmSetCurrentAssetLibrary(const std::shared_ptr<QmAssetLibrary> &library);
void qmSetCurrentAssetLibraryHook(std::function<std::shared_ptr<QmAssetLibrary>()> hook);
// The library set, else the hook's, else null.
[[nodiscard]] std::shared_ptr<QmAssetLibrary> qmCurrentAssetLibrary();
// The library a record belongs to: its context's library environment, else qmCurrentAssetLibrary().
[[nodiscard]] std::shared_ptr<QmAssetLibrary> qmAssetLibraryOf(const QmManagedObject &record);
