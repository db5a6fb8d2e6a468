/*
 * Checks the report window by building a ZEReportController over documents of a temporary library
 * and looking at its result in two ways. Some tests call renderNow() and inspect the laid-out
 * rows, cells and margins; others save a PDF and read it with pdftotext or pdfinfo. A save is
 * asynchronous: writeReport() queues it on the print document and writeFinished tells its end, so
 * the tests wait for that signal before they open the file. Settings such as columns, sums and
 * signs live in the device's settings record and are mostly set before the controller is built.
 * The ReportJoinTest tests add attached PDFs and can hold the queue to see what happens in
 * between, and the PrintPdf tests cover printing without a report window.
 */
#include "export/ui/ZEReport.h"

#include "export/ColumnConfig.h"
#include "export/ui/ExportDialogController.h"
#include "export/ui/ZEColumnsConfigViewController.h"
#include "export/ui/ZEExportUi.h"
#include "export/ui/ZEPrintDocumentSectionDefault.h"
#include "pdf/SmartPDFDocument.h"
#include "platform/print/QmPrintJob.h"

#include "SyncHarness.h"
#include "assets/DocumentAssets.h"
#include "foundation/QmInterop.h"
#include "foundation/QmOperationQueue.h"
#include "uikit/SFPrintOperations.h"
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
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QPageRanges>
#include <QPointer>
#include <QPrinter>
#include <QProcess>
#include <QPushButton>
#include <QTest>

#include "ShownTexts.h"
#include "model/SettingsSchema.h"
#include "uikit/ZELocalization.h"
#include <QRegularExpression>
#include <map>
#include <set>
#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>

namespace
{

// Each test gets its own library in its own temporary folder, opened on one simulated device, so
// settings and documents do not carry over from one test to the next.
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

    // Saves at once, so a test that sets further values on the document has to save again. EXPECT
    // is used since gtest's ASSERT macros need a function returning void.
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
        // Expected amounts go through ZEAmountTransformer instead of being spelled out, so the
        // checks do not depend on separators or the number of decimals.
        return ZEValueTransformer::transform<ZEAmountTransformer>(QVariant::fromValue(Decimal::fromUtf8(text)))
            .toString();
    }
    static QString pdfText(const QString &path)
    {
        QProcess p;
        // The -layout option keeps the cells of a row on one line, and "-" sends the text to
        // standard output, with a form feed after each page. If the tool cannot be started, the
        // result is an empty string.
        p.start("pdftotext", { "-layout", path, "-" });
        p.waitForFinished(60000);
        return QString::fromUtf8(p.readAllStandardOutput());
    }

    // The lines of the report saved from the window, each with its blanks folded, the page number left out.
    QStringList savedLines(ZEReportController &report, const QString &name)
    {
        const QString path = tmp.filePath(name);
        std::optional<bool> written;
        QObject::connect(&report, &ZEReportController::writeFinished, &report,
            [&](const QString &, bool ok) { written = ok; });
        EXPECT_TRUE(report.writeReport(path));
        EXPECT_TRUE(testsupport::waitUntil([&] { return written.has_value(); }, 60000));
        QStringList lines;
        // A line with "Page 1" is taken for the page number and dropped, so the last line left is
        // the last row of the table. simplified() folds the column gaps, which lets callers
        // compare with values joined by single blanks.
        for (const QString &line : pdfText(path).split('\n'))
            if (!line.trimmed().isEmpty() && !line.contains(QStringLiteral("Page 1")))
                lines.append(line.simplified());
        QFile::remove(path);
        return lines;
    }

    // What a column holds on paper, read from its strip of the saved page, without blanks: every
    // letter of it, wrapped or not.
    static QString columnText(const QString &path, const SFPrintPageView *page, const QString &id)
    {
        // The strip is passed on without any scaling. That works because pdftotext measures its
        // crop area at 72 dpi by default, so one unit of the page view has to equal one PDF point.
        const QRectF strip = page->rectForColumnIdentifier(id);
        QProcess p;
        p.start("pdftotext", { "-x", QString::number(int(strip.x())), "-y", "0", "-W",
            QString::number(int(strip.width())), "-H", QString::number(int(page->frame().height())), path, "-" });
        p.waitForFinished(60000);
        return QString::fromUtf8(p.readAllStandardOutput()).remove(QRegularExpression("\\s"));
    }

    // Members are destroyed in reverse order, so the folder, declared first, goes last, after the
    // device whose files lie in it.
    testsupport::TempFolder tmp;
    std::shared_ptr<SimDevice> device;
    LocalSchema *local = nullptr;
};

} // namespace

// Lays out three documents without signs. The summary must add the amounts as the rows show them:
// 100 + 50 + 7 = 157. With signs the credit would count the other way and the result would be -57.
TEST_F(ReportTest, RowsStripesMarginsAndASummaryOfTheRowsAsShown)
{
    QList<DocumentSchema *> docs { document("100", false), document("50", true), document("7", false) };
    local->setValue("lReportSum", true);
    local->setValue("lReportSign", false);
    ZEReportController report(device->library()->weak_from_this());
    report.setDocuments(docs);
    ASSERT_TRUE(report.printDocument());
    // Lays the pages out before it returns; the section's pages are read only after it.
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
    // Row 0 is the header, so the stripes start at row 1: the first and third document are darker
    // (0.9), the second lighter (0.98).
    EXPECT_NEAR(rows[1]->backgroundColor->redF(), 0.9, 0.001) << "the first document row is the darker one";
    EXPECT_NEAR(rows[2]->backgroundColor->redF(), 0.98, 0.001);
    EXPECT_NEAR(rows[3]->backgroundColor->redF(), 0.9, 0.001);
    EXPECT_EQ(rows[1]->values.value("amount").toString(), amount("100")) << "rows unsigned";
    const SFPrintRowView *summary = rows[4];
    EXPECT_FALSE(summary->backgroundColor) << "the summary has no background";
    EXPECT_EQ(summary->values.value("amount").toString(), amount("157")) << "the sum of the unsigned rows";
    for (const SFPrintColumn &c : summary->columns)
        EXPECT_TRUE(c.font && c.font->bold()) << c.identifier.toStdString();

    // With a title the first page's top margin makes room for it.
    report.titleField()->setText("Q1");
    // setText() does not emit editingFinished, so the signal is sent by hand to make the window
    // store the title.
    Q_EMIT report.titleField()->editingFinished();
    EXPECT_EQ(local->stringValue("lReportTitle"), "Q1");
    // The new title calls for a new layout. The page is fetched again from the section, as `page`
    // and `rows` above belong to the earlier one.
    report.printDocument()->renderNow();
    EXPECT_EQ(report.section()->pages().front()->margins().top, 50);
}

