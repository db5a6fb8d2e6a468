#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

#include <list>
#include <mutex>
#include <optional>

// The open library's cache of freshly stored asset bytes, by asset URL text, so that reading an
// asset just stored needs neither the storage nor decryption. Only storing adds to it; reading
// only looks. The least recently used entries go first once either limit is passed: the number of
// entries, or the total byte size (an entry larger than the whole cost limit is not kept).
//
// Thread-safety: every member is atomic under one lock; callable from any thread.
class QmAssetCache
{
public:
    static constexpr int kDefaultCountLimit = 100;
    static constexpr qint64 kDefaultTotalCostLimit = 209'715'200; // 200 MiB

    explicit QmAssetCache(
        int countLimit = kDefaultCountLimit, qint64 totalCostLimit = kDefaultTotalCostLimit);

    // The cached plain bytes for the asset URL text, or none.
    [[nodiscard]] std::optional<QByteArray> data(const QString &assetUrl) const;
    void insert(const QString &assetUrl, const QByteArray &data);
    void remove(const QString &assetUrl);
    void removeAll();

    int count() const;
    qint64 totalCost() const;
    int countLimit() const { return m_countLimit; }
    qint64 totalCostLimit() const { return m_totalCostLimit; }

private:
    struct Entry {
        QString key;
        QByteArray data;
    };
    void evict();

    const int m_countLimit;
    const qint64 m_totalCostLimit;
    mutable std::mutex m_lock;
    // Most recently used first; the hash points into the list.
    mutable std::list<Entry> m_order;
    QHash<QString, std::list<Entry>::iterator> m_index;
    qint64 m_cost = 0;
};
