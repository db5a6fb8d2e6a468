/*
 * Adds a row of actions above the dashboard page and carries them out natively. Export, report and
 * VAT return work on the records the selection source gives at the moment of the click, while PDF
 * and print work on the page as rendered. The PDF path runs through several asynchronous steps
 * into savePdf(), which can fall back to printing. Questions about PDF and print go through the
 * replaceable prompts; the VAT return opens its own message boxes and asks for the disclaimer
 * before it writes a file.
 */
#include "web/ui/ZEDashboardVue.h"

#include "export/ZEExport.h"
#include "export/ui/ExportDialogController.h"
#include "export/ui/ZEReport.h"
#include "foundation/QmDefaults.h"
#include "foundation/QmFiles.h"
#include "foundation/QmLogger.h"
#include "foundation/QmURL.h"
#include "foundation/VelKit.h"
#include "library/QmDocumentSelectionSource.h"
#include "library/ZEBelvoraLibrary.h"
#include "platform/webview/QmWebEngine.h"
#include "web/VueScreenEngine.h"
#include "web/ZEDashboardVueWeb.h"
#include "web/ZEVatReturn.h"

#include <QCheckBox>
#include <QPushButton>
#include <QDateTime>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPageLayout>
#include <QPageSize>
#include <QPointer>
#include <QPrintDialog>
#include <QPrinter>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWebEngineView>

namespace
{
const QString kFiguresType = QStringLiteral("application/x-steuerimport");

QToolButton *button(QWidget *parent, const QString &text, const QString &icon)
{
    auto *b = new QToolButton(parent);
    b->setText(text);
    b->setIcon(QIcon::fromTheme(icon));
    b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    b->setAutoRaise(true);
    return b;
}
} // namespace

ZEDashboardVue::ZEDashboardVue(const std::shared_ptr<ZEBelvoraLibrary> &library,
    std::shared_ptr<QmDocumentSelectionSource> source, QWidget *parent)
    : QmWebScreenView(
          [&] {
              // The base constructor ends by loading the start page, so the screen must have its
              // selection source before it is handed over; setting it in the body below would come
              // after that load has begun.
              auto screen = std::make_unique<ZEDashboardVueWeb>(library);
              screen->setSelectionSource(std::move(source));
              return std::unique_ptr<VueBaseScreen>(std::move(screen));
          }(),
          parent)
{
    auto *bar = new QWidget(this);
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(6, 2, 6, 2);
    QToolButton *exportButton
        = button(bar, vel::lcText(QStringLiteral("Export…")), QStringLiteral("document-export"));
    QToolButton *reportButton
        = button(bar, vel::lcText(QStringLiteral("Report…")), QStringLiteral("x-office-spreadsheet"));
    QToolButton *pdf = button(bar, vel::lcText(QStringLiteral("PDF")), QStringLiteral("document-save-as"));
    QToolButton *print = button(bar, vel::lcText(QStringLiteral("Print")), QStringLiteral("document-print"));
    m_tax = button(bar, vel::lcText(QStringLiteral("VAT-Tax")), QStringLiteral("office-chart-bar"));
    m_net = new QCheckBox(vel::lcText(QStringLiteral("Net amounts")), bar);
    exportButton->setObjectName(QStringLiteral("exportButton"));
    reportButton->setObjectName(QStringLiteral("reportButton"));
    pdf->setObjectName(QStringLiteral("pdfButton"));
    print->setObjectName(QStringLiteral("printButton"));
    m_tax->setObjectName(QStringLiteral("taxButton"));
    // Set before toggled is connected, so showing the stored choice does not write it back.
    m_net->setChecked(dashboard()->dashboardAmountsNet());
    row->addWidget(exportButton);
    row->addWidget(reportButton);
    row->addWidget(pdf);
    row->addWidget(print);
    row->addWidget(m_tax);
    row->addStretch(1);
    row->addWidget(m_net);
    bar->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // The cast holds because the base class lays itself out with a QVBoxLayout. Index 0 puts the
    // bar above the web view, whose stretch of 1 takes the remaining height.
    static_cast<QVBoxLayout *>(layout())->insertWidget(0, bar, 0);
    m_tax->setVisible(isTaxAppInstalled());

    connect(exportButton, &QToolButton::clicked, this, [this] { doExport(); });
    prompts.offerPrint = [](QWidget *window) {
        return QMessageBox::question(window, vel::lcText(QStringLiteral("Save Dashboard as PDF")),
                   vel::lcText(QStringLiteral("The PDF could not be made. Print the dashboard instead?")))
            == QMessageBox::Yes;
    };
    prompts.pdfPath = [](QWidget *window) {
        return QFileDialog::getSaveFileName(window, vel::lcText(QStringLiteral("Save Dashboard as PDF")),
            QStringLiteral("Dashboard.pdf"), QStringLiteral("PDF (*.pdf)"));
    };
    prompts.saveFailed = [](QWidget *window, const QString &reason) {
        QMessageBox::warning(window, vel::lcText(QStringLiteral("Save Dashboard as PDF")), reason);
    };
    // On acceptance the dialog has put the user's choices into the printer, which the caller then
    // prints with.
    prompts.printDialog = [](QWidget *window, QPrinter *printer) {
        QPrintDialog dialog(printer, window);
        return dialog.exec() == QDialog::Accepted;
    };

    connect(reportButton, &QToolButton::clicked, this, [this] { doReport(); });
    connect(pdf, &QToolButton::clicked, this, [this] { doSaveDashboardAsPDF(); });
    connect(print, &QToolButton::clicked, this, [this] { doPrintDashboard(); });
    connect(m_tax, &QToolButton::clicked, this, [this] { doTax(); });
    connect(m_net, &QCheckBox::toggled, this, [this](bool on) { dashboard()->setDashboardAmountsNet(on); });
}

