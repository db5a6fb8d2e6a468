#include "model/DocumentSchema.h"

#include "foundation/QmJSON.h"
#include "foundation/QmLogger.h"
#include "model/TaxRate.h"

#include <algorithm>

// Tax details: `taxDetailsJson` is a JSON object rate key -> amount; `tax` holds the total.

QMap<QString, Decimal> DocumentSchema::decodeTaxDetails(bool *ok) const
{
    return decodeTaxDetails(taxDetailsJson(), ok);
}

QMap<QString, Decimal> DocumentSchema::decodeTaxDetails(const QString &json, bool *ok)
{
    *ok = true;
    QMap<QString, Decimal> out;
    if (json.isNull())
        return out;
    QString error;
    const QVariant parsed = qmJSONParse(json.toUtf8(), &error);
    if (parsed.metaType().id() != QMetaType::QVariantMap) {
        *ok = false;
        qmLog().warning(QStringLiteral("Error decoding tax details: %1")
                            .arg(error.isEmpty() ? QStringLiteral("not an object") : error));
        return {};
    }
    const QVariantMap map = parsed.toMap();
    for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
        const int id = it.value().metaType().id();
        const bool number = id == QMetaType::LongLong || id == QMetaType::Double
            || it.value().metaType() == QMetaType::fromType<Decimal>();
        if (!number) {
            *ok = false;
            qmLog().warning(
                QStringLiteral("Error decoding tax details: the amount of %1 is no number").arg(it.key()));
            return {};
        }
        out.insert(it.key(), qmJSONDecimal(it.value()));
    }
    return out;
}

QMap<QString, Decimal> DocumentSchema::qmTaxDetailsObject() const
{
    bool ok = true;
    return decodeTaxDetails(&ok);
}

void DocumentSchema::setQmTaxDetailsObject(const QMap<QString, Decimal> &details)
{
    QVariantMap map;
    for (auto it = details.constBegin(); it != details.constEnd(); ++it)
        map.insert(it.key(), QVariant::fromValue(it.value()));
    setValue(QStringLiteral("taxDetailsJson"), qmJSONText(map));
}

namespace
{

QList<TaxDetail> taxDetailsList(const QMap<QString, Decimal> &details)
{
    QList<TaxDetail> out;
    for (auto it = details.constBegin(); it != details.constEnd(); ++it) {
        const QmAmount amount = qmTwoDigits(it.value());
        if (!amount)
            continue;
        Decimal percent = Decimal::fromString(it.key());
        if (percent.isNaN())
            percent = Decimal();
        out.append(TaxDetail { percent, *amount });
    }
    return out;
}

} // namespace

QList<TaxDetail> DocumentSchema::qmTaxDetailsList() const
{
    return taxDetailsList(qmTaxDetailsObject());
}

void DocumentSchema::qmSetTaxDetailWithPercent(const Decimal &percent, const QmAmount &amount)
{
    const QString key = qmRateKey(percent);
    QMap<QString, Decimal> details = qmTaxDetailsObject();
    if (amount)
        details.insert(key, *amount);
    else
        details.remove(key);
    setQmTaxDetailsObject(details);
}

void DocumentSchema::qmTaxUpdateSum()
{
    bool ok = true;
    const QMap<QString, Decimal> details = decodeTaxDetails(&ok);
    if (!ok) {
        // Keep the total the user or another device entered; only readable details may replace it.
        qmLog().warning(QStringLiteral("#tax unreadable tax details of %1, total left as it was").arg(uid()));
        return;
    }
    Decimal sum;
    for (const TaxDetail &d : taxDetailsList(details))
        sum += d.amount;
    setTax(sum);
}

void DocumentSchema::setQmTaxDetailsWithSum(const QMap<QString, Decimal> &details)
{
    QVariantMap map;
    for (auto it = details.constBegin(); it != details.constEnd(); ++it)
        map.insert(it.key(), QVariant::fromValue(it.value()));
    const QString text = qmJSONText(map);
    setValue(QStringLiteral("taxDetailsJson"), text);
    // Normalised decimals read back as the values written; a NaN is written as null, and a text
    // the record did not take leaves other details: both take the reading path.
    const bool exact = std::none_of(details.cbegin(), details.cend(), [](const Decimal &d) { return d.isNaN(); });
    if (!exact || taxDetailsJson() != text) {
        qmTaxUpdateSum();
        return;
    }
    Decimal sum;
    for (const TaxDetail &d : taxDetailsList(details))
        sum += d.amount;
    setTax(sum);
}

void DocumentSchema::removeAllTaxValues()
{
    setQmTaxDetailsObject({});
}

void DocumentSchema::setTaxForRate(const QmAmount &amount, const Decimal &rate)
{
    removeAllTaxValues();
    qmSetTaxDetailWithPercent(rate, amount);
    qmTaxUpdateSum();
}

QmAmount DocumentSchema::taxForRate(const Decimal &rate, bool isSigned) const
{
    const QMap<QString, Decimal> details = qmTaxDetailsObject();
    const auto it = details.constFind(rate.toString());
    if (it == details.constEnd())
        return std::nullopt;
    if (isSigned && !qmIsCredit())
        return qmNegative(*it);
    return *it;
}

QVariantMap DocumentSchema::qmTaxDetailsTypescript() const
{
    return qmTaxDetailsTypescript(taxDetailsJson());
}

QVariantMap DocumentSchema::qmTaxDetailsTypescript(const QString &taxDetailsJson)
{
    QVariantMap out;
    bool ok = true;
    const QMap<QString, Decimal> details = decodeTaxDetails(taxDetailsJson, &ok);
    for (auto it = details.constBegin(); it != details.constEnd(); ++it)
        out.insert(it.key(), QVariant::fromValue(it.value()));
    return out;
}
