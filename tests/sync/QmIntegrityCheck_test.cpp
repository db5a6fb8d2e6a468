#include "sync/QmIntegrityCheck.h"

#include "SyncHarness.h"
#include "TestSupport.h"
#include "assets/AssetInfo.h"
#include "foundation/QmCrypto.h"
#include "foundation/QmLogger.h"
#include "foundation/QmUID.h"
#include "library/ZEBelvoraLibrary.h"
#include "model/BaseSchema.h"
#include "platform/objectstore/QmManagedObjectContext.h"
#include "storage/QmStorage.h"
#include "storage/SyncInfoFile.h"
#include "sync/SyncTransaction.h"

#include <QDir>
#include <QFile>
#include <QMutex>

#include <gtest/gtest.h>

namespace
{

// Collects the user-visible lines (user warnings and user information) written while it lives.
class UserLines : public QmLogHandler
{
public:
    static std::shared_ptr<UserLines> install()
    {
        auto lines = std::make_shared<UserLines>();
        QmLogHub::shared().addHandler(lines);
        return lines;
    }
    ~UserLines() override = default;
    void log(QmLogLevel level, const char *, const char *, qint64, const QString &, const QString &message,
        const QVariant &) override
    {
        if (level != QmLogLevel_user && level != QmLogLevel_userWarn)
            return;
        QMutexLocker lock(&m_lock);
        m_lines << message;
        if (level == QmLogLevel_userWarn)
            m_warnings << message;
    }
    QStringList lines() const
    {
        QMutexLocker lock(&m_lock);
        return m_lines;
    }
    QStringList warnings() const
    {
        QMutexLocker lock(&m_lock);
        return m_warnings;
    }
    bool has(const QString &line) const { return lines().contains(line); }

private:
    mutable QMutex m_lock;
    QStringList m_lines, m_warnings;
};

struct LogGuard {
    std::shared_ptr<UserLines> lines = UserLines::install();
    ~LogGuard() { QmLogHub::shared().removeHandler(lines); }
};

// A plain storage whose reads of one path fail like an unreadable file.
class FaultyStorage : public QmStorageSystem
{
public:
    using QmStorageSystem::QmStorageSystem;
    QmStoragePath failing;
    std::optional<QByteArray> readRaw(const QmStoragePath &path, bool relaxed, bool mapped) override
    {
        if (!failing.isEmpty() && path == failing)
            throw QmStorageError(QmStorageErrorCode::readFailed, QStringLiteral("Permission denied"));
        return QmStorageSystem::readRaw(path, relaxed, mapped);
    }
};

// A library with one device's log of three transactions; the first names two assets that are
// stored, the log is chained from the library checksum.
struct Fixture {
    testsupport::TempFolder tmp;
    QString path = tmp.filePath("Library.belvora");
    QUrl url = QUrl::fromLocalFile(path + "/");
    std::unique_ptr<FaultyStorage> storage;
    QString client = qmUUID();
    QByteArray assetBytes = QByteArrayLiteral("%PDF-1.4 receipt bytes");
    QByteArray originalBytes = QByteArrayLiteral("original scan bytes");

    explicit Fixture(const std::optional<QString> &password = std::nullopt)
    {
        createLibrary(path, password);
        storage = std::make_unique<FaultyStorage>(url);
        const SyncInfoFile info = storage->readInfoFile();
        if (info.encryption) {
            EXPECT_TRUE(storage->tryUnlock(*password, *info.encryption));
        }
        const QString asset
            = AssetContent::fromData(assetBytes, "application/pdf", "receipt.pdf").assetUrl(client, 0);
        const QString original
            = AssetContent::fromData(originalBytes, "image/jpeg", "scan.jpg").assetUrl(client, 1);
        storage->write(storage->numberedPath("assets", client, 0), assetBytes, true);
        storage->write(storage->numberedPath("assets", client, 1), originalBytes, true);
        std::optional<QString> previous = storage->libraryChecksum();
        const QList<QVariantList> logs = {
            { QVariantMap { { "_id", qmUUID() }, { "_type", "doc" }, { "_v", qint64(1) }, { "asset", asset },
                { "assetOriginal", original } } },
            { QVariantMap {
                { "_id", qmUUID() }, { "_type", "tag" }, { "_v", qint64(1) }, { "title", "Travel" } } },
            { QVariantMap {
                { "_id", qmUUID() }, { "_type", "contact" }, { "_v", qint64(1) }, { "title", "ACME" } } },
        };
        for (qsizetype i = 0; i < logs.size(); ++i)
            previous = writeTransaction(i, logs[i], previous);
    }

