/*
 * Wires the library controller, URL router, notifications and reminders together, and carries the
 * program from its first launch request to its exit. The constructor only installs hooks and
 * callbacks; setupApplication then reads the launch options and opens something, and requests
 * arriving later go through handleRequest. Both paths end in the router, the Open dialog or
 * openDefaultDocumentAndDisplay. Closing the last window leads through a deferred check to quit,
 * which closes the library, waits for imports to drain, cleans up and ends the event loop. The
 * terminating flag, set once the library has closed, turns later requests and window events into
 * no-ops.
 */
#include "ZEAppDelegate.h"

#include "QmAppImportTarget.h"
#include "QmSampleLibrary.h"
#include "QmWelcomeWindow.h"
#include "ZELibraryController.h"

#include "app/shell/ZEAppDefaults.h"
#include "app/shell/ZEReminderScheduler.h"
#include "app/shell/ZETermination.h"
#include "assets/QmAssetLibrary.h"
#include "foundation/AppInfo.h"
#include "foundation/QmDefaults.h"
#include "foundation/QmFiles.h"
#include "foundation/QmLogger.h"
#include "foundation/QmNotificationCenter.h"
#include "foundation/QmNotificationNames.h"
#include "foundation/QmWaitClock.h"
#include "import/ZEImport.h"
#include "import/ZESources.h"
#include "platform/dbus/QmDesktopNotifications.h"
#include "library/QmLibraryCopies.h"
#include "library/ZEBelvoraLibrary.h"
#include "library/ZELibraryModules.h"
#include "foundation/QmOperationQueue.h"
#include "library/ui/ZEErrorAlertPresenter.h"
#include "sync/QmSyncCommands.h"
#include "settings/folders/ZESettingsTrackedFolders.h"
#include "uikit/ZELocalization.h"
#include "viewer/ZEPDFRenderCache.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QTimer>

namespace
{
// Lets hooks that capture nothing reach the delegate. The QPointer turns null when the delegate is
// destroyed, so a hook called after that must test it, as the watched-folder hook does.
QPointer<ZEAppDelegate> &theDelegate()
{
    static QPointer<ZEAppDelegate> delegate;
    return delegate;
}

bool hasOption(const QmLaunchRequest &request, const char *name)
{
    return request.options.contains(QString::fromLatin1(name));
}
} // namespace

