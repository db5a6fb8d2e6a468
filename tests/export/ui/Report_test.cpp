#include "export/ui/ZEReport.h"

#include "export/ColumnConfig.h"
#include "export/ui/ExportDialogController.h"
#include "export/ui/ZEColumnsConfigViewController.h"
#include "export/ui/ZEExportUi.h"
#include "export/ui/ZEPrintDocumentSectionDefault.h"

#include "SyncHarness.h"
#include "TestSupport.h"
#include "foundation/Decimal.h"
#include "model/DocumentSchema.h"
#include "model/LocalSchema.h"
#include "platform/objectstore/QmManagedObjectContext.h"
#include "uikit/SFPrintDocument.h"
#include "uikit/ZEValueTransformer.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>

#include <gtest/gtest.h>

namespace
{

class ReportTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        qmInstallExport();
        const QString libraryPath = tmp.filePath("Books.belvora");
        createLibrary(libraryPath);
        device = SimDevice::make("report", QUrl::fromLocalFile(libraryPath + "/"), tmp.filePath("support"));
        ASSERT_TRUE(device->open());
        local = LocalSchema::qmSingleton(device->context());
    }
    void TearDown() override { device->close(); }

    DocumentSchema *document(const char *gross, bool credit)
    {
        auto *doc = DocumentSchema::qmNewDocument(device->context());
        doc->setQmIsCredit(credit);
        doc->setGross(Decimal::fromUtf8(gross));
        EXPECT_TRUE(device->context()->qmSaveAndHandleError());
        return doc;
    }
    static QString amount(const char *text)
    {
        return ZEValueTransformer::transform<ZEAmountTransformer>(QVariant::fromValue(Decimal::fromUtf8(text)))
            .toString();
    }
    static QString pdfText(const QString &path)
    {
        QProcess p;
        p.start("pdftotext", { "-layout", path, "-" });
        p.waitForFinished(60000);
        return QString::fromUtf8(p.readAllStandardOutput());
    }

    testsupport::TempFolder tmp;
    std::shared_ptr<SimDevice> device;
    LocalSchema *local = nullptr;
};

} // namespace

TEST_F(ReportTest, RowsStripesMarginsAndTheSignedSummaryUnderUnsignedRows)
{
    QList<DocumentSchema *> docs { document("100", false), document("50", true), document("7", false) };
    local->setValue("lReportSum", true);
    local->setValue("lReportSign", false);
    ZEReportController report(device->library()->weak_from_this());
    report.setDocuments(docs);
    ASSERT_TRUE(report.printDocument());
    report.printDocument()->renderNow();
    ZEPrintDocumentSectionDefault *section = report.section();
    ASSERT_EQ(section->pages().size(), 1u);
    SFPrintPageView *page = section->pages().front();
    EXPECT_EQ(page->margins().top, 20) << "no title: the plain top margin";
    EXPECT_EQ(page->margins().left, 40);
    EXPECT_EQ(page->margins().bottom, 40);

    const auto &rows = page->rows();
    ASSERT_EQ(rows.size(), 5u) << "header, three documents, summary";
    EXPECT_TRUE(rows[0]->isHeader);
    EXPECT_FALSE(rows[0]->backgroundColor);
    EXPECT_NEAR(rows[1]->backgroundColor->redF(), 0.9, 0.001) << "the first document row is the darker one";
    EXPECT_NEAR(rows[2]->backgroundColor->redF(), 0.98, 0.001);
    EXPECT_NEAR(rows[3]->backgroundColor->redF(), 0.9, 0.001);
    EXPECT_EQ(rows[1]->values.value("amount").toString(), amount("100")) << "rows unsigned";
    const SFPrintRowView *summary = rows[4];
    EXPECT_FALSE(summary->backgroundColor) << "the summary has no background";
    EXPECT_EQ(summary->values.value("amount").toString(), amount("-57")) << "sums are always signed";
    for (const SFPrintColumn &c : summary->columns)
        EXPECT_TRUE(c.font && c.font->bold()) << c.identifier.toStdString();

    // With a title the first page's top margin makes room for it.
    report.titleField()->setText("Q1");
    Q_EMIT report.titleField()->editingFinished();
    EXPECT_EQ(local->stringValue("lReportTitle"), "Q1");
    report.printDocument()->renderNow();
    EXPECT_EQ(report.section()->pages().front()->margins().top, 50);
}

