#include "import/javascript/JavascriptFeaturesAPI.h"

#include "foundation/QmJSON.h"
#include "foundation/QmLogger.h"
#include "library/ZEBelvoraLibrary.h"
#include "model/SettingsSchema.h"
#include "model/TaxRate.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>

#include <algorithm>
#include <exception>

namespace {

QmManagedObjectContext *contextOf(const ZEBelvoraLibrary *library)
{
    return library ? library->moc() : nullptr;
}

bool preferMDY(const ZEBelvoraLibrary *library)
{
    QmManagedObjectContext *moc = contextOf(library);
    return moc && qmSharedSetting(moc, QStringLiteral("sFeatureDateFormatMDY")).toBool();
}

QString localeCurrency()
{
    const QString code = QLocale().currencySymbol(QLocale::CurrencyIsoCode);
    return code.isEmpty() ? QStringLiteral("USD") : code;
}

bool succeeded(const std::optional<QVariantMap> &result)
{
    return result && result->value(QStringLiteral("success")).toBool()
        && result->value(QStringLiteral("info")).typeId() == QMetaType::QVariantMap;
}

} // namespace

JavascriptFeaturesAPI::JavascriptFeaturesAPI()
    : JavascriptApi(QStringLiteral("dump02"), QStringLiteral("js-features"), Reuse::warm)
{
}

QVariantMap JavascriptFeaturesAPI::featuresConfig(const ZEBelvoraLibrary *library)
{
    QVariantList rates;
    QVariant maxPages;
    QString currency;
    if (QmManagedObjectContext *moc = contextOf(library)) {
        currency = library->currency();
        const QVariant rawRates = qmSharedSetting(moc, QStringLiteral("sTaxRatesJson"));
        if (rawRates.isValid()) {
            QList<double> list;
            if (const auto table = qmDecodeTaxRates(rawRates.toByteArray()))
                for (const TaxRate &r : *table)
                    list.append(r.rate);
            std::sort(list.begin(), list.end());
            for (double r : list)
                rates << r;
        }
        const qint64 pages = qmSharedSetting(moc, QStringLiteral("sFeaturePages")).toLongLong();
        maxPages = pages > 0 ? pages : 3;
    }
    return {{QStringLiteral("taxRates"), rates},
        {QStringLiteral("currency"), currency.isEmpty() ? localeCurrency() : currency},
        {QStringLiteral("preferMDY"), preferMDY(library)}, {QStringLiteral("maxPages"), maxPages},
        {QStringLiteral("debug"), qmDebugMode()}};
}

QVariantMap JavascriptFeaturesAPI::foundConfig(const ZEBelvoraLibrary *library)
{
    return {{QStringLiteral("preferMDY"), preferMDY(library)}, {QStringLiteral("debug"), qmDebugMode()}};
}

std::optional<QVariantMap> JavascriptFeaturesAPI::parseFeaturesForImport(const QByteArray &data,
    const ZEBelvoraLibrary *library)
{
    return parseFeaturesForImport(data, featuresConfig(library));
}

std::optional<QVariantMap> JavascriptFeaturesAPI::parseFeaturesForImport(const QByteArray &data,
    const QVariantMap &config)
{
    if (data.isEmpty()) {
        qmLog().warning(QStringLiteral("#js parseFeaturesForImport: Input data is empty"));
        return std::nullopt;
    }
    return parseFeaturesForImport(SmartPDFDocument::fromData(data), config);
}

std::optional<QVariantMap> JavascriptFeaturesAPI::parseFeaturesForImport(
    const SmartPDFDocument::Ptr &pdf, const QVariantMap &config)
{
    const qint64 pages = config.value(QStringLiteral("maxPages")).toLongLong();
    if (!pdf) {
        qmLog().warning(QStringLiteral("#js parseFeaturesForImport: Failed to extract SmartFoundDocument from PDF data"));
        return std::nullopt;
    }
    const SmartFoundDocument found = pdf->foundDocument(pages > 0 ? int(pages) : 3);
    if (found.text && found.text->trimmed().isEmpty()) {
        qmLog().debug(QStringLiteral("#js parseFeaturesForImport: PDF text is empty after trimming"));
        return std::nullopt;
    }
    const std::optional<QVariantMap> result = parseFeatures(found, config);
    if (!succeeded(result)) {
        qmLog().warning(QStringLiteral("#js parseFeaturesForImport: parseFeatures returned nil or success is false"));
        return std::nullopt;
    }
    QVariantMap info = result->value(QStringLiteral("info")).toMap();
    info.insert(QStringLiteral("text"), found.text.value_or(QString()));
    return info;
}

std::optional<QVariantMap> JavascriptFeaturesAPI::parseFeatures(const SmartFoundDocument &document,
    const ZEBelvoraLibrary *library)
{
    return parseFeatures(document, featuresConfig(library));
}

std::optional<QVariantMap> JavascriptFeaturesAPI::parseFeatures(const SmartFoundDocument &document,
    const QVariantMap &config)
{
    // Handed to the script as its JSON value: writing it as text for the script to parse again took
    // a quarter of an import's processor time.
    QJsonObject value;
    try {
        value = qmFoundToJson(document);
    } catch (const std::exception &e) {
        qmLog().warning(QStringLiteral("#js parseFeatures: JSON encoding failed. ") + QString::fromUtf8(e.what()));
        return std::nullopt;
    }
    if (qmDebugMode()) {
        qmLog().debug(QStringLiteral("#js parseFeatures Config: ") + QString::fromUtf8(qmJSONString(config)));
        qmLog().debug(QStringLiteral("#js parseFeatures JSON SmartFoundDocument: ")
            + QString::fromUtf8(QJsonDocument(value).toJson(QJsonDocument::Compact)));
    }
    std::optional<QVariantMap> result = call(methodName, {QVariant(value), config});
    if (qmDebugMode())
        qmLog().debug(QStringLiteral("#js parseFeatures JSON result: ")
            + (result ? QString::fromUtf8(qmJSONString(*result)) : QStringLiteral("null")));
    return result;
}

std::optional<QVariantMap> JavascriptFeaturesAPI::parseFound(const SmartFoundDocument &document,
    const ZEBelvoraLibrary *library)
{
    const std::optional<QByteArray> json = document.toData();
    if (!json) {
        qmLog().warning(QStringLiteral("#js parseFound: JSON encoding failed ") + document.jsonString());
        return std::nullopt;
    }
    return parseFoundJson(QString::fromUtf8(*json), foundConfig(library));
}

std::optional<QVariantMap> JavascriptFeaturesAPI::parseFoundJson(
    const QString &documentJson, const QVariantMap &config)
{
    if (documentJson.isEmpty()) {
        qmLog().warning(QStringLiteral("#js parseFound: parseFound JSON is empty"));
        return std::nullopt;
    }
    return call(methodName2, { documentJson, config });
}

std::optional<QVariantMap> JavascriptFeaturesAPI::parseFoundValue(const QVariantMap &document, const QVariantMap &config)
{
    return call(methodName2, { document, config });
}

std::optional<QVariantMap> JavascriptFeaturesAPI::parseFeaturesFromPdfPage(const SmartPDFPage::Ptr &page,
    const ZEBelvoraLibrary *library)
{
    if (!page)
        return std::nullopt;
    SmartFoundDocument document;
    document.pages = QList<SmartFoundPage>{page->extractFoundWords()};
    std::optional<QVariantMap> result = parseFound(document, library);
    if (!result || !result->value(QStringLiteral("success")).toBool())
        return std::nullopt;
    return result;
}
