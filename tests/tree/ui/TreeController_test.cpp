#include "tree/ui/ZETreeController.h"

#include "foundation/QmDefaults.h"
#include "foundation/QmNotificationCenter.h"
#include "foundation/QmNotificationNames.h"
#include "tree/ZETreeModel.h"
#include "uikit/ZETableView.h"

#include "TestSupport.h"

#include <QLineEdit>
#include <QMenu>
#include <QScrollBar>
#include <QTest>
#include <gtest/gtest.h>

namespace
{
ZETreeObjectPtr node(const QString &uid, QList<ZETreeObjectPtr> children = {})
{
    auto n = ZETreeObject::make(uid);
    n->setUid(uid);
    n->children = std::move(children);
    n->updateParents();
    return n;
}

// All, Settings, then journal > 2025 > two months, contacts > c1, c2, tags > t1.
QList<ZETreeObjectPtr> tree(int extraRoots = 0)
{
    QList<ZETreeObjectPtr> roots { node(QStringLiteral("all")), node(QStringLiteral("settings")),
        node(QStringLiteral("journal"),
            { node(QStringLiteral("journal/2025"),
                { node(QStringLiteral("journal/2025/1")), node(QStringLiteral("journal/2025/2")) }) }),
        node(QStringLiteral("contacts"), { node(QStringLiteral("c1")), node(QStringLiteral("c2")) }),
        node(QStringLiteral("tags"), { node(QStringLiteral("t1")) }) };
    for (int i = 0; i < extraRoots; ++i)
        roots << node(QStringLiteral("extra%1").arg(i));
    return roots;
}

class TreeControllerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        defaults = std::make_unique<QmDefaults>(folder.filePath(QStringLiteral("defaults.ini")));
        view = std::make_unique<ZETreeView>();
        view->resize(240, 200);
        view->show();
        QmNotificationCenter::defaultCenter().addObserver(
            qm_didUpdateTreeNodeSelection, &receiver, [this](const QmNotification &n) {
                posted << (n.object ? static_cast<ZETreeObject *>(n.object.data())->uid()
                                    : QStringLiteral("<none>"));
            });
    }
    void TearDown() override { QmNotificationCenter::defaultCenter().removeObservers(&receiver); }
    std::unique_ptr<ZETreeController> make()
    {
        return std::make_unique<ZETreeController>(view.get(), defaults.get());
    }
    QString selectedUid(const ZETreeController &c) const
    {
        return c.selectedNode() ? c.selectedNode()->uid() : QString();
    }
    bool expanded(const ZETreeController &c, const char *uid) const
    {
        return view->isExpanded(c.itemForUID(QString::fromLatin1(uid)));
    }

    testsupport::TempFolder folder;
    std::unique_ptr<QmDefaults> defaults;
    std::unique_ptr<ZETreeView> view;
    QObject receiver;
    QStringList posted;
};
} // namespace

// The first content selects the stored node; none stored and a stored "settings" give "all".
TEST_F(TreeControllerTest, FirstContentSelectsTheStoredNode)
{
    const struct {
        const char *stored;
        const char *selected;
    } cases[] = { { nullptr, "all" }, { "settings", "all" }, { "c2", "c2" }, { "gone", "" } };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.stored ? c.stored : "none");
        posted.clear();
        if (c.stored)
            defaults->setString(QStringLiteral("ZEOutlineSelection"), QString::fromLatin1(c.stored));
        else
            defaults->remove(QStringLiteral("ZEOutlineSelection"));
        auto controller = make();
        controller->setContent(tree());
        EXPECT_EQ(selectedUid(*controller), QString::fromLatin1(c.selected));
        EXPECT_EQ(posted, *c.selected ? QStringList { QString::fromLatin1(c.selected) } : QStringList {});
        if (*c.selected) {
            EXPECT_EQ(view->currentIndex(), controller->itemForUID(QString::fromLatin1(c.selected)));
        }
    }
}

// A rebuilt tree with the same uid selected posts nothing; a user selection is posted and stored;
// "top" counts as no node.
TEST_F(TreeControllerTest, SelectionAcrossRebuilds)
{
    auto controller = make();
    controller->setContent(tree());
    posted.clear();
    controller->selectNodeByUID(QStringLiteral("t1"));
    EXPECT_EQ(posted, QStringList { QStringLiteral("t1") });
    EXPECT_EQ(defaults->stringValue(QStringLiteral("ZEOutlineSelection")), QStringLiteral("t1"));
    EXPECT_TRUE(expanded(*controller, "tags"));

    controller->setContent(tree());
    EXPECT_EQ(posted.size(), 1) << "same uid after a rebuild: nothing posted";
    EXPECT_EQ(selectedUid(*controller), QStringLiteral("t1"));
    EXPECT_EQ(controller->selectedNode(), controller->model()->nodeForIndex(view->currentIndex()))
        << "the selection is the new tree's node";

    controller->selectNodeByUID(QStringLiteral("t1"));
    controller->selectNodeByUID(QStringLiteral("not-there"));
    EXPECT_EQ(posted.size(), 1);

    controller->setSelectedNode(node(QStringLiteral("top")));
    EXPECT_EQ(posted.last(), QStringLiteral("<none>"));
    controller->setSelectedNode(node(QStringLiteral("top")));
    EXPECT_EQ(posted.size(), 2) << "no node before: nothing posted";
}

