// A fresh build saves in bounded batches: the result equals one big save, and a build ended between
// two batches (closed, or crashed) goes on correctly from what the saved batches committed. A large
// round of a device that has a database saves in batches the same way.
#include "SyncFixtures.h"

#include "TestSupport.h"
#include "foundation/Decimal.h"
#include "foundation/QmJSON.h"
#include "model/BaseSchema.h"
#include "model/SettingsSchema.h"
#include "platform/objectstore/QmManagedObjectContext.h"
#include "storage/QmStorage.h"
#include "sync/SyncTransaction.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <memory>

#include <gtest/gtest.h>

namespace
{

constexpr int kBatch = 5;

using Library = SyncTestLibrary;

// Device a writes 14 transactions: new contacts and documents, and later changes of records that
// earlier transactions made (so later batches change records that earlier batches saved).
std::shared_ptr<SimDevice> writeLog(Library &lib, QStringList *documents)
{
    auto a = lib.device("a");
    EXPECT_TRUE(a->open());
    QString contact;
    for (int i = 0; i < 10; ++i) {
        auto *c = BaseSchema::qmCreateRecord(
            a->context(), "ContactSchema", {}, QStringLiteral("Contact %1").arg(i));
        auto *d = BaseSchema::qmCreateRecord(
            a->context(), "DocumentSchema", {}, QStringLiteral("Invoice %1").arg(i));
        d->setValue("contact", c->uid());
        d->setValue("gross", QVariant::fromValue(Decimal::fromParts(1000 + i, -2)));
        d->setValue("tagsJson", QStringLiteral(R"({"t%1":true})").arg(i));
        documents->append(d->uid());
        contact = c->uid();
        saveAndWait(*a);
    }
    for (int i = 0; i < 4; ++i) {
        auto *d = BaseSchema::qmGetRecordIncludingDeleted(a->context(), documents->at(i));
        d->setValue("title", QStringLiteral("Invoice %1, paid").arg(i));
        d->setValue("tagsJson", QStringLiteral(R"({"late":true,"t%1":true})").arg(i));
        saveAndWait(*a);
    }
    return a;
}

// The uids each transaction of a client changes, in order.
QList<QStringList> uidsByTransaction(const Library &lib, const QString &client)
{
    QmStorageSystem storage(lib.url);
    QList<QStringList> out;
    for (qint64 i = 0;; ++i) {
        const auto tx = storage.readTransactionFile(client, i);
        if (!tx)
            break;
        QStringList uids;
        for (const QVariant &line : parseTransaction(tx->first, false).lines)
            uids << line.toMap().value("_id").toString();
        out << uids;
    }
    return out;
}

void expectSameRecords(const SimDevice &reference, const SimDevice &other)
{
    const auto want = reference.snapshot(), got = other.snapshot();
    EXPECT_EQ(got.keys().size(), want.keys().size());
    EXPECT_TRUE(got.keys() == want.keys());
    for (auto it = want.begin(); it != want.end(); ++it)
        EXPECT_EQ(got.value(it.key()), it.value()) << it.key().toStdString() << "\n"
                                                   << qmJSONString(it.value()).constData() << "\n"
                                                   << qmJSONString(got.value(it.key())).constData();
}

} // namespace

TEST(FreshBuildBatches, SmallBatchesGiveTheSameRecordsAndHistoryAsOneSave)
{
    Library lib;
    QStringList documents;
    auto a = writeLog(lib, &documents);
    const QString clientA = a->clientId();

    auto b = lib.device("b");
    b->freshBuildBatchRecords = kBatch;
    int batches = 0;
    b->continueFreshBuild = [&](int n) {
        batches = n;
        return true;
    };
    ASSERT_TRUE(b->open());
    EXPECT_GE(batches, 3);
    expectSameRecords(*a, *b);

    // The history index names every transaction that changed a record, also across batches.
    const QList<QStringList> log = uidsByTransaction(lib, clientA);
    const SyncStatus status = b->manager()->status();
    ASSERT_TRUE(status.entryTransactionHistory.has_value());
    for (const QString &uid : documents.mid(0, 4)) {
        QList<qint64> want;
        for (int i = 0; i < log.size(); ++i)
            if (log[i].contains(uid))
                want << i;
        EXPECT_GE(want.size(), 2);
        EXPECT_EQ(status.entryTransactionHistory->value(uid).value(clientA), want) << uid.toStdString();
    }
    EXPECT_EQ(status.remoteClientIndex.value(clientA), log.size());
    EXPECT_TRUE(status.initialSyncComplete.value_or(false));
}

