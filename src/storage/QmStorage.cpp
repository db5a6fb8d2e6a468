/*
 * Stores and reads the files of a library package, sealing their content when an encryption key is
 * held. QmStorage builds paths, seals and opens; the raw reads and writes beneath it come from
 * QmStorageFileCoordinator, which announces writes to the library's presenter and uses its lock
 * off the main thread, or from QmStorageSystem, which goes straight to the file system. The key
 * comes from createEncryptionInfo or tryUnlock and has to be set before sealed content is read or
 * written. info.json bypasses sealing, since it carries the salt and verifier needed to get the
 * key.
 */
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
#include <QTemporaryFile>
#include <QThread>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace {

// The plaintext sealed into every library's verifier; a right password opens it to these bytes.
const QByteArray kVerifierPlaintext = QByteArrayLiteral("belvora:1");
// Used for new libraries and also for info files that give no count. A changed value would derive
// another key for the latter, and their password would no longer open them.
constexpr qint64 kDefaultIterations = 100000;
// In bytes: 32 * 8 = 256 bits, as aes-256-gcm needs.
constexpr int kKeyLength = 32;
// How long a read off the main thread waits for the coordination lock before it reads without it.
std::atomic<int> coordinationTimeoutMs{5000};

// Without an application object no thread counts as the main one, so callers then take the locked
// path.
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

// A name already taken gets its own code, fileExists, so that callers can tell it from a write
// that failed.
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

void copyNewFromFile(QmFileSystem &fs, const QString &path, const QString &source)
{
    try {
        fs.writeExclusiveFromFile(path, source);
    } catch (const QmFileError &e) {
        if (e.code() == QmFileError::exists)
            throw QmStorageError(QmStorageErrorCode::fileExists, QStringLiteral("File exists: %1").arg(path));
        throw QmStorageError(QmStorageErrorCode::writeFailed, e.message());
    }
}

// Converts QmFileError alone; any other exception coming out of fill, such as the QmStorageError
// for an unreadable source, passes this catch unchanged.
void writeNewWith(
    QmFileSystem &fs, const QString &path, const std::function<void(QmFileSystem::WritableFile &)> &fill)
{
    try {
        fs.writeExclusiveWith(path, fill);
    } catch (const QmFileError &e) {
        if (e.code() == QmFileError::exists)
            throw QmStorageError(QmStorageErrorCode::fileExists, QStringLiteral("File exists: %1").arg(path));
        throw QmStorageError(QmStorageErrorCode::writeFailed, e.message());
    }
}

// 4194304 bytes. Each streaming call loads the value once at its start, so a change affects later
// calls and not a copy under way.
std::atomic<qint64> streamChunkBytes { 4 * 1024 * 1024 };

QmStorageError readError(const QFile &file)
{
    return QmStorageError(QmStorageErrorCode::readFailed,
        QStringLiteral("cannot read %1: %2").arg(file.fileName(), file.errorString()));
}

// A read may return fewer bytes than asked: for size 10 it can give 6 and then 4. Reaching the end
// before size bytes is an error, because the caller would otherwise use a partly filled buffer.
void readExactly(QFile &file, char *into, qint64 size)
{
    for (qint64 done = 0; done < size;) {
        const qint64 n = file.read(into + done, size - done);
        if (n <= 0)
            throw n < 0 ? readError(file)
                        : QmStorageError(QmStorageErrorCode::readFailed,
                            QStringLiteral("%1 was cut short while it was read").arg(file.fileName()));
        done += n;
    }
}

// The mode a new file of this process gets (the umask applied to 0666).
mode_t newFileMode()
{
    // Read from /proc because umask() can report the mask only by setting it, which would affect
    // files other threads create meanwhile. A line "Umask: 0022" is parsed as octal and gives 0666
    // & ~0022 = 0644, which is also the fallback.
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly))
        for (const QByteArray &line : status.readAll().split('\n'))
            if (line.startsWith("Umask:")) {
                bool ok = false;
                const uint mask = line.mid(6).trimmed().toUInt(&ok, 8);
                if (ok)
                    return mode_t(0666 & ~mask);
            }
    return 0644;
}