ZEAppDelegate::ZEAppDelegate(QmApplicationService &service, QObject *parent)
    : QObject(parent)
    , m_service(service)
{
    theDelegate() = this;
    QmDefaults &defaults = QmDefaults::standard();
    // Defaults are registered before the rest of the setup, because the handlers and the reminder
    // scheduler created below work from the same defaults object.
    registerAppDefaults(defaults, foundation::applicationVersion());
    qmEnsureClientId(defaults);

    // Watched folders are not observed for the whole run when asked at launch; each is still
    // imported once when the library becomes ready.
    qmSetWatchedFoldersObserveHook([] {
        // The mode is read at the time of the call, not captured, since setupApplication sets it
        // after this hook is installed. Without a live delegate the answer is true, so folders are
        // observed.
        const ZEAppDelegate *delegate = theDelegate();
        if (delegate && delegate->shiftKeyMode()) {
            qmLog().info(QStringLiteral("#open watched folders are not observed in this run"));
            return false;
        }
        return true;
    });
    // Returns true when the user chose to remove the tracker. Keeping is the default button, so
    // pressing Enter changes nothing.
    qmSetMissingSourceFolderHandler([](const QString &path) {
        QMessageBox box(QMessageBox::Warning, foundation::applicationName(),
            qmLocalized(QStringLiteral("source.error.folder_not_found.title")));
        box.setInformativeText(qmLocalized(QStringLiteral("source.error.folder_not_found.message"))
                                   .arg(path.isEmpty() ? qmLocalized(QStringLiteral("source.error.empty_path")) : path));
        QPushButton *keep = box.addButton(qmLocalized(QStringLiteral("source.continue")), QMessageBox::AcceptRole);
        box.addButton(qmLocalized(QStringLiteral("source.remove_tracker")), QMessageBox::DestructiveRole);
        box.setDefaultButton(keep);
        box.exec();
        return box.clickedButton() != keep;
    });

    // A dropped plain folder: the offer to watch it (until the user turns the offer off).
    qmSetTrackedFolderOfferHandler([](ZEImport &importer, const QUrl &folder) {
        // No question is asked when the reminder is turned off or the importer has no library to
        // hold the tracked folder.
        QmDefaults &defaults = QmDefaults::standard();
        const auto library = importer.library();
        if (defaults.boolValue(QStringLiteral("ObservedFolderReminderOff")) || !library)
            return;
        QMessageBox box(QMessageBox::Question, foundation::applicationName(), qmLocalized(QStringLiteral("Add tracked folder")));
        box.setInformativeText(qmLocalized(QStringLiteral("import.observe.askMessage")).arg(folder.toLocalFile()));
        auto *never = new QCheckBox(qmLocalized(QStringLiteral("Never ask again")), &box);
        box.setCheckBox(never);
        QPushButton *add = box.addButton(qmLocalized(QStringLiteral("Add Tracker")), QMessageBox::AcceptRole);
        box.addButton(qmLocalized(QStringLiteral("Skip")), QMessageBox::RejectRole);
        box.setDefaultButton(add);
        box.exec();
        // The checkbox counts with either button: ticking it and then choosing to add both adds
        // this folder and stops later offers. The sync writes the choice out at once instead of
        // waiting for the exit.
        if (never->isChecked()) {
            defaults.setBool(QStringLiteral("ObservedFolderReminderOff"), true);
            defaults.sync();
        }
        if (box.clickedButton() == add)
            if (auto *sources = dynamic_cast<ZESources *>(library->sources()))
                qmShowTrackedFolderRefusal(folder, sources->addTrackedFolder(folder, true, QStringLiteral("import")));
    });

    m_controller = std::make_unique<ZELibraryController>();
    m_controller->showWelcome = [this] { showWelcome(); };
    m_controller->hideWelcome = [this] {
        if (m_welcome)
            m_welcome->hide();
    };
    // A quit asked for by the user is interactive, so a failed save can still stop it. The quit
    // that follows the last window closing passes false.
    connect(m_controller.get(), &ZELibraryController::quitRequested, this, [this] { quit(true); });
    connect(m_controller.get(), &ZELibraryController::libraryWindowClosed, this,
        [this] { QTimer::singleShot(0, this, [this] { quitWhenNothingIsOpen(); }); });

    // The open library's import, for one request at a time.
    auto target = std::make_shared<std::unique_ptr<QmAppImportTarget>>();
    // The holder keeps the target alive after the lambda returns its raw pointer. The URL schemes
    // and the router get copies of this lambda that share one holder, so a call from either
    // replaces the target and ends the life of the pointer handed out before. Callers must not
    // keep it beyond their request.
    const auto importTarget = [this, target]() -> ZEAppImportTarget * {
        *target = QmAppImportTarget::forLibrary(m_controller->currentDocument());
        return target->get();
    };
    m_urlSchemes.importTarget = importTarget;
    // Asks before a PDF from a link is imported, showing its size. The question is attached to the
    // library window when there is one and stands alone otherwise; every answer but Yes refuses.
    m_urlSchemes.confirmImport = [this](const QByteArray &pdf) {
        const auto answer = QMessageBox::question(m_controller->windowController()
                ? m_controller->windowController()->window()
                : nullptr,
            foundation::applicationName(),
            qmLocalized(QStringLiteral("app.importFromLink")).arg(QLocale().formattedDataSize(pdf.size())));
        return answer == QMessageBox::Yes;
    };
    m_urlSchemes.presentSupportForm = [](const ZESupportRequest &) {
        qmLog().userWarn(QStringLiteral("#support The support form is not available in this version."));
    };
    // The router keeps a plain pointer to this member, so the URL schemes must stay in place for
    // as long as the router is used.
    m_router.urlSchemes = &m_urlSchemes;
    m_router.importTarget = importTarget;
    m_router.handOffFolders = { qmTemporaryFolder(), QDir(qmAppSupportFolder()).filePath(QStringLiteral("tmp")) };
    m_router.openLibrary = [this](const QUrl &url, bool display, std::function<void(bool)> done) {
        m_controller->openDocument(url, display,
            [this, done](const std::shared_ptr<ZEBelvoraLibrary> &library, bool,
                const std::optional<ZELibraryOpenError> &error) {
                // The error is shown before the router's callback runs, and the callback learns
                // only whether a library came out of it.
                if (!library && error)
                    m_controller->presentError(*error);
                if (done)
                    done(library != nullptr);
            });
    };
    m_router.openDefaultLibrary = [this](bool display, std::function<void()> action) {
        openDefaultDocumentAndDisplay(display, std::move(action));
    };

    m_notifications = std::make_unique<QmDesktopNotifications>();
    connect(m_notifications.get(), &QmDesktopNotifications::actionInvoked, this,
        [this](const QString &, const QVariantMap &userInfo) { handleNotificationResponse(userInfo); });
    // The poster captures this delegate, which is why the destructor resets it.
    qmSetImportNotificationPoster([this](const QmDesktopNotifications::Notification &n) {
        if (m_notifications)
            m_notifications->post(n);
    });
    // The reminder carries no uid, so a click on it reaches handleNotificationResponse with an
    // empty one and selects the recent filter instead of a document. It posts through
    // m_notifications, which must exist before a reminder can fire.
    m_reminders = std::make_unique<ZEReminderScheduler>(
        QmDefaults::standard(), QmWaitClock::bootTime(), nullptr, [this](const QDateTime &) {
            QmDesktopNotifications::Notification reminder;
            reminder.title = qmLocalized(QStringLiteral("Belvora"));
            reminder.subtitle = qmLocalized(QStringLiteral("Are there receipts to be filed?"));
            reminder.actions = { { QStringLiteral("BEGIN_ACTION"), qmLocalized(QStringLiteral("Do Begin")) } };
            reminder.userInfo = { { QStringLiteral("reminder"), true } };
            m_notifications->post(reminder);
        });

    // exit(), not quit(): quit() first asks every window to close, and a message box without a
    // cancel button refuses, so a termination during an alert would leave the program running.
    endProgram = [] { QCoreApplication::exit(0); };
    // Leaving the program for another one saves the open library.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [wasActive = false](Qt::ApplicationState state) mutable {
        // Only the step away from the active state saves. Going active, inactive, hidden posts
        // once, at inactive; the step to hidden finds wasActive already false.
        const bool left = wasActive && state != Qt::ApplicationActive;
        wasActive = state == Qt::ApplicationActive;
        if (!left)
            return;
        qmLog().debug(QStringLiteral("applicationWillResignActive"));
        QmNotificationCenter::defaultCenter().post(qm_shouldSaveDocument, nullptr);
    });

    connect(&m_service, &QmApplicationService::requested, this, &ZEAppDelegate::handleRequest);
    connect(&m_service, &QmApplicationService::actionRequested, this,
        [](const QString &name, const QVariantList &, const QmLaunchRequest &) {
            qmLog().info(QStringLiteral("#app no action named %1").arg(name));
        });
}

