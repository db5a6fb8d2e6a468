#include "SyncHarness.h"

#include "model/BaseSchema.h"
#include "platform/objectstore/QmManagedObjectContext.h"
#include "storage/QmStorage.h"

#include "TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>

namespace
{
BaseSchema *record(SimDevice &d, const QString &uid)
{
    return BaseSchema::qmGetRecordIncludingDeleted(d.context(), uid);
}

void save(SimDevice &d)
{
    ASSERT_TRUE(d.context()->qmSaveAndHandleError());
    d.context()->processPendingChanges();
    ASSERT_TRUE(d.waitForWrites());
}

int transactionCount(const QString &library, const QString &client)
{
    int n = 0;
    QDirIterator it(
        library + "/transactions/" + client, { "*.dat" }, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        ++n;
    }
    return n;
}
} // namespace

// A user's edit saved while a round is applying another device's change to the same record: the
// edit gets the newer version, so it wins on every device, and the device where it was made keeps
// showing it instead of the round's older value (which the round decided against the record as it
// was before the edit).
TEST(SyncMergeRace, AnEditSavedWhileARoundAppliesItsRecordIsKeptThereAndWinsEverywhere)
{
    using Call = testsupport::FaultFileSystem::Call;
    using Op = testsupport::FaultFileSystem::Op;
    testsupport::TempFolder tmp;
    const QString path = tmp.filePath("Library.belvora");
    createLibrary(path);
    const QUrl url = QUrl::fromLocalFile(path + "/");
    auto a = SimDevice::make("a", url, tmp.filePath("support-a"));
    auto b = SimDevice::make("b", url, tmp.filePath("support-b"));
    ASSERT_TRUE(a->open());
    ASSERT_TRUE(b->open());
    const QString uid = BaseSchema::qmCreateRecord(a->context(), "DocumentSchema", {}, "Rechnung")->uid();
    ASSERT_NO_FATAL_FAILURE(save(*a));
    ASSERT_TRUE(b->syncNow());
    ASSERT_TRUE(record(*b, uid));

    // Two transactions of a: the title and amount of the document, then something else, so that
    // b's round reads the second file after it has applied the first.
    record(*a, uid)->setValue("title", "from a");
    record(*a, uid)->setValue("gross", 12.5);
    ASSERT_NO_FATAL_FAILURE(save(*a));
    BaseSchema::qmCreateRecord(a->context(), "TagSchema", {}, "later");
    ASSERT_NO_FATAL_FAILURE(save(*a));
    QmStorageSystem storage(url);
    const QString second = QDir::cleanPath(storage.filePath(
        storage.numberedPath("transactions", a->clientId(), transactionCount(path, a->clientId()) - 1)));

    std::atomic<bool> edited { false };
    b->files().setObserver([&](const Call &call) {
        if (call.op != Op::read || QDir::cleanPath(call.path) != second || edited.exchange(true))
            return;
        // The user presses Return in the title field on b, on the main thread.
        auto edit = [&] {
            record(*b, uid)->setValue("title", "from b");
            b->context()->qmSaveAndHandleError();
        };
        if (QThread::currentThread() == QCoreApplication::instance()->thread())
            edit();
        else
            QMetaObject::invokeMethod(QCoreApplication::instance(), edit, Qt::BlockingQueuedConnection);
    });
    ASSERT_TRUE(b->syncNow());
    ASSERT_TRUE(edited) << "the round did not read a's second transaction";
    b->files().setObserver({});
    ASSERT_TRUE(b->waitForWrites());
    ASSERT_TRUE(b->syncNow());
    ASSERT_TRUE(a->syncNow());

    EXPECT_EQ(record(*b, uid)->stringValue("title").toStdString(), "from b")
        << "the device lost its own edit";
    EXPECT_EQ(record(*a, uid)->stringValue("title").toStdString(), "from b");
    EXPECT_DOUBLE_EQ(record(*b, uid)->doubleValue("gross"), 12.5) << "the round's other values still arrive";

    // A device that reads the whole log afresh agrees.
    auto c = SimDevice::make("c", url, tmp.filePath("support-c"));
    ASSERT_TRUE(c->open());
    ASSERT_TRUE(c->syncNow());
    const QStringList differences
        = recordDifferences({ { "a", a->snapshot() }, { "b", b->snapshot() }, { "c", c->snapshot() } });
    EXPECT_TRUE(differences.isEmpty()) << differences.join("\n").toStdString();
}
