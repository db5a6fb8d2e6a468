#include "storage/QmStorage.h"

#include "foundation/QmCrypto.h"
#include "foundation/QmFiles.h"
#include "foundation/QmLogger.h"
#include "foundation/QmUID.h"
#include "storage/QmSyncPresenter.h"
#include "storage/SyncInfoFile.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <atomic>

namespace {

// The plaintext sealed into every library's verifier; a right password opens it to these bytes.
const QByteArray kVerifierPlaintext = QByteArrayLiteral("belvora:1");
constexpr qint64 kDefaultIterations = 100000;
constexpr int kKeyLength = 32;
std::atomic<int> coordinationTimeoutMs{5000};

bool onMainThread()
{
    auto *app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

QByteArray readFileOrThrow(QmFileSystem &fs, const QString &path, bool mapped)
{
    try {
        return fs.readFile(path, mapped);
    } catch (const QmFileError &e) {
        throw QmStorageError(QmStorageErrorCode::readFailed, e.message());
    }
}

void writeReplacing(QmFileSystem &fs, const QString &path, const QByteArray &data)
{
    try {
        fs.writeAtomic(path, data);
    } catch (const QmFileError &e) {
        throw QmStorageError(QmStorageErrorCode::writeFailed, e.message());
    }
}

void writeNew(QmFileSystem &fs, const QString &path, const QByteArray &data)
{
    try {
        fs.writeExclusive(path, data);
    } catch (const QmFileError &e) {
        if (e.code() == QmFileError::exists)
            throw QmStorageError(QmStorageErrorCode::fileExists, QStringLiteral("File exists: %1").arg(path));
        throw QmStorageError(QmStorageErrorCode::writeFailed, e.message());
    }
}

void writeNewFromFile(QmFileSystem &fs, const QString &path, const QString &source)
{
    try {
        fs.writeExclusiveFromFile(path, source);
    } catch (const QmFileError &e) {
        if (e.code() == QmFileError::exists)
            throw QmStorageError(QmStorageErrorCode::fileExists, QStringLiteral("File exists: %1").arg(path));
        throw QmStorageError(QmStorageErrorCode::writeFailed, e.message());
    }
}

QStringList listClientFolders(QmFileSystem &fs, const QString &areaPath)
{
    if (fs.kind(areaPath) == QmFileSystem::Kind::none)
        return {};
    try {
        return fs.list(areaPath, true);
    } catch (const QmFileError &e) {
        throw QmStorageError(QmStorageErrorCode::readFailed, e.message());
    }
}

bool isClientId(const QString &id) { return qmIsUID(id); }

} // namespace

QmStorage::~QmStorage()
{
    qmSecureClear(m_encryptionKey);
}

QUrl QmStorage::fileUrl(const QmStoragePath &path) const
{
    const QUrl root = url();
    if (root.isEmpty())
        throw QmStorageError(QmStorageErrorCode::storageNotAvailable, QStringLiteral("Storage not available"));
    if (path.isEmpty())
        throw QmStorageError(QmStorageErrorCode::pathEmpty, QStringLiteral("Path is empty"));
    QString result = QDir::cleanPath(root.toLocalFile());
    for (const QString &component : path) {
        // Components come from our own code and from file names of other devices: none may climb out.
        if (component.isEmpty() || component == QLatin1String(".") || component == QLatin1String("..")
            || component.contains(QLatin1Char('/')) || component.contains(QChar(0)))
            throw QmStorageError(QmStorageErrorCode::pathEmpty, QStringLiteral("Invalid path component"));
        result += QLatin1Char('/') + component;
    }
    return QUrl::fromLocalFile(result);
}

QByteArray QmStorage::seal(const QByteArray &content) const
{
    if (m_encryptionKey.isEmpty())
        return content;
    try {
        return qmSeal(m_encryptionKey, content);
    } catch (const QmError &e) {
        throw QmStorageError(QmStorageErrorCode::cryptoFailed, e.message());
    }
}

QByteArray QmStorage::open(const QByteArray &stored) const
{
    if (m_encryptionKey.isEmpty())
        return stored;
    try {
        return qmOpen(m_encryptionKey, stored);
    } catch (const QmError &e) {
        throw QmStorageError(QmStorageErrorCode::cryptoFailed, e.message());
    }
}

void QmStorage::write(const QmStoragePath &path, const QByteArray &data, bool newFile)
{
    const QByteArray stored = seal(data);
    if (newFile)
        qmWriteNew(path, stored);
    else
        qmWrite(path, stored);
}

std::optional<QByteArray> QmStorage::read(const QmStoragePath &path, bool relaxed, bool mapped)
{
    auto bytes = readRaw(path, relaxed, mapped);
    if (!bytes)
        return std::nullopt;
    return open(*bytes);
}

QmStoragePath QmStorage::numberedPath(const QString &area, const QString &clientId, qint64 index) const
{
    if (!isClientId(clientId))
        throw QmStorageError(QmStorageErrorCode::pathEmpty, QStringLiteral("Invalid client id"));
    QStringList components = qmDistributedFilePath(index, 1000);
    if (components.isEmpty())
        throw QmStorageError(QmStorageErrorCode::pathEmpty, QStringLiteral("Invalid item number %1").arg(index));
    components.last() += m_fileExtension;
    return QmStoragePath{area, clientId} + components;
}

// --- Package files ---

QString qmLibraryReadmeText()
{
    return QStringLiteral("****************************************************\n"
                          "*** DO NOT MODIFY FILES IN THIS FOLDER MANUALLY! ***\n"
                          "****************************************************\n"
                          "\n"
                          "All data in this package is managed by the Belvora application. \n"
                          "https://belvora.app \n"
                          "\n"
                          "Do not make any manual changes, as this will cause data corruption and may result in data loss!\n"
                          "\n"
                          "Technical details about the library format can be found here: \n"
                          "https://belvora.app/docs/library-format\n"
                          "\n"
                          "Details on audit compliance (GoBD for Germany) can be found here:\n"
                          "https://belvora.app/docs/audit-compliance");
}

QString QmStorage::createInfoFile(const QString &workspaceId, const QString &clientId, const std::optional<QString> &password)
{
    SyncInfoFile info;
    info.apiVersion = SyncInfoFile::kCurrentApiVersion;
    info.createClientId = clientId;
    info.createDate = QDateTime::currentSecsSinceEpoch();
    info.createDeviceId = m_deviceId.isEmpty() ? std::nullopt : std::optional(m_deviceId);
    info.workspaceId = workspaceId;
    if (password)
        info.encryption = createEncryptionInfo(*password);
    return writeInfoFile(info);
}

QString QmStorage::writeInfoFile(const SyncInfoFile &info)
{
    const QByteArray bytes = info.encode();
    const QString checksum = qmHashString(bytes);
    qmWrite({QStringLiteral("info.json")}, bytes);
    qmWrite({QStringLiteral(".info.json")}, bytes);
    return checksum;
}

SyncInfoFile QmStorage::readInfoFile()
{
    auto bytes = readRaw({QStringLiteral("info.json")}, false, false);
    if (!bytes || bytes->isEmpty())
        throw QmStorageError(QmStorageErrorCode::noData, QStringLiteral("info.json holds no data"));
    SyncInfoFile info = SyncInfoFile::decode(*bytes);
    if (info.apiVersion <= 2)
        m_fileExtension.clear();
    return info;
}

std::optional<QString> QmStorage::libraryChecksum()
{
    try {
        auto bytes = readRaw({QStringLiteral("info.json")}, false, false);
        if (!bytes || bytes->isEmpty())
            return std::nullopt;
        return qmHashString(*bytes);
    } catch (const std::exception &e) {
        // Without it every chain check of the first files fails: say why.
        qmLog().warning(QStringLiteral("#sync Cannot read info.json for the library checksum: %1").arg(QString::fromUtf8(e.what())));
        return std::nullopt;
    }
}

void QmStorage::writeReadme() { qmWrite({kLibraryReadmeName}, qmLibraryReadmeText().toUtf8()); }

std::optional<std::pair<QByteArray, QString>> QmStorage::readTransactionFile(const QString &clientId, qint64 index)
{
    auto bytes = readRaw(numberedPath(QStringLiteral("transactions"), clientId, index), true, false);
    if (!bytes)
        return std::nullopt;
    const QString hash = qmHashString(*bytes);
    return std::pair{open(*bytes), hash};
}

std::optional<SyncInfoFile> readInfoFile(const QUrl &url)
{
    if (url.isEmpty())
        return std::nullopt;
    QString path = url.isLocalFile() ? url.toLocalFile() : url.toString();
    if (QFileInfo(path).fileName() != QLatin1String("info.json"))
        path = QDir(path).filePath(QStringLiteral("info.json"));
    try {
        return SyncInfoFile::decode(readFileOrThrow(*QmFileSystem::local(), path, false));
    } catch (const std::exception &e) {
        qmLog().info(QStringLiteral("Error reading file: %1 %2").arg(url.toString(), QString::fromUtf8(e.what())));
        return std::nullopt;
    }
}

// --- Encryption ---

SyncEncryptionInfo QmStorage::createEncryptionInfo(const QString &password)
{
    const QByteArray salt = qmRandomBytes(16);
    QByteArray key = qmDeriveKey(password.toUtf8(), salt, kDefaultIterations, kKeyLength);
    m_encryptionKey = key;
    qmSecureClear(key);
    const QByteArray verify = seal(kVerifierPlaintext);
    SyncEncryptionInfo info;
    info.algorithm = QStringLiteral("aes-256-gcm");
    info.kdf = QStringLiteral("pbkdf2");
    info.kdfHash = QStringLiteral("sha256");
    info.kdfIterations = kDefaultIterations;
    info.salt = qmBase64Unpadded(salt);
    info.verify = qmBase64Unpadded(verify);
    return info;
}

std::optional<QByteArray> QmStorage::qmRestoreKey(const QString &password, const SyncEncryptionInfo &info) const
{
    const auto salt = info.salt ? qmBase64Lenient(*info.salt) : std::nullopt;
    if (!salt) {
        qmLog().warning(QStringLiteral("Encryption info creation salt failed"));
        return std::nullopt;
    }
    const qint64 iterations = info.kdfIterations.value_or(kDefaultIterations);
    QByteArray key = qmDeriveKey(password.toUtf8(), *salt, iterations, kKeyLength);
    const auto verify = info.verify ? qmBase64Lenient(*info.verify) : std::nullopt;
    if (!verify) {
        qmLog().warning(QStringLiteral("Encryption info creation verify missing"));
        qmSecureClear(key);
        return std::nullopt;
    }
    // Authentication of the block proves the key; its text is the writer's own choice (another
    // implementation may seal other words), so it is not compared.
    QByteArray opened;
    const bool authentic = qmTryOpen(key, *verify, &opened);
    qmSecureClear(opened);
    if (!authentic) {
        qmLog().warning(QStringLiteral("Encryption info creation verify failed"));
        qmSecureClear(key);
        return std::nullopt;
    }
    return key;
}

bool QmStorage::tryUnlock(const QString &password, const SyncEncryptionInfo &info)
{
    try {
        auto key = qmRestoreKey(password, info);
        if (!key) {
            qmLog().info(QStringLiteral("Unlock failed: wrong password"));
            return false;
        }
        m_encryptionKey = *key;
        qmSecureClear(*key);
        qmLog().info(QStringLiteral("Unlock successful"));
        return true;
    } catch (const std::exception &e) {
        qmLog().warning(QStringLiteral("Unlock error: %1").arg(QString::fromUtf8(e.what())));
        return false;
    }
}

// --- Library storage ---

QUrl QmStorageLibrary::url() const
{
    auto library = m_library.lock();
    return library ? library->fileURL() : QUrl();
}

void QmStorageFileCoordinator::setCoordinationTimeoutMs(int ms) { coordinationTimeoutMs = ms; }

std::shared_ptr<QmSyncPresenter> QmStorageFileCoordinator::presenterOrThrow() const
{
    auto library = m_library.lock();
    auto presenter = library ? library->presenter() : nullptr;
    if (!presenter)
        throw QmStorageError(QmStorageErrorCode::missingLibrary, QStringLiteral("Library or presenter is gone"));
    return presenter;
}

void QmStorageFileCoordinator::qmWrite(const QmStoragePath &path, const QByteArray &data)
{
    auto presenter = presenterOrThrow();
    const QString file = filePath(path);
    presenter->willWrite(file);
    if (onMainThread())
        return writeReplacing(*fileSystem(), file, data);
    QWriteLocker lock(&presenter->coordinationLock());
    writeReplacing(*fileSystem(), file, data);
}

void QmStorageFileCoordinator::qmWriteNew(const QmStoragePath &path, const QByteArray &data)
{
    auto presenter = presenterOrThrow();
    const QString file = filePath(path);
    presenter->willWrite(file);
    if (onMainThread())
        return writeNew(*fileSystem(), file, data);
    QWriteLocker lock(&presenter->coordinationLock());
    writeNew(*fileSystem(), file, data);
}

void QmStorageFileCoordinator::qmWriteNewFromFile(const QmStoragePath &path, const QString &sourceFile)
{
    auto presenter = presenterOrThrow();
    const QString file = filePath(path);
    presenter->willWrite(file);
    if (onMainThread())
        return writeNewFromFile(*fileSystem(), file, sourceFile);
    QWriteLocker lock(&presenter->coordinationLock());
    writeNewFromFile(*fileSystem(), file, sourceFile);
}

std::optional<QByteArray> QmStorageFileCoordinator::readRaw(const QmStoragePath &path, bool relaxed, bool mapped)
{
    auto presenter = presenterOrThrow();
    const QString file = filePath(path);
    if (relaxed && !fileSystem()->isFile(file))
        return std::nullopt;
    if (onMainThread())
        return readFileOrThrow(*fileSystem(), file, false);
    QReadWriteLock &lock = presenter->coordinationLock();
    if (lock.tryLockForRead(coordinationTimeoutMs.load())) {
        struct Unlock {
            QReadWriteLock &l;
            ~Unlock() { l.unlock(); }
        } unlock{lock};
        if (relaxed && !fileSystem()->isFile(file))
            return std::nullopt;
        return readFileOrThrow(*fileSystem(), file, mapped);
    }
    qmLog().warning(QStringLiteral("🪵 #co File coordination timeout for %1, attempting direct read").arg(QFileInfo(file).fileName()));
    if (relaxed && !fileSystem()->isFile(file))
        return std::nullopt;
    return readFileOrThrow(*fileSystem(), file, mapped);
}

QStringList QmStorageFileCoordinator::qmStorageClientIdList(const QString &area)
{
    const QUrl root = url();
    if (root.isEmpty()) {
        qmLog().warning(QStringLiteral("#sync #read 💥 No transactions folder URL"));
        return {};
    }
    return listClientFolders(*fileSystem(), QDir(root.toLocalFile()).filePath(area));
}

// --- System storage ---

void QmStorageSystem::qmWrite(const QmStoragePath &path, const QByteArray &data) { writeReplacing(*fileSystem(), filePath(path), data); }

void QmStorageSystem::qmWriteNew(const QmStoragePath &path, const QByteArray &data) { writeNew(*fileSystem(), filePath(path), data); }

void QmStorageSystem::qmWriteNewFromFile(const QmStoragePath &path, const QString &sourceFile)
{
    writeNewFromFile(*fileSystem(), filePath(path), sourceFile);
}

std::optional<QByteArray> QmStorageSystem::readRaw(const QmStoragePath &path, bool relaxed, bool mapped)
{
    const QString file = filePath(path);
    if (relaxed && !fileSystem()->isFile(file))
        return std::nullopt;
    return readFileOrThrow(*fileSystem(), file, mapped);
}

QStringList QmStorageSystem::qmStorageClientIdList(const QString &area)
{
    if (m_url.isEmpty())
        return {};
    return listClientFolders(*fileSystem(), QDir(m_url.toLocalFile()).filePath(area));
}
