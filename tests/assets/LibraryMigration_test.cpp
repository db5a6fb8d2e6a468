/*
 * Migrates old libraries, built row by row with V1LibraryFixture, and checks what arrives in the
 * new format and what happens on failure. The results are read back in several ways: as raw files,
 * as parsed transactions and through a simulated device. Hashes of the old package taken before
 * and after show that it stays unchanged. Other tests drive QmV1Store directly, with shared
 * columns, dates out of range and a very deep entity hierarchy. A fixture has to be closed, by
 * close() or by the end of its scope, before its library is migrated or read.
 */
#include "assets/create/QmLibraryMigration.h"

#include "assets/AssetInfo.h"
#include "FaultFileSystem.h"
#include "foundation/QmCrypto.h"
#include "foundation/QmDates.h"
#include "foundation/QmJSON.h"
#include "foundation/QmUID.h"
#include "LogCapture.h"
#include "platform/objectstore/QmManagedObjectContext.h"
#include "platform/v1store/QmV1Store.h"
#include "storage/QmStorage.h"
#include "storage/SyncInfoFile.h"
#include "sync/SyncTransaction.h"
#include "SyncHarness.h"
#include "TestSupport.h"
#include "V1LibraryFixture.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>

#include <sqlite3.h>

#include <cstring>
#include <limits>

#include <gtest/gtest.h>

using testsupport::V1LibraryFixture;

namespace {

// Every file below a folder with the SHA-256 of its bytes.
QMap<QString, QByteArray> hashes(const QString &folder)
{
    // Keys are paths relative to the folder, so comparing two such maps finds added, removed and
    // renamed files as well as changed bytes. Hidden and system files count too.
    QMap<QString, QByteArray> out;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        out.insert(QDir(folder).relativeFilePath(path), QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256));
    }
    return out;
}

// Reads the log of the client that created the library, which after a migration is the one that
// wrote the records. It returns the transactions in the order of their numbers.
QList<SyncTransactionDescription> readLog(const QString &path, const std::optional<QString> &password)
{
    QmStorageSystem storage(QUrl::fromLocalFile(path));
    const SyncInfoFile info = storage.readInfoFile();
    // A password for a library without encryption is passed over here; the tests check the
    // encryption block separately.
    if (password && info.encryption)
        EXPECT_TRUE(storage.tryUnlock(*password, *info.encryption));
    QList<SyncTransactionDescription> out;
    // Numbers run from 0 without gaps, so the first one that can't be read ends the log.
    for (qint64 i = 0;; ++i) {
        auto file = storage.readTransactionFile(info.createClientId.value_or(QString()), i);
        if (!file)
            break;
        out << parseTransaction(file->first, false);
    }
    return out;
}

// The 700 milliseconds are there on purpose: the store must read them back exactly, while the
// migrated record holds whole seconds, so its checks compare seconds.
const QDateTime kCreated = QDateTime(QDate(2019, 3, 4), QTime(10, 20, 30, 700), Qt::UTC);
const QDateTime kUpdated = QDateTime(QDate(2020, 5, 6), QTime(7, 8, 9), Qt::UTC);
const QByteArray kPdf = "%PDF-1.4 first document";
const QByteArray kOriginal = "original bytes of the scan";
const QByteArray kSecond = "%PDF-1.4 second";

// The old library of most cases: two categories (one without uid), a contact whose IBAN sits in a
// numbered column, four documents (two with files, one with a 4-byte file, one whose entry names
// "../x"), tax values, banks and tags.
struct OldLibrary {
    // The order of the members matters: path is built from tmp and fixture from path. Destruction
    // runs the other way, so the fixture is gone before its folder is removed.
    testsupport::TempFolder tmp;
    QString path = tmp.filePath("Old Library.belvora");
    V1LibraryFixture fixture{path};

