#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

class QmManagedObjectContext;
class QmStorage;
class QmSyncManager;
struct SyncStatus;

// One transaction of a device's log.
struct HistoryTransactionRef {
    QString clientId;
    qint64 index = 0;

    QVariantMap toVariant() const;
    // nullopt when "clientId" or "index" is missing or of the wrong type; other keys are ignored.
    static std::optional<HistoryTransactionRef> fromVariant(const QVariantMap &map);
    bool operator==(const HistoryTransactionRef &) const = default;
};
size_t qHash(const HistoryTransactionRef &ref, size_t seed = 0);

// One change line of a record as it was written, with where it came from.
struct SyncHistoryTransaction {
    QVariantMap change; // the whole change line as parsed
    QString cid; // client id of the writer
    std::optional<QString> did; // its device id, when known
    std::optional<QString> didTitle; // the device's title, when known
    qint64 idx = 0; // index in that client's log
    qint64 ts = 0; // header "t", seconds since 1970
    qint64 v = 1; // header "v"

    QVariantMap toVariant() const;
    static std::optional<SyncHistoryTransaction> fromVariant(const QVariantMap &map);
    bool operator==(const SyncHistoryTransaction &) const = default;
};

// The answer of the change-history screen for one record.
struct SyncHistoryInfo {
    QString id; // JSON "_id"
    std::optional<QVariantMap> current; // the document's JSON record, when it exists and is not deleted
    std::optional<QString> defaultCurrency; // shared settings' sCurrency
    std::optional<bool> isRevisionSafety; // sRevisionSafetyMode != 0
    std::optional<QVariantMap> references; // contacts, categories and tags named by the lines read, by uid
    QList<SyncHistoryTransaction> transactions; // oldest first (see loadRawHistory)

    // Absent fields are left out; absent values inside current and references become JSON null.
    QVariantMap toVariant() const;
    QByteArray toJson() const;
    static std::optional<SyncHistoryInfo> fromVariant(const QVariantMap &map);
    bool operator==(const SyncHistoryInfo &) const = default;
};

// The transactions the history index lists for a uid: per client in the index's order, each
// client's indexes in list order; empty when the index or the uid is absent.
QList<HistoryTransactionRef> historyTransactionRefs(const SyncStatus &status, const QString &uid);

// Reads the history of one record from the log through the history index of the sync status.
//
// Thread: any thread but the main context's own while another thread waits for it; records are
// read on the context's queue (performAndWait), transaction files through the storage (off the
// main thread coordinated, so a read may wait up to 5 s). Never throws: unreadable, missing or
// unparsable transactions are left out with a "#history" warning. Without a manager, context or
// storage the answer is {"_id": uid, "transactions": []}.
//
// Order: the record's change lines sorted by record version ("_v"), then time stamp, client id
// and index, so concurrent edits on several devices read in the order they happened.
SyncHistoryInfo loadRawHistory(
    const QString &uid, const QmSyncManager *sync, QmManagedObjectContext *moc, QmStorage *storage);

// The same on a worker thread of the global pool; `done` runs on the main thread with the answer.
// The manager and storage are kept alive until the answer is ready; the context must outlive it
// (the library document waits for the pool when it closes).
void loadRawHistoryAsync(const QString &uid, std::shared_ptr<QmSyncManager> sync, QmManagedObjectContext *moc,
    std::shared_ptr<QmStorage> storage, std::function<void(SyncHistoryInfo)> done);
