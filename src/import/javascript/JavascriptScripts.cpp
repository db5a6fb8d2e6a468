#include "import/javascript/JavascriptScripts.h"

#include "import/javascript/JavascriptDocApply.h"
#include "import/javascript/JavascriptFeaturesAPI.h"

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
    JavascriptFeaturesAPI api;
    return api.parseFeaturesForImport(data, config);
}
