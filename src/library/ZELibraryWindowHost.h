#pragma once

#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

class QmUnlockRequest;

// What the library document needs of a window that shows it: the library window controller
// (library/ui) implements it; tests implement it without widgets. The library holds its hosts
// weakly (ZEBelvoraLibrary::addWindowController()), the first one is the one that shows the
// password form and the download sheet. Every member is called on the GUI thread.
class ZELibraryWindowHost
{
public:
    virtual ~ZELibraryWindowHost() = default;

    // Hosts the password form in the loading overlay in place of the loading overlay. The form
    // calls request->attempt() for each password (one at a time) and request->cancel() on Escape.
    virtual void showUnlockForm(std::shared_ptr<QmUnlockRequest> request) = 0;
    // Hosts the cloud download sheet in the loading overlay for the package at `url`. The sheet
    // calls onComplete once every file is there, onCancel when the user gives up or it fails; at
    // most one of them, once.
    virtual void showCloudDownload(
        const QUrl &url, std::function<void()> onComplete, std::function<void()> onCancel)
        = 0;
    // Replaces the loading overlay by the window's content (start-up round finished).
    virtual void finishLoading() = 0;
    // Commits pending edits of the window's fields (before a save).
    virtual void endEditing() = 0;
    // Close step "prepare the window controllers": stop timers and observers, let go of views
    // bound to the library's context. The window stays until closeWindow().
    virtual void prepareClose() = 0;
    // The computer goes to sleep: cancel delayed work (timers of views bound to the context).
    // Answers how many controllers had some to cancel.
    virtual int cancelDelayedWork() { return 0; }
    // Closes the window (end of the close sequence, or the library went away while it was shown).
    virtual void closeWindow() = 0;
};
