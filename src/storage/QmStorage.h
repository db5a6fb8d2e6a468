#pragma once

#include "foundation/QmFileSystem.h"
#include "storage/QmStorageError.h"

#include <QByteArray>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class QmSyncPresenter;
struct SyncInfoFile;
struct SyncEncryptionInfo;

// A path inside a library: folder names from the root down, the last element the file name
// (with any extension the caller adds).
using QmStoragePath = QStringList;

// What a library storage needs of the open library document. The document owns the only
// shared_ptr; once it drops it at close, every storage call fails with missingLibrary.
class QmStorageEnvironment
{
public:
    virtual ~QmStorageEnvironment() = default;
    virtual QUrl fileURL() const = 0; // the package folder, or empty
    virtual std::shared_ptr<QmSyncPresenter> presenter() const = 0;
};

// Every byte read from or written into a library package goes through a storage object. It maps
// paths to files below its root, seals and opens contents when it holds a key, and for the open
// library coordinates with the library's presenter.
//
// Thread-safety: callable from any thread. The key is set once (at creation or unlock) before
// files are read or written and not changed while the library is open.
class QmStorage
{
public:
    explicit QmStorage(QString fileExtension = QStringLiteral(".dat")) : m_fileExtension(std::move(fileExtension)) {}
    virtual ~QmStorage();

    // The root folder, or empty when there is none (the library is gone).
    virtual QUrl url() const = 0;

    // Appended by callers to the last component of numbered item files: ".dat", or "" for
    // libraries of apiVersion 2 or lower.
    QString fileExtension() const { return m_fileExtension; }
    void setFileExtension(const QString &extension) { m_fileExtension = extension; }

    // The 32-byte key of an encrypted library, or empty. Never logged or written.
    QByteArray encryptionKey() const { return m_encryptionKey; }
    void setEncryptionKey(const QByteArray &key) { m_encryptionKey = key; }

    // This device's id, written into info.json as the creating device.
    void setDeviceId(const QString &deviceId) { m_deviceId = deviceId; }

    // The file system every read, write and listing of this storage goes through; the machine's
    // own unless set (tests set a fault-injecting one). Set before the first file operation.
    const std::shared_ptr<QmFileSystem> &fileSystem() const { return m_fileSystem; }
    void setFileSystem(std::shared_ptr<QmFileSystem> fileSystem) { m_fileSystem = fileSystem ? std::move(fileSystem) : QmFileSystem::local(); }

    // Throws storageNotAvailable (no root) or pathEmpty.
    QUrl fileUrl(const QmStoragePath &path) const;
    QString filePath(const QmStoragePath &path) const { return fileUrl(path).toLocalFile(); }

    // Raw write, never sealed: creates missing folders and replaces the file atomically. Throws.
    virtual void qmWrite(const QmStoragePath &path, const QByteArray &data) = 0;
    // Raw write of a file that must be new (numbered transactions and assets): never replaces an
    // existing file; throws fileExists when there is one.
    virtual void qmWriteNew(const QmStoragePath &path, const QByteArray &data) = 0;
    // The same with the bytes of a file outside the storage, copied in pieces; never sealed.
    virtual void qmWriteNewFromFile(const QmStoragePath &path, const QString &sourceFile) = 0;
    // The same with the bytes fill writes to the open file, in pieces; never sealed by itself.
    virtual void qmWriteNewWith(
        const QmStoragePath &path, const std::function<void(QmFileSystem::WritableFile &)> &fill)
        = 0;
    // Raw read, never opened. relaxed: a missing file gives nullopt instead of an error.
    // mapped: a large file may be memory-mapped instead of copied.
    [[nodiscard]] virtual std::optional<QByteArray> readRaw(const QmStoragePath &path, bool relaxed, bool mapped = false) = 0;
    // The names of the client folders in an area ("transactions" or "assets").
    [[nodiscard]] virtual QStringList qmStorageClientIdList(const QString &area) = 0;

    // Content write: sealed when there is a key. newFile: as qmWriteNew.
    void write(const QmStoragePath &path, const QByteArray &data, bool newFile = false);
    // Content read: opened when there is a key; throws cryptoFailed for a damaged or foreign file.
    [[nodiscard]] std::optional<QByteArray> read(const QmStoragePath &path, bool relaxed, bool mapped = false);

    // Content write of a file outside the storage that no one writes meanwhile, as a new file (as
    // qmWriteNew): copied, or with a key sealed in pieces into the same form write() makes, so
    // memory does not grow with the file. Answers the SHA-256 of the plain bytes that were sealed
    // (empty when copied: the caller checks the copy). Throws.
    QByteArray writeNewFromFile(const QmStoragePath &path, const QString &sourceFile);
    // The plain content of a stored file (sealed when there is a key) as the file target, made in
    // pieces: the bytes go to a hidden file beside target (mode 0600), which replaces target only
    // once the whole file authenticates and, unless checksum is empty, has that hash form; else
    // it is removed and cryptoFailed or checksumMismatch thrown (readFailed, writeFailed for the
    // files). privateCopy keeps target 0600 (a plain copy of an encrypted library); otherwise it
    // gets the mode a new file gets. Reads the file directly: asset files never change once written.
    void openFileTo(const QString &storedFile, const QString &target, const QString &checksum,
        bool privateCopy = true) const;
    // The pieces of streamed seals and opens (4 MiB; tests lower it so that small files take several).
    static void setStreamChunkBytes(qint64 bytes);

