/*
 * Switches the program from one open library to the next and keeps the work that waits for a
 * library. A request goes through open(), which closes the current library, lets readAndShow()
 * read the new one and build its window and menus, and then reports through the completion.
 * Reading only starts the library; a process-wide module hook later calls back so that
 * runPendingActions() can run the queued actions. Both ways of closing, by request and by the
 * window itself, meet in tearDown(). The opening counter and the closing flag guard against
 * re-entry, because alerts and signals can call back into the controller halfway through a switch.
 */
#include "ZELibraryController.h"
#include "qmScannerViewController.h"

#include "QmLibraryCreateActions.h"

#include "QmSampleLibrary.h"

#include "app/shell/ZEOpenFilesRouter.h"
#include "export/ui/ZEExportUi.h"
#include "foundation/AppInfo.h"
#include "foundation/QmDefaults.h"
#include "foundation/QmInterop.h"
#include "foundation/QmLogger.h"
#include "foundation/QmTypeIdentifiers.h"
#include "library/QmLibraryMigrate.h"
#include "library/ZEBelvoraLibrary.h"
#include "library/ZELibraryModules.h"
#include "library/ui/ZEBelvoraWindow.h"
#include "library/ui/ZEBelvoraWindowController.h"
#include "library/ui/ZEErrorAlertPresenter.h"
#include "list/ui/ZEDocumentListViewController.h"
#include "platform/objectstore/QmManagedObjectContext.h"
#include "settings/folders/ZESettingsTrackedFolders.h"
#include "uikit/ZELocalization.h"
#include "viewer/ZEPDFMenu.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenu>
#include <QMenuBar>
#include <utility>
#include <QMessageBox>
#include <QStandardPaths>
#include <QTimer>

namespace
{
// The controller the module hook reports to. The QPointer turns null when that controller is
// destroyed, so a hook that outlives it does nothing.
QPointer<ZELibraryController> &activeController()
{
    static QPointer<ZELibraryController> controller;
    return controller;
}

// The library tells the application when it has made its modules (the import module above all):
// actions waiting for a library can run from then on.
void installModulesHook()
{
    // The factories are process-wide, so the hook goes in once. A second controller installing it
    // again would wrap the first hook and have each library reported twice.
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    ZELibraryModuleFactories factories = qmLibraryModuleFactories();
    // Whatever handler was set before is kept and called first; the controller hears of the
    // modules after it.
    auto previous = factories.processPendingImports;
    factories.processPendingImports = [previous](ZEBelvoraLibrary &library, ZEImportModule &module) {
        if (previous)
            previous(library, module);
        if (ZELibraryController *controller = activeController())
            controller->libraryDidMakeModules(library);
    };
    qmSetLibraryModuleFactories(std::move(factories));
}

// One form per folder: no trailing slash, no "." or "..".
QUrl normalizedLibraryURL(const QUrl &url)
{
    // Only local paths are cleaned: "/a/b/../lib/" becomes "/a/lib", while a URL of another scheme
    // comes back unchanged.
    if (!url.isLocalFile())
        return url;
    return QUrl::fromLocalFile(QDir::cleanPath(url.toLocalFile()));
}
} // namespace

ZELibraryController::ZELibraryController(QmDefaults *defaults, QObject *parent)
    : QObject(parent)
    , m_defaults(defaults)
{
    installModulesHook();
    // The controller made last receives the hook's calls.
    activeController() = this;
}

ZELibraryController::~ZELibraryController()
{
    // The close here is not refusable, since a destructor has no way to keep the library open.
    if (m_library)
        closeLibrary(false);
}

QmDefaults &ZELibraryController::defaults() const
{
    return m_defaults ? *m_defaults : QmDefaults::standard();
}

void ZELibraryController::openDocument(const QUrl &url, bool display, ZELibraryOpenCompletion completion)
{
    open(url, display, false, std::move(completion));
}

