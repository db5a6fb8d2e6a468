#include "assets/DuplicateCache.h"

#include <vector>

#include "assets/AssetInfo.h"
#include "foundation/QmCrypto.h"
#include "foundation/QmLogger.h"
#include "foundation/QmUID.h"
#include "platform/objectstore/QmManagedObjectContext.h"

size_t qHash(const DuplicateCache::AssetKey &key, size_t seed)
{
    return qHashMulti(seed, key.size, key.checksum);
}

namespace
{
// The key of an asset URL in the plain form our writers make ("asset:///<client>/<index>/<name>?
// t=..&s=<digits>&d=<checksum>", keys, size and checksum not encoded), read without the URL parser: the
// fill reads two URLs per document. Anything else is left to assetInfoFromAssetUrl.
std::optional<DuplicateCache::AssetKey> plainKeyOf(const QString &t)
{
    static const QLatin1String prefix("asset:///");
    if (!t.startsWith(prefix) || t.size() <= prefix.size() || t.at(prefix.size()) == QLatin1Char('/'))
        return std::nullopt;
    const qsizetype question = t.indexOf(QLatin1Char('?'));
    if (question < 0)
        return std::nullopt;
    for (const QChar ch : t) {
        const char16_t c = ch.unicode();
        if (c <= 0x20 || c >= 0x7f || c == '#' || c == '"' || c == '<' || c == '>' || c == '\\' || c == '^'
            || c == '`' || c == '{' || c == '|' || c == '}' || c == '[' || c == ']')
            return std::nullopt;
    }
    const qsizetype slash1 = t.indexOf(QLatin1Char('/'), prefix.size());
    if (slash1 < 0 || slash1 > question
        || t.mid(prefix.size(), slash1 - prefix.size()).contains(QLatin1Char('%')))
        return std::nullopt;
    qsizetype indexEnd = t.indexOf(QLatin1Char('/'), slash1 + 1);
    if (indexEnd < 0 || indexEnd > question)
        indexEnd = question;
    const auto digits = [](QStringView v) {
        if (v.isEmpty() || v.size() > 18)
            return false;
        for (QChar c : v)
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return false;
        return true;
    };
    if (!digits(QStringView(t).mid(slash1 + 1, indexEnd - slash1 - 1)))
        return std::nullopt;
    std::optional<QStringView> size, checksum;
    // Walked in place: a split would allocate a list for every URL.
    const QStringView query = QStringView(t).mid(question + 1);
    for (qsizetype from = 0; from <= query.size();) {
        qsizetype amp = query.indexOf(QLatin1Char('&'), from);
        if (amp < 0)
            amp = query.size();
        const QStringView item = query.mid(from, amp - from);
        from = amp + 1;
        const qsizetype eq = item.indexOf(QLatin1Char('='));
        if (eq < 0 || item.left(eq).contains(QLatin1Char('%')))
            return std::nullopt;
        if (item.left(eq) == QLatin1String("s"))
            size = item.mid(eq + 1);
        else if (item.left(eq) == QLatin1String("d"))
            checksum = item.mid(eq + 1);
    }
    if (!size || !checksum || !digits(*size) || checksum->contains(QLatin1Char('%')))
        return std::nullopt;
    return DuplicateCache::AssetKey { size->toLongLong(), checksum->toString() };
}

std::optional<DuplicateCache::AssetKey> keyOf(const std::optional<QString> &assetUrl)
{
    if (assetUrl)
        if (auto key = plainKeyOf(*assetUrl))
            return key;
    const auto info = assetInfoFromAssetUrl(assetUrl);
    if (!info)
        return std::nullopt;
    return DuplicateCache::AssetKey { info->size, info->checksum };
}
} // namespace

void DuplicateCache::setDuplicate(const std::optional<QString> &assetUrl, const QString &uid)
{
    if (!assetUrl)
        return;
    const auto key = keyOf(assetUrl);
    if (!key)
        return;
    if (!key->isUsable()) {
        qmLog().warning(QStringLiteral("setDuplicate: Invalid asset info for %1").arg(*assetUrl));
        return;
    }
    std::lock_guard lock(m_lock);
    m_cache.insert(*key, uid);
}

void DuplicateCache::updateDuplicate(const QString &uid, const std::optional<QString> &assetUrl,
    const std::optional<QString> &previousAssetUrl)
{
    const auto next = keyOf(assetUrl);
    const auto previous = keyOf(previousAssetUrl);
    if (!next && !previous)
        return;
    if (next && previous && *next == *previous)
        return;
    std::lock_guard lock(m_lock);
    if (previous && previous->isUsable())
        m_cache.remove(*previous);
    if (next && next->isUsable())
        m_cache.insert(*next, uid);
}

void DuplicateCache::removeDuplicates(const QString &uid)
{
    std::lock_guard lock(m_lock);
    m_cache.removeIf([&](const auto &it) { return it.value() == uid; });
}

DuplicateCache::Lookup DuplicateCache::findOrReserve(qint64 size, const QString &checksum)
{
    const QString reservation = qmUUID();
    Lookup out;
    out.key = AssetKey { size, checksum };
    if (!out.key.isUsable()) // empty content is no one's duplicate
        return out;
    std::lock_guard lock(m_lock);
    auto it = m_cache.constFind(out.key);
    if (it != m_cache.cend()) {
        out.duplicate = it.value();
        return out;
    }
    m_cache.insert(out.key, reservation);
    out.reserved = reservation;
    return out;
}

