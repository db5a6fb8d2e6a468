#pragma once

#include "library/ZELibraryModules.h"

#include <QDialog>
#include <QFont>
#include <QPointer>
#include <QStringList>

#include <memory>

class DocumentSchema;
class LocalSchema;
class QCheckBox;
class QLineEdit;
class QScrollArea;
class SFPrintDocument;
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
// GUI thread.
class ZEReportController : public QDialog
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
    // once the pages are handed over (attach off).
    void doPrintReport();
    // Save: asks for the file, writes it (an existing file goes to the Trash first), closes.
    void doSaveDocument();
    // Writes the report PDF to the path (attach on: joined with the documents). Answers false
    // (shown to the user) when nothing could be written.
    bool writeReport(const QString &path);

private:
    void loadSettings();
    void settingsDidChange();
    QList<DocumentSchema *> documents() const;
    LocalSchema *settings() const;
    // The documents' PDFs after the report's own pages, in one file; empty text or the reason.
    QString joinAttachments(const QByteArray &report, const QString &path);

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
