/*
 * Drives the document list view in its two forms, table and cards, and the pane beside it that
 * shows an empty state, one document or a dashboard. The ListForms tests work on the fixture's
 * context without a library and check stored layout, marks, clicks and widths. The ListDestination
 * tests open a real library in a temporary folder, because the pane is built for a view that has
 * one. They install static factories, which must be cleared again before the test ends.
 */
#include "../ListFixture.h"
#include "SyncHarness.h"
#include "TestSupport.h"
#include "foundation/QmDefaults.h"
#include "library/ui/ZEPlaceholderViewController.h"
#include "uikit/ZELocalization.h"
#include "list/ZEDocumentArrayController.h"
#include "list/ZEDocumentListController.h"
#include "list/ui/DocumentListDestinationManager.h"
#include "list/ui/ZEDocumentCellDelegate.h"
#include "list/ui/ZEDocumentListViewController.h"
#include "model/DocumentSchema.h"
#include "platform/objectstore/QmManagedObjectContext.h"

#include <QCoreApplication>
#include <QHeaderView>
#include <QMenu>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QShowEvent>
#include <QTest>

#include "uikit/ZETableView.h"

namespace
{

class ListForms : public ListFixture
{
protected:
    // A file in the temporary folder, so the settings of the person running the tests are neither
    // read nor changed.
    QString defaultsFile() { return tmp.filePath("defaults.ini"); }
    testsupport::TempFolder tmp;
};

// The ids in stored order, which is the order on screen from left to right. A missing key gives an
// empty list, since an invalid QVariant converts to one.
QStringList storedIds(QmDefaults &defaults)
{
    QStringList ids;
    for (const QVariant &e : defaults.value("ZEDocumentTableView.columnConfig").toList())
        ids << e.toMap().value("id").toString();
    return ids;
}

} // namespace

TEST_F(ListForms, TheTableKeepsItsColumnsAndSortInTheUserDefaultsAndRestoringWritesNothing)
{
    doc("a", "1");
    doc("b", "2");
    save();
    QmDefaults defaults(defaultsFile());
    {
        // The inner block destroys this view before the stored layout is edited by hand, so it
        // cannot write over the edit.
        ZEDocumentListViewController view(moc, nullptr);
        // The defaults are handed over before the table form is switched on, so the table can take
        // its layout from them.
        view.setLayoutDefaults(&defaults);
        view.setTableForm(true);
        EXPECT_FALSE(defaults.contains("ZEDocumentTableView.columnConfig")) << "first launch: nothing written";
        EXPECT_FALSE(defaults.contains("ZEDocumentTableView.sortConfig"));
        QHeaderView *header = view.tableView()->horizontalHeader();
        // moveSection() counts by position on screen, hence the visualIndex() call, whereas
        // resizeSection() below takes the column's own number.
        header->moveSection(header->visualIndex(ZEDocumentArrayController::GrossColumn), 0);
        header->resizeSection(ZEDocumentArrayController::TitleColumn, 333);
        EXPECT_EQ(storedIds(defaults).value(0), "gross");
        EXPECT_EQ(storedIds(defaults).size(), ZEDocumentArrayController::ColumnCount) << "hidden columns too";
        // Stands in for a click on the header; the signal carries the column's own number, not its
        // position.
        Q_EMIT header->sectionClicked(ZEDocumentArrayController::GrossColumn);
        // value(0) on an empty list gives an empty map, so a sort that was not stored fails the
        // check below instead of crashing.
        const QVariantMap sort = defaults.value("ZEDocumentTableView.sortConfig").toList().value(0).toMap();
        EXPECT_EQ(sort.value("key"), "gross");
    }
    // A column that no longer exists is skipped; a hidden flag is taken.
    QVariantList config = defaults.value("ZEDocumentTableView.columnConfig").toList();
    // The stored order now starts with gross, then date. Inserting at 1 gives gross, vanished,
    // date, which is why the date entry is taken from 2 in the next step.
    config.insert(1, QVariantMap { { "id", "vanished" }, { "width", 50.0 }, { "hidden", false } });
    QVariantMap date = config.takeAt(2).toMap();
    date["hidden"] = true;
    // toMap() returned a copy, so the changed entry has to be put back, at the same place.
    config.insert(2, date);
    defaults.setValue("ZEDocumentTableView.columnConfig", config);
    // Taken after the edit and still holding the vanished column. If restoring wrote the layout
    // back, that entry would be lost and the comparison below would fail.
    const QVariant before = defaults.value("ZEDocumentTableView.columnConfig");
    ZEDocumentListViewController again(moc, nullptr);
    again.setLayoutDefaults(&defaults);
    again.setTableForm(true);
    QHeaderView *header = again.tableView()->horizontalHeader();
    // Gross is still first and Title still 333 wide, so the skipped entry has not shifted the
    // columns after it.
    EXPECT_EQ(header->logicalIndex(0), int(ZEDocumentArrayController::GrossColumn));
    EXPECT_TRUE(header->isSectionHidden(ZEDocumentArrayController::DateColumn));
    EXPECT_EQ(header->sectionSize(ZEDocumentArrayController::TitleColumn), 333);
    EXPECT_EQ(again.arrayController()->sortKey(), "gross");
    EXPECT_EQ(defaults.value("ZEDocumentTableView.columnConfig"), before) << "restoring writes nothing";

    // A sort key that is not offered reads "date".
    defaults.setValue("ZEDocumentTableView.sortConfig",
        QVariantList { QVariantMap { { "key", "content" }, { "ascending", true } } });
    // A new view again, because the sort is read when the defaults are handed over and the table
    // is set up, not when the stored value changes.
    ZEDocumentListViewController third(moc, nullptr);
    third.setLayoutDefaults(&defaults);
    third.setTableForm(true);
    EXPECT_EQ(third.arrayController()->sortKey(), "date");
}

