/*
 * Exercises the list view as a whole: the filter bar, the commands and their availability, the
 * context menu and the choice of documents for export. Each test stores a few documents, shows
 * them through a node and then acts on the view, reading the outcome from its array controller.
 * Selections and the right-clicked document are held as uids, which keeps them valid when rows
 * move. The copy handler is static and has to be reset by the test that sets it.
 */
#include "../ListFixture.h"
#include "list/ZEDocumentArrayController.h"
#include "list/ZEDocumentListController.h"
#include "list/ui/ZEDocumentListViewController.h"
#include "list/ui/ZEFilterViewController.h"

#include <QAction>
#include <QCoreApplication>
#include <QMenu>
#include <QToolButton>

#include "uikit/ZETableView.h"

namespace {

class ListView : public ListFixture
{
};

// Finds a menu entry by its visible text and returns null if there is none, so a caller has to
// check before using it.
QAction *action(QToolButton *button, const QString &text)
{
    for (QAction *a : button->menu()->actions())
        if (a->text() == text)
            return a;
    return nullptr;
}

TEST_F(ListView, FilterBarChoicesNarrowTheRowsAndStartOverPerNode)
{
    auto *contact = record(ContactSchema::kEntity, QStringLiteral("ACME"));
    doc(QStringLiteral("plain"));
    auto *starred = doc(QStringLiteral("starred"));
    starred->setValue(QStringLiteral("star"), true);
    starred->setValue(QStringLiteral("contact"), contact->uid());
    save();
    ZEDocumentListViewController view(moc, nullptr);
    view.setRepresentedObject(ZETreeObject::make(QStringLiteral("all")));
    EXPECT_EQ(view.arrayController()->rowCount(), 2);

    ZEFilterViewController *bar = view.filterViewController();
    QToolButton *features = bar->button(ZEFilterModel::Features);
    QAction *star = action(features, QStringLiteral("Starred"));
    ASSERT_TRUE(star);
    star->trigger();
    EXPECT_EQ(view.arrayController()->rowCount(), 1);
    EXPECT_TRUE(features->isChecked());
    EXPECT_TRUE(action(features, QStringLiteral("Starred"))->isChecked());
    // Compares only the beginning, leaving room for whatever the button adds after the name of the
    // choice.
    EXPECT_TRUE(features->text().startsWith(QStringLiteral("Starred")));

    // A contact node: the contact button is hidden and the bar is back at "All".
    view.setRepresentedObject(ZETreeObject::make(QStringLiteral("ACME"), ZETreeObject::Kind::Contact));
    EXPECT_TRUE(bar->button(ZEFilterModel::Contact)->isHidden());
    EXPECT_FALSE(bar->button(ZEFilterModel::Period)->isHidden());
    EXPECT_FALSE(features->isChecked());
    EXPECT_FALSE(bar->predicate());
    // This node is given no predicate, so both documents are back, even "plain", which has no
    // contact. A star filter left over from the previous node would leave one row.
    EXPECT_EQ(view.arrayController()->rowCount(), 2);
    for (QAction *a : features->menu()->actions())
        EXPECT_FALSE(a->isChecked()) << a->text().toStdString();
}

TEST_F(ListView, CommandsNeedASelectionAndCopyHandsOverTheSelectedDocuments)
{
    doc(QStringLiteral("a"));
    doc(QStringLiteral("b"));
    save();
    ZEDocumentListViewController view(moc, nullptr);
    view.setRepresentedObject(ZETreeObject::make(QStringLiteral("all")));
    // Nothing is selected yet, so each command that acts on documents must be off, while sorting
    // concerns the whole list and stays on.
    for (const char *command : { "doTrash", "doConfirm", "doFlag", "copy" })
        EXPECT_FALSE(view.validateAction(command)) << command;
    EXPECT_TRUE(view.validateAction("doSortByDate"));

    QStringList copied;
    // The handler is static and captures the local list by reference, so it is removed right after
    // the copy.
    ZEDocumentListViewController::setCopyHandler([&](const QList<DocumentSchema *> &docs, ZEBelvoraLibrary *) {
        for (DocumentSchema *d : docs)
            copied << d->title();
    });
    view.arrayController()->setSelectedUids(view.arrayController()->arrangedUids());
    EXPECT_TRUE(view.validateAction("doTrash"));
    view.copy(nullptr);
    ZEDocumentListViewController::setCopyHandler({});
    // Sorted because this test is about which documents are copied, not about their order.
    copied.sort();
    EXPECT_EQ(copied, (QStringList{ "a", "b" }));

    view.doFlag(nullptr);
    for (DocumentSchema *d : view.selectedDocs())
        EXPECT_TRUE(d->star());
    // After this call the view offers no commands, not even sorting, which needed no selection
    // before.
    view.performDeinit();
    EXPECT_FALSE(view.validateAction("doSortByDate"));
}

} // namespace

