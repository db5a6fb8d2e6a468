#pragma once

// What a journey may do: find what the running program shows and act on it as a user would (menus
// through the menu bar, keys, clicks, typing, drops, the clipboard), start other programs (a second
// start, the share tool), and read what the program wrote (the library through the project's own
// reader, exported files through outside readers). Nothing here calls a handler of the program.
//
// A journey is one TEST(Journey, Name) of the journeys executable, which is the program itself
// (qmBelvoraMain) with the journey running inside its event loop. Each journey runs in a process of
// its own, with a home, XDG folders and session bus of its own (run-journey.sh).
//
// Thread: GUI thread.

#include <QJsonArray>
#include <QJsonObject>
#include <QKeySequence>
#include <QList>
#include <QMap>
#include <QPointer>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <ostream>

// Shown texts in messages.
inline std::ostream &operator<<(std::ostream &os, const QString &text)
{
    return os << text.toStdString();
}
inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

class QAbstractItemView;
class QAction;
class QLineEdit;
class QMainWindow;
class QMenu;
class ZEAppDelegate;

namespace journey
{

// Generous: a loaded CI machine runs many journeys at once.
constexpr int kWait = 60000;

void setDelegate(ZEAppDelegate *delegate);
ZEAppDelegate &delegate();

// Runs the events until the condition holds or the time is up; answers the condition.
bool waitUntil(const std::function<bool()> &condition, int timeoutMs = kWait);

// One step of a journey: named in the output, and on a failure inside it the screenshots of every
// shown window, the program's log and the step's name go to the journey's artifacts folder (and
// the log's tail to the output). A fatal failure in a step ends the journey (later steps build on
// it); GTEST_SKIP() inside a step skips that step only.
void step(const QString &name, const std::function<void()> &body);
// Saves what the screen shows now (also called by step() on failure).
void dumpArtifacts(const QString &why);
QString artifactsFolder();

// --- what is shown --------------------------------------------------------------------------------
// The program's text for a key in the language it runs in (the menus' and buttons' shown texts).
QString shown(const QString &key);
// The library window on screen once its content has loaded; null when none came in time.
QMainWindow *libraryWindow(int timeoutMs = kWait);
QWidget *welcomeWindow(int timeoutMs = kWait);
// A shown widget of the type by object name below root (or in any top-level window); null when none.
template <typename T = QWidget> T *shownChild(QWidget *root, const QString &objectName)
{
    if (!root)
        return nullptr;
    for (T *w : root->findChildren<T *>(objectName))
        if (w->isVisible())
            return w;
    return nullptr;
}
template <typename T = QWidget> T *waitForChild(QWidget *root, const QString &objectName, int timeoutMs = kWait)
{
    T *found = nullptr;
    waitUntil([&] { return (found = shownChild<T>(root, objectName)) != nullptr; }, timeoutMs);
    return found;
}
// A shown button or label with the text (mnemonic '&' ignored) below root.
QWidget *shownWithText(QWidget *root, const QString &text);
// The active modal dialog or message box once one is shown.
QWidget *modal(int timeoutMs = kWait);
// A shown top-level window (dialog) whose title is the text.
QWidget *shownWindow(const QString &title, int timeoutMs = kWait);
// The field of a form row whose label shows the text (labels with links compare as plain text).
QWidget *fieldForLabel(QWidget *root, const QString &labelText);
// A shown line edit by its placeholder text.
QLineEdit *lineEditWithPlaceholder(QWidget *root, const QString &placeholder);
// The texts of the item view's rows in the column (the display role), as shown.
QStringList rowTexts(QAbstractItemView *view, int column = 0);

// --- acting --------------------------------------------------------------------------------------
// Opens the menu bar's menu and clicks its item, each found by its shown text (with submenus:
// {"Library", "Export", "CSV"}); fails the step when an item is missing or disabled.
void clickMenu(QMainWindow *window, const QStringList &shownPath);
// The menu bar's item (for its state or shortcut), null when none.
QAction *menuAction(QMainWindow *window, const QStringList &shownPath);
// Key presses on the widget with the focus in the window (as the keyboard sends them).
void pressKeys(QWidget *window, const QKeySequence &keys);
void click(QWidget *widget, Qt::MouseButton button = Qt::LeftButton, QPoint at = {});
void clickRow(QAbstractItemView *view, int row, Qt::KeyboardModifiers modifiers = {}, int column = 0);
void typeText(QWidget *widget, const QString &text);
// Clicks into the field, selects what it holds and types the text over it.
void replaceText(QWidget *field, const QString &text);
// In a shown file dialog: types the path into its name field and accepts it with Return.
void chooseInFileDialog(QWidget *dialog, const QString &path);
// Drops the files on the widget at the point (its centre by default), as a file manager's drag
// ends there: enter, move and drop go to the widget that takes drops under the point.
void dropFiles(QWidget *widget, const QStringList &paths, QPoint at = {});
// Runs handle on the next modal window that opens while the action runs (a dialog's exec() would
// otherwise block the journey); answers whether one was handled.
bool whileModal(const std::function<void()> &action, const std::function<void(QWidget *)> &handle,
    int timeoutMs = kWait);
// Runs handle on each modal window that opens while the action runs, one after the other (a file
// dialog whose answer leads to a question); answers how many it handled.
int whileModals(const std::function<void()> &action, const std::function<void(QWidget *)> &handle);

// --- other programs ------------------------------------------------------------------------------
// The program started again (a second start in this session); answers its exit code.
int startProgramAgain(const QStringList &arguments);
// The same, keeping what it wrote to standard output and standard error.
int startProgramAgain(const QStringList &arguments, QByteArray *out, QByteArray *err);
// The share tool, with the arguments; answers its exit code.
int runShareTool(const QStringList &arguments);
// The share tool with its window (no --post), on a virtual X display as a desktop starts it (where
// xvfb-run is installed, else offscreen): what the window showed (its title, "labels", the note's
// placeholder "note" and the "buttons", as ShareWindowMain.cpp reads them) goes to shown, then Post
// is clicked; answers the tool's exit code.
int runShareWindow(const QStringList &arguments, QJsonObject *shown);
// An outside reader (python3 with a script, pdftotext, xmllint): standard output; fails on a
// non-zero exit.
QByteArray runReader(const QString &program, const QStringList &arguments, const QByteArray &input = {});
QString python3();

// The records of a library as the project's own reader reads a copy of its folder: uid -> values.
// quiet: a library that cannot be read (yet) answers no records without failing the step.
QMap<QString, QVariantMap> readLibrary(const QString &libraryFolder, const QString &password = {}, bool quiet = false);
// The live documents of those records (neither deleted nor trashed).
QList<QVariantMap> liveDocuments(const QMap<QString, QVariantMap> &records);

// A file's checksum as the library's asset references name it: SHA-256 in URL-safe Base64 without
// padding; empty when the file cannot be read.
QString assetChecksum(const QString &path);

// The journey runs under German (the program's German texts on).
bool germanLocale();

// Folders of this journey's home.
QString home();
QString fixture(const QString &relativePath);
// A copy of a fixture in a fresh folder of the home (so the program may move or mark it).
QString copyFixture(const QString &relativePath, const QString &folderName);

} // namespace journey

// In a step: skips the rest of the step for a fault that is not mended yet (with what the fault is);
// JOURNEY_NO_SKIPS=1 runs such steps anyway, to see whether the fault is gone.
#define JOURNEY_FAULT(what)                                                                             \
    if (!qEnvironmentVariableIsSet("JOURNEY_NO_SKIPS"))                                                 \
    GTEST_SKIP() << what

// In a step: asserts through the condition with a message of what was awaited.
#define JOURNEY_WAIT(condition, what)                                                                   \
    ASSERT_TRUE(::journey::waitUntil([&] { return bool(condition); })) << "waited for " << what