ZEDashboardVue::~ZEDashboardVue() = default;

// The cast holds because the constructor gives the base class no other kind of screen.
ZEDashboardVueWeb *ZEDashboardVue::dashboard() const
{
    return static_cast<ZEDashboardVueWeb *>(screen());
}

// Asks xdg-mime for the default program of the figures type. It prints nothing when there is none,
// so a clean exit alone is not enough and the output must be non-empty. The first call can block
// for up to 3 seconds; its answer, including a false after a timeout, is kept until the process
// ends, so a program registered later shows up only after a restart.
bool ZEDashboardVue::isTaxAppInstalled()
{
    static const bool installed = [] {
        const QString tool = QStandardPaths::findExecutable(QStringLiteral("xdg-mime"));
        if (tool.isEmpty())
            return false;
        QProcess p;
        p.start(tool, { QStringLiteral("query"), QStringLiteral("default"), kFiguresType });
        return p.waitForFinished(3000) && p.exitCode() == 0 && !p.readAllStandardOutput().trimmed().isEmpty();
    }();
    return installed;
}

// Does nothing without an exporter or a selection source. doReport() differs: without a source it
// still opens its sheet, over an empty list.
void ZEDashboardVue::doExport(QObject *)
{
    const auto library = screen()->library();
    ZEExport *exporter = library ? ZEExport::of(*library) : nullptr;
    QmDocumentSelectionSource *source = dashboard()->selectionSource();
    if (!window() || !exporter || !source)
        return;
    qmShowExportDialog(*exporter, source->activeRecords(), window());
}

void ZEDashboardVue::doReport(QObject *)
{
    const auto library = screen()->library();
    ZEReport *report = library ? ZEReport::of(*library) : nullptr;
    if (!report)
        return;
    QmDocumentSelectionSource *source = dashboard()->selectionSource();
    report->showReport(source ? source->activeRecords() : QList<DocumentSchema *>(), window());
}

// Scrolls the page to the top, waits 100 ms for it to settle, then asks the engine for the PDF.
// The dashboard may be gone by the time the timer or the PDF callback runs, so both test the
// guarded pointer before using it.
void ZEDashboardVue::doSaveDashboardAsPDF(QObject *)
{
    QPointer<ZEDashboardVue> self = this;
    webView()->page()->runJavaScript(QStringLiteral("  window.scrollTo(0, 0);"), [self](const QVariant &) {
        QTimer::singleShot(100, self, [self] {
            if (!self)
                return;
            self->engine()->host()->printToPdf([self](const QByteArray &pdf) {
                if (self)
                    self->savePdf(pdf);
            });
        });
    });
}

