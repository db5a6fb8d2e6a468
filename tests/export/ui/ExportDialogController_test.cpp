/*
 * Drives the library export from its smallest part to a full user pass. The first three tests
 * check the option dialog against the device settings record, the menu items that open export and
 * report, and the proposed file name. The other two go through exportThroughTheDialog(), which
 * clicks from the menu item to the save panel, and then read the written files back with Python.
 * Both of these fill a library on one simulated device, close it, and open it again on a second
 * one, so that the number of records an export registers in the context can be measured. Unsaved
 * edits made before the export must show up in the files.
 */
#include "export/ui/ExportDialogController.h"

#include "export/ZEExport.h"
#include "export/ui/ZEExportUi.h"

#include "SyncHarness.h"
#include "TestSupport.h"
#include "foundation/AppInfo.h"
#include "foundation/Decimal.h"
#include "foundation/QmJSON.h"
#include "model/CategorySchema.h"
#include "model/ContactSchema.h"
#include "model/DocumentSchema.h"
#include "model/LocalSchema.h"
#include "platform/objectstore/QmManagedObjectContext.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QSet>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

// The settings record is the single store behind the dialog: values set before construction show
// up in the boxes, and a change to a box is in the record at once, with no accept or save step in
// between.
TEST(ExportDialog, SwitchesReadAndWriteTheDeviceSettings)
{
    testsupport::TempFolder tmp;
    const QString libraryPath = tmp.filePath("Books.belvora");
    createLibrary(libraryPath);
    auto device = SimDevice::make("dialog", QUrl::fromLocalFile(libraryPath + "/"), tmp.filePath("support"));
    ASSERT_TRUE(device->open());
    LocalSchema *local = LocalSchema::qmSingleton(device->context());
    // The values have to be set before the dialog is built, because the checks right after
    // construction expect the boxes to show them already. XLS is off and ZIP is on, so that both
    // dependent boxes, grouping and folder creation, start disabled.
    local->setValue("lExportCSV", true);
    local->setValue("lExportXLS", false);
    local->setValue("lExportZIP", true);
    {
        // The inner scope destroys this dialog before device->close(), so it does not outlive the
        // open context its record belongs to.
        ExportDialogController dialog(local);
        EXPECT_TRUE(dialog.checkBox("lExportCSV")->isChecked());
        EXPECT_FALSE(dialog.checkBox("lExportXLSGrouped")->isEnabled()) << "grouping only with XLSX";
        EXPECT_FALSE(dialog.checkBox("lExportCreateFolder")->isEnabled()) << "a ZIP always gets its own root";
        // Checking the box from code is enough to write the record and to enable the dependent
        // grouping box; no mouse click is needed.
        dialog.checkBox("lExportXLS")->setChecked(true);
        EXPECT_TRUE(local->boolValue("lExportXLS"));
        EXPECT_TRUE(dialog.checkBox("lExportXLSGrouped")->isEnabled());
        dialog.checkBox("lExportPDF")->setChecked(true);
        // The mode box stores its current index as an integer, so the order of its entries is part
        // of the stored format: moving an entry would change the meaning of saved settings.
        dialog.pdfModeBox()->setCurrentIndex(1);
        EXPECT_EQ(local->integerValue("lExportPDFMode"), 1);
        EXPECT_TRUE(dialog.checkBox("lExportPDFDuplex")->isEnabled());
        // The help button opens the export section of the help page.
        EXPECT_NE(dialog.findChild<QToolButton *>("help"), nullptr);
        const QUrl help = qmExportHelpURL();
        EXPECT_EQ(help, QUrl(foundation::siteAddress() + "/help?ref=app#export"));
        EXPECT_EQ(help.fragment(), "export");
        EXPECT_EQ(help.query(), "ref=app");
    }
    // Without a settings record the dialog must still construct, with its boxes disabled, as there
    // is nothing to read from or write to.
    ExportDialogController none(nullptr);
    EXPECT_FALSE(none.checkBox("lExportCSV")->isEnabled()) << "no record: nothing to change";
    device->close();
}

