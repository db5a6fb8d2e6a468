#include "storage/QmStorage.h"
#include "storage/QmSyncPresenter.h"
#include "storage/SyncInfoFile.h"

#include "foundation/QmCrypto.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QtConcurrent/QtConcurrentRun>

#include <gtest/gtest.h>

#include <thread>

namespace {

QUrl folderUrl(const testsupport::TempFolder &tmp) { return QUrl::fromLocalFile(tmp.path()); }

// A stand-in for the open library document.
struct FakeLibrary : QmStorageEnvironment {
    QUrl url;
    std::shared_ptr<QmSyncPresenter> presenterObject;
    QUrl fileURL() const override { return url; }
    std::shared_ptr<QmSyncPresenter> presenter() const override { return presenterObject; }
};

template<typename F>
void onWorker(F &&fn)
{
    std::thread t(std::forward<F>(fn));
    t.join();
}

} // namespace

TEST(QmStorage, FileUrlBuildsFoldersAndRejectsBadPaths)
{
    testsupport::TempFolder tmp;
    QmStorageSystem storage(folderUrl(tmp));
    EXPECT_EQ(storage.filePath({"transactions", "c", "1", "0.dat"}), tmp.path() + "/transactions/c/1/0.dat");
    for (const QmStoragePath &bad : {QmStoragePath{}, QmStoragePath{".."}, QmStoragePath{"a", "../b"}, QmStoragePath{""}}) {
        try {
            (void)storage.fileUrl(bad);
            ADD_FAILURE() << bad.join('|').toStdString();
        } catch (const QmStorageError &e) {
            EXPECT_EQ(e.storageCode(), QmStorageErrorCode::pathEmpty);
        }
    }
    QmStorageSystem rootless{QUrl()};
    EXPECT_THROW((void)rootless.fileUrl({"a"}), QmStorageError);
}

TEST(QmStorage, NumberedPathsAndClientIds)
{
    testsupport::TempFolder tmp;
    QmStorageSystem storage(folderUrl(tmp));
    const QString c = "0123456789abcdefghjkmnpqrt";
    EXPECT_EQ(storage.numberedPath("transactions", c, 0), (QmStoragePath{"transactions", c, "1", "0.dat"}));
    EXPECT_EQ(storage.numberedPath("transactions", c, 999), (QmStoragePath{"transactions", c, "1", "999.dat"}));
    EXPECT_EQ(storage.numberedPath("assets", c, 1000), (QmStoragePath{"assets", c, "2", "1", "0.dat"}));
    EXPECT_EQ(storage.numberedPath("assets", c, 999999), (QmStoragePath{"assets", c, "2", "999", "999.dat"}));
    EXPECT_EQ(storage.numberedPath("assets", c, 1000000), (QmStoragePath{"assets", c, "3", "1", "0", "0.dat"}));
    EXPECT_THROW((void)storage.numberedPath("assets", c, -1), QmStorageError);
    for (const QString &bad : {QString(".."), QString("a/b"), QString(""), QString("ABC"), QString("il")})
        EXPECT_THROW((void)storage.numberedPath("assets", bad, 1), QmStorageError) << bad.toStdString();
}

TEST(QmStorage, SealedWritesAreTwentyEightBytesLongerAndDifferEachTime)
{
    testsupport::TempFolder tmp;
    QmStorageSystem storage(folderUrl(tmp));
    storage.setEncryptionKey(qmRandomBytes(32));
    const QByteArray content(100, 'x');
    storage.write({"a.dat"}, content);
    storage.write({"b.dat"}, content);
    const auto rawA = storage.readRaw({"a.dat"}, false);
    const auto rawB = storage.readRaw({"b.dat"}, false);
    ASSERT_TRUE(rawA && rawB);
    EXPECT_EQ(rawA->size(), 128);
    EXPECT_NE(*rawA, *rawB);
    EXPECT_EQ(storage.read({"a.dat"}, false).value(), content);
    EXPECT_EQ(storage.read({"b.dat"}, false, true).value(), content);

    QmStorageSystem wrongKey(folderUrl(tmp));
    wrongKey.setEncryptionKey(qmRandomBytes(32));
    EXPECT_THROW((void)wrongKey.read({"a.dat"}, false), QmStorageError);
    tmp.write("short.dat", "tiny");
    EXPECT_THROW((void)storage.read({"short.dat"}, false), QmStorageError);
}

