/*
 * Drives the program through its own widgets with simulated mouse, key and drop events, and reads
 * back what it shows and what it stored. step() runs one named stage and saves screenshots and the
 * log when the stage adds failures; inside it, finders such as fieldForLabel locate widgets by
 * their shown text, and functions such as clickRow and replaceText act on them. Waiting goes
 * through waitUntil, which keeps the event loop turning so that the program works on in the
 * meantime. Dialogs that block their opener are answered from a timer by whileModal and
 * whileModals. Helper programs run as child processes through runToEnd, and readLibrary reads a
 * copy of the library with one of them. setDelegate has to be called before delegate().
 */
#include "Journey.h"

#include "app/ZEAppDelegate.h"
#include "uikit/ZELocalization.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QCheckBox>
#include <QCryptographicHash>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QStyle>
#include <QStyleOptionButton>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QTextDocumentFragment>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMainWindow>
#include <QMimeData>
#include <QUrl>
#include <QMenu>
#include <QMenuBar>
#include <QPixmap>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QScreen>
#include <QStandardPaths>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <cstdio>

namespace journey
{
namespace
{
// Not owned: the pointer is kept as given and nothing here deletes it.
ZEAppDelegate *theDelegate = nullptr;
QString currentStep;
// Counts dumps over the whole process, so two dumps of equally named steps get different file
// names.
int dumps = 0;

// Reduces a Qt text to what the user sees: "&Save\tCtrl+S" gives "Save".
QString withoutMnemonic(QString text)
{
    // Drops an & that no other & follows. In "A && B" the first one stays and the second goes,
    // which already leaves "A & B".
    text.remove(QRegularExpression(QStringLiteral("&(?!&)")));
    // Matters for longer runs: "&&&x" has become "&&x" by now and ends as "&x".
    text.replace(QStringLiteral("&&"), QStringLiteral("&"));
    // Shortcut hints after a tab are not part of the shown text.
    return text.section(QLatin1Char('\t'), 0, 0).trimmed();
}

// Menu texts end with "…" or "..." as the translation has it; a journey may name either.
bool sameShownText(const QString &a, const QString &b)
{
    // Both sides are reduced the same way, so a mnemonic or shortcut hint on either one makes no
    // difference; upper and lower case still do.
    auto norm = [](QString t) {
        t = withoutMnemonic(t);
        t.replace(QStringLiteral("..."), QStringLiteral("…"));
        return t;
    };
    return norm(a) == norm(b);
}

// The first visible match wins. Disabled actions are returned too, which lets clickMenu report
// them as disabled instead of missing.
QAction *actionIn(const QList<QAction *> &actions, const QString &text)
{
    for (QAction *a : actions)
        if (!a->isSeparator() && a->isVisible() && sameShownText(a->text(), text))
            return a;
    return nullptr;
}

// Follows XDG_DATA_HOME, with ~/.local/share as the fallback when the variable is not set.
QString programLog()
{
    const QString data = qEnvironmentVariable("XDG_DATA_HOME", QDir::homePath() + QStringLiteral("/.local/share"));
    return data + QStringLiteral("/Belvora/Logs/belvora.log");
}

// Makes a step or object name fit for a file name: each run of other characters becomes one
// hyphen, so "Open: the menu" gives "Open-the-menu". The result may be empty, and different names
// may give the same result.
QString safeName(QString name)
{
    name.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9_-]+")), QStringLiteral("-"));
    return name.left(60);
}

// The callers pass paths fixed at build time; the path is decoded as UTF-8 and otherwise used as
// it is, with no search beside the running binary.
QString executableNextToUs(const char *built)
{
    return QString::fromUtf8(built);
}
} // namespace

// The delegate must outlive every later call of delegate().
void setDelegate(ZEAppDelegate *delegate)
{
    theDelegate = delegate;
}

// Dereferences without a check, so setDelegate must have been given a delegate first.
ZEAppDelegate &delegate()
{
    return *theDelegate;
}

// Runs the event loop in short turns until the condition holds, and returns false if it still does
// not at the deadline. The condition is asked at least once, even with a timeout of 0, and usually
// many times, so it should be cheap and bear repetition.
bool waitUntil(const std::function<bool()> &condition, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return condition();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // Outside a running event loop processEvents() does not deliver deferred deletes. Without
        // this line an object given to deleteLater() could stay alive, and a condition waiting for
        // it to go would time out.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // Leaves the processor to other threads and child processes between two looks at the
        // condition.
        QThread::msleep(2);
    }
    return true;
}

// JOURNEY_ARTIFACTS decides; unset and empty both lead to a folder in the home. The folder is made
// on each call, which does no harm when it exists.
QString artifactsFolder()
{
    QString folder = qEnvironmentVariable("JOURNEY_ARTIFACTS");
    if (folder.isEmpty())
        folder = home() + QStringLiteral("/artifacts");
    QDir().mkpath(folder);
    return folder;
}

