/*
 * Gives the settings controls keyed access to a library record or to the application defaults, and
 * reports changes as valueChanged. QmSettingsRecord finds its record anew on each access and keeps
 * just the uid, which it uses to pick its own record out of the context's change and save notices.
 * Writes emit nothing themselves; the signal follows from the notices of the context or of
 * QmDefaults.
 */
#include "settings/library/QmSettingsRecord.h"

#include "foundation/QmDefaults.h"
#include "model/LocalSchema.h"
#include "model/SettingsSchema.h"
#include "platform/objectstore/QmManagedObjectContext.h"

QmSettingsRecord::QmSettingsRecord(QmManagedObjectContext *moc, Kind kind, QObject *parent)
    : QmObservedValues(parent)
    , m_moc(moc)
    , m_kind(kind)
{
    // The shared uid is a constant, while the local one must be read from the record itself.
    // Without an attached context the local uid stays empty, and both notice handlers then ignore
    // everything.
    if (kind == Kind::shared)
        m_uid = SettingsSchema::kSharedSettingsUID;
    else if (BaseSchema *local = record())
        m_uid = local->uid();
    if (!moc)
        return;
    // Direct: the payload's records are only safe on the context's queue, which is this thread.
    connect(moc, &QmManagedObjectContext::objectsDidChange, this, &QmSettingsRecord::contextChanged,
        Qt::DirectConnection);
    connect(moc, &QmManagedObjectContext::didSave, this, &QmSettingsRecord::contextSaved, Qt::DirectConnection);
}

QmSettingsRecord::~QmSettingsRecord() = default;

QmManagedObjectContext *QmSettingsRecord::context() const
{
    return m_moc && m_moc->hasStore() ? m_moc.data() : nullptr;
}

BaseSchema *QmSettingsRecord::record() const
{
    QmManagedObjectContext *moc = context();
    if (!moc)
        return nullptr;
    if (m_kind == Kind::shared)
        return SettingsSchema::qmSingleton(moc);
    return LocalSchema::qmSingleton(moc);
}

QVariant QmSettingsRecord::value(const QString &key) const
{
    BaseSchema *r = record();
    return r ? r->value(key) : QVariant();
}

void QmSettingsRecord::setValue(const QString &key, const QVariant &value)
{
    if (BaseSchema *r = record())
        r->setValue(key, value);
}

// Turns a change notice into one signal per changed key. The entity test comes before the uid
// comparison, so other kinds of objects are passed over first.
void QmSettingsRecord::contextChanged(const QmObjectsDidChange &changes)
{
    if (m_uid.isEmpty())
        return;
    for (const QList<QmManagedObject *> *list : { &changes.inserted, &changes.updated }) {
        for (QmManagedObject *object : *list) {
            auto *r = static_cast<BaseSchema *>(object);
            if (!r->isKindOfEntity(BaseSchema::kEntity) || r->uid() != m_uid)
                continue;
            const QVariantHash old = changes.oldValues(object);
            // An inserted record, or one without old values, gives no usable list of changed keys,
            // so the empty key asks for a full refresh. Old values holding just sShowTax lead to
            // one signal for sShowTax.
            if (old.isEmpty() || list == &changes.inserted) {
                Q_EMIT valueChanged(QString());
                continue;
            }
            for (auto it = old.cbegin(); it != old.cend(); ++it)
                Q_EMIT valueChanged(it.key());
        }
    }
}

// A save notice names uids but no keys, hence the empty key; saves not marked remote are skipped.
void QmSettingsRecord::contextSaved(const QmDidSave &info)
{
    // A refresh from the store (a fresh build saving past the main context) comes only as a save.
    if (!m_uid.isEmpty() && info.intoStore && info.remote && info.uids.contains(m_uid))
        Q_EMIT valueChanged(QString());
}

QmObservedDefaults::QmObservedDefaults(QmDefaults &defaults, QObject *parent)
    : QmObservedValues(parent)
    , m_defaults(defaults)
{
    // Holds a reference, so the defaults must outlive this object.
    connect(&defaults, &QmDefaults::valueChanged, this, [this](const QString &key) { Q_EMIT valueChanged(key); });
}

QVariant QmObservedDefaults::value(const QString &key) const
{
    return m_defaults.value(key);
}

void QmObservedDefaults::setValue(const QString &key, const QVariant &value)
{
    m_defaults.setValue(key, value);
}
