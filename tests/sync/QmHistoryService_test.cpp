#include "sync/QmHistoryService.h"

#include "SyncHarness.h"
#include "TestSupport.h"
#include "foundation/QmJSON.h"
#include "foundation/QmUID.h"
#include "model/BaseSchema.h"
#include "model/SettingsSchema.h"
#include "platform/objectstore/QmManagedObjectContext.h"
#include "storage/QmStorage.h"
#include "storage/SyncStatus.h"

#include <QFile>

#include <gtest/gtest.h>

namespace
{

struct TwoDevices {
    testsupport::TempFolder tmp;
    QString path = tmp.filePath("Library.belvora");
    QUrl url = QUrl::fromLocalFile(path + "/");
    std::shared_ptr<SimDevice> a, b;
    TwoDevices()
    {
        createLibrary(path);
        a = SimDevice::make("a", url, tmp.filePath("support-a"));
        b = SimDevice::make("b", url, tmp.filePath("support-b"));
    }
    ~TwoDevices()
    {
        a->close();
        b->close();
    }
};

void save(SimDevice &d)
{
    ASSERT_TRUE(d.context()->qmSaveAndHandleError());
    d.context()->processPendingChanges();
    ASSERT_TRUE(d.waitForWrites());
}

BaseSchema *record(SimDevice &d, const QString &uid)
{
    return BaseSchema::qmGetRecordIncludingDeleted(d.context(), uid);
}

SyncHistoryInfo history(SimDevice &d, const QString &uid)
{
    return loadRawHistory(uid, d.manager(), d.context(), d.library()->storage().get());
}

} // namespace

TEST(QmHistoryService, EditsOnTwoDevicesAreListedInOrderWithTheirValues)
{
    TwoDevices lib;
    ASSERT_TRUE(lib.a->open());
    auto *contact = BaseSchema::qmCreateRecord(lib.a->context(), "ContactSchema", {}, "ACME GmbH");
    auto *doc = BaseSchema::qmCreateRecord(lib.a->context(), "DocumentSchema", {}, "Invoice");
    doc->setValue("contact", contact->uid());
    // A document without amount or date would be trashed by the other device's start-up cleanup.
    doc->setValue("gross", QVariant::fromValue(Decimal::fromString(u"42.50")));
    const QString uid = doc->uid(), contactUid = contact->uid();
    save(*lib.a);

    ASSERT_TRUE(lib.b->open());
    record(*lib.b, uid)->setValue("title", "Invoice 2024-17");
    save(*lib.b);
    ASSERT_TRUE(lib.a->syncNow());
    record(*lib.a, uid)->setValue("notes", "paid in cash");
    save(*lib.a);
    ASSERT_TRUE(lib.b->syncNow());

    for (SimDevice *device : { lib.a.get(), lib.b.get() }) {
        SCOPED_TRACE(device->name().toStdString());
        const SyncHistoryInfo info = history(*device, uid);
        EXPECT_EQ(info.id, uid);
        ASSERT_EQ(info.transactions.size(), 3);
        const QStringList writers { lib.a->clientId(), lib.b->clientId(), lib.a->clientId() };
        for (int i = 0; i < 3; ++i) {
            const SyncHistoryTransaction &t = info.transactions[i];
            EXPECT_EQ(t.cid, writers[i]) << i;
            EXPECT_EQ(t.change.value("_id").toString(), uid);
            EXPECT_EQ(t.change.value("_v").toLongLong(), i + 1) << "versions grow along the history";
            EXPECT_EQ(t.v, 1);
            EXPECT_GT(t.ts, 0);
            const QString did = (i == 1 ? lib.b : lib.a)->library()->deviceId();
            EXPECT_EQ(t.did.value_or(QString()), did);
            EXPECT_TRUE(t.didTitle.has_value());
        }
        EXPECT_EQ(info.transactions[0].change.value("title").toString(), "Invoice");
        EXPECT_EQ(info.transactions[0].change.value("contact").toString(), contactUid);
        EXPECT_EQ(info.transactions[1].change.value("title").toString(), "Invoice 2024-17");
        EXPECT_EQ(info.transactions[2].change.value("notes").toString(), "paid in cash");
        EXPECT_FALSE(info.transactions[2].change.contains("title")) << "only changed attributes";

        ASSERT_TRUE(info.current.has_value());
        EXPECT_EQ(info.current->value("title").toString(), "Invoice 2024-17");
        ASSERT_TRUE(info.references.has_value());
        ASSERT_TRUE(info.references->contains(contactUid));
        EXPECT_EQ(info.references->value(contactUid).toMap().value("title").toString(), "ACME GmbH");
        EXPECT_EQ(info.isRevisionSafety, false);

        // The JSON the screen gets reads back to the same answer.
        const QVariant json = qmJSONParse(info.toJson());
        const auto back = SyncHistoryInfo::fromVariant(json.toMap());
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(back->transactions.size(), 3);
        EXPECT_EQ(back->transactions[1].cid, lib.b->clientId());
    }
}