// Writes a picture of each visible top-level window, a copy of the program log and a note with the
// step and the reason, all under one prefix. The reason "done" marks a dump without a failure and
// keeps the log's tail out of the test output.
void dumpArtifacts(const QString &why)
{
    const QString folder = artifactsFolder();
    // The third dump, taken in the step "Import a file", gets the prefix
    // "<folder>/03-Import-a-file".
    const QString prefix = QStringLiteral("%1/%2-%3").arg(folder).arg(++dumps, 2, 10, QLatin1Char('0')).arg(safeName(currentStep));
    int n = 0;
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (!w->isVisible() || w->width() <= 0)
            continue;
        // The number goes up after hidden windows were skipped, so the pictures are numbered
        // without gaps, and windows without an object name still get separate files.
        w->grab().save(QStringLiteral("%1-window%2-%3.png").arg(prefix).arg(++n).arg(safeName(w->objectName())));
    }
    // QFile::copy does not overwrite, so a log left under this name by an earlier run would
    // otherwise stay in place.
    QFile::remove(prefix + QStringLiteral("-belvora.log"));
    QFile::copy(programLog(), prefix + QStringLiteral("-belvora.log"));
    QFile note(prefix + QStringLiteral("-step.txt"));
    if (note.open(QIODevice::WriteOnly))
        note.write(QStringLiteral("step: %1\n%2\n").arg(currentStep, why).toUtf8());
    // The log's tail in the test's own output, for CI.
    QFile log(programLog());
    if (why != QLatin1String("done") && log.open(QIODevice::ReadOnly)) {
        const QByteArray all = log.readAll();
        const QList<QByteArray> lines = all.split('\n');
        std::fprintf(stderr, "---- step \"%s\" failed; screenshots and log in %s; the program log's last lines:\n",
            qPrintable(currentStep), qPrintable(folder));
        // Begins 40 entries before the end: of 100 entries it prints those from index 60 on, and a
        // shorter log is printed from its start. Each line is cut to 400 bytes.
        for (qsizetype i = std::max<qsizetype>(0, lines.size() - 40); i < lines.size(); ++i)
            std::fprintf(stderr, "%s\n", lines[i].left(400).constData());
        std::fprintf(stderr, "----\n");
    }
}

// Runs the body under the given name and dumps artifacts if it added failures. An ASSERT inside
// the body returns from the function it stands in, not from the test; the check at the top of the
// next call is what keeps later steps from running.
void step(const QString &name, const std::function<void()> &body)
{
    // A fatal failure ends the journey: the later steps build on what it did not do.
    if (::testing::Test::HasFatalFailure()) {
        std::fprintf(stdout, "[ JOURNEY  ] not run: %s\n", qPrintable(name));
        return;
    }
    currentStep = name;
    // Static, so the clock starts with the first step of the process and the printed seconds count
    // from there, not from the start of this step.
    static QElapsedTimer sinceStart;
    if (!sinceStart.isValid())
        sinceStart.start();
    std::fprintf(stdout, "[ JOURNEY  ] %6s s  %s\n", qPrintable(QString::number(sinceStart.elapsed() / 1000.0, 'f', 1)),
        qPrintable(name));
    // The line must be out before the body runs, or a step that hangs or crashes would not be
    // named in buffered output.
    std::fflush(stdout);
    const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
    const int failedBefore = info ? info->result()->total_part_count() : 0;
    // Counts the parts that failed, since a test result can hold other parts too. Outside a
    // running test there is no info and the count stays 0.
    auto failedParts = [&] {
        int failed = 0;
        if (info)
            for (int i = 0; i < info->result()->total_part_count(); ++i)
                if (info->result()->GetTestPartResult(i).failed())
                    ++failed;
        return failed;
    };
    const int failedAtStart = failedParts();
    (void)failedBefore;
    // Adds the step's name to failures reported while the body runs, also to those raised inside
    // the helpers.
    SCOPED_TRACE(name.toStdString());
    body();
    // Compared with the count from before the body: a non-fatal failure of an earlier step is
    // still in the result and must not be charged to this one.
    if (failedParts() > failedAtStart)
        dumpArtifacts(QStringLiteral("failed"));
    else if (qEnvironmentVariableIntValue("JOURNEY_SCREENSHOTS"))
        dumpArtifacts(QStringLiteral("done"));
}

// Lets a journey name a text by its key, so that the same journey can run in more than one
// language.
QString shown(const QString &key)
{
    return qmLocalized(key);
}