// The common path of all opens. The order matters: refuse when busy, offer a migration, store the
// URL, close the old library, read the new one. Each exit calls the completion once and before
// returning, which openLibrary() relies on.
void ZELibraryController::open(const QUrl &requested, bool display, bool fillSample, ZELibraryOpenCompletion completion)
{
    const QUrl url = normalizedLibraryURL(requested);
    qmLog().info(QStringLiteral("#open Open document %1").arg(url.toString()));
    // Wraps the optional completion so that callers may pass an empty one. It holds a reference to
    // the parameter and must therefore not outlive this call. The alreadyOpen argument is false in
    // every call made here.
    const auto complete = [&completion](const std::shared_ptr<ZEBelvoraLibrary> &library,
                              const std::optional<ZELibraryOpenError> &error) {
        if (completion)
            completion(library, false, error);
    };
    if (m_currentlyOpening >= 1) {
        // A request made while the previous one closes its library (a save alert runs the event
        // loop) or reads the new one.
        qmLog().warning(QStringLiteral("#open Cannot open %1 because another opening process is currently happening.")
                            .arg(url.toString()));
        complete(nullptr,
            ZELibraryOpenError { ZELibraryOpenError::Code::busy, QStringLiteral("another open is under way"), {} });
        return;
    }
    if (url.isLocalFile() && qmIsVersion1Library(url.toLocalFile())) {
        // Asked before the open library closes: a declined migration leaves it open.
        qmLog().info(QStringLiteral("#open %1 is a version-1 library: migration offered").arg(url.toString()));
        // With no library open the welcome window is put up before the migration question, so that
        // the program has a window whatever the answer is.
        if (!m_library && showWelcome)
            showWelcome();
        if (const auto &ask = qmLibraryModuleFactories().askToMigrateOldLibrary)
            ask(url);
        else
            qmMigrationBelvora1(url);
        complete(nullptr,
            ZELibraryOpenError {
                ZELibraryOpenError::Code::cancelled, QStringLiteral("a version-1 library is offered for migration"), {} });
        return;
    }
    // Set before the old library closes, because the save alert can run the event loop and let a
    // second request in. While it is 1, such a request gets busy, waiting actions stay queued and
    // tearDown() does not drop them.
    m_currentlyOpening = 1;
    // Before the open is tried: a library that fails to open is tried again at the next start.
    const QVariant previous = defaults().value(kLastOpenKey);
    defaults().setString(kLastOpenKey, url.toString(QUrl::FullyEncoded));
    if (hideWelcome)
        hideWelcome();
    if (m_library && !closeLibrary(true)) {
        m_currentlyOpening = 0;
        // The user kept the open library: it stays the one to reopen.
        defaults().setValue(kLastOpenKey, previous);
        qmLog().info(QStringLiteral("#open the open library stays open; %1 is not opened").arg(url.toString()));
        complete(nullptr,
            ZELibraryOpenError {
                ZELibraryOpenError::Code::cancelled, QStringLiteral("the open library did not close"), {} });
        return;
    }
    qmLog().info(QStringLiteral("#open Did close previous document"));
    std::exception_ptr failure;
    const bool opened = readAndShow(url, display, fillSample, &failure);
    // Back to 0 before the completion runs: the completion may then start an open of its own, and
    // runPendingActions() below is no longer held back.
    m_currentlyOpening = 0;
    if (!opened) {
        complete(nullptr,
            ZELibraryOpenError { ZELibraryOpenError::Code::failed, QStringLiteral("the library could not be read"),
                failure });
        // Checked again after the completion, which may have opened another library by now. In
        // that case its waiting actions and its window are left alone.
        if (!m_library) {
            dropPendingActions(QStringLiteral("the library could not be opened"));
            // The open library was closed for this one: the program is not left without a window.
            if (showWelcome)
                showWelcome();
        }
        return;
    }
    // Only a library whose read succeeded enters the recents, whereas the last URL was stored
    // before the attempt.
    noteNewRecentDocumentURL(url);
    complete(m_library, std::nullopt);
    // Usually too early for a library just read, as its import module does not exist yet; the
    // actions then stay queued until libraryDidMakeModules().
    runPendingActions();
}

bool ZELibraryController::openLibrary(const QString &path, bool fillSample)
{
    // Captured by reference in the completion, which works only because open() runs the completion
    // before it returns.
    bool opened = false;
    open(QUrl::fromLocalFile(path), true, fillSample,
        [this, &opened](const std::shared_ptr<ZEBelvoraLibrary> &library, bool,
            const std::optional<ZELibraryOpenError> &error) {
            opened = library != nullptr;
            if (error)
                presentError(*error);
        });
    return opened;
}