// Uses 90 documents to force a page break, so the repeated header and the page number can be
// checked beyond the first page.
TEST_F(ReportTest, HiddenColumnsHaveNoHeaderAndEveryPageOfTheSavedPdfHasHeaderAndNumber)
{
    QList<DocumentSchema *> docs;
    for (int i = 0; i < 90; ++i)
        docs.append(document("10", false));
    ZEReportController report(device->library()->weak_from_this());
    report.setDocuments(docs);
    // Hide "Amount in EUR" through the column list as the user would: reported and stored.
    QListWidget *list = report.columnsView()->listWidget();
    // The list items carry the column id as their tooltip, which identifies a column whatever its
    // title is. Changing the check state sends the same item change as a click by the user.
    for (int r = 0; r < list->count(); ++r)
        if (list->item(r)->toolTip() == "amount")
            list->item(r)->setCheckState(Qt::Unchecked);
    bool stored = false;
    for (const QVariant &c : local->qmReportColumns().toList())
        if (c.toMap().value("id") == "amount")
            stored = c.toMap().value("hidden").toBool();
    EXPECT_TRUE(stored);
    // The section has to follow the change without a new controller; netNorm shows that the other
    // columns were left alone.
    EXPECT_FALSE(report.section()->headers.contains("amount"));
    EXPECT_TRUE(report.section()->headers.contains("netNorm"));

    const QString path = tmp.filePath("report.pdf");
    std::optional<bool> written;
    QObject::connect(&report, &ZEReportController::writeFinished, &report,
        [&](const QString &, bool ok) { written = ok; });
    ASSERT_TRUE(report.writeReport(path));
    ASSERT_TRUE(testsupport::waitUntil([&] { return written.has_value(); }, 60000));
    EXPECT_TRUE(*written);
    const QString text = pdfText(path);
    // pdftotext ends each page with a form feed. Skipping empty parts drops the empty piece after
    // the last one, so index i belongs to page i + 1.
    const QStringList pages = text.split('\f', Qt::SkipEmptyParts);
    ASSERT_GE(pages.size(), 2) << "90 rows do not fit one page";
    for (int i = 0; i < pages.size(); ++i) {
        if (pages[i].trimmed().isEmpty())
            continue;
        EXPECT_TRUE(pages[i].contains(QStringLiteral("Page %1").arg(i + 1))) << i;
        EXPECT_TRUE(pages[i].contains("Net in")) << "the header row on page " << i + 1;
    }
}

// A reporter holds at most one open report window: another call to showReport() while it is open
// leaves the first one in place, even when given other documents.
TEST_F(ReportTest, OneReportAtATimeAndTheListMenuItemsFollowTheModules)
{
    ZEReport *reporter = ZEReport::of(*device->library());
    ASSERT_NE(reporter, nullptr);
    QWidget window;
    reporter->showReport({ document("1", false) }, &window);
    // The QPointer becomes null when the window is deleted, so it can be compared without keeping
    // the window alive.
    QPointer<ZEReportController> first = reporter->reportController();
    ASSERT_TRUE(first);
    reporter->showReport({}, &window);
    EXPECT_EQ(reporter->reportController(), first.data()) << "a second open does nothing";
    first->reject();
    // No event loop is running here, so deletions posted with deleteLater() would stay pending.
    // Sending the DeferredDelete events carries them out, and the reporter then has no controller
    // any more.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(reporter->reportController());
}

// The stored column table stays unset until the user changes something. From then on the whole
// table is stored after each change, whether a column is renamed, moved or reset.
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
        // ZIP only packs other output, so on its own it must leave the Export button disabled; it
        // takes a kind such as CSV to enable it.
        dialog.checkBox("lExportZIP")->setChecked(true);
        EXPECT_FALSE(dialog.exportButton()->isEnabled()) << "ZIP alone is no output";
        dialog.checkBox("lExportCSV")->setChecked(true);
        EXPECT_TRUE(dialog.exportButton()->isEnabled());

        QListWidget *list = dialog.columnsView()->listWidget();
        ASSERT_GE(list->count(), 3);
        list->item(2)->setText("Kontakt");
        QVariantList stored = local->qmExportColumns().toList();
        // Changing one title stores an entry for each column in the list, not just the one that
        // changed.
        ASSERT_EQ(stored.size(), list->count());
        EXPECT_EQ(stored.at(2).toMap().value("title"), "Kontakt");
        // Drag the third row to the top.
        list->model()->moveRow(QModelIndex(), 2, QModelIndex(), 0);
        stored = local->qmExportColumns().toList();
        EXPECT_EQ(stored.at(0).toMap().value("title"), "Kontakt");
        // The renamed and moved column was on top until now. After the reset the first entry is
        // the column whose id is "id", which shows that order and content both came from the
        // default table.
        dialog.findChild<QPushButton *>("resetColumns")->click();
        stored = local->qmExportColumns().toList();
        EXPECT_EQ(stored.at(0).toMap().value("id"), "id") << "Reset stores the default table at once";
    }
    device->close();
}

