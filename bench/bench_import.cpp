// Import against the standard tools doing the same work, on real files: pages of the ReportLab
// user guide (Debian package python-reportlab-doc, installed by scripts/bench) as 300 dpi scans.
//   ocr-page        5 page pictures (every fourth of the scan)       vs  tesseract list.txt out --dpi 300 -l eng
//                   read by the warm engine                              on one thread, all pages in one run
//   searchable-pdf  a 20-page scan made searchable as its import does (its first pages, one job, from
//                   the file to a file)  vs  ocrmypdf -j <the same jobs> --pages <the same pages>
//   import-pdfs     200 small PDFs (pages of three manuals in /usr/share/doc, one or two per file) imported
//                   into an open library, each stored with its text and fields  vs  for each file sha256sum,
//                   cp into a store folder and pdftotext into a text file beside it, run by xargs on as many
//                   cores as ours keeps busy in a warm run. Target 1.5: the peer reads no fields
//                   (the field script's dates, amounts and contacts) and keeps no database, which ours
//                   does, and it makes nothing durable
//   import-scans    200 one-page scans (A7 receipts, 300 dpi JPEGs, as a scanner writes them) imported into
//                   an open library, each recognised and stored as a searchable PDF
//                   vs  ocrmypdf -j <cores> on one PDF of the same 200 pages
// Arguments: names of lines to run (all when none).

#include "BenchProcess.h"
#include "BenchLibraryOpen.h"
#include "BenchSupport.h"

#include "import/SmartOCR.h"
#include "foundation/QmOperationQueue.h"
#include "import/ZEImport.h"
#include "import/ZEImportOperation.h"
#include "library/ZEBelvoraLibrary.h"
#include "platform/objectstore/QmManagedObjectContext.h"
#include "pdf/SmartPDFDocument.h"
#include "platform/ocr/QmTextRecognizer.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QSet>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>
#include <sys/resource.h>

namespace
{
const QString kGuide = QStringLiteral("/usr/share/doc/python-reportlab-doc/reportlab-userguide.pdf");
constexpr int kPages = 20;

bool run(const QString &program, const QStringList &arguments, const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment())
{
    return bench::run(program, arguments, QString(), env);
}


// Waits for an import to end as the program's GUI thread does, in its event loop, woken by each call
// the workers post to it; the timer wakes it to see the queue empty when the last one posts nothing.
void waitForImports(ZEImport &import)
{
    QTimer tick;
    tick.start(5);
    while (import.importQueue().operationCount() > 0)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    QCoreApplication::processEvents();
}

bool wanted(const QStringList &names, const char *name)
{
    return (names.isEmpty() || names.contains(QString::fromLatin1(name))) && bench::wanted(name);
}
} // namespace