// Returns null when no loaded window appears in time. The top-level widgets are listed anew at
// each look, because windows may come and go while the events run.
QMainWindow *libraryWindow(int timeoutMs)
{
    QMainWindow *found = nullptr;
    waitUntil(
        [&] {
            for (QWidget *w : QApplication::topLevelWidgets()) {
                auto *main = qobject_cast<QMainWindow *>(w);
                // Loaded: the overlay is gone and the sidebar is shown.
                if (main && main->isVisible() && main->objectName() == QLatin1String("libraryWindow")
                    && !shownChild(main, QStringLiteral("loadingOverlayView"))
                    && shownChild(main, QStringLiteral("sidebarOutline"))) {
                    found = main;
                    return true;
                }
            }
            return false;
        },
        timeoutMs);
    return found;
}

// Returns null on timeout. The assignment inside the return statement stores the window and ends
// the wait at once.
QWidget *welcomeWindow(int timeoutMs)
{
    QWidget *found = nullptr;
    waitUntil(
        [&] {
            for (QWidget *w : QApplication::topLevelWidgets())
                if (w->isVisible() && w->objectName() == QLatin1String("welcomeWindow"))
                    return (found = w) != nullptr;
            return false;
        },
        timeoutMs);
    return found;
}

// Buttons are searched before labels, so where both show the same text the caller gets the one
// that can be clicked. A null root gives null, which lets the result of another finder be passed
// straight in.
QWidget *shownWithText(QWidget *root, const QString &text)
{
    if (!root)
        return nullptr;
    for (auto *b : root->findChildren<QAbstractButton *>())
        if (b->isVisible() && sameShownText(b->text(), text))
            return b;
    for (auto *l : root->findChildren<QLabel *>())
        if (l->isVisible() && sameShownText(l->text(), text))
            return l;
    return nullptr;
}

// For dialogs that leave their opener running. An action that blocks in the dialog's own event
// loop does not return to a later call of this function; whileModal serves that case.
QWidget *modal(int timeoutMs)
{
    QWidget *found = nullptr;
    waitUntil([&] { return (found = QApplication::activeModalWidget()) != nullptr && found->isVisible(); },
        timeoutMs);
    return found;
}

// Finds a window by its title, under the same rules as menu texts, so "..." and "…" are equal here
// as well. Returns null on timeout.
QWidget *shownWindow(const QString &title, int timeoutMs)
{
    QWidget *found = nullptr;
    waitUntil(
        [&] {
            for (QWidget *w : QApplication::topLevelWidgets())
                if (w->isVisible() && sameShownText(w->windowTitle(), title))
                    return (found = w) != nullptr;
            return false;
        },
        timeoutMs);
    return found;
}

// Finds the input that stands beside a label in a form layout. The label matches when its text is
// the same or when its plain text contains the wanted one, so "Name" finds "<b>Name</b>:" but also
// "Name of the owner"; the first matching row with a field wins.
QWidget *fieldForLabel(QWidget *root, const QString &labelText)
{
    if (!root)
        return nullptr;
    for (QFormLayout *form : root->findChildren<QFormLayout *>()) {
        for (int row = 0; row < form->rowCount(); ++row) {
            QLayoutItem *label = form->itemAt(row, QFormLayout::LabelRole);
            QLayoutItem *field = form->itemAt(row, QFormLayout::FieldRole);
            auto *l = label ? qobject_cast<QLabel *>(label->widget()) : nullptr;
            if (!l || !field)
                continue;
            // A label may hold HTML, whose tags would get in the way of the comparison.
            const QString plain = QTextDocumentFragment::fromHtml(l->text()).toPlainText();
            if (!sameShownText(l->text(), labelText) && !withoutMnemonic(plain).contains(withoutMnemonic(labelText)))
                continue;
            if (field->widget())
                return field->widget();
            // The field may be a layout of several widgets. The first widget placed directly in it
            // is returned, past spacers and nested layouts; if it has none, the search goes on
            // with the next row.
            if (QLayout *inner = field->layout())
                for (int i = 0; i < inner->count(); ++i)
                    if (QWidget *w = inner->itemAt(i)->widget())
                        return w;
        }
    }
    return nullptr;
}

// For inputs that have no label beside them. Hidden fields are passed over, and a null root gives
// null.
QLineEdit *lineEditWithPlaceholder(QWidget *root, const QString &placeholder)
{
    if (!root)
        return nullptr;
    for (auto *edit : root->findChildren<QLineEdit *>())
        if (edit->isVisible() && sameShownText(edit->placeholderText(), placeholder))
            return edit;
    return nullptr;
}

// Reads the model, not the screen, so rows scrolled out of sight are included. In a tree only the
// rows directly under the view's root index count. A null view or one without a model gives an
// empty list.
QStringList rowTexts(QAbstractItemView *view, int column)
{
    QStringList out;
    if (!view || !view->model())
        return out;
    const QAbstractItemModel *model = view->model();
    for (int row = 0; row < model->rowCount(view->rootIndex()); ++row)
        out << model->index(row, column, view->rootIndex()).data(Qt::DisplayRole).toString();
    return out;
}

