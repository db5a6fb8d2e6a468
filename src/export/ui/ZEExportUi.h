#pragma once

#include <QList>
#include <QString>

class DocumentSchema;
class QMenu;
class QPrinter;
struct QmPrintOptions;
class QWidget;
class ZEBelvoraLibrary;

// Installs the exporter into the library module factories (keeping the other factories), so
// every library makes its ZEExport when it starts. GUI thread, before the first library opens.
void qmInstallExport();

// Prints a PDF file: the print dialog (two-sided preset when duplex), then the file as it is to
// CUPS (vector output, scaled down to fit unless fitToPage is false), or with "Print to File"
// copied to the chosen file. A failure is logged and shown through qmShowAlert(). GUI thread.
void qmPrintPdfWithDialog(
    const QString &path, const QString &title, QWidget *parent, bool fitToPage = true, bool duplex = false);
// What the printing system gets from the printer the dialog set up: copies, collation, two-sided,
// the chosen pages, reverse order and the dialog's own further options; fitToPage as given.
QmPrintOptions qmPrintOptionsFor(const QPrinter &printer, bool fitToPage);
// The part after the dialog, on the printer it set up (to a file: only the chosen pages); false
// after a failure (logged and shown).
bool qmPrintPdfOnPrinter(const QString &path, const QString &title, const QPrinter &printer, QWidget *parent,
    bool fitToPage = true);

// Adds "Export…" and "Report…" to a library window's menu: the options sheet and export, or the
// report, of every document that is neither deleted, archived nor busy. Disabled while the
// library has no exporter or report.
void qmAddExportMenuItem(QMenu *menu, ZEBelvoraLibrary *library, QWidget *window);

// The documents the library's own export and report take: neither deleted, archived nor busy.
QList<DocumentSchema *> qmLibraryExportDocuments(ZEBelvoraLibrary &library);
// Their uids in the same order, read from the store without making their records (unsaved
// changes as shown).
QStringList qmLibraryExportUids(ZEBelvoraLibrary &library);