namespace
{

QByteArray pagesPdf(int pages, const char *text)
{
    // The same text is repeated on each of the given number of pages.
    return testsupport::pagesPdf(QStringList(pages, QString::fromLatin1(text)));
}

// Answers -1 when pdfinfo prints no page count, for example while the file is missing or is not a
// PDF. This lets callers poll the function until a save has finished.
int pageCount(const QString &path)
{
    QProcess p;
    p.start("pdfinfo", { path });
    p.waitForFinished(60000);
    for (const QString &line : QString::fromUtf8(p.readAllStandardOutput()).split('\n'))
        if (line.startsWith("Pages:"))
            return line.mid(6).trimmed().toInt();
    return -1;
}

// Holds the print document's queue until opened, so a test sees what waits behind it.
struct QueueGate {
    std::mutex mutex;
    std::condition_variable opened;
    // Guarded by the mutex. It keeps the release even when release() runs before the queue has
    // reached the waiting operation.
    bool open = false;
    void release()
    {
        // The flag is changed under the lock, so the waiting thread cannot miss the notification
        // between testing the flag and going to sleep.
        std::lock_guard lock(mutex);
        open = true;
        opened.notify_all();
    }
    // Work added to the queue after this call waits behind the gate, so it has to be placed before
    // the save under test. Each test must call release() later, or the operation keeps waiting and
    // nothing behind it runs.
    static std::shared_ptr<QueueGate> hold(SFPrintDocument *document)
    {
        auto gate = std::make_shared<QueueGate>();
        // The operation holds its own reference to the gate, so the mutex and the condition
        // outlive the caller's handle if that goes first.
        document->addOperation(QmBlockOperation::make([gate] {
            std::unique_lock lock(gate->mutex);
            // The predicate covers wake-ups without a notification as well as a gate that was
            // opened before the wait began.
            gate->opened.wait(lock, [&] { return gate->open; });
        }));
        return gate;
    }
};

// Takes the place of the real presenter, so no message box blocks a test. Alerts and errors land
// in one list, which lets a test count what the user would have been told, and a question is
// answered with no.
class RecordingAlerts : public QmAlertPresenter
{
public:
    void showAlert(const QString &message, const QString &) override { errors.append(message); }
    bool confirm(const QString &, const QString &) override { return false; }
    void showError(const QString &message) override { errors.append(message); }
    QStringList errors;
};

// Adds documents with attached PDFs and a recording alert presenter. The presenter is global, so
// the earlier one is kept in SetUp() and put back in TearDown() before the base class closes the
// device.
class ReportJoinTest : public ReportTest
{
protected:
    void SetUp() override
    {
        ReportTest::SetUp();
        savedAlerts = qmAlertPresenter();
        qmSetAlertPresenter(alerts);
    }
    void TearDown() override
    {
        qmSetAlertPresenter(savedAlerts);
        ReportTest::TearDown();
    }
    DocumentSchema *withPdf(int pages)
    {
        DocumentSchema *doc = document("12", false);
        // With zero pages the document gets no file at all, which is the case the joins have to
        // skip or fill with a placeholder.
        if (pages > 0)
            qmSetAsset(*doc, pagesPdf(pages, "attached"), QStringLiteral("scan.pdf"));
        // document() saved before the file was attached, so the attachment needs a save of its
        // own.
        EXPECT_TRUE(device->context()->qmSaveAndHandleError());
        return doc;
    }
    // Runs a join to its end; answers its outcome (nullopt: no end was told).
    std::optional<bool> join(ZEReportController &report, const QString &path)
    {
        // Three results are possible: true when the expected path was written, false when a
        // failure or another path was reported, and no value when no signal came within a minute.
        std::optional<bool> outcome;
        QObject::connect(&report, &ZEReportController::writeFinished, &report,
            [&](const QString &p, bool ok) { outcome = (p == path) && ok; });
        EXPECT_TRUE(report.writeReport(path));
        testsupport::waitUntil([&] { return outcome.has_value(); }, 60000);
        return outcome;
    }

    std::shared_ptr<RecordingAlerts> alerts = std::make_shared<RecordingAlerts>();
    std::shared_ptr<QmAlertPresenter> savedAlerts;
};

} // namespace

// With the gate closed, the save has been accepted but not carried out: there is no file and no
// outcome, yet the busy window is visible and events are still handled. Opening the gate lets the
// join run.
TEST_F(ReportJoinTest, AttachmentsAreJoinedOnThePrintQueueUnderTheBusyWindow)
{
    // Documents of 1, 2 and 3 pages and one without a file: the report's page and six more.
    QList<DocumentSchema *> docs { withPdf(1), withPdf(2), withPdf(0), withPdf(3) };
    local->setValue("lReportAttach", true);
    local->setValue("lReportTitle", "Quartal 2");
    ZEReportController report(device->library()->weak_from_this());
    report.setDocuments(docs);
    // The layout is finished before the gate closes, so what waits behind the gate is the save and
    // not the rendering.
    report.printDocument()->renderNow();
    const auto gate = QueueGate::hold(report.printDocument());

    const QString path = tmp.filePath("joined.pdf");
    std::optional<bool> outcome;
    QObject::connect(&report, &ZEReportController::writeFinished, &report,
        [&](const QString &, bool ok) { outcome = ok; });
    ASSERT_TRUE(report.writeReport(path));
    // The GUI thread is free while the join waits on the queue.
    QCoreApplication::processEvents();
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_FALSE(outcome);
    ASSERT_TRUE(report.printDocument()->busyWindowController());
    EXPECT_TRUE(report.printDocument()->busyWindowController()->isVisible());

    gate->release();
    ASSERT_TRUE(testsupport::waitUntil([&] { return outcome.has_value(); }, 60000));
    EXPECT_TRUE(*outcome);
    // One report page plus attachments of 1, 2 and 3 pages make 7. The document without a file
    // adds nothing here, unlike in the formatted mode.
    EXPECT_EQ(pageCount(path), 1 + 1 + 2 + 3);
    EXPECT_EQ(SmartPDFDocument::fromURL(path)->title(), "Quartal 2") << "the joined file is titled as the report";
    EXPECT_TRUE(alerts->errors.isEmpty()) << alerts->errors.join('\n').toStdString();
    EXPECT_TRUE(testsupport::waitUntil([&] { return !report.printDocument()->busyWindowController(); }))
        << "the busy window closes with the queue";
}

// In the formatted mode a document without a file still gets a page. With one report page, two
// attached pages and one placeholder the result has 4 pages; a plain join of the same documents
// would have 3.
TEST_F(ReportJoinTest, FormattedAttachmentsGiveOnePageSetPerDocumentWithPlaceholders)
{
    QList<DocumentSchema *> docs { withPdf(2), withPdf(0) };
    local->setValue("lReportAttach", true);
    local->setValue("lReportAttachFormatted", true);
    ZEReportController report(device->library()->weak_from_this());
    report.setDocuments(docs);
    const QString path = tmp.filePath("formatted.pdf");
    EXPECT_EQ(join(report, path), true);
    EXPECT_EQ(pageCount(path), 1 + 2 + 1) << "the placeholder stands for the document without a file";
}