TEST(QmStorage, RelaxedReadsAndNewFiles)
{
    testsupport::TempFolder tmp;
    QmStorageSystem storage(folderUrl(tmp));
    EXPECT_FALSE(storage.readRaw({"missing.dat"}, true).has_value());
    EXPECT_THROW((void)storage.readRaw({"missing.dat"}, false), QmStorageError);

    storage.write({"transactions", "c", "1", "0.dat"}, "first", true);
    try {
        storage.write({"transactions", "c", "1", "0.dat"}, "second", true);
        ADD_FAILURE() << "an existing numbered file was replaced";
    } catch (const QmStorageError &e) {
        EXPECT_EQ(e.storageCode(), QmStorageErrorCode::fileExists);
    }
    EXPECT_EQ(storage.read({"transactions", "c", "1", "0.dat"}, false).value(), "first");
}

TEST(QmStorage, ClientFoldersListOnlyFolders)
{
    testsupport::TempFolder tmp;
    QmStorageSystem storage(folderUrl(tmp));
    EXPECT_TRUE(storage.qmStorageClientIdList("transactions").isEmpty());
    QDir().mkpath(tmp.filePath("transactions/c1"));
    QDir().mkpath(tmp.filePath("transactions/c2"));
    tmp.write("transactions/x", "file");
    QStringList ids = storage.qmStorageClientIdList("transactions");
    ids.sort();
    EXPECT_EQ(ids, (QStringList{"c1", "c2"}));
}

TEST(QmStorage, InfoFileRoundTripAndChecksum)
{
    testsupport::TempFolder tmp;
    QmStorageSystem storage(folderUrl(tmp));
    const QString checksum = storage.createInfoFile("workspace", "client", std::nullopt);
    storage.writeReadme();
    EXPECT_EQ(storage.libraryChecksum().value(), checksum);
    EXPECT_EQ(tmp.read("info.json"), tmp.read(".info.json"));
    EXPECT_EQ(qmHashString(tmp.read("info.json")), checksum);
    EXPECT_TRUE(QFile::exists(tmp.filePath(kLibraryReadmeName)));

    const QByteArray json = tmp.read("info.json");
    EXPECT_TRUE(json.contains("\n")) << "info.json is pretty printed";
    EXPECT_FALSE(json.contains("encryption"));
    const SyncInfoFile info = storage.readInfoFile();
    EXPECT_EQ(info.apiVersion, 5);
    EXPECT_EQ(info.workspaceId, "workspace");
    EXPECT_EQ(info.workspaceType, "belvora2");
    EXPECT_EQ(info.createClientId.value(), "client");
    EXPECT_EQ(readInfoFile(folderUrl(tmp)).value(), info);
    EXPECT_EQ(readInfoFile(QUrl::fromLocalFile(tmp.filePath("info.json"))).value(), info);

    testsupport::TempFolder empty;
    EXPECT_FALSE(readInfoFile(folderUrl(empty)).has_value());
    QmStorageSystem emptyStorage(folderUrl(empty));
    EXPECT_FALSE(emptyStorage.libraryChecksum().has_value());
}

