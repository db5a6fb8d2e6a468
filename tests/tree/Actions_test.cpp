/*
 * Checks the actions behind the tree's context menu against records in an object context: storing
 * titles, archiving unused records, the recent list, the journal period, and adding, toggling and
 * deleting records. The tests set up records through the fixture, save, call a ZETreeActions
 * function and then read the result back from the records or the shared settings. Menu building
 * and menu validation are tested apart from the actions, with hand-made nodes and with action
 * names plus tags. The settings link these parts: what resetRecentList stores decides which check
 * mark validate reports.
 */
#include "tree/ZETreeActions.h"

#include "model/ContactSchema.h"
#include "model/TagSchema.h"
#include "tree/ZETreeFactory.h"

#include "TreeFixture.h"

namespace
{
// Adds nothing to TreeFixture; it gives these tests a suite name of their own. The context moc and
// the helpers save(), document() and settings() are inherited.
class ActionsTest : public TreeFixture
{
};
} // namespace

// A node rebuilt with the title another device gave the record stores nothing; an edited one does.
TEST_F(ActionsTest, ATitleIsStoredOnlyWhenItDiffers)
{
    BaseSchema *contact = BaseSchema::qmCreateRecord(
        moc, ContactSchema::kEntity, QStringLiteral("c1"), QStringLiteral("ACME"));
    save();
    // Read after the save, so it is the stored baseline. A needless write by storeTitle would show
    // up as a later date or as a counted save.
    const QDateTime updated = contact->value(QStringLiteral("dateUpdated")).toDateTime();
    const auto node = ZETreeObject::make(QStringLiteral("ACME"), ZETreeObject::Kind::Contact);
    node->setUid(QStringLiteral("c1"));
    int saves = 0;
    QObject::connect(moc, &QmManagedObjectContext::didSave, [&] { ++saves; });
    // Node and record both say "ACME", so the result is false and nothing is saved.
    EXPECT_FALSE(ZETreeActions::storeTitle(moc, *node));
    EXPECT_EQ(saves, 0);
    EXPECT_EQ(contact->value(QStringLiteral("dateUpdated")).toDateTime(), updated);
    node->setTitle(QStringLiteral("ACME GmbH"));
    EXPECT_TRUE(ZETreeActions::storeTitle(moc, *node));
    EXPECT_EQ(contact->title(), QStringLiteral("ACME GmbH"));
    EXPECT_EQ(saves, 1);
    // A uid without a record gives false rather than an error, even though the node carries a
    // title.
    node->setUid(QStringLiteral("missing"));
    EXPECT_FALSE(ZETreeActions::storeTitle(moc, *node));
}

// A used by an active document, B only by an archived one, C by none: B and C are archived.
TEST_F(ActionsTest, ArchiveEmptyTags)
{
    for (const char *uid : { "A", "B", "C" })
        BaseSchema::qmCreateRecord(
            moc, TagSchema::kEntity, QString::fromLatin1(uid), QString::fromLatin1(uid));
    // Documents refer to tags by uid, which is why the tags above use the same text as uid and
    // title.
    document(QDate(2025, 1, 1))->qmSetTagsUIDList({ QStringLiteral("A") });
    DocumentSchema *archived = document(QDate(2025, 1, 2));
    archived->qmSetTagsUIDList({ QStringLiteral("B") });
    archived->setValue(QStringLiteral("archived"), true);
    save();
    // The count covers B and C. B shows that a reference from an archived document does not keep a
    // tag in use.
    EXPECT_EQ(ZETreeActions::archiveUnused(moc, ZETreeObject::Kind::Tag), 2);
    EXPECT_FALSE(qmGetRecord<TagSchema>(moc, QStringLiteral("A"))->qmIsArchived());
    EXPECT_TRUE(qmGetRecord<TagSchema>(moc, QStringLiteral("B"))->qmIsArchived());
    EXPECT_TRUE(qmGetRecord<TagSchema>(moc, QStringLiteral("C"))->qmIsArchived());
    // archiveUnused saves its own changes; the caller has nothing left to store.
    EXPECT_FALSE(moc->hasChanges());
    // Tags that are already archived are not counted again, so a repeated call returns 0.
    EXPECT_EQ(ZETreeActions::archiveUnused(moc, ZETreeObject::Kind::Tag), 0);

    BaseSchema::qmCreateRecord(moc, ContactSchema::kEntity, QStringLiteral("c1"), QStringLiteral("used"));
    document(QDate(2025, 1, 3))->setValue(QStringLiteral("contact"), QStringLiteral("c1"));
    save();
    EXPECT_EQ(ZETreeActions::archiveUnused(moc, ZETreeObject::Kind::Contact), 0) << "every contact used";
}