// Reads the library, then makes its window, connects both and fills the menus. It answers false
// only when the read throws; failure then holds the exception, or stays empty when the user
// cancelled. Expects the previous library to be closed already, since it overwrites m_library and
// m_windowController.
bool ZELibraryController::readAndShow(const QUrl &url, bool display, bool fillSample, std::exception_ptr *failure)
{
    auto library = ZEBelvoraLibrary::make();
    try {
        // Only checks the package; the next step is queued and runs once the window exists.
        library->read(url);
    } catch (const std::exception &error) {
        // The library is not yet in m_library, so tearDown() would not reach it; it has to be
        // closed here.
        library->close();
        // A cancelled migration question was the user's answer already.
        if (dynamic_cast<const QmUserCancelledError *>(&error))
            qmLog().info(QStringLiteral("#lib not opened: %1").arg(QString::fromUtf8(error.what())));
        else
            *failure = std::current_exception();
        return false;
    }
    m_library = library;
    auto *controller = new ZEBelvoraWindowController(library, this);
    m_windowController = controller;
    ZEBelvoraWindow *window = controller->belvoraWindow();
    // Whether the library got as far as its content; one that ends its own opening (a cancelled
    // password) leaves the welcome window, never nothing.
    auto wasReady = std::make_shared<bool>(false);
    // The flag is shared between two connections that outlive this function, hence the shared_ptr
    // instead of a local variable.
    connect(library.get(), &ZEBelvoraLibrary::stateChanged, this, [wasReady](LibraryState state) {
        if (state == LibraryState::ready)
            *wasReady = true;
    });
    connect(window, &ZEBelvoraWindow::windowDidClose, this, [this, controller, wasReady] {
        // A late signal from an earlier window must not tear down the library that has replaced
        // it.
        if (controller != m_windowController)
            return;
        // m_closing: this controller closes it (another opens, quitting), which shows what follows.
        const bool welcome = std::exchange(m_welcomeAfterClose, false) || (!*wasReady && !m_closing);
        // Does nothing when the signal comes from within a tearDown() already running, as
        // m_closing is then set.
        tearDown();
        // During a switch the counter is 1 and the welcome window stays away, because the next
        // library's window is about to appear.
        if (welcome && showWelcome && m_currentlyOpening == 0)
            showWelcome();
        Q_EMIT libraryWindowClosed();
    });
    QMenu *menu = controller->libraryMenu();
    menu->addSeparator();
    qmAddExportMenuItem(menu, library.get(), window);
    qmAddDocumentListMenu(window->menuBar(), window);
    qmAddPDFMenu(window->menuBar(), window);
    menu->addAction(qmLocalized(QStringLiteral("library.menu.watchedFolders")), window,
            [window, raw = library.get()] { qmShowTrackedFoldersWindow(window, raw); })
        ->setObjectName(QStringLiteral("watchedFolders"));
    menu->addAction(QIcon::fromTheme(QStringLiteral("scanner")),
            qmLocalized(QStringLiteral("library.menu.scanner")), window, [] { qmShowScannerWindow(false); })
        ->setObjectName(QStringLiteral("scanner"));
    menu->addAction(qmLocalized(QStringLiteral("library.menu.scannerFiles")), window,
            [] { qmShowScannerWindow(true); })
        ->setObjectName(QStringLiteral("scannerFiles"));
    if (QMenu *imports = controller->importMenu()) {
        // Before the help entry at its end.
        QAction *help = imports->actions().value(imports->actions().size() - 2);
        auto *scanner = new QAction(qmLocalized(QStringLiteral("library.menu.scanner")), imports);
        connect(scanner, &QAction::triggered, window, [] { qmShowScannerWindow(false); });
        imports->insertAction(help, scanner);
    }
    menu->addSeparator();
    qmAddLibraryCreateActions(menu, this);
    menu->addSeparator();
    QAction *open = menu->addAction(
        qmLocalized(QStringLiteral("library.menu.open")), this, &ZELibraryController::doOpenDocument);
    open->setObjectName(QStringLiteral("openLibrary"));
    open->setShortcut(QKeySequence::Open);
    QMenu *recent = menu->addMenu(qmLocalized(QStringLiteral("library.menu.openRecent")));
    recent->setObjectName(QStringLiteral("openRecent"));
    // Filled anew at each showing, since recents change and folders can vanish while the window is
    // open. The direct call below gives the submenu its content before it is first shown.
    connect(recent, &QMenu::aboutToShow, this, [this, recent] { fillRecentMenu(recent); });
    fillRecentMenu(recent);
    QAction *close = menu->addAction(qmLocalized(QStringLiteral("library.menu.close")), window, [this, window] {
        // Set before close(), because windowDidClose can arrive while close() is still running and
        // reads the flag. Left set after a refusal, it would bring up the welcome window at some
        // later, unrelated close.
        m_welcomeAfterClose = true;
        if (!window->close())
            m_welcomeAfterClose = false; // refused (imports under way): the library stays
    });
    close->setObjectName(QStringLiteral("closeLibrary"));
    close->setShortcuts(QKeySequence::Close);
    QAction *quit = menu->addAction(
        qmLocalized(QStringLiteral("library.menu.quit")), this, &ZELibraryController::quitRequested);
    quit->setObjectName(QStringLiteral("quit"));
    // Some platform themes bind no key to Quit; Ctrl+Q is what every Linux desktop uses.
    QList<QKeySequence> quitKeys = QKeySequence::keyBindings(QKeySequence::Quit);
    if (quitKeys.isEmpty())
        quitKeys << QKeySequence(Qt::CTRL | Qt::Key_Q);
    quit->setShortcuts(quitKeys);
    if (addMenuItems)
        addMenuItems(menu, controller);
    // Must be set before show() to have an effect. raiseLibraryWindow() clears it again when the
    // window is activated.
    if (!display)
        window->setAttribute(Qt::WA_ShowWithoutActivating);
    window->show();
    if (display)
        raiseLibraryWindow(true);
    if (fillSample) {
        // The sample can only be made once the library is ready, which happens after this function
        // has returned. The raw pointer keeps the connection from owning the library it belongs
        // to, which would keep it alive for good.
        connect(library.get(), &ZEBelvoraLibrary::stateChanged, library.get(),
            [raw = library.get()](LibraryState state) {
                if (state == LibraryState::ready)
                    qmFillSampleLibrary(raw->moc());
            });
    }
    // A library that ends its own opening (a failed database, a cancelled password) closes:
    // what waited for it has nothing to run against.
    connect(library.get(), &ZEBelvoraLibrary::stateChanged, this, [this, raw = library.get()](LibraryState state) {
        // Meant for a library that closes by itself. tearDown() empties m_library before calling
        // close(), so the pointers differ then and it drops the actions on its own.
        if (state == LibraryState::closed && m_library.get() == raw && m_currentlyOpening == 0)
            dropPendingActions(QStringLiteral("the library closed"));
    });
    return true;
}

