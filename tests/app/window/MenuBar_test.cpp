#include "MenuClicks.h"
#include "ProgramWindow.h"

#include "uikit/ZELocalization.h"

#include <QMap>

using namespace programwindow;

namespace
{
class MenuBarTest : public ProgramWindowTest
{
};

// The letter Alt opens a menu with (the one after a single "&"), or none.
QChar mnemonicOf(const QString &text)
{
    for (qsizetype i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != QLatin1Char('&'))
            continue;
        if (text[i + 1] == QLatin1Char('&')) {
            ++i;
            continue;
        }
        return text[i + 1].toLower();
    }
    return {};
}

void collect(QMenu *menu, const QString &path, QMap<QString, QStringList> *byShortcut)
{
    for (QAction *a : menu->actions()) {
        if (a->isSeparator())
            continue;
        const QString name = path + QStringLiteral(" > ") + shownText(a->text());
        for (const QKeySequence &key : a->shortcuts())
            (*byShortcut)[key.toString()] << name;
        if (a->menu())
            collect(a->menu(), name, byShortcut);
    }
}
} // namespace

// Every menu of the menu bar opens from the keyboard with Alt and a letter of its own, and no key
// is bound to two commands (Qt would run neither).
TEST_F(MenuBarTest, EveryMenuOpensWithItsOwnAltLetterAndNoKeyIsBoundTwice)
{
    const auto library = openWindow(makeLibrary(QStringLiteral("Menus.belvora-space")));
    ASSERT_TRUE(library);
    QMenuBar *bar = window()->menuBar();
    QMap<QChar, QString> letters;
    QMap<QString, QStringList> byShortcut;
    for (QAction *top : bar->actions()) {
        if (!top->menu() || !top->isVisible())
            continue;
        SCOPED_TRACE(top->text().toStdString());
        const QChar letter = mnemonicOf(top->text());
        EXPECT_FALSE(letter.isNull()) << "no Alt letter";
        if (letter.isNull())
            continue;
        EXPECT_FALSE(letters.contains(letter)) << "Alt+" << QString(letter).toStdString() << " also opens "
                                               << letters.value(letter).toStdString();
        letters.insert(letter, top->text());
        collect(top->menu(), shownText(top->text()), &byShortcut);

        // Alt and the letter, as a user presses them, open that menu.
        window()->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window()));
        QTest::keyClick(window(), QKeySequence::fromString(QString(letter))[0].key(), Qt::AltModifier);
        EXPECT_TRUE(testsupport::waitUntil([&] { return top->menu()->isVisible(); }, 3000)) << "Alt+letter opened nothing";
        // Escape closes the menu, and again leaves the menu bar.
        if (top->menu()->isVisible())
            QTest::keyClick(top->menu(), Qt::Key_Escape);
        QTest::keyClick(bar, Qt::Key_Escape);
        EXPECT_TRUE(testsupport::waitUntil([&] { return !top->menu()->isVisible() && !bar->activeAction(); }, 3000));
    }
    for (auto it = byShortcut.begin(); it != byShortcut.end(); ++it)
        EXPECT_EQ(it->size(), 1) << it.key().toStdString() << " runs " << it->join(QStringLiteral(", ")).toStdString();
}

// The commands the desktop has a standard key for carry it.
TEST_F(MenuBarTest, StandardCommandsHaveTheDesktopsKeys)
{
    const auto library = openWindow(makeLibrary(QStringLiteral("Menus.belvora-space")));
    ASSERT_TRUE(library);
    const struct {
        const char *menu;
        const char *action;
        QKeySequence::StandardKey key;
    } table[] = {
        { "libraryMenu", "doNewEntry", QKeySequence::New },
        { "libraryMenu", "printDocument", QKeySequence::Print },
        { "libraryMenu", "closeLibrary", QKeySequence::Close },
        { "editMenu", "undo", QKeySequence::Undo },
        { "editMenu", "redo", QKeySequence::Redo },
        { "editMenu", "cut", QKeySequence::Cut },
        { "editMenu", "copy", QKeySequence::Copy },
        { "editMenu", "paste", QKeySequence::Paste },
        { "editMenu", "doDelete", QKeySequence::Delete },
        { "editMenu", "selectAll", QKeySequence::SelectAll },
        { "editMenu", "doShowSearch", QKeySequence::Find },
        { "pdfMenu", "zoomIn", QKeySequence::ZoomIn },
        { "pdfMenu", "zoomOut", QKeySequence::ZoomOut },
    };
    for (const auto &row : table) {
        SCOPED_TRACE(row.action);
        QAction *item = menuItem(QString::fromLatin1(row.menu), row.action);
        ASSERT_TRUE(item);
        const QList<QKeySequence> standard = QKeySequence::keyBindings(row.key);
        if (standard.isEmpty())
            continue; // this desktop has none
        EXPECT_TRUE(item->shortcuts().contains(standard.first()))
            << item->shortcut().toString().toStdString() << " instead of " << standard.first().toString().toStdString();
    }
}

// Library > Empty Trash... can act only while the trash holds a document: off in a library
// without one, on once a document is moved to the trash, off again once the trash is emptied.
TEST_F(MenuBarTest, EmptyTrashIsOnOnlyWhileTheTrashHoldsADocument)
{
    QStringList uids;
    const auto library = openWithDocuments(makeLibrary(QStringLiteral("Trash.belvora-space")), { "Rent" }, &uids);
    ASSERT_TRUE(library);
    QAction *empty = menuItem(QStringLiteral("libraryMenu"), "doTrashDeletePermanentlyAll");
    ASSERT_TRUE(empty);
    QMenu *menu = window()->menuBar()->findChild<QMenu *>(QStringLiteral("libraryMenu"));
    const auto enabledWhenShown = [&] {
        Q_EMIT menu->aboutToShow(); // what opening the menu runs
        return empty->isEnabled();
    };
    EXPECT_FALSE(enabledWhenShown()) << "nothing in the trash";
    clickRow(uids.first());
    QTest::keyClick(listView(), Qt::Key_Delete);
    ASSERT_TRUE(testsupport::waitUntil([&] {
        return queryStore(*library, QStringLiteral("SELECT archived FROM records WHERE uid='%1'").arg(uids.first()))
            == QStringList { QStringLiteral("1") };
    }, 20000)) << "Delete did not move the document to the trash";
    EXPECT_TRUE(enabledWhenShown());
    whenModalShows([](QWidget *box) { clickButton(box, QMessageBox::AcceptRole); });
    clickMenuItem(window(), qmLocalized(QStringLiteral("library.menu.library")),
        qmLocalized(QStringLiteral("library.menu.emptyTrash")));
    EXPECT_TRUE(testsupport::waitUntil([&] { return !enabledWhenShown(); }, 20000)) << "the emptied trash still offers Empty Trash";
}
