#pragma once

#include "uikit/ZEValueTransformer.h"

#include <QList>

class TagSchema;

// Between a document's tags and a token field of titles. Forward: tag records
// (QList<TagSchema *>) to their non-empty titles, sorted for the user's locale (QStringList).
// Reverse: titles (QStringList) to tag records of the current library's main context, in the
// titles' order, each found by its exact title among the tags not deleted, else created (via
// "transformer"); blank titles give no tag. GUI thread. Registered as "QmTagsTransformer".
class QmTagsTransformer : public ZEValueTransformer
{
public:
    QString name() const override { return QStringLiteral("QmTagsTransformer"); }
    QVariant transformedValue(const QVariant &value) const override;
    bool allowsReverseTransformation() const override { return true; }
    QVariant reverseTransformedValue(const QVariant &value) const override;
};
