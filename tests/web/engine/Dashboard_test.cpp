/*
 * Tests the dashboard as a real widget: the report button, saving or printing the PDF, and the
 * developer tools. The report test needs a library with the export modules installed, while the
 * others create the dashboard with neither library nor selection. Dialogs are replaced through the
 * prompts callbacks, so nothing waits for a user.
 */
#include "web/ui/ZEDashboardVue.h"

#include "SyncHarness.h"
#include "TestSupport.h"
#include "export/ui/ZEExportUi.h"
#include "export/ui/ZEReport.h"
#include "foundation/QmLogger.h"
#include "library/QmDocumentSelectionSource.h"
#include "library/ZELibraryModules.h"
#include "model/DocumentSchema.h"
#include "platform/objectstore/QmManagedObjectContext.h"
#include "platform/webview/QmWebEngine.h"
#include "web/VueScreenEngine.h"

#include <QDir>
#include <QFile>
#include <QToolButton>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <gtest/gtest.h>

namespace
{

// Holds plain pointers to records it does not own, so the device whose context created them has to
// outlive it.
class FixedSelection : public QmDocumentSelectionSource
{
public:
    explicit FixedSelection(QList<DocumentSchema *> documents)
        : m_documents(std::move(documents))
    {
    }
    QStringList activeUids() const override
    {
        QStringList uids;
        for (DocumentSchema *d : m_documents)
            uids << d->uid();
        return uids;
    }
    QList<DocumentSchema *> activeRecords() const override { return m_documents; }
    bool isFullySelected() const override { return false; }

private:
    QList<DocumentSchema *> m_documents;
};

} // namespace

TEST(Dashboard, TheReportButtonOpensTheReportSheetOnTheDocumentsInView)
{
    // The factories are shared by the whole process. They are copied before qmInstallExport()
    // changes them and put back at the end, so later tests find them as they were. The
    // installation precedes open(), so the library opens with the export modules available.
    const ZELibraryModuleFactories saved = qmLibraryModuleFactories();
    qmInstallExport();
    testsupport::TempFolder tmp;
    const QString libraryPath = tmp.filePath("Books.belvora");
    createLibrary(libraryPath);
    auto device
        = SimDevice::make("dashboard", QUrl::fromLocalFile(libraryPath + "/"), tmp.filePath("support"));
    ASSERT_TRUE(device->open());
    auto *a = DocumentSchema::qmNewDocument(device->context());
    auto *b = DocumentSchema::qmNewDocument(device->context());
    ASSERT_TRUE(device->context()->save());
    ZEReport *report = ZEReport::of(*device->library());
    ASSERT_NE(report, nullptr);
    {
        // The window owns the dashboard as its child. The inner block destroys both while the
        // device is still open.
        QWidget window;
        auto *dashboard = new ZEDashboardVue(device->library()->shared_from_this(),
            std::make_shared<FixedSelection>(QList<DocumentSchema *> { a, b }), &window);
        window.resize(900, 600);
        window.show();
        // Found by its object name, so renaming the button in the widget breaks this test.
        auto *button = dashboard->findChild<QToolButton *>("reportButton");
        ASSERT_NE(button, nullptr);
        // A child widget counts as visible only once its window is shown, hence show() above.
        EXPECT_TRUE(button->isVisible());
        button->click();
        ASSERT_NE(report->reportController(), nullptr);
        // The sheet belongs to the window around the dashboard, not to the dashboard itself.
        EXPECT_EQ(report->reportController()->parentWidget(), &window);
        EXPECT_TRUE(report->reportController()->isVisible());
        report->reportController()->close();
    }
    device->close();
    qmSetLibraryModuleFactories(saved);
}

