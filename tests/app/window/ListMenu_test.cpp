#include "ProgramWindow.h"

#include <QContextMenuEvent>

using namespace programwindow;

namespace
{
class ListMenuTest : public ProgramWindowTest
{
};

// Chooses the item of the open context menu whose data is `action`.
void chooseInPopup(const QByteArray &action, bool *chosen)
{
    auto *timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, timer, [timer, action, chosen] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (!menu)
            return;
        timer->stop();
        timer->deleteLater();
        for (QAction *a : menu->actions())
            if (a->data().toByteArray() == action && a->isVisible() && a->isEnabled()) {
                menu->setActiveAction(a);
                QTest::keyClick(menu, Qt::Key_Return);
                *chosen = true;
                return;
            }
        menu->close();
    });
    timer->start(20);
}
} // namespace

// A right-click on a row of the table (first row included) gives the menu of that row: its Move
// to Trash trashes the clicked document, not the one above it.
TEST_F(ListMenuTest, ARightClickOnATableRowActsOnThatRow)
{
    QStringList uids;
    const auto library
        = openWithDocuments(makeLibrary(QStringLiteral("A.belvora-space")), { "One", "Two", "Three" }, &uids);
    ASSERT_TRUE(library);
    list()->setTableForm(true);
    ZETableView *table = list()->tableView();
    ZEDocumentArrayController *array = list()->arrayController();
    for (int row : { 0, 1 }) {
        SCOPED_TRACE(row);
        const QString uid = array->uidAt(row);
        const QRect rect = table->visualRect(array->index(row, ZEDocumentArrayController::TitleColumn));
        // Below the middle of the row: an offset by the header's height lands on the next row up.
        const QPoint pos(rect.center().x(), rect.top() + rect.height() * 3 / 4);
        bool chosen = false;
        chooseInPopup("doTrash", &chosen);
        // What the window system sends for a right-click: the event goes to the viewport.
        QContextMenuEvent event(QContextMenuEvent::Mouse, pos, table->viewport()->mapToGlobal(pos));
        QApplication::sendEvent(table->viewport(), &event);
        ASSERT_TRUE(testsupport::waitUntil([&] { return chosen; }));
        EXPECT_EQ(list()->clickedUid(), uid);
        auto *doc = dynamic_cast<DocumentSchema *>(BaseSchema::qmGetRecord(library->moc(), uid));
        ASSERT_TRUE(doc);
        EXPECT_TRUE(testsupport::waitUntil([&] { return doc->qmIsArchived(); }))
            << "the clicked row is trashed";
        EXPECT_EQ(library->moc()->qmCount(DocumentSchema::kEntity, qmPredicateActive()), 3 - row - 1);
    }
}