TEST(QmStorage, InfoFileDecodingRules)
{
    const SyncInfoFile full = SyncInfoFile::decode(R"({"apiVersion":2,"createDate":1,"workspaceId":"w","workspaceType":"belvora2","extra":1})");
    EXPECT_EQ(full.apiVersion, 2);
    EXPECT_FALSE(full.createClientId.has_value());
    for (const char *missing : {R"({"createDate":1,"workspaceId":"w","workspaceType":"t"})",
                                R"({"apiVersion":5,"workspaceId":"w","workspaceType":"t"})",
                                R"({"apiVersion":5,"createDate":1,"workspaceType":"t"})",
                                R"({"apiVersion":5,"createDate":1,"workspaceId":"w"})", "[]", "garbage"})
        EXPECT_THROW(SyncInfoFile::decode(missing), QmError) << missing;
}

TEST(QmStorage, OldLibrariesStoreNumberedFilesWithoutExtension)
{
    testsupport::TempFolder tmp;
    const QString c = "cccccccccccccccccccccccccc";
    for (int api : {2, 3}) {
        tmp.write("info.json", QStringLiteral(R"({"apiVersion":%1,"createDate":1,"workspaceId":"w","workspaceType":"belvora2"})").arg(api).toUtf8());
        QmStorageSystem storage(folderUrl(tmp));
        (void)storage.readInfoFile();
        tmp.write(api == 2 ? "transactions/" + c + "/1/5" : "transactions/" + c + "/1/5.dat", "content");
        const auto tx = storage.readTransactionFile(c, 5);
        ASSERT_TRUE(tx.has_value()) << api;
        EXPECT_EQ(tx->first, "content");
        EXPECT_EQ(tx->second, qmHashString("content"));
        EXPECT_FALSE(storage.readTransactionFile(c, 6).has_value());
    }
}

TEST(QmStorage, EncryptionCreateAndUnlock)
{
    testsupport::TempFolder tmp;
    QmStorageSystem storage(folderUrl(tmp));
    (void)storage.createInfoFile("w", "c", QStringLiteral("s3cret"));
    const SyncInfoFile info = storage.readInfoFile();
    ASSERT_TRUE(info.encryption.has_value());
    const SyncEncryptionInfo &enc = *info.encryption;
    EXPECT_EQ(enc.salt->size(), 22);
    EXPECT_EQ(enc.verify->size(), 50);
    EXPECT_FALSE(enc.salt->contains('=') || enc.verify->contains('='));
    EXPECT_EQ(enc.kdfIterations.value(), 100000);
    EXPECT_FALSE(tmp.read("info.json").contains("s3cret"));

    QmStorageSystem reader(folderUrl(tmp));
    EXPECT_FALSE(reader.tryUnlock("wrong", enc));
    EXPECT_TRUE(reader.encryptionKey().isEmpty()) << "a wrong password leaves no key";
    EXPECT_TRUE(reader.tryUnlock("s3cret", enc));
    EXPECT_EQ(reader.encryptionKey(), storage.encryptionKey());

    // URL-safe or padded values, and a missing iteration count meaning 100000.
    SyncEncryptionInfo variant = enc;
    variant.kdfIterations.reset();
    QString salt = *enc.salt, verify = *enc.verify;
    variant.salt = salt.replace('+', '-').replace('/', '_') + "==";
    variant.verify = verify.replace('+', '-').replace('/', '_');
    QmStorageSystem reader2(folderUrl(tmp));
    EXPECT_TRUE(reader2.tryUnlock("s3cret", variant));

    SyncEncryptionInfo broken = enc;
    broken.verify = "AAAA";
    EXPECT_FALSE(reader2.tryUnlock("s3cret", broken));
    broken = enc;
    broken.salt.reset();
    EXPECT_FALSE(reader2.tryUnlock("s3cret", broken));

    QmStorageSystem other(folderUrl(tmp));
    testsupport::TempFolder tmp2;
    QmStorageSystem second(folderUrl(tmp2));
    const SyncEncryptionInfo enc2 = second.createEncryptionInfo("s3cret");
    EXPECT_NE(enc2.salt, enc.salt);
    EXPECT_NE(enc2.verify, enc.verify);
}

