#include "PdfTestSupport.h"

#include <QBuffer>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>
#include <QRandomGenerator>

namespace pdftest {

QByteArray textPdf(const QList<QStringList> &pages, QSizeF pageSize)
{
    QByteArray pdf;
    QBuffer buffer(&pdf);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    writer.setResolution(72);
    writer.setPageSize(QPageSize(pageSize, QPageSize::Point, QString(), QPageSize::ExactMatch));
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    QPainter painter(&writer);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPointSizeF(12);
    painter.setFont(font);
    for (qsizetype p = 0; p < pages.size(); ++p) {
        if (p > 0)
            writer.newPage();
        double y = 72;
        for (const QString &line : pages[p]) {
            painter.drawText(QPointF(72, y), line);
            y += 20;
        }
    }
    painter.end();
    return pdf;
}

QImage noiseImage(QSize pixels, bool grey)
{
    QImage image(pixels, QImage::Format_RGB32);
    QRandomGenerator random(42);
    for (int y = 0; y < pixels.height(); ++y) {
        QRgb *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < pixels.width(); ++x) {
            int n = int(random.bounded(40));
            int r = std::min(255, x * 255 / std::max(1, pixels.width()) + n);
            int g = std::min(255, y * 255 / std::max(1, pixels.height()) + n);
            int b = std::min(255, 128 + n);
            line[x] = grey ? qRgb((r + g) / 2, (r + g) / 2, (r + g) / 2) : qRgb(r, g, b);
        }
    }
    return image;
}

QByteArray scannedPdf(int pages, QSize pixels, QSizeF pageSize)
{
    QByteArray pdf;
    QBuffer buffer(&pdf);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    writer.setResolution(72);
    writer.setPageSize(QPageSize(pageSize, QPageSize::Point, QString(), QPageSize::ExactMatch));
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    QPainter painter(&writer);
    const QImage image = noiseImage(pixels);
    for (int p = 0; p < pages; ++p) {
        if (p > 0)
            writer.newPage();
        painter.drawImage(QRectF(QPointF(0, 0), pageSize), image);
    }
    painter.end();
    return pdf;
}

QString runTool(const QString &program, const QStringList &arguments, QByteArray *output)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(60000))
        return QStringLiteral("timeout");
    if (output)
        *output = process.readAllStandardOutput();
    if (process.exitStatus() != QProcess::NormalExit)
        return QStringLiteral("crashed");
    return process.exitCode() == 0 ? QString() : QString::fromUtf8(process.readAllStandardError());
}

} // namespace pdftest
