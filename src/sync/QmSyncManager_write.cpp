// The write side: local changes of the main context become transaction files of this device.
#include "sync/QmSyncManager.h"

#include "assets/DuplicateCache.h"
#include "foundation/QmCrypto.h"
#include "foundation/QmDates.h"
#include "foundation/QmFiles.h"
#include "foundation/QmJSON.h"
#include "foundation/QmLogger.h"
#include "foundation/QmNotificationCenter.h"
#include "foundation/QmNotificationNames.h"
#include "foundation/QmOperationQueue.h"
#include "foundation/QmUID.h"
#include "model/BaseSchema.h"
#include "platform/objectstore/QmManagedObjectContext.h"
#include "platform/objectstore/QmObjectModel.h"
#include "storage/QmJSONDiff.h"
#include "storage/QmStorage.h"
#include "sync/SyncTransaction.h"

#include <QDateTime>
#include <QVarLengthArray>

#include <algorithm>
#include <source_location>
#include <string_view>

namespace {

struct ChangeCollectionContext : QmSyncRefresh {
    QVariantList outgoingChanges;
    qint64 timestamp = 0;
};

const QSet<QString> &neverSent()
{
    static const QSet<QString> names{QStringLiteral("syncHistory_"), QStringLiteral("syncTime_"), QStringLiteral("uid"),
                                     QStringLiteral("statusCode"),   QStringLiteral("busy"),      QStringLiteral("documents"),
                                     QStringLiteral("document"),     QStringLiteral("updated"),   QStringLiteral("created"),
                                     QStringLiteral("source")};
    return names;
}

const QSet<QString> &structuredNames()
{
    static const QSet<QString> names{QStringLiteral("tags"), QStringLiteral("taxDetails"), QStringLiteral("taxValues"),
                                     QStringLiteral("banks")};
    return names;
}

// Attributes whose maps travel entry by entry; their history is kept per entry.
bool isKeyedMap(const QString &internalKey)
{
    return internalKey == QLatin1String("tagsJson") || internalKey == QLatin1String("taxDetailsJson")
        || internalKey == QLatin1String("taxes") || internalKey == QLatin1String("taxValues")
        || internalKey == QLatin1String("sTaxRatesJson");
}

enum RefreshRule : quint16 {
    RefreshTree = 1 << 0,
    RefreshView = 1 << 1,
    RefreshBadge = 1 << 2,
    RefreshCount = 1 << 3,
    RefreshPdf = 1 << 4,
    RefreshRevision = 1 << 5,
    RefreshCurrency = 1 << 6,
    RefreshTreeCells = 1 << 7,
    RefreshEntityCells = 1 << 8,
};

// The refreshes an attribute's change asks for, by entity, then attribute: a save of thousands of
// records looks each key up without building "Entity.key" texts.
using RefreshTable = QHash<QString, quint16>;

const QHash<QString, RefreshTable> &refreshRules()
{
    static const QHash<QString, RefreshTable> rules = [] {
        QHash<QString, RefreshTable> r;
        const auto set = [&r](RefreshRule rule, std::initializer_list<const char *> list) {
            for (const char *x : list) {
                const QString name = QString::fromLatin1(x);
                const qsizetype dot = name.indexOf(QLatin1Char('.'));
                r[name.left(dot)][name.mid(dot + 1)] |= rule;
            }
        };
        set(RefreshTree, {"DocumentSchema.date", "DocumentSchema.paymentDate", "DocumentSchema.archived", "DocumentSchema.deleted_",
                          "ContactSchema.archived", "ContactSchema.deleted_", "CategorySchema.archived", "CategorySchema.deleted_",
                          "TagSchema.archived", "TagSchema.deleted_", "DocumentTypeSchema.title", "DocumentTypeSchema.archived",
                          "DocumentTypeSchema.deleted_", "SettingsSchema.sImportDateRecent", "LocalSchema.lShowArchived"});
        set(RefreshView, {"DocumentSchema.doctype", "DocumentSchema.archived", "DocumentSchema.deleted_", "ContactSchema.deleted_",
                          "CategorySchema.deleted_", "TagSchema.deleted_", "SettingsSchema.sShowContact", "SettingsSchema.sShowCategory",
                          "SettingsSchema.sShowTag", "SettingsSchema.sImportDateRecent", "SettingsSchema.sPaymentDateSignificant",
                          "SettingsSchema.sJournalViewPerYear", "SettingsSchema.sFinancialYearDay", "SettingsSchema.sFinancialYearMonth"});
        set(RefreshBadge, {"DocumentSchema.confirmed", "DocumentSchema.paymentDate", "DocumentSchema.star", "DocumentSchema.asset",
                           "DocumentSchema.importGroupDate", "DocumentSchema.archived", "DocumentSchema.deleted_"});
        set(RefreshCount, {"DocumentSchema.archived", "DocumentSchema.deleted_"});
        set(RefreshPdf, {"DocumentSchema.date", "DocumentSchema.gross", "DocumentSchema.tax", "DocumentSchema.iban",
                         "DocumentSchema.title", "DocumentSchema.content", "ContactSchema.vatId"});
        set(RefreshRevision, {"SettingsSchema.sRevisionSafetyMode", "DocumentSchema.confirmed"});
        set(RefreshCurrency, {"DocumentSchema.currencyCode"});
        set(RefreshTreeCells, {"ContactSchema.title", "CategorySchema.title", "TagSchema.title"});
        set(RefreshEntityCells, {"DocumentSchema.paymentDate", "DocumentSchema.currencyCode", "DocumentSchema.confirmed",
                                 "DocumentSchema.star", "DocumentSchema.statusCode", "DocumentSchema.amount"});
        return r;
    }();
    return rules;
}

// What the change collection needs of one attribute of one entity, worked out once per name: a
// save of thousands of records would otherwise look each of them up in several tables per key.
struct AttributeRule {
    QString external;
    // The attribute's place in the entity it was first worked out for; checked by name before use.
    int index = -1;
    quint16 refresh = 0;
    bool sent = false;
    bool json = false;
    bool keyedMap = false;
    bool structured = false;
    bool asset = false;
    bool deletedFlag = false;
};

using AttributeRules = QHash<QString, AttributeRule>;

AttributeRules &attributeRules(const QString &entity)
{
    // Every rule follows from fixed tables alone; one cache per thread needs no lock.
    thread_local QHash<QString, AttributeRules> rules;
    return rules[entity];
}

const AttributeRule &attributeRule(AttributeRules &rules, const QString &entity, const QString &key,
                                   const QmEntityDescription *description)
{
    auto it = rules.find(key);
    if (it != rules.end())
        return it.value();
    AttributeRule r;
    r.index = description ? description->attributeIndex(key) : -1;
    r.external = QmSyncManager::mapFieldWrite().toExternal(key);
    const auto &tables = refreshRules();
    if (const auto table = tables.constFind(entity); table != tables.cend())
        r.refresh = table->value(key);
    r.sent = !neverSent().contains(r.external);
    r.json = key.endsWith(QLatin1String("Json"));
    r.keyedMap = isKeyedMap(key);
    r.structured = structuredNames().contains(r.external);
    r.asset = key == QLatin1String("asset") || key == QLatin1String("assetOriginal");
    r.deletedFlag = r.external == QLatin1String("_deleted");
    return rules.insert(key, r).value();
}

void applyRefreshRules(ChangeCollectionContext &ctx, quint16 r, const QString &uid)
{
    if (!r)
        return;
    ctx.updateTree |= bool(r & RefreshTree);
    ctx.updateView |= bool(r & RefreshView);
    ctx.updateBadge |= bool(r & RefreshBadge);
    ctx.documentCount |= bool(r & RefreshCount);
    ctx.updatePdfView |= bool(r & RefreshPdf);
    ctx.revisionSafety |= bool(r & RefreshRevision);
    ctx.currencyChange |= bool(r & RefreshCurrency);
    if ((r & RefreshTreeCells) && !ctx.treeCellSet.contains(uid)) {
        ctx.treeCellSet.insert(uid);
        ctx.updateTreeCells << uid;
    }
    if ((r & RefreshEntityCells) && !ctx.entityCellSet.contains(uid)) {
        ctx.entityCellSet.insert(uid);
        ctx.updateEntityCells << uid;
    }
}

// What the change collection works out from one hash of changed keys, in the hash's order.
struct KeyPlan {
    struct Item {
        const QString *key;
        const QVariant *old;
        AttributeRule rule;
        bool placed; // rule.index is the key's place in the entity
    };

