/*
 * Checks when a document counts as locked: the answer combines the document's own confirmed flag
 * with the sRevisionSafetyMode value of the shared settings record. The tests set the mode, make
 * documents in the main context and read the lock back, also from a child context, without a
 * context and after a detach. The last test follows the lock into deletion, where it decides which
 * documents lose their contact and category.
 */
#include "model/CategorySchema.h"
#include "model/ContactSchema.h"
#include "model/SettingsSchema.h"

#include "ModelFixture.h"

namespace
{
class LockTest : public ModelFixture
{
protected:
    // Saves at once, and that save also takes along whatever else is pending in moc. A failed
    // ASSERT_TRUE leaves just this helper; the calling test goes on.
    void setMode(qint64 mode)
    {
        SettingsSchema::qmSingleton(moc)->setValue(QStringLiteral("sRevisionSafetyMode"), mode);
        ASSERT_TRUE(moc->qmSaveAndHandleError());
    }
    DocumentSchema *document(bool confirmed)
    {
        DocumentSchema *doc = newDocument();
        doc->setValue(QStringLiteral("confirmed"), confirmed);
        return doc;
    }
};
} // namespace

// Locked is confirmed with any non-zero mode; revision-safe and editable columns test for exactly 1.
TEST_F(LockTest, ConfirmedByMode)
{
    struct Case {
        bool confirmed;
        qint64 mode;
        bool locked;
        bool revisionSafe;
    };
    // A confirmed document under mode 2 is locked although the settings are not revision-safe, so
    // the two answers can't stand in for each other.
    const Case cases[] = {
        { false, 0, false, false },
        { false, 1, false, true },
        { false, 2, false, false },
        { true, 0, false, false },
        { true, 1, true, true },
        { true, 2, true, false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "confirmed " << c.confirmed << " mode " << c.mode);
        setMode(c.mode);
        DocumentSchema *doc = document(c.confirmed);
        EXPECT_EQ(doc->qmIsLocked(), c.locked);
        EXPECT_EQ(doc->qmIsNotLocked(), !c.locked);
        const SettingsSchema *settings = SettingsSchema::qmSingleton(moc);
        EXPECT_EQ(settings->qmRevisionSafe(), c.revisionSafe);
        EXPECT_EQ(qmColEditable(settings), !c.revisionSafe);
    }
    EXPECT_TRUE(qmColEditable(nullptr)) << "no library, no settings record";
}

TEST_F(LockTest, SwitchingTheModeLocksWithoutTouchingTheDocument)
{
    DocumentSchema *doc = document(true);
    // Saved first, so that hasChanges() further down can report nothing but an effect of the mode
    // switch.
    ASSERT_TRUE(moc->qmSaveAndHandleError());
    EXPECT_FALSE(doc->qmIsLocked());
    setMode(1);
    EXPECT_TRUE(doc->qmIsLocked());
    EXPECT_FALSE(doc->hasChanges());
}

TEST_F(LockTest, ChildContextReadsItsOwnSettings)
{
    setMode(1);
    DocumentSchema *doc = document(true);
    ASSERT_TRUE(moc->qmSaveAndHandleError());
    // The child looks the document up by uid, because the pointer belongs to the main context.
    const QString uid = doc->uid();
    ZEPrivateManagedObjectContext child(moc);
    child.performAndWait([&] {
        auto *seen = qmGetRecord<DocumentSchema>(&child, uid);
        ASSERT_NE(seen, nullptr);
        EXPECT_TRUE(seen->qmIsLocked());
    });
}

TEST_F(LockTest, NoContextOrNoStoreIsUnlocked)
{
    DocumentSchema loose;
    EXPECT_FALSE(loose.qmIsLocked());
    setMode(1);
    DocumentSchema *doc = document(true);
    ASSERT_TRUE(moc->qmSaveAndHandleError());
    moc->detach();
    EXPECT_FALSE(doc->qmIsLocked());
}

// Deleting a contact or category clears it from the documents that name it, except locked ones.
TEST_F(LockTest, DeletingARecordKeepsItOnLockedDocuments)
{
    setMode(1);
    auto *contact = static_cast<ContactSchema *>(
        BaseSchema::qmCreateRecord(moc, ContactSchema::kEntity, {}, QStringLiteral("ACME")));
    auto *category = static_cast<CategorySchema *>(
        BaseSchema::qmCreateRecord(moc, CategorySchema::kEntity, {}, QStringLiteral("Rent")));
    DocumentSchema *locked = document(true);
    DocumentSchema *open = document(false);
    for (DocumentSchema *doc : { locked, open }) {
        doc->setValue(QStringLiteral("contact"), contact->uid());
        doc->setValue(QStringLiteral("category"), category->uid());
    }
    ASSERT_TRUE(moc->qmSaveAndHandleError());
    // The documents are checked without a save in between: the setter itself clears the
    // references, to null.
    contact->setQmIsDeleted(true);
    category->setQmIsDeleted(true);
    EXPECT_EQ(locked->contact(), contact->uid());
    EXPECT_EQ(locked->category(), category->uid());
    EXPECT_TRUE(open->contact().isNull());
    EXPECT_TRUE(open->category().isNull());
}