// Three ways a join can go other than plainly finishing under an open window. They share one list
// of alerts, so each block has to leave it empty for the next.
TEST_F(ReportJoinTest, CancelledFailedAndClosedJoins)
{
    QList<DocumentSchema *> docs { withPdf(1), withPdf(1) };
    local->setValue("lReportAttach", true);

    {
        // Cancel in the busy window: nothing is written, nothing is shown.
        ZEReportController report(device->library()->weak_from_this());
        report.setDocuments(docs);
        report.printDocument()->renderNow();
        const auto gate = QueueGate::hold(report.printDocument());
        const QString path = tmp.filePath("cancelled.pdf");
        std::optional<bool> outcome;
        QObject::connect(&report, &ZEReportController::writeFinished, &report,
            [&](const QString &, bool ok) { outcome = ok; });
        ASSERT_TRUE(report.writeReport(path));
        ASSERT_TRUE(report.printDocument()->busyWindowController());
        // Cancelled while the gate is still closed, so the join has not started to run when it is
        // told to stop.
        report.printDocument()->busyWindowController()->cancelOperation();
        gate->release();
        // An empty queue is the sign that the cancelled join has been dealt with. Only after that
        // does a missing file mean anything.
        EXPECT_TRUE(testsupport::waitUntil([&] { return report.printDocument()->operationCount() == 0; }));
        QCoreApplication::processEvents();
        EXPECT_FALSE(QFileInfo::exists(path));
        // A cancelled save may report failure or nothing at all; both are accepted, but success is
        // not.
        EXPECT_NE(outcome, std::optional<bool>(true));
        EXPECT_TRUE(alerts->errors.isEmpty());
    }
    {
        // A save that cannot be written is shown, and leaves no file.
        ZEReportController report(device->library()->weak_from_this());
        report.setDocuments(docs);
        const QString path = tmp.filePath("missing-folder/report.pdf");
        EXPECT_EQ(join(report, path), false);
        EXPECT_FALSE(QFileInfo::exists(path));
        // The failure must be told once: a second message for the same save would fail here.
        EXPECT_EQ(alerts->errors.size(), 1);
        alerts->errors.clear();
    }
    {
        // Save closes the sheet at once; the join queued before goes on and writes the file.
        ZEReport *reporter = ZEReport::of(*device->library());
        QWidget window;
        reporter->showReport(docs, &window);
        QPointer<ZEReportController> sheet = reporter->reportController();
        ASSERT_TRUE(sheet);
        sheet->printDocument()->renderNow();
        const auto gate = QueueGate::hold(sheet->printDocument());
        const QString path = tmp.filePath("after-close.pdf");
        ASSERT_TRUE(sheet->writeReport(path));
        // The result code 2 is the one Save ends the sheet with. The window is then deleted while
        // its save still waits behind the gate.
        sheet->done(2);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_FALSE(sheet) << "the sheet is gone";
        EXPECT_FALSE(QFileInfo::exists(path));
        gate->release();
        // pageCount() answers -1 until a readable PDF is there, so this waits for the finished
        // file: one report page and two attachments of one page each.
        EXPECT_TRUE(testsupport::waitUntil([&] { return pageCount(path) == 3; }, 60000));
        EXPECT_TRUE(alerts->errors.isEmpty());
    }
}

// Save and Save As differ in what happens to the window: Save As leaves it open after writing,
// while Save ends it even when its panel is dismissed.
TEST_F(ReportJoinTest, SaveClosesTheSheetEvenWhenCancelledSaveAsKeepsItOpen)
{
    QList<DocumentSchema *> docs { withPdf(1) };
    ZEReportController report(device->library()->weak_from_this());
    report.setDocuments(docs);
    std::optional<int> ended;
    QObject::connect(&report, &QDialog::finished, &report, [&](int code) { ended = code; });
    report.show();

    // Both commands name their panel "reportSavePanel", so this helper finds whichever one exists.
    // The panel may appear later than the command returns, so it is waited for.
    const auto panel = [&]() -> QFileDialog * {
        QFileDialog *found = nullptr;
        testsupport::waitUntil([&] { return (found = report.findChild<QFileDialog *>("reportSavePanel")); });
        return found;
    };
    const QString path = tmp.filePath("Books Report.pdf");
    QFile old(path);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    // The old content is not a PDF, so a page count of 1 later on can only come from the replaced
    // file.
    old.write("an older file");
    old.close();

    report.saveDocumentAs();
    QFileDialog *asPanel = panel();
    ASSERT_TRUE(asPanel);
    EXPECT_TRUE(asPanel->selectedFiles().value(0).endsWith("Books Report.pdf"))
        << "the library's name and \" Report\"";
    asPanel->setOption(QFileDialog::DontConfirmOverwrite); // the user has said Replace
    asPanel->selectFile(path);
    // accept() is protected in QFileDialog but public in QDialog, so the call goes through the
    // base class. Being virtual, it still runs the file dialog's version.
    static_cast<QDialog *>(asPanel)->accept();
    // Removes the first panel if its deletion is pending. Otherwise the lookup by name after
    // doSaveDocument() could return the old one.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(testsupport::waitUntil([&] { return pageCount(path) == 1; }, 60000))
        << "the older file was replaced by the report";
    EXPECT_FALSE(ended) << "Save As keeps the sheet open";

    report.doSaveDocument();
    QFileDialog *savePanel = panel();
    ASSERT_TRUE(savePanel);
    savePanel->reject();
    EXPECT_EQ(ended, 2) << "Save ends the sheet with 2, also when its panel was cancelled";
}

