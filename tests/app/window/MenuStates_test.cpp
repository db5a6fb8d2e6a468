#include "MenuClicks.h"
#include "ProgramWindow.h"

#include "assets/DocumentAssets.h"
#include "foundation/QmNotificationCenter.h"
#include "foundation/QmNotificationNames.h"
#include "library/ui/ZEActionRouter.h"
#include "model/SettingsSchema.h"
#include "uikit/ZELocalization.h"

#include <QClipboard>
#include <QFile>

using namespace programwindow;

namespace
{
// The states the menus are checked in.
enum State { Empty, NoSelection, OneDocument, TwoDocuments, Locked, InTrash, TrashShown, StateCount };
const char *const kStateNames[] = { "nothing in the library", "no selection", "one document", "two documents",
    "a locked document", "a document in the trash", "the trash shown" };

class MenuStatesTest : public ProgramWindowTest
{
protected:
    // "Rent" has a file, "Phone" has none; `locked` confirms Rent in a revision-safe library,
    // `trashed` moves Phone to the trash.
    std::shared_ptr<ZEBelvoraLibrary> openLibrary(State state)
    {
        const auto library = openWindow(makeLibrary(QStringLiteral("Menus%1.belvora-space").arg(int(state))));
        if (!library || state == Empty)
            return library;
        QmManagedObjectContext *moc = library->moc();
        QFile pdf(testsupport::fixturePath(QStringLiteral("pdf/cropped-invoice.pdf")));
        EXPECT_TRUE(pdf.open(QIODevice::ReadOnly));
        auto *rent = DocumentSchema::qmNewDocument(moc);
        rent->setValue(QStringLiteral("title"), QStringLiteral("Rent"));
        rent->setValue(QStringLiteral("date"), QDateTime::currentDateTime());
        qmSetAsset(*rent, pdf.readAll(), QStringLiteral("rent"), QStringLiteral("application/pdf"));
        auto *phone = DocumentSchema::qmNewDocument(moc);
        phone->setValue(QStringLiteral("title"), QStringLiteral("Phone"));
        phone->setValue(QStringLiteral("date"), QDateTime::currentDateTime().addDays(-1));
        if (state == Locked) {
            SettingsSchema::qmSingleton(moc)->setValue(QStringLiteral("sRevisionSafetyMode"), qint64(1));
            rent->setValue(QStringLiteral("confirmed"), true);
        }
        if (state == InTrash || state == TrashShown)
            phone->setValue(QStringLiteral("archived"), true);
        rentUid = rent->uid();
        phoneUid = phone->uid();
        EXPECT_TRUE(library->saveDocument());
        moc->undoManager()->removeAllActions(); // as opened with these documents
        if (state == TrashShown)
            QmNotificationCenter::defaultCenter().post(
                qm_shouldSelectTreeNode, nullptr, { { QStringLiteral("node"), QStringLiteral("trash") } });
        const QString shown = state == TrashShown ? phoneUid : rentUid;
        EXPECT_TRUE(testsupport::waitUntil(
            [&] { return list() && list()->isVisible() && list()->arrayController()->rowOfUid(shown) >= 0; },
            30000));
        switch (state) {
        case NoSelection:
            listView()->setFocus(Qt::OtherFocusReason);
            break;
        case OneDocument:
        case Locked:
        case InTrash:
            clickRow(rentUid);
            // Its file loads beside the list; the PDF menu acts once it shows.
            EXPECT_TRUE(testsupport::waitUntil(
                [&] { return ZEActionRouter::validateAction("zoomIn", window()); }, 30000));
            break;
        case TwoDocuments:
            clickRow(rentUid);
            clickRow(phoneUid, Qt::ControlModifier);
            break;
        case TrashShown:
            clickRow(phoneUid);
            break;
        default:
            break;
        }
        return library;
    }

