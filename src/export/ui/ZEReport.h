#pragma once

#include "library/ZELibraryModules.h"
#include "uikit/SFPrintDocument.h"

#include <QDialog>
#include <QFont>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <memory>

class DocumentSchema;
class LocalSchema;
class QCheckBox;
class QLineEdit;
class QScrollArea;
class ZEBelvoraLibrary;
class ZEColumnsConfigViewController;
class ZEPrintDocumentSectionDefault;
class ZEReportController;

// The library's report: opens one report sheet at a time for a set of documents.
// GUI thread. Made by the module factory that qmInstallExport() installs.
class ZEReport : public ZEReportModule
{
public:
    explicit ZEReport(std::weak_ptr<ZEBelvoraLibrary> library);
    ~ZEReport() override;
    // The library's report object, or null.
    static ZEReport *of(const ZEBelvoraLibrary &library);
    // Opens the report sheet (window-modal on `window`) for the documents, unless one is open;
    // without a window nothing is shown.
    void showReport(const QList<DocumentSchema *> &documents, QWidget *window);
    ZEReportController *reportController() const { return m_controller; }

private:
    std::weak_ptr<ZEBelvoraLibrary> m_library;
    QPointer<ZEReportController> m_controller;
};

// The report sheet: the documents as paginated table pages exactly as they print (one row per
// document, the report's columns, an optional summary row), with a title, signed amounts, the
// summary, landscape paper, the documents' PDFs appended (as they are or formatted), the column
// list, Print, Save as PDF and Cancel.
//
// Its options live in this device's settings record ("lReportTitle", "lReportSign",
// "lReportSum", "lReportLandscape", "lReportAttach", "lReportAttachFormatted", and the columns
// in "lReportColumns"): every change is stored and rebuilds the pages. Documents are held by uid.
//
// Sums are always of the signed normalised values, whatever the sign option of the rows.
//
// Saves run on the print document's queue, a worker, under its busy window (progress and Cancel;
// shown on the window the sheet belongs to, so it outlives a sheet closed by Save): the report's
// pages, and with attachments the documents' PDFs (or their formatted pages) joined after them.
// A save queued before the sheet closes still runs. Nothing readable to join, a failed write or
// an unreadable report is shown in an alert; a cancelled save writes nothing.
// GUI thread.
class ZEReportController : public QDialog, public SFPrintDocumentDelegate
{
    Q_OBJECT
public:
    ZEReportController(std::weak_ptr<ZEBelvoraLibrary> library, QWidget *parent = nullptr);
    ~ZEReportController() override;

    void setDocuments(const QList<DocumentSchema *> &documents);
    // The pages of the current documents and options (made again on every change).
    void rebuildReport();
    SFPrintDocument *printDocument() const { return m_printDocument; }
    ZEPrintDocumentSectionDefault *section() const { return m_section; }
    ZEColumnsConfigViewController *columnsView() const { return m_columns; }
    QLineEdit *titleField() const { return m_title; }
    QCheckBox *checkBox(const QString &key) const;

    // Print: the pages (with attach on, the joined PDF) through the print dialog; the sheet closes
    // once the pages are handed over (attach off) and stays open with attach on.
    void doPrintReport();
    // Save: the save panel, then the sheet closes (code 2), also when the panel was cancelled.
    void doSaveDocument();
    // Save As: the save panel only; the sheet stays open.
    void saveDocumentAs();
    // The save panel (window-modal, returns at once): an existing file or folder at the chosen
    // path goes to the Trash, then the report is written there. `then` runs when the panel ends.
    void runSavePanel(std::function<void()> then = {});
    // Queues writing the report PDF to the path on the print document's queue (attach on: joined
    // with the documents); answers whether it was queued. writeFinished() tells the end; a
    // failure has been shown to the user.
    bool writeReport(const QString &path);
    // The path of a save's (or a print's joined) file and its outcome (false also when
    // cancelled). Not sent for a save cancelled before it began.
    Q_SIGNAL void writeFinished(const QString &path, bool ok);

    // SFPrintDocumentDelegate
    bool presentProgressWindow(SFPrintDocument *document, QWidget *window) override;

private:
    // Attach off: prints (closing the sheet, code 1) or writes `path`. Attach on: queues the join
    // into `path`, or for printing into a temporary file that is printed and removed.
    bool finishReport(const QString &path, bool print);
    void closeSheet(int code);
    void loadSettings();
    void settingsDidChange();
    QList<DocumentSchema *> documents() const;
    LocalSchema *settings() const;
    bool queueJoin(const QString &path, bool print);

    std::weak_ptr<ZEBelvoraLibrary> m_library;
    QStringList m_uids;
    QFont m_baseFont;
    bool m_initializing = true;
    QLineEdit *m_title = nullptr;
    QList<std::pair<QString, QCheckBox *>> m_boxes;
    ZEColumnsConfigViewController *m_columns = nullptr;
    QScrollArea *m_scroll = nullptr;
    SFPrintDocument *m_printDocument = nullptr;
    ZEPrintDocumentSectionDefault *m_section = nullptr;
};