// Looks an action up without opening a menu, for checks of its state. A path of one entry gives
// the menu bar's own action; the result is null as soon as a level is not found or has no submenu.
QAction *menuAction(QMainWindow *window, const QStringList &shownPath)
{
    if (!window || shownPath.isEmpty())
        return nullptr;
    QAction *action = actionIn(window->menuBar()->actions(), shownPath.front());
    for (qsizetype i = 1; action && i < shownPath.size(); ++i)
        action = action->menu() ? actionIn(action->menu()->actions(), shownPath[i]) : nullptr;
    return action;
}

// Walks the path by mouse, opening each menu before it looks for the next entry. The path must
// hold at least the menu bar's entry. A failure returns from this function only, so the caller
// goes on unless it checks for it.
void clickMenu(QMainWindow *window, const QStringList &shownPath)
{
    ASSERT_TRUE(window) << "no window for the menu " << shownPath.join(QStringLiteral(" > ")).toStdString();
    QMenuBar *bar = window->menuBar();
    QAction *top = actionIn(bar->actions(), shownPath.front());
    ASSERT_TRUE(top && top->menu()) << "the menu bar shows no menu \"" << shownPath.front().toStdString() << "\"";
    // The menu opens as a user's click opens it: on the menu bar's item.
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(top).center());
    QMenu *menu = top->menu();
    ASSERT_TRUE(waitUntil([&] { return menu->isVisible(); }, 10000))
        << "the menu \"" << shownPath.front().toStdString() << "\" did not open";
    for (qsizetype i = 1; i < shownPath.size(); ++i) {
        QAction *item = actionIn(menu->actions(), shownPath[i]);
        if (!item) {
            QStringList have;
            for (QAction *a : menu->actions())
                if (!a->isSeparator())
                    have << withoutMnemonic(a->text());
            // An open popup takes the mouse and keyboard input, so it is closed before the failure
            // is reported.
            menu->hide();
            FAIL() << "the menu \"" << shownPath[i - 1].toStdString() << "\" has no item \""
                   << shownPath[i].toStdString() << "\"; it shows: " << have.join(QStringLiteral(", ")).toStdString();
        }
        if (!item->isEnabled()) {
            menu->hide();
            FAIL() << "the menu item \"" << shownPath.mid(0, i + 1).join(QStringLiteral(" > ")).toStdString()
                   << "\" is disabled";
        }
        const QPoint at = menu->actionGeometry(item).center();
        if (item->menu()) {
            QTest::mouseMove(menu, at);
            QTest::mouseClick(menu, Qt::LeftButton, {}, at);
            QMenu *sub = item->menu();
            // The submenu may open with a delay. Once it is visible it becomes the menu in which
            // the next entry of the path is looked up.
            ASSERT_TRUE(waitUntil([&] { return sub->isVisible(); }, 10000))
                << "the submenu \"" << shownPath[i].toStdString() << "\" did not open";
            menu = sub;
        } else {
            QTest::mouseMove(menu, at);
            // The action runs inside this call. If it opens a dialog that blocks, the call returns
            // only after that dialog has closed, so such a click belongs inside whileModal or
            // whileModals.
            QTest::mouseClick(menu, Qt::LeftButton, {}, at);
        }
    }
}

// Sends each combination of the sequence as a press and release of its own: "Ctrl+K, Ctrl+S" makes
// two key clicks. Without a window the keys go to the widget that has the focus, so there must be
// one.
void pressKeys(QWidget *window, const QKeySequence &keys)
{
    // A window manager gives the focus back to the window once a dialog over it has closed; the
    // offscreen platform leaves no window active, and the window's shortcuts would not fire.
    if (window && !QApplication::activeModalWidget() && QApplication::activeWindow() != window->window()) {
        window->window()->activateWindow();
        waitUntil([&] { return QApplication::activeWindow() == window->window(); }, 5000);
    }
    // Asked after the activation above, which can change the focus. A focus widget in another
    // window is not used; the keys then go to the given window.
    QWidget *target = QApplication::focusWidget();
    if (!target || (window && target->window() != window->window()))
        target = window;
    for (int i = 0; i < keys.count(); ++i) {
        const QKeyCombination combination = keys[i];
        QTest::keyClick(target, combination.key(), combination.keyboardModifiers());
    }
    // QTest releases a modifier with the modifier still set, so the application would go on seeing
    // it held (an import started later would take it for Shift or Ctrl held on purpose); the
    // keyboard, once let go, holds none.
    if (QApplication::keyboardModifiers() != Qt::NoModifier)
        if (QWidget *now = QApplication::focusWidget() ? QApplication::focusWidget() : QApplication::activeWindow())
            QTest::keyRelease(now, Qt::Key_Control, Qt::NoModifier);
}

