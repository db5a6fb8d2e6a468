#pragma once

#include "library/ui/ZEBelvoraWindowController.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

class QMenu;
class QmDefaults;
class ZEBelvoraLibrary;

// Why an open request did not open a library.
struct ZELibraryOpenError {
    enum class Code {
        cancelled, // the open library refused to close (a failed save, imports running): it stays
        busy, // another open was under way
        failed, // the folder could not be read as a library
    };
    Code code;
    QString message; // for the log
    std::exception_ptr cause; // failed: the read's error; empty when the user saw it already
};

// The library (or none), whether it was open already, and the error when none was opened.
using ZELibraryOpenCompletion = std::function<void(
    const std::shared_ptr<ZEBelvoraLibrary> &library, bool alreadyOpen, const std::optional<ZELibraryOpenError> &error)>;

// The application's document controller: one library at a time, in its window. Every open
// request passes through openDocument(): it is refused (busy) while another is under way, stores
// the URL under "ZEPrefLastOpenDocumentURL" once accepted, closes the open library first (a
// library that refuses to close ends the request as cancelled, and it stays the only one open and
// the stored URL),
// then reads the new one and shows its window. Each request's completion runs exactly once, before
// openDocument returns.
//
// Actions that need a library (imports of opened files, a notification's selection) go through
// openDefaultDocumentAndDisplay(): they wait for an open under way and for the library's modules
// (the import module exists only once the library has read its database, after the password of an
// encrypted one), and they are dropped when no library comes.
//
// Recently opened libraries (newest first, at most kMaxRecents) are kept under
// "ZERecentDocumentURLs"; the default library is the newest of them, else the stored last URL.
//
// Closing: a window close first saves the library; a failed save keeps the window open with the
// error shown. The close at quit cannot be refused: a failed save is shown and the close goes on.
//
// Thread: GUI thread. The application keeps one controller for its whole run.
class ZELibraryController : public QObject
{
    Q_OBJECT
public:
    static constexpr int kMaxRecents = 10;
    static inline const QString kLastOpenKey = QStringLiteral("ZEPrefLastOpenDocumentURL");
    static inline const QString kRecentsKey = QStringLiteral("ZERecentDocumentURLs");

    // defaults: where the last URL and the recents are kept (the application's own by default).
    explicit ZELibraryController(QmDefaults *defaults = nullptr, QObject *parent = nullptr);
    ~ZELibraryController() override;

    std::shared_ptr<ZEBelvoraLibrary> currentDocument() const { return m_library; }
    ZEBelvoraWindowController *windowController() const { return m_windowController; }
    // Opens under way: 0 or 1.
    qint64 currentlyOpening() const { return m_currentlyOpening; }

    // See the class comment. display brings the window forward; without it a new window shows
    // without taking the focus. The completion may be empty.
    void openDocument(const QUrl &url, bool display, ZELibraryOpenCompletion completion);
    // openDocument for code that only needs to know whether a library is open afterwards: the
    // error is presented. With fillSample the sample documents are made once the library is ready.
    bool openLibrary(const QString &path, bool fillSample = false);

    // Makes sure a library is on screen, then runs block once it has its modules (at once when it
    // has them already). Without an open library or one under way it opens the default library;
    // without one (or when that open fails) it shows the welcome window and drops block.
    void openDefaultDocumentAndDisplay(bool display, std::function<void()> block = {});
    // The newest recent library, else the stored last URL; empty when neither.
    QUrl defaultDocumentURL() const;

    QList<QUrl> recentDocumentURLs() const;
    // A recent library chosen (Open Recent, the welcome window): opened and shown, an error
    // presented.
    void openRecent(const QUrl &url);
    void noteNewRecentDocumentURL(const QUrl &url);
    void clearRecentDocuments();

    // Shows an open error the user has not seen; a cancelled close and a busy refusal only log.
    // True when something was shown.
    bool presentError(const ZELibraryOpenError &error);

    // The Open command: a folder chosen in the Documents folder, opened when it holds a library.
    void doOpenDocument();
    // Saves and closes the open library and its window. With refusable, a failed save keeps
    // everything open and answers false; otherwise the error is shown and the close goes on.
    bool closeLibrary(bool refusable);
    // Brings the library window forward (un-minimised); false without one.
    bool raiseLibraryWindow(bool activate = true);
    // Whether a library window is shown and not minimised.
    bool hasVisibleLibraryWindow() const;

    // The welcome window's place: shown when no library can be opened (also after a failed open,
    // which has closed the library open before), hidden when an open starts.
    std::function<void()> showWelcome;
    std::function<void()> hideWelcome;
    // Adds the program's commands to each new library window's Library menu.
    std::function<void(QMenu *menu, ZEBelvoraWindowController *controller)> addMenuItems;

    // Called by the library module hook once a library has made its modules: the waiting actions run.
    void libraryDidMakeModules(ZEBelvoraLibrary &library);

Q_SIGNALS:
    // The open library's window closed (the application may quit).
    void libraryWindowClosed();
    void recentDocumentsChanged();
    // The Quit command of a library window.
    void quitRequested();

private:
    void open(const QUrl &url, bool display, bool fillSample, ZELibraryOpenCompletion completion);
    bool readAndShow(const QUrl &url, bool display, bool fillSample, std::exception_ptr *failure);
    void runPendingActions();
    void dropPendingActions(const QString &why);
    void tearDown();
    QmDefaults &defaults() const;
    void fillRecentMenu(QMenu *menu);

    QmDefaults *m_defaults;
    std::shared_ptr<ZEBelvoraLibrary> m_library;
    QPointer<ZEBelvoraWindowController> m_windowController;
    qint64 m_currentlyOpening = 0;
    bool m_closing = false;
    bool m_welcomeAfterClose = false; // Close Library: the welcome window takes the window's place
    QList<std::function<void()>> m_pendingActions;
};
