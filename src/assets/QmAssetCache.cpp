/*
 * Keeps asset bytes in a list ordered by last use, with a hash from URL text to list position for
 * direct lookup. Inserting replaces an old entry, then evict() trims from the back until both
 * limits hold. List, hash and running cost change together under one lock.
 */
#include "assets/QmAssetCache.h"

QmAssetCache::QmAssetCache(int countLimit, qint64 totalCostLimit)
    : m_countLimit(countLimit > 0 ? countLimit : kDefaultCountLimit)
    , m_totalCostLimit(totalCostLimit > 0 ? totalCostLimit : kDefaultTotalCostLimit)
{
}

std::optional<QByteArray> QmAssetCache::data(const QString &assetUrl) const
{
    std::lock_guard lock(m_lock);
    auto it = m_index.constFind(assetUrl);
    if (it == m_index.constEnd())
        return std::nullopt;
    // Splicing relinks the node without copying it or invalidating its iterator, so the position
    // stored in the hash stays right.
    m_order.splice(m_order.begin(), m_order, *it);
    return (*it)->data;
}

void QmAssetCache::insert(const QString &assetUrl, const QByteArray &data)
{
    std::lock_guard lock(m_lock);
    if (auto it = m_index.find(assetUrl); it != m_index.end()) {
        m_cost -= (*it)->data.size();
        m_order.erase(*it);
        m_index.erase(it);
    }
    // The old entry is gone by now, so an oversized replacement leaves nothing under the URL
    // rather than stale bytes.
    if (data.size() > m_totalCostLimit)
        return;
    m_order.push_front(Entry { assetUrl, data });
    m_index.insert(assetUrl, m_order.begin());
    m_cost += data.size();
    evict();
}

// Runs with m_lock already held by insert().
void QmAssetCache::evict()
{
    while (!m_order.empty() && (m_index.size() > m_countLimit || m_cost > m_totalCostLimit)) {
        const Entry &last = m_order.back();
        m_cost -= last.data.size();
        // The key is a reference into the list node, so the hash entry goes before the node does.
        m_index.remove(last.key);
        m_order.pop_back();
    }
}

void QmAssetCache::remove(const QString &assetUrl)
{
    std::lock_guard lock(m_lock);
    if (auto it = m_index.find(assetUrl); it != m_index.end()) {
        m_cost -= (*it)->data.size();
        m_order.erase(*it);
        m_index.erase(it);
    }
}

void QmAssetCache::removeAll()
{
    std::lock_guard lock(m_lock);
    m_index.clear();
    m_order.clear();
    m_cost = 0;
}

int QmAssetCache::count() const
{
    std::lock_guard lock(m_lock);
    return int(m_index.size());
}

qint64 QmAssetCache::totalCost() const
{
    std::lock_guard lock(m_lock);
    return m_cost;
}