void DuplicateCache::releaseReservation(const Lookup &lookup)
{
    if (!lookup.reserved)
        return;
    std::lock_guard lock(m_lock);
    auto it = m_cache.find(lookup.key);
    if (it != m_cache.end() && it.value() == *lookup.reserved)
        m_cache.erase(it);
}

DuplicateCache::Lookup DuplicateCache::findDuplicate(const QByteArray &data)
{
    qmLog().debug(QStringLiteral("findDuplicate for data with size %1").arg(data.size()));
    const AssetContent content = AssetContent::fromData(data);
    return findOrReserve(content.size, content.checksum);
}

DuplicateCache::Lookup DuplicateCache::findDuplicate(const QString &filePath)
{
    qmLog().debug(QStringLiteral("findDuplicate for file %1").arg(filePath));
    try {
        const AssetContent content = AssetContent::fromFile(filePath);
        return findOrReserve(content.size, content.checksum);
    } catch (const std::exception &e) {
        qmLog().warning(QStringLiteral("findDuplicate error %1").arg(QString::fromUtf8(e.what())));
        return {};
    }
}

void DuplicateCache::duplicatesFillCache(QmManagedObjectContext *moc, int pageSize)
{
    struct Entry {
        QString uid;
        std::optional<QString> asset, assetOriginal;
    };
    if (!moc)
        return;
    for (int offset = 0;; offset += pageSize) {
        QList<Entry> entries;
        qsizetype fetched = 0;
        moc->performAndWait([&] {
            QmFetchRequest request(
                QStringLiteral("DocumentSchema"), QmKey(QStringLiteral("deleted_")).isNotTrue());
            request.fetchLimit = std::max(pageSize, 0);
            request.fetchOffset = offset;
            if (!moc->hasChanges()) {
                // Everything is saved: the three columns straight from the store, no records made.
                const QList<QVariantList> rows = moc->fetchStoredValues(request,
                    { QStringLiteral("uid"), QStringLiteral("asset"), QStringLiteral("assetOriginal") });
                fetched = rows.size();
                entries.reserve(rows.size());
                for (const QVariantList &row : rows) {
                    Entry e;
                    e.uid = row[0].toString();
                    if (e.uid.isEmpty()) {
                        qmLog().warning(
                            QStringLiteral("Document without UID found, still adding with random UID"));
                        e.uid = qmBase32String(qmRandomBytes(16));
                    }
                    if (row[1].typeId() == QMetaType::QString)
                        e.asset = row[1].toString();
                    if (row[2].typeId() == QMetaType::QString)
                        e.assetOriginal = row[2].toString();
                    entries << std::move(e);
                }
                return;
            }
            const auto documents = moc->qmFetchRequest(request);
            fetched = documents.size();
            for (QmManagedObject *doc : documents) {
                Entry e;
                e.uid = doc->stringValue(QStringLiteral("uid"));
                if (e.uid.isEmpty()) {
                    qmLog().warning(
                        QStringLiteral("Document without UID found, still adding with random UID"));
                    e.uid = qmBase32String(qmRandomBytes(16));
                }
                const QVariant asset = doc->value(QStringLiteral("asset"));
                const QVariant original = doc->value(QStringLiteral("assetOriginal"));
                if (asset.typeId() == QMetaType::QString)
                    e.asset = asset.toString();
                if (original.typeId() == QMetaType::QString)
                    e.assetOriginal = original.toString();
                entries << e;
            }
            if (pageSize > 0)
                moc->reset();
        });
        // Keys are read outside the lock; the page goes in under one lock hold, in entry order.
        std::vector<std::pair<AssetKey, QString>> keys;
        keys.reserve(size_t(entries.size()) * 2);
        for (const Entry &e : entries) {
            for (const std::optional<QString> &url : { e.asset, e.assetOriginal }) {
                if (!url)
                    continue;
                auto key = keyOf(url);
                if (!key)
                    continue;
                if (!key->isUsable()) {
                    qmLog().warning(QStringLiteral("setDuplicate: Invalid asset info for %1").arg(*url));
                    continue;
                }
                keys.emplace_back(std::move(*key), e.uid);
            }
        }
        std::lock_guard lock(m_lock);
        m_cache.reserve(m_cache.size() + qsizetype(keys.size()));
        for (auto &[key, uid] : keys)
            m_cache.insert(std::move(key), uid);
        if (pageSize <= 0 || fetched < pageSize)
            break;
    }
    qmLog().info(QStringLiteral("Duplicates cache filled with %1 items").arg(count()));
}

void DuplicateCache::removeAll()
{
    std::lock_guard lock(m_lock);
    m_cache.clear();
}

int DuplicateCache::count() const
{
    std::lock_guard lock(m_lock);
    return int(m_cache.size());
}

std::optional<QString> DuplicateCache::uidFor(const AssetKey &key) const
{
    std::lock_guard lock(m_lock);
    auto it = m_cache.constFind(key);
    return it == m_cache.cend() ? std::nullopt : std::optional(it.value());
}