QStringList listClientFolders(QmFileSystem &fs, const QString &areaPath)
{
    // A missing area folder means no clients yet, not an error.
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

// Builds the location below the root without checking that anything exists there. An empty root,
// as when the library is gone, throws storageNotAvailable, so no path is ever made relative to
// nothing.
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

void QmStorage::setStreamChunkBytes(qint64 bytes)
{
    // At least 1: with a chunk of 0, writeNewFromFile would take the first read for the end of the
    // file, and the loop in openFileTo would never advance.
    streamChunkBytes = std::max<qint64>(1, bytes);
}

// Returns the SHA-256 digest of the plain content when it seals. Without a key the file is copied
// as it is and the result is empty, which means "not computed", not "empty file".
QByteArray QmStorage::writeNewFromFile(const QmStoragePath &path, const QString &sourceFile)
{
    if (m_encryptionKey.isEmpty()) {
        qmWriteNewFromFile(path, sourceFile);
        return {};
    }
    QFile in(sourceFile);
    if (!in.open(QIODevice::ReadOnly))
        throw readError(in);
    const qint64 chunk = streamChunkBytes.load();
    QByteArray digest;
    qmWriteNewWith(path, [&](QmFileSystem::WritableFile &out) {
        // Source position, buffers and hash all start afresh inside the function, so each run of
        // it writes the complete content.
        if (!in.seek(0))
            throw readError(in);
        QByteArray plain(chunk, Qt::Uninitialized);
        QByteArray sealed(chunk, Qt::Uninitialized);
        QmSHA256 hash;
        try {
            QmSealer sealer(m_encryptionKey);
            // The stored layout is header, sealed bytes, closing block. Sealing keeps the length,
            // n bytes in and n bytes out, so the same count serves for both buffers.
            QmFileSystem::writeAll(out, sealer.header());
            for (;;) {
                const qint64 n = in.read(plain.data(), chunk);
                if (n < 0)
                    throw readError(in);
                if (n == 0)
                    break;
                // Hashes the plain bytes, so the digest does not depend on the key and can be
                // checked after opening.
                hash.update(plain.constData(), size_t(n));
                sealer.update(QByteArrayView(plain.constData(), n), sealed.data());
                QmFileSystem::writeAll(out, QByteArray::fromRawData(sealed.constData(), n));
                // Written back as it goes: the final flush then waits for little.
                out.startWriteback();
            }
            QmFileSystem::writeAll(out, sealer.finish());
        } catch (const QmCryptoError &e) {
            qmSecureClear(plain);
            throw QmStorageError(QmStorageErrorCode::cryptoFailed, e.message());
        }
        qmSecureClear(plain);
        digest = hash.finish();
    });
    return digest;
}

// Streams a stored file into target, opening it on the way when a key is held. Everything goes to
// a temporary file first; target is replaced by a rename only after the seal's tag and the
// checksum have passed, so a failure before that leaves the old target in place.
void QmStorage::openFileTo(
    const QString &storedFile, const QString &target, const QString &checksum, bool privateCopy) const
{
    QFile in(storedFile);
    if (!in.open(QIODevice::ReadOnly))
        throw readError(in);
    const qint64 size = in.size();
    const bool sealed = !m_encryptionKey.isEmpty();
    const QmStorageError damaged(QmStorageErrorCode::cryptoFailed,
        QStringLiteral("%1 is damaged or was sealed with another key").arg(QFileInfo(storedFile).fileName()));
    // Too short to hold even a nonce and a tag. The content length computed below would otherwise
    // be negative.
    if (sealed && size < kQmSealOverhead)
        throw damaged;
    QByteArray nonce(kQmSealNonceLength, Qt::Uninitialized);
    QByteArray tag(kQmSealTagLength, Qt::Uninitialized);
    qint64 left = size;
    // The tag stands at the end of the file but is fetched up front; then the position returns to
    // just after the nonce, and the loop can read the content in one pass. left excludes nonce and
    // tag, so the tag is not fed to the opener as content.
    if (sealed) {
        readExactly(in, nonce.data(), kQmSealNonceLength);
        if (!in.seek(size - kQmSealTagLength))
            throw readError(in);
        readExactly(in, tag.data(), kQmSealTagLength);
        if (!in.seek(kQmSealNonceLength))
            throw readError(in);
        left = size - kQmSealOverhead;
    }
    // Writing through a symbolic link replaces the file it points to, not the link.
    const QFileInfo linkInfo(target);
    // A link whose target is missing is not followed; the rename then replaces the link itself.
    const QString file = linkInfo.isSymLink() && linkInfo.exists() ? linkInfo.canonicalFilePath() : target;
    // The temporary file shares the target's folder so that the rename stays within one file
    // system. The name is cut to 80 characters: at up to 3 bytes each in UTF-8 that is 240, plus 1
    // for the dot and 12 for the suffix, 253 in all, within the usual limit of 255.
    const QFileInfo targetInfo(file);
    // Hidden and private until it is known to be what the file holds.
    QTemporaryFile part(targetInfo.absolutePath() + QStringLiteral("/.") + targetInfo.fileName().left(80)
        + QStringLiteral(".XXXXXX.part"));
    if (!part.open())
        throw QmStorageError(QmStorageErrorCode::writeFailed,
            QStringLiteral("cannot write %1: %2").arg(target, part.errorString()));
    const qint64 chunk = streamChunkBytes.load();
    QByteArray stored(chunk, Qt::Uninitialized);
    // Stays empty for unsealed files, whose bytes go from the stored buffer straight to the
    // output.
    QByteArray plain(sealed ? chunk : 0, Qt::Uninitialized);
    QmSHA256 hash;
    bool authentic = true;
    try {
        // Left empty without a key; the loop then copies, and the authenticity test after it
        // passes.
        std::optional<QmOpener> opener;
        if (sealed)
            opener.emplace(m_encryptionKey, nonce);
        while (left > 0) {
            const qint64 n = std::min(left, chunk);
            readExactly(in, stored.data(), n);
            const char *bytes = stored.constData();
            if (opener) {
                // These bytes are not authenticated yet: the tag covers the whole content and can
                // be checked only after the last chunk.
                opener->update(QByteArrayView(stored.constData(), n), plain.data());
                bytes = plain.constData();
            }
            hash.update(bytes, size_t(n));
            if (part.write(bytes, n) != n)
                throw QmStorageError(QmStorageErrorCode::writeFailed,
                    QStringLiteral("cannot write %1: %2").arg(target, part.errorString()));
            left -= n;
        }
        authentic = !opener || opener->finish(tag);
    } catch (const QmCryptoError &e) {
        // The buffer holds decrypted content, so it is cleared on the error paths as well as after
        // the loop.
        qmSecureClear(plain);
        throw QmStorageError(QmStorageErrorCode::cryptoFailed, e.message());
    } catch (...) {
        qmSecureClear(plain);
        throw;
    }
    qmSecureClear(plain);
    // Throwing here also deletes the part file, because QTemporaryFile removes its file when
    // destroyed.
    if (!authentic)
        throw damaged;
    // Compares the hash of the plain content. An empty checksum means the caller has none, and the
    // test is skipped.
    if (!checksum.isEmpty() && qmHashStringOfDigest(hash.finish()) != checksum)
        throw QmStorageError(QmStorageErrorCode::checksumMismatch,
            QStringLiteral("%1 does not hold what its checksum says").arg(QFileInfo(storedFile).fileName()));
    // Qt's buffer is flushed first, then the file is synced. Both come before the rename, so that
    // the target's name does not point to data that has not reached the disk.
    if (!part.flush() || qmFileSync(int(part.handle())) != 0)
        throw QmStorageError(QmStorageErrorCode::writeFailed,
            QStringLiteral("cannot write %1: %2").arg(target, part.errorString()));
    // QTemporaryFile creates its file for the owner alone, and a private copy keeps that.
    // Otherwise an existing target's mode carries over, 0640 staying 0640, and a new file gets the
    // process's usual mode.
    if (!privateCopy) {
        struct stat st {
        };
        const mode_t mode = ::stat(QFile::encodeName(file).constData(), &st) == 0 ? mode_t(st.st_mode & 07777)
                                                                                  : newFileMode();
        ::fchmod(int(part.handle()), mode);
    }
    part.close();
    // The system call replaces an existing target in one step, whereas QFile::rename refuses when
    // the new name exists.
    if (::rename(QFile::encodeName(part.fileName()).constData(), QFile::encodeName(file).constData()) != 0)
        throw QmStorageError(QmStorageErrorCode::writeFailed,
            QStringLiteral("cannot write %1: %2").arg(target, QString::fromLocal8Bit(std::strerror(errno))));
    // Switched off only after the rename succeeded; until then each throw leaves the clean-up of
    // the part file to the destructor.
    part.setAutoRemove(false);
}

// Without a key the content passes through unchanged, so callers need not know whether the library
// is encrypted. open() mirrors this.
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

// With newFile an existing file is an error (fileExists); otherwise it is replaced.
void QmStorage::write(const QmStoragePath &path, const QByteArray &data, bool newFile)
{
    const QByteArray stored = seal(data);
    if (newFile)
        qmWriteNew(path, stored);
    else
        qmWrite(path, stored);
}

// With relaxed, a missing file gives none; without it, the read throws. An existing empty file is
// not none.
std::optional<QByteArray> QmStorage::read(const QmStoragePath &path, bool relaxed, bool mapped)
{
    auto bytes = readRaw(path, relaxed, mapped);
    if (!bytes)
        return std::nullopt;
    return open(*bytes);
}

// Gives area, client id, then the parts computed from the number, with the file extension on the
// last one. The extension depends on the library's version, so readInfoFile has to run first for
// libraries of version 2 or lower.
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
    // Also sets this storage's key, so whatever write() stores afterwards is sealed.
    if (password)
        info.encryption = createEncryptionInfo(*password);
    return writeInfoFile(info);
}