TEST(QmStorage, EncryptionWithFewerIterations)
{
    testsupport::TempFolder tmp;
    QmStorageSystem storage(folderUrl(tmp));
    SyncEncryptionInfo enc = storage.createEncryptionInfo("pw");
    // Re-seal the verifier under a key of 1000 rounds.
    const QByteArray salt = *qmBase64Lenient(*enc.salt);
    QmStorageSystem thousand(folderUrl(tmp));
    thousand.setEncryptionKey(qmDeriveKey("pw", salt, 1000, 32));
    enc.kdfIterations = 1000;
    enc.verify = qmBase64Unpadded(thousand.seal("belvora:1"));
    QmStorageSystem reader(folderUrl(tmp));
    EXPECT_TRUE(reader.tryUnlock("pw", enc));
}

TEST(QmStorage, AnyVerifyBlockThatAuthenticatesProvesThePassword)
{
    testsupport::TempFolder tmp;
    QmStorageSystem writer(folderUrl(tmp));
    SyncEncryptionInfo enc = writer.createEncryptionInfo("pw");
    // Another writer seals words of its own, or nothing at all.
    for (const QByteArray &text : {QByteArray("another program's check text"), QByteArray()}) {
        SCOPED_TRACE(text.toStdString());
        enc.verify = qmBase64Unpadded(writer.seal(text));
        QmStorageSystem reader(folderUrl(tmp));
        EXPECT_TRUE(reader.tryUnlock("pw", enc));
        EXPECT_EQ(reader.encryptionKey(), writer.encryptionKey());
        QmStorageSystem wrong(folderUrl(tmp));
        EXPECT_FALSE(wrong.tryUnlock("other", enc));
        EXPECT_TRUE(wrong.encryptionKey().isEmpty());
    }
}

TEST(QmStorage, CoordinatedStorageFailsOnceTheLibraryIsGone)
{
    testsupport::TempFolder tmp;
    auto library = std::make_shared<FakeLibrary>();
    library->url = folderUrl(tmp);
    library->presenterObject = std::make_shared<QmSyncPresenter>(library->url);
    QmStorageFileCoordinator storage(library);

    storage.write({"a.dat"}, "main thread");
    EXPECT_EQ(storage.read({"a.dat"}, false).value(), "main thread");
    onWorker([&] {
        storage.write({"b.dat"}, "worker");
        EXPECT_EQ(storage.read({"b.dat"}, false, true).value(), "worker");
        EXPECT_FALSE(storage.read({"missing"}, true).has_value());
        EXPECT_THROW((void)storage.read({"missing"}, false), QmStorageError);
    });
    library.reset();
    try {
        storage.write({"c.dat"}, "after close");
        ADD_FAILURE() << "write after close";
    } catch (const QmStorageError &e) {
        EXPECT_EQ(e.storageCode(), QmStorageErrorCode::missingLibrary);
    }
    EXPECT_FALSE(QFile::exists(tmp.filePath("c.dat")));
    EXPECT_TRUE(storage.qmStorageClientIdList("transactions").isEmpty());
}

TEST(QmStorage, CoordinatedReadFallsBackAfterTimeout)
{
    testsupport::TempFolder tmp;
    auto library = std::make_shared<FakeLibrary>();
    library->url = folderUrl(tmp);
    library->presenterObject = std::make_shared<QmSyncPresenter>(library->url);
    QmStorageFileCoordinator storage(library);
    tmp.write("transactions/c/1/0.dat", "bytes");
    QmStorageFileCoordinator::setCoordinationTimeoutMs(50);
    library->presenterObject->coordinationLock().lockForWrite(); // a writer that never finishes
    onWorker([&] { EXPECT_EQ(storage.read({"transactions", "c", "1", "0.dat"}, false).value(), "bytes"); });
    library->presenterObject->coordinationLock().unlock();
    QmStorageFileCoordinator::setCoordinationTimeoutMs(5000);
}