TEST_F(ListForms, CardsShowTheMarksOfTheNodeTheListShows)
{
    auto *dup = doc("dup");
    dup->setValue("confirmed", true);
    dup->setValue("statusCode", 333);
    auto *starred = doc("starred");
    starred->setValue("star", true);
    save();
    ZEDocumentListViewController view(moc, nullptr);
    view.setTableForm(false);
    EXPECT_TRUE(view.tableView()->isHidden());
    EXPECT_FALSE(view.cardView()->isHidden());
    // Looks the row up by title on each call, as a change of node can reorder the rows. An unknown
    // title is reported as a failure and answered with default marks, so the test runs on.
    const auto marksOf = [&](const QString &title) {
        ZEDocumentArrayController *array = view.arrayController();
        for (int r = 0; r < array->rowCount(); ++r)
            if (array->index(r, 0).data(ZEDocumentArrayController::TitleRole) == title)
                return view.cellDelegate()->marksForIndex(array->index(r, 0));
        ADD_FAILURE() << title.toStdString();
        return ZEDocumentCellMarks();
    };
    // The same document is asked for its marks under two nodes; only the node differs, so the mark
    // must come from it and not from the document alone.
    view.setRepresentedObject(ZETreeObject::make("filter/recent"));
    EXPECT_TRUE(marksOf("dup").duplicate) << "a duplicate only in the recent imports";
    view.setRepresentedObject(ZETreeObject::make("all"));
    EXPECT_FALSE(marksOf("dup").duplicate);
    EXPECT_TRUE(marksOf("starred").star);
    // "starred" was never confirmed, unlike "dup", so it carries this mark as well.
    EXPECT_TRUE(marksOf("starred").unconfirmed);
}

