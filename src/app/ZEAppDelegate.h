#pragma once

#include "app/shell/ZEOpenFilesRouter.h"
#include "app/shell/ZEURLSchemeHandler.h"
#include "platform/dbus/QmApplicationService.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

class QmDefaults;
class QmDesktopNotifications;
class ZEReminderScheduler;
class QmWelcomeWindow;
class ZELibraryController;

// The application's delegate: launch, requests of later starts, the default library, the welcome
// window and quitting. Files and URLs of every source (the command line, later starts over the
// session bus, the desktop's open requests) go through one open router.
//
// Launch: with --choose-library (or Alt held) the Open dialog instead of the last library; with
// --no-watched-folders (or Shift held) the libraries of this run keep their watched folders off;
// --new creates the library named first. Without files the default library opens; on the very
// first start (nothing opened ever) the sample library is made and opened.
//
// Quitting (quit()): runs once. The library is saved and closed first; an interactive quit that
// cannot save asks whether to quit anyway and stays when the user says no. Then our records leave
// the clipboard, the support folder's "tmp" (and "data" with "TempFolderCleanup") and the
// temporary folders go, and the settings are written.
//
// Thread: GUI thread; one per process, made after the QApplication.
class ZEAppDelegate : public QObject
{
    Q_OBJECT
public:
    ZEAppDelegate(QmApplicationService &service, QObject *parent = nullptr);
    ~ZEAppDelegate() override;

    ZELibraryController &libraryController() const { return *m_controller; }
    // The program's object on the session bus: further interfaces go on busObject() (see there).
    QmApplicationService &applicationService() const { return m_service; }
    ZEOpenFilesRouter &router() { return m_router; }
    ZEURLSchemeHandler &urlSchemes() { return m_urlSchemes; }
    bool shiftKeyMode() const { return m_shiftKeyMode; }
    bool setupDone() const { return m_setupDone; }

    // The launch: modifiers and options read once, then the request of this start.
    void setupApplication(const QmLaunchRequest &launch);
    // A later start's request (or a launcher's Activate): its options, then its files and URLs; none
    // brings the library forward (the default library opens when none is open).
    void handleRequest(const QmLaunchRequest &request);
    // See ZELibraryController; on the very first start the sample library stands in for the default.
    void openDefaultDocumentAndDisplay(bool display, std::function<void()> block = {});

    // interactive: the Quit command (may be refused); otherwise signals and the session's end.
    // True when the program is ending.
    bool quit(bool interactive);
    bool isTerminating() const { return m_terminating; }
    // How quit() ends the event loop (QCoreApplication::quit; tests replace it).
    std::function<void()> endProgram;

    // The program's desktop notifications; a click opens the default library and selects the
    // document named by the notification's "uid", else the recent-documents filter.
    QmDesktopNotifications &notifications() const { return *m_notifications; }
    void handleNotificationResponse(const QVariantMap &userInfo);
    // Withdraws our notifications and schedules the reminders anew from the settings.
    void installReminders();

private:
    void openSampleLibrary();
    void showWelcome();
    void quitWhenNothingIsOpen();
    bool closeAllDocumentsSynchronously(bool interactive);
    void clearClipboard();
    bool createLibraryIfAsked(const QmLaunchRequest &request);

    QmApplicationService &m_service;
    std::unique_ptr<ZELibraryController> m_controller;
    ZEOpenFilesRouter m_router;
    ZEURLSchemeHandler m_urlSchemes;
    QPointer<QmWelcomeWindow> m_welcome;
    std::unique_ptr<QmDesktopNotifications> m_notifications;
    std::unique_ptr<ZEReminderScheduler> m_reminders;
    bool m_setupDone = false;
    bool m_shiftKeyMode = false;
    bool m_optionKeyPressedAtStartup = false;
    bool m_terminating = false;
};
