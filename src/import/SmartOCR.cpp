#include "import/SmartOCR.h"

#include "foundation/QmDefaults.h"
#include "foundation/QmLogger.h"
#include "foundation/QmURL.h"
#include "pdf/SmartPDFDocument.h"
#include "pdf/SmartPDFDocumentManagerGeneric.h"

#include <thread>
#include <vector>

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

std::optional<QByteArray> makeSearchablePDF(const QByteArray &data, const QString &type,
    const std::function<bool()> &cancelled, const SearchablePDFOptions &options)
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
    const int jobs = std::max(1, options.jobs);
    QList<SmartPDFPageMeta> pages = manager.pagesMeta();
    if (pages.size() > options.pageLimit)
        pages.resize(std::max(0, options.pageLimit)); // later pages keep their pictures; none is rendered
    for (qsizetype from = 0; from < pages.size(); from += jobs) {
        if (cancelled && cancelled())
            return std::nullopt;
        // One picture per job at a time, released before the next batch: long scans stay small
        // in memory. Pages are read at 300 dpi, the resolution the engine is trained for.
        struct Work {
            SmartPDFPageMeta meta;
            std::optional<SmartImage> picture;
            std::optional<SmartFoundPage> found;
        };
        std::vector<Work> batch;
        for (qsizetype i = from; i < std::min<qsizetype>(from + jobs, pages.size()); ++i) {
            const qint64 index = manager.index(pages[i].id);
            std::optional<SmartPDFPageMeta> meta = index == SmartPDFDocumentManagerGeneric::notFound
                ? std::nullopt
                : manager.meta(index);
            if (!meta)
                continue;
            Work w { *meta, {}, {} };
            w.picture = meta->originalPage && !meta->originalImage && meta->rotation == 0
                ? smartPageImage(*meta->originalPage, 300)
                : smartOCRImage(*meta);
            batch.push_back(std::move(w));
        }
        std::vector<std::thread> threads;
        for (size_t i = 1; i < batch.size(); ++i)
            if (batch[i].picture)
                threads.emplace_back([&ocr, &w = batch[i]] { w.found = ocr.recognize(*w.picture); });
        if (!batch.empty() && batch[0].picture)
            batch[0].found = ocr.recognize(*batch[0].picture);
        for (std::thread &t : threads)
            t.join();
        for (Work &w : batch) {
            if (!w.picture)
                continue; // no picture: the page is not rebuilt
            w.meta.foundPage = w.found;
            w.meta.updateTextRotation();
            manager.update(w.meta, false);
        }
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