TEST_F(ReportTest, HiddenColumnsHaveNoHeaderAndEveryPageOfTheSavedPdfHasHeaderAndNumber)
{
    QList<DocumentSchema *> docs;
    for (int i = 0; i < 90; ++i)
        docs.append(document("10", false));
    ZEReportController report(device->library()->weak_from_this());
    report.setDocuments(docs);
    // Hide "Amount in EUR" through the column list as the user would: reported and stored.
    QListWidget *list = report.columnsView()->listWidget();
    for (int r = 0; r < list->count(); ++r)
        if (list->item(r)->toolTip() == "amount")
            list->item(r)->setCheckState(Qt::Unchecked);
    bool stored = false;
    for (const QVariant &c : local->qmReportColumns().toList())
        if (c.toMap().value("id") == "amount")
            stored = c.toMap().value("hidden").toBool();
    EXPECT_TRUE(stored);
    EXPECT_FALSE(report.section()->headers.contains("amount"));
    EXPECT_TRUE(report.section()->headers.contains("netNorm"));

    const QString path = tmp.filePath("report.pdf");
    ASSERT_TRUE(report.writeReport(path));
    const QString text = pdfText(path);
    const QStringList pages = text.split('\f', Qt::SkipEmptyParts);
    ASSERT_GE(pages.size(), 2) << "90 rows do not fit one page";
    for (int i = 0; i < pages.size(); ++i) {
        if (pages[i].trimmed().isEmpty())
            continue;
        EXPECT_TRUE(pages[i].contains(QStringLiteral("Page %1").arg(i + 1))) << i;
        EXPECT_TRUE(pages[i].contains("Net in")) << "the header row on page " << i + 1;
    }
}

TEST_F(ReportTest, OneReportAtATimeAndTheListMenuItemsFollowTheModules)
{
    ZEReport *reporter = ZEReport::of(*device->library());
    ASSERT_NE(reporter, nullptr);
    QWidget window;
    reporter->showReport({ document("1", false) }, &window);
    QPointer<ZEReportController> first = reporter->reportController();
    ASSERT_TRUE(first);
    reporter->showReport({}, &window);
    EXPECT_EQ(reporter->reportController(), first.data()) << "a second open does nothing";
    first->reject();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(reporter->reportController());
}

TEST(ColumnsView, LoadingWritesNothingChangesAndResetAreReported)
{
    testsupport::TempFolder tmp;
    const QString libraryPath = tmp.filePath("Books.belvora");
    createLibrary(libraryPath);
    auto device = SimDevice::make("columns", QUrl::fromLocalFile(libraryPath + "/"), tmp.filePath("support"));
    ASSERT_TRUE(device->open());
    LocalSchema *local = LocalSchema::qmSingleton(device->context());
    {
        ExportDialogController dialog(local, nullptr, device->library()->weak_from_this());
        EXPECT_FALSE(local->qmExportColumns().isValid()) << "opening writes nothing";
        EXPECT_FALSE(dialog.exportButton()->isEnabled()) << "nothing to export chosen";
        dialog.checkBox("lExportZIP")->setChecked(true);
        EXPECT_FALSE(dialog.exportButton()->isEnabled()) << "ZIP alone is no output";
        dialog.checkBox("lExportCSV")->setChecked(true);
        EXPECT_TRUE(dialog.exportButton()->isEnabled());

        QListWidget *list = dialog.columnsView()->listWidget();
        ASSERT_GE(list->count(), 3);
        list->item(2)->setText("Kontakt");
        QVariantList stored = local->qmExportColumns().toList();
        ASSERT_EQ(stored.size(), list->count());
        EXPECT_EQ(stored.at(2).toMap().value("title"), "Kontakt");
        // Drag the third row to the top.
        list->model()->moveRow(QModelIndex(), 2, QModelIndex(), 0);
        stored = local->qmExportColumns().toList();
        EXPECT_EQ(stored.at(0).toMap().value("title"), "Kontakt");
        dialog.findChild<QPushButton *>("resetColumns")->click();
        stored = local->qmExportColumns().toList();
        EXPECT_EQ(stored.at(0).toMap().value("id"), "id") << "Reset stores the default table at once";
    }
    device->close();
}
