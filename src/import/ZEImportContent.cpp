// The loading and converting steps of the import operation: downloads, web pages, images, XML,
// and the storing of content and original.

#include "import/ZEImportOperation.h"

#include "import/SmartOCR.h"
#include "import/ZEImportFiles.h"
#include "import/javascript/JavascriptScripts.h"

#include "assets/DocumentAssets.h"
#include "assets/QmAssetLibrary.h"
#include "foundation/QmFiles.h"
#include "foundation/QmLogger.h"
#include "foundation/QmOutsideXml.h"
#include "foundation/QmTextBounds.h"
#include "foundation/QmTypeIdentifiers.h"
#include "foundation/QmUID.h"
#include "foundation/QmURL.h"
#include "foundation/VelKit.h"
#include "foundation/VelKitImage.h"
#include "library/ZEBelvoraLibrary.h"
#include "model/DocumentSchema.h"
#include "pdf/SmartEmailHTML.h"
#include "pdf/SmartPDFDocument.h"
#include "platform/curl/QmHttpFetch.h"
#include "platform/mail/QmMailParser.h"
#include "platform/objectstore/QmManagedObjectContext.h"
#include "platform/pdf/QmPdfError.h"
#include "platform/pdf/QmPdfRepair.h"
#include "platform/pdf/QmPdfSource.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>

#include <algorithm>

namespace
{
const QString kPDF = QStringLiteral("application/pdf");
const QString kSVG = QStringLiteral("image/svg+xml");

// A drawing goes the way of a picture: rendered at 300 dpi (its units are CSS pixels, 96 to the inch)
// into a PNG that says its resolution, so its page keeps the drawing's size. Nothing for bytes that
// draw nothing.
std::optional<QByteArray> rasterizedSvg(const QByteArray &svg)
{
    QBuffer in;
    in.setData(svg);
    in.open(QIODevice::ReadOnly);
    QImageReader reader(&in, "svg");
    const QSize declared = reader.size().isValid() ? reader.size() : QSize(794, 1123); // A4 at 96 dpi
    if (declared.isEmpty())
        return std::nullopt;
    constexpr double kScale = 300.0 / 96.0;
    constexpr int kLongestSide = 10000; // pixels: a page at 300 dpi is about 3,500
    double scale = kScale;
    if (std::max(declared.width(), declared.height()) * scale > kLongestSide)
        scale = double(kLongestSide) / std::max(declared.width(), declared.height());
    const QSize pixels(std::max(1, int(declared.width() * scale)), std::max(1, int(declared.height() * scale)));
    reader.setScaledSize(pixels);
    reader.setBackgroundColor(Qt::white);
    QImage image = reader.read();
    if (image.isNull())
        return std::nullopt;
    image = vel::imageOnColor(image, Qt::white);
    const int dotsPerMetre = qRound(96.0 * scale / 0.0254);
    image.setDotsPerMeterX(dotsPerMetre);
    image.setDotsPerMeterY(dotsPerMetre);
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    if (!image.save(&out, "PNG"))
        return std::nullopt;
    return out.data();
}
} // namespace

void ZEImportOperation::checkReadablePDF()
{
    try {
        const QStringList damage
            = (dataIsLargeCopy() ? QmPdfSource::fromFile(largeDataPath()) : QmPdfSource::fromBytes(m_data))
                  ->warnings();
        if (!damage.isEmpty())
            m_importWarnings.append(vel::lcText(
                QStringLiteral("The PDF is damaged; it was repaired while reading and may be incomplete.")));
    } catch (const QmPdfError &e) {
        // A password-protected PDF is whole: it stays the content as it came.
        if (e.code() == QmPdfError::Encrypted)
            return;
        // The renderer's reader mends some damage the page model cannot: its rewrite becomes the
        // content, and the file as it came stays the original.
        if (std::optional<QByteArray> rewritten = qmPdfRewrittenByOtherReader(m_data)) {
            qmLog().warning(QStringLiteral("#import PDF read only by the second reader, rewritten by it: ") + e.message());
            m_data = std::move(*rewritten);
            m_importWarnings.append(vel::lcText(
                QStringLiteral("The PDF is damaged; it was repaired while reading and may be incomplete.")));
            return;
        }
        qmLog().warning(QStringLiteral("#import PDF refused: the reader cannot open it: ") + e.message());
        throw ZEImportError(ZEImportError::contentRefused,
            vel::lcText(QStringLiteral("The PDF is damaged and cannot be read.")));
    }
}