    // Opens the menu with a click on its title, as a user does, and reads the enabled state of
    // its items (by object name); closes it again.
    QMap<QString, bool> openAndRead(const QString &menuName)
    {
        QMap<QString, bool> enabled;
        QMenuBar *bar = window()->menuBar();
        QAction *top = nullptr;
        for (QAction *a : bar->actions())
            if (a->menu() && a->menu()->objectName() == menuName)
                top = a;
        EXPECT_TRUE(top) << menuName.toStdString();
        if (!top)
            return enabled;
        window()->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(window()));
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(top).center());
        EXPECT_TRUE(testsupport::waitUntil([&] { return top->menu()->isVisible(); }));
        for (QAction *a : top->menu()->actions()) {
            if (a->isSeparator())
                continue;
            const QString name = a->menu() ? a->menu()->objectName() : a->objectName();
            EXPECT_FALSE(name.isEmpty()) << shownText(a->text()).toStdString() << " is not known to the test";
            enabled[name + (a->data().isValid() ? a->data().toString() : QString())] = a->isEnabled();
        }
        QTest::keyClick(top->menu(), Qt::Key_Escape);
        QTest::keyClick(bar, Qt::Key_Escape);
        EXPECT_TRUE(testsupport::waitUntil([&] { return !top->menu()->isVisible(); }));
        return enabled;
    }

    QString rentUid, phoneUid;
};

// When each item of the menu bar must be enabled, per state (columns in the order of State):
// '+' on, '-' off.
const struct {
    const char *menu, *item, *on;
} kItems[] = {
    { "libraryMenu", "doNewEntry", "+++++++" },
    { "libraryMenu", "doImport", "+++++++" },
    { "libraryMenu", "doImportFolder", "+++++++" },
    { "libraryMenu", "doSync", "+++++++" },
    { "libraryMenu", "doSyncFull", "+++++++" },
    { "libraryMenu", "doVerifyLibrary", "+++++++" },
    { "libraryMenu", "doTrashDeletePermanentlyAll", "-----++" },
    // A plain print needs a document with a file: Phone alone has none.
    { "libraryMenu", "printDocument", "-+++++-" },
    { "libraryMenu", "exportLibrary", "-++++++" },
    { "libraryMenu", "reportLibrary", "-++++++" },
    { "libraryMenu", "watchedFolders", "+++++++" },
    { "libraryMenu", "scanner", "+++++++" },
    { "libraryMenu", "scannerFiles", "+++++++" },
    { "libraryMenu", "newLibrary", "+++++++" },
    { "libraryMenu", "newLibraryFolder", "+++++++" },
    { "libraryMenu", "newSampleLibrary", "+++++++" },
    { "libraryMenu", "newSampleLibraryFolder", "+++++++" },
    { "libraryMenu", "saveCopy", "+++++++" },
    { "libraryMenu", "saveCopyFolder", "+++++++" },
    { "libraryMenu", "openLibrary", "+++++++" },
    { "libraryMenu", "openRecent", "+++++++" },
    { "libraryMenu", "closeLibrary", "+++++++" },
    { "libraryMenu", "quit", "+++++++" },
    { "editMenu", "undo", "-------" },
    { "editMenu", "redo", "-------" },
    { "editMenu", "cut", "-------" },
    { "editMenu", "copy", "--+++++" },
    { "editMenu", "paste", "-------" }, // the clipboard is empty
    { "editMenu", "doDelete", "--++-++" },
    { "editMenu", "selectAll", "-++++++" },
    { "editMenu", "doShowSearch", "+++++++" },
    { "editMenu", "doShowSearchUsingClipboard", "+++++++" },
    { "documentsMenu", "doDuplicateEntry", "--+++++" },
    // From the menu bar the documents merge into the current row's (Phone): Rent brings a file.
    { "documentsMenu", "doMergeDocuments", "---+---" },
    { "documentsMenu", "doConfirm", "--++-++" },
    { "documentsMenu", "doConfirmAndPaid", "--++-++" },
    { "documentsMenu", "doUnconfirm", "-------" },
    { "documentsMenu", "doFlag", "--+++++" },
    { "documentsMenu", "doExport", "-++++++" },
    { "documentsMenu", "doReport", "-++++++" },
    { "documentsMenu", "doPrintDocuments", "-+++++-" },
    { "documentsMenu", "doPrintDocumentsDuplex", "-+++++-" },
    { "documentsMenu", "doPrintFormatted", "-++++++" },
    { "documentsMenu", "doPrintFormattedDuplex", "-++++++" },
    { "documentsMenu", "doShare", "-++++++" },
    { "documentsMenu", "doOpenDocument", "--++++-" },
    { "documentsMenu", "doRevealInFileManager", "--++++-" },
    { "documentsMenu", "doOpenOriginal", "-------" }, // the file was stored without an original
    { "documentsMenu", "doTrash", "--++-+-" },
    { "documentsMenu", "doTrashRestore", "------+" },
    { "documentsMenu", "doTrashDeletePermanently", "------+" },
    { "documentsMenu", "sortMenu", "+++++++" },
    { "documentsMenu", "doUpdateViewMode0", "+++++++" },
    { "documentsMenu", "doUpdateViewMode1", "+++++++" },
    // The PDF pane shows Rent's file (one page: there is no other page to go to).
    { "pdfMenu", "setPDFDisplayModeSingle", "--+-++-" },
    { "pdfMenu", "setPDFDisplayModeSingleContinuous", "--+-++-" },
    { "pdfMenu", "setPDFDisplayModeTwoUp", "--+-++-" },
    { "pdfMenu", "setPDFDisplayModeTwoUpContinuous", "--+-++-" },
    { "pdfMenu", "togglePDFAutoScales", "--+-++-" },
    { "pdfMenu", "setPDFActualSize", "--+-++-" },
    { "pdfMenu", "zoomIn", "--+-++-" },
    { "pdfMenu", "zoomOut", "--+-++-" },
    { "pdfMenu", "goToNextPage", "-------" },
    { "pdfMenu", "goToPreviousPage", "-------" },
    { "pdfMenu", "goToFirstPage", "-------" },
    { "pdfMenu", "goToLastPage", "-------" },
    { "pdfMenu", "togglePDFControlsHUD", "--+-++-" },
    { "helpMenu", "doSearchHelp", "+++++++" },
    { "helpMenu", "doOpenImportHelpPage", "+++++++" },
};
} // namespace