namespace {

TEST_F(ListView, ContextMenuSelectsTheClickedRowAndKeepsItByUid)
{
    doc(QStringLiteral("a"));
    doc(QStringLiteral("b"));
    save();
    ZEDocumentListViewController view(moc, nullptr);
    // The view needs a size and a layout before the rectangles of its rows can be used as click
    // positions.
    view.resize(600, 300);
    view.setRepresentedObject(ZETreeObject::make(QStringLiteral("all")));
    view.show();
    QCoreApplication::processEvents();
    ZETableView *table = view.tableView();
    const QRect second = table->visualRect(view.arrayController()->index(1, 0));
    // Three row heights below the last row, inside the table but on no document. With rows 20
    // high, the second ends at 39 and the point lies at 99.
    const QPoint below(5, second.bottom() + 3 * second.height());
    // Below the rows: the menu for the selection as it is, no right-clicked document (to merge into).
    ZEDocumentArrayController *array = view.arrayController();
    array->setSelectedUids(array->arrangedUids());
    const auto belowMenu = view.menuForView(table, below);
    // The result is an optional pointer, so both the optional and the menu in it are checked.
    ASSERT_TRUE(belowMenu && *belowMenu);
    EXPECT_TRUE(view.clickedUid().isEmpty());
    EXPECT_EQ(array->selectedUids().size(), 2);
    EXPECT_FALSE(view.validateAction("doMergeDocuments"));
    // Cleared so that the selection checked next can only come from the right click.
    array->setSelectedUids({});
    const auto menu = view.menuForView(table, second.center());
    ASSERT_TRUE(menu && *menu);
    const QString clicked = view.arrayController()->uidAt(1);
    EXPECT_EQ(view.clickedUid(), clicked);
    EXPECT_EQ(view.arrayController()->selectedUids(), QStringList{ clicked });
    // The table's column menu is no command menu of the list: its items stay as they are.
    QMenu *columns = table->columnMenu();
    ASSERT_FALSE(columns->actions().isEmpty());
    view.updateMenuVisibility(columns);
    for (QAction *a : columns->actions())
        EXPECT_TRUE(a->isEnabled() && a->isVisible()) << a->text().toStdString();
    view.updateMenuVisibility(*menu);
    // Counts the usable entries, leaving out separators, which are actions too. At least one must
    // remain enabled for a selected document.
    int enabled = 0;
    for (QAction *a : (*menu)->actions())
        enabled += !a->isSeparator() && a->isEnabled();
    EXPECT_GT(enabled, 0);
    // A re-sort moves the row; the clicked document stays the same one.
    view.listController()->setSortAscending(!view.listController()->sortAscending());
    EXPECT_EQ(view.clickedUid(), clicked);
    EXPECT_EQ(view.arrayController()->selectedUids(), QStringList{ clicked });
}

} // namespace

TEST_F(ListView, ExportTakesTheSelectionElseEveryRowInListOrder)
{
    doc(QStringLiteral("a"));
    doc(QStringLiteral("b"));
    doc(QStringLiteral("c"));
    save();
    ZEDocumentListViewController view(moc, nullptr);
    view.setRepresentedObject(ZETreeObject::make(QStringLiteral("all")));
    const auto titles = [&] {
        QStringList t;
        for (DocumentSchema *d : view.exportedDocs())
            t << d->title();
        return t;
    };
    // The expected titles come from the list's own arrangement, so the test holds whatever the
    // default sort is.
    QStringList rows;
    for (DocumentSchema *d : view.arrayController()->records(view.arrayController()->arrangedUids()))
        rows << d->title();
    EXPECT_EQ(titles(), rows) << "nothing selected: every row";
    // The third row rather than the first, so an export that simply took the top of the list would
    // fail.
    view.arrayController()->setSelectedUids({ view.arrayController()->uidAt(2) });
    EXPECT_EQ(titles(), QStringList { rows.at(2) });
    EXPECT_FALSE(view.validateAction("doExport")) << "no library, no exporter";
}