void ZEImportOperation::processRemoteContent()
{
    if (url.isEmpty())
        return;
    // The library's own server hands out documents as PDFs whatever the path says.
    if (url.host() == QLatin1String("localhost")) {
        loadDataFromURL(url, kPDF);
    } else {
        const QString extension = QFileInfo(url.path()).suffix();
        const QString byName = extension.isEmpty() ? QString() : qmContentTypeForFileName(QStringLiteral("a.") + extension);
        if (!byName.isEmpty() && byName != qmGenericDataType() && qmTypeConforms(byName, kPDF)) {
            loadDataFromURL(url, kPDF);
        } else if (!byName.isEmpty() && byName != qmGenericDataType() && qmTypeConforms(byName, QStringLiteral("image/*"))) {
            loadDataFromURL(url, byName);
        } else {
            // A web page: rendered from its address; there are no original bytes.
            m_uti = m_originalUTI = QStringLiteral("text/html");
            convertWebContentToPDF(qmWebToPDF::loadURL(url));
            return;
        }
    }
    stopTest();
    if (qmTypeConforms(m_uti, QStringLiteral("image/*")))
        processImageContent();
    else if (qmTypeConforms(m_uti, kPDF))
        checkReadablePDF();
}

void ZEImportOperation::loadDataFromURL(const QUrl &address, const QString &expectedType)
{
    const QString text = address.toString();
    QmHttpFetchOptions options;
    if (ownServerPort > 0)
        options.allowedLoopbackPorts = { ownServerPort };
    options.progress = [this](qint64, qint64) { return !stopRequested(); };
    const QmHttpFetchResult result = qmHttpFetch(address, options);
    if (result.outcome == QmHttpFetchResult::cancelled)
        throw ZEImportError(ZEImportError::operationCancelled);
    if (!result.isOk()) {
        qmLog().warning(QStringLiteral("#import Failed to load remote URL ") + text + QStringLiteral(": ")
            + result.errorString);
        throw ZEImportError(ZEImportError::dataMissing);
    }
    if (result.data.isEmpty()) {
        qmLog().warning(QStringLiteral("#import Remote file is empty: ") + text);
        throw ZEImportError(ZEImportError::fileHasNoContent);
    }
    if (qmTypeConforms(expectedType, kPDF)) {
        if (!result.data.startsWith("%PDF")) {
            qmLog().warning(
                QStringLiteral("#import Remote URL returned non-PDF content (possibly a login redirect): ") + text);
            throw ZEImportError(ZEImportError::unexpectedContentType);
        }
    } else if (qmTypeConforms(expectedType, QStringLiteral("image/*")) && !qmLooksLikeImage(result.data)) {
        qmLog().warning(QStringLiteral("#import Remote URL returned non-image content: ") + text);
        throw ZEImportError(ZEImportError::unexpectedContentType);
    }
    m_originalData = m_data = result.data;
    m_originalUTI = m_uti = expectedType;
}

void ZEImportOperation::convertWebContentToPDF(const qmWebToPDF::LoadAction &content)
{
    qmWebToPDF converter;
    const std::optional<QByteArray> pdf = converter.performSync(content);
    if (!pdf || pdf->isEmpty())
        throw ZEImportError(ZEImportError::htmlConversionFailed, converter.failureReason());
    m_data = *pdf;
    m_privateMOC->performAndWait([&] { m_doc->setValue(QStringLiteral("ocr"), false); });
}

void ZEImportOperation::processPDFContent()
{
    if (!qmLooksLikePDF(m_data))
        throw ZEImportError(ZEImportError::unexpectedContentType);
    // Every later step decodes the streams (text, pages, the invoice script): a bomb would hold this
    // import slot for minutes and gigabytes.
    if (qmPdfInflatesTooMuch(m_data)) {
        qmLog().warning(QStringLiteral("#import PDF refused: its streams inflate beyond reason"));
        throw ZEImportError(ZEImportError::contentRefused,
            vel::lcText(QStringLiteral("The PDF is too large when unpacked.")));
    }
    checkReadablePDF();
    readEInvoice(true);
    if (m_eInvoiceRead)
        markEInvoice();
}