TEST(QmHistoryService, UnknownDeletedAndUnavailableRecords)
{
    TwoDevices lib;
    ASSERT_TRUE(lib.a->open());
    auto *doc = BaseSchema::qmCreateRecord(lib.a->context(), "DocumentSchema", {}, "Receipt");
    const QString uid = doc->uid();
    save(*lib.a);
    SettingsSchema::qmSingleton(lib.a->context())->setValue("sRevisionSafetyMode", qint64(2));
    save(*lib.a);

    // Not in the index: no transactions, references present and empty.
    const SyncHistoryInfo unknown = history(*lib.a, qmUUID());
    EXPECT_TRUE(unknown.transactions.isEmpty());
    ASSERT_TRUE(unknown.references.has_value());
    EXPECT_TRUE(unknown.references->isEmpty());
    EXPECT_FALSE(unknown.current.has_value());
    EXPECT_EQ(unknown.isRevisionSafety, true);

    record(*lib.a, uid)->setQmIsDeleted(true);
    save(*lib.a);
    const SyncHistoryInfo deleted = history(*lib.a, uid);
    EXPECT_EQ(deleted.transactions.size(), 2);
    EXPECT_FALSE(deleted.current.has_value()) << "a deleted record has no current state";
    EXPECT_EQ(deleted.transactions.last().change.value("_deleted"), true);

    // A transaction file that went missing is left out, the rest is returned.
    QmStorage &storage = *lib.a->library()->storage().get();
    const auto refs = historyTransactionRefs(lib.a->manager()->status(), uid);
    ASSERT_EQ(refs.size(), 2);
    QFile::remove(
        storage.filePath(storage.numberedPath("transactions", refs.first().clientId, refs.first().index)));
    EXPECT_EQ(history(*lib.a, uid).transactions.size(), 1);

    const SyncHistoryInfo none
        = loadRawHistory(uid, nullptr, lib.a->context(), lib.a->library()->storage().get());
    EXPECT_EQ(QString::fromUtf8(none.toJson()), QString(R"({"_id":"%1","transactions":[]})").arg(uid));
}

TEST(QmHistoryService, DeviceTitlesFallBackToTheDeviceIdAndRefsDecodeLeniently)
{
    SyncStatus status = SyncStatus::make(QUrl::fromLocalFile("/tmp/x/"), 5);
    addTransactionRef(status, "u", "c1", 3);
    addTransactionRef(status, "u", "c1", 3);
    addTransactionRef(status, "u", "c2", 0);
    const auto refs = historyTransactionRefs(status, "u");
    EXPECT_EQ(refs, (QList<HistoryTransactionRef> { { "c1", 3 }, { "c2", 0 } }));
    EXPECT_TRUE(historyTransactionRefs(status, "other").isEmpty());

    EXPECT_EQ(
        HistoryTransactionRef::fromVariant({ { "clientId", "c" }, { "index", qint64(4) }, { "extra", 1 } }),
        (HistoryTransactionRef { "c", 4 }));
    EXPECT_FALSE(HistoryTransactionRef::fromVariant({ { "clientId", "c" } }).has_value());

    // A client whose device has no local record: the first 8 characters of its device id.
    TwoDevices lib;
    ASSERT_TRUE(lib.a->open());
    const QString uid = BaseSchema::qmCreateRecord(lib.a->context(), "TagSchema", {}, "x")->uid();
    save(*lib.a);
    lib.a->manager()->mutateStatus([&](SyncStatus &s) {
        (*s.clientToDeviceId)[s.localClientId] = QStringLiteral("abcdefghijklmnop");
        return 0;
    });
    const SyncHistoryInfo info = history(*lib.a, uid);
    ASSERT_EQ(info.transactions.size(), 1);
    EXPECT_EQ(info.transactions[0].did.value_or(QString()), "abcdefghijklmnop");
    EXPECT_EQ(info.transactions[0].didTitle.value_or(QString()), "abcdefgh");

    lib.a->manager()->mutateStatus([&](SyncStatus &s) {
        s.clientToDeviceId->remove(s.localClientId);
        return 0;
    });
    const QVariantMap entry = history(*lib.a, uid).transactions.value(0).toVariant();
    EXPECT_FALSE(entry.contains("did"));
    EXPECT_FALSE(entry.contains("didTitle"));
}

TEST(QmHistoryService, TheAsynchronousFormAnswersOnTheMainThread)
{
    TwoDevices lib;
    ASSERT_TRUE(lib.a->open());
    const QString uid = BaseSchema::qmCreateRecord(lib.a->context(), "DocumentSchema", {}, "Async")->uid();
    save(*lib.a);
    std::optional<SyncHistoryInfo> answer;
    loadRawHistoryAsync(uid, std::shared_ptr<QmSyncManager>(lib.a, lib.a->manager()), lib.a->context(),
        lib.a->library()->storage(), [&](SyncHistoryInfo info) { answer = std::move(info); });
    ASSERT_TRUE(testsupport::waitUntil([&] { return answer.has_value(); }, 10000));
    EXPECT_EQ(answer->transactions.size(), 1);
    ASSERT_TRUE(answer->current.has_value());
    EXPECT_EQ(answer->current->value("title").toString(), "Async");
}
