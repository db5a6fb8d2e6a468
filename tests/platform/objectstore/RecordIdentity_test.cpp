#include "StoreTestModel.h"

#include "foundation/QmHelpers.h"

#include <gtest/gtest.h>

namespace
{

QVariant asValue(QmManagedObject *object)
{
    return QVariant::fromValue(object);
}

class RecordIdentityTest : public ::testing::Test
{
protected:
    void SetUp() override { qmInstallRecordIdentity(); }
    void TearDown() override { qmSetObjectIdentityResolver(nullptr); }
    testsupport::TempFolder folder;
};

} // namespace

// The same record taken from two contexts is the same object; another record, or a record of
// another library with the same row id, is not.
TEST_F(RecordIdentityTest, sameRecordFromTwoContextsIsTheSame)
{
    auto store = QmObjectStore::open(folder.filePath(QStringLiteral("a.sqlite")), makeTestModel());
    QmManagedObjectContext main(store);
    QmManagedObject *a = main.insertObject(QStringLiteral("DocumentSchema"));
    QmManagedObject *b = main.insertObject(QStringLiteral("DocumentSchema"));
    ASSERT_TRUE(main.save());

    QmManagedObjectContext child(&main);
    QmManagedObject *aInChild = nullptr;
    child.performAndWait([&] { aInChild = child.objectWithID(a->objectID()); });
    ASSERT_NE(aInChild, nullptr);
    ASSERT_NE(aInChild, a);
    EXPECT_TRUE(qmIsSameObject(asValue(a), asValue(aInChild)));
    EXPECT_FALSE(qmIsSameObject(asValue(b), asValue(aInChild)));
    EXPECT_FALSE(qmIsSameObject(asValue(a), QVariant(QStringLiteral("a"))));
    EXPECT_FALSE(qmIsSameObject(asValue(a), QVariant()));

    auto other = QmObjectStore::open(folder.filePath(QStringLiteral("b.sqlite")), makeTestModel());
    QmManagedObjectContext otherMain(other);
    QmManagedObject *first = otherMain.insertObject(QStringLiteral("DocumentSchema"));
    ASSERT_TRUE(otherMain.save());
    ASSERT_EQ(first->objectID().key(), a->objectID().key());
    EXPECT_FALSE(qmIsSameObject(asValue(a), asValue(first)));
}

// A record a child inserted keeps its temporary id there after the save; it is still the same
// record as the one the main context now knows by its permanent id.
TEST_F(RecordIdentityTest, temporaryIdCountsAsThePermanentOne)
{
    auto store = QmObjectStore::open(folder.filePath(QStringLiteral("c.sqlite")), makeTestModel());
    QmManagedObjectContext main(store);
    QmManagedObject *record = main.insertObject(QStringLiteral("DocumentSchema"));
    const QmManagedObjectID temporary = record->objectID();
    ASSERT_TRUE(temporary.isTemporaryID());
    QmManagedObjectContext child(&main);
    QmManagedObject *inChild = nullptr;
    child.performAndWait([&] { inChild = child.objectWithID(temporary); });
    ASSERT_NE(inChild, nullptr);
    EXPECT_TRUE(qmIsSameObject(asValue(record), asValue(inChild)));
    ASSERT_TRUE(main.save());
    EXPECT_FALSE(record->objectID().isTemporaryID());
    EXPECT_TRUE(qmIsSameObject(asValue(record), asValue(inChild)));
}