TEST_F(ListForms, AClickedCardSelectsItsDocument)
{
    doc("first");
    doc("second");
    save();
    ZEDocumentListViewController view(moc, nullptr);
    view.setTableForm(false);
    view.setRepresentedObject(ZETreeObject::make("all"));
    // visualRect() below needs a laid-out view, so the size is set and the view shown before a
    // card is located.
    view.resize(600, 400);
    view.show();
    QListView *cards = view.cardView();
    ZEDocumentArrayController *array = view.arrayController();
    ASSERT_EQ(array->rowCount(), 2);
    // The second card, so a first row that happened to be selected already could not pass for the
    // click.
    const QModelIndex card = cards->model()->index(1, cards->modelColumn());
    // Sent to the viewport, because that is the widget that receives the mouse in an item view and
    // whose coordinates visualRect() uses.
    QTest::mouseClick(cards->viewport(), Qt::LeftButton, {}, cards->visualRect(card).center());
    EXPECT_EQ(array->selectedUids(), QStringList{array->uidAt(1)});
}

// Cards follow the width of the list: made narrower after it first showed (the user drags the
// divider), a card still ends at the list's edge, so its amount stays in view.
TEST_F(ListForms, CardsFollowTheListWidth)
{
    doc("first");
    save();
    ZEDocumentListViewController view(moc, nullptr);
    view.setTableForm(false);
    view.setRepresentedObject(ZETreeObject::make("all"));
    QListView *cards = view.cardView();
    const QModelIndex card = cards->model()->index(0, cards->modelColumn());
    // The order matters: 900 comes first, so 400 tests a view that has to shrink its cards after
    // they were laid out wide.
    for (const int width : { 900, 400 }) {
        view.resize(width, 400);
        view.show();
        // Lets pending resize and layout events run before the cards are measured.
        QCoreApplication::processEvents();
        EXPECT_LE(cards->visualRect(card).right(), cards->viewport()->width()) << width;
        // The two checks bracket the width: in a viewport of 380 a card must be at least 378 wide
        // and must not end beyond the right edge.
        EXPECT_GE(cards->visualRect(card).width(), cards->viewport()->width() - 2) << width;
    }
}

TEST(ListDestination, EmptyStateDetailForOneAndDashboardOtherwise)
{
    testsupport::TempFolder tmp;
    const QString libraryPath = tmp.filePath("Books.belvora");
    createLibrary(libraryPath);
    auto device = SimDevice::make("pane", QUrl::fromLocalFile(libraryPath + "/"), tmp.filePath("support"));
    ASSERT_TRUE(device->open());
    QStringList shown;
    // The second factory notes each document handed to the detail view, with "-" for none. It
    // captures a local list by reference, so the factories are reset before that list goes away.
    DocumentListDestinationManager::setFactories({
        [](const std::shared_ptr<ZEBelvoraLibrary> &) { return new QWidget; },
        [&](QWidget *, DocumentSchema *doc) { shown << (doc ? doc->title() : QStringLiteral("-")); },
        [](const std::shared_ptr<ZEBelvoraLibrary> &, ZEDocumentArrayController *) { return new QWidget; },
    });
    {
        ZEDocumentListViewController view(device->library()->shared_from_this());
        view.setTableForm(true);
        view.setRepresentedObject(ZETreeObject::make("all"));
        // A show event sent by hand, without putting a window on the screen; the destination
        // manager is expected to exist once the view has handled it.
        QShowEvent show;
        QCoreApplication::sendEvent(&view, &show);
        ASSERT_TRUE(view.destinationManager());
        EXPECT_EQ(view.destinationManager()->shown(), DocumentListDestinationManager::Shown::EmptyState);
        for (const char *title : { "one", "two" }) {
            auto *d = DocumentSchema::qmNewDocument(device->context());
            d->setValue("title", QString::fromLatin1(title));
        }
        ASSERT_TRUE(device->context()->qmSaveAndHandleError());
        // The documents were added after the list was filled, so it is refreshed first and the
        // pane then asked to choose again.
        view.listController()->refreshList();
        view.destinationManager()->showSelectedViewController();
        EXPECT_EQ(view.destinationManager()->shown(), DocumentListDestinationManager::Shown::Dashboard)
            << "rows, nothing selected";
        const QStringList uids = view.arrayController()->arrangedUids();
        // One selected row gives the detail view; both rows together, further down, give the
        // dashboard again.
        view.arrayController()->setSelectedUids({ uids.first() });
        EXPECT_EQ(view.destinationManager()->shown(), DocumentListDestinationManager::Shown::Detail);
        QWidget *detail = view.destinationManager()->detailViewController();
        view.arrayController()->setSelectedUids({ uids.last() });
        EXPECT_EQ(view.destinationManager()->detailViewController(), detail) << "the same detail view, reused";
        view.arrayController()->setSelectedUids(uids);
        EXPECT_EQ(view.destinationManager()->shown(), DocumentListDestinationManager::Shown::Dashboard);
        // At least the two titles and the "-" for letting go. Asserted, since last() must not be
        // called on an empty list.
        ASSERT_GE(shown.size(), 3);
        EXPECT_EQ(shown.last(), "-") << "the detail view lets go of its document when it goes out of sight";
        view.performDeinit();
    }
    DocumentListDestinationManager::setFactories({});
    device->close();
}