// A device that has just built its database from another device's log finds the documents by text
// at once, in the same session: the text index the build left aside is filled when the build ends,
// not at the next open.
TEST(FreshBuildBatches, ATextSearchRightAfterAFreshBuildFindsTheDocuments)
{
    Library lib;
    QStringList documents;
    auto a = writeLog(lib, &documents);
    a->close();
    for (const int batch : { 0, kBatch }) {
        SCOPED_TRACE(batch);
        auto b = lib.device(QStringLiteral("b%1").arg(batch));
        b->freshBuildBatchRecords = batch;
        ASSERT_TRUE(b->open());
        const auto found = [&](const QString &term) {
            QmFetchRequest request(QStringLiteral("DocumentSchema"),
                QmKey(QStringLiteral("title")).contains(term, QmPredicate::CaseDiacriticInsensitive));
            QString error;
            QStringList uids;
            for (const QVariantList &row : b->context()->fetchStoredValues(request, { QStringLiteral("uid") }, &error))
                uids << row.value(0).toString();
            EXPECT_TRUE(error.isEmpty()) << error.toStdString();
            uids.sort();
            return uids;
        };
        QStringList paid = documents.mid(0, 4), all = documents;
        paid.sort();
        all.sort();
        EXPECT_EQ(found(QStringLiteral("PAID")), paid);
        EXPECT_EQ(found(QStringLiteral("invoice")), all);
        b->close();
    }
}

// Ended after its second batch (as a crash between batches would end it), the build has saved
// exactly the transactions whose read positions it committed; closed and opened again, it goes on
// from there under the same client id and reads only the rest.
TEST(FreshBuildBatches, ABuildEndedBetweenBatchesGoesOnFromItsCommittedPositions)
{
    Library lib;
    QStringList documents;
    auto a = writeLog(lib, &documents);
    const QString clientA = a->clientId();
    const QList<QStringList> log = uidsByTransaction(lib, clientA);

    auto c = lib.device("c");
    c->freshBuildBatchRecords = kBatch;
    c->continueFreshBuild = [](int n) { return n < 2; };
    ASSERT_TRUE(c->open());
    const QString clientC = c->clientId();
    const qint64 committed = c->manager()->status().remoteClientIndex.value(clientA);
    ASSERT_GT(committed, 0);
    ASSERT_LT(committed, log.size());
    EXPECT_FALSE(c->manager()->status().initialSyncComplete.value_or(false));
    const auto partial = c->snapshot();
    QSet<QString> covered, later;
    for (int i = 0; i < log.size(); ++i)
        for (const QString &uid : log[i])
            (i < committed ? covered : later).insert(uid);
    for (const QString &uid : covered)
        EXPECT_TRUE(partial.contains(uid)) << uid.toStdString();
    for (const QString &uid : later - covered)
        EXPECT_FALSE(partial.contains(uid)) << "saved beyond the committed position: " << uid.toStdString();
    c->close();

    c->continueFreshBuild = {};
    c->fileReads = 0;
    ASSERT_TRUE(c->open());
    EXPECT_EQ(c->clientId(), clientC) << "resumed, not rebuilt";
    EXPECT_EQ(c->fileReads.load(), log.size() - committed)
        << "only the transactions after the committed position";
    EXPECT_TRUE(c->manager()->status().initialSyncComplete.value_or(false));
    expectSameRecords(*a, *c);
}