void ZEImportOperation::processHTMLContent()
{
    if (m_originalData.isEmpty())
        throw ZEImportError(ZEImportError::htmlConversionFailed);
    convertWebContentToPDF(qmWebToPDF::loadHTMLData(m_originalData));
}

void ZEImportOperation::processXMLContent()
{
    // Bounds first, on the bytes: the script's tree of a hostile document can end the whole process.
    // A document type is no e-invoice (the script refuses it too): it stays the content unread.
    const QmOutsideXmlVerdict verdict = qmCheckOutsideXml(m_data);
    if (verdict == QmOutsideXmlVerdict::documentType) {
        stopTest();
        return;
    }
    if (verdict != QmOutsideXmlVerdict::ok) {
        qmLog().warning(QStringLiteral("#import XML refused: ") + qmOutsideXmlReason(verdict));
        throw ZEImportError(ZEImportError::contentRefused, vel::lcText(qmOutsideXmlReason(verdict)));
    }
    // An e-invoice is drawn as a readable PDF and the XML kept as the original; XML the script cannot
    // draw stays the content, stored under its own name and type.
    if (const std::optional<QByteArray> pdf = qmPdfFromXmlEInvoice(m_data, m_doc, !m_needsValuesFromFeatures)) {
        m_data = *pdf;
        m_eInvoiceRead = true;
    } else {
        readEInvoice(false);
    }
    stopTest();
    if (m_eInvoiceRead)
        markEInvoice();
}

namespace {

// A picture whose header declares more pixels than the decoder will hold is refused for that reason
// before anything decodes it (it is of the type its name says, only too large).
void refuseOversizedImage(const QByteArray &data)
{
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QSize size = reader.size();
    if (!size.isValid())
        return;
    const qint64 pixels = qint64(size.width()) * size.height();
    const qint64 decodable = qMin<qint64>(200'000'000LL, qint64(QImageReader::allocationLimit()) * 1024 * 1024 / 4);
    if (QImageReader::allocationLimit() > 0 ? pixels <= decodable : pixels <= 200'000'000LL)
        return;
    qmLog().warning(QStringLiteral("#import image of %1 x %2 pixels refused").arg(size.width()).arg(size.height()));
    throw ZEImportError(ZEImportError::contentRefused,
        vel::lcText(QStringLiteral("The image is too large to import (%1 × %2 pixels)."))
            .arg(size.width())
            .arg(size.height()));
}

} // namespace