void ZELibraryController::openRecent(const QUrl &url)
{
    openDocument(url, true,
        [this](
            const std::shared_ptr<ZEBelvoraLibrary> &, bool, const std::optional<ZELibraryOpenError> &error) {
            if (error)
                presentError(*error);
        });
}

void ZELibraryController::fillRecentMenu(QMenu *menu)
{
    // clear() also deletes the actions the menu owns, so entries do not pile up over repeated
    // fills.
    menu->clear();
    const QList<QUrl> recents = recentDocumentURLs();
    for (const QUrl &url : recents) {
        const QString path = url.toLocalFile();
        QAction *action = menu->addAction(QFileInfo(path).fileName(), this, [this, url] { openRecent(url); });
        action->setToolTip(path);
        action->setStatusTip(path);
    }
    menu->addSeparator();
    menu->addAction(qmLocalized(QStringLiteral("library.menu.clearRecent")), this,
            &ZELibraryController::clearRecentDocuments)
        ->setEnabled(!recents.isEmpty());
}

void ZELibraryController::openDefaultDocumentAndDisplay(bool display, std::function<void()> block)
{
    qmLog().info(QStringLiteral("#open openDefaultDocumentAndDisplay"));
    const bool hasVisible = hasVisibleLibraryWindow();
    // A quiet request still brings the library forward when nothing can be seen: display false
    // with a minimised window gives true, while display false with a visible window stays false.
    const bool effectiveDisplay = display || !hasVisible;
    const auto text = [](bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); };
    qmLog().info(QStringLiteral("#open effectiveDisplay=%1 (requested=%2, hasVisible=%3)")
                     .arg(text(effectiveDisplay), text(display), text(hasVisible)));
    // Also taken while an open is under way, even if no library exists at that moment; starting
    // another open would only be refused as busy.
    if (m_library || m_currentlyOpening >= 1) {
        if (effectiveDisplay)
            raiseLibraryWindow(true);
        if (block) {
            // Queued even when the library is ready, so that the action runs after those already
            // waiting and passes the same checks.
            m_pendingActions.append(std::move(block));
            runPendingActions();
        }
        return;
    }
    const QUrl url = defaultDocumentURL();
    if (url.isEmpty()) {
        if (block)
            qmLog().info(QStringLiteral("#open no library to open: the action is dropped"));
        if (showWelcome)
            showWelcome();
        return;
    }
    // Queued before the open starts, so that open() finds it in both cases: it drops the action
    // when the read fails and otherwise leaves it for the module hook.
    if (block)
        m_pendingActions.append(std::move(block));
    openDocument(url, effectiveDisplay,
        [this](const std::shared_ptr<ZEBelvoraLibrary> &library, bool, const std::optional<ZELibraryOpenError> &error) {
            if (!library && error)
                presentError(*error); // the welcome window is shown already
            // Otherwise the actions run once the library has its modules.
        });
}

