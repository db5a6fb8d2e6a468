#pragma once

#include "assets/DuplicateCache.h"
#include "model/BelvoraModel.h"
#include "storage/QmStorage.h"
#include "storage/QmSyncPresenter.h"
#include "sync/QmSyncEnvironment.h"
#include "sync/QmSyncManager.h"

#include <QTemporaryDir>
#include <QVariantMap>

#include <atomic>
#include <memory>

// One simulated device in this process: its own support folder (per-device database and status),
// its own device id, storage, presenter, local database and sync manager, all on one shared
// library folder. Open, edit, sync, close and reopen it like the program does.
class SimDevice : public QmSyncEnvironment, public QmStorageEnvironment, public std::enable_shared_from_this<SimDevice>
{
public:
    static std::shared_ptr<SimDevice> make(const QString &name, const QUrl &library, const QString &supportFolder);
    ~SimDevice() override;

    // Opens the library (unlocking it with the password when it is encrypted); false when it cannot
    // be opened or unlocked. startupSync: run the start-up round and wait for it.
    bool open(const std::optional<QString> &password = std::nullopt, bool startupSync = true, bool forceRebuild = false);
    void close();
    bool isOpen() const { return m_stack != nullptr; }
    // Runs one round and waits until it has finished (events are processed meanwhile).
    bool syncNow();
    bool waitForWrites();

    QmManagedObjectContext *context() const;
    QmSyncManager *manager() const { return m_sync.get(); }
    QmStorage *storageObject() const { return m_storage.get(); }
    const QString &name() const { return m_name; }
    QString clientId() const { return m_sync ? m_sync->localClientId() : QString(); }
    // Number of files whose bytes were read through the storage since the last reset.
    std::atomic<int> fileReads{0};
    // While set, every write into the library fails as on a full disk.
    std::atomic<bool> failWrites{false};

    // Records as comparable maps: uid -> entity name and attribute values, without the local dates
    // and sync bookkeeping.
    QMap<QString, QVariantMap> snapshot() const;

    // QmSyncEnvironment
    QUrl fileURL() const override { return m_library; }
    std::shared_ptr<QmStorage> storage() const override { return m_storage; }
    QmManagedObjectContext *moc() const override;
    std::shared_ptr<QmSyncPresenter> presenter() const override { return m_presenter; }
    bool isClosingOrClosed() const override { return m_closing.load(); }
    DuplicateCache *duplicatesCache() const override { return &m_duplicates; }
    QString deviceId() const override { return m_deviceId; }
    QUrl localDataFolderUrl() const override;
    qint64 takeOperationNumber() override { return m_opCount++; }
    void setDefaultCurrency(const QString &currency) override;

    std::atomic<bool> m_closing{false};

private:
    SimDevice() = default;
    QString m_name;
    QString m_deviceId;
    QUrl m_library;
    QString m_support;
    std::shared_ptr<QmSyncPresenter> m_presenter;
    std::shared_ptr<QmStorage> m_storage;
    std::unique_ptr<QmCoreDataStack> m_stack;
    std::shared_ptr<QmSyncManager> m_sync;
    mutable DuplicateCache m_duplicates;
    std::atomic<qint64> m_opCount{0};
    int m_rounds = 0;
};

// Creates a library folder with info.json and README (encrypted with a password when given).
QString createLibrary(const QString &path, const std::optional<QString> &password = std::nullopt);