TEST_F(ActionsTest, RecentListAndJournalPeriod)
{
    const QDateTime now = QDateTime::fromSecsSinceEpoch(1767225601, Qt::UTC);
    ZETreeActions::resetRecentList(moc, false, now);
    // The accepted window runs from 128 seconds before now up to now. That leaves room for a
    // single-precision value, whose neighbours are 128 apart at this size: 1767225601 as a float
    // becomes 1767225600. A value rounded up past now would fail.
    const double stored = qmSharedSetting(moc, QStringLiteral("sImportDateRecent")).toDouble();
    EXPECT_LE(stored, 1767225601.0);
    EXPECT_GT(stored, 1767225601.0 - 129);
    // With true the function stores 0 instead of a time, whatever now is. Validation reads that 0
    // as the 24-hour mode.
    ZETreeActions::resetRecentList(moc, true, now);
    EXPECT_EQ(qmSharedSetting(moc, QStringLiteral("sImportDateRecent")).toDouble(), 0.0);

    EXPECT_TRUE(ZETreeActions::setJournalView(moc, 52));
    EXPECT_EQ(settings()->qmJournal(), 52);
    // 12 is not an accepted period: the call returns false and the 52 stored before stays.
    EXPECT_FALSE(ZETreeActions::setJournalView(moc, 12));
    EXPECT_EQ(settings()->qmJournal(), 52);
}

namespace
{
// Flattens a menu to its titles, with "-" for a separator, so that order and grouping can be
// compared as one string list.
QStringList titles(const QList<ZETreeActions::MenuItem> &items)
{
    QStringList out;
    for (const auto &item : items)
        out << (item.separator ? QStringLiteral("-") : item.title);
    return out;
}

// Builds a node whose title and uid are the same text. The record flag makes the title editable,
// as for a node standing for a record; group marks a source group.
ZETreeObjectPtr menuNode(const char *uid, ZETreeObject::Kind kind, bool record = false, bool group = false)
{
    auto n = ZETreeObject::make(QString::fromLatin1(uid), kind);
    n->setUid(QString::fromLatin1(uid));
    n->editableTitle = record;
    n->sourceGroup = group;
    return n;
}
} // namespace

// Which node gets which items, in order.
TEST_F(ActionsTest, ContextMenus)
{
    using K = ZETreeObject::Kind;
    BaseSchema *active = BaseSchema::qmCreateRecord(moc, ContactSchema::kEntity, QStringLiteral("c1"));
    BaseSchema *archived = BaseSchema::qmCreateRecord(moc, TagSchema::kEntity, QStringLiteral("t1"));
    archived->setQmIsArchived(true);
    save();
    const QStringList journal { QStringLiteral("Show by document date"),
        QStringLiteral("Show by payment date"), QStringLiteral("-"), QStringLiteral("Month"),
        QStringLiteral("Quarter"), QStringLiteral("Trimester"), QStringLiteral("Semester"),
        QStringLiteral("s.journalPerWeek") };
    // The record column supplies the archive state: an active record gives "Archive", an archived
    // one "Unarchive", and null drops that item while Rename and Delete stay, as for c9. Nodes
    // that are not editable, such as tags/unassigned, keep just the items for their kind.
    // "contacts" and "journal" have the same kind and flags, so their uid must tell them apart.
    const struct {
        ZETreeObjectPtr node;
        BaseSchema *record;
        QStringList items;
    } cases[] = {
        { menuNode("c1", K::Contact, true), active,
            { "Archive", "Rename", "Delete", "-", "New Contact", "-", "Archive empty contacts" } },
        { menuNode("t1", K::Tag, true), archived,
            { "Unarchive", "Rename", "Delete", "-", "New Tag", "-", "Archive empty tags" } },
        { menuNode("c9", K::Category, true), nullptr,
            { "Rename", "Delete", "-", "New Category", "-", "Archive empty categories" } },
        { menuNode("contacts", K::Group, false, true), nullptr,
            { "New Contact", "-", "Archive empty contacts" } },
        { menuNode("tags/unassigned", K::Tag), nullptr, { "New Tag", "-", "Archive empty tags" } },
        { menuNode("trash", K::Trash), nullptr, { "Empty Trash" } },
        { menuNode("filter/recent", K::Import), nullptr, { "Reset List", "Last 24h group" } },
        { menuNode("journal", K::Group, false, true), nullptr, journal },
        { menuNode("journal/2025/3", K::Journal), nullptr, journal },
        { menuNode("all", K::Plain), nullptr, {} },
        { menuNode("filter/starred", K::Star), nullptr, {} },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.node->uid().toStdString());
        EXPECT_EQ(titles(ZETreeActions::contextMenu(*c.node, c.record)), c.items);
    }
    // Positions count the separator: 0 and 1 are the date items, 2 is the separator, 3 is "Month"
    // and 7 is the last period, whose tag 52 is the value setJournalView accepts.
    const auto months = ZETreeActions::contextMenu(*menuNode("journal/2025", K::Journal), nullptr);
    EXPECT_EQ(months.at(3).action, QByteArray("doJournalView"));
    EXPECT_EQ(months.at(7).tag, 52);
}

