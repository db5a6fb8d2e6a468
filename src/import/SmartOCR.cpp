#include "import/SmartOCR.h"

#include "foundation/QmDefaults.h"
#include "foundation/QmLogger.h"
#include "foundation/QmURL.h"
#include "pdf/SmartPDFDocument.h"
#include "pdf/SmartPDFDocumentManagerGeneric.h"

QmTextRecognitionOptions qmRecognitionOptionsFromDefaults()
{
    QmDefaults &defaults = QmDefaults::standard();
    QmTextRecognitionOptions o;
    const QString language = defaults.value(QmDefaultsKey::VisionLanguage).toString();
    o.language = language.isEmpty() ? QStringLiteral("en-US") : language;
    o.guessLanguage = defaults.boolValue(QmDefaultsKey::VisionGuessLanguage);
    o.languageCorrection = defaults.boolValue(QmDefaultsKey::VisionLangCorrection);
    o.best = defaults.boolValue(QmDefaultsKey::VisionBest);
    return o;
}

std::optional<SmartFoundPage> SmartOCR::recognize(const SmartImage &image) const
{
    if (!image.hasBitmap())
        return std::nullopt;
    const QmTextRecognition r = qmRecognizeText(image.bitmap(), image.size(), m_options);
    if (!r.isOk())
        return std::nullopt;
    SmartFoundPage page { SmartFoundSize(r.size) };
    QList<SmartFoundItem> items;
    items.reserve(r.words.size());
    for (const QmRecognizedWord &w : r.words) {
        SmartFoundItem item(SmartFoundBox(w.box.x(), w.box.y(), w.box.width(), w.box.height()), w.text);
        item.cf = w.confidence;
        items.append(item);
    }
    page.items = items;
    qmLog().info(QStringLiteral("#ocr found items.length = %1").arg(items.size()));
    return page;
}

std::optional<QByteArray> makeSearchablePDF(
    const QByteArray &data, const QString &type, const std::function<bool()> &cancelled)
{
    SmartPDFDocumentManagerGeneric manager;
    manager.setPdfProducer(appName() + QLatin1Char('/') + appBuildVersion());
    if (qmTypeConforms(type, QStringLiteral("application/pdf"))) {
        // A PDF the engine cannot read gives no result, not an empty PDF taken for recognised.
        if (!manager.load(data) || manager.pagesMeta().isEmpty())
            return std::nullopt;
    } else if (qmTypeConforms(type, QStringLiteral("image/*"))) {
        const SmartImage image = SmartImage::fromData(data);
        if (!image.hasBitmap())
            return std::nullopt;
        manager.insert(image, -1, SmartPDFPageMeta());
    } else {
        return std::nullopt;
    }
    const SmartOCR ocr;
    int handled = 0;
    const QList<SmartPDFPageMeta> snapshot = manager.pagesMeta();
    for (const SmartPDFPageMeta &page : snapshot) {
        if (handled >= kSearchablePDFPageLimit)
            break; // later pages keep their pictures; none is rendered
        if (cancelled && cancelled())
            return std::nullopt;
        const qint64 index = manager.index(page.id);
        if (index == SmartPDFDocumentManagerGeneric::notFound)
            continue;
        std::optional<SmartPDFPageMeta> meta = manager.meta(index);
        if (!meta)
            continue;
        // One page picture at a time, released before the next: long scans stay small in memory.
        // Pages are read at 300 dpi, the resolution the engine is trained for.
        const std::optional<SmartImage> picture = meta->originalPage && !meta->originalImage && meta->rotation == 0
            ? smartPageImage(*meta->originalPage, 300)
            : smartOCRImage(*meta);
        if (picture) {
            meta->foundPage = ocr.recognize(*picture);
            meta->updateTextRotation();
            manager.update(*meta, false);
        }
        ++handled;
    }
    return manager.dataRepresentation(false);
}

bool qmPDFNeedsTextRecognition(const QByteArray &pdf)
{
    const SmartPDFDocument::Ptr document = SmartPDFDocument::fromData(pdf);
    if (!document)
        return false;
    int letters = 0;
    // Page by page, stopping as soon as the text is plainly there.
    for (int i = 0; i < document->pageCount() && letters <= 8; ++i) {
        const SmartPDFPage::Ptr page = document->page(i);
        if (!page)
            continue;
        for (const QChar c : page->string())
            if ((c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z')))
                ++letters;
    }
    return letters <= 8;
}
