#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QVariantMap>

#include <mutex>

// A record's latest known version and per-attribute history (key -> [version, client id]).
struct SyncEntryHistory {
    qint64 version = 0;
    double timestamp = 0;
    QVariantMap history;
};

// The per-library cache of SyncEntryHistory by uid, shared by the write side (main thread) and
// the read side (sync queue). An entry wins over the record's stored values because the record may
// not have been saved since its last change. Thread-safe; never calls out under its lock.
class QmSyncHistoryCache
{
public:
    SyncEntryHistory entry(const QString &uid, qint64 defaultVersion, const QVariantMap &defaultHistory) const;
    void setEntry(const SyncEntryHistory &entry, const QString &uid);
    // The same with the history as the text stored with the record (qmJSONString of the map),
    // read back only when the entry is asked for: most entries of a large save never are.
    void setEntry(qint64 version, double timestamp, const QByteArray &historyText, const QString &uid);
    bool contains(const QString &uid) const;
    // Drops the entries of records whose version and history are saved with the record itself.
    void remove(const QList<QString> &uids);

private:
    mutable std::mutex m_lock;
    struct Stored {
        SyncEntryHistory entry;
        QByteArray historyText; // when not empty, in place of entry.history
    };
    QHash<QString, Stored> m_cache;
};
