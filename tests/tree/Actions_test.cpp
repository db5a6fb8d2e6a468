#include "tree/ZETreeActions.h"

#include "model/ContactSchema.h"
#include "model/TagSchema.h"
#include "tree/ZETreeFactory.h"

#include "TreeFixture.h"

namespace
{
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
    const QDateTime updated = contact->value(QStringLiteral("dateUpdated")).toDateTime();
    const auto node = ZETreeObject::make(QStringLiteral("ACME"), ZETreeObject::Kind::Contact);
    node->setUid(QStringLiteral("c1"));
    int saves = 0;
    QObject::connect(moc, &QmManagedObjectContext::didSave, [&] { ++saves; });
    EXPECT_FALSE(ZETreeActions::storeTitle(moc, *node));
    EXPECT_EQ(saves, 0);
    EXPECT_EQ(contact->value(QStringLiteral("dateUpdated")).toDateTime(), updated);
    node->setTitle(QStringLiteral("ACME GmbH"));
    EXPECT_TRUE(ZETreeActions::storeTitle(moc, *node));
    EXPECT_EQ(contact->title(), QStringLiteral("ACME GmbH"));
    EXPECT_EQ(saves, 1);
    node->setUid(QStringLiteral("missing"));
    EXPECT_FALSE(ZETreeActions::storeTitle(moc, *node));
}

// A used by an active document, B only by an archived one, C by none: B and C are archived.
TEST_F(ActionsTest, ArchiveEmptyTags)
{
    for (const char *uid : { "A", "B", "C" })
        BaseSchema::qmCreateRecord(
            moc, TagSchema::kEntity, QString::fromLatin1(uid), QString::fromLatin1(uid));
    document(QDate(2025, 1, 1))->qmSetTagsUIDList({ QStringLiteral("A") });
    DocumentSchema *archived = document(QDate(2025, 1, 2));
    archived->qmSetTagsUIDList({ QStringLiteral("B") });
    archived->setValue(QStringLiteral("archived"), true);
    save();
    EXPECT_EQ(ZETreeActions::archiveUnused(moc, ZETreeObject::Kind::Tag), 2);
    EXPECT_FALSE(qmGetRecord<TagSchema>(moc, QStringLiteral("A"))->qmIsArchived());
    EXPECT_TRUE(qmGetRecord<TagSchema>(moc, QStringLiteral("B"))->qmIsArchived());
    EXPECT_TRUE(qmGetRecord<TagSchema>(moc, QStringLiteral("C"))->qmIsArchived());
    EXPECT_FALSE(moc->hasChanges());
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
    const double stored = qmSharedSetting(moc, QStringLiteral("sImportDateRecent")).toDouble();
    EXPECT_LE(stored, 1767225601.0);
    EXPECT_GT(stored, 1767225601.0 - 129);
    ZETreeActions::resetRecentList(moc, true, now);
    EXPECT_EQ(qmSharedSetting(moc, QStringLiteral("sImportDateRecent")).toDouble(), 0.0);

    EXPECT_TRUE(ZETreeActions::setJournalView(moc, 52));
    EXPECT_EQ(settings()->qmJournal(), 52);
    EXPECT_FALSE(ZETreeActions::setJournalView(moc, 12));
    EXPECT_EQ(settings()->qmJournal(), 52);
}
