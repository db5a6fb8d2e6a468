#include "sync/QmHistoryService.h"

#include "foundation/QmJSON.h"
#include "foundation/QmLogger.h"
#include "foundation/QmOperationQueue.h"
#include "model/BaseSchema.h"
#include "model/CategorySchema.h"
#include "model/ContactSchema.h"
#include "model/DocumentSchema.h"
#include "model/LocalSchema.h"
#include "model/SettingsSchema.h"
#include "model/TagSchema.h"
#include "platform/objectstore/QmManagedObjectContext.h"
#include "storage/QmStorage.h"
#include "storage/SyncStatus.h"
#include "sync/QmSyncManager.h"
#include "sync/SyncTransaction.h"

#include <QHash>
#include <QPointer>
#include <QRunnable>
#include <QThreadPool>

#include <algorithm>

namespace
{

QVariant jsonNull()
{
    return QVariant::fromValue(nullptr);
}

// Values of records shown to the screen: an absent value is JSON null, not left out.
QVariantMap wrapped(const QVariantMap &record)
{
    QVariantMap out;
    for (auto it = record.cbegin(); it != record.cend(); ++it)
        out.insert(it.key(), it.value().isValid() ? it.value() : jsonNull());
    return out;
}

std::optional<QString> optionalText(const QVariantMap &map, const QString &key, bool *ok)
{
    const QVariant v = map.value(key);
    if (!v.isValid() || qmJSONIsNull(v))
        return std::nullopt;
    if (v.typeId() != QMetaType::QString)
        *ok = false;
    return v.toString();
}

std::optional<qint64> integer(const QVariantMap &map, const QString &key)
{
    const QVariant v = map.value(key);
    if (v.typeId() == QMetaType::Bool)
        return std::nullopt;
    bool ok = false;
    const qint64 n = qmJSONInt64(v, &ok);
    return ok ? std::optional(n) : std::nullopt;
}

qint64 recordVersion(const QVariantMap &change)
{
    return qmChangeVersion(change).value_or(0);
}

// What the log says about one record, gathered without touching any record.
struct RawHistory {
    QString uid;
    QList<SyncHistoryTransaction> transactions;
    QMap<QString, QString> clientToDeviceId;
    // uid -> entity of the contacts, categories and tags named by the lines read, in first-seen order
    QList<std::pair<QString, QString>> referenced;
    bool available = true;
};

RawHistory collect(const QString &uid, const QmSyncManager *sync, QmStorage *storage)
{
    RawHistory raw;
    raw.uid = uid;
    if (!sync || !storage) {
        raw.available = false;
        return raw;
    }
    const SyncStatus status = sync->status();
    raw.clientToDeviceId = status.clientToDeviceId.value_or(QMap<QString, QString>());
    QSet<QString> seen;
    const auto reference = [&](const QVariant &value, const QString &entity) {
        if (value.typeId() != QMetaType::QString)
            return;
        const QString id = value.toString();
        if (!id.isEmpty() && !seen.contains(id)) {
            seen.insert(id);
            raw.referenced.append({ id, entity });
        }
    };
    for (const HistoryTransactionRef &ref : historyTransactionRefs(status, uid)) {
        const QString name = ref.clientId + QLatin1Char('.') + QString::number(ref.index);
        SyncTransactionDescription tx;
        try {
            const std::optional<QByteArray> content = storage->read(
                storage->numberedPath(QStringLiteral("transactions"), ref.clientId, ref.index), true, false);
            if (!content) {
                qmLog().warning(QStringLiteral("#history Could not read transaction %1").arg(name));
                continue;
            }
            tx = parseTransaction(*content, true);
        } catch (const std::exception &e) {
            const auto *error = dynamic_cast<const QmError *>(&e);
            qmLog().warning(QStringLiteral("#history Error reading transaction %1: %2")
                                .arg(name, error ? error->message() : QString::fromUtf8(e.what())));
            continue;
        }
        if (!std::all_of(tx.lines.cbegin(), tx.lines.cend(),
                [](const QVariant &l) { return l.typeId() == QMetaType::QVariantMap; }))
            continue;
        for (const QVariant &line : std::as_const(tx.lines)) {
            const QVariantMap change = line.toMap();
            const QVariant id = change.value(QStringLiteral("_id"));
            if (id.typeId() == QMetaType::QString && id.toString() == uid
                && change.contains(QStringLiteral("_v"))) {
                SyncHistoryTransaction entry;
                entry.change = change;
                entry.cid = ref.clientId;
                entry.idx = ref.index;
                entry.ts = tx.header.t;
                entry.v = tx.header.v;
                raw.transactions.append(entry);
            }
            reference(change.value(QStringLiteral("contact")), ContactSchema::kEntity);
            reference(change.value(QStringLiteral("category")), CategorySchema::kEntity);
            const QVariant tags = change.value(QStringLiteral("tags"));
            if (tags.typeId() == QMetaType::QVariantMap) {
                const QVariantMap map = tags.toMap();
                for (auto it = map.cbegin(); it != map.cend(); ++it)
                    reference(it.key(), TagSchema::kEntity);
            }
        }
    }
    // One record's versions only grow along what each device had seen, so "_v" orders causally
    // related edits; the time stamp orders concurrent ones, client and index break ties.
    std::stable_sort(raw.transactions.begin(), raw.transactions.end(),
        [](const SyncHistoryTransaction &a, const SyncHistoryTransaction &b) {
            const qint64 va = recordVersion(a.change), vb = recordVersion(b.change);
            if (va != vb)
                return va < vb;
            if (a.ts != b.ts)
                return a.ts < b.ts;
            if (a.cid != b.cid)
                return a.cid < b.cid;
            return a.idx < b.idx;
        });
    return raw;
}

// Looks up what the lines name; on the context's own queue.
SyncHistoryInfo finish(RawHistory raw, QmManagedObjectContext *moc)
{
    SyncHistoryInfo info;
    info.id = raw.uid;
    if (!raw.available || !moc || !moc->hasStore()) {
        qmLog().warning(QStringLiteral("#history No sync manager or storage available"));
        return info;
    }
    QVariantMap references;
    moc->performAndWait([&] {
        QHash<QString, std::optional<QString>> titles;
        for (SyncHistoryTransaction &entry : raw.transactions) {
            const auto device = raw.clientToDeviceId.constFind(entry.cid);
            if (device == raw.clientToDeviceId.cend())
                continue;
            const QString did = device.value();
            entry.did = did;
            if (!titles.contains(did)) {
                if (BaseSchema *local
                    = BaseSchema::qmGetRecordIncludingDeleted(moc, did, LocalSchema::kEntity)) {
                    const QString title = local->title();
                    titles.insert(did, title.isEmpty() ? std::nullopt : std::optional(title));
                } else {
                    titles.insert(did, did.left(8));
                }
            }
            entry.didTitle = titles.value(did);
        }
        for (const auto &[id, entity] : std::as_const(raw.referenced))
            if (BaseSchema *record = BaseSchema::qmGetRecordIncludingDeleted(moc, id, entity))
                if (const auto json = record->toJsonRecord())
                    references.insert(id, wrapped(*json));
        if (BaseSchema *document = BaseSchema::qmGetRecord(moc, raw.uid, DocumentSchema::kEntity))
            if (const auto json = document->toJsonRecord())
                info.current = wrapped(*json);
    });
    const QString currency = qmSharedSetting(moc, QStringLiteral("sCurrency")).toString();
    if (!currency.isEmpty())
        info.defaultCurrency = currency;
    info.isRevisionSafety = qmSharedSetting(moc, QStringLiteral("sRevisionSafetyMode")).toLongLong() != 0;
    info.references = references;
    info.transactions = std::move(raw.transactions);
    return info;
}

} // namespace