    // The flag picks the binary or the other form of the settings file, so the tests cover both.
    explicit OldLibrary(bool binarySettings = true)
    {
        // insert() returns the row's key, which later rows use to point at this one.
        const qint64 travel = fixture.insert(V1LibraryFixture::category, {{"uid", "CAT1"}, {"title", "Travel"}, {"archived", 1}});
        fixture.insert(V1LibraryFixture::category, {{"title", "Nameless"}});
        const qint64 rail = fixture.insert(V1LibraryFixture::sender, {{"uid", "SND1"}, {"title", "Rail"}, {"iban", "DE02120300000000202051"}});
        // Two banks are linked to one document below, while the new format has a single IBAN per
        // document, so the test can see which one is taken.
        const qint64 bankA = fixture.insert(V1LibraryFixture::bank, {{"iban", "DE89370400440532013000"}});
        const qint64 bankB = fixture.insert(V1LibraryFixture::bank, {{"iban", "AT611904300234573201"}});
        const qint64 red = fixture.insert(V1LibraryFixture::tag, {{"uid", "TAG1"}, {"title", "red"}});

        const qint64 one = fixture.insert(
            V1LibraryFixture::document,
            {{"uid", "DOC1"}, {"title", "Ticket"}, {"dateCreated", kCreated}, {"dateUpdated", kUpdated},
             {"gross", 119.99}, {"tax", 19}, {"currencyCode", "EUR"}, {"credit", 1}, {"inbox", 1},
             {"date", QDateTime(QDate(2019, 3, 1), QTime(12, 0), Qt::UTC)}, {"category", travel}, {"sender", rail},
             {"documentFile", fixture.storedFile("F1", kPdf, "com.adobe.pdf", "pdf")},
             {"originalFile", fixture.storedFile("F2", kOriginal, "", "png")}});
        // Four tax rows for one document: two share 19 percent, one has no amount and one has no
        // percentage. Just one entry may come out of them, 19 with 9.5.
        fixture.insert(V1LibraryFixture::taxValue, {{"percent", 19}, {"amount", 10}, {"document", one}});
        fixture.insert(V1LibraryFixture::taxValue, {{"percent", 19}, {"amount", 9.5}, {"document", one}});
        fixture.insert(V1LibraryFixture::taxValue, {{"percent", 7}, {"document", one}});
        fixture.insert(V1LibraryFixture::taxValue, {{"amount", 3}, {"document", one}});
        fixture.linkBank(one, bankA);
        fixture.linkBank(one, bankB);
        fixture.linkTag(one, red);

        // Four bytes is just too small to count as a file, while the five bytes of DOC4's second
        // file are enough. Together they pin down the limit.
        fixture.insert(V1LibraryFixture::document,
                       {{"uid", "DOC2"}, {"title", "Tiny"}, {"documentFile", fixture.storedFile("F3", "1234", "com.adobe.pdf", "pdf")}});
        // The name points out of the folder of stored files. The document itself must still
        // migrate, without an asset.
        fixture.insert(V1LibraryFixture::document,
                       {{"uid", "DOC3"}, {"title", "Outside"}, {"documentFile", fixture.storedFile("../x", QByteArray(), "com.adobe.pdf", "pdf")}});
        // No title and no linked bank, and the second file has neither type nor extension, so the
        // fallbacks for name and type come into play.
        fixture.insert(V1LibraryFixture::document,
                       {{"uid", "DOC4"}, {"documentFile", fixture.storedFile("F4", kSecond + "x", "com.adobe.pdf", "pdf")},
                        {"originalFile", fixture.storedFile("F5", "12345", "", "")}});
        fixture.writeSettings({{"ZEDefaultCurrency", "CHF"}, {"ZEPrefRatesVAT", QVariantList{8.1, 2.6}}}, binarySettings);
        // Closed here so that the tests can hash and migrate a finished package right after
        // construction.
        fixture.close();
        // A file the migration must not be able to reach through "../x".
        tmp.write("x", "outside the package");
    }
};

} // namespace

