/*
 * Drives a ZETreeItemPopover against records in a test database and checks both the widgets and
 * what ends up in the record. Each test creates a saved record, opens the popover on it with
 * show(), then calls the commit and action methods directly instead of typing or clicking. One
 * popover serves all records of a test, so its accessors are asked again after each show() and
 * return null for fields the current record does not have.
 */
#include "tree/ui/ZETreeItemPopover.h"

#include "model/CategorySchema.h"
#include "model/ContactSchema.h"
#include "model/DocumentSchema.h"
#include "tree/ui/ZESidebarViewController.h"
#include "uikit/AppDocTypeSegmentedControl.h"
#include "uikit/ZETextField.h"

#include "DatabaseFixture.h"

#include <QCheckBox>
#include <QPushButton>

namespace
{
class PopoverTest : public DatabaseFixture
{
protected:
    BaseSchema *record(const QString &entity, const char *uid)
    {
        BaseSchema *r
            = BaseSchema::qmCreateRecord(moc, entity, QString::fromLatin1(uid), QStringLiteral("ACME"));
        // EXPECT is used because ASSERT returns without a value and does not compile in a function
        // that returns a pointer.
        EXPECT_TRUE(moc->qmSaveAndHandleError());
        return r;
    }
    void show(BaseSchema *r) { popover.showFor(r, moc, nullptr, QRect(100, 100, 16, 16)); }
    ZETreeItemPopover popover;
};
} // namespace

// A contact has its defaults and account fields; a category only title and comment. IBAN and VAT
// ID are stored without white space in upper case and shown so.
TEST_F(PopoverTest, ContactFieldsAndTheirCommits)
{
    BaseSchema *contact = record(ContactSchema::kEntity, "c1");
    show(contact);
    ASSERT_NE(popover.ibanField(), nullptr);
    EXPECT_EQ(popover.titleField()->text(), QStringLiteral("ACME"));
    // The input mixes lower case, blanks, a newline and a trailing blank. The 22 characters left
    // are expected in the record and in the field, so a commit also has to refresh what is
    // displayed.
    popover.commitIban(QStringLiteral("de89 3704 0044\n0532 0130 00 "));
    EXPECT_EQ(contact->stringValue(QStringLiteral("iban")), QStringLiteral("DE89370400440532013000"));
    EXPECT_EQ(popover.ibanField()->text(), QStringLiteral("DE89370400440532013000"));
    popover.commitVatId(QStringLiteral("de 123 456 789"));
    EXPECT_EQ(contact->stringValue(QStringLiteral("vatId")), QStringLiteral("DE123456789"));
    popover.commitTitle(QStringLiteral("  ACME GmbH"));
    EXPECT_EQ(contact->title(), QStringLiteral("  ACME GmbH")) << "stored as typed";
    popover.commitComment(QString());
    EXPECT_FALSE(moc->hasChanges()) << "each commit is saved";

    // The default kind: off dims the control; on starts with debit; credit stores its id.
    EXPECT_FALSE(popover.kindControl()->isEnabled());
    popover.defaultKindBox()->setChecked(true);
    EXPECT_EQ(contact->stringValue(QStringLiteral("doctype")), DocumentSchema::kOutgoingReceipt);
    EXPECT_TRUE(popover.kindControl()->isEnabled());
    EXPECT_EQ(popover.kindControl()->selectedSegment(), 0);
    popover.chooseKind(1);
    EXPECT_EQ(contact->stringValue(QStringLiteral("doctype")), DocumentSchema::kIncomingReceipt);
    // This writes to the record behind the popover's back, so the popover has to be shown again
    // before its control can reflect the new type.
    contact->setValue(QStringLiteral("doctype"), QStringLiteral("someDocumentType"));
    show(contact);
    EXPECT_EQ(popover.kindControl()->selectedSegment(), 1) << "another document type shows as credit";
    popover.defaultKindBox()->setChecked(false);
    EXPECT_TRUE(contact->stringValue(QStringLiteral("doctype")).isEmpty());
    EXPECT_FALSE(popover.kindControl()->isEnabled());

    BaseSchema *category = record(CategorySchema::kEntity, "k1");
    show(category);
    EXPECT_NE(popover.titleField(), nullptr);
    EXPECT_EQ(popover.ibanField(), nullptr);
    EXPECT_EQ(popover.kindControl(), nullptr);
}

// Archive flips the flag and closes; Delete asks, Cancel keeps everything, Delete removes.
TEST_F(PopoverTest, ArchiveAndDelete)
{
    BaseSchema *tag = record(QStringLiteral("TagSchema"), "t1");
    show(tag);
    EXPECT_EQ(popover.archiveButton()->text(), QStringLiteral("Archive"));
    popover.doToggleArchive();
    EXPECT_TRUE(tag->qmIsArchived());
    EXPECT_FALSE(popover.isVisible());
    show(tag);
    EXPECT_EQ(popover.archiveButton()->text(), QStringLiteral("Unarchive"));

    bool answer = false;
    QString asked;
    // The handler captures answer by reference, so changing the variable later switches the reply
    // from Cancel to Delete without installing a new handler.
    ZESidebarViewController::setDeleteConfirmation([&](QWidget *, const QString &title) {
        asked = title;
        return answer;
    });
    popover.doDelete();
    EXPECT_EQ(asked, QStringLiteral("ACME"));
    EXPECT_NE(BaseSchema::qmGetRecord(moc, QStringLiteral("t1")), nullptr);
    EXPECT_TRUE(popover.isVisible());
    answer = true;
    popover.doDelete();
    EXPECT_EQ(BaseSchema::qmGetRecord(moc, QStringLiteral("t1")), nullptr);
    EXPECT_FALSE(popover.isVisible());
    popover.commitTitle(QStringLiteral("gone")); // the record is gone: nothing happens
    // The handler is static and refers to locals of this test, so it has to be cleared before they
    // go out of scope.
    ZESidebarViewController::setDeleteConfirmation({});
}