// The point is in the widget's coordinates. (0, 0) counts as not given and means the centre.
void click(QWidget *widget, Qt::MouseButton button, QPoint at)
{
    ASSERT_TRUE(widget);
    ASSERT_TRUE(widget->isVisible()) << "not shown: " << widget->objectName().toStdString();
    if (at.isNull())
        at = widget->rect().center();
    // A check box takes clicks on its box and label only: the user clicks the box.
    if (auto *box = qobject_cast<QCheckBox *>(widget); box && at == widget->rect().center()) {
        // The style needs the box's size, state and direction to work out where the indicator
        // lies.
        QStyleOptionButton option;
        option.initFrom(box);
        at = box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box).center();
    }
    QTest::mouseClick(widget, button, {}, at);
}

// Clicks the centre of a row's cell; the modifiers allow a Ctrl or Shift click that extends a
// selection.
void clickRow(QAbstractItemView *view, int row, Qt::KeyboardModifiers modifiers, int column)
{
    ASSERT_TRUE(view && view->model());
    // A list view shows a single column of its model and has no rectangle for the others, so the
    // column passed in is replaced.
    if (auto *list = qobject_cast<QListView *>(view))
        column = list->modelColumn();
    const QModelIndex index = view->model()->index(row, column, view->rootIndex());
    ASSERT_TRUE(index.isValid()) << "no row " << row;
    // Must come before visualRect(): the rectangle of a row out of sight lies outside the
    // viewport, and the click would miss it.
    view->scrollTo(index);
    const QRect rect = view->visualRect(index);
    ASSERT_TRUE(rect.isValid()) << "row " << row << " is not shown";
    // An item view takes its mouse events on the viewport, and visualRect() is in the viewport's
    // coordinates.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, modifiers, rect.center());
}

namespace
{
// QTest types ASCII only; a German keyboard sends its umlauts as keys with their text.
void typeKeys(QWidget *widget, const QString &text)
{
    for (const QChar c : text) {
        if (c.unicode() < 128) {
            QTest::keyClick(widget, c.toLatin1());
            continue;
        }
        // Qt's key codes for Latin-1 letters equal the code of the capital letter: "ä" (U+00E4) is
        // sent as key U+00C4. The text passed along keeps the letter's own case.
        const auto key = Qt::Key(c.toUpper().unicode());
        QTest::sendKeyEvent(QTest::Press, widget, key, QString(c), Qt::NoModifier);
        QTest::sendKeyEvent(QTest::Release, widget, key, QString(c), Qt::NoModifier);
    }
}
} // namespace

// Types at the cursor and keeps what the field already holds; replaceText is the one that empties
// it.
void typeText(QWidget *widget, const QString &text)
{
    ASSERT_TRUE(widget);
    // With a Tab focus reason a line edit would select its content, and the typing would replace
    // it.
    widget->setFocus(Qt::MouseFocusReason);
    typeKeys(widget, text);
}

// Clicks the field, empties it key by key and types the new text, so the field's own edit signals
// are sent as for a user.
void replaceText(QWidget *field, const QString &text)
{
    ASSERT_TRUE(field && field->isVisible());
    QTest::mouseClick(field, Qt::LeftButton, {}, field->rect().center());
    // Emptied as with the keyboard: to the end, then back over every character.
    QTest::keyClick(field, Qt::Key_End);
    // Only a line edit is emptied; in another kind of widget the text is added at the end of the
    // line. The length is read once, before the first Backspace shortens the text.
    if (auto *edit = qobject_cast<QLineEdit *>(field))
        for (qsizetype i = edit->text().size(); i > 0; --i)
            QTest::keyClick(field, Qt::Key_Backspace);
    typeKeys(field, text);
}