TEST(QmLibraryMigration, MigratesRecordsFilesSettingsAndDatesAndLeavesTheOldLibraryAlone)
{
    // The whole check runs once without and once with a password, since the records must come out
    // the same and just the stored bytes may differ.
    for (const std::optional<QString> &password : {std::optional<QString>(), std::optional<QString>("secret")}) {
        SCOPED_TRACE(password ? "encrypted" : "plain");
        // The plain round uses binary settings and the encrypted round the other form.
        OldLibrary old(!password);
        const auto before = hashes(old.path);
        const QString dest = old.tmp.filePath("New.belvora-space");
        QmMigrationOptions options;
        options.password = password;
        QList<std::pair<qint64, qint64>> progress;
        options.progress = [&progress](qint64 done, qint64 total) { progress << std::pair{done, total}; };
        // Must exist before the migration runs, or the message about the refused name would not be
        // caught.
        LogCapture log;
        const QmLibraryWriteResult result = qmMigrateLibraryToNG(old.path, dest, options);
        ASSERT_TRUE(result.ok) << result.error.toStdString();
        EXPECT_EQ(hashes(old.path), before) << "every file of the old package is unchanged";
        EXPECT_FALSE(QFileInfo::exists(qmMigrationStagingPath(dest)));
        // Two files each of DOC1 and DOC4.
        EXPECT_EQ(result.assetsWritten, 4);
        EXPECT_EQ(result.skippedAssets, 2) << "the 4-byte file and the entry naming ../x";
        EXPECT_EQ(log.lines->count("asset name is not a plain file name"), 1);
        ASSERT_FALSE(progress.isEmpty());
        EXPECT_EQ(progress.last().first, progress.last().second);
        // Adds up to 14: two categories, one contact, four documents, one tag and six stored
        // files. The two skipped files count as well, so the progress still reaches its total.
        EXPECT_EQ(progress.last().second, 2 + 1 + 4 + 1 + 6) << "records and stored files";

        // Settings.plist travels unchanged; the info file is plain, the rest sealed with a password.
        EXPECT_EQ(old.tmp.read("New.belvora-space/Settings.plist"), old.tmp.read("Old Library.belvora/Settings.plist"));
        const SyncInfoFile info = SyncInfoFile::decode(old.tmp.read("New.belvora-space/info.json"));
        EXPECT_EQ(info.createClientId, result.clientId);
        EXPECT_EQ(info.encryption.has_value(), password.has_value());
        QmStorageSystem raw(QUrl::fromLocalFile(dest));
        // Reads the file as it is stored, without opening it, so the next line can tell plain from
        // sealed bytes.
        const QByteArray asset0 = *raw.readRaw(raw.numberedPath("assets", result.clientId, 0), false);
        EXPECT_EQ(asset0 == kPdf, !password);

        const auto log0 = readLog(dest, password);
        // All records go into a single transaction, so a reader gets either the whole migration or
        // nothing of it.
        ASSERT_EQ(log0.size(), 1);
        const QVariantList lines = log0.first().lines;
        QStringList order;
        QMap<QString, QVariantMap> byId;
        // Keeps the order of the lines and also an index by id; the order is checked as a list and
        // the fields by record.
        for (const QVariant &line : lines) {
            order << line.toMap()["_type"].toString();
            byId.insert(line.toMap()["_id"].toString(), line.toMap());
        }
        // Documents come after the categories and the contact they refer to, and the tag comes
        // last.
        EXPECT_EQ(order, QStringList({"category", "category", "contact", "doc", "doc", "doc", "doc", "tag"}));
        const QVariantMap doc1 = byId["DOC1"];
        EXPECT_EQ(doc1["created"].toLongLong(), kCreated.toSecsSinceEpoch());
        EXPECT_EQ(doc1["iban"], "DE89370400440532013000") << "the first bank's";
        EXPECT_EQ(doc1["taxDetails"].toMap().keys(), QStringList({"19"}));
        EXPECT_EQ(qmJSONDecimal(doc1["taxDetails"].toMap()["19"]).toString(), "9.5") << "the later of one percent";
        EXPECT_EQ(doc1["tags"].toMap().keys(), QStringList({"TAG1"}));
        // The old value is a moment and the new one a day. Noon UTC on 1 March is still 1 March in
        // most zones, but at UTC+13 it is 01:00 on 2 March, so the expected day is worked out in
        // local time too.
        EXPECT_EQ(doc1["date"].toLongLong(), qmDays(QDateTime(QDate(2019, 3, 1), QTime(12, 0), Qt::UTC).toLocalTime().date()))
            << "the local calendar day";
        EXPECT_EQ(doc1["star"], true);
        EXPECT_EQ(doc1["busy"], false);
        // DOC4 has no bank, so the key must be absent and not present with an empty value.
        EXPECT_FALSE(byId["DOC4"].contains("iban"));
        EXPECT_EQ(byId["SND1"]["iban"], "DE02120300000000202051") << "the sender's own numbered column";
        EXPECT_EQ(byId["CAT1"]["hide"], true);
        // Parses the asset URL of one record. The result is empty when it can't be parsed, so all
        // four are asserted before any of them is dereferenced.
        const auto assetOf = [&](const char *uid, const char *key) { return assetInfoFromAssetUrl(byId[uid][key].toString()); };
        ASSERT_TRUE(assetOf("DOC1", "asset") && assetOf("DOC1", "assetOriginal") && assetOf("DOC4", "asset") && assetOf("DOC4", "assetOriginal"));
        EXPECT_EQ(assetOf("DOC1", "asset")->index, 0);
        EXPECT_EQ(assetOf("DOC1", "assetOriginal")->index, 1);
        // Follows directly on index 1: the skipped files of DOC2 and DOC3 take no number and leave
        // no gap.
        EXPECT_EQ(assetOf("DOC4", "asset")->index, 2);
        EXPECT_EQ(assetOf("DOC4", "assetOriginal")->index, 3);
        EXPECT_EQ(assetOf("DOC1", "asset")->type, "application/pdf");
        EXPECT_EQ(assetOf("DOC1", "assetOriginal")->type, "image/png") << "a MIME type from the extension, never a type identifier";
        // Neither a type nor an extension was stored, so the general binary type and a made-up
        // file name stand in.
        EXPECT_EQ(assetOf("DOC4", "assetOriginal")->type, "application/octet-stream");
        EXPECT_EQ(assetOf("DOC4", "assetOriginal")->name, "file.bin");
        EXPECT_FALSE(byId["DOC2"].contains("asset")) << "4 bytes are too small";
        EXPECT_FALSE(byId["DOC3"].contains("asset"));
        // The category without uid got one, and documents refer to records by their ids.
        EXPECT_EQ(doc1["category"], "CAT1");
        EXPECT_EQ(doc1["contact"], "SND1");

        // Opened by the program: the records with their old creation dates.
        testsupport::TempFolder support;
        // The log checks above show what was written; opening the library shows that the program
        // accepts it and builds records from it.
        auto device = SimDevice::make("m", QUrl::fromLocalFile(dest), support.filePath("s"));
        ASSERT_TRUE(device->open(password));
        const auto records = device->snapshot();
        ASSERT_TRUE(records.contains("DOC1"));
        EXPECT_EQ(records["DOC1"]["title"], "Ticket");
        EXPECT_EQ(records["DOC1"]["gross"], "119.99");
        // The loop looks for one document among several, and without this flag the test would pass
        // even if DOC1 were never found.
        bool sawDates = false;
        for (QmManagedObject *o : device->context()->qmFetch(QStringLiteral("DocumentSchema"), QmPredicate::truePredicate())) {
            if (o->stringValue(QStringLiteral("uid")) != QLatin1String("DOC1"))
                continue;
            // Compared in seconds because the transaction carries whole seconds: the .700 of the
            // old creation date is gone by now.
            EXPECT_EQ(o->value(QStringLiteral("dateCreated")).toDateTime().toSecsSinceEpoch(), kCreated.toSecsSinceEpoch());
            EXPECT_EQ(o->value(QStringLiteral("dateUpdated")).toDateTime().toSecsSinceEpoch(), kUpdated.toSecsSinceEpoch());
            sawDates = true;
        }
        EXPECT_TRUE(sawDates);
        device->close();
    }
}

