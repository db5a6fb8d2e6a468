#pragma once

#include "uikit/ZEValueTransformer.h"

// Installs what the library's screens need once per process: their interface texts (added to the
// key tables of ZELocalization, English and German, and handed to the library as its localizer),
// the error alert as the library's error handler, and the value transformers they name
// (QmTagsTransformer, QmDateTimeTransformer). Idempotent. GUI thread, after qmInstallUikit().
void qmInstallLibraryUi();

// A date (QDate, QDateTime) as the current locale's short date and short time ("26.12.26 21:40");
// anything else gives an invalid QVariant. Not reversible. Registered as "QmDateTimeTransformer".
class QmDateTimeTransformer : public ZEValueTransformer
{
public:
    QString name() const override { return QStringLiteral("QmDateTimeTransformer"); }
    QVariant transformedValue(const QVariant &value) const override;
    bool allowsReverseTransformation() const override { return false; }
};
