#include "SyncHarness.h"
#include "TestSupport.h"
#include "list/ZEDocumentArrayController.h"
#include "list/ZEDocumentListController.h"
#include "list/ui/ZEDocumentListViewController.h"
#include "model/DocumentSchema.h"
#include "platform/objectstore/QmManagedObjectContext.h"

#include <gtest/gtest.h>

namespace
{

// Two devices on one library folder: the list of the first follows what the second writes.
class ListSync : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const QString path = tmp.filePath("Shared.belvora");
        createLibrary(path);
        const QUrl url = QUrl::fromLocalFile(path + "/");
        here = SimDevice::make("here", url, tmp.filePath("here"));
        there = SimDevice::make("there", url, tmp.filePath("there"));
        ASSERT_TRUE(here->open());
        ASSERT_TRUE(there->open());
    }
    void TearDown() override
    {
        there->close();
        here->close();
    }
    QString add(SimDevice &device, const QString &title)
    {
        auto *d = DocumentSchema::qmNewDocument(device.context());
        d->setValue("title", title);
        EXPECT_TRUE(device.context()->qmSaveAndHandleError());
        return d->uid();
    }
    // Writes the other device's changes into the log and lets this one read them.
    void exchange()
    {
        ASSERT_TRUE(there->waitForWrites());
        ASSERT_TRUE(there->syncNow());
        ASSERT_TRUE(here->syncNow());
    }
    testsupport::TempFolder tmp;
    std::shared_ptr<SimDevice> here, there;
};

} // namespace

TEST_F(ListSync, RowsFollowAnotherDeviceAndKeepTheSelectionByUid)
{
    const QString a = add(*here, "a"), b = add(*here, "b"), c = add(*here, "c");
    ASSERT_TRUE(here->waitForWrites());
    ASSERT_TRUE(here->syncNow());
    ASSERT_TRUE(there->syncNow());
    ZEDocumentListViewController view(here->library()->shared_from_this());
    // As the sidebar's "all": neither in the trash nor deleted.
    auto all = ZETreeObject::make("all");
    all->predicate = QmKey("archived").isNotTrue();
    view.setRepresentedObject(all);
    ZEDocumentArrayController *array = view.arrayController();
    array->setSort(QStringLiteral("title"), true);
    ASSERT_EQ(array->arrangedUids(), (QStringList { a, b, c }));
    array->setSelectedUids({ c });
    const auto rowsFollow = [&](const QStringList &expected) {
        return testsupport::waitUntil([&] { return array->arrangedUids() == expected; })
            ? ::testing::AssertionSuccess()
            : ::testing::AssertionFailure() << array->arrangedUids().join(' ').toStdString();
    };

    // Added before the selected row, which moves down and stays selected.
    const QString first = add(*there, "0 first");
    exchange();
    EXPECT_TRUE(rowsFollow({ first, a, b, c }));
    EXPECT_EQ(array->selectedUids(), QStringList { c });

    // Edited so that it sorts last; its row shows the new title.
    qmGetRecord<DocumentSchema>(there->context(), a)->setValue("title", "z renamed");
    ASSERT_TRUE(there->context()->qmSaveAndHandleError());
    exchange();
    EXPECT_TRUE(rowsFollow({ first, b, c, a }));
    EXPECT_EQ(array->index(array->rowOfUid(a), ZEDocumentArrayController::TitleColumn).data().toString(),
        QStringLiteral("z renamed"));
    EXPECT_EQ(array->selectedUids(), QStringList { c });

    // Moved to the trash and deleted for good there: the rows go, the selection of the rest stays.
    qmGetRecord<DocumentSchema>(there->context(), b)->setQmIsArchived(true);
    qmGetRecord<DocumentSchema>(there->context(), first)->setQmIsDeleted(true);
    ASSERT_TRUE(there->context()->qmSaveAndHandleError());
    exchange();
    EXPECT_TRUE(rowsFollow({ c, a }));
    EXPECT_EQ(array->selectedUids(), QStringList { c });

    // The selected document itself deleted elsewhere: nothing of it stays selected.
    qmGetRecord<DocumentSchema>(there->context(), c)->setQmIsDeleted(true);
    ASSERT_TRUE(there->context()->qmSaveAndHandleError());
    exchange();
    EXPECT_TRUE(rowsFollow({ a }));
    EXPECT_TRUE(array->selectedUids().isEmpty());
    view.performDeinit();
}