// A library without records is still a valid one: it gets its first transaction, with no lines in
// it.
TEST(QmLibraryMigration, AnEmptyStoreGivesOneTransactionWithoutRecords)
{
    testsupport::TempFolder tmp;
    {
        // The inner scope ends the fixture's life, and with it its hold on the database, before
        // the migration opens the file.
        V1LibraryFixture fixture(tmp.filePath("Empty.belvora"));
    }
    const QmLibraryWriteResult result = qmMigrateLibraryToNG(tmp.filePath("Empty.belvora"), tmp.filePath("New"));
    ASSERT_TRUE(result.ok) << result.error.toStdString();
    EXPECT_EQ(result.records, 0);
    const auto log = readLog(tmp.filePath("New"), std::nullopt);
    ASSERT_EQ(log.size(), 1);
    EXPECT_TRUE(log.first().lines.isEmpty());
    // The old package has no settings file, so none may be invented.
    EXPECT_FALSE(QFileInfo::exists(tmp.filePath("New/Settings.plist")));
}

// Each case must give an error text that names the cause, with nothing at the destination, no
// staging folder and an unchanged old package.
TEST(QmLibraryMigration, FailuresLeaveThePlaceAndTheOldLibraryAsTheyWereAndSayWhy)
{
    using testsupport::FaultFileSystem;
    // A case either damages the old library beforehand or makes a write fail during the run. The
    // error is part of the expected message, not all of it.
    const struct {
        const char *name;
        std::function<void(OldLibrary &)> damage;
        bool failTransaction;
        QString error;
    } cases[] = {
        {"no store", [](OldLibrary &o) { QFile::remove(o.path + "/Database.sqlite"); }, false, "SQLite file does not exist"},
        {"not a store", [](OldLibrary &o) { o.tmp.write("Old Library.belvora/Database.sqlite", QByteArray(4096, 'x')); }, false,
         "not a readable version-1 store"},
        // The system's own text, in the language of the process locale.
        {"transaction write fails", {}, true, QString::fromLocal8Bit(std::strerror(ENOSPC))},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        OldLibrary old;
        // The third case has an empty function, and calling that would throw.
        if (c.damage)
            c.damage(old);
        // Taken after the damage, since the comparison is about what the migration does and not
        // about the test's own change.
        const auto before = hashes(old.path);
        auto faults = std::make_shared<FaultFileSystem>();
        if (c.failTransaction)
            faults->setRule([](const FaultFileSystem::Call &call) {
                // Just the creation of files below "/transactions/" fails, with a full disk as the
                // reason. Other writes go through, so the failure comes once there is something in
                // the staging folder to clear away.
                return call.op == FaultFileSystem::Op::create && call.path.contains("/transactions/") ? FaultFileSystem::Fault::failWith(ENOSPC)
                                                                                                   : FaultFileSystem::Fault::none();
            });
        QmMigrationOptions options;
        options.fileSystem = faults;
        const QString dest = old.tmp.filePath("New.belvora-space");
        const QmLibraryWriteResult result = qmMigrateLibraryToNG(old.path, dest, options);
        EXPECT_FALSE(result.ok);
        EXPECT_TRUE(result.error.contains(c.error)) << result.error.toStdString();
        EXPECT_FALSE(QFileInfo::exists(dest));
        EXPECT_FALSE(QFileInfo::exists(qmMigrationStagingPath(dest)));
        EXPECT_EQ(hashes(old.path), before);
    }
}

