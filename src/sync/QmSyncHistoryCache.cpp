/*
 * Keeps the latest version and history by uid under one mutex, in two forms: a ready map, or JSON
 * text that entry() parses at each call without storing the result.
 */
#include "sync/QmSyncHistoryCache.h"

#include "foundation/QmJSON.h"

SyncEntryHistory QmSyncHistoryCache::entry(const QString &uid, qint64 defaultVersion, const QVariantMap &defaultHistory) const
{
    Stored stored;
    {
        std::lock_guard lock(m_lock);
        auto it = m_cache.constFind(uid);
        if (it == m_cache.cend())
            return SyncEntryHistory{defaultVersion, 0, defaultHistory};
        // Copied out so that the parsing below runs without the lock.
        stored = it.value();
    }
    // Read as the record's stored history is read when no entry is kept.
    if (!stored.historyText.isEmpty()) {
        const QVariant parsed = qmJSONParse(stored.historyText);
        // Text that is not a JSON object gives an empty history; version and timestamp still come
        // from the entry.
        stored.entry.history = parsed.typeId() == QMetaType::QVariantMap ? parsed.toMap() : QVariantMap();
    }
    return stored.entry;
}

void QmSyncHistoryCache::setEntry(const SyncEntryHistory &entry, const QString &uid)
{
    std::lock_guard lock(m_lock);
    // The empty text marks the map as the valid form.
    m_cache.insert(uid, Stored{entry, {}});
}

void QmSyncHistoryCache::setEntry(qint64 version, double timestamp, const QByteArray &historyText, const QString &uid)
{
    std::lock_guard lock(m_lock);
    m_cache.insert(uid, Stored{SyncEntryHistory{version, timestamp, {}}, historyText});
}

bool QmSyncHistoryCache::contains(const QString &uid) const
{
    std::lock_guard lock(m_lock);
    return m_cache.contains(uid);
}

void QmSyncHistoryCache::remove(const QList<QString> &uids)
{
    std::lock_guard lock(m_lock);
    for (const QString &uid : uids)
        m_cache.remove(uid);
}
