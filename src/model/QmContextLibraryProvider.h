#pragma once

#include "foundation/QmLibraryProvider.h"
#include "model/AppWorkspace.h"

#include <atomic>

class QmManagedObjectContext;

// What the open library answers to code below it (QmLibraryProvider): its default currency from the
// workspace and its shared settings through qmSharedSetting(), which reads the main context's record
// on the GUI thread and the store's saved snapshot elsewhere, so it never blocks on the main thread.
// The library document hands it out as its environment's provider while it is open and calls
// detach() in its close sequence before the main context goes; from then on settings answer none.
// Thread-safe.
class QmContextLibraryProvider final : public QmLibraryProvider
{
public:
    QmContextLibraryProvider(QmManagedObjectContext *mainContext, AppWorkspacePtr workspace);

    QString currency() const override;
    QVariant sharedSetting(const QString &key) const override;
    void detach() { m_moc.store(nullptr); }

private:
    std::atomic<QmManagedObjectContext *> m_moc;
    AppWorkspacePtr m_workspace;
};