// Three cases around the staging folder: one left over with the mark file is cleared and used
// again, one without the mark is left alone and the run is refused, and a cancelled run removes
// its own.
TEST(QmLibraryMigration, ARunCutShortIsClearedByTheNextAndAForeignFolderIsNeverTaken)
{
    OldLibrary old;
    const QString dest = old.tmp.filePath("New.belvora-space");
    const QString staging = qmMigrationStagingPath(dest);
    // A crash midway left a marked staging folder: the next run starts afresh.
    old.tmp.write(QDir(old.tmp.path()).relativeFilePath(staging) + "/.belvora-migration", "old");
    // A leftover that must not turn up in the finished library, which shows that the old staging
    // content is dropped and not continued.
    old.tmp.write(QDir(old.tmp.path()).relativeFilePath(staging) + "/assets/half.dat", "half");
    const QmLibraryWriteResult again = qmMigrateLibraryToNG(old.path, dest);
    ASSERT_TRUE(again.ok) << again.error.toStdString();
    EXPECT_FALSE(QFileInfo::exists(dest + "/assets/half.dat"));
    EXPECT_FALSE(QFileInfo::exists(staging));

    // A folder of that name without the mark is someone else's.
    const QString other = old.tmp.filePath("Other.belvora-space");
    // The temporary folder's write() and read() take paths relative to it, while the staging path
    // is absolute, hence the conversion.
    old.tmp.write(QDir(old.tmp.path()).relativeFilePath(qmMigrationStagingPath(other)) + "/mine.txt", "keep");
    const QmLibraryWriteResult refused = qmMigrateLibraryToNG(old.path, other);
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(old.tmp.read(QDir(old.tmp.path()).relativeFilePath(qmMigrationStagingPath(other)) + "/mine.txt"), "keep");

    // Stopped midway: nothing at the place, nothing left over.
    QmMigrationOptions options;
    int polls = 0;
    // Says no to the first three polls and yes from the fourth on, so the run is stopped after it
    // has begun.
    options.shouldStop = [&polls] { return ++polls > 3; };
    const QString stopped = old.tmp.filePath("Stopped.belvora-space");
    const QmLibraryWriteResult cancelled = qmMigrateLibraryToNG(old.path, stopped, options);
    EXPECT_TRUE(cancelled.cancelled);
    EXPECT_FALSE(QFileInfo::exists(stopped));
    EXPECT_FALSE(QFileInfo::exists(qmMigrationStagingPath(stopped)));
}