    std::optional<QString> writeTransaction(
        qint64 index, const QVariantList &lines, const std::optional<QString> &previous)
    {
        const QByteArray sealed = storage->seal(writeRawTransaction(lines, 1700000000 + index, previous));
        storage->qmWriteNew(storage->numberedPath("transactions", client, index), sealed);
        return qmHashString(sealed);
    }
    QString file(const QString &area, qint64 index) const
    {
        return storage->filePath(storage->numberedPath(area, client, index));
    }
    QByteArray readFile(const QString &area, qint64 index) const
    {
        QFile f(file(area, index));
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        return f.readAll();
    }
    void replaceFile(const QString &area, qint64 index, const QByteArray &bytes) const
    {
        QFile::remove(file(area, index));
        QFile f(file(area, index));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    std::optional<LibraryVerificationResult> check(QmManagedObjectContext *moc = nullptr)
    {
        QmIntegrityCheck check(*storage, moc);
        return check.run();
    }
};

struct Expected {
    qint64 transactionErrors = 0, hashMismatches = 0, unreadable = 0, missingTransactions = 0,
           checksumMismatches = 0;
    QStringList missingAssets, orphanedAssets;
};

} // namespace

TEST(QmIntegrityCheck, AnIntactLibraryPassesPlainAndEncrypted)
{
    for (const std::optional<QString> &password :
        { std::optional<QString>(), std::optional<QString>("pw") }) {
        SCOPED_TRACE(password ? "encrypted" : "plain");
        Fixture lib(password);
        LogGuard log;
        const auto result = lib.check();
        ASSERT_TRUE(result.has_value());
        EXPECT_TRUE(result->passed());
        EXPECT_EQ(result->transactionsChecked, 3);
        EXPECT_EQ(result->assetsFound.size(), 2);
        EXPECT_EQ(log.lines->lines(),
            (QStringList { "Verify: Starting library integrity check...", "Verify: Checked 3 transactions",
                "Verify: Found 2 asset reference(s) in transactions",
                "Verify: Found 2 asset file(s) in storage",
                "Verify: \u2705 Library integrity check passed - all assets accounted for",
                "Verify: Library integrity check completed" }));
        EXPECT_TRUE(log.lines->warnings().isEmpty());
    }
}

TEST(QmIntegrityCheck, DamageIsCountedAndNeverReportedAsPassed)
{
    struct Case {
        const char *name;
        bool encrypted;
        std::function<void(Fixture &)> damage;
        Expected expected;
        const char *line; // one warning the user must see
    };
    const auto rewrite = [](qint64 index, std::function<QByteArray(QByteArray)> change) {
        return [index, change](Fixture &lib) {
            lib.replaceFile("transactions", index, change(lib.readFile("transactions", index)));
        };
    };
    const Case cases[] = {
        { "flipped byte", false,
            rewrite(1,
                [](QByteArray b) {
                    b[b.size() - 3] = char(b[b.size() - 3] ^ 0x20);
                    return b;
                }),
            { .transactionErrors = 1, .hashMismatches = 1, .missingAssets = {}, .orphanedAssets = {} },
            "Verify: Hash mismatch at %1.2" },
        { "changed length", false, rewrite(1, [](QByteArray b) { return b + "\n"; }),
            { .transactionErrors = 1, .hashMismatches = 1, .missingAssets = {}, .orphanedAssets = {} },
            "Verify: Failed to parse transaction %1.1: Body length" },
        { "garbled header", false,
            rewrite(1, [](QByteArray b) { return QByteArray("{garbage") + b.mid(b.indexOf('\n')); }),
            { .transactionErrors = 1, .hashMismatches = 1, .missingAssets = {}, .orphanedAssets = {} },
            "Verify: Failed to parse transaction %1.1: Invalid header" },
        { "empty file", false, rewrite(1, [](QByteArray) { return QByteArray(); }),
            { .transactionErrors = 1, .hashMismatches = 1, .missingAssets = {}, .orphanedAssets = {} },
            "Verify: Failed to parse transaction %1.1: Transaction file is empty" },
        { "unreadable file", false,
            [](Fixture &lib) {
                lib.storage->failing = lib.storage->numberedPath("transactions", lib.client, 1);
            },
            { .unreadable = 1, .missingAssets = {}, .orphanedAssets = {} },
            "Verify: Cannot read transaction %1.1: Permission denied" },
        { "missing transaction", false, [](Fixture &lib) { QFile::remove(lib.file("transactions", 1)); },
            { .hashMismatches = 1, .missingTransactions = 1, .missingAssets = {}, .orphanedAssets = {} },
            "Verify: Missing transaction %1.1" },
        { "tampered sealed file", true,
            rewrite(1,
                [](QByteArray b) {
                    b[20] = char(b[20] ^ 1);
                    return b;
                }),
            { .hashMismatches = 1, .unreadable = 1, .missingAssets = {}, .orphanedAssets = {} },
            "Verify: Cannot open transaction %1.1" },
        { "missing asset", false, [](Fixture &lib) { QFile::remove(lib.file("assets", 1)); },
            { .missingAssets = { "%1.1" }, .orphanedAssets = {} }, "Verify: \u274C 1 missing asset(s):" },
        { "asset with wrong checksum", false,
            [](Fixture &lib) { lib.replaceFile("assets", 0, "other bytes"); },
            { .checksumMismatches = 1, .missingAssets = {}, .orphanedAssets = {} },
            "Verify: Asset checksum mismatch at %1.0 - expected " },
        { "unreadable asset", false,
            [](Fixture &lib) { lib.storage->failing = lib.storage->numberedPath("assets", lib.client, 1); },
            { .unreadable = 1, .missingAssets = {}, .orphanedAssets = {} },
            "Verify: Cannot read asset %1.1: Permission denied" },
        { "orphaned asset", false,
            [](Fixture &lib) {
                lib.storage->write(lib.storage->numberedPath("assets", lib.client, 2), "stray", true);
            },
            { .missingAssets = {}, .orphanedAssets = { "%1.2" } }, "  Orphaned: %1.2" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Fixture lib(c.encrypted ? std::optional<QString>("pw") : std::nullopt);
        c.damage(lib);
        LogGuard log;
        const auto result = lib.check();
        ASSERT_TRUE(result.has_value()) << "a damaged file never aborts the check";
        EXPECT_EQ(result->transactionErrors, c.expected.transactionErrors);
        EXPECT_EQ(result->hashMismatches, c.expected.hashMismatches);
        EXPECT_EQ(result->unreadableFiles, c.expected.unreadable);
        EXPECT_EQ(result->missingTransactions, c.expected.missingTransactions);
        EXPECT_EQ(result->assetChecksumMismatches, c.expected.checksumMismatches);
        QStringList missing, orphaned;
        for (const QString &k : c.expected.missingAssets)
            missing << k.arg(lib.client);
        for (const QString &k : c.expected.orphanedAssets)
            orphaned << k.arg(lib.client);
        EXPECT_EQ(QSet<QString>(missing.begin(), missing.end()), result->missingAssets);
        EXPECT_EQ(QSet<QString>(orphaned.begin(), orphaned.end()), result->orphanedAssets);
        EXPECT_FALSE(result->passed());
        const QStringList lines = log.lines->lines();
        EXPECT_FALSE(
            lines.contains("Verify: \u2705 Library integrity check passed - all assets accounted for"));
        EXPECT_EQ(lines.last(), "Verify: Library integrity check completed");
        QString expectedLine = QString::fromUtf8(c.line);
        if (expectedLine.contains("%1"))
            expectedLine = expectedLine.arg(lib.client);
        EXPECT_TRUE(std::any_of(
            lines.begin(), lines.end(), [&](const QString &l) { return l.startsWith(expectedLine); }))
            << expectedLine.toStdString() << "\n"
            << lines.join("\n").toStdString();
    }
}

TEST(QmIntegrityCheck, LogsAreScannedAcrossHolesOfLessThanAThousandNumbers)
{
    for (const auto &[last, visited] :
        { std::pair { qint64(1004), true }, std::pair { qint64(1005), false } }) {
        SCOPED_TRACE(last);
        Fixture lib;
        // Files 3 and 4 follow, then a hole, then one more file linked to file 4 (an old writer's gap).
        std::optional<QString> previous = qmHashString(lib.readFile("transactions", 2));
        for (qint64 i = 3; i < 5; ++i)
            previous = lib.writeTransaction(i,
                { QVariantMap { { "_id", qmUUID() }, { "_type", "tag" }, { "_v", qint64(1) } } }, previous);
        lib.writeTransaction(
            last, { QVariantMap { { "_id", qmUUID() }, { "_type", "tag" }, { "_v", qint64(1) } } }, previous);
        LogGuard log;
        const auto result = lib.check();
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(result->transactionsChecked, visited ? 6 : 5);
        EXPECT_EQ(result->hashMismatches, 0);
        EXPECT_EQ(result->missingTransactions, visited ? last - 5 : 0);
        EXPECT_EQ(result->passed(), !visited);
    }
}

TEST(QmIntegrityCheck, ManyMissingAssetsAreListedSortedAndCut)
{
    Fixture lib;
    QVariantList lines;
    for (int i = 2; i < 27; ++i)
        lines << QVariantMap { { "_id", qmUUID() }, { "_type", "doc" }, { "_v", qint64(1) },
            { "asset", AssetContent::fromData(QByteArray::number(i)).assetUrl(lib.client, i) } };
    lib.writeTransaction(3, lines, qmHashString(lib.readFile("transactions", 2)));
    LogGuard log;
    const auto result = lib.check();
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->missingAssets.size(), 25);
    const QStringList all = log.lines->lines();
    QStringList listed;
    for (const QString &l : all)
        if (l.startsWith("  Missing: "))
            listed << l.mid(11);
    ASSERT_EQ(listed.size(), 20);
    EXPECT_EQ(listed.first(), lib.client + ".10") << "keys sort as text";
    EXPECT_TRUE(std::is_sorted(listed.begin(), listed.end()));
    EXPECT_TRUE(all.contains("  ... and 5 more"));
    EXPECT_TRUE(all.contains("Verify: \u274C 25 missing asset(s):"));
}

TEST(QmIntegrityCheck, ALostStorageEndsTheRunWithOneError)
{
    FaultyStorage gone { QUrl() };
    LogGuard log;
    QmIntegrityCheck check(gone);
    // A storage without a root lists nothing: an empty library, reported as such.
    auto result = check.run();
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->transactionsChecked, 0);

