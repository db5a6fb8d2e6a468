// Import against the standard tools doing the same work, on real files: pages of the ReportLab
// user guide (Debian package python-reportlab-doc, installed by scripts/bench) as 300 dpi scans.
//   ocr-page        20 page pictures read by the warm engine        vs  tesseract img.png out --dpi 300 -l eng, each
//   searchable-pdf  a 20-page scan into a searchable PDF, all cores  vs  ocrmypdf -j <cores>
// Arguments: names of lines to run (all when none).

#include "BenchSupport.h"

#include "import/SmartOCR.h"
#include "pdf/SmartPDFDocument.h"
#include "platform/ocr/QmTextRecognizer.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>

namespace
{
const QString kGuide = QStringLiteral("/usr/share/doc/python-reportlab-doc/reportlab-userguide.pdf");
constexpr int kPages = 20;

bool run(const QString &program, const QStringList &arguments, const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment())
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(program, arguments);
    const bool ok = process.waitForFinished(1200000) && process.exitStatus() == QProcess::NormalExit
        && process.exitCode() == 0;
    if (!ok)
        std::fprintf(stderr, "%s failed: %s\n", qPrintable(program), process.readAllStandardError().constData());
    return ok;
}

bool wanted(const QStringList &names, const char *name)
{
    return names.isEmpty() || names.contains(QString::fromLatin1(name));
}
} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    const QStringList names = app.arguments().mid(1);
    if (!QFile::exists(kGuide)) {
        std::fprintf(stderr, "missing %s (python-reportlab-doc)\n", qPrintable(kGuide));
        return 1;
    }
    QTemporaryDir dir;
    // The scans: pages 11 to 30 of the guide (text, tables, figures) at 300 dpi in grey.
    if (!run(QStringLiteral("pdftoppm"), { "-r", "300", "-gray", "-png", "-f", "11", "-l", QString::number(10 + kPages), kGuide, dir.filePath("page") }))
        return 1;
    QStringList pictures = QDir(dir.path()).entryList({ "page-*.png" }, QDir::Files, QDir::Name);
    for (QString &p : pictures)
        p = dir.filePath(p);
    if (pictures.size() != kPages) {
        std::fprintf(stderr, "expected %d pages, got %d\n", kPages, int(pictures.size()));
        return 1;
    }

    if (wanted(names, "ocr-page")) {
        qmRecognizeText(QImage(pictures.front()), QSizeF(612, 792)); // warm: the engine is loaded
        const auto ours = [&] {
            for (const QString &p : pictures) {
                const QImage image(p);
                const QmTextRecognition r = qmRecognizeText(image, QSizeF(image.width() * 72.0 / 300, image.height() * 72.0 / 300));
                bench::keep(&r);
            }
        };
        const auto reference = [&] {
            for (const QString &p : pictures)
                run(QStringLiteral("tesseract"), { p, dir.filePath("out"), "--dpi", "300", "-l", "eng" });
        };
        bench::compare("ocr-page", 1.1, ours, reference, 3);
    }

    if (wanted(names, "searchable-pdf")) {
        // The scan as a scanner writes it: one picture per page, no text.
        auto scan = SmartPDFDocument::create();
        for (int i = 0; i < pictures.size(); ++i) {
            QFile file(pictures[i]);
            file.open(QIODevice::ReadOnly);
            SmartImage picture = SmartImage::fromData(file.readAll());
            picture.setSize(QSizeF(picture.bitmap().width() * 72.0 / 300, picture.bitmap().height() * 72.0 / 300));
            scan->insertPage(SmartPDFPage::fromImage(picture), i);
        }
        const QByteArray scanBytes = scan->dataRepresentation().value_or(QByteArray());
        const QString scanPath = dir.filePath("scan.pdf");
        QFile out(scanPath);
        out.open(QIODevice::WriteOnly);
        out.write(scanBytes);
        out.close();
        const int cores = QThread::idealThreadCount();
        const auto ours = [&] {
            SearchablePDFOptions options;
            options.pageLimit = kPages;
            options.jobs = cores;
            const auto pdf = makeSearchablePDF(scanBytes, QStringLiteral("application/pdf"), {}, options);
            if (!pdf)
                std::fprintf(stderr, "searchable-pdf: no result\n");
            bench::keep(&pdf);
        };
        const auto reference = [&] {
            run(QStringLiteral("ocrmypdf"), { "-q", "-j", QString::number(cores), "-l", "eng", "--output-type", "pdf", "--optimize", "0", "--force-ocr", scanPath, dir.filePath("ocrmypdf.pdf") });
        };
        bench::compare("searchable-pdf", 1.0, ours, reference, 3);
    }
    return 0;
}
