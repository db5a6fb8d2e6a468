#include "library/ZETreeObject.h"

#include "foundation/QmNotificationCenter.h"
#include "foundation/QmNotificationNames.h"

#include <gtest/gtest.h>

namespace
{
// all, contacts (ACME, Bolt), journal/2025 with one period; the same each time it is built.
ZETreeObjectPtr buildTree()
{
    auto root = ZETreeObject::make(QStringLiteral("root"));
    auto all = ZETreeObject::make(QStringLiteral("All"));
    all->setUid(QStringLiteral("all"));
    all->predicate = QmKey("deleted_").isNotTrue();
    auto contacts = ZETreeObject::make(QStringLiteral("Contacts"), ZETreeObject::Kind::Group);
    contacts->setUid(QStringLiteral("contacts"));
    for (const char *uid : { "c1", "c2" }) {
        auto c = ZETreeObject::make(QString::fromLatin1(uid).toUpper(), ZETreeObject::Kind::Contact);
        c->setUid(QString::fromLatin1(uid));
        c->predicate = QmKey("contact") == QString::fromLatin1(uid);
        contacts->children.append(c);
    }
    auto year = ZETreeObject::make(QStringLiteral("2025"), ZETreeObject::Kind::Journal);
    year->setUid(QStringLiteral("journal/2025"));
    auto period = ZETreeObject::make(QStringLiteral("January"), ZETreeObject::Kind::Journal);
    period->setUid(QStringLiteral("journal/2025/1"));
    year->children.append(period);
    root->children = { all, contacts, year };
    return root;
}
} // namespace

TEST(TreeObject, EqualityIgnoresBadgesAndSeesDimmingTitlesAndPredicates)
{
    const ZETreeObjectPtr a = buildTree(), b = buildTree();
    EXPECT_TRUE(qmTreesEqual(a, b));
    EXPECT_EQ(qHash(*a), qHash(*b));
    b->childNodeByUID(QStringLiteral("c1"))->setBadge(QStringLiteral("12"));
    b->childNodeByUID(QStringLiteral("c1"))->badgePredicate = QmKey("confirmed").isNotTrue();
    b->childNodeByUID(QStringLiteral("all"))->imageName = QStringLiteral("Other");
    EXPECT_TRUE(qmTreesEqual(a, b)) << "badges and images take no part";

    const std::function<void(ZETreeObject &)> changes[] = {
        [](ZETreeObject &t) { t.childNodeByUID(QStringLiteral("c2"))->dimmed = true; },
        [](ZETreeObject &t) { t.childNodeByUID(QStringLiteral("c2"))->setTitle(QStringLiteral("Bolt Ltd")); },
        [](ZETreeObject &t) { t.childNodeByUID(QStringLiteral("c2"))->predicate.reset(); },
        [](ZETreeObject &t) {
            t.childNodeByUID(QStringLiteral("all"))->predicate = QmKey("deleted_").isTrue();
        },
        [](ZETreeObject &t) { t.childNodeByUID(QStringLiteral("journal/2025"))->children.clear(); },
        [](ZETreeObject &t) {
            t.childNodeByUID(QStringLiteral("journal/2025/1"))->setUid(QStringLiteral("journal/2025/2"));
        },
    };
    for (const auto &change : changes) {
        const ZETreeObjectPtr c = buildTree();
        change(*c);
        EXPECT_FALSE(qmTreesEqual(a, c));
    }
}

TEST(TreeObject, UidsBadgesAndLookUp)
{
    const ZETreeObject untitled(QString {});
    EXPECT_FALSE(untitled.title().isEmpty());
    EXPECT_EQ(untitled.uid(), untitled.title()) << "without an explicit uid the title is the uid";

    ZETreeObject node(QStringLiteral("n"));
    for (const char *badge : { "", "0" }) {
        node.setBadge(QString::fromLatin1(badge));
        EXPECT_TRUE(node.badge().isNull()) << badge;
    }
    node.setBadge(QStringLiteral("1.5k"));
    EXPECT_EQ(node.badge(), QStringLiteral("1.5k"));

    const ZETreeObjectPtr tree = buildTree();
    EXPECT_FALSE(tree->childNodeByUID(QStringLiteral("root"))) << "never the node itself";
    EXPECT_FALSE(tree->childNodeByUID(QStringLiteral("nothing")));
    // A uid met twice: the first in pre-order (a child's subtree before the next child).
    auto twin = ZETreeObject::make(QStringLiteral("twin"));
    twin->setUid(QStringLiteral("c1"));
    tree->children.append(twin);
    EXPECT_EQ(tree->childNodeByUID(QStringLiteral("c1"))->title(), QStringLiteral("C1"));

    tree->updateParents();
    EXPECT_EQ(tree->childNodeByUID(QStringLiteral("journal/2025/1"))->parentNode()->uid(),
        QStringLiteral("journal/2025"));
    EXPECT_FALSE(tree->parentNode());

    auto import = ZETreeObject::make(QStringLiteral("Recent"), ZETreeObject::Kind::Import);
    import->setUid(QStringLiteral("filter/recent"));
    import->dateString = QStringLiteral("2025-01-02");
    EXPECT_EQ(import->hashString(), QStringLiteral("filter/recent2025-01-02"));
}

TEST(TreeObject, ATitleChangeIsPostedOnce)
{
    const ZETreeObjectPtr node = ZETreeObject::make(QStringLiteral("A"), ZETreeObject::Kind::Tag);
    int posts = 0;
    const auto token = QmNotificationCenter::defaultCenter().addObserver(qm_setTreeNodeTitle, nullptr,
        [&](const QmNotification &n) { posts += n.object == node.get() ? 1 : 0; });
    node->setTitle(QStringLiteral("A"));
    node->setTitle(QStringLiteral("B"));
    QmNotificationCenter::defaultCenter().removeObserver(token);
    EXPECT_EQ(posts, 1);
}

TEST(TreeObject, ViewStatesCompareByNodeOnly)
{
    ZEState a, b;
    EXPECT_TRUE(a.isEqual(b));
    a.currentTreeObject = buildTree();
    EXPECT_FALSE(a.isEqual(b));
    b.currentTreeObject = buildTree();
    a.currentFilterPredicate = QmKey("star").isTrue();
    EXPECT_TRUE(a.isEqual(b));
}