ZEAppDelegate::~ZEAppDelegate()
{
    // Covers a delegate destroyed without a quit: the library is closed and the cleanup runs, with
    // no question asked. After a normal quit the flag is set and this is skipped.
    if (!m_terminating)
        quit(false);
    qmSetImportNotificationPoster(nullptr);
    // The welcome window is created without a parent, so nothing else deletes it. It is null if it
    // was never shown.
    delete m_welcome;
}

void ZEAppDelegate::setupApplication(const QmLaunchRequest &launch)
{
    qmLog().info(QStringLiteral("setupApplication"));
    m_setupDone = true;
    // X11 answers the keys held right now; elsewhere only the options count.
    const Qt::KeyboardModifiers held = QGuiApplication::queryKeyboardModifiers();
    // Both modes are settled before anything is opened, because the watched-folder hook asks for
    // the first one while a library is coming up.
    m_shiftKeyMode = hasOption(launch, "no-watched-folders") || held.testFlag(Qt::ShiftModifier);
    m_optionKeyPressedAtStartup = hasOption(launch, "choose-library") || held.testFlag(Qt::AltModifier);
    // Creation comes before the router sees the URIs, so a library made for the first URI already
    // exists when it is opened.
    createLibraryIfAsked(launch);
    if (!launch.uris.isEmpty()) {
        // URIs given at launch win over the library chooser. In handleRequest the order is the
        // other way round: choose-library is tested first and the URIs are then not opened.
        m_router.openURLs(launch.uris);
    } else if (m_optionKeyPressedAtStartup) {
        m_controller->doOpenDocument();
    } else {
        openDefaultDocumentAndDisplay(true);
    }
    // Nothing came up (the Open dialog cancelled, a request that opened nothing): the welcome
    // window, so the program is not left without any window.
    QTimer::singleShot(0, this, [this] {
        // An opening still under way counts as something coming up, so the welcome window does not
        // appear in front of a library that is about to show.
        if (!m_controller->currentDocument() && !m_controller->currentlyOpening() && !m_terminating)
            showWelcome();
    });
    installReminders();
    qmLog().info(QStringLiteral("applicationDidFinishLaunching"));
}

