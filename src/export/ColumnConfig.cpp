#include "export/ColumnConfig.h"

#include "assets/PromisedFileNames.h"
#include "export/ExportTexts.h"
#include "foundation/VelKit.h"
#include "library/ZEBelvoraLibrary.h"
#include "model/DocumentSchema.h"
#include "model/SettingsSchema.h"
#include "model/TaxRate.h"

#include <QSet>

namespace
{

std::optional<qint64> integerOf(const QVariant &v)
{
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return v.toLongLong();
    default:
        return std::nullopt;
    }
}

std::optional<bool> boolOf(const QVariant &v)
{
    if (v.typeId() == QMetaType::Bool)
        return v.toBool();
    return std::nullopt;
}

QVariant textOrEmpty(const QString &text)
{
    return text.isNull() ? QString(QLatin1String("")) : text;
}

QVariant amountOrEmpty(const QmAmount &value)
{
    if (!value || value->isNaN())
        return QString(QLatin1String(""));
    return QVariant::fromValue(*value);
}

ColumnConfig row(const char *id, const QString &title, bool hidden, bool fixed,
    std::optional<qint64> col = {}, std::optional<qint64> align = {}, std::optional<bool> sum = {},
    std::optional<bool> wrapped = {})
{
    return ColumnConfig { QString::fromLatin1(id), title, hidden, fixed, col, align, sum, wrapped };
}

} // namespace

QVariantMap ColumnConfig::dictionaryValue() const
{
    QVariantMap d { { QStringLiteral("id"), id }, { QStringLiteral("title"), title },
        { QStringLiteral("hidden"), hidden }, { QStringLiteral("fixed"), fixed } };
    if (col)
        d.insert(QStringLiteral("col"), *col);
    if (align)
        d.insert(QStringLiteral("align"), *align);
    if (sum)
        d.insert(QStringLiteral("sum"), *sum);
    if (wrapped)
        d.insert(QStringLiteral("wrapped"), *wrapped);
    return d;
}

std::optional<ColumnConfig> ColumnConfig::fromDictionary(const QVariantMap &d)
{
    const QVariant id = d.value(QStringLiteral("id"));
    const QVariant title = d.value(QStringLiteral("title"));
    if (id.typeId() != QMetaType::QString || title.typeId() != QMetaType::QString)
        return std::nullopt;
    ColumnConfig c;
    c.id = id.toString();
    c.title = title.toString();
    c.hidden = boolOf(d.value(QStringLiteral("hidden"))).value_or(false);
    c.fixed = boolOf(d.value(QStringLiteral("fixed"))).value_or(false);
    c.col = integerOf(d.value(QStringLiteral("col")));
    c.align = integerOf(d.value(QStringLiteral("align")));
    c.sum = boolOf(d.value(QStringLiteral("sum")));
    c.wrapped = boolOf(d.value(QStringLiteral("wrapped")));
    return c;
}

QString qmTaxColumnId(double rate)
{
    return QStringLiteral("tax") + qmRateKey(rate);
}

QList<ColumnConfig> qmDefaultColumnTable(const QString &currency, const std::optional<QList<double>> &rates)
{
    const auto t = [](const char *key) { return vel::lc(QString::fromLatin1(key)); };
    QList<ColumnConfig> table {
        row("id", t("ID"), true, false),
        row("reference", t("Reference"), true, true),
        row("date", t("Date"), false, true),
        row("paid", t("Paid"), true, true),
        row("provider", t("Contact"), false, false, 3),
        row("category", t("Category"), false, false, 3),
        row("tags", t("Tags"), false, false, 3),
        row("title", t("Title"), true, false, 3),
        row("filename", t("Export File Name"), true, false, 3),
        row("note", t("Note"), false, false, 3, {}, {}, true),
        row("currency", t("Currency"), true, true),
        row("tax", t("Tax"), true, true, {}, 1, true),
        row("gross", t("Amount"), true, true, {}, 1, true),
        row("taxNorm", t("Tax in %@").replace(QLatin1String("%@"), currency), false, true, {}, 1, true),
        row("netNorm", t("Net in %@").replace(QLatin1String("%@"), currency), false, true, {}, 1, true),
        row("amount", t("Amount in %@").replace(QLatin1String("%@"), currency), false, true, {}, 1, true),
        row("exchangeRate", t("Exchange Rate"), true, true, {}, 1),
        row("exchangeRateDate", t("Exchange Rate Date"), true, true),
        row("credit", t("Document Type"), true, false, 3),
    };
    if (rates) {
        for (double rate : *rates) {
            QString title = t("Tax %@%%");
            title.replace(QLatin1String("%@"), qmRateKey(rate))
                .replace(QLatin1String("%%"), QLatin1String("%"));
            ColumnConfig c { qmTaxColumnId(rate), title, false, true, {}, 1, true, {} };
            table.append(c);
        }
    }
    return table;
}