// Sender and bank each have an "iban" with its own column in one shared table. Different values in
// the two rows show at once when the wrong column is read.
TEST(QmV1Store, ReadsTheCopyAndTakesTheSiblingColumnThatHoldsTheEntitysValues)
{
    testsupport::TempFolder tmp;
    V1LibraryFixture fixture(tmp.filePath("Old"));
    fixture.insert(V1LibraryFixture::bank, {{"iban", "BANK"}});
    fixture.insert(V1LibraryFixture::sender, {{"iban", "SENDER"}, {"dateCreated", kCreated}});
    fixture.close();
    const auto before = hashes(tmp.filePath("Old"));
    auto store = QmV1Store::open(tmp.filePath("Old/Database.sqlite"));
    // "missing" is a property the store doesn't have. It is asked for to show that it is left out
    // of the row while the others are still read.
    const auto senders = store->fetch("SenderEntity", {{"iban", QmV1Kind::text}, {"dateCreated", QmV1Kind::date}, {"missing", QmV1Kind::text}});
    ASSERT_EQ(senders.size(), 1);
    EXPECT_EQ(senders[0]["iban"], "SENDER");
    // Compared in milliseconds here, because the store must keep the .700 that the migration later
    // drops.
    EXPECT_EQ(senders[0]["dateCreated"].toDateTime().toMSecsSinceEpoch(), kCreated.toMSecsSinceEpoch());
    EXPECT_FALSE(senders[0].contains("missing"));
    EXPECT_EQ(store->fetch("BankEntity", {{"iban", QmV1Kind::text}})[0]["iban"], "BANK");
    // The bank and the sender are both counted under their common parent entity.
    EXPECT_EQ(store->count("WorkspaceRelatedEntity"), 2) << "sub-entities count";
    EXPECT_TRUE(store->fetch("NoSuchEntity", {}).isEmpty());
    // The store is closed before hashing, so that anything closing it might do to the package
    // would show up as well.
    store.reset();
    EXPECT_EQ(hashes(tmp.filePath("Old")), before);
}