void ZEAppDelegate::installReminders()
{
    // Old notifications are closed first, so that whatever the install posts stays up.
    m_notifications->closeAll();
    m_reminders->install();
}

// Brings up the library and selects what the notification was about: the document with the given
// uid, or the recent filter without one. The name of the pressed action is not used, so every
// action leads here alike.
void ZEAppDelegate::handleNotificationResponse(const QVariantMap &userInfo)
{
    const QString uid = userInfo.value(QStringLiteral("uid")).toString();
    openDefaultDocumentAndDisplay(true, [this, uid] {
        const auto select = [uid] {
            QmNotificationCenter &center = QmNotificationCenter::defaultCenter();
            if (!uid.isEmpty())
                center.post(qm_shouldSelectDocumentByUID, nullptr, { { QStringLiteral("uid"), uid } });
            else
                center.post(qm_shouldSelectTreeNode, nullptr, { { QStringLiteral("node"), QStringLiteral("filter/recent") } });
        };
        const auto library = m_controller->currentDocument();
        if (!library)
            return;
        if (library->isReady()) {
            select();
            return;
        }
        // The list and the sidebar are there once the library is ready.
        auto once = std::make_shared<QMetaObject::Connection>();
        *once = connect(library.get(), &ZEBelvoraLibrary::stateChanged, this, [once, select](LibraryState state) {
            // The connection lasts through repeated initializing signals. Ready selects and
            // disconnects; any other state, such as a failed start, disconnects without selecting,
            // so a later ready cannot move the user's selection. The handle sits in a shared
            // pointer because the lambda has to disconnect itself.
            if (state == LibraryState::ready)
                select();
            if (state != LibraryState::initializing)
                QObject::disconnect(*once);
        });
    });
}

void ZEAppDelegate::handleRequest(const QmLaunchRequest &request)
{
    // Requests can still arrive while quit processes events; opening a library then would undo the
    // close.
    if (m_terminating)
        return;
    // Has to be set before a window is raised: on Wayland, Qt takes the token from this variable
    // to be allowed to bring the window forward.
    if (!request.activationToken.isEmpty())
        qputenv("XDG_ACTIVATION_TOKEN", request.activationToken.toUtf8());
    createLibraryIfAsked(request);
    if (hasOption(request, "choose-library")) {
        m_controller->doOpenDocument();
        return;
    }
    if (request.uris.isEmpty()) {
        // A launcher's click: the library window comes forward, opening the default library when
        // none is open.
        openDefaultDocumentAndDisplay(true);
        return;
    }
    m_router.openURLs(request.uris);
}

// Makes a library at the first URI when the request has the "new" option. True means one was
// created; false covers both nothing to do and a failure, which has already been shown. Both
// callers ignore the result and go on to open.
bool ZEAppDelegate::createLibraryIfAsked(const QmLaunchRequest &request)
{
    if (!hasOption(request, "new") || request.uris.isEmpty())
        return false;
    const QUrl url(request.uris.front());
    if (!url.isLocalFile())
        return false;
    const QString path = url.toLocalFile();
    // An info.json marks an existing library, which is left as it is and simply opened by the
    // caller.
    if (QFileInfo::exists(QDir(path).filePath(QStringLiteral("info.json"))))
        return false;
    try {
        qmCreateLibrary(path);
        return true;
    } catch (const std::exception &error) {
        qmShowErrorAlert(error);
        return false;
    }
}