// Each menu of the menu bar, opened with a click in each state, shows exactly the items enabled
// that can act there.
TEST_F(MenuStatesTest, EachItemIsEnabledExactlyWhenItCanAct)
{
    for (int s = 0; s < StateCount; ++s) {
        SCOPED_TRACE(kStateNames[s]);
        QGuiApplication::clipboard()->clear();
        const auto library = openLibrary(State(s));
        ASSERT_TRUE(library);
        QMap<QString, QMap<QString, bool>> menus;
        for (const auto &row : kItems) {
            const QString menu = QString::fromLatin1(row.menu);
            if (!menus.contains(menu))
                menus.insert(menu, openAndRead(menu));
            const QMap<QString, bool> &items = menus[menu];
            const QString item = QString::fromLatin1(row.item);
            ASSERT_TRUE(items.contains(item)) << row.menu << " has no " << row.item;
            EXPECT_EQ(items.value(item), row.on[s] == '+') << row.menu << " > " << row.item;
        }
        // Every named item of these menus is in the table.
        for (auto menu = menus.begin(); menu != menus.end(); ++menu)
            for (const QString &item : menu->keys()) {
                bool listed = false;
                for (const auto &row : kItems)
                    listed |= menu.key() == QLatin1String(row.menu) && item == QLatin1String(row.item);
                EXPECT_TRUE(listed) << menu.key().toStdString() << " > " << item.toStdString()
                                    << " is not checked";
            }
        const QKeySequence close = QKeySequence::keyBindings(QKeySequence::Close).value(0);
        QTest::keyClick(window(), close[0].key(), close[0].keyboardModifiers());
        ASSERT_TRUE(testsupport::waitUntil([&] { return !window(); }, 30000))
            << "Close left the library open";
    }
}

// Ctrl+N in a library without documents makes one, and the list takes the place of the empty
// library's placeholder at once, with the new document in it.
TEST_F(MenuStatesTest, NewDocumentInAnEmptyLibraryShowsTheList)
{
    const auto library = openLibrary(Empty);
    ASSERT_TRUE(library);
    EXPECT_FALSE(list()) << "an empty library shows its placeholder";
    QTest::keyClick(window(), Qt::Key_N, Qt::ControlModifier);
    ASSERT_TRUE(testsupport::waitUntil([&] { return list() && list()->isVisible(); }, 10000))
        << "the new document is not shown (" << library->count() << " documents)";
    EXPECT_TRUE(testsupport::waitUntil([&] { return list()->arrayController()->rowCount({}) == 1; }));
}