// The two menu items work out their enabled state when the menu is about to show, not when they
// are added, so one menu stays correct while documents come and go.
TEST(ExportDialog, TheInstalledFactoryGivesEveryLibraryItsExporterAndTheMenuItemFollowsIt)
{
    // The factory is installed before the library is opened; ZEExport::of() is then expected to
    // find an exporter bound to this very library object.
    qmInstallExport();
    testsupport::TempFolder tmp;
    const QString libraryPath = tmp.filePath("Books.belvora");
    createLibrary(libraryPath);
    auto device = SimDevice::make("menu", QUrl::fromLocalFile(libraryPath + "/"), tmp.filePath("support"));
    ASSERT_TRUE(device->open());
    ZEExport *exporter = ZEExport::of(*device->library());
    ASSERT_NE(exporter, nullptr);
    EXPECT_EQ(exporter->library().get(), device->library());
    QWidget window;
    QMenu menu;
    qmAddExportMenuItem(&menu, device->library(), &window);
    ASSERT_EQ(menu.actions().size(), 2) << "Export and Report";
    // Emitting the signal by hand stands for opening the menu, so the enabled state is
    // recalculated without putting a popup on screen.
    Q_EMIT menu.aboutToShow();
    EXPECT_FALSE(menu.actions().first()->isEnabled()) << "nothing to export";
    EXPECT_FALSE(menu.actions().last()->isEnabled()) << "nothing to report";
    DocumentSchema::qmNewDocument(device->context())
        ->setValue(QStringLiteral("title"), QStringLiteral("Rent"));
    ASSERT_TRUE(device->context()->qmSaveAndHandleError());
    // The second emit is the step that matters: the saved document alone does not have to change
    // the items until the menu is about to show again.
    Q_EMIT menu.aboutToShow();
    EXPECT_TRUE(menu.actions().first()->isEnabled());
    EXPECT_TRUE(menu.actions().last()->isEnabled());
    device->close();
}

// A package URL ends with a slash, so the text after its last slash is empty. The proposal still
// has to come out as the package name without its extension plus the suffix: "Books.belvora/" with
// " Export" gives "Books Export".
TEST(ExportDialog, TheSavePanelsProposeThePackageNameEvenWithItsTrailingSlash)
{
    testsupport::TempFolder tmp;
    const QString libraryPath = tmp.filePath("Books.belvora");
    createLibrary(libraryPath);
    auto device = SimDevice::make("proposal", QUrl::fromLocalFile(libraryPath + "/"), tmp.filePath("support"));
    ASSERT_TRUE(device->open());
    EXPECT_EQ(qmLibraryFileProposal(device->library(), " Export"), "Books Export");
    // With no library the application's name takes the place of the package name, so the panel
    // still has something to propose.
    EXPECT_EQ(qmLibraryFileProposal(nullptr, " Report"), "Belvora Report");
    device->close();
}

