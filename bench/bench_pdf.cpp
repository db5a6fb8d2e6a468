// PDF engine against the standard tools doing the same work:
//   pdf-merge   three 200-page PDFs merged into one file      vs  qpdf --empty --pages ... -- out.pdf
//   pdf-text    words and text of 200 pages                   vs  pdftotext
//   pdf-render  50 pages rendered at 150 dpi                  vs  pdftoppm -r 150
// The inputs are made here.

#include "BenchSupport.h"

#include "pdf/SmartPDFDocumentManagerGeneric.h"

#include <QBuffer>
#include <QFile>
#include <QGuiApplication>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>

namespace
{

QByteArray makeTextPdf(int pages, const QString &label)
{
    QByteArray pdf;
    QBuffer buffer(&pdf);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    writer.setResolution(72);
    writer.setPageSize(QPageSize(QPageSize::A4));
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    QPainter painter(&writer);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPointSizeF(9);
    painter.setFont(font);
    for (int p = 0; p < pages; ++p) {
        if (p > 0)
            writer.newPage();
        painter.drawRect(QRectF(40, 40, 515, 60));
        painter.drawText(QPointF(50, 70), QStringLiteral("%1 - Rechnung Nr. %2").arg(label).arg(10000 + p));
        for (int line = 0; line < 45; ++line)
            painter.drawText(QPointF(50, 130 + line * 15),
                QStringLiteral("Position %1  Artikel %2  Menge %3  Einzelpreis %4,%5 EUR  Summe %6,00 EUR")
                    .arg(line + 1)
                    .arg(p * 100 + line)
                    .arg(line % 7 + 1)
                    .arg(line * 3 + 1)
                    .arg(line % 100, 2, 10, QLatin1Char('0'))
                    .arg((line + 1) * (p + 1)));
    }
    painter.end();
    return pdf;
}

bool run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    return process.waitForFinished(600000) && process.exitStatus() == QProcess::NormalExit
        && process.exitCode() == 0;
}

void write(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QTemporaryDir dir;
    const QString a = dir.filePath("a.pdf"), b = dir.filePath("b.pdf"), c = dir.filePath("c.pdf");
    const QByteArray bytesA = makeTextPdf(200, "A"), bytesB = makeTextPdf(200, "B"),
                     bytesC = makeTextPdf(200, "C");
    write(a, bytesA);
    write(b, bytesB);
    write(c, bytesC);

    auto merge = [&] {
        SmartPDFDocumentManagerGeneric manager;
        manager.load(bytesA);
        manager.insert(SmartPDFDocument::fromData(bytesB));
        manager.insert(SmartPDFDocument::fromData(bytesC));
        std::optional<QByteArray> out = manager.dataRepresentation();
        write(dir.filePath("ours.pdf"), out.value_or(QByteArray()));
        return out;
    };
    if (auto out = merge(); !out || SmartPDFDocument::fromData(*out)->pageCount() != 600)
        std::fprintf(stderr, "pdf-merge: wrong result\n");
    bench::compare(
        "pdf-merge", 1.5, [&] { merge(); },
        [&] {
            run("qpdf", { "--empty", "--pages", a, b, c, "--", dir.filePath("theirs.pdf") });
        },
        3);

    bench::compare(
        "pdf-text", 1.5,
        [&] {
            SmartPDFDocument::Ptr doc = SmartPDFDocument::fromData(bytesA);
            SmartFoundDocument found = doc->foundDocument(200);
            if (found.pages->size() != 200 || found.pages->at(199).items->isEmpty())
                std::fprintf(stderr, "pdf-text: wrong result\n");
            bench::keep(&found);
        },
        [&] {
            run("pdftotext", { a, dir.filePath("theirs.txt") });
        },
        3);

    const QByteArray fifty = makeTextPdf(50, "R");
    const QString r = dir.filePath("r.pdf");
    write(r, fifty);
    bench::compare(
        "pdf-render", 1.5,
        [&] {
            SmartPDFDocument::Ptr doc = SmartPDFDocument::fromData(fifty);
            for (const auto &page : doc->smartPages()) {
                SmartImage image = page->renderedImage(150);
                bench::keep(image.bitmap().constBits());
            }
        },
        [&] {
            run("pdftoppm", { "-r", "150", r, dir.filePath("page") });
        },
        3);
    return 0;
}
