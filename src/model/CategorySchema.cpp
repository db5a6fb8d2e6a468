#include "model/CategorySchema.h"

#include "foundation/QmLogger.h"
#include "model/DocumentSchema.h"
#include "model/QmModelInternal.h"
#include "model/QmTitleCache.h"

namespace
{
// Clears `key` on every document (deleted and archived ones included) that names the record, except
// locked ones: a confirmed document of a revision-safe library never changes.
void detachDocuments(BaseSchema *record, const QString &key)
{
    QmManagedObjectContext *moc = record->context();
    const QString uid = record->uid();
    if (!moc || uid.isNull())
        return;
    for (DocumentSchema *doc : qmFetchRecords<DocumentSchema>(moc, QmKey(key) == uid))
        if (!doc->qmIsLocked())
            doc->setValue(key, QVariant());
}
} // namespace

void qmDetachDocumentsFrom(BaseSchema *record, const QString &key)
{
    detachDocuments(record, key);
}

void CategorySchema::setQmIsDeleted(bool deleted)
{
    BaseSchema::setQmIsDeleted(deleted);
    if (!deleted)
        return;
    QmTitleCache::shared().invalidate(QmTitleCache::Kind::Category, uid());
    detachDocuments(this, QStringLiteral("category"));
}

std::optional<QVariantMap> CategorySchema::toJsonRecord() const
{
    if (uid().isNull()) {
        qmWarnNoUid(this);
        return std::nullopt;
    }
    return jsonRecordBase(QStringLiteral("category"));
}