// Types a path into a file dialog and confirms it, in up to five rounds. It relies on Qt's own
// dialog, whose inner widgets carry the object names looked up here; a native dialog has none of
// them.
void chooseInFileDialog(QWidget *dialog, const QString &path)
{
    ASSERT_TRUE(dialog);
    auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    ASSERT_TRUE(name && name->isVisible()) << "the file dialog shows no name field";
    auto *buttons = dialog->findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"));
    QAbstractButton *accept = nullptr;
    if (buttons)
        for (QAbstractButton *b : buttons->buttons())
            if (buttons->buttonRole(b) == QDialogButtonBox::AcceptRole)
                accept = b;
    // The dialog may be deleted as soon as it is accepted; the guarded pointer then turns null and
    // the checks below stay valid.
    QPointer<QWidget> shownDialog = dialog;
    // The dialog reads its folders in the background: until it has, it fills its name field anew
    // and keeps its button off for a path into them. The user types again and waits, then clicks.
    for (int round = 0; round < 5 && shownDialog && shownDialog->isVisible(); ++round) {
        // Typed into a field without the focus, the dialog keeps every folder the path passed
        // through selected and answers them all (a user types into the active dialog).
        dialog->activateWindow();
        waitUntil([&] { return QApplication::activeWindow() == dialog; }, 5000);
        // At most 25 pauses of 200 ms, about five seconds besides the typing, until the name
        // stands and the button is enabled.
        for (int attempt = 0; attempt < 25 && (name->text() != path || (accept && !accept->isEnabled())); ++attempt) {
            // Typed again when the dialog has changed the name, and at every fifth attempt (4, 9,
            // 14 and so on) even if it has not, so that the dialog looks at the path anew.
            if (name->text() != path || attempt % 5 == 4)
                replaceText(name, path);
            // The condition is never true: this is a pause of 200 ms in which events are still
            // handled and the dialog can take in its folders.
            waitUntil([] { return false; }, 200);
        }
        ASSERT_EQ(name->text(), path);
        // Accepted with its button, as a user clicks it (Return may go to the name's completion list).
        if (accept && accept->isEnabled())
            QTest::mouseClick(accept, Qt::LeftButton, {}, accept->rect().center());
        // Each further way of accepting is tried only while the dialog is still shown.
        if (shownDialog && shownDialog->isVisible())
            QTest::keyClick(name, Qt::Key_Return);
        // Under the offscreen platform a file dialog opened right after another modal dialog closed can
        // be left blocked for input; its own accept is what its button does.
        if (auto *files = qobject_cast<QFileDialog *>(shownDialog.data()); files && files->isVisible())
            QMetaObject::invokeMethod(files, "accept");
        waitUntil([&] { return !shownDialog || !shownDialog->isVisible(); }, 2000);
    }
    EXPECT_TRUE(!shownDialog || !shownDialog->isVisible()) << "the file dialog took no answer";
}

// Sends the enter, move and drop events straight to the widget, without a drag by the platform.
// The point is in the widget's coordinates, and (0, 0) means the centre.
void dropFiles(QWidget *widget, const QStringList &paths, QPoint at)
{
    ASSERT_TRUE(widget && widget->isVisible());
    if (at.isNull())
        at = widget->rect().center();
    QWidget *target = widget->childAt(at);
    if (!target)
        target = widget;
    // childAt() gives the innermost child, which often takes no drops itself. The search climbs to
    // the nearest one that does, and may pass the given widget on the way up.
    while (target && !target->acceptDrops())
        target = target->parentWidget();
    ASSERT_TRUE(target) << "nothing under the point takes drops";
    // The target may lie below or above the given widget. The window is an ancestor of both or one
    // of them itself, so the point is mapped by way of it.
    const QPoint local = target->mapFrom(widget->window(), widget->mapTo(widget->window(), at));
    // Serves all three events and ends with this function, so a handler that works on the files
    // later needs its own copy of the list.
    QMimeData data;
    QList<QUrl> urls;
    for (const QString &path : paths)
        urls << QUrl::fromLocalFile(path);
    data.setUrls(urls);
    QDragEnterEvent enter(local, Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, &data, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    ASSERT_TRUE(enter.isAccepted()) << "the drop target refuses the files";
    QDragMoveEvent move(local, enter.dropAction() ? enter.possibleActions() : Qt::CopyAction, &data, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(target, &move);
    QDropEvent drop(QPointF(local), move.possibleActions(), &data, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    EXPECT_TRUE(drop.isAccepted()) << "the drop was not taken";
}

// Runs an action that opens a modal dialog and hands the first new one to handle. The action may
// block in the dialog's event loop, where the timer still fires, so handle runs inside that loop
// and has to close the dialog for the action to return. The result tells whether a dialog was met;
// the deadline ends the polling, not a blocked action.
bool whileModal(const std::function<void()> &action, const std::function<void(QWidget *)> &handle, int timeoutMs)
{
    bool handled = false;
    // A dialog that is already open, as when this is called from another handler, is not taken for
    // the new one.
    QWidget *before = QApplication::activeModalWidget();
    QTimer poll;
    poll.setInterval(20);
    QDeadlineTimer deadline(timeoutMs);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget *now = QApplication::activeModalWidget();
        if (now && now != before && now->isVisible() && !handled) {
            // Set, and the timer stopped, before handle runs: handle may turn the event loop
            // itself, and another tick would hand it the same dialog again.
            handled = true;
            poll.stop();
            handle(now);
        } else if (deadline.hasExpired()) {
            poll.stop();
        }
    });
    poll.start();
    action();
    // For an action that returns before its dialog opens, for instance because it queued the work.
    waitUntil([&] { return handled || deadline.hasExpired(); }, timeoutMs);
    poll.stop();
    return handled;
}

// Hands each new modal dialog that opens during the action to handle, and returns how many there
// were. There is no timeout and no waiting afterwards, so a dialog that opens after the action has
// returned is not met.
int whileModals(const std::function<void()> &action, const std::function<void(QWidget *)> &handle)
{
    int handled = 0;
    bool busy = false;
    // Guarded pointers, because a later dialog may be created at the address of a deleted one; the
    // old entry is null by then and the new dialog does not pass for a seen one.
    QList<QPointer<QWidget>> seen;
    if (QWidget *before = QApplication::activeModalWidget())
        seen << before;
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget *now = QApplication::activeModalWidget();
        // A dialog opened while handle is busy is left to handle. If it is still open afterwards,
        // the next tick takes it.
        if (busy || !now || !now->isVisible() || seen.contains(now))
            return;
        seen << now;
        busy = true;
        ++handled;
        handle(now);
        busy = false;
    });
    poll.start();
    action();
    poll.stop();
    return handled;
}

