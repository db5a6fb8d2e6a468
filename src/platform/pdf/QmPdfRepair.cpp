#include "platform/pdf/QmPdfRepair.h"

#include "foundation/QmCNumericScope.h"
#include "foundation/QmLogger.h"
#include "platform/pdf/QmPdfError.h"
#include "platform/pdf/QmPdfSource.h"

#include <QBuffer>

#include <poppler-qt6.h>

#include <exception>
#include <memory>

std::optional<QByteArray> qmPdfRewrittenByOtherReader(const QByteArray &bytes)
{
    try {
        const QmCNumericScope numbers;
        const std::unique_ptr<Poppler::Document> document = Poppler::Document::loadFromData(bytes);
        if (!document || document->isLocked() || document->numPages() <= 0)
            return std::nullopt;
        const int pages = document->numPages();
        // An unchanged document is written as its bytes were: one entry set to its own value makes
        // the reader append its mended cross-references and a trailer naming the catalogue, which
        // is what the page model could not find.
        if (!document->setInfo(QStringLiteral("Producer"), document->info(QStringLiteral("Producer"))))
            return std::nullopt;
        QByteArray written;
        {
            QBuffer buffer(&written);
            buffer.open(QIODevice::WriteOnly);
            const std::unique_ptr<Poppler::PDFConverter> converter = document->pdfConverter();
            if (!converter)
                return std::nullopt;
            converter->setOutputDevice(&buffer);
            converter->setPDFOptions(Poppler::PDFConverter::WithChanges);
            if (!converter->convert())
                return std::nullopt;
        }
        if (QmPdfSource::fromBytes(written)->pageCount() != pages)
            return std::nullopt;
        return written;
    } catch (const QmPdfError &e) {
        qmLog().info(QStringLiteral("#pdf the rewritten file cannot be read either: ") + e.message());
    } catch (const std::exception &e) {
        qmLog().warning(QStringLiteral("#pdf rewriting a damaged file failed: ") + QString::fromUtf8(e.what()));
    }
    return std::nullopt;
}