    KeyPlan(const QVariantHash &changedKeys, const QmEntityDescription *description, const QString &entityName)
        : keys(changedKeys)
        , entity(description)
        , entityName(entityName)
    {
        if (description) {
            syncTimeIndex = description->attributeIndex(QStringLiteral("syncTime_"));
            dateUpdatedIndex = description->attributeIndex(QStringLiteral("dateUpdated"));
            syncHistoryIndex = description->attributeIndex(QStringLiteral("syncHistory_"));
        }
        AttributeRules &rules = attributeRules(entityName);
        for (auto it = keys.cbegin(); it != keys.cend(); ++it) {
            const AttributeRule &rule = attributeRule(rules, entityName, it.key(), description);
            const bool placed = description && rule.index >= 0 && size_t(rule.index) < description->allAttributes().size()
                && description->allAttributes()[size_t(rule.index)].name == it.key();
            items.append({&it.key(), &it.value(), rule, placed});
            refresh |= rule.refresh;
        }
    }

    static const QString &fixedName(int slot)
    {
        static const QString names[] = {QStringLiteral("_id"), QStringLiteral("_v"), QStringLiteral("_type")};
        return names[-slot - 1];
    }

    // The slots of a change in the order of its map: -1, -2, -3 for _id, _v, _type (first in, so a
    // sent key of the same name replaces them), then each sent key's item.
    void order()
    {
        if (!sorted.isEmpty())
            return;
        sorted = {-1, -2, -3};
        for (qsizetype i = 0; i < items.size(); ++i)
            if (items[i].rule.sent)
                sorted.append(int(i));
        const auto name = [this](int slot) -> const QString & { return slot < 0 ? fixedName(slot) : items[slot].rule.external; };
        std::stable_sort(sorted.begin(), sorted.end(), [&name](int a, int b) { return name(a) < name(b); });
    }

