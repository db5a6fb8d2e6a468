// A PDF from outside, as the import takes it in: the look at its bytes, the inflation bound, the
// readability check, the look for an embedded invoice, the text of the first pages, the first page's
// thumbnail, the images of the first pages; then, for a share of what opened, the page editor's
// operations (rotate, split off a page, delete, compress) and their output, which must read again.
// Work per input is bounded: at most the first three pages are read, rendered or edited.
#include "FuzzDriver.h"

#include "import/SmartOCR.h"
#include "import/ZEImportFiles.h"
#include "import/javascript/JavascriptScripts.h"
#include "pdf/SmartPDFDocument.h"
#include "pdf/SmartPDFDocumentManagerGeneric.h"
#include "pdf/SmartPDFImageExtraction.h"
#include "pdf/SmartPDFSqueezeMode.h"
#include "platform/jsengine/DataRegistry.h"
#include "platform/jsengine/JavascriptApi.h"
#include "platform/pdf/QmPdfSource.h"

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdlib>

namespace {

constexpr int kPages = 3;

// What we wrote from a file we could read must read again, with the pages we wrote.
void checkReadsAgain(const std::optional<QByteArray> &written, int pages)
{
    if (!written)
        return; // refused (logged): allowed
    const SmartPDFDocument::Ptr again = SmartPDFDocument::fromData(*written);
    if (!again || again->pageCount() != pages)
        std::abort();
}

// The large-file way in: the same bytes through a memory map of a private copy.
void readMapped(const QByteArray &pdf)
{
    static QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("input.pdf"));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return;
        file.write(pdf);
    }
    (void)qmFileMayHoldEmbeddedInvoice(path);
    if (const SmartPDFDocument::Ptr mapped = SmartPDFDocument::fromMappedFile(path); mapped && mapped->page(0))
        (void)mapped->page(0)->thumbnail72DPI(QSize(64, 64));
}

void readLikeImport(const QByteArray &pdf, unsigned call)
{
    if (qmMayHoldEmbeddedInvoice(pdf) && call % 32 == 0) {
        // The invoice script reads the file itself; each call costs a script run.
        JavascriptApi api(QStringLiteral("dump01"), QStringLiteral("js-einvoice"), JavascriptApi::Reuse::warm);
        const QString id = QStringLiteral("fuzz-pdf");
        const QVariant object = DataRegistry::makeScriptDataObject(pdf, id);
        (void)api.callBlockingReturningObject(QStringLiteral("hostAsyncParseZugferdPdfBin"), {object});
        DataRegistry::shared().remove(id);
    }
    const SmartPDFDocument::Ptr document = SmartPDFDocument::fromData(pdf);
    if (!document)
        return;
    (void)document->title();
    (void)document->isEncrypted();
    // The field script's input: text and words of the first pages, as JSON.
    (void)document->foundDocument(kPages).toData();
    const int pages = std::min(kPages, document->pageCount());
    for (int i = 0; i < pages; ++i) {
        const SmartPDFPage::Ptr page = document->page(i);
        if (!page)
            std::abort(); // an index inside the document
        (void)page->hasText();
        (void)page->bounds();
        extractEmbeddedImages(*page, [](SmartImage &&) {});
    }
    if (const SmartPDFPage::Ptr first = document->page(0)) {
        (void)first->thumbnail72DPI(QSize(256, 256));
        // Text recognition reads scans at 300 dpi; a lower one here keeps the share of time small.
        (void)smartPageImage(*first, call % 16 == 0 ? 300 : 24);
    }
    if (call % 4 == 0)
        (void)qmPDFNeedsTextRecognition(pdf);
}

void editPages(const QByteArray &pdf, unsigned call)
{
    SmartPDFDocumentManagerGeneric manager;
    if (!manager.load(pdf))
        return;
    const int count = int(manager.pagesMeta().size());
    if (count != manager.pdfDoc()->pageCount())
        std::abort(); // one meta per page
    if (count == 0 || count > 50)
        return; // long files: their pages are read when written, beyond this target's bound
    manager.rotate(0, call % 2 == 0);
    if (count > 1) {
        // Split off the first page, as the list's "split" does.
        const std::optional<QList<QByteArray>> files = manager.split({ { 0 }, { 1 } });
        if (files) {
            if (files->size() != 2)
                std::abort();
            checkReadsAgain(files->at(0), 1);
            checkReadsAgain(files->at(1), 1);
        }
        manager.remove(count - 1);
        checkReadsAgain(manager.editedDataRepresentation(), count - 1);
    } else {
        checkReadsAgain(manager.editedDataRepresentation(), 1);
    }
    if (call % 8 == 0) {
        // Compression: images only or as bitmaps, at a low resolution (one page, to stay cheap).
        static const SmartPDFSqueezeMethod methods[]
            = { SmartPDFSqueezeMethod::imagesOnly, SmartPDFSqueezeMethod::bitmap,
                  SmartPDFSqueezeMethod::bitmapGrayscale, SmartPDFSqueezeMethod::bitmapBlackAndWhite };
        const auto mode = std::make_shared<SmartPDFSqueezeMode>(
            QStringLiteral("fuzz"), QStringLiteral("fuzz"), 24, 40, methods[(call / 8) % 4]);
        while (manager.pagesMeta().size() > 1)
            manager.remove(qint64(manager.pagesMeta().size()) - 1);
        if (std::optional<SmartPDFPageMeta> meta = manager.meta(0)) {
            meta->squeeze = mode;
            manager.update(*meta, true);
            checkReadsAgain(manager.dataRepresentation(), 1);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static unsigned calls = 0;
    const unsigned call = calls++;
    const QByteArray pdf(reinterpret_cast<const char *>(data), qsizetype(size));
    // The import's own order: no PDF, a bomb and an unreadable file go no further.
    if (!qmLooksLikePDF(pdf) || qmPdfInflatesTooMuch(pdf))
        return 0;
    try {
        (void)QmPdfSource::fromBytes(pdf)->warnings();
    } catch (const QmPdfError &e) {
        if (e.code() != QmPdfError::Encrypted)
            return 0;
    }
    readLikeImport(pdf, call);
    if (call % 8 == 1)
        readMapped(pdf);
    if (call % 2 == 0)
        editPages(pdf, call);
    return 0;
}
