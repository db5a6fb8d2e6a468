#pragma once

#include "model/BaseSchema.h"

// A category of documents. Deleting one (setQmIsDeleted(true)) also removes its title from the
// title cache and clears `category` on every document that names it (deleted ones included).
class CategorySchema : public BaseSchema
{
public:
    static inline const QString kEntity = QStringLiteral("CategorySchema");

    void setQmIsDeleted(bool deleted) override;
    std::optional<QVariantMap> toJsonRecord() const override;
};