    QVariantHash keys; // held, so that a hash shared with it is the same one
    const QmEntityDescription *entity;
    QString entityName;
    QVarLengthArray<Item, 48> items;
    quint16 refresh = 0;
    QVarLengthArray<int, 51> sorted;
    // The places of the stamps a change writes into its record; -1 where the entity has none.
    int syncTimeIndex = -1;
    int dateUpdatedIndex = -1;
    int syncHistoryIndex = -1;
    // The names of the last change made by this plan whose names are all apart, and the slot of
    // each entry.
    QVariantMap shape;
    QVarLengthArray<int, 51> shapeSlots;
};

void postRefreshNotifications(const QmSyncRefresh &ctx)
{
    if (!ctx.changedItems.isEmpty())
        qmPostNotification(qm_didUpdateRecords, nullptr, {{QStringLiteral("uids"), ctx.changedItems}});
    if (ctx.updateTree)
        qmPostNotification(qm_shouldUpdateTree);
    if (ctx.updateBadge)
        qmPostNotification(qm_shouldUpdateBadge);
    if (ctx.updatePdfView)
        qmPostNotification(qm_shouldUpdatePDFView);
    if (ctx.documentCount)
        qmPostNotification(qm_shouldCheckDocumentCount);
    if (ctx.updateView)
        qmPostNotification(qm_shouldUpdateView);
    if (ctx.revisionSafety)
        qmPostNotification(qm_didChangeRevisionSafetyMode);
    if (ctx.currencyChange)
        qmPostNotification(qm_didChangeCurrencyUsed);
    for (const QString &uid : ctx.updateTreeCells)
        qmPostNotification(qm_shouldUpdateTreeCell, nullptr, {{QStringLiteral("uid"), uid}});
    if (!ctx.updateEntityCells.isEmpty())
        qmPostNotification(qm_shouldUpdateTableCell, nullptr, {{QStringLiteral("uids"), ctx.updateEntityCells}});
}

std::optional<QString> textOf(const QVariant &v)
{
    return v.typeId() == QMetaType::QString ? std::optional(v.toString()) : std::nullopt;
}

std::optional<QVariantMap> jsonObjectOfData(const QVariant &v)
{
    if (v.typeId() != QMetaType::QByteArray)
        return std::nullopt;
    const QVariant parsed = qmJSONParse(v.toByteArray());
    return parsed.typeId() == QMetaType::QVariantMap ? std::optional(parsed.toMap()) : std::nullopt;
}

// The value to send for one attribute, or none to leave it out.
std::optional<QVariant> convertValueForSync(const QVariant &value, const QString &intKey, const AttributeRule &rule,
                                            const QVariant &fromValue, const QString &uid, QmManagedObject *obj,
                                            DuplicateCache *duplicates)
{
    const QString &extKey = rule.external;
    if (!value.isValid() || value.isNull()) {
        if (!fromValue.isValid() || qmJSONIsNull(fromValue))
            return std::nullopt;
        // A keyed map travels entry by entry: emptied to none, each entry it held is removed (a
        // null for the whole map would be read as no entry changed).
        if (rule.keyedMap && rule.json) {
            const std::optional<QVariantMap> diff = fromValue.typeId() == QMetaType::QByteArray
                ? jsonDictionaryDiff(jsonObjectOfData(fromValue), QVariantMap())
                : jsonTextDiff(textOf(fromValue), QStringLiteral("{}"));
            return diff ? std::optional<QVariant>(QVariant(*diff)) : std::nullopt;
        }
        return QVariant::fromValue(nullptr);
    }
    if (rule.json) {
        std::optional<QVariantMap> diff;
        if (value.typeId() == QMetaType::QString) {
            diff = jsonTextDiff(textOf(fromValue), value.toString());
        } else if (value.typeId() == QMetaType::QByteArray) {
            diff = jsonDictionaryDiff(jsonObjectOfData(fromValue), jsonObjectOfData(value));
        } else {
            qmLog().warning(QStringLiteral("Unexpected JSON field type for %1: %2").arg(intKey, QString::fromLatin1(value.typeName())));
            return std::nullopt;
        }
        if (!diff)
            return std::nullopt;
        return QVariant(*diff);
    }
    if (rule.structured)
        return std::nullopt;
    if (value.typeId() == QMetaType::QDateTime || value.typeId() == QMetaType::QDate)
        return QVariant(qmDays(value.toDateTime()));
    if (duplicates) {
        if (rule.asset) {
            duplicates->updateDuplicate(uid, textOf(value), textOf(fromValue));
        } else if (rule.deletedFlag && obj->isKindOfEntity(QStringLiteral("DocumentSchema"))) {
            if (value.typeId() == QMetaType::Bool && value.toBool()) {
                duplicates->removeDuplicates(uid);
            } else {
                duplicates->setDuplicate(textOf(obj->value(QStringLiteral("asset"))), uid);
                duplicates->setDuplicate(textOf(obj->value(QStringLiteral("assetOriginal"))), uid);
            }
        }
    }
    if (value.typeId() == QMetaType::QByteArray)
        qmLog().warning(QStringLiteral("Data should not be stored in sync: %1").arg(extKey));
    return value;
}

// A change line for the log: long texts (a document's recognised text can be megabytes) are cut,
// so a save neither bloats the log nor copies a document's whole text into it.
QString changeDescription(const QVariantMap &change)
{
    constexpr qsizetype kShown = 80;
    const auto isLong = [](const QVariant &v) {
        return v.typeId() == QMetaType::QString && static_cast<const QString *>(v.constData())->size() > kShown;
    };
    if (std::none_of(change.cbegin(), change.cend(), isLong))
        return QString::fromUtf8(qmJSONString(change));
    QVariantMap shown = change;
    for (auto it = shown.begin(); it != shown.end(); ++it) {
        if (!isLong(it.value()))
            continue;
        const QString text = it.value().toString();
        it.value() = text.left(kShown) + QStringLiteral("… (%1 characters)").arg(text.size());
    }
    return QString::fromUtf8(qmJSONString(shown));
}

// qmJSONString of the history that gives each key the one stamp, written without building the
// map; none when a key is one the JSON writer would escape or order apart from the map.
std::optional<QByteArray> stampedHistoryText(const QVarLengthArray<QString, 32> &keys, const QVariant &stamp)
{
    const QByteArray stampText = qmJSONString(stamp);
    // New records of one save mostly carry the same keys and stamp: their text is the last one.
    thread_local QVarLengthArray<QString, 32> lastKeys;
    thread_local QByteArray lastStamp, lastText;
    if (!lastText.isEmpty() && stampText == lastStamp && std::equal(keys.cbegin(), keys.cend(), lastKeys.cbegin(), lastKeys.cend()))
        return lastText;
    qsizetype size = 2;
    for (const QString &key : keys) {
        for (const QChar c : key)
            if (c.unicode() < 0x23 || c.unicode() >= 0x7F || c == u'\\')
                return std::nullopt;
        size += key.size() + 4 + stampText.size();
    }
    // The order of the map's keys: UTF-16 units, as QString compares them.
    const auto view = [](const QString *s) { return std::u16string_view(reinterpret_cast<const char16_t *>(s->constData()), size_t(s->size())); };
    QVarLengthArray<const QString *, 32> sorted;
    for (const QString &key : keys)
        sorted.append(&key);
    std::sort(sorted.begin(), sorted.end(), [&view](const QString *a, const QString *b) { return view(a) < view(b); });
    QByteArray out(size, Qt::Uninitialized);
    char *p = out.data();
    *p++ = '{';
    for (qsizetype i = 0; i < sorted.size(); ++i) {
        if (i > 0 && view(sorted[i]) == view(sorted[i - 1]))
            continue;
        if (p - out.constData() > 1)
            *p++ = ',';
        *p++ = '"';
        for (const QChar c : *sorted[i])
            *p++ = char(c.unicode());
        *p++ = '"';
        *p++ = ':';
        p = std::copy_n(stampText.constData(), stampText.size(), p);
    }
    *p++ = '}';
    out.truncate(p - out.constData());
    lastKeys = keys;
    lastStamp = stampText;
    lastText = out;
    return out;
}

} // namespace