ColumnsConfigViewModel::ColumnsConfigViewModel(std::weak_ptr<ZEBelvoraLibrary> library)
    : m_library(std::move(library))
{
}

QList<ColumnConfig> ColumnsConfigViewModel::defaultTable(const ZEBelvoraLibrary *library)
{
    if (!library || !library->moc())
        return qmDefaultColumnTable(QStringLiteral("EUR"), std::nullopt);
    SettingsSchema *settings = SettingsSchema::qmSingleton(library->moc());
    return qmDefaultColumnTable(library->currency(),
        settings ? std::optional<QList<double>>(settings->qmTaxRatesList()) : std::nullopt);
}

QList<ColumnConfig> ColumnsConfigViewModel::merged(const QVariant &stored, const QList<ColumnConfig> &table)
{
    if (stored.typeId() != QMetaType::QVariantList)
        return table;
    QList<ColumnConfig> storedColumns;
    for (const QVariant &entry : stored.toList()) {
        if (entry.typeId() != QMetaType::QVariantMap)
            continue;
        if (auto c = ColumnConfig::fromDictionary(entry.toMap()))
            storedColumns.append(*c);
    }
    if (storedColumns.isEmpty())
        return table;
    QList<ColumnConfig> result;
    QSet<QString> taken;
    for (const ColumnConfig &s : storedColumns) {
        const auto it
            = std::find_if(table.begin(), table.end(), [&](const ColumnConfig &d) { return d.id == s.id; });
        if (it == table.end())
            continue;
        ColumnConfig c = *it;
        c.title = s.title;
        c.hidden = s.hidden;
        result.append(c);
        taken.insert(s.id);
    }
    for (const ColumnConfig &d : table)
        if (!taken.contains(d.id))
            result.append(d);
    return result;
}

void ColumnsConfigViewModel::load(const QVariant &stored)
{
    const auto library = m_library.lock();
    if (!library)
        return;
    columns = merged(stored, defaultTable(library.get()));
}

void ColumnsConfigViewModel::setTitle(const QString &title, const QString &columnId)
{
    for (ColumnConfig &c : columns) {
        if (c.id == columnId) {
            c.title = title;
            notifyChange();
            return;
        }
    }
}

void ColumnsConfigViewModel::notifyChange()
{
    if (onChange)
        onChange(columnDictionaries());
}

QVariantList ColumnsConfigViewModel::columnDictionaries() const
{
    QVariantList list;
    for (const ColumnConfig &c : columns)
        list.append(c.dictionaryValue());
    return list;
}

ColumnsConfigExportHelper::Key ColumnsConfigExportHelper::keyOf(const QString &id)
{
    static const QHash<QString, Key> keys {
        { QStringLiteral("type"), Key::type }, { QStringLiteral("id"), Key::id },
        { QStringLiteral("reference"), Key::reference }, { QStringLiteral("title"), Key::title },
        { QStringLiteral("date"), Key::date }, { QStringLiteral("note"), Key::note },
        { QStringLiteral("provider"), Key::provider }, { QStringLiteral("category"), Key::category },
        { QStringLiteral("tags"), Key::tags }, { QStringLiteral("tax"), Key::tax }, { QStringLiteral("gross"), Key::gross },
        { QStringLiteral("currency"), Key::currency }, { QStringLiteral("taxNorm"), Key::taxNorm },
        { QStringLiteral("netNorm"), Key::netNorm }, { QStringLiteral("exchangeRate"), Key::exchangeRate },
        { QStringLiteral("exchangeRateDate"), Key::exchangeRateDate }, { QStringLiteral("amount"), Key::amount },
        { QStringLiteral("paid"), Key::paid }, { QStringLiteral("filename"), Key::filename },
        { QStringLiteral("credit"), Key::credit },
    };
    return keys.value(id, Key::other);
}

std::optional<QVariant> ColumnsConfigExportHelper::value(
    const DocumentSchema &doc, const QString &key, bool sign, const std::optional<QList<double>> &rates)
{
    return value(doc, keyOf(key), key, sign, rates);
}