// Hidden columns must stay out of the summary too, and the thin lines separate rows without
// closing off the sum.
TEST_F(ReportTest, RulesUnderEveryRowButTheSummaryAndHiddenSumColumnsStayBlank)
{
    QList<DocumentSchema *> docs { document("100", false), document("30", true) };
    local->setValue("lReportSum", true);
    // Hide the gross sum column; the net sum stays.
    QVariantList columns;
    for (const ColumnConfig &c : ColumnsConfigViewModel::defaultTable(device->library())) {
        ColumnConfig s = c;
        // Hides the amount, shows the net amount whatever its default is, and leaves the remaining
        // columns at their default.
        s.hidden = c.id == "amount" ? true : c.id == "netNorm" ? false : s.hidden;
        columns.append(s.dictionaryValue());
    }
    // Stored before the controller is built, so that its first layout already uses these columns.
    local->setQmReportColumns(columns);
    ZEReportController report(device->library()->weak_from_this());
    report.setDocuments(docs);
    report.printDocument()->renderNow();
    SFPrintPageView *page = report.section()->pages().front();
    const auto &rows = page->rows();
    ASSERT_EQ(rows.size(), 4u);
    const SFPrintRowView *summary = rows.back();

    EXPECT_EQ(summary->cells.count("amount"), 0u) << "a hidden sum column shows nothing";
    ASSERT_EQ(summary->cells.count("netNorm"), 1u);
    const auto *net = dynamic_cast<const SFPrintCellView *>(summary->cells.at("netNorm"));
    ASSERT_TRUE(net);
    EXPECT_FALSE(net->text.isEmpty());

    // One thin grey rule at the bottom of the header and of every document row, none under the sum.
    QList<double> ruleTops;
    // Each frame view found among the page's items is taken for a rule, so any other frame drawn
    // on this page would fail the checks on height, width and colour.
    for (const auto &item : page->items())
        if (const auto *rule = dynamic_cast<const SFPrintFrameView *>(item.get())) {
            EXPECT_DOUBLE_EQ(rule->frame.height(), 0.2);
            EXPECT_DOUBLE_EQ(rule->lineWidth, 0.2);
            EXPECT_EQ(rule->frameColor, QColor(Qt::gray));
            ruleTops.append(rule->frame.top());
        }
    ASSERT_EQ(ruleTops.size(), 3) << "header and two documents";
    // Stops before the last row, the summary. The comparison is exact, so each rule has to start
    // at the very coordinate where its row ends.
    for (size_t i = 0; i + 1 < rows.size(); ++i)
        EXPECT_TRUE(ruleTops.contains(rows[i]->frame.bottom())) << i;
    EXPECT_FALSE(ruleTops.contains(summary->frame.bottom()));
}

// When the printer's output is a PDF file, the source is passed on byte for byte instead of being
// drawn again, so its text stays text.
TEST(PrintPdf, PrintToFileWritesThePdfAsItIs)
{
    testsupport::TempFolder tmp;
    const QByteArray pdf = pagesPdf(2, "joined");
    const QString source = tmp.filePath("joined.pdf");
    QFile file(source);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(pdf);
    file.close();
    QPrinter printer;
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(tmp.filePath("printed.pdf"));
    EXPECT_TRUE(qmPrintPdfOnPrinter(source, "Belvora Report", printer, nullptr));
    QFile printed(tmp.filePath("printed.pdf"));
    ASSERT_TRUE(printed.open(QIODevice::ReadOnly));
    EXPECT_EQ(printed.readAll(), pdf) << "the file itself, not a raster of it";
}

// A save belongs to the pages of the moment it was requested. Here the title changes right after
// writeReport() returns, and the file must still come out without it.
TEST_F(ReportTest, ASaveQueuedBeforeAChangeWritesThePagesItWasAskedFor)
{
    // renderNow() is left out on purpose in this test, so the save is queued while the 60 rows
    // still need their layout.
    QList<DocumentSchema *> docs;
    for (int i = 0; i < 60; ++i)
        docs.append(document("10", false));
    ZEReportController report(device->library()->weak_from_this());
    report.setDocuments(docs);
    const QString path = tmp.filePath("before-change.pdf");
    std::optional<bool> written;
    QObject::connect(&report, &ZEReportController::writeFinished, &report,
        [&](const QString &, bool ok) { written = ok; });
    // Queued while the pages are still being laid out; then a new title makes new pages.
    ASSERT_TRUE(report.writeReport(path));
    report.titleField()->setText("Later");
    Q_EMIT report.titleField()->editingFinished();
    ASSERT_TRUE(testsupport::waitUntil([&] { return written.has_value(); }, 60000));
    EXPECT_TRUE(*written);
    const QString text = pdfText(path);
    EXPECT_TRUE(text.contains("Page 1"));
    EXPECT_FALSE(text.contains("Later")) << "the pages of the moment of the save";
}

// Printing has to answer false and tell the user once. Here neither the source file nor the folder
// for the output exists.
TEST(PrintPdf, AFailedPrintIsToldWithItsReasonNeverTakenForDone)
{
    testsupport::TempFolder tmp;
    auto alerts = std::make_shared<RecordingAlerts>();
    const auto saved = qmAlertPresenter();
    qmSetAlertPresenter(alerts);
    QPrinter printer;
    printer.setOutputFormat(QPrinter::PdfFormat);
    // A file that cannot be written: the folder does not exist.
    printer.setOutputFileName(tmp.filePath("missing/printed.pdf"));
    EXPECT_FALSE(qmPrintPdfOnPrinter(tmp.filePath("absent.pdf"), "Belvora", printer, nullptr));
    // Put back before the checks, because a failing ASSERT leaves the function at once and the
    // recorder would stay installed for later tests.
    qmSetAlertPresenter(saved);
    ASSERT_EQ(alerts->errors.size(), 1);
    EXPECT_EQ(alerts->errors.first(), QStringLiteral("The documents could not be printed."));
}

// Separates two failures: an unknown printer name gives an error text, while having no name and no
// destination sets noPrinter, so the caller can give a different message.
TEST(PrintPdf, NoPrinterAtAllIsNamedAsSuch)
{
    // A named destination that no scheduler knows fails with the scheduler's reason; with no
    // name and no default destination the result says so.
    const QmPrintResult named = qmPrintPdfFile("belvora-no-such-printer", "/nonexistent.pdf", "Belvora");
    EXPECT_FALSE(named.ok);
    EXPECT_FALSE(named.error.isEmpty());
    EXPECT_FALSE(named.noPrinter);
    // The second case can only be reproduced on a machine without any print destination, so it is
    // skipped elsewhere.
    if (qmPrintDestinations().isEmpty()) {
        const QmPrintResult none = qmPrintPdfFile(QString(), "/nonexistent.pdf", "Belvora");
        EXPECT_FALSE(none.ok);
        EXPECT_TRUE(none.noPrinter);
    }
}

// The options are derived from the QPrinter settings, with fitToPage taken from the second
// argument. Both settings of page range, page order and fitting are checked, so a value stuck at
// its default would be noticed.
TEST(PrintPdf, TheDialogsChoicesReachThePrintingSystem)
{
    QPrinter printer;
    printer.setCopyCount(2);
    printer.setCollateCopies(false);
    printer.setPageOrder(QPrinter::LastPageFirst);
    printer.setPrintRange(QPrinter::PageRange);
    printer.setPageRanges(QPageRanges::fromString(QStringLiteral("2-3,5")));
    QmPrintOptions options = qmPrintOptionsFor(printer, false);
    EXPECT_EQ(options.copies, 2);
    EXPECT_FALSE(options.collate);
    EXPECT_TRUE(options.reverse);
    EXPECT_EQ(options.pageRanges, QStringLiteral("2-3,5"));
    EXPECT_FALSE(options.fitToPage);

    // Only the kind of range is changed back; the test does not clear the ranges 2-3,5. The empty
    // result therefore has to follow from AllPages.
    printer.setPrintRange(QPrinter::AllPages);
    printer.setPageOrder(QPrinter::FirstPageFirst);
    options = qmPrintOptionsFor(printer, true);
    EXPECT_TRUE(options.pageRanges.isEmpty()) << "every page";
    EXPECT_FALSE(options.reverse);
    EXPECT_TRUE(options.fitToPage);
}