void ZEAppDelegate::openDefaultDocumentAndDisplay(bool display, std::function<void()> block)
{
    // The sample is made only when four things hold together: no library open, none opening, no
    // default library known, and no last-open entry stored. The entry is tested for presence, not
    // content, so a stored empty value still counts as an earlier start.
    ZELibraryController &controller = *m_controller;
    // The very first start: no library was ever opened, so the sample library is made and opened.
    if (!controller.currentDocument() && controller.currentlyOpening() == 0 && controller.defaultDocumentURL().isEmpty()
        && !QmDefaults::standard().contains(ZELibraryController::kLastOpenKey)) {
        openSampleLibrary();
        // When no library is current after this, the function ends and the block is not run, so
        // callers must not count on it being called.
        if (!controller.currentDocument())
            return;
    }
    controller.openDefaultDocumentAndDisplay(display, std::move(block));
}

// Opens the sample library, creating it only if its info.json is not there yet, so asking for the
// sample again returns to the existing one with its changes. A failed creation is shown and
// nothing is opened.
void ZEAppDelegate::openSampleLibrary()
{
    const QString path = qmSampleLibraryPath();
    try {
        if (!QFileInfo::exists(QDir(path).filePath(QStringLiteral("info.json"))))
            qmMakeSampleLibrary(path);
    } catch (const std::exception &error) {
        qmShowErrorAlert(error);
        return;
    }
    m_controller->openLibrary(path, true);
}

void ZEAppDelegate::showWelcome()
{
    if (m_terminating)
        return;
    // Created on first use and then kept, so the signals are connected once; later calls only
    // refresh the recent list and bring the window forward.
    if (!m_welcome) {
        m_welcome = new QmWelcomeWindow();
        connect(m_welcome, &QmWelcomeWindow::openRequested, this, [this] { m_controller->doOpenDocument(); });
        connect(m_welcome, &QmWelcomeWindow::newRequested, this, [] { qmLibraryCreateNewDocument(false); });
        connect(m_welcome, &QmWelcomeWindow::sampleRequested, this, [this] { openSampleLibrary(); });
        connect(m_welcome, &QmWelcomeWindow::recentRequested, this,
            [this](const QUrl &url) { m_controller->openRecent(url); });
        connect(m_welcome, &QmWelcomeWindow::closed, this,
            [this] { QTimer::singleShot(0, this, [this] { quitWhenNothingIsOpen(); }); });
    }
    m_welcome->setRecentLibraries(m_controller->recentDocumentURLs());
    m_welcome->show();
    m_welcome->raise();
    m_welcome->activateWindow();
}

// Runs after a window has closed and ends the program unless something is open, opening or
// visible. It is called from a zero timer, so the close handling that triggered it has returned
// first.
void ZEAppDelegate::quitWhenNothingIsOpen()
{
    if (m_terminating)
        return;
    // An alert about the close is read first; a rebuild reopens its library right after closing.
    if (QApplication::activeModalWidget() || qmLibraryReopenPending()) {
        // Looks again every 200 ms until the alert is gone and the reopening is settled; the timer
        // dies with the delegate.
        QTimer::singleShot(200, this, [this] { quitWhenNothingIsOpen(); });
        return;
    }
    if (m_controller->currentDocument() || m_controller->currentlyOpening() || (m_welcome && m_welcome->isVisible()))
        return;
    // No library is left to save at this point, so there is nothing to ask about.
    quit(false);
}