void QmSyncRefresh::merge(const QmSyncRefresh &other)
{
    changedItems << other.changedItems;
    updateTree |= other.updateTree;
    updateBadge |= other.updateBadge;
    updatePdfView |= other.updatePdfView;
    updateView |= other.updateView;
    documentCount |= other.documentCount;
    revisionSafety |= other.revisionSafety;
    currencyChange |= other.currencyChange;
    for (const QString &uid : other.updateTreeCells)
        if (!treeCellSet.contains(uid)) {
            treeCellSet.insert(uid);
            updateTreeCells << uid;
        }
    for (const QString &uid : other.updateEntityCells)
        if (!entityCellSet.contains(uid)) {
            entityCellSet.insert(uid);
            updateEntityCells << uid;
        }
}

bool QmSyncRefresh::isEmpty() const
{
    return changedItems.isEmpty() && !updateTree && !updateBadge && !updatePdfView && !updateView && !documentCount
        && !revisionSafety && !currencyChange && updateTreeCells.isEmpty() && updateEntityCells.isEmpty();
}

void QmSyncManager::postPendingRefresh()
{
    if (m_pendingRefresh.isEmpty())
        return;
    const QmSyncRefresh refresh = std::move(m_pendingRefresh);
    m_pendingRefresh = QmSyncRefresh();
    postRefreshNotifications(refresh);
}