// A page range rules out copying the source as it is: pages 2 to 3 of a four-page file must give a
// file of two pages.
TEST(PrintPdf, PrintToFileWritesOnlyTheChosenPages)
{
    testsupport::TempFolder tmp;
    const QString source = tmp.filePath("four.pdf");
    QFile file(source);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(pagesPdf(4, "page"));
    file.close();
    QPrinter printer;
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(tmp.filePath("printed.pdf"));
    printer.setPrintRange(QPrinter::PageRange);
    printer.setPageRanges(QPageRanges::fromString(QStringLiteral("2-3")));
    ASSERT_TRUE(qmPrintPdfOnPrinter(source, "Belvora", printer, nullptr));
    const SmartPDFDocument::Ptr printed = SmartPDFDocument::fromURL(tmp.filePath("printed.pdf"));
    ASSERT_TRUE(printed);
    EXPECT_EQ(printed->pageCount(), 2);
}

// Every column the user checks is on the page, each within its own width: with all of them
// checked the contact, title, tags and note still show, and no column runs into the next.
TEST_F(ReportTest, EveryCheckedColumnIsOnThePageWithinItsWidth)
{
    // The document has a contact, title and note, so these columns have text to show in the
    // narrowest layout.
    DocumentSchema *doc = document("119", false);
    doc->qmAssignContactWithTitle("Kowalski Plumbing");
    doc->setTitle("Boiler repair");
    doc->setNotes("Paid in cash");
    doc->setDayDate(QDateTime(QDate(2026, 1, 15), QTime(12, 0)));
    ASSERT_TRUE(device->context()->qmSaveAndHandleError());
    ZEReportController report(device->library()->weak_from_this());
    report.setDocuments({ doc });
    QListWidget *list = report.columnsView()->listWidget();
    for (int r = 0; r < list->count(); ++r)
        list->item(r)->setCheckState(Qt::Checked);
    report.printDocument()->renderNow();
    SFPrintPageView *page = report.section()->pages().front();
    const auto &rows = page->rows();
    ASSERT_GE(rows.size(), 2u);
    // Column positions are compared with the width between the margins, so c.x counts from the
    // left margin and not from the edge of the page.
    const double available = page->frame().width() - page->margins().left - page->margins().right;
    double right = 0;
    // Walks the columns from left to right and keeps the right edge of the one before. One unit is
    // allowed for rounding: after a column ending at 60, the next may start at 59 but not at 58.
    for (const SFPrintColumn &c : rows[1]->columns) {
        EXPECT_GT(c.width, 20) << c.identifier.toStdString();
        EXPECT_GE(c.x + 1, right) << c.identifier.toStdString() << " starts inside the column before it";
        right = c.x + c.width;
    }
    EXPECT_LE(right, available + 1);
    for (const char *id : { "provider", "title", "note" })
        EXPECT_TRUE(rows[1]->cells.count(QString::fromLatin1(id))) << id;

    const QString path = tmp.filePath("all-columns.pdf");
    std::optional<bool> written;
    QObject::connect(&report, &ZEReportController::writeFinished, &report, [&](const QString &, bool ok) { written = ok; });
    ASSERT_TRUE(report.writeReport(path));
    ASSERT_TRUE(testsupport::waitUntil([&] { return written.has_value(); }, 60000));
    // The layout alone does not show that text is really drawn inside its column, so each strip of
    // the saved page is read back. columnText() removes blanks, hence the joined words.
    for (const auto &[id, words] : { std::pair { "provider", "KowalskiPlumbing" }, std::pair { "title", "Boilerrepair" },
             std::pair { "note", "Paidincash" } })
        EXPECT_TRUE(columnText(path, page, id).contains(QString::fromLatin1(words)))
            << id << ": " << columnText(path, page, id).toStdString();
}

// "Show Sum" clicked in the report window: the saved PDF ends with one bold row holding the sums of the
// amounts as the rows show them, in the library's currency, a foreign document counting with its
// converted amount; with "Show +/- signs" the rows and their sums are signed.
TEST_F(ReportTest, ShowSumAddsTheSumRowOfTheLibrarysCurrencyToTheSavedPdf)
{
    // Net of the expense is 100 - 19 = 81. The foreign document has no tax set and counts with 50
    // * 0.9 = 45, not with 50, and the income brings 30.
    DocumentSchema *expense = document("100", false);
    expense->setValue("tax", QVariant::fromValue(Decimal::fromUtf8("19")));
    DocumentSchema *foreign = document("50", false);
    foreign->setValue("currencyCode", "CHF");
    foreign->setValue("exchangeRate", QVariant::fromValue(Decimal::fromUtf8("0.9")));
    foreign->setValue("amount", QVariant::fromValue(Decimal::fromUtf8("45")));
    DocumentSchema *income = document("30", true);
    ASSERT_TRUE(device->context()->qmSaveAndHandleError());
    ZEReportController report(device->library()->weak_from_this());
    report.setDocuments({ expense, foreign, income });
    report.show();
    // The ASSERT macros only leave this lambda, so callers wrap it in ASSERT_NO_FATAL_FAILURE to
    // stop the test as well. The box has to be unchecked first, or the click would switch it off.
    const auto click = [&](const char *name) {
        QCheckBox *box = report.findChild<QCheckBox *>(name);
        ASSERT_TRUE(box) << name;
        ASSERT_FALSE(box->isChecked()) << name;
        // Aims close to the left edge, where the indicator is, as the box may be wider than its
        // label.
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(4, box->height() / 2));
        ASSERT_TRUE(box->isChecked()) << name;
    };
    const auto lastLine = [&](const char *name) {
        const QStringList lines = savedLines(report, QString::fromLatin1(name));
        EXPECT_GE(lines.size(), 5) << "header, three documents, sum:\n" << lines.join('\n').toStdString();
        // The sum row is the last row of the table, so it is the last line once savedLines() has
        // dropped the page number.
        return lines.value(lines.size() - 1);
    };
    ASSERT_NO_FATAL_FAILURE(click("lReportSum"));
    EXPECT_TRUE(local->boolValue("lReportSum"));
    // Tax 19, net 81 + 45 + 30, amount 100 + 45 + 30: the rows as they are, no text but the sums.
    EXPECT_EQ(lastLine("sum.pdf"), QStringList({ amount("19"), amount("156"), amount("175") }).join(' '));
    ASSERT_NO_FATAL_FAILURE(click("lReportSign"));
    // Tax -19, net -81 - 45 + 30, amount -100 - 45 + 30.
    EXPECT_EQ(lastLine("signed.pdf"), QStringList({ amount("-19"), amount("-96"), amount("-115") }).join(' '));
}

