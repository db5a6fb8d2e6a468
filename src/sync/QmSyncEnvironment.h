#pragma once

#include <QString>
#include <QUrl>

#include <memory>

class QmManagedObjectContext;
class QmStorage;
class QmSyncPresenter;
class DuplicateCache;
class QObject;

// What the sync manager needs of the open library document. The document implements it; tests
// implement it for simulated devices. Called from the main thread unless a member says otherwise.
class QmSyncEnvironment
{
public:
    virtual ~QmSyncEnvironment() = default;

    virtual QUrl fileURL() const = 0;                            // any thread
    virtual std::shared_ptr<QmStorage> storage() const = 0;      // any thread
    virtual QmManagedObjectContext *moc() const = 0;             // the main context, or null
    virtual std::shared_ptr<QmSyncPresenter> presenter() const = 0;
    virtual bool isClosingOrClosed() const = 0;                  // any thread
    virtual DuplicateCache *duplicatesCache() const = 0;         // any thread; may be null
    // This device's id (the user default "did"). Any thread.
    virtual QString deviceId() const = 0;
    // The folder below which per-device folders of libraries live (<support>/data/).
    virtual QUrl localDataFolderUrl() const;
    // The number of the next sync operation, counted from 0 for this open library. Any thread.
    virtual qint64 takeOperationNumber() = 0;
    // The document has no unsaved changes any more (after a round). Main thread.
    virtual void updateChangeCountCleared() {}
    // Copies an old settings file of the package into the settings records once. Main thread.
    virtual void migrateSettings() {}
    // Sets the workspace's default currency. Main thread.
    virtual void setDefaultCurrency(const QString &currency) { (void)currency; }
    // Package files still to come from a cloud service: the start-up round waits for them.
    virtual bool directoryNeedsCloudDownload() const { return false; }
    virtual void showCloudDownloadDialog() {}
    // The sender of this library's notifications (qm_didFinishStartupSync), so that several open
    // libraries (simulated devices in tests) tell theirs apart; none posts without a sender.
    virtual QObject *notificationSender() const { return nullptr; }
    // One transaction of another device is being applied to the local database (the loading
    // status counts them). On the sync manager's thread; must be cheap.
    virtual void didApplyTransaction() {}
    // A fresh build has saved its records and now fills the text index from all of them, which in a
    // large library takes longer than the records did (the loading status says so). On the sync
    // manager's thread.
    virtual void willBuildTextIndex() {}
    // Tells the user something went wrong that needs attention (a lasting sync problem).
    virtual void presentSyncProblem(const QString &message) { (void)message; }
    // A round (a fresh build too) saves whenever it holds this many records, so that its memory
    // stays bounded however much it reads. Any thread.
    virtual int freshBuildBatchRecords() const { return 10000; }
    // From this many transactions to read (and no fewer than half the records the store holds),
    // a round is a large one: its text index is filled at its end, as a fresh build's is. Any
    // thread.
    virtual int largeRoundTransactions() const { return 1000; }
    // Asked after each saved batch of a fresh build (1, 2, ...); false ends the round there, as a
    // crash between two batches would. Tests use it; the sync queue calls it.
    virtual bool continueFreshBuild(int savedBatches)
    {
        (void)savedBatches;
        return true;
    }
};