namespace
{
// Library > Export… as the user goes through it: the menu item, the kinds of file checked in the
// dialog (all others off), Export, and the save panel given `target`. Fatal failures end the caller
// through HasFatalFailure().
void exportThroughTheDialog(QWidget &window, ZEBelvoraLibrary *library, const QSet<QByteArray> &kinds,
    const QString &folder, const QString &target)
{
    // The window has to be exposed first, since the menu position is mapped through it and the
    // menu, dialog and panel are handled as visible widgets.
    window.resize(800, 600);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QMenu menu(&window);
    qmAddExportMenuItem(&menu, library, &window);
    QAction *item = menu.actions().first();
    // QMenu::popup() emits aboutToShow, which is what enables the item. The check for isEnabled()
    // therefore has to come after it.
    menu.popup(window.mapToGlobal(QPoint(10, 10)));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu));
    ASSERT_TRUE(item->isEnabled());
    QTest::mouseClick(&menu, Qt::LeftButton, {}, menu.actionGeometry(item).center());

    ExportDialogController *options = nullptr;
    // The dialog turns up some time after the click, so it is polled for up to five seconds. The
    // lambda also stores the pointer it finds, which the steps below use.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return (options = window.findChild<ExportDialogController *>()) && options->isVisible(); },
        5000));
    // Boxes that are missing or disabled are skipped. The state is read afresh for each key, as
    // one click can enable or disable a later box: ZIP comes before the create-folder box, which a
    // ZIP disables.
    for (const char *key : { "lExportPDF", "lExportOriginal", "lExportXLS", "lExportCSV", "lExportJSON",
             "lExportDATEV", "lExportZIP", "lExportCreateFolder" }) {
        QCheckBox *box = options->checkBox(key);
        // A check box reacts over its indicator and label only. The click goes half a box height
        // in from the left edge, because the centre of a box stretched across the dialog can miss
        // both.
        if (box && box->isEnabled() && box->isChecked() != kinds.contains(key))
            QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(box->height() / 2, box->height() / 2));
    }
    // The loop above skips disabled boxes silently, so this is where a requested kind that could
    // not be switched on ends the pass.
    for (const QByteArray &kind : kinds)
        ASSERT_TRUE(options->checkBox(kind)->isChecked()) << kind.constData();
    QPushButton *go = options->exportButton();
    ASSERT_TRUE(go && go->isEnabled());
    QTest::mouseClick(go, Qt::LeftButton);

    QFileDialog *files = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return (files = window.findChild<QFileDialog *>()) && files->isVisible(); }, 5000));
    // The panel may still look into a folder an earlier export chose and that is gone since.
    files->setDirectory(folder);
    // "fileNameEdit" is the object name Qt gives the line edit in its own widget-based file
    // dialog. A native panel has no such child, so the lookup would fail there.
    auto *name = files->findChild<QLineEdit *>("fileNameEdit");
    ASSERT_NE(name, nullptr);
    name->selectAll();
    QTest::keyClicks(name, target);
    // The dialog reads its folder in the background; its own accept is what its button does.
    QPointer<QFileDialog> shown = files;
    // The panel is accepted repeatedly until it is hidden or deleted, for up to ten seconds. The
    // QPointer turns null when the dialog is deleted, and `name` is a child of the dialog, so it
    // is touched only while the dialog is still there.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            if (shown && shown->isVisible()) {
                // Loading the folder can change the text of the name field after it was typed. It
                // is compared before each accept, so that the file is not saved under another
                // name.
                if (name->text() != target) {
                    name->selectAll();
                    QTest::keyClicks(name, target);
                }
                // QFileDialog::accept() is protected, so it is called by name through the
                // meta-object system.
                QMetaObject::invokeMethod(shown, "accept");
            }
            return !shown || !shown->isVisible();
        },
        10000));
}
} // namespace

