/*
 * Hands invoice and PDF bytes to scripts run through JavascriptApi and brings their answers back
 * as maps. For an e-invoice the bytes are registered in DataRegistry under a fresh id for the
 * length of one blocking call, and the returned fields are then written into the document on its
 * context's queue. Native checks come first, so empty input, refused XML or a PDF without embedded
 * files costs no script call. The field-script functions touch no document: they take a
 * configuration built beforehand by qmFeaturesConfig and return what was found to the caller.
 */
#include "import/javascript/JavascriptScripts.h"

#include "import/javascript/JavascriptDocApply.h"
#include "import/javascript/JavascriptFeaturesAPI.h"

#include "foundation/QmHelpers.h"
#include "foundation/QmLogger.h"
#include "foundation/QmOutsideXml.h"
#include "foundation/QmUID.h"
#include "model/DocumentSchema.h"
#include "model/SettingsSchema.h"
#include "pdf/SmartFoundContent.h"
#include "pdf/SmartPDFDocument.h"
#include "platform/jsengine/DataRegistry.h"
#include "platform/pdf/QmPdfSource.h"
#include "platform/jsengine/JavascriptApi.h"
#include "platform/objectstore/QmManagedObjectContext.h"

#include <QLocale>

namespace {

// Record access belongs on the context's queue, while callers arrive on an import thread.
// performAndWait returns only after the lambda ran, which is why capturing by reference works
// here. A document without a context has no queue and is written directly.
void applyOnContext(const QVariantMap &fields, DocumentSchema *doc, bool skipValues)
{
    if (QmManagedObjectContext *moc = doc->context())
        moc->performAndWait([&] { qmApplyFoundFeatures(fields, doc, skipValues); });
    else
        qmApplyFoundFeatures(fields, doc, skipValues);
}

} // namespace

// True means the script returned a map and its fields were handed to the document; each earlier
// return leaves the document as it was.
bool qmParseEInvoice(const QByteArray &data, bool isPdf, DocumentSchema *doc, bool skipValues)
{
    qmLog().debug(QStringLiteral("#js Parsing e-invoice binary data of size %1 bytes").arg(data.size()));
    if (data.isEmpty()) {
        qmLog().warning(QStringLiteral("#js Empty data provided for e-invoice parsing"));
        return false;
    }
    if (!doc)
        return false;
    // Only plain XML goes through the outside-XML check; a PDF counts as ok here and is screened
    // by its embedded files below.
    if (const QmOutsideXmlVerdict verdict = isPdf ? QmOutsideXmlVerdict::ok : qmCheckOutsideXml(data);
        verdict != QmOutsideXmlVerdict::ok) {
        qmLog().warning(QStringLiteral("#js XML not handed to the script: ") + qmOutsideXmlReason(verdict));
        return false;
    }
    if (isPdf && !qmMayHoldEmbeddedInvoice(data)) {
        qmLog().debug(QStringLiteral("#js No embedded files: not an e-invoice"));
        return false;
    }
    std::optional<QVariantMap> fields;
    {
        JavascriptApi api(QStringLiteral("dump01"), QStringLiteral("js-einvoice"), JavascriptApi::Reuse::warm);
        const QString id = qmUUID();
        const QVariant object = DataRegistry::makeScriptDataObject(data, id);
        fields = api.callBlockingReturningObject(
            isPdf ? QStringLiteral("hostAsyncParseZugferdPdfBin") : QStringLiteral("hostAsyncParseXmlBin"), {object});
        // Removed only after the blocking call has returned, so the id stays registered while the
        // script works, and on failure too.
        DataRegistry::shared().remove(id);
    }
    if (!fields) {
        qmLog().warning(QStringLiteral("#js Parsing e-invoice binary data failed"));
        return false;
    }
    qmLog().debug(QStringLiteral("#js Successfully parsed e-invoice binary data"));
    applyOnContext(*fields, doc, skipValues);
    return true;
}


bool qmMayHoldEmbeddedInvoice(const QByteArray &pdf)
{
    // A hybrid invoice lists its XML in the EmbeddedFiles name tree (and its /AF array, which may also
    // be read plainly). Reading a PDF in the script costs far more than this look.
    if (pdf.contains("/AF") || pdf.contains("EmbeddedFile"))
        return true;
    // Without object streams every dictionary is plain text in the file: neither key means no files.
    if (!pdf.contains("/ObjStm"))
        return false;
    // With object streams the dictionaries may be compressed, so the missing keys prove nothing
    // and the PDF has to be parsed for its attachment names.
    try {
        return !QmPdfSource::fromBytes(pdf)->attachmentNames().isEmpty();
    } catch (...) {
        return true; // let the script say what it is
    }
}

