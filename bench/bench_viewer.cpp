// The PDF pane against the tools doing the same work, on real files (the ReportLab user guide of
// scripts/bench, made into scans by pdftoppm):
//   pdf-view-render  the pages shown while scrolling a 100-page 150 dpi scan at 150 %, top to bottom
//                    vs  pdftoppm -r 108 on the same file (its pages to the standard output, thrown
//                        away: ours writes no files either)
//   viewer-open-10k  a stored document of 10,000 pages (the guide's, made by qpdf) shown in the detail
//                    view of an open library, as a click on its row shows it, until its first page is
//                    drawn at 150 dpi (the asset read, the page view's document loaded, page 1 rendered)
//                    vs  pdftoppm -r 150 -f 1 -l 1 on the file (to the standard output, thrown away)
//   overlay-render   one render of the found-value buttons of three pages (words, script, buttons)
//                    vs  pdftotext -bbox-layout on those pages plus a call of the field script's entry
//                        for each page's words in a bare QJSEngine that has evaluated the script once,
//                        as ours keeps its engine
//   page-edit-store  one page of a 50 MB scan turned and stored as a new asset of an open library
//                    vs  qpdf --rotate=+90:1 on the same file
// Arguments: names of lines to run (all when none).

#include "BenchProcess.h"
#include "BenchSupport.h"

#include "assets/AssetInfo.h"
#include "assets/DocumentAssets.h"
#include "assets/QmAssetLibrary.h"
#include "foundation/QmDefaults.h"
#include "foundation/QmOperationQueue.h"
#include "foundation/QmUID.h"
#include "library/ZEBelvoraLibrary.h"
#include "library/ZELibraryModules.h"
#include "model/BelvoraModel.h"
#include "model/DocumentSchema.h"
#include "pdf/SmartPDFDocumentManagerGeneric.h"
#include "platform/jsengine/JavascriptApi.h"
#include "platform/objectstore/QmManagedObjectContext.h"
#include "storage/QmStorage.h"
#include "viewer/ZEPDFController.h"
#include "viewer/ZEPDFDetailViewController.h"
#include "viewer/ZEPDFRenderCache.h"
#include "viewer/ZEPDFView.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QJSEngine>
#include <QProcess>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QThreadPool>

#include <cstdio>
#include <functional>