// An export of 40 documents must read them without registering a record for each. The values hold
// separators, quotes and a line break, so the CSV is correct only if its fields are quoted
// properly.
TEST(ExportDialog, LibraryExportToCsvWritesTheShownDocumentsWithoutMakingTheirRecords)
{
    qmInstallExport();
    // A default-constructed QLocale is a copy of the current default, kept here so the last lines
    // can put it back. German formatting is what turns 1000.50 into the "1.000,50" looked for
    // below.
    const QLocale savedLocale;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    testsupport::TempFolder tmp;
    const QString libraryPath = tmp.filePath("Books.belvora");
    createLibrary(libraryPath);
    const QUrl url = QUrl::fromLocalFile(libraryPath + "/");
    constexpr int count = 40;
    {
        auto writer = SimDevice::make("writer", url, tmp.filePath("support"));
        ASSERT_TRUE(writer->open());
        // The documents get gross amounts from 1000.50 (i = 0) to 1000.89 (i = 39) and share three
        // contacts through i % 3. The day stays between 1 and 28, so each date is valid in any
        // month. Document 0 has the earliest date, 1 January 2024.
        for (int i = 0; i < count; ++i) {
            auto *doc = DocumentSchema::qmNewDocument(writer->context());
            doc->setQmIsDocument(false);
            doc->qmAssignContactWithTitle(QString("Meier %1; \"Bau\"").arg(i % 3));
            doc->setDayDate(QDateTime(QDate(2024, 1 + i % 12, 1 + i % 28), QTime(12, 0)));
            doc->setGross(Decimal::fromParts(100050 + i, -2));
            doc->setNotes(i == 7 ? QString("zwei\nZeilen; \"zitiert\"") : QString());
            // Document 9 is the trashed one. Its amount of 1000.59 occurs only once, so finding
            // "1.000,59" in the file would prove that it slipped in.
            if (i == 9)
                doc->setQmIsDeleted(true);
        }
        ASSERT_TRUE(writer->context()->qmSaveAndHandleError());
        writer->close();
    }
    // The library opened anew, as after a start: no document's record is made yet.
    auto device = SimDevice::make("dialog", url, tmp.filePath("support"));
    ASSERT_TRUE(device->open());
    QmManagedObjectContext *moc = device->context();
    LocalSchema *local = LocalSchema::qmSingleton(moc);
    local->setValue("lExportShowDestination", false);
    // Each title equals its id, so the header row of the file can be compared with the id list.
    // The order fixes the positions used later: 2 is the note, 3 the gross amount.
    QVariantList columns;
    for (const char *id : { "date", "provider", "note", "gross" })
        columns.append(
            QVariantMap { { "id", id }, { "title", id }, { "hidden", false }, { "fixed", false } });
    local->setQmExportColumns(columns);
    // One document changed and not saved: the file holds what is shown.
    QStringList uids;
    (void)moc->fetchStoredColumns(QmFetchRequest(DocumentSchema::kEntity, QmPredicate()), { "uid" },
        [&](const QmStoredRow &row) { uids << row.value(0).toString(); });
    // The uids are read as stored columns, not through records, to leave the context as empty as
    // possible before counting. The trashed document is included here, hence 40 and not 39.
    ASSERT_EQ(uids.size(), count);
    auto *edited = qmGetRecord<DocumentSchema>(moc, uids.at(3));
    ASSERT_NE(edited, nullptr);
    edited->setNotes("ungespeichert");
    // The starting count is taken after the edited record was fetched, so that this record is not
    // charged to the export.
    const int registered = moc->registeredObjectCount();

    QWidget window;
    const QString target = tmp.filePath("Ausgabe");
    exportThroughTheDialog(window, device->library(), { "lExportCSV" }, tmp.path(), target);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    const QString csv = target + ".csv";
    // The file can exist while the export is still running, so the wait also asks for the last
    // modal window to be gone.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return QFile::exists(csv) && !QApplication::activeModalWidget(); }, 30000))
        << csv.toStdString();
    QTest::qWait(100);

    // The limit is 20 new objects for 40 documents. It leaves room for a few others, such as the
    // contacts, but fails if a record is made for each document.
    EXPECT_LT(moc->registeredObjectCount() - registered, count / 2)
        << "the export made the documents' records";
    QProcess python;
    // Python's csv module serves as an independent reader. The utf-8-sig codec drops a leading
    // byte order mark, and newline="" keeps the line break inside a quoted note as it was written.
    python.start("/usr/bin/python3",
        { "-c", R"(
import csv, json, sys
rows = list(csv.reader(open(sys.argv[1], encoding="utf-8-sig", newline=""), delimiter=";"))
print(json.dumps(rows))
)",
            csv });
    ASSERT_TRUE(python.waitForFinished(30000));
    ASSERT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    const QVariantList rows = qmJSONParse(python.readAllStandardOutput()).toList();
    ASSERT_EQ(rows.size(), 1 + count - 1) << "the header and every document but the trashed one";
    EXPECT_EQ(rows.value(0).toStringList(), (QStringList { "date", "provider", "note", "gross" }));
    QStringList notes, amounts;
    for (const QVariant &row : rows.mid(1)) {
        notes << row.toStringList().value(2);
        amounts << row.toStringList().value(3);
    }
    EXPECT_TRUE(notes.contains("zwei\nZeilen; \"zitiert\""));
    EXPECT_TRUE(notes.contains("ungespeichert"));
    EXPECT_TRUE(amounts.contains("1.000,50"));
    EXPECT_FALSE(amounts.contains("1.000,59")) << "the trashed document";
    // The first row after the header is expected to be document 0, whose contact is "Meier 0"
    // because 0 % 3 is 0.
    EXPECT_EQ(rows.value(1).toStringList().value(1), "Meier 0; \"Bau\"");
    QLocale::setDefault(savedLocale);
    device->close();
}

