/*
 * Connects export, report and printing to the library: it installs the factories that make both
 * modules, fills a window's menu, and takes a PDF from the print dialog to a printer or a file.
 * The menu actions hold only a weak reference to the library and look its module up at each click.
 * What they act on is chosen by two functions that must agree, one filtering records, the other
 * filtering stored rows and laying unsaved changes over them. Printing goes from the dialog to the
 * printer it set up, then either to a PDF file or, with the options read from that printer, to the
 * printing system.
 */
#include "export/ui/ZEExportUi.h"

#include "export/ZEExport.h"
#include "export/ui/ExportDialogController.h"
#include "export/ui/ZEReport.h"
#include "foundation/QmError.h"
#include "foundation/QmFiles.h"
#include "foundation/QmInterop.h"
#include "foundation/QmLogger.h"
#include "foundation/VelKit.h"
#include "library/ZEBelvoraLibrary.h"
#include "library/ZELibraryModules.h"
#include "model/BaseSchema.h"
#include "model/DocumentSchema.h"
#include "platform/objectstore/QmManagedObjectContext.h"

#include "pdf/SmartPDFDocument.h"
#include "platform/print/QmPrintJob.h"

#include <QAction>
#include <QFile>
#include <QMenu>
#include <QPageRanges>
#include <QPageSize>
#include <QPointer>
#include <QPrintDialog>
#include <QPrintEngine>
#include <QPrinter>
#include <QPrinterInfo>
#include <QSet>

void qmInstallExport()
{
    ZELibraryModuleFactories factories = qmLibraryModuleFactories();
    factories.exporter = [](ZEBelvoraLibrary &library) -> std::shared_ptr<ZEExportModule> {
        // The module gets a weak reference: a shared one, held by a module that its library owns,
        // would keep both alive.
        auto exporter = std::make_shared<ZEExport>(library.weak_from_this());
        // The formatted PDF uses the paper of the default printer, as printing would.
        const QPageSize page = QPrinterInfo::defaultPrinter().defaultPageSize();
        // In points, so A4 gives 595 by 842. Without a valid default page size the exporter keeps
        // the paper size it was made with.
        if (page.isValid())
            exporter->paperSize = page.size(QPageSize::Point);
        return exporter;
    };
    factories.report = [](ZEBelvoraLibrary &library) -> std::shared_ptr<ZEReportModule> {
        return std::make_shared<ZEReport>(library.weak_from_this());
    };
    qmSetLibraryModuleFactories(std::move(factories));
}

void qmPrintPdfWithDialog(const QString &path, const QString &title, QWidget *parent, bool fitToPage, bool duplex)
{
    QPrinter printer;
    // Set before the dialog is made, so that it opens with the two-sided choice already in place.
    if (duplex)
        printer.setDuplex(QPrinter::DuplexLongSide);
    QPrintDialog dialog(&printer, parent);
    dialog.setOptions(QAbstractPrintDialog::PrintToFile | QAbstractPrintDialog::PrintShowPageSize
        | QAbstractPrintDialog::PrintPageRange | QAbstractPrintDialog::PrintCollateCopies);
    // The page choices are the file's own pages.
    const SmartPDFDocument::Ptr pdf = SmartPDFDocument::fromURL(path);
    // A file that does not open as a PDF, or has no pages, gives 1 to 1, which is still a valid
    // range for the dialog.
    dialog.setMinMax(1, pdf ? std::max(1, pdf->pageCount()) : 1);
    if (dialog.exec() != QDialog::Accepted)
        return;
    (void)qmPrintPdfOnPrinter(path, title, printer, parent, fitToPage);
}