namespace
{

const QString kManual = QStringLiteral("/usr/share/doc/python-reportlab-doc/reportlab-userguide.pdf");

using bench::run;

QByteArray read(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void write(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(bytes);
}

// `pages` A4 image pages made of the guide's first pages rendered at dpi as JPEG, repeated in
// turn when the guide gives fewer.
QByteArray makeScan(const QString &folder, int pages, int distinct, int dpi, int quality)
{
    const QString prefix = folder + QStringLiteral("/scan") + QString::number(dpi);
    // The page pictures are made once per resolution.
    if (QDir(folder).entryList({ QStringLiteral("scan%1-*.jpg").arg(dpi) }, QDir::Files).isEmpty()
        && !run("pdftoppm", { "-r", QString::number(dpi), "-f", "1", "-l", QString::number(distinct), "-jpeg", "-jpegopt",
            QStringLiteral("quality=%1").arg(quality), kManual, prefix }))
        return {};
    const QStringList names = QDir(folder).entryList({ QStringLiteral("scan%1-*.jpg").arg(dpi) }, QDir::Files, QDir::Name);
    if (names.isEmpty())
        return {};
    SmartPDFDocumentManagerGeneric manager;
    for (int i = 0; i < pages; ++i) {
        QmPdfImagePage page;
        page.jpegData = read(folder + QLatin1Char('/') + names[i % names.size()]);
        const QImage image = QImage::fromData(page.jpegData, "JPEG");
        page.pixelWidth = image.width();
        page.pixelHeight = image.height();
        page.components = 3;
        page.pointSize = QSizeF(image.width() * 72.0 / dpi, image.height() * 72.0 / dpi);
        manager.insert(SmartPDFDocument::fromData(QmPdfSource::fromImage(page)->bytes()));
    }
    return manager.dataRepresentation().value_or(QByteArray());
}

// An input made once beside the program and kept for the line's other processes and later runs:
// the kept file when it has at least `least` bytes, else what `make` gives, kept.
QByteArray keptInput(const QString &name, qint64 least, const std::function<QByteArray()> &make)
{
    const QString inputs = QCoreApplication::applicationDirPath() + QStringLiteral("/inputs");
    QDir().mkpath(inputs);
    QByteArray bytes = read(inputs + QLatin1Char('/') + name);
    if (bytes.size() < least) {
        bytes = make();
        write(inputs + QLatin1Char('/') + name, bytes);
    }
    return bytes;
}

std::shared_ptr<ZEBelvoraLibrary> openLibrary(const QString &folder)
{
    const QString path = folder + QStringLiteral("/Bench.belvora");
    QDir().mkpath(path);
    QmStorageSystem storage(QUrl::fromLocalFile(path));
    storage.writeReadme();
    storage.createInfoFile(qmUUID(), qmUUID(), std::nullopt);
    ZEBelvoraLibrary::DeviceOptions options;
    options.dataFolder = QUrl::fromLocalFile(folder + QStringLiteral("/data/"));
    auto library = ZEBelvoraLibrary::make(options);
    QEventLoop loop;
    QObject::connect(library.get(), &ZEBelvoraLibrary::stateChanged, &loop, [&](LibraryState s) {
        if (s == LibraryState::ready)
            loop.quit();
    });
    library->open(QUrl::fromLocalFile(path + QLatin1Char('/')));
    if (!library->isReady())
        loop.exec();
    return library;
}

void waitForQueue(QmOperationQueue &queue)
{
    while (queue.operationCount() > 0)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QCoreApplication::processEvents();
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList only = app.arguments().mid(1);
    auto wanted = [&](const char *name) {
        return (only.isEmpty() || only.contains(QLatin1String(name))) && bench::wanted(name);
    };
    if (!QFile::exists(kManual)) {
        std::fprintf(stderr, "missing %s (scripts/bench installs it)\n", qPrintable(kManual));
        return 1;
    }
    QTemporaryDir tmp;
    QmDefaults defaults(tmp.filePath(QStringLiteral("defaults.ini")));

    if (wanted("pdf-view-render")) {
        const QByteArray scan
            = keptInput(QStringLiteral("viewer-scan100.pdf"), 1, [&] { return makeScan(tmp.path(), 100, 10, 150, 90); });
        const QString in = tmp.filePath(QStringLiteral("scan100.pdf"));
        write(in, scan);
        ZEPDFView view(nullptr, &defaults);
        view.resize(1000, 1300);
        view.setDisplayMode(1);
        view.setDocument(SmartPDFDocument::fromData(scan));
        view.setScaleFactor(1.5);
        bench::compare(
            "pdf-view-render", 1.0,
            [&] {
                view.verticalScrollBar()->setValue(0);
                for (int i = 0; i < view.document()->pageCount(); ++i) {
                    view.verticalScrollBar()->setValue(int(view.pageViewportRect(i).top() + view.verticalScrollBar()->value()));
                    view.renderVisibleNow();
                }
            },
            [&] { bench::runDiscardingOutput("pdftoppm", { "-r", "108", in }); }, 5,
            [&] { view.renderCache()->clear(); });
    }

    if (wanted("overlay-render")) {
        const QString three = tmp.filePath(QStringLiteral("three.pdf"));
        run("qpdf", { "--empty", "--pages", kManual, "1-3", "--", three });
        const QByteArray bytes = read(three);
        std::unique_ptr<QmCoreDataStack> stack
            = qmSetupCoreDataStack(tmp.filePath(QStringLiteral("db/database-21.sqlite")), std::make_shared<AppWorkspace>());
        DocumentSchema *doc = qmCreateRecord<DocumentSchema>(stack->moc(), QStringLiteral("BENCH"));
        auto detail = std::make_unique<ZEPDFDetailViewController>(nullptr, nullptr, &defaults);
        detail->resize(1000, 1300);
        detail->pdfView()->setDisplayMode(1);
        detail->setRepresentedObject(QVariant::fromValue<QmManagedObject *>(doc));
        detail->pdfController()->setAssetData(bytes);
        const QString script = JavascriptApi::getScript(QStringLiteral("dump02")).value_or(QString());
        // Each page's words as the script reads them, one call a page as ours makes.
        QStringList pagesJson;
        for (int p = 0; p < 3; ++p) {
            SmartFoundDocument found;
            found.pages = QList<SmartFoundPage>{ detail->pdfController()->pdfDoc()->page(p)->extractFoundWords() };
            pagesJson.append(found.jsonString());
        }
        const QString html = tmp.filePath(QStringLiteral("bbox.html"));
        int buttons = 0;
        // A bare engine has no globalThis, which the script defines its entries on.
        QJSEngine engine;
        engine.evaluate(QStringLiteral("var globalThis = this;"));
        const QJSValue evaluated = engine.evaluate(script);
        QJSValue entry = engine.globalObject().property(QStringLiteral("hostParseFound"));
        const QJSValue probe = entry.call({ pagesJson.value(0), QJSValue() });
        if (evaluated.isError() || !entry.isCallable() || !probe.property(QStringLiteral("success")).toBool()) {
            std::fprintf(stderr, "overlay-render: the field script does not answer in a bare engine: %s\n",
                qPrintable(evaluated.isError() ? evaluated.toString() : probe.toString()));
            return 1;
        }
        bench::compare(
            "overlay-render", 1.0,
            [&] {
                detail->pdfController()->render();
                buttons = int(detail->pdfController()->overlays().size());
            },
            [&] {
                run("pdftotext", { "-f", "1", "-l", "3", "-bbox-layout", three, html });
                for (const QString &json : pagesJson) {
                    QJSValue result = entry.call({ json, QJSValue() });
                    bench::keep(&result);
                }
            },
            7);
        if (buttons == 0)
            std::fprintf(stderr, "overlay-render: no buttons were made\n");
        detail.reset();
        stack->close();
    }

    // In processes of its own: in one whole run in a few, every round of ours took 0.087 s where it takes
    // 0.044 to 0.054 s in others, the reference's the same in both.
    if (wanted("viewer-open-10k") && bench::ownProcesses("viewer-open-10k")) {
        const QString tenK = tmp.filePath(QStringLiteral("10k.pdf"));
        if (!bench::writeTenThousandPages(kManual, tenK))
            return 1;
        std::shared_ptr<ZEBelvoraLibrary> library = openLibrary(tmp.filePath(QStringLiteral("open")));
        QmManagedObjectContext *moc = library->moc();
        DocumentSchema *doc = qmCreateRecord<DocumentSchema>(moc, QStringLiteral("10K"));
        qmSetAsset(*doc, read(tenK), QStringLiteral("10k"), QStringLiteral("application/pdf"));
        moc->qmSaveAndHandleError();
        ZEPDFDetailViewController detail(nullptr, library.get(), &defaults);
        detail.resize(1000, 1300);
        detail.show();
        ZEPDFView *view = detail.pdfView();
        view->setDisplayMode(1);
        view->setScaleFactor(150.0 / 72.0);
        const auto show = [&] {
            detail.setRepresentedObject(QVariant::fromValue<QmManagedObject *>(doc));
            while (!view->document() || view->document()->pageCount() == 0)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
            view->verticalScrollBar()->setValue(0);
            return view->renderVisibleNow();
        };
        if (!show() || view->document()->pageCount() != 10000 || view->renderDpi() != 150)
            std::fprintf(stderr, "viewer-open-10k: %d pages shown at %d dpi\n",
                view->document() ? view->document()->pageCount() : 0, view->renderDpi());
        bench::compare(
            "viewer-open-10k", 1.5, [&] { (void)show(); },
            [&] { bench::runDiscardingOutput("pdftoppm", { "-r", "150", "-f", "1", "-l", "1", tenK }); }, 9,
            [&] {
                detail.setRepresentedObject(QVariant());
                view->renderCache()->clear();
                // A click comes after the last document's page renders and size reads have ended,
                // not into them.
                view->renderCache()->waitForIdle();
                QThreadPool::globalInstance()->waitForDone();
                QCoreApplication::processEvents();
            });
        detail.setRepresentedObject(QVariant());
        library->close();
    }

    // In processes of its own: ours met a best of 0.096 s in one process and 0.106 s in another.
    if (wanted("page-edit-store") && bench::ownProcesses("page-edit-store")) {
        // About 50 MB: 300 dpi pages of high JPEG quality.
        const QByteArray scan = keptInput(QStringLiteral("viewer-scan50.pdf"), 48ll << 20, [&] {
            QByteArray made;
            for (int pages = 6; pages <= 200; pages += 6) {
                made = makeScan(tmp.path(), pages, 24, 300, 95);
                if (made.size() >= 48ll << 20 || made.isEmpty())
                    break;
            }
            return made;
        });
        const QString in = tmp.filePath(QStringLiteral("scan50.pdf"));
        const QString out = tmp.filePath(QStringLiteral("scan50-turned.pdf"));
        write(in, scan);
        std::fprintf(stderr, "page-edit-store: %.1f MB\n", scan.size() / 1048576.0);
        std::shared_ptr<ZEBelvoraLibrary> library = openLibrary(tmp.path());
        QmManagedObjectContext *moc = library->moc();
        DocumentSchema *doc = qmCreateRecord<DocumentSchema>(moc, QStringLiteral("SCAN"));
        const QString original = qmSetAsset(*doc, scan, QStringLiteral("scan"), QStringLiteral("application/pdf"));
        moc->qmSaveAndHandleError();
        auto detail = std::make_unique<ZEPDFDetailViewController>(nullptr, library.get(), &defaults);
        detail->setRepresentedObject(QVariant::fromValue<QmManagedObject *>(doc));
        QmOperationQueue &queue = library->importModule()->importQueue();
        std::shared_ptr<QmAssetLibrary> assets = qmAssetLibraryOf(*doc);
        const QString originalFile = assets->assetFilePath(assetInfoFromAssetUrl(original).value()).value_or(QString());
        bench::compare(
            "page-edit-store", 2.0,
            [&] {
                QmContextMenuItem item(QStringLiteral("turn"));
                detail->pdfView()->setCurrentPageIndex(0);
                detail->pdfView()->doPDFPageRotateRight(&item);
                waitForQueue(queue);
            },
            [&] { run("qpdf", { "--rotate=+90:1", in, out }); }, 5,
            [&] {
                // Only the newest stored asset is kept, so the disk does not fill up.
                const QString current = qmAsset(*doc).value_or(QString());
                const QString keep = assets->assetFilePath(assetInfoFromAssetUrl(current).value()).value_or(QString());
                const QFileInfo folder(keep);
                for (const QFileInfo &f : folder.dir().entryInfoList(QDir::Files))
                    if (f.absoluteFilePath() != keep && f.absoluteFilePath() != originalFile)
                        QFile::remove(f.absoluteFilePath());
                QFile::remove(out);
            });
        detail.reset();
        library->close();
    }
    return 0;
}