// The recents win over the stored last URL. A recent library has been checked to be an existing
// folder; the stored URL is only checked to be a valid local one, so opening it may still fail.
QUrl ZELibraryController::defaultDocumentURL() const
{
    const QList<QUrl> recents = recentDocumentURLs();
    if (!recents.isEmpty())
        return recents.front();
    const QString stored = defaults().stringValue(kLastOpenKey);
    const QUrl url(stored, QUrl::StrictMode);
    // Tested before validity so that a first start, with nothing stored, returns without a warning
    // in the log.
    if (stored.isEmpty())
        return {};
    if (!url.isValid() || !url.isLocalFile()) {
        qmLog().warning(QStringLiteral("#open Last URL: %1").arg(stored));
        return {};
    }
    return url;
}

QList<QUrl> ZELibraryController::recentDocumentURLs() const
{
    QList<QUrl> urls;
    // Entries are only left out of the answer, not removed from the settings. A library on a drive
    // that is not mounted shows up again once the drive is back.
    for (const QString &text : defaults().stringListValue(kRecentsKey)) {
        const QUrl url(text, QUrl::StrictMode);
        // Like the platform's recent list: a folder that has gone is not offered.
        if (url.isValid() && url.isLocalFile() && QFileInfo(url.toLocalFile()).isDir())
            urls.append(url);
    }
    return urls;
}

void ZELibraryController::noteNewRecentDocumentURL(const QUrl &added)
{
    const QUrl url = normalizedLibraryURL(added);
    // The new URL takes the first place and the limit counts it. With ten others stored, nine are
    // kept and the oldest falls off; reopening the third of ten moves it to the front and keeps
    // all ten.
    QStringList texts { url.toString(QUrl::FullyEncoded) };
    for (const QString &text : defaults().stringListValue(kRecentsKey)) {
        // Both sides are normalised, so an entry stored with a trailing slash counts as the same
        // library and is not listed twice.
        if (normalizedLibraryURL(QUrl(text)) != url && texts.size() < kMaxRecents)
            texts.append(text);
    }
    defaults().setValue(kRecentsKey, texts);
    Q_EMIT recentDocumentsChanged();
}

void ZELibraryController::clearRecentDocuments()
{
    defaults().remove(kRecentsKey);
    Q_EMIT recentDocumentsChanged();
}

bool ZELibraryController::presentError(const ZELibraryOpenError &error)
{
    switch (error.code) {
    case ZELibraryOpenError::Code::cancelled:
    case ZELibraryOpenError::Code::busy:
        qmLog().info(QStringLiteral("#open not opened: %1").arg(error.message));
        return false;
    case ZELibraryOpenError::Code::failed:
        break;
    }
    // A failure without a cause means that the user cancelled during the read and needs no further
    // alert.
    if (!error.cause)
        return false;
    try {
        // Rethrowing is the way to get from an exception_ptr back to the typed exception that the
        // alert takes.
        std::rethrow_exception(error.cause);
    } catch (const std::exception &e) {
        qmLog().warning(QStringLiteral("#open Library Error %1").arg(QString::fromUtf8(e.what())));
        qmShowErrorAlert(e);
    } catch (...) {
        qmLog().warning(QStringLiteral("#open Library Error (unknown)"));
    }
    return true;
}

void ZELibraryController::libraryDidMakeModules(ZEBelvoraLibrary &library)
{
    // The hook reports every library in the process; only the one open here may release the
    // waiting actions.
    if (m_library.get() != &library)
        return;
    // After the library's own step has returned.
    QTimer::singleShot(0, this, [this] { runPendingActions(); });
}