// False means that the user chose to stay after a failed save, and the library is then still open.
// A non-interactive call skips the question and returns true.
bool ZEAppDelegate::closeAllDocumentsSynchronously(bool interactive)
{
    const int count = m_controller->currentDocument() ? 1 : 0;
    qmLog().info(QStringLiteral("closeAllDocumentsSynchronously: Closing %1 document(s)").arg(count));
    // Quitting is not cancelled for imports under way: the close stops them (what was imported
    // stays). The question is only for changes that could not be saved.
    const std::shared_ptr<ZEBelvoraLibrary> library = m_controller->currentDocument();
    const bool importing
        = library && library->importModule() && library->importModule()->importQueue().operationCount() > 0;
    if (importing)
        qmLog().info(QStringLiteral("closeAllDocumentsSynchronously: imports under way are stopped"));
    // With imports running, only a save is tried, so that a cancelled quit leaves the imports
    // going; otherwise the library is closed at once with its own checks. The library pointer is
    // used only when importing is true, which implies that it is set.
    if (interactive && !(importing ? library->saveDocument() : m_controller->closeLibrary(true))) {
        // The library said why (a failed save): quitting would lose that work.
        const auto answer = QMessageBox::warning(nullptr, foundation::applicationName(),
            qmLocalized(QStringLiteral("app.quit.saveFailed")), QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        // No is the default and also what Escape gives, so unsaved work is given up only by an
        // explicit Yes.
        if (answer != QMessageBox::Yes) {
            qmLog().info(QStringLiteral("closeAllDocumentsSynchronously: quitting cancelled, the library stays open"));
            return false;
        }
    }
    // Closes without questions in each case that goes on to quit: after the save during imports,
    // after a Yes despite the failed save, and in the non-interactive case.
    m_controller->closeLibrary(false);
    qmLog().info(QStringLiteral("closeAllDocumentsSynchronously: All documents closed"));
    return true;
}

// Empties the clipboard only if its formats show data of this program, so text copied elsewhere
// survives the exit. The selection is a second, separate clipboard, present on X11 for instance,
// and is tested on its own.
void ZEAppDelegate::clearClipboard()
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (!clipboard)
        return;
    const QMimeData *data = clipboard->mimeData(QClipboard::Clipboard);
    if (data && containsOwnData(data->formats())) {
        clipboard->clear(QClipboard::Clipboard);
        qmLog().info(QStringLiteral("clearPasteboards: Cleared general pasteboard (contained our data)"));
    }
    if (clipboard->supportsSelection()) {
        const QMimeData *selection = clipboard->mimeData(QClipboard::Selection);
        if (selection && containsOwnData(selection->formats())) {
            clipboard->clear(QClipboard::Selection);
            qmLog().info(QStringLiteral("clearPasteboards: Cleared selection (contained our data)"));
        }
    }
}

// Returns false only when the user cancelled, and true also when termination is already under way,
// so a second call does not repeat the cleanup.
bool ZEAppDelegate::quit(bool interactive)
{
    if (m_terminating)
        return true;
    qmLog().info(QStringLiteral("handleApplicationShouldTerminate: Starting termination process"));
    if (!closeAllDocumentsSynchronously(interactive))
        return false;
    // Set after the close has succeeded, so a cancelled quit leaves the program fully usable, and
    // before the wait below, whose event processing could otherwise start a new request or show
    // the welcome window.
    m_terminating = true;
    // The closed windows go only later, if at all: pages they still draw would go on drawing while
    // the program takes apart what drawing uses.
    ZEPDFRenderCache::stopAll();
    if (m_welcome)
        m_welcome->hide();
    clearClipboard();
    // A closed library whose import queue still drains keeps its database open: its folder is
    // removed only once it is released.
    QElapsedTimer waited;
    waited.start();
    // Events must keep running so that the queues can finish; user input is held back. The wait
    // ends as soon as no library drains, after 3 seconds if that is how long it takes, and gives
    // up at 10 seconds.
    while (qmDrainingLibraryCount() > 0 && waited.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 50);
    QmDefaults &defaults = QmDefaults::standard();
    bool cleanData = defaults.boolValue(QStringLiteral("TempFolderCleanup"));
    // Reached with a drain still going only after the wait has timed out. The cleanup then runs
    // without removing the data, whatever the setting says.
    if (cleanData && qmDrainingLibraryCount() > 0) {
        qmLog().warning(QStringLiteral("performTerminationCleanup: data folder kept, a library still writes to it"));
        cleanData = false;
    }
    performTerminationCleanup(qmAppSupportFolder(), cleanData);
    // The temporary folders go in any case; the TempFolderCleanup setting governs only the cleanup
    // above.
    qmRemoveAssetTmpBase();
    qmRemoveAppTempFolder();
    defaults.sync();
    qmLog().info(QStringLiteral("handleApplicationShouldTerminate: Termination process completed"));
    // Comes last, because it tells the event loop to end and the settings must be written by then.
    if (endProgram)
        endProgram();
    return true;
}
