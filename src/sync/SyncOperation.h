#pragma once

#include "foundation/QmAsyncOperation.h"

#include <QElapsedTimer>
#include <QString>
#include <QVariant>

#include <atomic>
#include <memory>
#include <utility>
#include <vector>

class QmManagedObject;
class QmSyncManager;
class QmSyncEnvironment;

// The round's values for one record, about to be merged into the main context: a user's edit
// saved there while the round ran was stamped with a newer version than the round decided
// against, so the main context keeps every attribute that edit set, its version and the newer
// history entries (the conflict rule, applied once more at the merge).
void qmKeepNewerLocalValues(QmManagedObject *mainRecord, std::vector<std::pair<int, QVariant>> &roundValues);

// One sync round on the manager's sync queue: reads every other device's new transactions into a
// private child of the main context, saves them into the main context and the store as remote
// changes, and only then moves the read positions forward. A fresh build saves straight into the
// store instead, in bounded batches that each commit the read positions they cover, and then
// refreshes what the main context holds. The first operation of an opened
// library is its start-up sync, which completes the library's set-up and posts
// qm_didFinishStartupSync.
class SyncOperation : public QmAsyncOperation
{
public:
    explicit SyncOperation(std::shared_ptr<QmSyncManager> manager);
    qint64 operationNumber() const { return m_operationNumber; }
    const QString &operationId() const { return m_operationId; }
    // Milliseconds since the round started, -1 before.
    qint64 elapsedMs() const;
    // The round's number, given when it starts (0 before).
    qint64 serial() const { return m_serial.load(); }

protected:
    void mainAsync() override;

private:
    void run();
    // One round into a child of the main context, saved into it and the store; false when the
    // library closes meanwhile.
    bool runRound();
    // A fresh build: saves into the store in bounded batches; false when the library closes.
    bool runFreshBuild();
    void announceFreshBuild();
    void completeInitialSetup();
    void fixEmptyEntries();

    std::shared_ptr<QmSyncManager> m_manager;
    std::shared_ptr<QmSyncEnvironment> m_environment;
    QString m_operationId;
    qint64 m_operationNumber = 0;
    QElapsedTimer m_started;
    std::atomic<bool> m_hasStarted{false};
    std::atomic<qint64> m_serial{0};
};
