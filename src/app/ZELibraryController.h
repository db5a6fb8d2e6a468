#pragma once

#include "library/ui/ZEBelvoraWindowController.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <exception>
#include <memory>

class ZEBelvoraLibrary;

// The application's document controller: it makes, reads, shows and closes one library at a time.
// Opening another library closes the open one first (its status is written). The window of a
// library shows the loading overlay at once; an encrypted library shows the password form in it.
// Errors of opening reach the user through qmShowErrorAlert().
//
// Closing: a window close first saves the library; a failed save keeps the window open with the
// error shown. The close at quit cannot be refused: a failed save is shown and the close goes on.
//
// Thread: GUI thread. The application keeps one controller for its whole run.
class ZELibraryController : public QObject
{
    Q_OBJECT
public:
    explicit ZELibraryController(QObject *parent = nullptr);
    ~ZELibraryController() override;

    std::shared_ptr<ZEBelvoraLibrary> currentDocument() const { return m_library; }
    ZEBelvoraWindowController *windowController() const { return m_windowController; }

    // Opens the library folder in its window; false when it cannot be read: the error is shown,
    // or, with failure given, handed back there instead. With fillSample the sample documents are
    // made once the library is ready.
    bool openLibrary(const QString &path, bool fillSample = false, std::exception_ptr *failure = nullptr);
    // The Open command: a folder chosen in the Documents folder, opened when it holds a library.
    void doOpenDocument();
    // Saves and closes the open library and its window. With refusable, a failed save keeps
    // everything open and answers false; otherwise the error is shown and the close goes on.
    bool closeLibrary(bool refusable);

Q_SIGNALS:
    // The open library's window closed (the application may quit).
    void libraryWindowClosed();

private:
    void tearDown();

    std::shared_ptr<ZEBelvoraLibrary> m_library;
    QPointer<ZEBelvoraWindowController> m_windowController;
    bool m_closing = false;
};