void ZEDashboardVue::savePdf(const QByteArray &pdf)
{
    if (pdf.isEmpty()) {
        qmLog().error(QStringLiteral("#web The dashboard PDF could not be made, falling back to native print"));
        if (prompts.offerPrint(window()))
            doPrintDashboard();
        return;
    }
    const QString path = prompts.pdfPath(window());
    if (path.isEmpty())
        return;
    // QSaveFile writes to a temporary file and replaces the target only in commit(). If opening or
    // writing fails, the chain stops before commit() and a file already at that path keeps its old
    // content.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(pdf) != pdf.size() || !file.commit()) {
        qmLog().warning(QStringLiteral("Failed to save PDF: ") + file.errorString());
        prompts.saveFailed(window(), file.errorString());
    }
}

void ZEDashboardVue::doPrintDashboard(QObject *)
{
    auto printer = std::make_shared<QPrinter>(QPrinter::HighResolution);
    // Only the starting values for the dialog, where the user can change them; 36 points are half
    // an inch, or 12.7 mm.
    printer->setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(36, 36, 36, 36), QPageLayout::Point));
    if (!prompts.printDialog(window(), printer.get()))
        return;
    // The printer must live until the page has been printed.
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = connect(webView(), &QWebEngineView::printFinished, this, [printer, connection](bool ok) {
        if (!ok)
            qmLog().warning(QStringLiteral("#web printing the dashboard failed"));
        // The handler serves one job. Disconnecting releases the lambda and with it the printer;
        // left connected, it would run again for the next print and keep this printer alive.
        QObject::disconnect(*connection);
    });
    webView()->print(printer.get());
}

void ZEDashboardVue::doTax(QObject *)
{
    QmDefaults &defaults = QmDefaults::standard();
    if (!isTaxAppInstalled()) {
        QMessageBox::information(window(), vel::lcText(QStringLiteral("VAT-Tax")),
            vel::lcText(QStringLiteral("feature.steuerklaerung.message")));
        return;
    }
    if (!defaults.boolValue(QStringLiteral("SteuerAppDisclaimerAccepted"))) {
        const QString term = vel::lcText(QStringLiteral("disclaimer.taxReport"));
        QMessageBox box(QMessageBox::Warning, vel::lcText(QStringLiteral("Disclaimer of Liability")), term,
            QMessageBox::NoButton, window());
        QPushButton *accept = box.addButton(vel::lcText(QStringLiteral("Accept")), QMessageBox::AcceptRole);
        box.addButton(vel::lcText(QStringLiteral("Decline")), QMessageBox::RejectRole);
        box.exec();
        // Anything but the Accept button counts as declining, including closing the box with
        // Escape. The flag then stays false and the question returns on the next use.
        if (box.clickedButton() != static_cast<QAbstractButton *>(accept)) {
            defaults.setBool(QStringLiteral("SteuerAppDisclaimerAccepted"), false);
            qmLog().info(QStringLiteral("User declined the following term: ") + term);
            return;
        }
        qmLog().info(QStringLiteral("User accepted the following term: ") + term);
        // The flag alone decides whether to ask again; the UTC time and the text as it was shown
        // are stored beside it as a record.
        defaults.setBool(QStringLiteral("SteuerAppDisclaimerAccepted"), true);
        defaults.setValue(QStringLiteral("SteuerAppDisclaimerAcceptedDate"), QDateTime::currentDateTimeUtc().toString(Qt::ISODate));
        defaults.setString(QStringLiteral("SteuerAppDisclaimerAcceptedTerm"), term);
    }
    QmDocumentSelectionSource *source = dashboard()->selectionSource();
    const QList<DocumentSchema *> documents = source ? source->activeRecords() : QList<DocumentSchema *>();
    if (documents.isEmpty())
        return;
    const VatReturnResult result = writeVatReturn(documents, qmTemporaryFolder());
    if (!result.ok) {
        // An empty error means there was nothing to report, for example no dates among the
        // documents, so the action ends silently.
        if (!result.error.isEmpty())
            QMessageBox::warning(window(), vel::lcText(QStringLiteral("VAT-Tax")), result.error);
        return;
    }
    // Opening the file is what hands the figures to the registered program; if that fails, the
    // message names the path so the user can still find the file.
    if (!qmOpenLocalFile(result.path))
        QMessageBox::warning(window(), vel::lcText(QStringLiteral("VAT-Tax")),
            vel::lcText(QStringLiteral("The figures file could not be opened: %1")).arg(result.path));
}
