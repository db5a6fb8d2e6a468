#include "exchange/DocumentJSON.h"

#include "foundation/QmDates.h"

#include <QRegularExpression>

QString documentJSONDateString(const QDateTime &date)
{
    return qmISODateString(date);
}

QDateTime dateFromJSONValue(const QVariant &value)
{
    if (value.typeId() == QMetaType::QDateTime)
        return value.toDateTime();
    if (value.typeId() != QMetaType::QString)
        return {};
    // The pattern exactly: a date without time or with an offset is not this form.
    static const QRegularExpression pattern(
        QStringLiteral("^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}\\.\\d{3}Z$"));
    const QString text = value.toString();
    if (!pattern.match(text).hasMatch())
        return {};
    return qmISODateFromString(text);
}
