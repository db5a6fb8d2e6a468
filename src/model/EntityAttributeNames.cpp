#include "model/EntityAttributeNames.h"

namespace
{

QHash<QString, QStringList> buildTable()
{
    const QStringList base { "archived", "dateCreated", "dateUpdated", "deleted_", "linksJson", "name",
        "notes", "syncHistory_", "syncTime_", "title", "type", "uid", "via" };
    const auto with = [&base](const QStringList &own) { return base + own; };
    QHash<QString, QStringList> table;
    table.insert(QStringLiteral("CategorySchema"), base);
    table.insert(QStringLiteral("ContactSchema"),
        with({ "address", "category", "country", "doctype", "dueDays", "email", "iban", "phone", "tagsJson",
            "vatId", "website" }));
    table.insert(QStringLiteral("DocumentSchema"),
        with({ "amount", "asset", "assetOriginal", "busy", "category", "confirmed", "contact", "content",
            "credit", "currencyCode", "date", "doctype", "dueDate", "errorMessage", "exchangeRate",
            "exchangeRateDate", "gross", "iban", "importGroupDate", "metaData", "ocr", "paymentDate",
            "reference", "star", "statusCode", "statusMessage", "tagsJson", "tax", "taxDetailsJson",
            "urlString" }));
    table.insert(QStringLiteral("DocumentTypeSchema"), with({ "mode" }));
    table.insert(QStringLiteral("LocalSchema"),
        with({ "lDashboardAmountsNet", "lExportCSV", "lExportColumns", "lExportCreateFolder",
            "lExportCreatePlaceholderPDF", "lExportDATEV", "lExportFileName", "lExportJSON",
            "lExportOriginal", "lExportPDF", "lExportPDFDuplex", "lExportPDFFormatted", "lExportPDFMode",
            "lExportShowDestination", "lExportSign", "lExportXLS", "lExportXLSGrouped", "lExportZIP",
            "lReportAttach", "lReportAttachFormatted", "lReportColumns", "lReportLandscape", "lReportSign",
            "lReportSum", "lReportTitle", "lShowArchived", "lTemplate" }));
    table.insert(QStringLiteral("SettingsSchema"),
        with({ "sCountry", "sCurrency", "sDefaultDoctype", "sDidMigrateFromPlist", "sDuplicateDetection",
            "sExchangeRate", "sFeatureClassification", "sFeatureCurrency", "sFeatureDateFormatMDY",
            "sFeatureIdentifier", "sFeaturePages", "sFeaturePlainNumbers", "sFinancialYearDay",
            "sFinancialYearMonth", "sImportDateRecent", "sJournalViewPerYear", "sPaymentDateSignificant",
            "sReferenceCounter", "sReverseCharge", "sRevisionSafetyMode", "sSepaDebitorBIC",
            "sSepaDebitorIBAN", "sSepaDebitorName", "sShowBank", "sShowCategory", "sShowContact", "sShowID",
            "sShowNotes", "sShowPayment", "sShowReference", "sShowTag", "sShowTax", "sShowTitle",
            "sTaxRatesJson", "sTemplateBankReason", "sTemplateExport", "sTemplatePDFBottomLeft",
            "sTemplatePDFBottomRight", "sTemplatePDFTopLeft", "sTemplatePDFTopRight",
            "sTemplateReference" }));
    table.insert(QStringLiteral("SourceSchema"),
        with({ "active", "deleteAfterImport", "did", "folderPath", "mode", "pattern" }));
    table.insert(QStringLiteral("TagSchema"), base);
    return table;
}

} // namespace

const QHash<QString, QStringList> &entityAttributeNames()
{
    // A function-local static: C++ runs the builder once, other first callers wait for it.
    static const QHash<QString, QStringList> table = buildTable();
    return table;
}

bool qmIsEntityAttributeName(const QString &entity, const QString &key)
{
    const auto &table = entityAttributeNames();
    const auto it = table.constFind(entity);
    return it != table.constEnd() && !key.isEmpty() && it->contains(key);
}