QmPrintOptions qmPrintOptionsFor(const QPrinter &printer, bool fitToPage)
{
    QmPrintOptions options;
    // The dialog's further printing-system choices (page set, banners, hold, ...) are name/value
    // pairs in its engine's CUPS options; ours below replace any of the same name.
    if (QPrintEngine *engine = printer.printEngine()) {
        const QStringList cups = engine->property(QPrintEngine::PPK_CustomBase).toStringList();
        // The list alternates names and values; a last name without a value is dropped, so five
        // entries give two pairs.
        for (qsizetype i = 0; i + 1 < cups.size(); i += 2)
            options.extra.append({ cups[i].toUtf8(), cups[i + 1].toUtf8() });
    }
    options.copies = printer.copyCount();
    options.collate = printer.collateCopies();
    options.fitToPage = fitToPage;
    // DuplexAuto counts as one-sided. Long side and short side both turn two-sided on, and
    // shortEdge tells them apart.
    options.duplex = printer.duplex() != QPrinter::DuplexNone && printer.duplex() != QPrinter::DuplexAuto;
    options.shortEdge = printer.duplex() == QPrinter::DuplexShortSide;
    // Ranges still set on the printer count only when the user chose to print a range. Pages 1 to
    // 3 and 5 are passed as "1-3,5".
    if (printer.printRange() == QPrinter::PageRange && !printer.pageRanges().isEmpty())
        options.pageRanges = printer.pageRanges().toString();
    options.reverse = printer.pageOrder() == QPrinter::LastPageFirst;
    return options;
}

bool qmPrintPdfOnPrinter(
    const QString &path, const QString &title, const QPrinter &printer, QWidget * /*parent*/, bool fitToPage)
{
    // This way needs both PDF output and a file name; fitToPage plays no part in it, as nothing is
    // scaled.
    if (printer.outputFormat() == QPrinter::PdfFormat && !printer.outputFileName().isEmpty()) {
        // Print to File: the PDF as it is (the chosen pages only), not a raster of it.
        QString problem;
        QFile in(path);
        if (!in.open(QIODevice::ReadOnly)) {
            problem = in.errorString();
        } else {
            QByteArray bytes = in.readAll();
            const QPageRanges ranges = printer.printRange() == QPrinter::PageRange ? printer.pageRanges() : QPageRanges();
            if (!ranges.isEmpty()) {
                const SmartPDFDocument::Ptr pdf = SmartPDFDocument::fromData(bytes);
                std::optional<QByteArray> chosen;
                if (pdf) {
                    // From the last page to the first, so a removal does not shift the pages still
                    // to be tested. The ranges count from 1 and the document from 0: of four pages
                    // with the range 2-3, the indexes 3 and 0 are removed.
                    for (int i = pdf->pageCount() - 1; i >= 0; --i)
                        if (!ranges.contains(i + 1))
                            pdf->removePage(i);
                    // When no page is left, `chosen` stays empty; that becomes a problem to
                    // report, and no file is written.
                    if (pdf->pageCount() > 0)
                        chosen = pdf->dataRepresentation();
                }
                if (chosen)
                    bytes = *chosen;
                else
                    problem
                        = vel::lcText(QStringLiteral("The chosen pages could not be taken from the PDF."));
            }
            if (problem.isEmpty()) {
                try {
                    // A failed write is thrown; caught here, it ends in the same log line and
                    // alert as the other problems.
                    qmWriteFileAtomic(printer.outputFileName(), bytes);
                } catch (const QmError &e) {
                    problem = e.message();
                }
            }
        }
        if (!problem.isEmpty()) {
            qmLog().userWarn(QStringLiteral("#export cannot print to %1: %2").arg(printer.outputFileName(), problem));
            qmShowAlert(vel::lcText(QStringLiteral("The documents could not be printed.")), problem);
            return false;
        }
        return true;
    }
    const QmPrintResult result = qmPrintPdfFile(printer.printerName(), path, title, qmPrintOptionsFor(printer, fitToPage));
    if (!result.ok) {
        const QString reason
            = result.noPrinter ? vel::lcText(QStringLiteral("No printer is set up.")) : result.error;
        qmLog().userWarn(QStringLiteral("#export cannot print %1 on %2: %3").arg(path, printer.printerName(), reason));
        qmShowAlert(vel::lcText(QStringLiteral("The documents could not be printed.")), reason);
    }
    return result.ok;
}

namespace
{
// Export and report of the whole library need a document to act on; a count, not a fetch.
bool qmHasExportDocuments(ZEBelvoraLibrary &library)
{
    return library.moc() && library.moc()->qmCount(DocumentSchema::kEntity, qmPredicateActive()) > 0;
}
} // namespace