// A crash leaves no status file: the next open rebuilds from the start and ends up equal.
TEST(FreshBuildBatches, ACrashBetweenBatchesRebuildsFromTheStart)
{
    Library lib;
    QStringList documents;
    auto a = writeLog(lib, &documents);

    auto d = lib.device("d");
    d->freshBuildBatchRecords = kBatch;
    d->continueFreshBuild = [](int n) { return n < 2; };
    ASSERT_TRUE(d->open());
    const QString first = d->clientId();
    d->close();
    // What a crash leaves: the database of the saved batches, no status file.
    int removed = 0;
    QDirIterator it(lib.support("d"), { "status-*.json" }, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        removed += QFile::remove(it.next()) ? 1 : 0;
    ASSERT_EQ(removed, 1);

    d->continueFreshBuild = {};
    ASSERT_TRUE(d->open());
    EXPECT_NE(d->clientId(), first);
    expectSameRecords(*a, *d);
}

// A library made by the program starts with a transaction of its creating client holding the
// shared settings and that device's local record. A build stopped before it read that transaction
// must not make the settings itself: they would go into the log as this device's own and differ
// from the library's on every device.
TEST(FreshBuildBatches, ABuildStoppedBeforeTheFirstTransactionMakesNoSettingsOfItsOwn)
{
    // Devices read the clients' logs in listing order: take a layout where the writer's log comes
    // before the creator's, so the first batch cannot hold the shared settings.
    std::unique_ptr<Library> lib;
    std::shared_ptr<SimDevice> a;
    QStringList documents;
    for (int attempt = 0; attempt < 40 && !a; ++attempt) {
        // As the program creates it, with the first transaction.
        lib = std::make_unique<Library>();
        QDir(lib->path).removeRecursively();
        qmCreateLibrary(lib->path);
        const QStringList before = QmStorageSystem(lib->url).qmStorageClientIdList("transactions");
        ASSERT_EQ(before.size(), 1);
        documents.clear();
        auto writer = writeLog(*lib, &documents);
        const QStringList order = QmStorageSystem(lib->url).qmStorageClientIdList("transactions");
        if (order.indexOf(writer->clientId()) < order.indexOf(before.first()))
            a = writer;
    }
    ASSERT_TRUE(a);

    auto c = lib->device("c");
    c->freshBuildBatchRecords = kBatch;
    c->continueFreshBuild = [](int n) { return n < 1; };
    ASSERT_TRUE(c->open());
    EXPECT_FALSE(c->manager()->status().initialSyncComplete.value_or(false));
    const QString clientC = c->clientId();
    EXPECT_FALSE(c->snapshot().contains(SettingsSchema::kSharedSettingsUID)) << "not yet read";
    EXPECT_FALSE(QFileInfo::exists(lib->path + "/transactions/" + clientC)) << "nothing of its own written";
    c->close();

    c->continueFreshBuild = {};
    ASSERT_TRUE(c->open());
    EXPECT_EQ(c->clientId(), clientC) << "resumed, not rebuilt";
    EXPECT_TRUE(c->manager()->status().initialSyncComplete.value_or(false));
    expectSameRecords(*a, *c);
}

// A device with a database of its own that reads a large part of another device's log in one
// round saves it in bounded batches too, each committed with its read position, and the records,
// their histories and the read position equal those of one big save.
TEST(RoundBatches, ALargeRoundIsSavedInBatchesWithTheSameResultAsOneSave)
{
    Library lib;
    auto a = lib.device("a");
    ASSERT_TRUE(a->open());
    const QString first = newTag(*a, QStringLiteral("Before"));
    a->close();
    // Both have a database before the log grows, and read the rest when they open again.
    auto b = lib.device("b"), one = lib.device("one");
    for (const auto &device : { b, one }) {
        ASSERT_TRUE(device->open());
        EXPECT_TRUE(hasRecord(*device, first));
        device->close();
    }
    QStringList documents;
    a = writeLog(lib, &documents);
    const QString clientA = a->clientId();
    const QList<QStringList> log = uidsByTransaction(lib, clientA);

    b->freshBuildBatchRecords = kBatch;
    {
        LogCapture lines({ QmLogLevel_info });
        ASSERT_TRUE(b->open());
        EXPECT_GE(lines.lines->count(QStringLiteral("#sync #read Batch 3 saved")), 1)
            << "saved in batches, not in one piece";
    }
    one->freshBuildBatchRecords = 100000;
    ASSERT_TRUE(one->open());

    expectSameRecords(*a, *b);
    expectSameRecords(*one, *b);
    const SyncStatus status = b->manager()->status(), reference = one->manager()->status();
    EXPECT_EQ(status.remoteClientIndex.value(clientA), log.size());
    EXPECT_EQ(reference.remoteClientIndex.value(clientA), log.size());
    ASSERT_TRUE(status.entryTransactionHistory.has_value());
    ASSERT_TRUE(reference.entryTransactionHistory.has_value());
    for (const QString &uid : documents)
        EXPECT_EQ(status.entryTransactionHistory->value(uid), reference.entryTransactionHistory->value(uid))
            << uid.toStdString();
    EXPECT_GE(status.entryTransactionHistory->value(documents.first()).value(clientA).size(), 2);

    // What b saved is what its database holds when opened again.
    b->close();
    b->freshBuildBatchRecords = 0;
    ASSERT_TRUE(b->open());
    expectSameRecords(*a, *b);
}

// A round that brings about as many records as the database holds, or more, fills the text index
// once at its end, as a fresh build does (row by row it cost most of such a round), and looks up
// only the records the database may hold: the records, the changes of those it had, and what a
// search finds through the index are those of a round done row by row.
TEST(RoundBatches, ALargeRoundFillsTheTextIndexAtItsEnd)
{
    Library lib;
    auto a = lib.device("a");
    ASSERT_TRUE(a->open());
    const QString first = newTag(*a, QStringLiteral("Before"));
    a->close();
    auto b = lib.device("b"), one = lib.device("one");
    for (const auto &device : { b, one }) {
        ASSERT_TRUE(device->open());
        EXPECT_TRUE(hasRecord(*device, first));
        device->close();
    }
    QStringList documents;
    a = writeLog(lib, &documents);
    record(*a, first)->setValue("title", QStringLiteral("Before, renamed"));
    saveAndWait(*a);

    b->freshBuildBatchRecords = kBatch;
    b->largeRoundTransactions = 5;
    {
        LogCapture lines({ QmLogLevel_info });
        ASSERT_TRUE(b->open());
        EXPECT_GE(lines.lines->count(QStringLiteral("#sync #read A large round")), 1) << "taken row by row";
    }
    one->largeRoundTransactions = 100000;
    ASSERT_TRUE(one->open());
    expectSameRecords(*a, *b);
    expectSameRecords(*one, *b);
    EXPECT_EQ(record(*b, first)->stringValue("title"), QStringLiteral("Before, renamed"));
    for (const char *term : { "paid", "Invoice 7", "renamed" }) {
        SCOPED_TRACE(term);
        QmFetchRequest request(QStringLiteral("BaseSchema"), QmKey("title").contains(QString::fromUtf8(term)));
        QSet<QString> indexed, scanned;
        QString error;
        for (const QVariantList &row : b->context()->fetchStoredValues(request, { QStringLiteral("uid") }, &error))
            indexed << row.value(0).toString();
        request.usesTextIndex = false;
        for (const QVariantList &row : b->context()->fetchStoredValues(request, { QStringLiteral("uid") }, &error))
            scanned << row.value(0).toString();
        EXPECT_TRUE(error.isEmpty()) << error.toStdString();
        EXPECT_FALSE(indexed.isEmpty());
        EXPECT_EQ(indexed, scanned);
    }
    // The index stays current for what comes after.
    record(*b, documents.at(5))->setValue("title", QStringLiteral("Invoice 5, reminded"));
    saveAndWait(*b);
    QmFetchRequest reminded(QStringLiteral("DocumentSchema"), QmKey("title").contains(QStringLiteral("reminded")));
    EXPECT_EQ(b->context()->fetchStoredValues(reminded, { QStringLiteral("uid") }).size(), 1);
}

// Another device's records pass through the main context only to be saved: after the round it
// holds none of them but those someone asked for, which stay valid and show what the round brought.
TEST(RoundBatches, TheMainContextKeepsOnlyTheRecordsOfARoundThatWereAskedFor)
{
    Library lib;
    auto a = lib.device("a");
    ASSERT_TRUE(a->open());
    auto *first = BaseSchema::qmCreateRecord(a->context(), "DocumentSchema", {}, QStringLiteral("Invoice"));
    const QString firstUid = first->uid();
    saveAndWait(*a);
    a->close();

    auto b = lib.device("b");
    b->freshBuildBatchRecords = kBatch;
    ASSERT_TRUE(b->open());
    QmManagedObjectContext *moc = b->context();
    BaseSchema *held = record(*b, firstUid);
    ASSERT_NE(held, nullptr);
    // A screen that looks a record up while the round saves it, as the info panel's lists do.
    QStringList documents;
    BaseSchema *askedFor = nullptr;
    QObject::connect(moc, &QmManagedObjectContext::didSave, moc, [&](const QmDidSave &info) {
        if (info.intoStore && info.remote && !askedFor && documents.size() > 2)
            askedFor = record(*b, documents.at(2));
    });
    const int before = moc->registeredObjectCount();

    a = writeLog(lib, &documents);
    a->close();
    a = lib.device("a");
    ASSERT_TRUE(a->open());
    record(*a, firstUid)->setValue("title", QStringLiteral("Invoice, paid"));
    saveAndWait(*a);
    ASSERT_TRUE(b->syncNow());

    // 20 records came in (10 contacts, 10 documents); kept are at most those two and the
    // settings' own records the library reads.
    EXPECT_LE(moc->registeredObjectCount() - before, 3);
    EXPECT_EQ(held->stringValue("title"), QStringLiteral("Invoice, paid"));
    ASSERT_NE(askedFor, nullptr);
    EXPECT_EQ(askedFor->uid(), documents.at(2));
    EXPECT_EQ(askedFor->stringValue("title"), QStringLiteral("Invoice 2, paid"));
    EXPECT_EQ(record(*b, documents.at(2)), askedFor);
    expectSameRecords(*a, *b);
}
