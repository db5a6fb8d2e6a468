/*
 * Builds a small library, generates its tree and drops documents on the nodes, checking both the
 * action offered for a drag and the change a drop makes. The drag helper packs document uids into
 * the pasteboard format, the fixture finds nodes and documents by uid, and the tests hand these to
 * ZETreeDrops. The tree is generated once per test, after the records are saved, so the nodes stay
 * the same while the documents change. The last argument of both calls stands for the Alt key.
 */
#include "tree/ZETreeDrops.h"

#include "foundation/QmJSON.h"
#include "foundation/QmTypeIdentifiers.h"
#include "model/CategorySchema.h"
#include "model/ContactSchema.h"
#include "model/TagSchema.h"
#include "tree/ZETreeFactory.h"

#include "TreeFixture.h"

namespace
{
const QString kLibrary = QStringLiteral("lib-1");

// Writes the JSON that performDrop reads, of the form {"id": "lib-1", "items": [{"id": "d0"}]}.
// The caller owns the result and passes the raw pointer on.
std::unique_ptr<QMimeData> drag(const QString &library, const QStringList &uids)
{
    QVariantList items;
    for (const QString &uid : uids)
        items << QVariantMap { { QStringLiteral("id"), uid } };
    auto data = std::make_unique<QMimeData>();
    data->setData(QmMimeType::ownPasteboard3,
        qmJSONString(QVariantMap { { QStringLiteral("id"), library }, { QStringLiteral("items"), items } }));
    return data;
}

class DropsTest : public TreeFixture
{
protected:
    // Each document starts with tag t2 alone, so a test can tell adding or removing t1 from
    // replacing the whole list. The groups are switched on before generateContent, or c1, k1 and
    // t1 would have no nodes.
    void SetUp() override
    {
        TreeFixture::SetUp();
        for (const char *key : { "sShowContact", "sShowCategory", "sShowTag" })
            settings()->setValue(QString::fromLatin1(key), true);
        BaseSchema::qmCreateRecord(moc, ContactSchema::kEntity, QStringLiteral("c1"), QStringLiteral("ACME"));
        BaseSchema::qmCreateRecord(
            moc, CategorySchema::kEntity, QStringLiteral("k1"), QStringLiteral("Rent"));
        BaseSchema::qmCreateRecord(moc, TagSchema::kEntity, QStringLiteral("t1"), QStringLiteral("tax"));
        BaseSchema::qmCreateRecord(moc, TagSchema::kEntity, QStringLiteral("t2"), QStringLiteral("travel"));
        for (int i = 0; i < 3; ++i) {
            DocumentSchema *doc = document(QDate(2025, 3, 1 + i));
            doc->setValue(QStringLiteral("uid"), QStringLiteral("d%1").arg(i));
            doc->qmSetTagsUIDList({ QStringLiteral("t2") });
        }
        save();
        nodes = ZETreeFactory::generateContent(moc);
    }
    // An unknown uid records a failure but still returns a placeholder node, so callers can
    // dereference the result without a null check.
    ZETreeObjectPtr node(const char *uid)
    {
        for (const ZETreeObjectPtr &n : nodes) {
            if (n->uid() == QLatin1String(uid))
                return n;
            if (ZETreeObjectPtr c = n->childNodeByUID(QString::fromLatin1(uid)))
                return c;
        }
        ADD_FAILURE() << uid;
        return ZETreeObject::make(QStringLiteral("missing"));
    }
    DocumentSchema *doc(int i) { return qmGetRecord<DocumentSchema>(moc, QStringLiteral("d%1").arg(i)); }
    QList<ZETreeObjectPtr> nodes;
};
} // namespace

TEST_F(DropsTest, WhichNodesAcceptAndHow)
{
    const auto data = drag(kLibrary, { QStringLiteral("d0") });
    // Plain text that happens to equal a document uid is no drag of documents: without the
    // pasteboard format the nodes below ignore it.
    QMimeData foreign;
    foreign.setText(QStringLiteral("d0"));
    for (const char *uid : { "filter/starred", "trash", "c1", "contacts/unassigned", "k1",
             "categories/unassigned", "t1", "tags/unassigned" }) {
        EXPECT_EQ(ZETreeDrops::acceptsDrop(*node(uid), data.get(), false), Qt::LinkAction) << uid;
        EXPECT_EQ(ZETreeDrops::acceptsDrop(*node(uid), &foreign, false), Qt::IgnoreAction) << uid;
    }
    // Alt turns the action into a move on a tag node, where the drop takes the tag away; a contact
    // node offers a link either way.
    EXPECT_EQ(ZETreeDrops::acceptsDrop(*node("t1"), data.get(), true), Qt::MoveAction);
    EXPECT_EQ(ZETreeDrops::acceptsDrop(*node("c1"), data.get(), true), Qt::LinkAction);
    for (const char *uid : { "all", "filter/inbox", "filter/empty", "filter/recent", "settings", "journal",
             "journal/2025", "journal/2025/3", "contacts", "tags" }) {
        // Nodes that offer no action must also refuse the drop itself, whether or not acceptsDrop
        // was asked first.
        EXPECT_EQ(ZETreeDrops::acceptsDrop(*node(uid), data.get(), false), Qt::IgnoreAction) << uid;
        EXPECT_FALSE(ZETreeDrops::performDrop(*node(uid), data.get(), moc, kLibrary, false)) << uid;
    }
}

