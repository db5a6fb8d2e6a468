#pragma once

#include "model/BaseSchema.h"

// A document type (documents that are not receipts). The library's default one has the fixed uid
// kDefaultDocumentTypeUID.
class DocumentTypeSchema : public BaseSchema
{
public:
    static inline const QString kEntity = QStringLiteral("DocumentTypeSchema");
    static inline const QString kDefaultDocumentTypeUID = QStringLiteral("d0c5d0c5d0c5d0c5d0c5d0c5d0c5d0c5");

    // The default document-type record of the context's library, found (deleted ones included) or
    // created with title = translation of "documenttype.default", name "document", via "singleton".
    // Creation happens only in the root (main) context: asked of the root it is not saved (the
    // caller's next save stores it); asked of a child context, the root is saved at once so that the
    // child sees it. Null only when the context is null or detached. Any thread.
    static DocumentTypeSchema *qmDefaultDocumentType(QmManagedObjectContext *moc);

    std::optional<QVariantMap> toJsonRecord() const override;
};