// Ctrl+P prints the documents with a file of the list (the selection, else all), and does nothing
// where there is nothing to print.
TEST_F(MenuStatesTest, CtrlPPrintsWhatCanBePrinted)
{
    QStringList printed;
    ZEDocumentListViewController::setPrintHandler(
        [&](const QString &, const QString &title, bool, bool) { printed << title; });
    const struct {
        State state;
        qsizetype prints;
    } cases[] = { { Empty, 0 }, { OneDocument, 1 }, { TrashShown, 0 } };
    for (const auto &c : cases) {
        SCOPED_TRACE(kStateNames[c.state]);
        printed.clear();
        const auto library = openLibrary(c.state);
        ASSERT_TRUE(library);
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : window(), Qt::Key_P,
            Qt::ControlModifier);
        QTest::qWait(200);
        EXPECT_EQ(printed.size(), c.prints) << printed.join(QLatin1Char(',')).toStdString();
        const QKeySequence close = QKeySequence::keyBindings(QKeySequence::Close).value(0);
        QTest::keyClick(window(), close[0].key(), close[0].keyboardModifiers());
        ASSERT_TRUE(testsupport::waitUntil([&] { return !window(); }, 30000));
    }
    ZEDocumentListViewController::setPrintHandler(nullptr);
}

// Documents > Merge Documents... from the menu bar merges the other selected documents into the
// one of the current row (the last clicked), after asking; an old right-click elsewhere plays no
// part.
TEST_F(MenuStatesTest, MergeFromTheMenuBarMergesIntoTheCurrentRow)
{
    const auto library = openLibrary(NoSelection);
    ASSERT_TRUE(library);
    // A right-click on Rent long before: the context menu opens and closes unused.
    list()->setTableForm(true);
    ZETableView *table = list()->tableView();
    const QRect rect = table->visualRect(list()->arrayController()->index(
        list()->arrayController()->rowOfUid(rentUid), ZEDocumentArrayController::TitleColumn));
    const QPoint pos(rect.center().x(), rect.top() + rect.height() * 3 / 4);
    QTimer::singleShot(300, [] {
        if (QWidget *popup = QApplication::activePopupWidget())
            popup->close();
    });
    QContextMenuEvent click(QContextMenuEvent::Mouse, pos, table->viewport()->mapToGlobal(pos));
    QApplication::sendEvent(table->viewport(), &click);
    ASSERT_EQ(list()->clickedUid(), rentUid);
    clickRow(rentUid);
    clickRow(phoneUid, Qt::ControlModifier);
    bool asked = false;
    whenModalShows([&](QWidget *box) {
        asked = true;
        clickButton(box, QMessageBox::AcceptRole);
    });
    clickMenuItem(window(), qmLocalized(QStringLiteral("&Documents")),
        qmLocalized(QStringLiteral("Merge Documents...")));
    ASSERT_TRUE(testsupport::waitUntil([&] { return asked; })) << "no question before the merge";
    EXPECT_TRUE(testsupport::waitUntil(
        [&] {
            return queryStore(
                       *library, QStringLiteral("SELECT archived FROM records WHERE uid='%1'").arg(rentUid))
                == QStringList { QStringLiteral("1") };
        },
        30000))
        << "Rent, merged into Phone, is not in the trash";
    EXPECT_EQ(
        queryStore(*library, QStringLiteral("SELECT archived FROM records WHERE uid='%1'").arg(phoneUid)),
        QStringList { QStringLiteral("0") });
    DocumentSchema *phone = qmGetRecord<DocumentSchema>(library->moc(), phoneUid);
    ASSERT_TRUE(phone);
    EXPECT_TRUE(testsupport::waitUntil([&] { return bool(qmAsset(*phone)); }, 30000))
        << "Phone did not get Rent's pages";
}