namespace
{
// A copy of this process's environment, so a child gets the same home and data folders, and a
// caller's changes reach the child alone.
QProcessEnvironment programEnvironment()
{
    return QProcessEnvironment::systemEnvironment();
}

// Runs a program to its end and returns its exit code, -1 if it did not start, -2 if it was killed
// for taking longer than 5 * kWait, or -3 if it crashed. Standard error goes to err, or to this
// process's own standard error when err is null. With -1 and -2, out and err are left untouched.
int runToEnd(const QString &program, const QStringList &arguments, QByteArray *out = nullptr, QByteArray *err = nullptr,
    const QProcessEnvironment &environment = programEnvironment(), const QByteArray &input = {})
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    if (!process.waitForStarted(kWait))
        return -1;
    if (!input.isEmpty())
        process.write(input);
    // Also done when there is no input: a program that reads to the end of its input would
    // otherwise wait until it is killed.
    process.closeWriteChannel();
    // The program keeps serving its events while the other one runs (it may be the one answering).
    if (!waitUntil([&] { return process.state() == QProcess::NotRunning; }, 5 * kWait)) {
        process.kill();
        // Lets the killed process end before its QProcess object is destroyed.
        process.waitForFinished();
        return -2;
    }
    if (out)
        *out = process.readAllStandardOutput();
    if (err)
        *err = process.readAllStandardError();
    else
        std::fputs(process.readAllStandardError().constData(), stderr);
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -3;
}
} // namespace

// Runs the program as a second process beside the one under test; its standard error shows up in
// the test output.
int startProgramAgain(const QStringList &arguments)
{
    return runToEnd(executableNextToUs(JOURNEY_BELVORA), arguments);
}

int startProgramAgain(const QStringList &arguments, QByteArray *out, QByteArray *err)
{
    return runToEnd(executableNextToUs(JOURNEY_BELVORA), arguments, out, err);
}

int runShareTool(const QStringList &arguments)
{
    return runToEnd(executableNextToUs(JOURNEY_SHARE_TOOL), arguments);
}

// Fills shown, which must not be null, from the last line of the program's output, so lines
// printed before it do no harm. If that line is no JSON object, shown becomes empty.
int runShareWindow(const QStringList &arguments, QJsonObject *shown)
{
    // On an X display, as a desktop starts it (the X platform takes options of its own from the
    // command line); where there is no virtual display to be had, offscreen like the program.
    QString program = executableNextToUs(JOURNEY_SHARE_WINDOW);
    QStringList withDisplay = arguments;
    QProcessEnvironment environment = programEnvironment();
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("xvfb-run"));
    if (!xvfb.isEmpty()) {
        // The program moves into the arguments, as "xvfb-run -a <program> <arguments>"; -a picks a
        // free display number, so several runs can go side by side.
        withDisplay = QStringList { QStringLiteral("-a"), program } + arguments;
        program = xvfb;
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    }
    QByteArray out;
    const int code = runToEnd(program, withDisplay, &out, nullptr, environment);
    // Trimmed first, or the final newline would leave an empty last line.
    const QList<QByteArray> lines = out.trimmed().split('\n');
    *shown = QJsonDocument::fromJson(lines.isEmpty() ? QByteArray() : lines.last()).object();
    return code;
}

QString python3()
{
    // The system's interpreter, which has the Debian packages of the readers (openpyxl).
    return QFileInfo::exists(QStringLiteral("/usr/bin/python3")) ? QStringLiteral("/usr/bin/python3")
                                                                  : QStringLiteral("python3");
}