void ZEImportOperation::processImageContent()
{
    if (m_data.isEmpty())
        throw ZEImportError(ZEImportError::dataMissing);
    if (m_uti.isEmpty())
        throw ZEImportError(ZEImportError::utiMissing);
    if (m_uti == kSVG) {
        const std::optional<QByteArray> png = rasterizedSvg(m_data);
        if (!png)
            throw ZEImportError(ZEImportError::unexpectedContentType);
        m_data = *png;
        m_uti = QStringLiteral("image/png");
    }
    // A large scan is read from its file and made searchable into another: neither passes through
    // memory.
    const bool largeScan = dataIsLargeCopy() && qmTypeConforms(m_uti, kPDF);
    if (!largeScan)
        refuseOversizedImage(m_data);
    // Recognition leaves the work slot to the next import, so the cores recognise scans side by side.
    const bool heldSlot = m_holdsWorkSlot;
    leaveWorkSlot();
    std::optional<QByteArray> searchable;
    SearchablePDFFile searchableFile = SearchablePDFFile::failed;
    const QString searchableCopy
        = largeScan ? qmTemporaryFolder() + QStringLiteral("/import-") + qmUUID() + QStringLiteral("-text.pdf") : QString();
    if (largeScan)
        searchableFile = makeSearchablePDFFile(largeDataPath(), searchableCopy, [this] { return stopRequested(); });
    else
        searchable = makeSearchablePDF(m_data, m_uti, [this] { return stopRequested(); });
    if (heldSlot && !takeWorkSlot(true)) {
        QFile::remove(searchableCopy);
        throw ZEImportError(ZEImportError::operationCancelled);
    }
    if (searchableFile == SearchablePDFFile::written)
        mapLargeContent(searchableCopy);
    if (searchableFile != SearchablePDFFile::failed) {
        m_privateMOC->performAndWait([&] { m_doc->setValue(QStringLiteral("ocr"), true); });
        return;
    }
    if (searchable) {
        m_data = *searchable;
        m_privateMOC->performAndWait([&] { m_doc->setValue(QStringLiteral("ocr"), true); });
        return;
    }
    stopTest();
    qmLog().warning(QStringLiteral("#import OCR failed, keeping original image data"));
    // The picture still becomes a PDF page, without text; bytes that decode to no picture are
    // not stored as a PDF of nothing.
    const SmartImage image = qmTypeConforms(m_uti, QStringLiteral("image/*")) ? SmartImage::fromData(m_data) : SmartImage();
    const SmartPDFPage::Ptr page = image.hasBitmap() ? SmartPDFPage::fromImage(image) : nullptr;
    if (!page) {
        if (qmLooksLikePDF(m_data)) { // a scan the engine could not read: stays as it came
            m_privateMOC->performAndWait([&] { m_doc->setValue(QStringLiteral("ocr"), false); });
            return;
        }
        throw ZEImportError(ZEImportError::unexpectedContentType);
    }
    auto pdf = SmartPDFDocument::create();
    pdf->insertPage(page, 0);
    const std::optional<QByteArray> bytes = pdf->dataRepresentation();
    if (!bytes || bytes->isEmpty())
        throw ZEImportError(ZEImportError::unexpectedContentType);
    m_data = *bytes;
    m_privateMOC->performAndWait([&] { m_doc->setValue(QStringLiteral("ocr"), false); });
}

void ZEImportOperation::processEmailContent()
{
    if (m_data.isEmpty()) {
        qmLog().warning(QStringLiteral("Email without data"));
        throw ZEImportError(ZEImportError::emailWithoutData);
    }
    std::optional<QmParsedMail> mail;
    if (m_uti == QmMimeType::mailMessageFile) {
        if (const std::optional<QByteArray> inner = qmEmlxMessageBytes(m_data))
            mail = qmParseMail(*inner);
    } else {
        mail = qmParseMail(m_data);
    }
    if (!mail || !m_doc) {
        qmLog().warning(QStringLiteral("No email instance"));
        throw ZEImportError(ZEImportError::emailProcessingFailed);
    }
    const QString link = mail->urlString();
    const bool forwarded = m_mailDepth > 0;
    m_privateMOC->performAndWait([&] {
        m_doc->setTitle(qmOutsideText(mail->subject, QmTextBounds::title));
        if (!forwarded || mail->date)
            m_doc->setDayDate(mail->date.value_or(QDateTime()));
        // The link names the message the user imported, not one forwarded in it.
        if (!link.isEmpty() && !forwarded)
            m_doc->setValue(QStringLiteral("urlString"), link);
    });
    const bool altMode = importSession && importSession->isAltMode;
    if (!altMode && !mail->attachments.isEmpty()) {
        qmLog().info(QStringLiteral("#import Email handle attachment"));
        const QmMailPart &first = mail->attachments.front();
        m_privateMOC->performAndWait([&] { m_doc->setTitle(qmOutsideText(first.fileName, QmTextBounds::title)); });
        if (first.data.isEmpty())
            throw ZEImportError(ZEImportError::fileHasNoContent);
        // The attachment goes the way of its type (a JPEG becomes a page); the message stays
        // the original.
        QString type = first.mimeType;
        if (type.isEmpty() || type == qmGenericDataType() || type == QLatin1String("application/octet-stream"))
            type = first.fileName.isEmpty() ? qmContentTypeForData(first.data) : qmContentTypeForFileName(first.fileName);
        if (type == qmGenericDataType())
            type = qmContentTypeForData(first.data);
        if (qmTypeConforms(type, QStringLiteral("message/rfc822"))) {
            // A forwarded message is read in its turn; a message can hold itself many times over.
            constexpr int kMaxForwardDepth = 8;
            if (++m_mailDepth > kMaxForwardDepth) {
                qmLog().warning(QStringLiteral("#import Email nested too deeply"));
                throw ZEImportError(ZEImportError::emailProcessingFailed);
            }
            m_data = first.data;
            m_uti = QStringLiteral("message/rfc822");
            processEmailContent();
            return;
        }
        m_data = first.data;
        m_uti = type;
        m_contentName = qmBoundedFileName(qmOutsideText(first.fileName, first.fileName.size()));
        dispatchContent();
        return;
    }
    QmMailMessage message;
    message.bodyHTML = mail->bodyHTML;
    message.bodyPlain = mail->bodyPlain;
    QList<QmMailAttachment> parts;
    for (const QmMailPart &p : mail->inlineParts + mail->attachments) {
        QmMailAttachment a;
        a.data = p.data;
        if (!p.contentId.isEmpty())
            a.contentId = p.contentId;
        if (!p.fileName.isEmpty())
            a.fileName = p.fileName;
        if (!p.mimeType.isEmpty())
            a.mimeType = p.mimeType;
        parts.append(a);
    }
    message.attachments = parts;
    const std::optional<QString> html = htmlForPDFConversion(message);
    if (!html)
        throw ZEImportError(ZEImportError::emailProcessingFailed);
    convertWebContentToPDF(qmWebToPDF::loadHTMLString(*html));
}

