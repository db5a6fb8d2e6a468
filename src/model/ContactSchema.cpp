#include "model/ContactSchema.h"

#include "foundation/QmLogger.h"
#include "model/QmTitleCache.h"
#include "model/TagSchema.h"

#include "model/QmModelInternal.h"

QVariantMap ContactSchema::qmTagsTypescript() const
{
    return qmTagsJsonMap(tagsJson());
}

void ContactSchema::setQmIsDeleted(bool deleted)
{
    BaseSchema::setQmIsDeleted(deleted);
    if (!deleted)
        return;
    QmTitleCache::shared().invalidate(QmTitleCache::Kind::Contact, uid());
    qmDetachDocumentsFrom(this, QStringLiteral("contact"));
}

std::optional<QVariantMap> ContactSchema::toJsonRecord() const
{
    if (uid().isNull()) {
        qmWarnNoUid(this);
        return std::nullopt;
    }
    QVariantMap m = jsonRecordBase(QStringLiteral("contact"));
    for (const char *key :
        { "address", "category", "country", "doctype", "email", "iban", "phone", "vatId", "website" }) {
        const QVariant v = value(QString::fromLatin1(key));
        m.insert(QString::fromLatin1(key), v.isValid() ? v : QVariant::fromValue(nullptr));
    }
    m.insert(QStringLiteral("dueDays"), dueDays());
    m.insert(QStringLiteral("tags"), qmTagsTypescript());
    return m;
}
