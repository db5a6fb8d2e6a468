// How long the window's event loop stalls while large files are worked on (a bound, not a
// comparison):
//   gui-stall  the longest time the GUI thread's event loop did not come round (a timer of 5 ms
//              on it, as a menu's click waits for it) while the scan of 1 GB of pictures only
//              (bench_bigimport's import-big-scan-memory input) imports into an open library, and
//              while a document of 10,000 pages (the ReportLab guide's, made by qpdf) is shown in
//              the detail view as a click on its row shows it, its first page drawn, then scrolled
//              to page 9,000 and drawn there (the middle of five such openings' longest); in ms / 200.
// The GUI thread runs its own event loop throughout, as the program's does.

#include "BenchProcess.h"
#include "BenchLibraryOpen.h"
#include "BenchSupport.h"
#include "BigScanPdf.h"
#include "PdfBenchWork.h"

#include "assets/DocumentAssets.h"
#include "foundation/QmDefaults.h"
#include "foundation/QmOperationQueue.h"
#include "import/ZEImport.h"
#include "library/ZEBelvoraLibrary.h"
#include "model/DocumentSchema.h"
#include "platform/objectstore/QmManagedObjectContext.h"
#include "viewer/ZEPDFDetailViewController.h"
#include "viewer/ZEPDFRenderCache.h"
#include "viewer/ZEPDFView.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace
{
const QString kManual = QStringLiteral("/usr/share/doc/python-reportlab-doc/reportlab-userguide.pdf");
constexpr qint64 kScanBytes = 1024LL * 1024 * 1024;

// Runs the event loop until `done` answers true (asked on every turn of the timer), `start`
// posted into it first; answers the longest gap between two turns of the 5 ms timer in ms.
double longestStall(const std::function<void()> &start, const std::function<bool()> &done, int limitSeconds)
{
    QEventLoop loop;
    QTimer tick;
    tick.setInterval(5);
    tick.setTimerType(Qt::PreciseTimer);
    QElapsedTimer since, all;
    double longest = 0;
    since.start();
    all.start();
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        longest = std::max(longest, double(since.nsecsElapsed()) / 1e6);
        since.restart();
        if (done() || all.elapsed() > limitSeconds * 1000LL)
            loop.quit();
    });
    tick.start();
    QTimer::singleShot(0, &loop, start);
    loop.exec();
    if (all.elapsed() > limitSeconds * 1000LL)
        std::fprintf(stderr, "gui-stall: the work did not end in %d s\n", limitSeconds);
    // One turn takes the timer's interval itself.
    return std::max(0.0, longest - 5);
}
} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (!bench::wanted("gui-stall"))
        return 0;
    if (!QFile::exists(kManual)) {
        std::fprintf(stderr, "missing %s (scripts/bench installs it)\n", qPrintable(kManual));
        return 1;
    }
    // The scan is bench_bigimport's, beside it.
    const QString inputs = QCoreApplication::applicationDirPath() + QStringLiteral("/inputs");
    QDir().mkpath(inputs);
    const QString scan = inputs + QStringLiteral("/scan-1g.pdf");
    if (QFileInfo(scan).size() < kScanBytes * 9 / 10
        && !testsupport::writeBigScanPdf(scan, kScanBytes, testsupport::BigScanText::none)) {
        std::fprintf(stderr, "gui-stall: cannot write %s\n", qPrintable(scan));
        return 1;
    }
    QTemporaryDir dir;
    QmDefaults defaults(dir.filePath(QStringLiteral("defaults.ini")));
    const QString tenK = dir.filePath(QStringLiteral("10k.pdf"));
    if (!bench::writeTenThousandPages(kManual, tenK))
        return 1;
    qmInstallImportModule();
    std::shared_ptr<ZEBelvoraLibrary> library = bench::openNewLibrary(dir.filePath(QStringLiteral("lib")));
    auto *import = dynamic_cast<ZEImport *>(library->importModule());
    if (!import) {
        std::fprintf(stderr, "gui-stall: the library has no import\n");
        return 1;
    }

    // The scan's import.
    auto session = std::make_shared<ZEImportSession>();
    QElapsedTimer took;
    took.start();
    const double importStall = longestStall([&] { import->addImport({ QUrl::fromLocalFile(scan) }, session); },
        [&] { return import->importQueue().operationCount() == 0 && took.elapsed() > 100; }, 900);
    const double importSeconds = double(took.elapsed()) / 1000;
    if (session->importCount != 1)
        std::fprintf(stderr, "gui-stall: the scan was not imported: %s\n",
            qPrintable(session->errorMessages.join(QStringLiteral("; "))));

    // The long document shown, then scrolled far down.
    QmManagedObjectContext *moc = library->moc();
    DocumentSchema *doc = qmCreateRecord<DocumentSchema>(moc, QStringLiteral("10K"));
    qmSetAsset(*doc, bench::read(tenK), QStringLiteral("10k"), QStringLiteral("application/pdf"));
    moc->qmSaveAndHandleError();
    ZEPDFDetailViewController detail(nullptr, library.get(), &defaults);
    detail.resize(1000, 1300);
    detail.show();
    ZEPDFView *view = detail.pdfView();
    enum { opening, scrolled, ended } step = opening;
    const auto shown = [&] { return view->document() && view->document()->pageCount() == 10000; };
    // Drawn: a page image arrived since the step began and none is on its way.
    int renders = 0;
    QObject::connect(view->renderCache(), &ZEPDFRenderCache::rendered, [&] { ++renders; });
    const auto drawn = [&] { return renders > 0 && view->renderCache()->pendingCount() == 0; };
    // The document is opened and scrolled five times, its longest stall the middle one of theirs: a
    // single opening's longest stall moved from 35 to 54 ms from run to run.
    std::vector<double> viewerStalls;
    for (int session = 0; session < 5; ++session) {
        step = opening;
        renders = 0;
        viewerStalls.push_back(longestStall(
            [&] { detail.setRepresentedObject(QVariant::fromValue<QmManagedObject *>(doc)); },
            [&] {
                if (step == opening && shown() && drawn()) {
                    renders = 0;
                    view->goToPage(8999);
                    step = scrolled;
                } else if (step == scrolled && drawn() && view->currentPage() == 8999) {
                    step = ended;
                }
                return step == ended;
            },
            120));
        if (step != ended)
            std::fprintf(stderr, "gui-stall: the long document was not shown and scrolled\n");
        // Closed, as a click on another row closes it, and its renders and reads ended.
        detail.setRepresentedObject(QVariant());
        view->renderCache()->clear();
        view->renderCache()->waitForIdle();
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();
    }
    std::string sessions;
    for (const double stall : viewerStalls)
        sessions += (sessions.empty() ? "" : ", ") + std::to_string(int(std::lround(stall)));
    std::nth_element(viewerStalls.begin(), viewerStalls.begin() + 2, viewerStalls.end());
    const double viewerStall = viewerStalls[2];
    detail.setRepresentedObject(QVariant());
    library->close();
    std::printf("# gui-stall: %.0f ms while the scan of %lld MB imported (%.1f s), %.0f ms while the document of "
                "10,000 pages opened and scrolled (the middle of %s ms)\n",
        importStall, QFileInfo(scan).size() / (1024 * 1024), importSeconds, viewerStall, sessions.c_str());
    std::printf("gui-stall ratio=%.3f target=1\n", std::max(importStall, viewerStall) / 200.0);
    std::fflush(stdout);
    return 0;
}
