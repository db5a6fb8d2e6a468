#pragma once

#include "assets/create/StateCreate.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

class ZEBelvoraLibrary;
struct QmLibraryWriteResult;

// Save a copy of the open library, and new libraries: the library document's side of the create
// dialog. The dialog itself is a screen (library/ui installs it through qmSetLibraryCreatePresenter);
// the writers are in assets/create. Copies run as block operations on the library's import queue,
// read the open library only through its storage and context, and reach the GUI thread by queued
// calls for their alerts, the retry and the opening of the copy.
//
// A failed or cancelled run is logged and told to the user (qmShowError / the skipped-items alert),
// opens nothing, and moves to the Trash only the folder it made itself.

// What the dialog is asked to show: the operation, title and prompt keys (empty: the panel's own),
// the suggested name (without extension) and the completion called with the chosen folder path
// and the options after the user confirmed (and an item at the place was moved to the Trash).
struct QmLibraryCreateRequest {
    StateCreate state;
    QString titleKey;
    QString promptKey;
    QString suggestedName;
    // The open library's folder: the dialog refuses it, places inside it and folders holding it.
    QString openLibraryPath;
    std::function<void(const QString &path, const StateCreate &state)> completion;
};
// Shows the dialog (GUI thread); installed by the user interface. Without one nothing is shown.
using QmLibraryCreatePresenter = std::function<void(QmLibraryCreateRequest request)>;
void qmSetLibraryCreatePresenter(QmLibraryCreatePresenter presenter);
// Presents the request; false (logged) when no presenter is installed. GUI thread.
bool qmPresentLibraryCreate(QmLibraryCreateRequest request);

// --- New library ---

// Opens the dialog in create mode (package or plain folder); on confirmation writes the new
// library and opens it; a failure is shown and its folder moved to the Trash. GUI thread.
void qmLibraryCreateNewDocument(bool isFolder, const QString &openLibraryPath = QString());
// The creation step on its own (the dialog's completion): answers whether the library was made
// (and asked to be opened).
bool qmCreateNewLibraryAt(const QString &path, const StateCreate &state);

// --- Copies ---

// "Save a Copy": nothing unless the library is ready; else the dialog in duplicate mode with the
// library's name and " Copy" suggested. GUI thread.
void qmSaveCopyAs(const std::shared_ptr<ZEBelvoraLibrary> &library, bool isFolder);
// The suggested name: the package's last path component without extension (or "Belvora"), " ",
// and the copy appendix.
QString qmSuggestedCopyName(const QString &libraryPath);
// The copy start (the dialog's completion): a stripped or a full copy by state.stripHistory,
// with the password only when encryption is on, queued on the library's import queue. Answers
// whether it was queued (not when the library has no import module or is closing). GUI thread.
bool qmStartLibraryCopy(const std::shared_ptr<ZEBelvoraLibrary> &library, const QString &path, const StateCreate &state);

// The runs themselves, on the calling thread (the import queue's worker). They hold the library
// weakly until they start; a library gone or closing by then does nothing. shouldStop is polled
// before every file (with the library's closing state); a stopped run's folder goes to the Trash.
QmLibraryWriteResult createFullCopy(const std::weak_ptr<ZEBelvoraLibrary> &library, const QString &path, bool openAfter,
                                    bool repairMode, const std::optional<QString> &password,
                                    std::function<bool()> shouldStop = {});
QmLibraryWriteResult createStrippedCopy(const std::weak_ptr<ZEBelvoraLibrary> &library, const QString &path, bool openAfter,
                                        bool stripOriginalAssets, const std::optional<QString> &password,
                                        std::function<bool()> shouldStop = {});

// Where a failed run's folder goes; QFile::moveToTrash unless set (tests keep the user's Trash
// clean). Thread-safe; empty restores the default.
void qmSetLibraryTrashHandler(std::function<bool(const QString &path)> handler);
// Moves an item to the Trash through the handler; false when it could not be moved.
bool qmMoveLibraryItemToTrash(const QString &path);
