#pragma once

#include "FaultFileSystem.h"
#include "library/ZEBelvoraLibrary.h"
#include "sync/QmSyncManager.h"

#include <QVariantMap>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

// One simulated device in this process: the program's own open library (ZEBelvoraLibrary) with
// its own support folder (per-device database and status) and device id, on a library folder that
// several devices share. Open, edit, sync, close and reopen it like the program does.
class SimDevice
{
public:
    // deviceId: this machine's id (written into the first transaction); a new one when empty.
    static std::shared_ptr<SimDevice> make(const QString &name, const QUrl &library, const QString &supportFolder,
                                           const QString &deviceId = QString());
    ~SimDevice();

    // Opens the library (with the password when it is encrypted) and waits until it is ready;
    // false when it cannot be opened or unlocked.
    bool open(const std::optional<QString> &password = std::nullopt);
    // Why the last open failed (the library's own error), empty after one that succeeded.
    const QString &openError() const { return m_openError; }
    void close();
    bool isOpen() const { return m_library != nullptr; }
    // Runs one round and waits until it has finished (events are processed meanwhile).
    bool syncNow();
    bool waitForWrites();

    QmManagedObjectContext *context() const { return m_library ? m_library->moc() : nullptr; }
    QmSyncManager *manager() const { return m_library ? m_library->sync() : nullptr; }
    ZEBelvoraLibrary *library() const { return m_library.get(); }
    const QString &name() const { return m_name; }
    QString clientId() const { return manager() ? manager()->localClientId() : QString(); }

    // Every file operation of this device on the package and on its own folder goes through this
    // layer; set an observer on it to watch (kept across reopening).
    testsupport::FaultFileSystem &files() const { return *m_files; }
    // Faults to inject into this device's file operations, after failWrites; none clears them.
    void setFaults(testsupport::FaultFileSystem::Rule rule);
    // Number of transaction files whose bytes were read since the last reset.
    std::atomic<int> fileReads{0};
    // While set, every file created in the library folder fails as on a full disk.
    std::atomic<bool> failWrites{false};
    // Rounds of the next open save every this many records (0: the program's default); fresh
    // builds ask this after each saved batch; false ends the round there.
    int freshBuildBatchRecords = 0;
    // Rounds of the next open that read this many transactions are large ones (0: the default).
    int largeRoundTransactions = 0;
    std::function<bool(int savedBatches)> continueFreshBuild;

    // Records as comparable maps: uid -> entity name and attribute values, without the local dates
    // and sync bookkeeping.
    QMap<QString, QVariantMap> snapshot() const;

private:
    SimDevice() = default;
    QString m_name;
    QString m_deviceId;
    QUrl m_url;
    QString m_support;
    std::shared_ptr<ZEBelvoraLibrary> m_library;
    QString m_openError;
    std::shared_ptr<testsupport::FaultFileSystem> m_files;
    std::mutex m_faultLock;
    testsupport::FaultFileSystem::Rule m_faults;
};

// Creates a library folder with info.json and README only, no transaction (encrypted with a
// password when given); answers the library checksum.
QString createLibrary(const QString &path, const std::optional<QString> &password = std::nullopt);

// What is wrong with the library's transaction logs, empty when every client log runs 0..n-1
// without gaps, parses strictly and links each file to the one before (the first to info.json).
QStringList logProblems(const QString &libraryPath);
// Differences between the records of devices (by name), empty when all hold the same.
QStringList recordDifferences(const QList<std::pair<QString, QMap<QString, QVariantMap>>> &snapshots);