// Unlike qmMayHoldEmbeddedInvoice, a bare "/AF" does not count here: the attachment names alone
// decide, and an unreadable file counts as a possible invoice.
bool qmFileMayHoldEmbeddedInvoice(const QString &path)
{
    try {
        return !QmPdfSource::fromFile(path)->attachmentNames().isEmpty();
    } catch (...) {
        return true; // let the script say what it is
    }
}

QString qmEInvoiceLanguage()
{
    // "de_AT" gives "de"; the C locale is named "C", becomes "c" and falls back to "en".
    const QString language = QLocale().name().section(QLatin1Char('_'), 0, 0).toLower();
    return language.isEmpty() || language == QLatin1String("c") ? QStringLiteral("en") : language;
}

std::optional<QByteArray> qmPdfFromXmlEInvoice(const QByteArray &xml, DocumentSchema *doc, bool skipValues)
{
    qmLog().debug(QStringLiteral("#js Generating PDF from XML of size %1 characters").arg(xml.size()));
    if (xml.isEmpty()) {
        qmLog().warning(QStringLiteral("#js Empty XML data provided"));
        return std::nullopt;
    }
    if (!doc)
        return std::nullopt;
    if (const QmOutsideXmlVerdict verdict = qmCheckOutsideXml(xml); verdict != QmOutsideXmlVerdict::ok) {
        qmLog().warning(QStringLiteral("#js XML not handed to the script: ") + qmOutsideXmlReason(verdict));
        return std::nullopt;
    }
    std::optional<QVariantMap> result;
    {
        JavascriptApi api(QStringLiteral("dump01"), QStringLiteral("js-einvoice"), JavascriptApi::Reuse::warm);
        const QString id = qmUUID();
        const QVariant object = DataRegistry::makeScriptDataObject(xml, id);
        result = api.callBlockingReturningObject(QStringLiteral("hostAsyncPdfFromXmlBin"),
            {object, qmEInvoiceLanguage(), qmHexDigest(xml)});
        DataRegistry::shared().remove(id);
    }
    // A map without a text "pdfData" is no rendered invoice; returning before applyOnContext keeps
    // the document unchanged.
    if (!result || result->value(QStringLiteral("pdfData")).typeId() != QMetaType::QString)
        return std::nullopt;
    QVariantMap fields = *result;
    // take() also removes the entry, so the whole PDF as base64 text is not passed on among the
    // document's fields.
    const QByteArray base64 = fields.take(QStringLiteral("pdfData")).toString().toLatin1();
    applyOnContext(fields, doc, skipValues);
    // With the abort option a stray character fails the decoding instead of being skipped, so a
    // damaged PDF is not returned as a good one.
    const auto decoded = QByteArray::fromBase64Encoding(base64, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.isEmpty())
        return std::nullopt;
    return decoded.decoded;
}

// Reads the settings record directly, so call it on that record's context queue, as
// ZEImportOperation::runFeatureExtraction does. The returned map holds plain values and can then
// be used on another thread.
QVariantMap qmFeaturesConfig(SettingsSchema *settings, const QString &currency, bool ocr)
{
    QVariantList rates;
    // Stays an invalid QVariant without settings, which leaves the page count to the field
    // script's side.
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
        {QStringLiteral("ocr"), ocr}, {QStringLiteral("debug"), qmDebugMode()}};
}

std::optional<QVariantMap> qmParseFeaturesForImport(const QByteArray &data, const QVariantMap &config)
{
    JavascriptFeaturesAPI api;
    return api.parseFeaturesForImport(data, config);
}

std::optional<QVariantMap> qmParseFeaturesForImportFile(const QString &path, const QVariantMap &config)
{
    JavascriptFeaturesAPI api;
    // Passing a mapped document picks the overload for a PDF read already, so the file is not
    // first loaded into a QByteArray.
    return api.parseFeaturesForImport(SmartPDFDocument::fromMappedFile(path), config);
}