    // Seals or opens with this storage's key (content unchanged without a key).
    [[nodiscard]] QByteArray seal(const QByteArray &content) const;
    [[nodiscard]] QByteArray open(const QByteArray &stored) const;

    // --- The package's own files ---

    // Writes info.json (and its copy) for a new library; with a password also makes the
    // encryption block and keeps the derived key. Answers the library checksum. Throws; with a
    // failing key derivation nothing is written.
    QString createInfoFile(const QString &workspaceId, const QString &clientId, const std::optional<QString> &password);
    // Writes info.json, then .info.json, with the same bytes; answers the library checksum.
    QString writeInfoFile(const SyncInfoFile &info);
    // Throws noData, a read error or a decoding error. For apiVersion <= 2 sets the file
    // extension to "".
    [[nodiscard]] SyncInfoFile readInfoFile();
    // The hash form of info.json as stored, or empty when it cannot be read.
    [[nodiscard]] std::optional<QString> libraryChecksum();
    void writeReadme();
    // Numbered transaction file: nullopt when missing, else (content, hash form of the stored bytes).
    [[nodiscard]] std::optional<std::pair<QByteArray, QString>> readTransactionFile(const QString &clientId, qint64 index);
    // transactions/<client>/<numbered path><extension>; throws pathEmpty for a negative index or an
    // invalid client id (the id must be a record uid, so that no path leaves the package).
    [[nodiscard]] QmStoragePath numberedPath(const QString &area, const QString &clientId, qint64 index) const;

    // --- Encryption ---

    // Makes a new encryption block and keeps the derived key. Throws on derivation or sealing errors.
    [[nodiscard]] SyncEncryptionInfo createEncryptionInfo(const QString &password);
    // The key when the password is right; nullopt when the block is incomplete or the verifier
    // differs. Throws on derivation errors and authentication failure (a wrong password).
    [[nodiscard]] std::optional<QByteArray> qmRestoreKey(const QString &password, const SyncEncryptionInfo &info) const;
    // Keeps the key and answers true when the password is right; never throws.
    [[nodiscard]] bool tryUnlock(const QString &password, const SyncEncryptionInfo &info);

private:
    QString m_fileExtension;
    QByteArray m_encryptionKey;
    QString m_deviceId;
    std::shared_ptr<QmFileSystem> m_fileSystem = QmFileSystem::local();
};

// Storage of the open library: its root is the library's package, reached through a weakly held
// environment; off the main thread reads and writes are coordinated with the library's presenter
// (a read waits at most 5 seconds for coordination, then reads directly).
class QmStorageLibrary : public QmStorage
{
public:
    explicit QmStorageLibrary(std::weak_ptr<QmStorageEnvironment> library, QString fileExtension = QStringLiteral(".dat"))
        : QmStorage(std::move(fileExtension)), m_library(std::move(library))
    {
    }
    QUrl url() const override;

protected:
    std::weak_ptr<QmStorageEnvironment> m_library;
};

class QmStorageFileCoordinator : public QmStorageLibrary
{
public:
    using QmStorageLibrary::QmStorageLibrary;
    void qmWrite(const QmStoragePath &path, const QByteArray &data) override;
    void qmWriteNew(const QmStoragePath &path, const QByteArray &data) override;
    void qmWriteNewFromFile(const QmStoragePath &path, const QString &sourceFile) override;
    void qmWriteNewWith(
        const QmStoragePath &path, const std::function<void(QmFileSystem::WritableFile &)> &fill) override;
    std::optional<QByteArray> readRaw(const QmStoragePath &path, bool relaxed, bool mapped = false) override;
    QStringList qmStorageClientIdList(const QString &area) override;

    // How long a coordinated read waits before it reads directly (5 s; tests shorten it).
    static void setCoordinationTimeoutMs(int ms);

private:
    std::shared_ptr<QmSyncPresenter> presenterOrThrow() const;
    // Tells the presenter of the write, then writes under the coordination lock (off the GUI thread).
    void coordinatedWrite(const QmStoragePath &path, const std::function<void(const QString &file)> &write) const;
};

// Plain storage on a folder of its own, used while libraries are created, copied or migrated.
class QmStorageSystem : public QmStorage
{
public:
    explicit QmStorageSystem(const QUrl &url, QString fileExtension = QStringLiteral(".dat"))
        : QmStorage(std::move(fileExtension)), m_url(url)
    {
    }
    QUrl url() const override { return m_url; }
    void qmWrite(const QmStoragePath &path, const QByteArray &data) override;
    void qmWriteNew(const QmStoragePath &path, const QByteArray &data) override;
    void qmWriteNewFromFile(const QmStoragePath &path, const QString &sourceFile) override;
    void qmWriteNewWith(
        const QmStoragePath &path, const std::function<void(QmFileSystem::WritableFile &)> &fill) override;
    std::optional<QByteArray> readRaw(const QmStoragePath &path, bool relaxed, bool mapped = false) override;
    QStringList qmStorageClientIdList(const QString &area) override;

private:
    QUrl m_url;
};

// Reads info.json of a library folder (or the file itself) directly; nullopt with an info line on
// any error. Never throws.
std::optional<SyncInfoFile> readInfoFile(const QUrl &url);

// The warning text of the package's README file.
QString qmLibraryReadmeText();
inline const QString kLibraryReadmeName = QStringLiteral("⚠️ README.txt");
