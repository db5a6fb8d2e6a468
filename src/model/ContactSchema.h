#pragma once

#include "model/BaseSchema.h"

#include <QStringList>

// A contact (sender or receiver of documents). `doctype` holds one of the kind ids of DocumentSchema
// as the default kind of the contact's documents; `category` the uid of its default category.
// Deleting one (setQmIsDeleted(true)) also removes its title from the title cache and clears
// `contact` on every document that names it (deleted ones included).
class ContactSchema : public BaseSchema
{
public:
    static inline const QString kEntity = QStringLiteral("ContactSchema");

    QString doctype() const { return stringValue(QStringLiteral("doctype")); }
    QString category() const { return stringValue(QStringLiteral("category")); }
    QString tagsJson() const { return stringValue(QStringLiteral("tagsJson")); }
    qint64 dueDays() const { return integerValue(QStringLiteral("dueDays")); }

    // `tagsJson` as uid -> flag (false members kept); empty when absent or unreadable.
    QVariantMap qmTagsTypescript() const;

    void setQmIsDeleted(bool deleted) override;
    std::optional<QVariantMap> toJsonRecord() const override;
};