// A pending uid waits for the rebuild that brings its node; the rebuilds before select nothing of
// their own. With editing asked for, the new node's title goes into editing.
TEST_F(TreeControllerTest, PendingUidAndEditing)
{
    auto controller = make();
    controller->setContent(tree());
    controller->nextUIDToBeSelected = QStringLiteral("c3");
    controller->nextActivateEditing = true;
    controller->setContent(tree());
    EXPECT_EQ(controller->nextUIDToBeSelected, QStringLiteral("c3"));
    EXPECT_TRUE(controller->nextActivateEditing);

    auto roots = tree();
    auto c3 = node(QStringLiteral("c3"));
    c3->editableTitle = true;
    roots[3]->children << c3;
    roots[3]->updateParents();
    controller->setContent(roots);
    EXPECT_EQ(selectedUid(*controller), QStringLiteral("c3"));
    EXPECT_FALSE(controller->nextUIDToBeSelected);
    EXPECT_TRUE(testsupport::waitUntil([&] { return view->findChild<QLineEdit *>() != nullptr; }));
    EXPECT_FALSE(controller->nextActivateEditing);
}

// First launch opens the journal and the groups; a collapse is stored and survives rebuilds; a
// child stored as expanded reopens its collapsed parent.
TEST_F(TreeControllerTest, ExpansionState)
{
    auto controller = make();
    controller->setContent(tree());
    for (const char *uid : { "journal", "contacts", "tags" })
        EXPECT_TRUE(expanded(*controller, uid)) << uid;
    EXPECT_TRUE(defaults->boolValue(QStringLiteral("ZEOutlineFirstLaunchCompleted")));

    int writes = 0;
    QObject::connect(defaults.get(), &QmDefaults::valueChanged, &receiver, [&] { ++writes; });
    controller->setContent(tree());
    EXPECT_EQ(writes, 0) << "a rebuild that reopens the same nodes writes no settings";

    view->collapse(controller->itemForUID(QStringLiteral("contacts")));
    EXPECT_TRUE(defaults->boolValue(QStringLiteral("ZEOutlineCollapsed-contacts")));
    controller->setContent(tree());
    EXPECT_FALSE(expanded(*controller, "contacts"));
    EXPECT_TRUE(expanded(*controller, "tags"));

    defaults->setBool(QStringLiteral("ZEOutlineCollapsed-journal"), true);
    defaults->setBool(QStringLiteral("ZEOutlineCollapsed-journal/2025"), false);
    controller->setContent(tree());
    EXPECT_TRUE(expanded(*controller, "journal/2025"));
    EXPECT_TRUE(expanded(*controller, "journal"));
    EXPECT_FALSE(defaults->boolValue(QStringLiteral("ZEOutlineCollapsed-journal")));

    auto again = make();
    EXPECT_FALSE(again->nextUIDToBeSelected->isEmpty());
    again->setContent(tree());
    EXPECT_FALSE(expanded(*again, "contacts")) << "the collapse survives a restart";
}

// The scroll position is kept over a rebuild and clamped when the tree became shorter.
TEST_F(TreeControllerTest, ScrollPositionIsKeptAndClamped)
{
    auto controller = make();
    controller->setContent(tree(40));
    view->verticalScrollBar()->setValue(300);
    ASSERT_EQ(view->verticalScrollBar()->value(), 300);
    controller->setContent(tree(40));
    EXPECT_EQ(view->verticalScrollBar()->value(), 300);

    // 9 visible rows (the year stays closed) plus 10 extra: 19 rows of 20 px.
    controller->setContent(tree(10));
    EXPECT_EQ(view->visualRect(controller->itemForUID(QStringLiteral("extra9"))).height(), 20);
    EXPECT_EQ(view->verticalScrollBar()->value(), 19 * 20 - view->viewport()->height());
    controller->setContent(tree());
    EXPECT_EQ(view->verticalScrollBar()->value(), 0) << "shorter than the view: top";
    EXPECT_FALSE(controller->savedScrollPosition());
}

// The sidebar makes the view before its controller, so the view is destroyed first while the
// controller and the cell delegate still filter its viewport (the sanitizer build aborts on a call
// into the half-destroyed view). Hovering, dragging and leaving must end quietly either way round.
TEST(TreeControllerLifetime, ViewAndControllerGoInEitherOrder)
{
    testsupport::TempFolder folder;
    QmDefaults defaults(folder.filePath(QStringLiteral("defaults.ini")));
    for (const bool viewFirst : { true, false }) {
        SCOPED_TRACE(viewFirst ? "view first" : "controller first");
        auto *owner = new QWidget;
        owner->resize(240, 200);
        auto *view = new ZETreeView(owner);
        view->resize(240, 200);
        auto *controller = new ZETreeController(view, &defaults, owner);
        controller->setContent(tree());
        owner->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(owner));
        QTest::mouseMove(view->viewport(), QPoint(20, 10));
        QTest::mouseMove(view->viewport(), QPoint(20, 30));
        if (viewFirst) {
            delete view; // while shown, as when the library window's content is replaced
            QTest::mouseMove(owner, QPoint(20, 50));
            delete controller;
        } else {
            delete controller;
            QTest::mouseMove(view->viewport(), QPoint(20, 50));
        }
        delete owner;
    }
}
