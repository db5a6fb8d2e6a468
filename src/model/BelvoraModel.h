#pragma once

#include "model/AppWorkspace.h"
#include "platform/objectstore/QmManagedObjectContext.h"
#include "platform/objectstore/QmObjectModel.h"
#include "platform/objectstore/QmObjectStore.h"

#include <memory>

class ZEUndoManager;

// The data model of a library: BaseSchema and its eight entities (documents, categories, contacts,
// document types, tags, watched folders, shared and local settings), declared once. Made on first
// use; shared read-only by every store of the process. Any thread.
std::shared_ptr<QmObjectModel> qmBelvoraModel();
inline constexpr int kBelvoraModelVersion = 1;

// One open library's local database: the store, the main context (GUI thread) with its undo
// manager and workspace, and the manager other threads use. Made by qmSetupCoreDataStack(), closed
// by close() (or the destructor). Owned by the library document.
class QmCoreDataStack
{
public:
    ~QmCoreDataStack();
    QmCoreDataStack(const QmCoreDataStack &) = delete;
    QmCoreDataStack &operator=(const QmCoreDataStack &) = delete;

    QmManagedObjectContext *moc() const { return m_moc.get(); }
    QmCoreDataManager *manager() const { return m_manager.get(); }
    ZEUndoManager *undoManager() const { return m_undo.get(); }
    const std::shared_ptr<QmObjectStore> &store() const { return m_store; }
    const AppWorkspacePtr &workspace() const { return m_workspace; }

    // The close sequence of this layer, on the GUI thread: saves the main context, detaches it
    // (every helper then answers none at once), closes the manager, empties the title and tag caches
    // and closes the store. Idempotent.
    void close();
    bool isClosed() const { return m_closed; }

private:
    friend std::unique_ptr<QmCoreDataStack> qmSetupCoreDataStack(const QString &, AppWorkspacePtr);
    QmCoreDataStack() = default;

    std::shared_ptr<QmObjectStore> m_store;
    std::unique_ptr<ZEUndoManager> m_undo;
    std::unique_ptr<QmManagedObjectContext> m_moc;
    std::unique_ptr<QmCoreDataManager> m_manager;
    AppWorkspacePtr m_workspace;
    bool m_closed = false;
};

// Opens (creating folder and file when needed, migrating by added columns) the database at
// `sqlitePath` and makes the main context on the calling thread, which must be the GUI thread.
// Throws QmObjectStoreError (ProblemsWithStore: the file is no readable store; the caller rebuilds
// the database from the log and calls again).
[[nodiscard]] std::unique_ptr<QmCoreDataStack> qmSetupCoreDataStack(
    const QString &sqlitePath, AppWorkspacePtr workspace);
