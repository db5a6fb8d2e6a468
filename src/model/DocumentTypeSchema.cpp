#include "model/DocumentTypeSchema.h"

#include "foundation/QmLogger.h"
#include "model/QmModelInternal.h"
#include "model/QmSingleton.h"

#include <QCoreApplication>

DocumentTypeSchema *DocumentTypeSchema::qmDefaultDocumentType(QmManagedObjectContext *moc)
{
    return dynamic_cast<DocumentTypeSchema *>(qmSingletonRecord(
        moc, kEntity, kDefaultDocumentTypeUID,
        [](BaseSchema *r) {
            const QString key = QStringLiteral("documenttype.default");
            const QString title = QCoreApplication::translate("Belvora", "documenttype.default");
            if (title != key)
                r->setValue(QStringLiteral("title"), title);
            r->setValue(QStringLiteral("via"), QStringLiteral("singleton"));
            r->setValue(QStringLiteral("name"), QStringLiteral("document"));
        },
        false));
}

std::optional<QVariantMap> DocumentTypeSchema::toJsonRecord() const
{
    if (uid().isNull()) {
        qmWarnNoUid(this);
        return std::nullopt;
    }
    return jsonRecordBase(QStringLiteral("doctype"));
}