namespace
{
// Every sheet of a workbook and a JSON file as python's openpyxl and json read them.
QVariant readBack(const QString &workbook, const QString &json)
{
    // JSON has no date type, so the script turns cell values other than None, text and numbers
    // into strings before dumping them.
    QProcess python;
    python.start("/usr/bin/python3",
        { "-c", R"(
import json, sys, openpyxl
book = openpyxl.load_workbook(sys.argv[1])
sheets = [[ws.title, [[c.value if c.value is None or isinstance(c.value, (str, int, float)) else str(c.value)
    for c in row] for row in ws.iter_rows()]] for ws in book.worksheets]
print(json.dumps({"sheets": sheets, "json": json.load(open(sys.argv[2], encoding="utf-8"))}))
)",
            workbook, json });
    // On failure the error output comes back as a byte array. Its toMap() is empty, which is how
    // the caller tells it from a result and can print it.
    if (!python.waitForFinished(30000) || python.exitCode() != 0)
        return python.readAllStandardError();
    return qmJSONParse(python.readAllStandardOutput());
}
} // namespace

// The dialog's export is compared with one made from the documents' records directly: both must
// give the same files, although the first must not leave the records in the main context.
TEST(ExportDialog, LibraryExportToXlsxAndJsonWritesTheFilesOfTheRecordsWithoutKeepingThem)
{
    qmInstallExport();
    const QLocale savedLocale;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    testsupport::TempFolder tmp;
    const QString libraryPath = tmp.filePath("Books.belvora");
    createLibrary(libraryPath);
    const QUrl url = QUrl::fromLocalFile(libraryPath + "/");
    constexpr int count = 40;
    {
        auto writer = SimDevice::make("writer", url, tmp.filePath("support"));
        ASSERT_TRUE(writer->open());
        QStringList categories;
        for (const char *title : { "Reisen", "Büro; \"Bedarf\"" })
            categories
                << qmCreateRecord<CategorySchema>(writer->context(), {}, QString::fromUtf8(title))->uid();
        for (int i = 0; i < count; ++i) {
            auto *doc = DocumentSchema::qmNewDocument(writer->context());
            doc->setQmIsDocument(false);
            doc->setTitle(QString("Rechnung %1").arg(i));
            doc->qmAssignContactWithTitle(QString("Meier %1; \"Bau\"").arg(i % 3));
            doc->setDayDate(QDateTime(QDate(2024, 1 + i % 12, 1 + i % 28), QTime(12, 0)));
            doc->setGross(Decimal::fromParts(100050 + i, -2));
            doc->setValue("content", QString("Erkannter Text %1 ").repeated(20).arg(i));
            doc->setNotes(i == 7 ? QString("zwei\nZeilen; \"zitiert\"") : QString());
            // Documents with i % 3 == 0 stay without a category, remainder 1 takes the first and
            // remainder 2 the second. Grouping therefore has to give three sheets.
            if (i % 3)
                doc->setValue("category", categories.at(i % 3 - 1));
            if (i == 9)
                doc->setQmIsDeleted(true);
        }
        ASSERT_TRUE(writer->context()->qmSaveAndHandleError());
        writer->close();
    }
    auto device = SimDevice::make("dialog", url, tmp.filePath("support"));
    ASSERT_TRUE(device->open());
    QmManagedObjectContext *moc = device->context();
    LocalSchema *local = LocalSchema::qmSingleton(moc);
    local->setValue("lExportShowDestination", false);
    local->setValue("lExportXLSGrouped", true);
    QStringList uids;
    (void)moc->fetchStoredColumns(QmFetchRequest(DocumentSchema::kEntity, QmPredicate()), { "uid" },
        [&](const QmStoredRow &row) { uids << row.value(0).toString(); });
    ASSERT_EQ(uids.size(), count);
    // One document changed and not saved: the files hold what is shown.
    auto *edited = qmGetRecord<DocumentSchema>(moc, uids.at(3));
    ASSERT_NE(edited, nullptr);
    edited->setNotes("ungespeichert");
    // A contact and a category renamed and not saved either: the files name them as shown.
    QString error;
    const QList<QmManagedObject *> renamed = moc->fetch(
        QmFetchRequest(ContactSchema::kEntity, QmKey("title") == QStringLiteral("Meier 1; \"Bau\"")), &error);
    // A single match shows that documents given the same contact title share one contact, so this
    // one rename has to reach each of its documents in the files.
    ASSERT_EQ(renamed.size(), 1) << error.toStdString();
    renamed.first()->setValue("title", QStringLiteral("Meier eins"));
    const QList<QmManagedObject *> travel
        = moc->fetch(QmFetchRequest(CategorySchema::kEntity, QmKey("title") == QStringLiteral("Reisen")), &error);
    ASSERT_EQ(travel.size(), 1) << error.toStdString();
    travel.first()->setValue("title", QStringLiteral("Fahrten"));
    // Counted after the edits above, as the document, contact and category they fetched are
    // registered by then.
    const int registered = moc->registeredObjectCount();

    QWidget window;
    const QString target = tmp.filePath("Ausgabe");
    exportThroughTheDialog(window, device->library(), { "lExportXLS", "lExportJSON" }, tmp.path(), target);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    const QString xlsx = target + ".xlsx", json = target + ".json";
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return QFile::exists(xlsx) && QFile::exists(json) && !QApplication::activeModalWidget(); },
        30000));
    QTest::qWait(100);
    EXPECT_LT(moc->registeredObjectCount() - registered, count / 2)
        << "the export kept the documents' records in the main context";

    // The files the documents' records give, as before.
    ZEExport *exporter = ZEExport::of(*device->library());
    ASSERT_NE(exporter, nullptr);
    // This makes a record for each exported document, so it has to stay below the check of the
    // registered count. The uid list leaves out the trashed document, hence 39.
    const QList<DocumentSchema *> documents
        = qmGetRecords<DocumentSchema>(moc, qmLibraryExportUids(*device->library()));
    ASSERT_EQ(documents.size(), count - 1);
    const QString recordsXlsx = tmp.filePath("records.xlsx"), recordsJson = tmp.filePath("records.json");
    // exportXLS() answers with a text that is empty on success, while exportJSON() answers with a
    // bool.
    ASSERT_EQ(exporter->exportXLS(documents, recordsXlsx, true), QString());
    ASSERT_TRUE(exporter->exportJSON(documents, recordsJson));
    QFile ours(json), theirs(recordsJson);
    ASSERT_TRUE(ours.open(QIODevice::ReadOnly) && theirs.open(QIODevice::ReadOnly));
    EXPECT_EQ(ours.readAll(), theirs.readAll());

    // The JSON files are compared byte by byte, but the workbooks by their sheets and cells, since
    // an XLSX is a ZIP package whose bytes can differ for the same content.
    const QVariantMap read = readBack(xlsx, json).toMap();
    const QVariantMap expected = readBack(recordsXlsx, recordsJson).toMap();
    ASSERT_FALSE(read.isEmpty()) << readBack(xlsx, json).toString().toStdString();
    EXPECT_EQ(qmJSONString(read), qmJSONString(expected));
    const QVariantList sheets = read.value("sheets").toList();
    ASSERT_EQ(sheets.size(), 3) << "unassigned and the two categories";
    EXPECT_EQ(sheets.at(1).toList().value(0).toString(), "Büro; \"Bedarf\"");
    const QVariantList records = read.value("json").toList();
    EXPECT_EQ(records.size(), count - 1) << "every document but the trashed one";
    EXPECT_TRUE(qmJSONString(records).contains("ungespeichert"));
    EXPECT_TRUE(qmJSONString(records).contains("Meier eins"));
    // Only the start of the old name is searched for, because the quotes that follow it are
    // escaped in the JSON text.
    EXPECT_FALSE(qmJSONString(records).contains("Meier 1;"));
    QStringList sheetNames;
    for (const QVariant &sheet : sheets)
        sheetNames << sheet.toList().value(0).toString();
    EXPECT_TRUE(sheetNames.contains("Fahrten")) << sheetNames.join(" | ").toStdString();
    EXPECT_FALSE(qmJSONString(records).contains("Rechnung 9\"")) << "the trashed document";
    QLocale::setDefault(savedLocale);
    device->close();
}
