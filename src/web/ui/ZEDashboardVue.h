#pragma once

// The dashboard beside the document list: the web page over the list's documents, with its
// actions: export of the documents in view, the page as PDF (A4, 36-point margins; when the PDF
// cannot be made the print dialog is offered instead), print, the net/gross switch, and the VAT
// return (shown only when a program is registered for figures files). GUI thread.

#include "web/ui/QmWebScreenView.h"

class QCheckBox;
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
    Q_INVOKABLE void doSaveDashboardAsPDF(QObject *sender = nullptr);
    Q_INVOKABLE void doPrintDashboard(QObject *sender = nullptr);
    Q_INVOKABLE void doTax(QObject *sender = nullptr);

    // Whether a program opens figures files ("*.steuerimport").
    static bool isTaxAppInstalled();

private:
    void savePdf(const QByteArray &pdf);

    QToolButton *m_tax = nullptr;
    QCheckBox *m_net = nullptr;
};
