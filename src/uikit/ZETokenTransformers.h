#pragma once

#include "foundation/ZEToken.h"
#include "uikit/ZEValueTransformer.h"

#include <QMetaType>

// Templates and tokens travel in QVariants (token fields, transformers).
Q_DECLARE_METATYPE(ZETokenPtr)
Q_DECLARE_METATYPE(ZETemplate)

// Binds token fields to the template settings: forward, the stored text of a template (the
// shared settings' sTemplate... values) to the template (a ZETemplate in the QVariant); anything
// that is not text, or unreadable text, gives none. Reverse, a template back to its stored text;
// none gives the empty text.
class QmTemplateTokenTransformer : public ZEValueTransformer
{
public:
    QString name() const override { return QStringLiteral("QmTemplateTokenTransformer"); }
    QVariant transformedValue(const QVariant &value) const override;
    bool allowsReverseTransformation() const override { return true; }
    QVariant reverseTransformedValue(const QVariant &value) const override;
};

// A stored template to its preview: literal text as it is, each token as its sample
// (ZEToken::sampleString), joined without a separator; an unreadable template gives none.
// Reverse gives the value's text.
class ZETokenTransformer : public ZEValueTransformer
{
public:
    QString name() const override { return QStringLiteral("ZETokenTransformer"); }
    QVariant transformedValue(const QVariant &value) const override;
    bool allowsReverseTransformation() const override { return true; }
    QVariant reverseTransformedValue(const QVariant &value) const override;
};

// A stored template to the preview of the file name it makes for a sample document: the file
// path rendering (folders divided by "/" in literal text, empty, "." and ".." components dropped)
// with ".pdf" appended; none when it renders nothing or cannot be read.
class ZETokenFilePathTransformer : public ZEValueTransformer
{
public:
    QString name() const override { return QStringLiteral("ZETokenFilePathTransformer"); }
    QVariant transformedValue(const QVariant &value) const override;
};

// Registers the three under their names. Part of qmInstallUikit(); idempotent.
void qmRegisterTokenTransformers();