// A date that can't be represented must cost just that date: the row, its other fields and the
// migration as a whole carry on.
TEST(QmV1Store, DatesNoMillisecondCountHoldsReadAsAbsentAndTheLibraryStillMigrates)
{
    const double inf = std::numeric_limits<double>::infinity();
    // The last value is just beyond the limit: 9.3e15 seconds are 9.3e18 milliseconds, and a
    // signed 64-bit number ends near 9.22e18. The others are far too large or infinite, in both
    // directions.
    for (const double seconds : {1e300, -1e300, inf, -inf, 9.3e15}) {
        SCOPED_TRACE(seconds);
        testsupport::TempFolder tmp;
        {
            V1LibraryFixture fixture(tmp.filePath("Old"));
            // The update date is a good one next to two bad ones, so the test can see that it
            // survives.
            fixture.insert(V1LibraryFixture::document,
                           {{"uid", "DOC1"}, {"title", "Ticket"}, {"date", seconds}, {"dateCreated", seconds}, {"dateUpdated", kUpdated}});
        }
        {
            // The store lives in its own scope and is closed before the migration opens the same
            // database.
            auto store = QmV1Store::open(tmp.filePath("Old/Database.sqlite"));
            const auto rows = store->fetch("DocumentEntity", {{"date", QmV1Kind::date}, {"dateUpdated", QmV1Kind::date}});
            ASSERT_EQ(rows.size(), 1);
            EXPECT_FALSE(rows[0].contains("date"));
            EXPECT_EQ(rows[0]["dateUpdated"].toDateTime().toSecsSinceEpoch(), kUpdated.toSecsSinceEpoch());
        }
        const QmLibraryWriteResult result = qmMigrateLibraryToNG(tmp.filePath("Old"), tmp.filePath("New"));
        EXPECT_TRUE(result.ok) << result.error.toStdString();
        EXPECT_EQ(result.records, 1);
    }
}

TEST(QmV1Store, TheRowsOfADeepHierarchyOfSubEntitiesAreReadOnce)
{
    // A crafted store: 50,000 entities below the documents, each the sub-entity of the one before.
    constexpr int kEntities = 50000;
    testsupport::TempFolder tmp;
    {
        V1LibraryFixture fixture(tmp.filePath("Old"));
        fixture.insert(V1LibraryFixture::document, {{"uid", "DOC1"}});
    }
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(tmp.filePath("Old/Database.sqlite")).constData(), &db), SQLITE_OK);
    // The recursion counts i from 100 to 50099, which makes 50,000 entities. The first hangs below
    // entity 6, the documents, and each later one below i - 1. Three records sit at the top, at
    // number 5000 and at the very bottom, so the whole chain has to be followed to find them all.
    const QByteArray sql = QStringLiteral(
        "WITH RECURSIVE n(i) AS (SELECT 100 UNION ALL SELECT i + 1 FROM n WHERE i < %1) "
        "INSERT INTO Z_PRIMARYKEY SELECT i, 'Deep' || i, CASE i WHEN 100 THEN 6 ELSE i - 1 END, 0 FROM n; "
        "INSERT INTO ZBASEENTITY (Z_PK, Z_ENT, ZUID) VALUES (1000, 100, 'DEEP1'), (1001, 5000, 'DEEP2'), (1002, %1, 'DEEP3');")
                               .arg(99 + kEntities)
                               .toUtf8();
    ASSERT_EQ(sqlite3_exec(db, sql.constData(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    // The direct connection is closed before the store opens the file, so the crafted rows are all
    // in place.
    sqlite3_close(db);

    auto store = QmV1Store::open(tmp.filePath("Old/Database.sqlite"));
    // DOC1 and the three deep records, each counted once.
    EXPECT_EQ(store->count("DocumentEntity"), 4);
    // An entity's count includes its own rows, here DEEP1, as well as those of the entities below
    // it.
    EXPECT_EQ(store->count("Deep100"), 3);
    QStringList uids;
    for (const QmV1Row &row : store->fetch("DocumentEntity", {{"uid", QmV1Kind::text}}))
        uids << row.value("uid").toString();
    // Sorted because the order of the rows isn't part of the check. The comparison as a list, not
    // a set, makes a record that was read twice fail.
    uids.sort();
    EXPECT_EQ(uids, QStringList({"DEEP1", "DEEP2", "DEEP3", "DOC1"}));
}
