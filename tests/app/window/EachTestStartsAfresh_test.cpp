#include "ProgramWindow.h"

#include "tree/ui/ZETreeController.h"

using namespace programwindow;

namespace
{
class EachTestStartsAfreshTest : public ProgramWindowTest
{
protected:
    // A click on the sidebar's row of the node.
    void clickNode(const QString &uid)
    {
        ZETreeController *tree = sidebar()->treeController();
        const QModelIndex index = tree->itemForUID(uid);
        ASSERT_TRUE(index.isValid()) << qPrintable(uid);
        ZETreeView *view = tree->treeView();
        view->scrollTo(index);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, view->visualRect(index).center());
    }
};
} // namespace

// The program keeps the sidebar's last node for its next start. A test that leaves the trash
// selected must not make the next test of the same process open its library on the trash, where
// the documents it made never show.
TEST_F(EachTestStartsAfreshTest, WhereOneTestLeftTheSidebarIsNotWhereTheNextStarts)
{
    QStringList uids;
    ASSERT_TRUE(
        openWithDocuments(makeLibrary(QStringLiteral("A.belvora-space")), { QStringLiteral("Rent") }, &uids));
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return sidebar()->treeController()->itemForUID(QStringLiteral("trash")).isValid(); }));
    clickNode(QStringLiteral("trash"));
    ASSERT_TRUE(
        testsupport::waitUntil([&] { return list() && list()->arrayController()->rowOfUid(uids[0]) < 0; }));

    // What the test runner does between two tests of one process.
    TearDown();
    SetUp();

    QStringList next;
    const auto library = openWithDocuments(
        makeLibrary(QStringLiteral("B.belvora-space")), { QStringLiteral("Phone") }, &next);
    ASSERT_TRUE(library);
    const ZETreeObject *node = sidebar()->treeController()->selectedNode();
    EXPECT_EQ((node ? node->uid() : QString()).toStdString(), "all");
}