    class Gone : public FaultyStorage
    {
    public:
        using FaultyStorage::FaultyStorage;
        QStringList qmStorageClientIdList(const QString &) override
        {
            throw QmStorageError(
                QmStorageErrorCode::missingLibrary, QStringLiteral("Library or presenter is gone"));
        }
    } closed { QUrl::fromLocalFile("/nonexistent") };
    LogGuard log2;
    QmIntegrityCheck failing(closed);
    EXPECT_FALSE(failing.run().has_value());
    EXPECT_EQ(log2.lines->lines(),
        (QStringList { "Verify: Starting library integrity check...",
            "Verify: Failed with error: Library or presenter is gone" }));
}

TEST(QmIntegrityCheck, TheRecordsOfAContextKeepTheirAssetsReferenced)
{
    testsupport::TempFolder tmp;
    const QString path = tmp.filePath("Library.belvora");
    createLibrary(path);
    const QUrl url = QUrl::fromLocalFile(path + "/");
    auto device = SimDevice::make("a", url, tmp.filePath("support"));
    ASSERT_TRUE(device->open());
    QmStorage &storage = *device->library()->storage().get();
    const QByteArray bytes = "scan";
    const QString client = device->clientId();
    storage.write(storage.numberedPath("assets", client, 0), bytes, true);
    auto *doc = BaseSchema::qmCreateRecord(device->context(), "DocumentSchema", {}, "Receipt");
    doc->setValue("asset", AssetContent::fromData(bytes).assetUrl(client, 0));
    ASSERT_TRUE(device->context()->qmSaveAndHandleError());
    device->context()->processPendingChanges();
    ASSERT_TRUE(device->waitForWrites());
    // The transaction that named the asset is lost; the document still uses the asset.
    QDir(path + "/transactions/" + client).removeRecursively();

    QmIntegrityCheck withoutRecords(storage);
    auto result = withoutRecords.run();
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->orphanedAssets.size(), 1);
    QmIntegrityCheck withRecords(storage, device->context());
    result = withRecords.run();
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(result->orphanedAssets.isEmpty());
    EXPECT_TRUE(result->missingAssets.isEmpty());
    device->close();
}

TEST(QmIntegrityCheck, TheOperationNeedsAStorageAndSkipsAGoneLibrary)
{
    std::shared_ptr<ZEBelvoraLibrary> device = ZEBelvoraLibrary::make();
    LogGuard log;
    auto op = QmIntegrityCheck::operation(device); // never opened: no storage
    op->start();
    EXPECT_TRUE(op->isFinished());
    EXPECT_EQ(log.lines->lines(), QStringList { "Verify: Storage is not available" });

    auto later = QmIntegrityCheck::operation(device);
    device.reset();
    later->start();
    EXPECT_TRUE(later->isFinished());
    EXPECT_EQ(log.lines->lines().size(), 1) << "a library gone before the start logs nothing";
}