std::optional<QVariant> ColumnsConfigExportHelper::value(const DocumentSchema &doc, Key which, const QString &key,
    bool sign, const std::optional<QList<double>> &rates)
{
    const bool receipt = doc.qmReadIsReceipt();
    const QString empty = QLatin1String("");
    switch (which) {
    case Key::type:
        return QStringLiteral("row");
    case Key::id:
        return textOrEmpty(doc.uid());
    case Key::reference:
        return textOrEmpty(doc.name());
    case Key::title:
        return textOrEmpty(doc.title());
    case Key::date:
        return textOrEmpty(doc.dateString());
    case Key::note:
        return textOrEmpty(doc.notes());
    case Key::provider:
        return textOrEmpty(doc.qmContactTitle());
    case Key::category:
        return textOrEmpty(doc.qmCategoryTitle());
    case Key::tags:
        return textOrEmpty(doc.qmTagsAsCommaSeparatedString());
    case Key::tax:
        return amountOrEmpty(sign ? doc.signedTax() : doc.qmReadTax());
    case Key::gross:
        return amountOrEmpty(sign ? doc.signedGross() : doc.qmGross());
    case Key::currency:
        return textOrEmpty(receipt ? doc.qmCurrencyCode() : QString());
    case Key::taxNorm:
        return amountOrEmpty(sign ? doc.signedTaxNormalized() : doc.taxNormalized());
    case Key::netNorm:
        return amountOrEmpty(sign ? doc.signedNetNormalized() : doc.qmNetNormalized());
    case Key::exchangeRate: {
        const QmAmount rate = doc.exchangeRate();
        const bool foreign = receipt && !doc.qmIsDefaultCurrency();
        return foreign && rate && !rate->isNaN() ? rate->toString() : empty;
    }
    case Key::exchangeRateDate: {
        const QDateTime rd = doc.value(QStringLiteral("exchangeRateDate")).toDateTime();
        if (receipt && !doc.qmIsDefaultCurrency() && rd.isValid())
            return rd.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QStringLiteral(" +0000");
        return empty;
    }
    case Key::amount:
        return amountOrEmpty(sign ? doc.signedAmountNormalized() : doc.amountNormalized());
    case Key::paid: {
        const QDateTime paid = receipt ? doc.qmPaymentDate() : QDateTime();
        return paid.isValid() ? QVariant(paid) : QVariant(empty);
    }
    case Key::filename:
        return promisedFileName(doc);
    case Key::credit: {
        const QString kind = !receipt ? qmExportText(ExportText::doctypeDocument)
            : doc.credit()            ? qmExportText(ExportText::doctypeCredit)
                                      : qmExportText(ExportText::doctypeDebit);
        return kind.isEmpty() ? std::nullopt : std::optional<QVariant>(kind);
    }
    case Key::other:
        break;
    }
    if (rates && key.startsWith(QLatin1String("tax"))) {
        for (double r : *rates) {
            if (qmTaxColumnId(r) != key)
                continue;
            if (!receipt)
                return empty;
            const QmAmount t = doc.taxForRate(Decimal::fromString(qmRateKey(r)), sign);
            if (t && !t->isNaN())
                return QVariant::fromValue(*t);
            return std::nullopt;
        }
    }
    return std::nullopt;
}

QVariantMap ColumnsConfigExportHelper::values(
    const DocumentSchema &doc, bool sign, const std::optional<QList<double>> &rates)
{
    static const char *const keys[] = { "type", "id", "reference", "title", "date", "note", "provider",
        "category", "tags", "tax", "gross", "currency", "taxNorm", "netNorm", "exchangeRate",
        "exchangeRateDate", "amount", "paid", "filename", "credit" };
    QVariantMap v;
    for (const char *key : keys)
        if (auto value = ColumnsConfigExportHelper::value(doc, QString::fromLatin1(key), sign, rates))
            v.insert(QString::fromLatin1(key), *value);
    if (rates)
        for (double r : *rates)
            if (auto value = ColumnsConfigExportHelper::value(doc, qmTaxColumnId(r), sign, rates))
                v.insert(qmTaxColumnId(r), *value);
    return v;
}

std::optional<QList<double>> ColumnsConfigExportHelper::ratesOf(const DocumentSchema &doc)
{
    if (doc.context())
        if (SettingsSchema *settings = SettingsSchema::qmSingleton(doc.context()))
            return settings->qmTaxRatesList();
    return std::nullopt;
}

QVariantMap ColumnsConfigExportHelper::values(const DocumentSchema &doc, bool sign)
{
    return values(doc, sign, ratesOf(doc));
}