// The per-rate tax columns are summed as the workbook sums them, and the saved PDF is titled as the
// report: its document information names the title typed in the window.
TEST_F(ReportTest, TheRateColumnsAreSummedAndThePdfIsTitledAsTheReport)
{
    // The rates are set up before the documents and the controller, so that each one can have a
    // tax column of its own.
    SettingsSchema::qmSingleton(device->context())
        ->setQmTaxRates({ { "7.5", TaxRate { 7.5 } }, { "19", TaxRate { 19 } } });
    // The first document is 100 net with 19 and 7.50 tax, together 126.50. The second adds 3.80
    // and 1.05, so the rate columns have to sum to 22.80 and 8.55.
    const auto split = [&](const char *gross, const char *at19, const char *at7) {
        DocumentSchema *doc = document(gross, false);
        doc->qmSetTaxDetailWithPercent(Decimal::fromUtf8("19"), Decimal::fromUtf8(at19));
        doc->qmSetTaxDetailWithPercent(Decimal::fromUtf8("7.5"), Decimal::fromUtf8(at7));
        // Called once both rates are entered, so that the document's total tax covers the two of
        // them.
        doc->qmTaxUpdateSum();
        return doc;
    };
    QList<DocumentSchema *> docs { split("126.50", "19", "7.50"), split("50", "3.80", "1.05") };
    ASSERT_TRUE(device->context()->qmSaveAndHandleError());
    local->setValue("lReportSum", true);
    ZEReportController report(device->library()->weak_from_this());
    report.setDocuments(docs);
    report.show();
    report.titleField()->setFocus();
    // Typed with real key events: Return makes the line edit emit editingFinished, which stores
    // the title.
    QTest::keyClicks(report.titleField(), "Quartal 1");
    QTest::keyClick(report.titleField(), Qt::Key_Return);
    ASSERT_EQ(local->stringValue("lReportTitle"), "Quartal 1");
    report.printDocument()->renderNow();
    const SFPrintRowView *summary = report.section()->pages().front()->rows().back();
    EXPECT_EQ(summary->values.value(qmTaxColumnId(19)).toString(), amount("22.80"));
    EXPECT_EQ(summary->values.value(qmTaxColumnId(7.5)).toString(), amount("8.55"));
    // A value in the row does not prove that it is drawn; the cell does.
    EXPECT_TRUE(summary->cells.count(qmTaxColumnId(19))) << "the sum is on the page";

    const QString path = tmp.filePath("titled.pdf");
    std::optional<bool> written;
    QObject::connect(&report, &ZEReportController::writeFinished, &report, [&](const QString &, bool ok) { written = ok; });
    ASSERT_TRUE(report.writeReport(path));
    ASSERT_TRUE(testsupport::waitUntil([&] { return written.has_value(); }, 60000));
    QProcess info;
    info.start("pdfinfo", { path });
    info.waitForFinished(60000);
    EXPECT_TRUE(QString::fromUtf8(info.readAllStandardOutput()).contains(QRegularExpression("Title:\\s+Quartal 1\\n")));
}

// Documents in two currencies: the columns in each document's own currency (amount, tax) get one sum
// row per currency, named by its code, as the workbook sums them; the columns in the library's
// currency keep their one sum, in the first of those rows, which is the library's currency's even
// when another currency's document comes first. With "Show +/- signs" every sum is signed.
TEST_F(ReportTest, AmountsInTheDocumentsOwnCurrenciesAreSummedPerCurrencyInTheSavedPdf)
{
    // The library's currency and one other (EUR and USD, whichever the library's is not).
    const QString home = DocumentSchema::qmDefaultCurrencyCode(device->context());
    // The test must work whatever currency the new library starts with, so the second one is
    // chosen to differ from it.
    const QString foreign = home == "USD" ? "EUR" : "USD";
    const auto in = [&](const QString &code, const char *gross, const char *tax, const char *normalized, bool credit) {
        DocumentSchema *doc = document(gross, credit);
        doc->setValue("currencyCode", code);
        doc->setValue("tax", QVariant::fromValue(Decimal::fromUtf8(tax)));
        // A null `normalized` marks a document in the library's currency, which needs no rate or
        // converted amount. The others are converted at 0.9, so 50 becomes 45 and 20 becomes 18.
        if (normalized) {
            doc->setValue("exchangeRate", QVariant::fromValue(Decimal::fromUtf8("0.9")));
            doc->setValue("amount", QVariant::fromValue(Decimal::fromUtf8(normalized)));
        }
        return doc;
    };
    QList<DocumentSchema *> docs { in(home, "100", "19", nullptr, false), in(foreign, "50", "8", "45", false),
        in(home, "40", "4", nullptr, true), in(foreign, "20", "2", "18", false) };
    ASSERT_TRUE(device->context()->qmSaveAndHandleError());
    local->setValue("lReportSum", true);
    // Stores the default columns with the document's own tax and gross shown, and the currency
    // column shown or hidden. The other columns keep their default state.
    const auto showing = [&](bool currency) {
        QVariantList columns;
        for (const ColumnConfig &c : ColumnsConfigViewModel::defaultTable(device->library())) {
            ColumnConfig s = c;
            if (c.id == "tax" || c.id == "gross" || c.id == "currency")
                s.hidden = c.id == "currency" && !currency;
            columns.append(s.dictionaryValue());
        }
        local->setQmReportColumns(columns);
    };
    const auto sumLines = [&](const QString &name) {
        // A new controller is built on each call, so it picks up the columns, the sign setting and
        // the document order as they are at that moment.
        ZEReportController report(device->library()->weak_from_this());
        report.setDocuments(docs);
        const QStringList lines = savedLines(report, name);
        EXPECT_GE(lines.size(), 7) << "header, four documents, two sums:\n" << lines.join('\n').toStdString();
        // The last two lines are the sum rows, one for each currency.
        return lines.mid(lines.size() - 2);
    };
    const auto line = [](std::initializer_list<QString> words) { return QStringList(words).join(' '); };

    // The net amounts in the library's currency are 81, 36, 42 * 0.9 = 37.8 and 18 * 0.9 = 16.2,
    // together 171. The amounts make 203, which leaves 32 for tax. The second row stays blank in
    // these three columns.
    showing(true);
    // Own currencies: tax 19 + 4 and amount 100 + 40; tax 8 + 2 and amount 50 + 20. The library's:
    // net 81 + 36 + 42 * 0.9 + 18 * 0.9, amount 100 + 40 + 45 + 18, tax their difference.
    EXPECT_EQ(sumLines("unsigned.pdf"),
        QStringList({ line({ home, amount("23"), amount("140"), amount("32"), amount("171"), amount("203") }),
            line({ foreign, amount("10"), amount("70") }) }));
    // In the own currency, tax is -19 + 4 = -15 and the amount -100 + 40 = -60. Converted, net is
    // -81 + 36 - 37.8 - 16.2 = -99 and the amount -100 + 40 - 45 - 18 = -123, which leaves -24 for
    // tax.
    local->setValue("lReportSign", true);
    // The income counts up, the expenses down.
    const QStringList signedSums { line({ home, amount("-15"), amount("-60"), amount("-24"), amount("-99"), amount("-123") }),
        line({ foreign, amount("-10"), amount("-70") }) };
    EXPECT_EQ(sumLines("signed.pdf"), signedSums);
    // Without the currency column each sum row is named in the first column without a sum.
    showing(false);
    // The same lines are expected as with the currency column, since the code moves to another
    // cell at the start of the row.
    EXPECT_EQ(sumLines("no-currency-column.pdf"), signedSums);
    // Puts a document in the other currency first. The order of the sum rows must not follow the
    // order of the documents.
    docs.move(1, 0);
    EXPECT_EQ(sumLines("another-currency-first.pdf"), signedSums);
}