// Enabled items and check marks from the settings and the view mode.
TEST_F(ActionsTest, MenuValidation)
{
    SettingsSchema *s = settings();
    s->setQmJournal(3);
    s->setValue(QStringLiteral("sPaymentDateSignificant"), true);
    s->setValue(QStringLiteral("sShowContact"), true);
    s->setValue(QStringLiteral("sShowTag"), false);
    s->setValue(QStringLiteral("sImportDateRecent"), 0.0f);
    save();
    // Shortens the calls below. Leaving out the settings passes null, which tests the defaults;
    // the final false is the argument that enables "paste".
    const auto state
        = [&](const char *action, int tag = 0, const SettingsSchema *with = nullptr, qint64 mode = 0) {
              return ZETreeActions::validate(QByteArray(action), tag, with, mode, false);
          };
    // The stored period is 3, so of these five tags 3 alone is checked.
    for (int tag : { 1, 3, 4, 6, 52 })
        EXPECT_EQ(state("doJournalView", tag, s).checked, tag == 3) << tag;
    EXPECT_EQ(state("doJournalView", 0).checked, true) << "without settings tag 0 is checked";
    EXPECT_EQ(state("doShowByPaymentDate", 0, s).checked, true);
    EXPECT_EQ(state("doShowByDocumentDate", 0, s).checked, false);
    EXPECT_EQ(state("doShowByDocumentDate").checked, true);
    // The stored 0 means the 24-hour mode. The reset below stores the current time, and the check
    // mark moves to the other item.
    EXPECT_EQ(state("doResetRecentList24h", 0, s).checked, true);
    EXPECT_EQ(state("doResetRecentList", 0, s).checked, false);
    ZETreeActions::resetRecentList(moc, false);
    EXPECT_EQ(state("doResetRecentList", 0, s).checked, true);
    EXPECT_EQ(state("doResetRecentList24h", 0, s).checked, false);
    // Adding follows the visibility settings: contacts are shown and tags are hidden, so
    // "doAddSender" is enabled and "doAddTag" is not.
    EXPECT_TRUE(state("doAddSender", 0, s).enabled);
    EXPECT_FALSE(state("doAddTag", 0, s).enabled);
    EXPECT_FALSE(state("doAddCategory", 0, s).enabled);
    EXPECT_FALSE(state("doAddSender").enabled) << "no settings: nothing to add to";
    // The item is checked when its tag equals the view mode, here 1; no settings are needed.
    EXPECT_EQ(state("doUpdateViewMode", 1, nullptr, 1).checked, true);
    EXPECT_EQ(state("doUpdateViewMode", 0, nullptr, 1).checked, false);
    EXPECT_FALSE(state("paste").enabled);
    EXPECT_TRUE(ZETreeActions::validate("paste", 0, nullptr, 0, true).enabled);
    EXPECT_FALSE(state("doEmptyTrash").checked);
}

// New records (empty title, via "menu", a fresh uid), archive toggles and deletes by uid.
TEST_F(ActionsTest, RecordActions)
{
    using K = ZETreeObject::Kind;
    const QString uid = ZETreeActions::addRecord(moc, K::Contact);
    // An assertion that ends the test, because the steps below look the record up by this uid.
    ASSERT_EQ(uid.size(), 26);
    BaseSchema *contact = BaseSchema::qmGetRecord(moc, uid);
    ASSERT_NE(contact, nullptr);
    EXPECT_EQ(contact->entityName(), ContactSchema::kEntity);
    EXPECT_TRUE(contact->title().isEmpty());
    EXPECT_EQ(contact->stringValue(QStringLiteral("via")), QStringLiteral("menu"));
    // Trash is not a kind that records can be made for, which is reported as an empty uid.
    EXPECT_TRUE(ZETreeActions::addRecord(moc, K::Trash).isEmpty());

    // The result reports success, not the new state: archiving and unarchiving both return true.
    EXPECT_TRUE(ZETreeActions::toggleArchive(moc, uid));
    EXPECT_TRUE(contact->qmIsArchived());
    EXPECT_TRUE(ZETreeActions::toggleArchive(moc, uid));
    EXPECT_FALSE(contact->qmIsArchived());

    DocumentSchema *doc = document(QDate(2025, 1, 1));
    doc->setValue(QStringLiteral("contact"), uid);
    save();
    // Deleting also clears the document's link to the contact. The contact pointer is not used
    // from here on; the record is looked up by uid instead.
    EXPECT_TRUE(ZETreeActions::deleteRecord(moc, uid));
    EXPECT_EQ(BaseSchema::qmGetRecord(moc, uid), nullptr);
    EXPECT_TRUE(doc->stringValue(QStringLiteral("contact")).isEmpty()) << "the document left the contact";
    // Once the record is gone, both actions return false for its uid.
    EXPECT_FALSE(ZETreeActions::deleteRecord(moc, uid));
    EXPECT_FALSE(ZETreeActions::toggleArchive(moc, uid));
}