// The SHA-256 of the file in URL-safe Base64 without padding: 32 bytes give 43 characters. A file
// that cannot be opened gives an empty string.
QString assetChecksum(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return QString::fromLatin1(hash.result().toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// Runs a program that has to succeed and returns its output. A non-zero exit code is a non-fatal
// failure that quotes the program's standard error, and the output so far is still returned.
QByteArray runReader(const QString &program, const QStringList &arguments, const QByteArray &input)
{
    QByteArray out, err;
    const int code = runToEnd(program, arguments, &out, &err, programEnvironment(), input);
    EXPECT_EQ(code, 0) << program.toStdString() << " " << arguments.join(QLatin1Char(' ')).toStdString()
                       << " failed: " << err.toStdString();
    return out;
}

// Returns the library's records by their identifier, as a separate reader program prints them.
// With quiet set, a failing reader is not reported and the map holds whatever was printed, perhaps
// nothing; that suits a library expected not to open.
QMap<QString, QVariantMap> readLibrary(const QString &libraryFolder, const QString &password, bool quiet)
{
    QMap<QString, QVariantMap> records;
    // The reader opens a copy as a device of its own, so the library keeps no trace of it.
    // Outside the home: a file dialog in the home folder shows the user's files, not the reader's copies.
    const QString copy = QDir::tempPath()
        + QStringLiteral("/belvora-journey-reader-%1-%2").arg(QCoreApplication::applicationPid()).arg(QDateTime::currentMSecsSinceEpoch());
    const QString library = copy + QLatin1Char('/') + QFileInfo(libraryFolder).fileName();
    // Hidden files are copied as well. Only files are listed, so empty folders do not appear in
    // the copy.
    QDirIterator it(libraryFolder, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        // The path relative to the library is kept, so "a/b.db" lands in the subfolder "a" of the
        // copy, which is made first.
        const QString target = library + QLatin1Char('/') + QDir(libraryFolder).relativeFilePath(file);
        QDir().mkpath(QFileInfo(target).absolutePath());
        QFile::copy(file, target);
    }
    QProcessEnvironment environment = programEnvironment();
    // The log is read as written, whatever the journey's locale.
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    environment.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    // Keeps the reader from inheriting the journey's session bus.
    environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    if (!password.isEmpty())
        environment.insert(QStringLiteral("JOURNEY_LIBRARY_PASSWORD"), password);
    QByteArray out, err;
    // The reader's support folder lies inside the copy, so it is removed together with it.
    const int code = runToEnd(executableNextToUs(JOURNEY_LIBRARY_READER), { library, copy + QStringLiteral("/support") },
        &out, &err, environment);
    if (!quiet)
        EXPECT_EQ(code, 0) << "the library reader failed: " << err.toStdString();
    for (const QByteArray &line : out.split('\n')) {
        const QList<QByteArray> fields = line.split('\t');
        // A record is the word "record", the identifier and a JSON object, divided by tabs. JSON
        // escapes tabs inside strings, so a record has exactly three fields; other lines are
        // skipped.
        if (fields.size() != 3 || fields[0] != "record")
            continue;
        records.insert(QString::fromUtf8(fields[1]), QJsonDocument::fromJson(fields[2]).object().toVariantMap());
    }
    QDir(copy).removeRecursively();
    return records;
}

// Keeps the documents that are neither deleted nor archived, in the order of their identifiers. A
// record without one of these two marks counts as not having it set.
QList<QVariantMap> liveDocuments(const QMap<QString, QVariantMap> &records)
{
    QList<QVariantMap> out;
    for (const QVariantMap &r : records)
        if (r.value(QStringLiteral("_entity")) == QLatin1String("DocumentSchema")
            && !r.value(QStringLiteral("deleted_")).toBool() && !r.value(QStringLiteral("archived")).toBool())
            out << r;
    return out;
}

// A value such as "de_DE.UTF-8" in LANGUAGE or LC_ALL counts as German; LANG alone is not looked
// at.
bool germanLocale()
{
    return qEnvironmentVariable("LANGUAGE").startsWith(QLatin1String("de"))
        || qEnvironmentVariable("LC_ALL").startsWith(QLatin1String("de"));
}

QString home()
{
    return QDir::homePath();
}

// The fixtures folder is fixed at build time. The path returned is the original's; copyFixture
// gives one that a journey may change.
QString fixture(const QString &relativePath)
{
    return QStringLiteral(BELVORA_FIXTURES "/") + relativePath;
}

// Puts a fresh copy of a fixture into a folder of the home. The fixture's own subfolder is
// dropped: "pdf/a.pdf" with the folder "In" becomes "In/a.pdf", so equal file names replace each
// other there.
QString copyFixture(const QString &relativePath, const QString &folderName)
{
    const QString folder = home() + QLatin1Char('/') + folderName;
    QDir().mkpath(folder);
    const QString target = folder + QLatin1Char('/') + QFileInfo(relativePath).fileName();
    // QFile::copy fails when the target exists, so a copy from an earlier call is removed first.
    QFile::remove(target);
    EXPECT_TRUE(QFile::copy(fixture(relativePath), target)) << relativePath.toStdString();
    // The copy takes over the fixture's permissions, and a read-only fixture would give a file the
    // program cannot write to.
    QFile(target).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    return target;
}

} // namespace journey