// Uses qmWrite and not write(), which would seal the file with the key it helps to derive. The
// same bytes go to a hidden second copy, and the returned checksum is that of these bytes,
// matching what libraryChecksum computes from the file.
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
    // Has a lasting effect on this object: paths from numberedPath carry no extension from here
    // on.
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
    // Hashes the bytes as stored, before opening: for an encrypted library this is the hash of the
    // sealed form.
    const QString hash = qmHashString(*bytes);
    return std::pair{open(*bytes), hash};
}

std::optional<SyncInfoFile> readInfoFile(const QUrl &url)
{
    if (url.isEmpty())
        return std::nullopt;
    // Accepts the package folder or the info file itself: "/a/Lib" and "/a/Lib/info.json" both
    // read "/a/Lib/info.json".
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
    // A fresh salt per library gives equal passwords different keys. Its 16 bytes become 22
    // characters of unpadded base64.
    const QByteArray salt = qmRandomBytes(16);
    QByteArray key = qmDeriveKey(password.toUtf8(), salt, kDefaultIterations, kKeyLength);
    m_encryptionKey = key;
    qmSecureClear(key);
    // seal() uses m_encryptionKey, so the key has to be set before this; with an empty key the
    // verifier would be stored as plain text.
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

// Derives the key from the password and tests it on the verifier. None means a missing or
// undecodable salt or verifier, or a key that does not open it; the member key is left alone.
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

// Replaces the held key only on success. A wrong password and an error both return false, so a
// failed attempt leaves an earlier key in use.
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

// The caller holds the returned pointer while it uses the presenter's lock, so the lock outlives
// the operation even if the library goes away meanwhile.
std::shared_ptr<QmSyncPresenter> QmStorageFileCoordinator::presenterOrThrow() const
{
    auto library = m_library.lock();
    auto presenter = library ? library->presenter() : nullptr;
    if (!presenter)
        throw QmStorageError(QmStorageErrorCode::missingLibrary, QStringLiteral("Library or presenter is gone"));
    return presenter;
}

void QmStorageFileCoordinator::coordinatedWrite(
    const QmStoragePath &path, const std::function<void(const QString &file)> &write) const
{
    auto presenter = presenterOrThrow();
    const QString file = filePath(path);
    // Announced before the file changes, so the presenter knows of the write by the time it
    // happens.
    presenter->willWrite(file);
    // The main thread does not wait for the lock. Other threads take it for writing, which keeps
    // out each other and the locked readers in readRaw.
    if (onMainThread())
        return write(file);
    QWriteLocker lock(&presenter->coordinationLock());
    write(file);
}

void QmStorageFileCoordinator::qmWrite(const QmStoragePath &path, const QByteArray &data)
{
    coordinatedWrite(path, [&](const QString &file) { writeReplacing(*fileSystem(), file, data); });
}

void QmStorageFileCoordinator::qmWriteNew(const QmStoragePath &path, const QByteArray &data)
{
    coordinatedWrite(path, [&](const QString &file) { writeNew(*fileSystem(), file, data); });
}

void QmStorageFileCoordinator::qmWriteNewFromFile(const QmStoragePath &path, const QString &sourceFile)
{
    coordinatedWrite(path, [&](const QString &file) { copyNewFromFile(*fileSystem(), file, sourceFile); });
}

void QmStorageFileCoordinator::qmWriteNewWith(
    const QmStoragePath &path, const std::function<void(QmFileSystem::WritableFile &)> &fill)
{
    coordinatedWrite(path, [&](const QString &file) { writeNewWith(*fileSystem(), file, fill); });
}

std::optional<QByteArray> QmStorageFileCoordinator::readRaw(const QmStoragePath &path, bool relaxed, bool mapped)
{
    auto presenter = presenterOrThrow();
    const QString file = filePath(path);
    // Answers for a missing file without waiting for the lock.
    if (relaxed && !fileSystem()->isFile(file))
        return std::nullopt;
    // Reads without the lock and passes false for mapped, whatever the caller asked.
    if (onMainThread())
        return readFileOrThrow(*fileSystem(), file, false);
    QReadWriteLock &lock = presenter->coordinationLock();
    if (lock.tryLockForRead(coordinationTimeoutMs.load())) {
        // Releases the lock on every way out of the block, including a read that throws.
        struct Unlock {
            QReadWriteLock &l;
            ~Unlock() { l.unlock(); }
        } unlock{lock};
        // Asked again because the file may have been removed during the wait for the lock.
        if (relaxed && !fileSystem()->isFile(file))
            return std::nullopt;
        return readFileOrThrow(*fileSystem(), file, mapped);
    }
    // Reached when a writer held the lock for the whole timeout, 5000 ms unless changed. The read
    // then goes ahead unlocked instead of failing.
    qmLog().warning(QStringLiteral("🪵 #co File coordination timeout for %1, attempting direct read").arg(QFileInfo(file).fileName()));
    if (relaxed && !fileSystem()->isFile(file))
        return std::nullopt;
    return readFileOrThrow(*fileSystem(), file, mapped);
}

QStringList QmStorageFileCoordinator::qmStorageClientIdList(const QString &area)
{
    const QUrl root = url();
    // No library means an empty list here, while reads and writes throw in that case.
    if (root.isEmpty()) {
        qmLog().warning(QStringLiteral("#sync #read 💥 No transactions folder URL"));
        return {};
    }
    return listClientFolders(*fileSystem(), QDir(root.toLocalFile()).filePath(area));
}

// --- System storage ---

void QmStorageSystem::qmWrite(const QmStoragePath &path, const QByteArray &data) { writeReplacing(*fileSystem(), filePath(path), data); }

void QmStorageSystem::qmWriteNew(const QmStoragePath &path, const QByteArray &data) { writeNew(*fileSystem(), filePath(path), data); }

// Like the other methods of this class, it works on the caller's thread with no presenter and no
// lock.
void QmStorageSystem::qmWriteNewFromFile(const QmStoragePath &path, const QString &sourceFile)
{
    copyNewFromFile(*fileSystem(), filePath(path), sourceFile);
}

void QmStorageSystem::qmWriteNewWith(
    const QmStoragePath &path, const std::function<void(QmFileSystem::WritableFile &)> &fill)
{
    writeNewWith(*fileSystem(), filePath(path), fill);
}

std::optional<QByteArray> QmStorageSystem::readRaw(const QmStoragePath &path, bool relaxed, bool mapped)
{
    const QString file = filePath(path);
    // Without relaxed, a missing file goes on to the read and ends in readFailed.
    if (relaxed && !fileSystem()->isFile(file))
        return std::nullopt;
    return readFileOrThrow(*fileSystem(), file, mapped);
}

QStringList QmStorageSystem::qmStorageClientIdList(const QString &area)
{
    // Tested here because this path does not go through fileUrl, which would throw on an empty
    // root.
    if (m_url.isEmpty())
        return {};
    return listClientFolders(*fileSystem(), QDir(m_url.toLocalFile()).filePath(area));
}