// Can be called at any time: unless a library is open, not closing and has its import module, the
// actions simply stay queued. The delayed call from libraryDidMakeModules() needs this, as the
// library may have closed in the meantime.
void ZELibraryController::runPendingActions()
{
    if (m_pendingActions.isEmpty() || m_currentlyOpening >= 1 || !m_library || m_library->isClosingOrClosed()
        || !m_library->importModule())
        return;
    // The list is emptied before the first action runs. An action may queue another one and
    // re-enter this function, which must neither run the same actions twice nor change the list
    // being walked.
    const QList<std::function<void()>> actions = std::exchange(m_pendingActions, {});
    for (const auto &action : actions)
        action();
}

void ZELibraryController::dropPendingActions(const QString &why)
{
    if (m_pendingActions.isEmpty())
        return;
    qmLog().info(QStringLiteral("#open %1 waiting action(s) dropped: %2").arg(m_pendingActions.size()).arg(why));
    m_pendingActions.clear();
}

bool ZELibraryController::hasVisibleLibraryWindow() const
{
    const ZEBelvoraWindow *window = m_windowController ? m_windowController->belvoraWindow() : nullptr;
    // Qt reports a minimised window as visible, hence the separate test.
    return window && window->isVisible() && !window->isMinimized();
}

bool ZELibraryController::raiseLibraryWindow(bool activate)
{
    ZEBelvoraWindow *window = m_windowController ? m_windowController->belvoraWindow() : nullptr;
    if (!window)
        return false;
    if (window->isMinimized())
        window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->show();
    window->raise();
    if (activate) {
        window->setAttribute(Qt::WA_ShowWithoutActivating, false);
        window->activateWindow();
    }
    return true;
}

void ZELibraryController::doOpenDocument()
{
    // Done before the dialog appears, so it happens even when the user then cancels the choice.
    if (m_windowController && m_windowController->window())
        m_windowController->window()->commitEditing();
    QString start = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (start.isEmpty())
        start = QDir::home().filePath(QStringLiteral("Documents"));
    const QString path = QFileDialog::getExistingDirectory(m_windowController ? m_windowController->window() : nullptr,
        qmLocalized(QStringLiteral("library.menu.open")), start, QFileDialog::ShowDirsOnly);
    // The dialog returns an empty path when it is cancelled.
    if (path.isEmpty())
        return;
    // A version-1 library opens too: its read offers the migration.
    if (!qmIsLibraryPackage(path)) {
        qmLog().info(QStringLiteral("#lib no library at %1").arg(path));
        qmShowAlert(qmLocalized(QStringLiteral("library.open.notLibrary")).arg(path),
            qmLocalized(QStringLiteral("library.open.notLibrary.message")));
        return;
    }
    openLibrary(path);
}

// Answers true when no library is open, so callers can read true as "nothing is open any more".
// The save comes before tearDown(), which asks nothing and cannot be stopped.
bool ZELibraryController::closeLibrary(bool refusable)
{
    if (!m_library)
        return true;
    if (m_windowController && !m_windowController->saveBeforeClose(refusable))
        return false;
    tearDown();
    return true;
}

// Takes the library and its window apart without saving; callers see to that first. It leaves both
// members empty and may be called again while it runs.
void ZELibraryController::tearDown()
{
    // Closing the window or the library can emit signals that lead back here; the inner call
    // returns and the outer one finishes the work.
    if (m_closing)
        return;
    m_closing = true;
    // Moved to a local so that handlers running during close() already see no open library, while
    // the object itself lives until the end of this function.
    const auto library = std::move(m_library);
    m_library.reset();
    if (m_windowController) {
        m_windowController->prepareClose();
        if (ZEBelvoraWindow *window = m_windowController->belvoraWindow()) {
            // With the hook gone the window can no longer refuse to close; that decision has been
            // made by now.
            window->shouldClose = nullptr;
        }
    }
    if (library && library->libraryState() != LibraryState::closed)
        library->close();
    if (m_windowController)
        m_windowController->deleteLater();
    m_windowController = nullptr;
    m_closing = false;
    // During a switch the counter is 1 and the actions are kept for the library about to open.
    if (m_currentlyOpening == 0)
        dropPendingActions(QStringLiteral("the library closed"));
}
