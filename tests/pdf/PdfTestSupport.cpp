/*
 * Builds small PDFs in memory and runs command-line tools on behalf of the tests. Text and picture
 * pages are painted through Qt's PDF writer, while the other files are joined byte by byte from
 * object bodies, with handPdf adding the numbering and cross-reference table. Nothing is shared
 * between calls.
 */
#include "PdfTestSupport.h"

#include <QBuffer>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>
#include <QRandomGenerator>

namespace pdftest
{

QByteArray textPdf(const QList<QStringList> &pages, QSizeF pageSize)
{
    QByteArray pdf;
    QBuffer buffer(&pdf);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    // At 72 dpi one painter unit is one point, so the coordinates below are points from the top
    // left.
    writer.setResolution(72);
    writer.setPageSize(QPageSize(pageSize, QPageSize::Point, QString(), QPageSize::ExactMatch));
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    QPainter painter(&writer);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPointSizeF(12);
    painter.setFont(font);
    for (qsizetype p = 0; p < pages.size(); ++p) {
        // The writer begins with a page already open, so only later pages need a new one; an empty
        // list still gives one blank page.
        if (p > 0)
            writer.newPage();
        // Baseline of the first line. Nothing wraps or breaks pages: on an 842 point page the 39th
        // line sits at 832 and the 40th, at 852, falls off.
        double y = 72;
        for (const QString &line : pages[p]) {
            painter.drawText(QPointF(72, y), line);
            y += 20;
        }
    }
    // Ending the painter writes the rest of the file into the buffer; before that the bytes are no
    // complete PDF.
    painter.end();
    return pdf;
}

QImage noiseImage(QSize pixels, bool grey)
{
    QImage image(pixels, QImage::Format_RGB32);
    // A fixed seed gives the same pixels on every run.
    QRandomGenerator random(42);
    for (int y = 0; y < pixels.height(); ++y) {
        QRgb *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < pixels.width(); ++x) {
            int n = int(random.bounded(40));
            // The noise, 0 to 39, can pass the top of the range: at x = 99 of 100, 252 + 39 is cut
            // to 255.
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
        // The picture is stretched to the page whatever its proportions; 1240 pixels over 595
        // points come to about 150 dpi.
        painter.drawImage(QRectF(QPointF(0, 0), pageSize), image);
    }
    painter.end();
    return pdf;
}

QByteArray handPdf(const QList<QByteArray> &objects, const QByteArray &trailer)
{
    QByteArray pdf = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
    QList<qsizetype> offsets;
    for (qsizetype i = 0; i < objects.size(); ++i) {
        // Taken before the object is appended, as the table must point at its "n 0 obj"; the first
        // is 15, the header's length.
        offsets << pdf.size();
        pdf += QByteArray::number(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const qsizetype xref = pdf.size();
    // Entry 0 heads the free list, hence one entry more than objects. Every entry must be exactly
    // 20 bytes, so the space before the newline counts.
    pdf += "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (qsizetype o : offsets)
        pdf += QByteArray::number(o).rightJustified(10, '0') + " 00000 n \n";
    const QByteArray entries
        = trailer.isEmpty() ? "/Size " + QByteArray::number(objects.size() + 1) + " /Root 1 0 R" : trailer;
    pdf += "trailer\n<< " + entries + " >>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
    return pdf;
}

QByteArray streamObject(const QByteArray &dictionaryEntries, const QByteArray &data)
{
    // The newline before endstream is not part of /Length.
    return "<< " + dictionaryEntries + " /Length " + QByteArray::number(data.size()) + " >>\nstream\n" + data
        + "\nendstream";
}

QByteArray annotatedPdf(const QStringList &pageTexts, const QList<int> &annotated)
{
    // 1 catalog, 2 pages, 3 font, then per page: page, contents, annotation.
    QList<QByteArray> objects;
    QByteArray kids;
    // Page i is object 4 + 3i, so the second page is 7, its contents 8 and its annotation 9.
    for (qsizetype i = 0; i < pageTexts.size(); ++i)
        kids += QByteArray::number(4 + 3 * i) + " 0 R ";
    objects << "<< /Type /Catalog /Pages 2 0 R >>";
    objects << "<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(pageTexts.size()) + " >>";
    objects << "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>";
    for (qsizetype i = 0; i < pageTexts.size(); ++i) {
        const int page = int(4 + 3 * i);
        QByteArray annots;
        if (annotated.contains(int(i)))
            annots = " /Annots [" + QByteArray::number(page + 2) + " 0 R]";
        objects << "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 3 0 R >> "
                   ">> /Contents "
                + QByteArray::number(page + 1) + " 0 R" + annots + " >>";
        objects << streamObject("", "BT /F1 24 Tf 72 700 Td (" + pageTexts[i].toLatin1() + ") Tj ET");
        // Written for every page, linked or not, to keep three objects per page.
        objects << "<< /Type /Annot /Subtype /Text /Rect [100 100 120 120] /Contents (note "
                + QByteArray::number(i) + ") /P " + QByteArray::number(page) + " 0 R >>";
    }
    return handPdf(objects);
}

QString runTool(const QString &program, const QStringList &arguments, QByteArray *output)
{
    QProcess process;
    process.start(program, arguments);
    // Also false when the program could not be started.
    if (!process.waitForFinished(60000))
        return QStringLiteral("timeout");
    // Filled before the exit checks, so callers get what a failing tool printed.
    if (output)
        *output = process.readAllStandardOutput();
    if (process.exitStatus() != QProcess::NormalExit)
        return QStringLiteral("crashed");
    return process.exitCode() == 0 ? QString() : QString::fromUtf8(process.readAllStandardError());
}

} // namespace pdftest