void QmSyncManager::collectLocalChanges(const QmObjectsDidChange &changes)
{
    QmManagedObjectContext *moc = m_environment ? m_environment->moc() : nullptr;
    if (!moc || !moc->hasStore())
        return;
    const bool local = !changes.remote;
    const QString clientId = localClientId();
    DuplicateCache *duplicates = m_environment->duplicatesCache();
    ChangeCollectionContext ctx;
    ctx.timestamp = QDateTime::currentSecsSinceEpoch();

    for (QmManagedObject *obj : changes.deleted) {
        const QString entityName = obj->entityName();
        const QVariant uidValue = changes.oldValues(obj).value(QStringLiteral("uid"));
        if (uidValue.typeId() != QMetaType::QString)
            continue;
        const QString uid = uidValue.toString();
        ctx.changedItems << uid;
        ctx.updateTree = true;
        if (entityName == QLatin1String("DocumentSchema"))
            ctx.documentCount = true;
        if (!local)
            continue;
        auto *record = dynamic_cast<BaseSchema *>(obj);
        SyncEntryHistory entry = m_historyCache.entry(uid, obj->integerValue(QStringLiteral("syncTime_")),
                                                      record ? record->syncHistory() : QVariantMap());
        const qint64 v = qmNextRecordVersion(entry.version);
        entry.history.insert(QStringLiteral("deleted_"), QVariantList{v, clientId});
        entry.version = v;
        m_historyCache.setEntry(entry, uid);
        ctx.outgoingChanges << QVariantMap{{QStringLiteral("_id"), uid},
                                           {QStringLiteral("_v"), v},
                                           {QStringLiteral("_type"), mapKind().toExternal(entityName)},
                                           {QStringLiteral("_deleted"), true}};
        if (duplicates)
            duplicates->removeDuplicates(uid);
    }

    // A save of other devices' changes can bring hundreds of thousands of records: sets, not lists.
    const QSet<const QmManagedObject *> inserted(changes.inserted.cbegin(), changes.inserted.cend());
    QSet<const QmManagedObject *> seen(changes.updated.cbegin(), changes.updated.cend());
    QList<QmManagedObject *> touched = changes.updated;
    for (QmManagedObject *obj : changes.inserted)
        if (!seen.contains(obj)) {
            seen.insert(obj);
            touched << obj;
        }
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Deletions come first and get no line in the log.
    const qsizetype loggedFrom = ctx.outgoingChanges.size();
    // Records inserted together share one hash of their keys: what follows from the keys alone is
    // worked out once for all of them.
    std::optional<KeyPlan> plan;
    for (QmManagedObject *obj : touched) {
        const QString uid = obj->stringValue(QStringLiteral("uid"));
        if (uid.isEmpty())
            continue;
        const QString entityName = obj->entityName();
        ctx.changedItems << uid;
        if (inserted.contains(obj) && entityName == QLatin1String("DocumentSchema"))
            ctx.documentCount = true;
        const QVariantHash eventChanges = changes.oldValues(obj);
        if (!plan || !plan->keys.isSharedWith(eventChanges) || plan->entity != obj->entity()
            || plan->entityName != entityName)
            plan.emplace(eventChanges, obj->entity(), entityName);
        applyRefreshRules(ctx, plan->refresh, uid);
        if (!local)
            continue;
        plan->order();

        auto *record = dynamic_cast<BaseSchema *>(obj);
        // By place where the entity has the attribute, by name (and its warning) otherwise.
        const auto setStamp = [obj](int index, const QString &name, const QVariant &value) {
            if (index >= 0)
                obj->setPrimitiveValue(index, value);
            else
                obj->setPrimitiveValue(name, value);
        };
        const QVariant syncTime = plan->syncTimeIndex >= 0 ? obj->value(plan->syncTimeIndex)
                                                           : obj->value(QStringLiteral("syncTime_"));
        SyncEntryHistory entry = m_historyCache.entry(
            uid, syncTime.toLongLong(), record ? record->syncHistory() : QVariantMap());
        const qint64 v = qmNextRecordVersion(entry.version);
        const QVariant fixed[] = {uid, v, mapKind().toExternal(entityName)};
        // One stamp value for every key: the history's text is then written from one list.
        const QVariant stamp(QVariantList{v, clientId});
        // A record without history (a new one) gets its history as text alone.
        const bool freshHistory = entry.history.isEmpty();
        QVarLengthArray<QString, 32> stamped;
        QVarLengthArray<std::optional<QVariant>, 48> sent(plan->items.size());
        for (qsizetype i = 0; i < plan->items.size(); ++i) {
            const KeyPlan::Item &item = plan->items[i];
            const AttributeRule &rule = item.rule;
            if (!rule.sent)
                continue;
            const QString &key = *item.key;
            const QVariant value = item.placed ? obj->value(rule.index) : obj->value(key);
            std::optional<QVariant> &converted = sent[i];
            converted = convertValueForSync(value, key, rule, *item.old, uid, obj, duplicates);
            if (!converted)
                continue;
            if (rule.keyedMap && converted->typeId() == QMetaType::QVariantMap) {
                const QVariantMap entries = converted->toMap();
                for (auto e = entries.begin(); e != entries.end(); ++e)
                    stamped.append(key + QLatin1Char('.') + e.key());
            } else {
                stamped.append(key);
            }
        }
        QVarLengthArray<int, 51> slots;
        for (const int slot : plan->sorted)
            if (slot < 0 || sent[slot])
                slots.append(slot);
        const auto valueOf = [&](int slot) -> const QVariant & { return slot < 0 ? fixed[-slot - 1] : *sent[slot]; };
        QVariantMap change;
        if (!plan->shape.isEmpty() && slots == plan->shapeSlots) {
            // The last change's map copied, entry by entry in its order, holds the same names.
            // The values sent are not read again: they move into the change.
            change = plan->shape;
            qsizetype i = 0;
            for (auto it = change.begin(), end = change.end(); it != end; ++it) {
                const int slot = slots[i++];
                if (slot < 0)
                    it.value() = fixed[-slot - 1];
                else
                    it.value() = std::move(*sent[slot]);
            }
        } else {
            // In the map's order, so that each entry goes in at its end; of equal names the later
            // one stays, as one insert after another would leave it.
            for (const int slot : slots)
                change.insert(change.cend(), slot < 0 ? KeyPlan::fixedName(slot) : plan->items[slot].rule.external,
                              valueOf(slot));
            if (change.size() == slots.size()) {
                // Kept without values: a copy then copies no amount or text only to replace it.
                plan->shape = change;
                for (auto it = plan->shape.begin(); it != plan->shape.end(); ++it)
                    it.value() = QVariant();
                plan->shapeSlots = slots;
            }
        }
        if (change.size() <= 3)
            continue;
        setStamp(plan->dateUpdatedIndex, QStringLiteral("dateUpdated"), now);
        entry.version = v;
        const std::optional<QByteArray> text = freshHistory ? stampedHistoryText(stamped, stamp) : std::nullopt;
        if (text) {
            m_historyCache.setEntry(v, entry.timestamp, *text, uid);
        } else {
            for (const QString &key : stamped)
                entry.history.insert(key, stamp);
            m_historyCache.setEntry(entry, uid);
        }
        setStamp(plan->syncTimeIndex, QStringLiteral("syncTime_"), v);
        if (record) {
            if (text)
                setStamp(plan->syncHistoryIndex, QStringLiteral("syncHistory_"), *text);
            else
                record->setSyncHistory(entry.history);
        }
        ctx.outgoingChanges << change;
    }

    if (local && !ctx.outgoingChanges.isEmpty()) {
        std::weak_ptr<QmSyncManager> weak = weak_from_this();
        const QVariantList outgoing = ctx.outgoingChanges;
        const qint64 timestamp = ctx.timestamp;
        // The support log keeps a line per changed object; it is written next to the transaction,
        // off the saving thread, under this function's name.
        const std::source_location where = std::source_location::current();
        m_writeQueue->addOperation([weak, outgoing, timestamp, where, loggedFrom] {
            // The lines go to the log together, flushed before the transaction is written.
            QStringList lines;
            lines.reserve(outgoing.size() - loggedFrom);
            for (qsizetype i = loggedFrom; i < outgoing.size(); ++i)
                lines.append(QStringLiteral("Changed object: ") + changeDescription(outgoing[i].toMap()));
            qmLog().logBatch(QmLogLevel_info, lines, where);
            if (auto self = weak.lock())
                self->writeTransaction(outgoing, timestamp);
        });
    }
    // Changes are announced here before the save that writes them: a screen that reads the store
    // at once would miss them.
    m_pendingRefresh.merge(ctx);
    if (!m_refreshQueued && !m_pendingRefresh.isEmpty()) {
        m_refreshQueued = true;
        std::weak_ptr<QmSyncManager> weak = weak_from_this();
        QMetaObject::invokeMethod(
            moc,
            [weak] {
                if (auto self = weak.lock()) {
                    self->m_refreshQueued = false;
                    self->postPendingRefresh();
                }
            },
            Qt::QueuedConnection);
    }
}

