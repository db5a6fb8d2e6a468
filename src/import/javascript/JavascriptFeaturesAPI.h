#pragma once

// The field script ("dump02", context "js-features"): dates, amounts, tax, IBANs, VAT ids and the
// positions of such values found in a document's text.
//
// For the document viewer (found values on one page, on the GUI thread):
//
//   JavascriptFeaturesAPI api;
//   if (auto result = api.parseFeaturesFromPdfPage(page, library.get()))
//       for (const QVariant &v : result->value("info").toMap().value("found").toList()) ...
//
// Each found value is a map: "type" ("amount", "day", "iban", "vatid" or "identifier"), "value" (number or
// text; a day is a day number since 1970-01-01), "box" (map of "x", "y", "w", "h" in the page's points,
// origin top-left, y downwards) and "page".
//
// Use one object per request (made cheaply: the evaluated script is reused). The calls run the PDF text
// extraction on the calling thread and block it until the script answered: on the GUI thread at most 2 s
// (then nothing), elsewhere at most 10 s. The library may be null (defaults); its shared settings are read
// without waiting for any other thread.

#include "pdf/SmartFoundContent.h"
#include "pdf/SmartPDFDocument.h"
#include "platform/jsengine/JavascriptApi.h"

#include <QByteArray>
#include <QVariantMap>

#include <optional>

class ZEBelvoraLibrary;

class JavascriptFeaturesAPI : public JavascriptApi
{
public:
    JavascriptFeaturesAPI();

    const QString methodName = QStringLiteral("hostParseFeatures");
    const QString methodName2 = QStringLiteral("hostParseFound");

    // The "info" for the first pages of a PDF (the library's page count, else 3), its "text" always the
    // PDF's own text. Nothing for empty bytes, no PDF, a PDF whose text is only blanks, or a failed script.
    std::optional<QVariantMap> parseFeaturesForImport(const QByteArray &data, const ZEBelvoraLibrary *library);
    std::optional<QVariantMap> parseFeaturesForImport(const QByteArray &data, const QVariantMap &config);
    // The same for a document read already (a large file through its map).
    std::optional<QVariantMap> parseFeaturesForImport(
        const SmartPDFDocument::Ptr &pdf, const QVariantMap &config);
    // The whole script result ({success, info}) for a found document.
    std::optional<QVariantMap> parseFeatures(const SmartFoundDocument &document, const ZEBelvoraLibrary *library);
    std::optional<QVariantMap> parseFeatures(const SmartFoundDocument &document, const QVariantMap &config);
    // The whole script result ({success, info: {found}}) for a found document (the viewer: one page).
    std::optional<QVariantMap> parseFound(const SmartFoundDocument &document, const ZEBelvoraLibrary *library);
    // The same for a found document already written as JSON, with the configuration of foundConfig().
    std::optional<QVariantMap> parseFoundJson(const QString &documentJson, const QVariantMap &config);
    // The same for a found document as its JSON value (qmFoundToJson(document).toVariantMap()): the
    // script is handed objects, with no JSON text written here and read again there (which took
    // half the script's time for a page full of words).
    std::optional<QVariantMap> parseFoundValue(const QVariantMap &document, const QVariantMap &config);
    // parseFound over the text layer of one page; only a result that reports success.
    std::optional<QVariantMap> parseFeaturesFromPdfPage(const SmartPDFPage::Ptr &page, const ZEBelvoraLibrary *library);

    // The configurations handed to the script: {taxRates, currency, preferMDY, maxPages, debug} and
    // {preferMDY, debug}. Without a library: no rates, the locale's currency (else "USD"), false, null.
    static QVariantMap featuresConfig(const ZEBelvoraLibrary *library);
    static QVariantMap foundConfig(const ZEBelvoraLibrary *library);
};