// A contact wider than its column was cut at the column's edge ("Safegua") while the one-word cells of
// the column shrank to a tiny font: each column keeps one size and wraps a word that is too wide.
TEST_F(ReportTest, NoCellTextIsCutAndAColumnKeepsOneSize)
{
    // One contact of two words, one long single word and one short word, next to a wide amount, so
    // that wrapping between words, wrapping inside a word and a plain fit occur in the same
    // column.
    QList<DocumentSchema *> docs;
    for (const char *contact : { "Safeguard Insurance", "Versicherungsgesellschaft", "Bank" }) {
        DocumentSchema *doc = document("12345678.90", false);
        doc->qmAssignContactWithTitle(contact);
        docs.append(doc);
    }
    ASSERT_TRUE(device->context()->qmSaveAndHandleError());
    ZEReportController report(device->library()->weak_from_this());
    report.setDocuments(docs);
    // Every column checked: the flexible ones are narrow.
    QListWidget *list = report.columnsView()->listWidget();
    for (int r = 0; r < list->count(); ++r)
        list->item(r)->setCheckState(Qt::Checked);
    report.printDocument()->renderNow();
    SFPrintPageView *page = report.section()->pages().front();
    // Collects the font sizes found in each column, below the header. A set with more than one
    // entry means that a cell was shrunk on its own.
    std::map<QString, std::set<double>> sizes;
    for (const SFPrintRowView *row : page->rows())
        for (const auto &[id, item] : row->cells)
            if (const auto *cell = dynamic_cast<const SFPrintCellView *>(item); cell && !row->isHeader)
                sizes[id].insert(cell->font.pointSizeF());
    for (const auto &[id, set] : sizes)
        EXPECT_EQ(set.size(), 1u) << id.toStdString() << ": one size down the column";
    EXPECT_EQ(*sizes["provider"].begin(), 8) << "the contacts wrap in the report's font";

    const QString path = tmp.filePath("narrow.pdf");
    std::optional<bool> written;
    QObject::connect(&report, &ZEReportController::writeFinished, &report, [&](const QString &, bool ok) { written = ok; });
    ASSERT_TRUE(report.writeReport(path));
    ASSERT_TRUE(testsupport::waitUntil([&] { return written.has_value(); }, 60000));
    // Reads the column back from the saved page, where a clipped contact would lack its last
    // letters. Removing the blanks joins the wrapped parts again.
    const QString text = columnText(path, page, "provider");
    for (const char *contact : { "SafeguardInsurance", "Versicherungsgesellschaft", "Bank" })
        EXPECT_TRUE(text.contains(QString::fromLatin1(contact))) << contact << " in " << text.toStdString();
}

// The report window under German: every text German, no button too narrow for its text.
TEST_F(ReportTest, TheGermanWindowReadsGermanAndCutsNoButton)
{
    // Created before the controller, so that its texts are looked up in German, and destroyed
    // after it.
    const testsupport::GermanInterface german;
    ZEReportController report(device->library()->weak_from_this());
    report.setDocuments({ document("10", false) });
    report.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&report));
    // Comparing with an empty list instead of checking isEmpty() makes gtest print the offending
    // texts when the check fails.
    EXPECT_EQ(testsupport::textsNotInGerman(&report), QStringList());
    EXPECT_EQ(testsupport::cutButtons(&report), QStringList());
}

// A report window destroyed while shown, its title typed and the field not left (the library closed
// under it): the title is kept, and the field's last focus change reaches no half-destroyed window.
TEST_F(ReportTest, AWindowDestroyedWhileShownKeepsTheTitleTyped)
{
    {
        // The inner scope destroys the window while it is visible and its title field has the
        // focus, which is the situation under test.
        ZEReportController report(device->library()->weak_from_this());
        report.setDocuments({ document("10", false) });
        report.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&report));
        // A widget receives the keyboard focus only in an active window, so the window is
        // activated before the field asks for it.
        report.activateWindow();
        report.titleField()->setFocus();
        // Neither Return nor a focus change follows, so the title has not been committed in the
        // usual way when the window goes.
        QTest::keyClicks(report.titleField(), "Belege Mai");
    }
    EXPECT_EQ(local->stringValue("lReportTitle"), "Belege Mai");
}