// --- records ---

QVariantMap HistoryTransactionRef::toVariant() const
{
    return { { QStringLiteral("clientId"), clientId }, { QStringLiteral("index"), index } };
}

std::optional<HistoryTransactionRef> HistoryTransactionRef::fromVariant(const QVariantMap &map)
{
    const QVariant client = map.value(QStringLiteral("clientId"));
    const auto index = integer(map, QStringLiteral("index"));
    if (client.typeId() != QMetaType::QString || !index)
        return std::nullopt;
    return HistoryTransactionRef { client.toString(), *index };
}

size_t qHash(const HistoryTransactionRef &ref, size_t seed)
{
    return qHashMulti(seed, ref.clientId, ref.index);
}

QVariantMap SyncHistoryTransaction::toVariant() const
{
    QVariantMap map { { QStringLiteral("change"), change }, { QStringLiteral("cid"), cid },
        { QStringLiteral("idx"), idx }, { QStringLiteral("ts"), ts }, { QStringLiteral("v"), v } };
    if (did)
        map.insert(QStringLiteral("did"), *did);
    if (didTitle)
        map.insert(QStringLiteral("didTitle"), *didTitle);
    return map;
}

std::optional<SyncHistoryTransaction> SyncHistoryTransaction::fromVariant(const QVariantMap &map)
{
    SyncHistoryTransaction t;
    const QVariant change = map.value(QStringLiteral("change"));
    const QVariant cid = map.value(QStringLiteral("cid"));
    const auto idx = integer(map, QStringLiteral("idx"));
    const auto ts = integer(map, QStringLiteral("ts"));
    const auto v = integer(map, QStringLiteral("v"));
    if (change.typeId() != QMetaType::QVariantMap || cid.typeId() != QMetaType::QString || !idx || !ts || !v)
        return std::nullopt;
    bool ok = true;
    t.change = change.toMap();
    t.cid = cid.toString();
    t.did = optionalText(map, QStringLiteral("did"), &ok);
    t.didTitle = optionalText(map, QStringLiteral("didTitle"), &ok);
    t.idx = *idx;
    t.ts = *ts;
    t.v = *v;
    if (!ok)
        return std::nullopt;
    return t;
}