void qmAddExportMenuItem(QMenu *menu, ZEBelvoraLibrary *library, QWidget *window)
{
    QPointer<QWidget> parent = window;
    const std::weak_ptr<ZEBelvoraLibrary> weak = library->weak_from_this();
    QAction *item = menu->addAction(vel::lcText(QStringLiteral("Export…")));
    item->setObjectName(QStringLiteral("exportLibrary"));
    // The window is the connection's context, so the action does nothing once the window is gone.
    // The library can close earlier, hence the lock and the test of moc() at each click.
    QObject::connect(item, &QAction::triggered, window, [weak, parent] {
        const auto lib = weak.lock();
        ZEExport *exporter = lib ? ZEExport::of(*lib) : nullptr;
        if (!exporter || !lib->moc() || !parent)
            return;
        qmShowExportDialog(*exporter, qmLibraryExportUids(*lib), parent);
    });
    // Worked out each time the menu is about to show, since documents come and go between two
    // openings. isReady() is tested first, so a library that is not ready is not asked for a
    // count.
    QObject::connect(menu, &QMenu::aboutToShow, item, [item, weak] {
        const auto lib = weak.lock();
        item->setEnabled(lib && lib->isReady() && ZEExport::of(*lib) && qmHasExportDocuments(*lib));
    });

    QAction *report = menu->addAction(vel::lcText(QStringLiteral("Report…")));
    report->setObjectName(QStringLiteral("reportLibrary"));
    QObject::connect(report, &QAction::triggered, window, [weak, parent] {
        const auto lib = weak.lock();
        ZEReport *reporter = lib ? ZEReport::of(*lib) : nullptr;
        if (!reporter || !lib->moc() || !parent)
            return;
        reporter->showReport(qmLibraryExportDocuments(*lib), parent);
    });
    QObject::connect(menu, &QMenu::aboutToShow, report, [report, weak] {
        const auto lib = weak.lock();
        report->setEnabled(lib && lib->isReady() && ZEReport::of(*lib) && qmHasExportDocuments(*lib));
    });
}

QList<DocumentSchema *> qmLibraryExportDocuments(ZEBelvoraLibrary &library)
{
    QList<DocumentSchema *> documents;
    if (!library.moc())
        return documents;
    // The filter looks at the records as they are in memory, so a document archived but not yet
    // saved is already left out.
    for (DocumentSchema *doc : qmFetchRecords<DocumentSchema>(library.moc()))
        if (doc->qmIsActive() && !doc->busy())
            documents.append(doc);
    return documents;
}

QStringList qmLibraryExportUids(ZEBelvoraLibrary &library)
{
    QStringList uids;
    QmManagedObjectContext *moc = library.moc();
    if (!moc)
        return uids;
    // As qmFetchRecords has them: the stored records without unsaved changes in the store's order,
    // then those with changes as they now are.
    QSet<QString> changed;
    QList<const DocumentSchema *> shown;
    for (const QList<QmManagedObject *> &objects :
        { moc->updatedObjects(), moc->insertedObjects(), moc->deletedObjects() })
        for (QmManagedObject *object : objects)
            if (const auto *doc = dynamic_cast<const DocumentSchema *>(object)) {
                // Noted before the filter, whether or not the document qualifies. One that is
                // archived in memory but not yet in the store is then missing from `shown`, and
                // its outdated row is skipped below as well.
                changed.insert(doc->uid());
                if (!doc->isDeleted() && doc->qmIsActive() && !doc->busy())
                    shown.append(doc);
            }
    const QmFetchRequest request(DocumentSchema::kEntity, QmPredicate());
    (void)moc->fetchStoredColumns(request,
        { QStringLiteral("uid"), QStringLiteral("deleted_"), QStringLiteral("archived"),
            QStringLiteral("busy") },
        [&](const QmStoredRow &row) {
            // The values are read by their place in the column list above (1 deleted_, 2 archived,
            // 3 busy, 0 uid), so a change to that list must be followed here.
            if (row.integer(1) || row.integer(2) || row.integer(3))
                return;
            const QString uid = row.value(0).toString();
            if (!changed.contains(uid))
                uids.append(uid);
        });
    for (const DocumentSchema *doc : std::as_const(shown))
        uids.append(doc->uid());
    return uids;
}