int QmSyncManager::unwrittenTransactionCount() const
{
    std::lock_guard lock(m_statusLock);
    return (m_status.unwrittenTransactions ? int(m_status.unwrittenTransactions->size()) : 0)
        + (m_carried ? int(m_carried->transactions.size()) : 0);
}

void QmSyncManager::writeTransaction(const QVariantList &changes, qint64 timestamp)
{
    {
        std::lock_guard lock(m_statusLock);
        if (!m_status.unwrittenTransactions)
            m_status.unwrittenTransactions.emplace();
        m_status.unwrittenTransactions->append(QVariantMap{{QStringLiteral("changes"), changes}, {QStringLiteral("t"), timestamp}});
    }
    flushOutbox();
}

bool QmSyncManager::persistOutbox()
{
    SyncOutbox outbox;
    {
        std::lock_guard lock(m_statusLock);
        outbox.local = m_status.unwrittenTransactions.value_or(QVariantList());
        outbox.carried = m_carried;
    }
    const std::shared_ptr<QmStorage> storage = m_environment ? m_environment->storage() : nullptr;
    return writeSyncOutbox(m_config.outboxFileUrl, outbox, storage ? storage->fileSystem().get() : nullptr);
}

// Writes the queued transactions in order. A number is used only once its file exists, so a
// failed write never leaves a gap that would stop other devices from reading this log; what could
// not be written stays queued, and in the outbox file, for the next write or round.
void QmSyncManager::retryOutbox()
{
    if (unwrittenTransactionCount() == 0 || m_outboxRetryQueued.exchange(true))
        return;
    std::weak_ptr<QmSyncManager> weak = weak_from_this();
    m_writeQueue->addOperation([weak] {
        if (auto self = weak.lock()) {
            self->m_outboxRetryQueued = false;
            self->flushOutbox(true);
        }
    });
}

