#include "exchange/QmDocumentJSONImport.h"

#include "foundation/QmLogger.h"
#include "foundation/QmOperationQueue.h"
#include "library/ZEBelvoraLibrary.h"
#include "model/DocumentSchema.h"
#include "platform/curl/QmHttpFetch.h"
#include "platform/objectstore/QmManagedObjectContext.h"

QString qmImportDocumentJSONRecord(ZEBelvoraLibrary &library, const DocumentJSONImportRequest &request)
{
    QmManagedObjectContext *moc = library.moc();
    if (!moc || library.isClosingOrClosed())
        return {};
    ZEPrivateManagedObjectContext child(moc);
    QString uid;
    child.performAndWait([&] {
        const QVariant idValue = request.record.value(QStringLiteral("id"));
        const QString id = idValue.typeId() == QMetaType::QString ? idValue.toString() : QString();
        DocumentSchema *doc = nullptr;
        bool duplicate = false;
        bool idTaken = false;
        if (!id.isEmpty()) {
            BaseSchema *found = BaseSchema::qmGetRecordIncludingDeleted(&child, id, BaseSchema::kEntity);
            doc = dynamic_cast<DocumentSchema *>(found);
            idTaken = found && !doc;
        }
        if (doc && doc->qmIsDeleted()) {
            doc->setQmIsDeleted(false);
            doc->setValue(QStringLiteral("statusCode"), QVariant());
        } else if (doc) {
            duplicate = true;
        } else {
            doc = DocumentSchema::qmNewDocument(&child);
            if (!doc)
                return;
            if (!id.isEmpty() && !idTaken)
                doc->setUid(id);
            doc->setVia(request.via.value_or(request.sessionVia.value_or(QStringLiteral("json"))));
        }
        doc->setValue(QStringLiteral("importGroupDate"), request.importGroupDate);
        DocumentJSONReadOptions options = request.options;
        options.isDuplicate = duplicate;
        if (!options.download && options.source != DocumentJSONSource::clipboard)
            options.download = [](const QUrl &url) -> std::optional<QByteArray> {
                // The import's limits; the fetch refuses this machine again after name resolution.
                const QmHttpFetchResult result = qmHttpFetch(url);
                if (!result.isOk()) {
                    qmLog().warning(QStringLiteral("#json cannot load %1: %2")
                                        .arg(url.toDisplayString(QUrl::RemoveQuery), result.errorString));
                    return std::nullopt;
                }
                return result.data;
            };
        qmApplyDocumentJSON(*doc, request.record, options);
        uid = doc->uid();
    });
    if (uid.isEmpty() || !child.qmSaveToParent())
        return {};
    const std::weak_ptr<ZEBelvoraLibrary> weak = library.weak_from_this();
    qmRunOnMainThread([weak] {
        if (const auto lib = weak.lock(); lib && lib->moc() && !lib->isClosingOrClosed())
            lib->moc()->qmSaveAndHandleError();
    });
    return uid;
}
