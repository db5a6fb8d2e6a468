// The formatted PDF of ZEExport: each document page fitted onto the user's paper, in a frame with
// the library's corner texts.
#include "export/ZEExport.h"

#include "assets/QmAssetLoader.h"
#include "foundation/QmError.h"
#include "foundation/QmFiles.h"
#include "foundation/QmLibraryProvider.h"
#include "foundation/QmLogger.h"
#include "foundation/QmUID.h"
#include "foundation/ZEToken.h"
#include "library/ZEBelvoraLibrary.h"
#include "model/DocumentSchema.h"
#include "model/SettingsSchema.h"
#include "pdf/SmartPDFDocument.h"
#include "platform/pdf/QmPdfPlacePages.h"

#include <QBuffer>
#include <QFontDatabase>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>

namespace
{

constexpr double kLeft = 56.7, kBottom = 42.525, kInset = 85.05, kBand = 20;

QString cornerText(SettingsSchema *settings, const char *key, const DocumentSchema &document)
{
    if (!settings)
        return {};
    const QString stored = settings->stringValue(QString::fromLatin1(key));
    if (stored.isEmpty())
        return {};
    const auto templ = qmBelvoraDataUnserialize(stored);
    if (!templ)
        return {};
    return ZEToken::stringForObject(document, *templ);
}

} // namespace

QRectF ZEExport::formattedContentBox(const QSizeF &paper, bool numbers)
{
    if (!numbers)
        return QRectF(QPointF(0, 0), paper);
    return QRectF(kLeft, kBottom, paper.width() - kInset, paper.height() - kInset);
}

std::optional<QString> ZEExport::formattedPDF(const QList<DocumentSchema *> &documents, bool duplex,
    bool numbers, bool createPlaceholder, const QString &fileUrl, QString *problem) const
{
    const QSizeF paper = paperSize;
    const QRectF box = formattedContentBox(paper, numbers);
    SettingsSchema *settings = nullptr;
    if (const auto library = m_library.lock())
        if (library->moc())
            settings = SettingsSchema::qmSingleton(library->moc());

    // The frame and texts are drawn here; the pages are placed under them afterwards.
    QByteArray base;
    QBuffer buffer(&base);
    buffer.open(QIODevice::WriteOnly);
    QList<QmPdfPlacement> placements;
    int outputPages = 0;
    {
        QPdfWriter writer(&buffer);
        writer.setResolution(72); // one unit is one point
        writer.setPageSize(QPageSize(paper, QPageSize::Point));
        writer.setPageMargins(QMarginsF());
        writer.setTitle(QStringLiteral("Belvora"));
        writer.setCreator(QStringLiteral("Belvora"));
        QPainter painter;
        QFont font(QStringLiteral("Helvetica"));
        font.setPointSizeF(10);
        if (!QFontDatabase::hasFamily(QStringLiteral("Helvetica")))
            font = QFontDatabase::systemFont(QFontDatabase::GeneralFont), font.setPointSizeF(10);
        for (DocumentSchema *document : documents) {
            std::optional<QByteArray> data = qmAssetData(*document);
            if (!data && !createPlaceholder)
                continue;
            if (!data)
                data = placeholderPdfData();
            const auto pdf = SmartPDFDocument::fromData(*data);
            if (!pdf)
                continue;
            const int n = pdf->pageCount();
            // Every document starts on a front side.
            const int count = n + (duplex && n % 2 == 1 ? 1 : 0);
            const QString texts[4] = { cornerText(settings, "sTemplatePDFTopLeft", *document),
                cornerText(settings, "sTemplatePDFTopRight", *document),
                cornerText(settings, "sTemplatePDFBottomLeft", *document),
                cornerText(settings, "sTemplatePDFBottomRight", *document) };
            for (int k = 0; k < count; ++k) {
                if (outputPages == 0) {
                    if (!painter.begin(&writer)) {
                        qmLog().error(QStringLiteral("#export Failed to create PDF context"));
                        if (problem)
                            *problem = QStringLiteral("Failed to create PDF context");
                        return std::nullopt;
                    }
                    painter.setFont(font);
                } else {
                    writer.newPage();
                }
                if (k < n) {
                    placements.append({ outputPages, *data, k, box });
                    if (numbers) {
                        // Qt draws from the top left; the boxes are given from the bottom left.
                        const double H = paper.height();
                        const QRectF frame(box.left(), H - box.bottom(), box.width(), box.height());
                        QPen pen(QColor::fromRgbF(0.298, 0.298, 0.298, 1));
                        pen.setWidthF(1);
                        pen.setCapStyle(Qt::SquareCap);
                        painter.setPen(pen);
                        painter.drawRect(frame);
                        const QRectF header(box.left(), frame.top() - kBand, box.width(), kBand);
                        const QRectF footer(box.left(), H - (box.top() - 24 + kBand), box.width(), kBand);
                        painter.drawText(header, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, texts[0]);
                        painter.drawText(
                            header, Qt::AlignRight | Qt::AlignTop | Qt::TextSingleLine, texts[1]);
                        painter.drawText(footer, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, texts[2]);
                        painter.drawText(
                            footer, Qt::AlignRight | Qt::AlignTop | Qt::TextSingleLine, texts[3]);
                    }
                }
                ++outputPages;
            }
        }
        if (painter.isActive())
            painter.end();
    }
    if (outputPages == 0) {
        if (problem)
            *problem = QStringLiteral("no pages");
        return std::nullopt;
    }
    QString reason;
    const auto bytes = qmPdfPlacePages(base, placements, &reason);
    const QString path = fileUrl.isEmpty()
        ? qmTemporaryFolder() + QLatin1Char('/') + qmUUID() + QStringLiteral(".pdf")
        : fileUrl;
    if (bytes) {
        try {
            qmWriteFileAtomic(path, *bytes);
            return path;
        } catch (const QmError &e) {
            reason = e.message();
        }
    }
    qmLog().userWarn(QStringLiteral("#export Failed to write formatted PDF to %1: %2").arg(path, reason));
    if (problem)
        *problem = reason;
    return std::nullopt;
}