void QmSyncManager::flushOutbox(bool retry)
{
    const int unwritten = unwrittenTransactionCount();
    if (unwritten == 0)
        return;
    const std::shared_ptr<QmStorage> storage = m_environment ? m_environment->storage() : nullptr;
    bool written = false;
    const QUrl ownLogs = syncOwnLogsUrl(m_config.localStorageUrl);
    if (storage) {
        bool carriedWritten = true;
        if (withStatus([this](const SyncStatus &) { return m_carried.has_value(); }))
            carriedWritten = writeOutbox(m_statusLock, m_status, &m_carried, *storage, m_deviceId, ownLogs);
        const bool localWritten = writeOutbox(m_statusLock, m_status, nullptr, *storage, m_deviceId, ownLogs);
        written = carriedWritten && localWritten;
    }
    if (retry && !written && unwrittenTransactionCount() == unwritten) {
        // Nothing went out: the file holds the same, and the user was told when they were kept.
        qmLog().info(QStringLiteral("#sync %1 kept transaction(s) still cannot be written").arg(unwritten));
        return;
    }
    // The file first: the user is told the changes are kept only once they are.
    const bool kept = persistOutbox();
    if (written && retry)
        qmLog().user(QStringLiteral("Sync: Changes kept earlier are written to the library now."));
    if (written || !storage)
        return;
    if (kept)
        qmLog().userWarn(QStringLiteral("Sync: Changes could not be written to the library yet; they are kept and written later."));
    else
        qmLog().userWarn(QStringLiteral("Sync: Changes could not be written to the library, nor kept for later in %1; they are lost if the program ends before the next try.")
                             .arg(m_config.outboxFileUrl.toLocalFile()));
}