QVariantMap SyncHistoryInfo::toVariant() const
{
    QVariantList list;
    list.reserve(transactions.size());
    for (const SyncHistoryTransaction &t : transactions)
        list << t.toVariant();
    QVariantMap map { { QStringLiteral("_id"), id }, { QStringLiteral("transactions"), list } };
    if (current)
        map.insert(QStringLiteral("current"), *current);
    if (defaultCurrency)
        map.insert(QStringLiteral("defaultCurrency"), *defaultCurrency);
    if (isRevisionSafety)
        map.insert(QStringLiteral("isRevisionSafety"), *isRevisionSafety);
    if (references)
        map.insert(QStringLiteral("references"), *references);
    return map;
}

QByteArray SyncHistoryInfo::toJson() const
{
    return qmJSONString(toVariant());
}

std::optional<SyncHistoryInfo> SyncHistoryInfo::fromVariant(const QVariantMap &map)
{
    SyncHistoryInfo info;
    const QVariant id = map.value(QStringLiteral("_id"));
    const QVariant list = map.value(QStringLiteral("transactions"));
    if (id.typeId() != QMetaType::QString || list.typeId() != QMetaType::QVariantList)
        return std::nullopt;
    info.id = id.toString();
    for (const QVariant &entry : list.toList()) {
        const auto t = SyncHistoryTransaction::fromVariant(entry.toMap());
        if (!t)
            return std::nullopt;
        info.transactions << *t;
    }
    const auto object = [&](const char *key) -> std::optional<QVariantMap> {
        const QVariant v = map.value(QLatin1String(key));
        return v.typeId() == QMetaType::QVariantMap ? std::optional(v.toMap()) : std::nullopt;
    };
    info.current = object("current");
    info.references = object("references");
    bool ok = true;
    info.defaultCurrency = optionalText(map, QStringLiteral("defaultCurrency"), &ok);
    const QVariant revision = map.value(QStringLiteral("isRevisionSafety"));
    if (revision.typeId() == QMetaType::Bool)
        info.isRevisionSafety = revision.toBool();
    if (!ok)
        return std::nullopt;
    return info;
}

// --- service ---

QList<HistoryTransactionRef> historyTransactionRefs(const SyncStatus &status, const QString &uid)
{
    QList<HistoryTransactionRef> refs;
    if (!status.entryTransactionHistory)
        return refs;
    const auto entry = status.entryTransactionHistory->constFind(uid);
    if (entry == status.entryTransactionHistory->cend())
        return refs;
    for (auto client = entry->cbegin(); client != entry->cend(); ++client)
        for (qint64 index : client.value())
            refs.append({ client.key(), index });
    return refs;
}

SyncHistoryInfo loadRawHistory(
    const QString &uid, const QmSyncManager *sync, QmManagedObjectContext *moc, QmStorage *storage)
{
    return finish(collect(uid, sync, storage), moc);
}

void loadRawHistoryAsync(const QString &uid, std::shared_ptr<QmSyncManager> sync, QmManagedObjectContext *moc,
    std::shared_ptr<QmStorage> storage, std::function<void(SyncHistoryInfo)> done)
{
    // Files are read on the worker; the records are looked up back on the main thread, where the
    // main context lives, so the worker never waits for the main thread.
    QPointer<QmManagedObjectContext> context(moc);
    QThreadPool::globalInstance()->start([uid, sync = std::move(sync), context, storage = std::move(storage),
                                             done = std::move(done)]() mutable {
        RawHistory raw = collect(uid, sync.get(), storage.get());
        qmRunOnMainThread([raw = std::move(raw), context, done = std::move(done)]() mutable {
            done(finish(std::move(raw), context.data()));
        });
    });
}
