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

#include "platform/print/QmPrintJob.h"

#include <QAction>
#include <QFile>
#include <QMenu>
#include <QPageSize>
#include <QPointer>
#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>

void qmInstallExport()
{
    ZELibraryModuleFactories factories = qmLibraryModuleFactories();
    factories.exporter = [](ZEBelvoraLibrary &library) -> std::shared_ptr<ZEExportModule> {
        auto exporter = std::make_shared<ZEExport>(library.weak_from_this());
        // The formatted PDF uses the paper of the default printer, as printing would.
        const QPageSize page = QPrinterInfo::defaultPrinter().defaultPageSize();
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
    if (duplex)
        printer.setDuplex(QPrinter::DuplexLongSide);
    QPrintDialog dialog(&printer, parent);
    dialog.setOptions(QAbstractPrintDialog::PrintToFile | QAbstractPrintDialog::PrintShowPageSize);
    if (dialog.exec() != QDialog::Accepted)
        return;
    (void)qmPrintPdfOnPrinter(path, title, printer, parent, fitToPage);
}

bool qmPrintPdfOnPrinter(
    const QString &path, const QString &title, const QPrinter &printer, QWidget * /*parent*/, bool fitToPage)
{
    if (printer.outputFormat() == QPrinter::PdfFormat && !printer.outputFileName().isEmpty()) {
        // Print to File: the PDF as it is, not a raster of it.
        QString problem;
        QFile in(path);
        if (!in.open(QIODevice::ReadOnly)) {
            problem = in.errorString();
        } else {
            try {
                qmWriteFileAtomic(printer.outputFileName(), in.readAll());
            } catch (const QmError &e) {
                problem = e.message();
            }
        }
        if (!problem.isEmpty()) {
            qmLog().userWarn(QStringLiteral("#export cannot print to %1: %2").arg(printer.outputFileName(), problem));
            qmShowAlert(vel::lc(QStringLiteral("The documents could not be printed.")), problem);
            return false;
        }
        return true;
    }
    QmPrintOptions options;
    options.copies = printer.copyCount();
    options.fitToPage = fitToPage;
    options.duplex = printer.duplex() != QPrinter::DuplexNone;
    const QmPrintResult result = qmPrintPdfFile(printer.printerName(), path, title, options);
    if (!result.ok) {
        const QString reason = result.noPrinter ? vel::lc(QStringLiteral("No printer is set up.")) : result.error;
        qmLog().userWarn(QStringLiteral("#export cannot print %1 on %2: %3").arg(path, printer.printerName(), reason));
        qmShowAlert(vel::lc(QStringLiteral("The documents could not be printed.")), reason);
    }
    return result.ok;
}

void qmAddExportMenuItem(QMenu *menu, ZEBelvoraLibrary *library, QWidget *window)
{
    QPointer<QWidget> parent = window;
    const std::weak_ptr<ZEBelvoraLibrary> weak = library->weak_from_this();
    QAction *item = menu->addAction(vel::lc(QStringLiteral("Export…")));
    QObject::connect(item, &QAction::triggered, window, [weak, parent] {
        const auto lib = weak.lock();
        ZEExport *exporter = lib ? ZEExport::of(*lib) : nullptr;
        if (!exporter || !lib->moc() || !parent)
            return;
        qmShowExportDialog(*exporter, qmLibraryExportDocuments(*lib), parent);
    });
    QObject::connect(menu, &QMenu::aboutToShow, item, [item, weak] {
        const auto lib = weak.lock();
        item->setEnabled(lib && lib->isReady() && ZEExport::of(*lib));
    });

    QAction *report = menu->addAction(vel::lc(QStringLiteral("Report…")));
    QObject::connect(report, &QAction::triggered, window, [weak, parent] {
        const auto lib = weak.lock();
        ZEReport *reporter = lib ? ZEReport::of(*lib) : nullptr;
        if (!reporter || !lib->moc() || !parent)
            return;
        reporter->showReport(qmLibraryExportDocuments(*lib), parent);
    });
    QObject::connect(menu, &QMenu::aboutToShow, report, [report, weak] {
        const auto lib = weak.lock();
        report->setEnabled(lib && lib->isReady() && ZEReport::of(*lib));
    });
}

QList<DocumentSchema *> qmLibraryExportDocuments(ZEBelvoraLibrary &library)
{
    QList<DocumentSchema *> documents;
    if (!library.moc())
        return documents;
    for (DocumentSchema *doc : qmFetchRecords<DocumentSchema>(library.moc()))
        if (doc->qmIsActive() && !doc->busy())
            documents.append(doc);
    return documents;
}
