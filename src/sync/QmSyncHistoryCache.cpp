#include "sync/QmSyncHistoryCache.h"

SyncEntryHistory QmSyncHistoryCache::entry(const QString &uid, qint64 defaultVersion, const QVariantMap &defaultHistory) const
{
    std::lock_guard lock(m_lock);
    auto it = m_cache.constFind(uid);
    if (it != m_cache.cend())
        return it.value();
    return SyncEntryHistory{defaultVersion, 0, defaultHistory};
}

void QmSyncHistoryCache::setEntry(const SyncEntryHistory &entry, const QString &uid)
{
    std::lock_guard lock(m_lock);
    m_cache.insert(uid, entry);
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
