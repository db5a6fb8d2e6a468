#pragma once

// The dashboard beside the document list: the web page over the list's documents, with its
// actions: export and the report sheet of the documents in view, the page as PDF (A4, 36-point margins; when
// the PDF cannot be made the print dialog is offered instead), print, the net/gross switch, and the VAT
// return (shown only when a program is registered for figures files). GUI thread.

#include "web/ui/QmWebScreenView.h"

#include <functional>

class QCheckBox;
class QPrinter;
class QToolButton;
class QmDocumentSelectionSource;
class ZEDashboardVueWeb;

class ZEDashboardVue : public QmWebScreenView
{
    Q_OBJECT
public:
    ZEDashboardVue(const std::shared_ptr<ZEBelvoraLibrary> &library, std::shared_ptr<QmDocumentSelectionSource> source,
        QWidget *parent = nullptr);
    ~ZEDashboardVue() override;

    ZEDashboardVueWeb *dashboard() const;
    QToolButton *taxButton() const { return m_tax; }

    Q_INVOKABLE void doExport(QObject *sender = nullptr);
    // The library's report sheet for the documents in view (nothing without a report object).
    Q_INVOKABLE void doReport(QObject *sender = nullptr);
    Q_INVOKABLE void doSaveDashboardAsPDF(QObject *sender = nullptr);
    Q_INVOKABLE void doPrintDashboard(QObject *sender = nullptr);
    Q_INVOKABLE void doTax(QObject *sender = nullptr);

    // Whether a program opens figures files ("*.steuerimport").
    static bool isTaxAppInstalled();

    // The end of doSaveDashboardAsPDF: asks where to save the page's PDF and writes it there (a
    // failed write is alerted); empty bytes (the engine could not make the PDF) offer printing.
    void savePdf(const QByteArray &pdf);

    // What the PDF and print actions ask the user (by default dialogs on the dashboard's window;
    // tests replace them).
    struct Prompts {
        std::function<bool(QWidget *window)> offerPrint; // the PDF failed: print instead?
        std::function<QString(QWidget *window)> pdfPath; // where to save; empty: cancelled
        std::function<void(QWidget *window, const QString &reason)> saveFailed;
        std::function<bool(QWidget *window, QPrinter *printer)> printDialog; // false: cancelled
    };
    Prompts prompts;

private:
    QToolButton *m_tax = nullptr;
    QCheckBox *m_net = nullptr;
};