// On the private context's queue.
void ZEImportOperation::storeAssets()
{
    auto library = m_library.lock();
    if (!library || !m_doc || m_data.isEmpty())
        return;
    QString base;
    if (!m_assetOriginal.isEmpty()) {
        base = QFileInfo(m_assetOriginal).fileName();
        if (base.isEmpty())
            base = m_assetOriginal;
    }
    const std::optional<QString> name = base.isEmpty() ? std::nullopt : std::optional<QString>(base);
    if (dataIsLargeCopy()) {
        qmSetAssetFromFile(*m_doc, largeDataPath(), name, kPDF);
    } else if (qmLooksLikePDF(m_data)) {
        qmSetAsset(*m_doc, m_data, name, kPDF);
    } else {
        // Content no converter turned into a PDF (an XML invoice) keeps its own name and type.
        const QString mime = m_uti.isEmpty() ? qmGenericDataType() : qmMimeTypeForTypeIdentifier(m_uti);
        const QString extension = qmPreferredExtensionForMimeType(mime);
        const QString fileName = !m_contentName.isEmpty() ? m_contentName : name.value_or(QStringLiteral("unnamed") + (extension.isEmpty() ? QString() : QLatin1Char('.') + extension));
        auto assets = qmAssetLibraryOf(*m_doc);
        if (!assets)
            throw QmThrowException(QStringLiteral("No current library available"));
        setQmAsset(*m_doc, assets->qmAssetStoreInLibrary(m_data, fileName, mime, qmAsset(*m_doc)));
    }
    qmLog().debug(QStringLiteral("#import originalUTI=") + (m_originalUTI.isEmpty() ? QStringLiteral("nil") : m_originalUTI)
        + QStringLiteral(" data=") + (m_originalData.isEmpty() ? QStringLiteral("nil") : QStringLiteral("exists"))
        + QStringLiteral(", mime"));
    if (!m_originalUTI.isEmpty() && !m_originalData.isEmpty() && !qmSameBytes(m_originalData, m_data)) {
        const QString mime = qmMimeTypeForTypeIdentifier(m_originalUTI);
        const std::optional<QString> type
            = mime == qmGenericDataType() ? std::nullopt : std::optional<QString>(mime);
        // A large scan that was recognised: the original goes from its private copy.
        if (m_largeMapping && m_originalData.constData() == m_largeMappedAt) {
            auto assets = qmAssetLibraryOf(*m_doc);
            if (!assets)
                throw QmThrowException(QStringLiteral("No current library available"));
            setQmAssetOriginal(
                *m_doc, assets->qmAssetStoreFileInLibrary(m_largeCopy, name, type, qmAssetOriginal(*m_doc)));
        } else {
            qmSetAssetOriginal(*m_doc, m_originalData, name, type);
        }
    }
}