int main(int argc, char **argv)
{
    // As the program does (one engine per worker, no OpenMP threads inside each); the reference
    // commands run with the environment they were started with.
    const QProcessEnvironment callerEnvironment = QProcessEnvironment::systemEnvironment();
    qputenv("OMP_THREAD_LIMIT", "1");
    QGuiApplication app(argc, argv);
    const QStringList names = app.arguments().mid(1);
    if (!QFile::exists(kGuide)) {
        std::fprintf(stderr, "missing %s (python-reportlab-doc)\n", qPrintable(kGuide));
        return 1;
    }
    QTemporaryDir dir;
    const bool ocrPageHere = wanted(names, "ocr-page");
    const bool searchableHere = wanted(names, "searchable-pdf");
    if (!ocrPageHere && !searchableHere)
        goto importPdfs;
    {
    // The scans: pages 11 to 30 of the guide (text, tables, figures) at 300 dpi in grey.
    // Four pages a process, side by side: one pdftoppm writes the twenty in about 20 s.
    {
        std::vector<std::unique_ptr<QProcess>> renders;
        for (int first = 11; first <= 10 + kPages; first += 4) {
            renders.push_back(std::make_unique<QProcess>());
            renders.back()->start(QStringLiteral("pdftoppm"), { "-r", "300", "-gray", "-png", "-f", QString::number(first),
                "-l", QString::number(std::min(first + 3, 10 + kPages)), kGuide, dir.filePath("page") });
        }
        for (const auto &render : renders)
            if (!render->waitForFinished(1200000) || render->exitStatus() != QProcess::NormalExit || render->exitCode() != 0) {
                std::fprintf(stderr, "pdftoppm failed: %s\n", render->readAllStandardError().constData());
                return 1;
            }
    }
    QStringList pictures = QDir(dir.path()).entryList({ "page-*.png" }, QDir::Files, QDir::Name);
    for (QString &p : pictures)
        p = dir.filePath(p);
    if (pictures.size() != kPages) {
        std::fprintf(stderr, "expected %d pages, got %d\n", kPages, int(pictures.size()));
        return 1;
    }

    if (ocrPageHere) {
        // Every fourth page keeps the mix of text, tables and figures of all twenty at a quarter of
        // the time a round, so that more rounds fit.
        QStringList read;
        for (int i = 0; i < pictures.size(); i += 4)
            read << pictures[i];
        qmRecognizeText(QImage(read.front()), QSizeF(612, 792)); // warm: the engine is loaded
        const auto ours = [&] {
            for (const QString &p : read) {
                const QImage image(p);
                const QmTextRecognition r = qmRecognizeText(image, QSizeF(image.width() * 72.0 / 300, image.height() * 72.0 / 300));
                bench::keep(&r);
            }
        };
        // One run for all pages, as tesseract reads a list of pictures: it loads its models once.
        const QString list = dir.filePath(QStringLiteral("pages.txt"));
        {
            QFile file(list);
            file.open(QIODevice::WriteOnly);
            file.write((read.join(QLatin1Char('\n')) + QLatin1Char('\n')).toLocal8Bit());
        }
        // One thread, as ours reads: the engine's OpenMP threads add little to one page's time and
        // spin on cores the machine's other work wants, so its best went with the load.
        QProcessEnvironment oneThread = callerEnvironment;
        oneThread.insert(QStringLiteral("OMP_THREAD_LIMIT"), QStringLiteral("1"));
        const auto reference = [&] {
            run(QStringLiteral("tesseract"), { list, dir.filePath("out"), "--dpi", "300", "-l", "eng" },
                oneThread);
        };
        bench::compare("ocr-page", 1.1, ours, reference, 3);
    }

    if (searchableHere) {
        // The scan as a scanner writes it: one picture per page, no text.
        auto scan = SmartPDFDocument::create();
        for (int i = 0; i < pictures.size(); ++i) {
            QFile file(pictures[i]);
            file.open(QIODevice::ReadOnly);
            SmartImage picture = SmartImage::fromData(file.readAll());
            picture.setSize(QSizeF(picture.bitmap().width() * 72.0 / 300, picture.bitmap().height() * 72.0 / 300));
            scan->insertPage(SmartPDFPage::fromImage(picture), i);
        }
        const QString scanPath = dir.filePath("scan.pdf");
        {
            QFile out(scanPath);
            out.open(QIODevice::WriteOnly);
            out.write(scan->dataRepresentation().value_or(QByteArray()));
        }
        // As an import of the scan: its path by the file's size, its options (the first pages, one
        // job: imports of several scans recognise side by side), its output a file.
        const bool large = QFileInfo(scanPath).size() >= ZEImportOperation::largeFileBytes();
        const SearchablePDFOptions options;
        const QTemporaryDir output(QString::fromStdString(bench::outputFolderTemplate("belvora-bench-searchable")));
        const QString oursPath = output.filePath(QStringLiteral("ours.pdf"));
        const QString referencePath = output.filePath(QStringLiteral("ocrmypdf.pdf"));
        const auto ours = [&] {
            bool made = false;
            if (large) {
                made = makeSearchablePDFFile(scanPath, oursPath, {}, options) == SearchablePDFFile::written;
            } else {
                QFile in(scanPath);
                const std::optional<QByteArray> pdf = in.open(QIODevice::ReadOnly)
                    ? makeSearchablePDF(in.readAll(), QStringLiteral("application/pdf"), {}, options)
                    : std::nullopt;
                QFile out(oursPath);
                made = pdf && out.open(QIODevice::WriteOnly) && out.write(*pdf) == pdf->size();
            }
            if (!made)
                std::fprintf(stderr, "searchable-pdf: no result\n");
        };
        // The program keeps its engines between imports: the first is loaded before the timing.
        qmRecognizeText(QImage(pictures.front()).copy(0, 0, 600, 300), QSizeF(144, 72));
        const auto reference = [&] {
            run(QStringLiteral("ocrmypdf"), { "-q", "-j", QString::number(options.jobs), "--pages",
                QStringLiteral("1-%1").arg(options.pageLimit), "-l", "eng", "--output-type", "pdf", "--optimize", "0",
                "--force-ocr", scanPath, referencePath }, callerEnvironment);
        };
        std::printf("# searchable-pdf: %d of %d pages recognised, %d job(s), a %.1f MB scan read %s\n",
            std::min(options.pageLimit, kPages), kPages, options.jobs, QFileInfo(scanPath).size() / 1e6,
            large ? "from its file" : "into memory");
        bench::compare("searchable-pdf", 1.0, ours, reference, 3, [&] {
            QFile::remove(oursPath);
            QFile::remove(referencePath);
        });
    }
    }

importPdfs:
    if (wanted(names, "import-pdfs")) {
        // Real PDFs: the pages of three manuals, one file each.
        const QString pages = dir.filePath(QStringLiteral("pages"));
        QDir().mkpath(pages);
        const QStringList manuals { kGuide, QStringLiteral("/usr/share/doc/shared-mime-info/shared-mime-info-spec.pdf"),
            QStringLiteral("/usr/share/doc/libtasn1-doc/libtasn1.pdf") };
        for (int m = 0; m < manuals.size(); ++m)
            if (QFile::exists(manuals[m]))
                run(QStringLiteral("qpdf"), { "--split-pages", manuals[m], QStringLiteral("%1/m%2-%d.pdf").arg(pages).arg(m) });
        // And the guide again in two-page parts: other files of the same kind.
        run(QStringLiteral("qpdf"), { "--split-pages=2", kGuide, QStringLiteral("%1/pairs-%d.pdf").arg(pages) });
        QStringList files = QDir(pages).entryList({ "*.pdf" }, QDir::Files, QDir::Name);
        if (files.size() < 200) {
            std::fprintf(stderr, "import-pdfs: only %d pages\n", int(files.size()));
            return 1;
        }
        files = files.mid(0, 200);
        QList<QUrl> urls;
        for (const QString &f : files)
            urls.append(QUrl::fromLocalFile(pages + QLatin1Char('/') + f));
        qmInstallImportModule();
        int round = 0;
        std::shared_ptr<ZEBelvoraLibrary> library = bench::openNewLibrary(dir.filePath(QStringLiteral("lib%1").arg(round)));
        const QString copies = dir.filePath(QStringLiteral("copies"));
        // The reference's work on each file it is handed: hashed, copied, its text extracted.
        const QString script = dir.filePath(QStringLiteral("store.sh"));
        {
            QFile f(script);
            if (!f.open(QIODevice::WriteOnly))
                return 1;
            f.write("dest=$1; shift\n"
                    "for f; do\n"
                    "  sha256sum \"$f\" >/dev/null && cp \"$f\" \"$dest/\" && pdftotext \"$f\" \"$dest/${f##*/}.txt\" || exit 1\n"
                    "done\n");
        }
        QByteArray list;
        for (const QUrl &u : urls)
            list += QFile::encodeName(u.toLocalFile()) + '\0';
        int cores = 1;
        const auto ours = [&] {
            auto *import = dynamic_cast<ZEImport *>(library->importModule());
            auto session = std::make_shared<ZEImportSession>();
            import->addImport(urls, session);
            waitForImports(*import);
            if (session->importCount != int(urls.size()))
                std::fprintf(stderr, "import-pdfs: %d of %d imported\n", int(session->importCount), int(urls.size()));
        };
        const auto reference = [&] {
            QDir().mkpath(copies);
            QProcess xargs;
            xargs.start(QStringLiteral("xargs"),
                { "-0", "-P", QString::number(cores), "-n", QString::number((urls.size() + cores - 1) / cores), "sh",
                    script, copies });
            xargs.write(list);
            xargs.closeWriteChannel();
            if (!xargs.waitForFinished(600000) || xargs.exitCode() != 0)
                std::fprintf(stderr, "import-pdfs: the reference failed: %s\n", xargs.readAllStandardError().constData());
        };
        // Every run of ours imports into a fresh library (the same files again would be duplicates).
        const auto untimed = [&] {
            library->close();
            library.reset();
            QDir(dir.filePath(QStringLiteral("lib%1").arg(round))).removeRecursively();
            QDir(copies).removeRecursively();
            ++round;
            library = bench::openNewLibrary(dir.filePath(QStringLiteral("lib%1").arg(round)));
        };
        // The cores ours keeps busy, for the reference's workers: its processor time over its time, in
        // a warm run as the timed ones are (the first starts the script engines, which the rounds reuse).
        ours();
        untimed();
        {
            rusage before {}, after {};
            getrusage(RUSAGE_SELF, &before);
            QElapsedTimer took;
            took.start();
            ours();
            const double wall = double(took.nsecsElapsed()) / 1e9;
            getrusage(RUSAGE_SELF, &after);
            const auto secondsOf = [](const rusage &u) {
                return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
            };
            cores = std::clamp(int(std::lround((secondsOf(after) - secondsOf(before)) / std::max(wall, 1e-3))), 1,
                QThread::idealThreadCount());
            untimed();
            std::printf("# import-pdfs: ours kept %d cores busy, the reference runs %d workers\n", cores, cores);
        }
        // Our rounds scatter by a sixth with the host's load: a best of a dozen rounds holds from
        // run to run where one of five did not.
        bench::compare("import-pdfs", 1.5, ours, reference, 12, untimed);
        library->close();
    }

    if (wanted(names, "import-scans")) {
        // A7 pieces of the guide's pages at 300 dpi in grey (two side by side from the top of each
        // page), as JPEG files: receipts as a scanner gives them.
        const QString scans = dir.filePath(QStringLiteral("scans"));
        QDir().mkpath(scans);
        for (int quarter = 0; quarter < 2; ++quarter)
            run(QStringLiteral("pdftoppm"),
                { "-r", "300", "-gray", "-jpeg", "-jpegopt", "quality=85", "-x", QString::number(quarter * 874), "-y", "0",
                    "-W", "874", "-H", "1240", kGuide, QStringLiteral("%1/q%2").arg(scans).arg(quarter) });
        // Blank pieces come out the same: the library would take the second as a duplicate.
        QStringList files;
        QSet<QByteArray> seen;
        for (const QString &f : QDir(scans).entryList({ "q*.jpg" }, QDir::Files, QDir::Name)) {
            QFile file(scans + QLatin1Char('/') + f);
            if (!file.open(QIODevice::ReadOnly))
                continue;
            const QByteArray hash = QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
            if (!seen.contains(hash)) {
                seen.insert(hash);
                files << f;
            }
        }
        if (files.size() < 200) {
            std::fprintf(stderr, "import-scans: only %d scans\n", int(files.size()));
            return 1;
        }
        files = files.mid(0, 200);
        QList<QUrl> urls;
        auto scan = SmartPDFDocument::create();
        for (const QString &f : files) {
            const QString path = scans + QLatin1Char('/') + f;
            urls.append(QUrl::fromLocalFile(path));
            QFile file(path);
            file.open(QIODevice::ReadOnly);
            SmartImage picture = SmartImage::fromData(file.readAll());
            picture.setSize(QSizeF(picture.bitmap().width() * 72.0 / 300, picture.bitmap().height() * 72.0 / 300));
            scan->insertPage(SmartPDFPage::fromImage(picture), scan->pageCount());
        }
        // The same pages for ocrmypdf, which reads one PDF: the JPEGs embedded as they are.
        const QString scanPath = dir.filePath(QStringLiteral("scans.pdf"));
        {
            QFile out(scanPath);
            out.open(QIODevice::WriteOnly);
            out.write(scan->dataRepresentation().value_or(QByteArray()));
        }
        scan.reset();
        qmInstallImportModule();
        int round = 0;
        const auto folder = [&] { return dir.filePath(QStringLiteral("scanlib%1").arg(round)); };
        std::shared_ptr<ZEBelvoraLibrary> library = bench::openNewLibrary(folder());
        const auto ours = [&] {
            auto *import = dynamic_cast<ZEImport *>(library->importModule());
            auto session = std::make_shared<ZEImportSession>();
            import->addImport(urls, session);
            waitForImports(*import);
            if (session->importCount != int(urls.size()))
                std::fprintf(stderr, "import-scans: %d of %d imported\n", int(session->importCount), int(urls.size()));
        };
        const int cores = QThread::idealThreadCount();
        const auto reference = [&] {
            run(QStringLiteral("ocrmypdf"), { "-q", "-j", QString::number(cores), "-l", "eng", "--output-type", "pdf", "--optimize", "0", "--force-ocr", scanPath, dir.filePath("scans-ocrmypdf.pdf") }, callerEnvironment);
        };
        const auto untimed = [&] {
            library->close();
            library.reset();
            QDir(folder()).removeRecursively();
            ++round;
            library = bench::openNewLibrary(folder());
        };
        // Minutes a round: few rounds.
        bench::compare("import-scans", 1.0, ours, reference, 2, untimed);
        library->close();
    }
    qmEndTextRecognition();
    return 0;
}