bool QmSyncManager::writeOutbox(std::mutex &statusLock, SyncStatus &status, std::optional<SyncOutboxLog> *carried,
                                QmStorage &storage, const QString &deviceId, const QUrl &ownLogsUrl)
{
    int collisions = 0;
    while (true) {
        QVariantMap next;
        qint64 n = 0;
        std::optional<QString> previousHash;
        QString clientId;
        {
            std::lock_guard lock(statusLock);
            if (carried) {
                if (!*carried || (*carried)->transactions.isEmpty()) {
                    carried->reset();
                    return true;
                }
                next = (*carried)->transactions.first().toMap();
                n = (*carried)->localIndex;
                previousHash = (*carried)->localPreviousHash;
                clientId = (*carried)->clientId;
            } else {
                if (!status.unwrittenTransactions || status.unwrittenTransactions->isEmpty()) {
                    status.unwrittenTransactions.reset();
                    return true;
                }
                next = status.unwrittenTransactions->first().toMap();
                n = status.localIndex;
                previousHash = status.localPreviousHash;
                clientId = status.localClientId;
            }
        }
        const QVariantList changes = next.value(QStringLiteral("changes")).toList();
        const qint64 timestamp = next.value(QStringLiteral("t")).toLongLong();
        const bool first = n == 0;
        try {
            if (first && !previousHash)
                previousHash = storage.libraryChecksum();
            const QByteArray plain = writeRawTransaction(changes, timestamp, previousHash,
                                                         first ? std::optional(deviceId) : std::nullopt,
                                                         first ? std::optional(QStringLiteral("bv")) : std::nullopt);
            const QByteArray stored = storage.seal(plain);
            storage.qmWriteNew(storage.numberedPath(QStringLiteral("transactions"), clientId, n), stored);
            const QString hash = qmHashString(stored);
            {
                std::lock_guard lock(statusLock);
                if (carried) {
                    (*carried)->localIndex = n + 1;
                    (*carried)->localPreviousHash = hash;
                    (*carried)->transactions.removeFirst();
                } else {
                    status.localIndex = n + 1;
                    status.localPreviousHash = hash;
                    status.unwrittenTransactions->removeFirst();
                    // Carried changes get their history references when a round reads them back.
                    for (const QVariant &c : changes) {
                        const QVariant id = c.toMap().value(QStringLiteral("_id"));
                        if (id.typeId() == QMetaType::QString)
                            addTransactionRef(status, id.toString(), clientId, n);
                    }
                }
                if (first) {
                    if (!status.clientToDeviceId)
                        status.clientToDeviceId.emplace();
                    status.clientToDeviceId->insert(clientId, deviceId);
                }
            }
            // Its first file names this device, but a later open may not be able to read it.
            if (first && !ownLogsUrl.isEmpty())
                (void)noteSyncOwnLog(ownLogsUrl, clientId, deviceId, storage.fileSystem().get());
            qmLog().user(QStringLiteral("Synced %1 change%2").arg(changes.size()).arg(changes.size() == 1 ? QString() : QStringLiteral("s")));
        } catch (const QmStorageError &e) {
            if (e.storageCode() == QmStorageErrorCode::fileExists && collisions++ < 3) {
                // Another writer owns this number (a copied per-device folder, a restored status, a
                // second program): forking its chain would corrupt both logs, so continue under a
                // new client id; the old one is read like any other device's log from now on.
                const QString fresh = qmUUID();
                {
                    std::lock_guard lock(statusLock);
                    if (carried) {
                        (*carried)->clientId = fresh;
                        (*carried)->localIndex = 0;
                        (*carried)->localPreviousHash.reset();
                    } else {
                        status.localClientId = fresh;
                        status.localIndex = 0;
                        status.localPreviousHash = storage.libraryChecksum();
                    }
                }
                qmLog().error(QStringLiteral("#sync Transaction %1 of %2 exists already; continuing as client %3").arg(n).arg(clientId, fresh));
                continue;
            }
            qmLog().warning(QStringLiteral("Error writing transaction: %1").arg(e.message()));
            return false;
        } catch (const std::exception &e) {
            qmLog().warning(QStringLiteral("Error writing transaction: %1").arg(QString::fromUtf8(e.what())));
            return false;
        }
    }
}
