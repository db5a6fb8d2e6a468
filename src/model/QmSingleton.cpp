/*
 * Finds or creates records with a fixed uid and reads single values from them. qmReadSetting has
 * two routes: on a root context's own queue it uses the live record, whose object ID is kept in a
 * process-wide hash; elsewhere it reads the store's snapshot and touches no record.
 * qmSingletonRecord searches the caller's context first, then searches again and creates in one
 * block on the root's queue, and gives a child context its own instance through the object ID.
 */
#include "model/QmSingleton.h"

#include "model/BelvoraModel.h"

#include <QHash>
#include <QMutex>

namespace
{

// Settings are read for every row of some lists; the root context's singleton records are found
// again through their ids (a hash lookup) instead of a fetch. Entries are checked before use, so a
// context made later at the same address never gets another record.
struct SingletonIds {
    QMutex lock;
    QHash<QPair<const void *, QString>, QmManagedObjectID> ids;
};

SingletonIds &singletonIds()
{
    static SingletonIds cache;
    return cache;
}

BaseSchema *cachedSingleton(QmManagedObjectContext *root, const QString &entityName, const QString &uid)
{
    QmManagedObjectID id;
    {
        SingletonIds &c = singletonIds();
        QMutexLocker locker(&c.lock);
        id = c.ids.value({ root, uid });
    }
    if (id.isNull())
        return nullptr;
    auto *record = dynamic_cast<BaseSchema *>(root->objectRegisteredForID(id));
    // A mismatch counts as a miss: qmReadSetting then looks the record up again and overwrites the
    // stale entry.
    if (!record || record->entityName() != entityName || record->uid() != uid)
        return nullptr;
    return record;
}

void rememberSingleton(QmManagedObjectContext *root, BaseSchema *record)
{
    // With a temporary ID nothing is stored, so the next read goes through `singleton` again.
    if (!record || record->objectID().isTemporaryID())
        return;
    SingletonIds &c = singletonIds();
    QMutexLocker locker(&c.lock);
    c.ids.insert({ root, record->uid() }, record->objectID());
}

} // namespace

BaseSchema *qmSingletonRecord(QmManagedObjectContext *moc, const QString &entityName, const QString &uid,
    const std::function<void(BaseSchema *)> &fill, bool saveInRoot)
{
    if (!moc || !moc->hasStore())
        return nullptr;
    if (BaseSchema *found = BaseSchema::qmGetRecordIncludingDeleted(moc, uid, entityName))
        return found;
    QmManagedObjectContext *root = moc;
    while (root->parentContext())
        root = root->parentContext();
    BaseSchema *inRoot = nullptr;
    QmManagedObjectID id;
    root->performAndWait([&] {
        // Searched again on the root's queue, since another thread may have made the record after
        // the search in `moc`.
        inRoot = BaseSchema::qmGetRecordIncludingDeleted(root, uid, entityName);
        if (!inRoot) {
            inRoot = BaseSchema::qmCreateRecord(root, entityName, uid);
            if (!inRoot)
                return;
            fill(inRoot);
            if (saveInRoot || root != moc)
                root->qmSaveAndHandleError();
        } else if (root != moc && inRoot->isInserted()) {
            // The record exists but was never saved, for instance made by a root caller with
            // `saveInRoot` false; a child needs it saved.
            root->qmSaveAndHandleError();
        }
        id = inRoot->objectID();
    });
    if (root == moc || !inRoot)
        return inRoot;
    BaseSchema *mine = nullptr;
    // The root's pointer must not leave its context, so the child looks up its own instance by ID.
    moc->performAndWait([&] { mine = dynamic_cast<BaseSchema *>(moc->objectWithID(id)); });
    return mine;
}

QVariant qmReadSetting(QmManagedObjectContext *moc, const QString &entityName, const QString &uid,
    const QString &key, const std::function<BaseSchema *(QmManagedObjectContext *)> &singleton,
    const std::function<QVariant(const QString &)> &insertTimeValue)
{
    if (!moc || !moc->hasStore())
        return {};
    if (!moc->parentContext() && moc->isOnQueue()) {
        BaseSchema *record = cachedSingleton(moc, entityName, uid);
        if (!record) {
            record = singleton(moc);
            rememberSingleton(moc, record);
        }
        return record ? record->value(key) : QVariant();
    }
    const std::shared_ptr<QmObjectStore> store = moc->store();
    if (!store)
        return {};
    const QVariantHash saved = store->snapshot(uid);
    if (saved.isEmpty())
        return insertTimeValue(key);
    const QVariant v = saved.value(key);
    if (v.isValid())
        return v;
    const QmEntityDescription *entity = qmBelvoraModel()->entity(entityName);
    const QmAttributeDescription *a = entity ? entity->attribute(key) : nullptr;
    // Reached when the snapshot has no valid value for the key: a non-optional attribute reads as
    // its model default, an optional or unknown one as an invalid QVariant.
    return a && !a->optional ? a->defaultValue : QVariant();
}