TEST(Dashboard, AFailedPdfOffersPrintingAndAFailedSaveIsAlerted)
{
    testsupport::TempFolder tmp;
    const QByteArray pdf = "%PDF-1.4\n%%EOF\n";
    const QString folder = tmp.filePath("folder");
    QDir().mkpath(folder);
    // Empty PDF bytes mean that rendering failed: the user is offered printing, and the print
    // dialog follows only on a yes. With bytes present a path is asked for; cancelling there is
    // silent, while a path that cannot be written gives one alert.
    const struct {
        const char *name;
        QByteArray pdf;
        bool printInstead; // the answer to the offer
        QString path; // the chosen file; empty: cancelled
        int offers, prints, alerts;
        bool written;
    } cases[] = {
        { "no PDF, print declined", {}, false, {}, 1, 0, 0, false },
        { "no PDF, print accepted", {}, true, {}, 1, 1, 0, false },
        { "saved", pdf, false, tmp.filePath("Dashboard.pdf"), 0, 0, 0, true },
        { "save cancelled", pdf, false, {}, 0, 0, 0, false },
        { "folder missing", pdf, false, tmp.filePath("missing/Dashboard.pdf"), 0, 0, 1, false },
        { "a folder's name", pdf, false, folder, 0, 0, 1, false },
    };
    for (const auto &c : cases) {
        ZEDashboardVue dashboard(nullptr, nullptr);
        int offers = 0, prints = 0;
        QStringList alerts;
        // The comma operator counts the call first and then returns the answer of the case.
        dashboard.prompts.offerPrint = [&](QWidget *) { return ++offers, c.printInstead; };
        // Returning false stands for a cancelled print dialog, so the test needs no printer.
        dashboard.prompts.printDialog = [&](QWidget *, QPrinter *) { return ++prints, false; };
        dashboard.prompts.pdfPath = [&](QWidget *) { return c.path; };
        dashboard.prompts.saveFailed = [&](QWidget *, const QString &reason) { alerts << reason; };
        dashboard.savePdf(c.pdf);
        EXPECT_EQ(offers, c.offers) << c.name;
        EXPECT_EQ(prints, c.prints) << c.name;
        EXPECT_EQ(alerts.size(), c.alerts) << c.name;
        if (!alerts.isEmpty())
            EXPECT_FALSE(alerts.first().isEmpty()) << c.name; // the reason is shown
        QFile written(c.path);
        // An empty path or a folder counts as not written. A file counts only if its content
        // equals the PDF byte for byte, so a truncated one would fail.
        EXPECT_EQ(!c.path.isEmpty() && QFileInfo(c.path).isFile() && written.open(QIODevice::ReadOnly)
                && written.readAll() == pdf,
            c.written)
            << c.name;
    }
}

// The ctest entry runs this program once as it is (debug mode off in a release-type build) and once
// with BELVORA_DEBUG=1.
TEST(DevTools, OnlyInDebugModeInAWindowOfTheirOwn)
{
    QWidget window;
    auto *dashboard = new ZEDashboardVue(nullptr, nullptr, &window);
    window.show();
    dashboard->showDevTools();
    // With debug mode off, showDevTools() must do nothing: no window, no link between the pages,
    // and no context menu as another way in.
    if (!qmDebugMode()) {
        EXPECT_EQ(dashboard->devToolsView(), nullptr);
        EXPECT_EQ(dashboard->webView()->contextMenuPolicy(), Qt::NoContextMenu);
        EXPECT_EQ(dashboard->webView()->page()->devToolsPage(), nullptr);
        return;
    }
    QWebEngineView *tools = dashboard->devToolsView();
    ASSERT_NE(tools, nullptr);
    EXPECT_TRUE(tools->isWindow());
    EXPECT_TRUE(tools->isVisible());
    EXPECT_EQ(dashboard->webView()->page()->devToolsPage(), tools->page());
    // Settings and handlers belong to a profile, so with separate ones those of the app's page do
    // not apply to the tools.
    EXPECT_NE(tools->page()->profile(), dashboard->webView()->page()->profile());
    // The tools page loads asynchronously, so its address is polled.
    EXPECT_TRUE(testsupport::waitUntil([&] { return tools->page()->url().scheme() == "devtools"; }, 20000))
        << tools->page()->url().toString().toStdString();
    dashboard->showDevTools(); // the same window again
    EXPECT_EQ(dashboard->devToolsView(), tools);
}
