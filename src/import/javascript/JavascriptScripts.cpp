#include "import/javascript/JavascriptScripts.h"

#include "import/javascript/JavascriptDocApply.h"

#include "foundation/QmLogger.h"
#include "foundation/QmUID.h"
#include "model/DocumentSchema.h"
#include "model/SettingsSchema.h"
#include "pdf/SmartFoundContent.h"
#include "pdf/SmartPDFDocument.h"
#include "platform/jsengine/DataRegistry.h"
#include "platform/jsengine/JavascriptApi.h"
#include "platform/objectstore/QmManagedObjectContext.h"

bool qmParseEInvoice(const QByteArray &data, bool isPdf, DocumentSchema *doc, bool skipValues)
{
    if (data.isEmpty() || !doc)
        return false;
    std::optional<QVariantMap> fields;
    {
        JavascriptApi api(QStringLiteral("dump01"), QStringLiteral("js-einvoice"), JavascriptApi::Reuse::warm);
        const QString id = qmUUID();
        const QVariant object = DataRegistry::makeScriptDataObject(data, id);
        fields = api.callBlockingReturningObject(
            isPdf ? QStringLiteral("hostAsyncParseZugferdPdfBin") : QStringLiteral("hostAsyncParseXmlBin"), {object});
        DataRegistry::shared().remove(id);
    }
    if (!fields)
        return false;
    if (QmManagedObjectContext *moc = doc->context())
        moc->performAndWait([&] { qmApplyFoundFeatures(*fields, doc, skipValues); });
    else
        qmApplyFoundFeatures(*fields, doc, skipValues);
    return true;
}

QVariantMap qmFeaturesConfig(SettingsSchema *settings, const QString &currency)
{
    QVariantList rates;
    QVariant maxPages;
    bool preferMDY = false;
    if (settings) {
        for (double rate : settings->qmTaxRatesList())
            rates << rate;
        maxPages = settings->qmFeaturePages();
        preferMDY = settings->value(QStringLiteral("sFeatureDateFormatMDY")).toBool();
    }
    return {{QStringLiteral("taxRates"), rates},
        {QStringLiteral("currency"), currency.isEmpty() ? QStringLiteral("USD") : currency},
        {QStringLiteral("preferMDY"), preferMDY}, {QStringLiteral("maxPages"), maxPages},
        {QStringLiteral("debug"), qmDebugMode()}};
}

std::optional<QVariantMap> qmParseFeaturesForImport(const QByteArray &data, const QVariantMap &config)
{
    if (data.isEmpty()) {
        qmLog().warning(QStringLiteral("#js parseFeaturesForImport: Input data is empty"));
        return std::nullopt;
    }
    const qint64 pages = config.value(QStringLiteral("maxPages")).toLongLong();
    const SmartPDFDocument::Ptr pdf = SmartPDFDocument::fromData(data);
    if (!pdf) {
        qmLog().warning(QStringLiteral("#js parseFeaturesForImport: Failed to extract SmartFoundDocument from PDF data"));
        return std::nullopt;
    }
    const SmartFoundDocument found = pdf->foundDocument(pages > 0 ? int(pages) : 3);
    if (found.text && found.text->trimmed().isEmpty()) {
        qmLog().debug(QStringLiteral("#js parseFeaturesForImport: PDF text is empty after trimming"));
        return std::nullopt;
    }
    const std::optional<QByteArray> json = found.toData();
    if (!json) {
        qmLog().warning(QStringLiteral("#js parseFeatures: JSON encoding failed. "));
        return std::nullopt;
    }
    std::optional<QVariantMap> result;
    {
        JavascriptApi api(QStringLiteral("dump02"), QStringLiteral("js-features"), JavascriptApi::Reuse::warm);
        result = api.call(QStringLiteral("hostParseFeatures"), {QString::fromUtf8(*json), config});
    }
    if (!result || !result->value(QStringLiteral("success")).toBool()
        || result->value(QStringLiteral("info")).typeId() != QMetaType::QVariantMap) {
        qmLog().warning(QStringLiteral("#js parseFeaturesForImport: parseFeatures returned nil or success is false"));
        return std::nullopt;
    }
    QVariantMap info = result->value(QStringLiteral("info")).toMap();
    info.insert(QStringLiteral("text"), found.text.value_or(QString()));
    return info;
}