TEST_F(DropsTest, ChangesPerNode)
{
    // The steps below share these three documents, and each starts from what the one before left
    // behind, so their order matters.
    const auto all = drag(kLibrary, { QStringLiteral("d0"), QStringLiteral("d1"), QStringLiteral("d2") });
    ASSERT_TRUE(ZETreeDrops::performDrop(*node("t1"), all.get(), moc, kLibrary, false));
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(doc(i)->qmTagsUIDList().contains(QStringLiteral("t1")));
    EXPECT_FALSE(moc->hasChanges()) << "saved";
    ASSERT_TRUE(ZETreeDrops::performDrop(*node("t1"), all.get(), moc, kLibrary, true))
        << "Alt removes the tag";
    EXPECT_EQ(doc(0)->qmTagsUIDList(), QStringList { QStringLiteral("t2") });
    // On the unassigned node of the tags the drop clears the whole list, so t2, the one tag left,
    // goes too.
    ASSERT_TRUE(ZETreeDrops::performDrop(*node("tags/unassigned"), all.get(), moc, kLibrary, true));
    EXPECT_TRUE(doc(1)->qmTagsUIDList().isEmpty());

    ASSERT_TRUE(ZETreeDrops::performDrop(*node("k1"), all.get(), moc, kLibrary, false));
    EXPECT_EQ(doc(2)->category(), QStringLiteral("k1"));
    ASSERT_TRUE(ZETreeDrops::performDrop(*node("categories/unassigned"), all.get(), moc, kLibrary, false));
    EXPECT_TRUE(doc(2)->category().isNull());
    ASSERT_TRUE(ZETreeDrops::performDrop(*node("c1"), all.get(), moc, kLibrary, false));
    EXPECT_EQ(doc(0)->contact(), QStringLiteral("c1"));

    ASSERT_TRUE(ZETreeDrops::performDrop(*node("trash"), all.get(), moc, kLibrary, false));
    EXPECT_TRUE(doc(0)->qmIsArchived());
    ASSERT_TRUE(ZETreeDrops::performDrop(*node("trash"), all.get(), moc, kLibrary, true))
        << "archived ones are found";
    EXPECT_FALSE(doc(0)->qmIsArchived());
}

TEST_F(DropsTest, LockedDocumentsAreStarredButKeepTheirCategory)
{
    // With this setting at 1 and the document confirmed, the drop on k1 returns true but leaves
    // the category alone: true means handled, not changed. The star is still set.
    settings()->setValue(QStringLiteral("sRevisionSafetyMode"), qint64(1));
    doc(0)->setValue(QStringLiteral("confirmed"), true);
    doc(0)->setValue(QStringLiteral("category"), QStringLiteral("old"));
    save();
    const auto one = drag(kLibrary, { QStringLiteral("d0") });
    EXPECT_TRUE(ZETreeDrops::performDrop(*node("k1"), one.get(), moc, kLibrary, false))
        << "handled, unchanged";
    EXPECT_EQ(doc(0)->category(), QStringLiteral("old"));
    EXPECT_TRUE(ZETreeDrops::performDrop(*node("contacts/unassigned"), one.get(), moc, kLibrary, false));
    EXPECT_TRUE(ZETreeDrops::performDrop(*node("filter/starred"), one.get(), moc, kLibrary, false));
    EXPECT_TRUE(doc(0)->star());
}

TEST_F(DropsTest, ForeignOrBrokenDragsChangeNothing)
{
    // The uid d0 exists here, but the drag names lib-2 while the drop is for lib-1, so it must be
    // refused.
    const auto other = drag(QStringLiteral("lib-2"), { QStringLiteral("d0") });
    EXPECT_FALSE(ZETreeDrops::performDrop(*node("trash"), other.get(), moc, kLibrary, false));
    EXPECT_FALSE(doc(0)->qmIsArchived());
    const auto unknown = drag(kLibrary, { QStringLiteral("nope") });
    EXPECT_FALSE(ZETreeDrops::performDrop(*node("trash"), unknown.get(), moc, kLibrary, false));
    // The payloads break the expected shape at different depths: an array for the object, a
    // numeric library id, an object for the item list, and items that have a numeric id or are
    // plain numbers.
    for (const char *payload : { "", "[1, 2]", "{\"id\": 5, \"items\": []}",
             "{\"id\": \"lib-1\", \"items\": {}}", "{\"id\": \"lib-1\", \"items\": [{\"id\": 3}, 7]}" }) {
        QMimeData data;
        data.setData(QmMimeType::ownPasteboard3, QByteArray(payload));
        EXPECT_FALSE(ZETreeDrops::performDrop(*node("trash"), &data, moc, kLibrary, false)) << payload;
    }
    EXPECT_FALSE(ZETreeDrops::performDrop(
        *node("trash"), drag(kLibrary, { QStringLiteral("d0") }).get(), nullptr, kLibrary, false))
        << "no library context";
}