// An empty trash or filter of a library with documents says the view is empty; only a library
// without documents asks for a first import.
TEST(ListDestination, AnEmptyViewOfALibraryWithDocumentsIsNoFirstImport)
{
    testsupport::TempFolder tmp;
    const QString libraryPath = tmp.filePath("Books.belvora");
    createLibrary(libraryPath);
    auto device = SimDevice::make("pane", QUrl::fromLocalFile(libraryPath + "/"), tmp.filePath("support"));
    ASSERT_TRUE(device->open());
    DocumentListDestinationManager::setFactories({
        [](const std::shared_ptr<ZEBelvoraLibrary> &) { return new QWidget; },
        [](QWidget *, DocumentSchema *) {},
        [](const std::shared_ptr<ZEBelvoraLibrary> &, ZEDocumentArrayController *) { return new QWidget; },
    });
    // A trash node built by hand, with a predicate that takes archived documents which are not
    // deleted.
    auto trash = ZETreeObject::make(QStringLiteral("Trash"), ZETreeObject::Kind::Trash);
    trash->setUid(QStringLiteral("trash"));
    trash->predicate = QmKey("archived").isTrue() && QmKey("deleted_").isNotTrue();
    trash->trash = true;
    // Builds a new view on each call, so the texts reflect what the library holds at that moment.
    const auto shownTexts = [&](const ZETreeObjectPtr &node) {
        ZEDocumentListViewController view(device->library()->shared_from_this());
        view.setRepresentedObject(node);
        QShowEvent show;
        QCoreApplication::sendEvent(&view, &show);
        QStringList texts;
        // A plain return instead of an ASSERT, which gtest allows only in functions returning
        // void. The empty list then fails the caller's comparison.
        if (!view.destinationManager())
            return texts;
        view.listController()->refreshList();
        view.destinationManager()->showSelectedViewController();
        EXPECT_EQ(view.destinationManager()->shown(), DocumentListDestinationManager::Shown::EmptyState);
        auto *placeholder = view.findChild<ZEPlaceholderViewController *>();
        // isVisibleTo() asks whether the button would show along with its placeholder. isVisible()
        // would be false here in any case, as the view never comes onto the screen.
        if (placeholder)
            texts << placeholder->textField()->text()
                  << (placeholder->helpButton()->isVisibleTo(placeholder) ? QStringLiteral("help") : QStringLiteral("no help"));
        view.performDeinit();
        return texts;
    };
    EXPECT_EQ(shownTexts(trash), (QStringList { qmLocalized(QStringLiteral("placeholder.title")), QStringLiteral("help") }));
    // This document is not archived, so the trash stays empty while the library no longer is; only
    // the wording may change.
    auto *doc = DocumentSchema::qmNewDocument(device->context());
    doc->setTitle(QStringLiteral("Receipt"));
    ASSERT_TRUE(device->context()->qmSaveAndHandleError());
    EXPECT_EQ(shownTexts(trash),
        (QStringList { qmLocalized(QStringLiteral("placeholder.emptyView.title")), QStringLiteral("no help") }));
    DocumentListDestinationManager::setFactories({});
    device->close();
}
