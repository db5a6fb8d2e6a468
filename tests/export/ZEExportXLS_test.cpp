#include "export/ZEExport.h"

#include "export/ColumnConfig.h"

#include "SyncHarness.h"
#include "TestSupport.h"
#include "foundation/Decimal.h"
#include "foundation/QmJSON.h"
#include "model/CategorySchema.h"
#include "model/DocumentSchema.h"
#include "model/LocalSchema.h"
#include "platform/objectstore/QmManagedObjectContext.h"
#include "platform/xlsx/QmXlsxWorkbook.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

void PrintTo(const QString &text, std::ostream *os);

namespace
{

// The workbook as openpyxl reads it: sheet names in order and, per sheet, its cells (value, bold,
// number format) and column widths.
QVariantMap readBack(const QString &path)
{
    static const char *script = R"(
import json, sys, openpyxl
wb = openpyxl.load_workbook(sys.argv[1])
out = {"sheets": wb.sheetnames, "cells": {}, "widths": {}}
for ws in wb.worksheets:
    cells = {}
    for row in ws.iter_rows():
        for c in row:
            if c.value is None:
                continue
            cells[c.coordinate] = {"value": c.value if not isinstance(c.value, float) else repr(c.value),
                                   "bold": bool(c.font.b), "format": c.number_format}
    out["cells"][ws.title] = cells
    out["widths"][ws.title] = {k: v.width for k, v in ws.column_dimensions.items()}
# The values the file holds for its formulas, as a reader that computes nothing shows them.
out["cached"] = {}
for ws in openpyxl.load_workbook(sys.argv[1], data_only=True).worksheets:
    out["cached"][ws.title] = {c.coordinate: c.value for row in ws.iter_rows() for c in row if c.value is not None}
print(json.dumps(out))
)";
    QProcess python;
    python.start("/usr/bin/python3", { "-c", script, path });
    if (!python.waitForFinished(60000) || python.exitCode() != 0) {
        ADD_FAILURE() << python.readAllStandardError().toStdString();
        return {};
    }
    return qmJSONParse(python.readAllStandardOutput()).toMap();
}

class XlsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const QString libraryPath = tmp.filePath("Books.belvora");
        createLibrary(libraryPath);
        device = SimDevice::make("xls", QUrl::fromLocalFile(libraryPath + "/"), tmp.filePath("support"));
        ASSERT_TRUE(device->open());
        exporter = std::make_unique<ZEExport>(currentLibrary());
    }
    void TearDown() override
    {
        exporter.reset();
        device->close();
    }
    DocumentSchema *document(const QString &categoryUid, const char *gross = "10")
    {
        auto *doc = DocumentSchema::qmNewDocument(device->context());
        doc->setQmIsDocument(false);
        doc->setGross(Decimal::fromUtf8(gross));
        if (!categoryUid.isEmpty())
            doc->setValue("category", categoryUid);
        return doc;
    }
    QString category(const QString &title)
    {
        return qmCreateRecord<CategorySchema>(device->context(), {}, title)->uid();
    }

    testsupport::TempFolder tmp;
    std::shared_ptr<SimDevice> device;
    std::unique_ptr<ZEExport> exporter;
};

} // namespace

TEST(XlsNames, ColumnLetters)
{
    const std::pair<int, const char *> cases[]
        = { { 0, "A" }, { 25, "Z" }, { 26, "AA" }, { 27, "AB" }, { 701, "ZZ" }, { 702, "AAA" } };
    for (const auto &[index, letters] : cases)
        EXPECT_EQ(ZEExport::columnLetters(index), QString::fromLatin1(letters)) << index;
}

TEST(XlsNames, SheetNamesAreCleanedCutAndUniqueIgnoringCase)
{
    ZEExport::SheetNames names;
    const QString forty = QString(40, QChar('x'));
    const QString fortyOther = QString(31, QChar('x')) + QString(9, QChar('y'));
    const QString emojiAt31 = QString(30, QChar('e')) + QString::fromUtf8("\xF0\x9F\x98\x80") + "tail";
    const std::pair<QString, QString> cases[] = {
        { "Q1/Q2: Review*", "Q1 Q2  Review" },
        { "Shop", "Shop" },
        { "shop", "shop (2)" },
        { forty, QString(31, QChar('x')) },
        { fortyOther, QString(27, QChar('x')) + " (2)" },
        { "'''", "Sheet" },
        { emojiAt31, QString(30, QChar('e')) + QString::fromUtf8("\xF0\x9F\x98\x80") },
        { " [a]\n", "a" },
    };
    for (const auto &[in, expected] : cases)
        EXPECT_EQ(names.sanitized(in), expected) << in.toStdString();
}

TEST(XlsNames, TextsAreCutAtACharacterBoundary)
{
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");
    EXPECT_EQ(qmCutToScalars("a" + emoji + "b", 2), "a" + emoji);
    EXPECT_EQ(qmCutToScalars(emoji + emoji, 1), emoji);
    EXPECT_EQ(qmCutToScalars("abc", 5), "abc");
}

TEST_F(XlsTest, GroupedWorkbookReadsBack)
{
    const QString shop = category("Shop"), shopLower = category("shop"), review = category("Q1/Q2: Review*"),
                  shop10 = category("Shop 10"), shop2 = category("Shop 2");
    QList<DocumentSchema *> docs { document(shop, "1234.5"), document(shopLower), document(review),
        document(shop10), document(shop2), document({}), document("nosuchcategory00000000000000") };
    ASSERT_TRUE(device->context()->qmSaveAndHandleError());
    const QString file = tmp.filePath("Q1.xlsx");
    ASSERT_EQ(exporter->exportXLS(docs, file, true), QString());
    const QVariantMap book = readBack(file);
    EXPECT_EQ(book.value("sheets").toStringList(),
        (QStringList { "Unassigned", "Q1 Q2  Review", "Shop", "shop (2)", "Shop 2", "Shop 10" }));
    const QVariantMap unassigned = book.value("cells").toMap().value("Unassigned").toMap();
    // The document without category and the one whose category does not resolve.
    EXPECT_TRUE(unassigned.contains("H3"));
    EXPECT_EQ(unassigned.value("H4").toMap().value("value").toString(), "=SUM(H2:H3)");
    EXPECT_TRUE(unassigned.value("H4").toMap().value("bold").toBool());

    const QVariantMap sheet = book.value("cells").toMap().value("Shop").toMap();
    EXPECT_EQ(sheet.value("A1").toMap().value("value").toString(), "Date");
    EXPECT_TRUE(sheet.value("A1").toMap().value("bold").toBool());
    EXPECT_TRUE(sheet.value("H1").toMap().value("value").toString().startsWith("Amount in "));
    EXPECT_EQ(sheet.value("H2").toMap().value("value").toString(), "1234.5") << "a number, not a text";
    EXPECT_EQ(sheet.value("H2").toMap().value("format").toString(), "#,##0.00");
    EXPECT_FALSE(sheet.value("H2").toMap().value("bold").toBool());
    EXPECT_EQ(sheet.value("F3").toMap().value("value").toString(), "=SUM(F2:F2)");
    const QVariantMap widths = book.value("widths").toMap().value("Shop").toMap();
    EXPECT_NEAR(widths.value("B").toDouble(), 36, 1) << "Contact: col 3 x 12";
    EXPECT_NEAR(widths.value("A").toDouble(), 12, 1);
}

TEST_F(XlsTest, AnEmptySheetStillHasItsHeaderAndSums)
{
    const QString file = tmp.filePath("empty.xlsx");
    ASSERT_EQ(exporter->exportXLS({}, file, false), QString());
    const QVariantMap book = readBack(file);
    ASSERT_EQ(book.value("sheets").toStringList().size(), 1);
    const QVariantMap sheet
        = book.value("cells").toMap().value(book.value("sheets").toStringList().first()).toMap();
    EXPECT_EQ(sheet.value("F2").toMap().value("value").toString(), "=SUM(F2:F1)");
}

TEST_F(XlsTest, AFailedWriteLeavesNoFileAndSaysSo)
{
    const QString folder = tmp.filePath("gone");
    const QString file = folder + "/Q1.xlsx"; // the folder does not exist
    const QString problem = exporter->exportXLS({ document({}) }, file, false);
    EXPECT_FALSE(problem.isEmpty());
    EXPECT_FALSE(QFile::exists(file));
    EXPECT_TRUE(QDir(tmp.path()).entryList({ "*.part-*" }).isEmpty());
}

// The sum rows hold their values for readers that compute nothing, and amounts of different
// currencies are summed per currency: against the currency column when it is shown, else against a
// column of their own. The first sum row, which also holds the normalised amounts' total, is the
// library's currency's, whichever document comes first and even when none is in it.
TEST_F(XlsTest, TotalsHoldTheirValuesAndArePerCurrency)
{
    struct Case {
        const char *name;
        bool showCurrency;
        QStringList currencies; // "lib": the library's currency
    } cases[] = {
        { "one currency", false, { "lib", "lib", "lib" } },
        { "currency column shown", true, { "lib", "JPY", "lib", "CHF" } },
        { "currency column hidden", false, { "lib", "CHF", "lib" } },
        { "another currency first", true, { "CHF", "lib", "CHF" } },
        { "none in the library's", false, { "CHF", "JPY", "CHF" } },
    };
    const QString library = DocumentSchema::qmDefaultCurrencyCode(device->context());
    for (Case c : cases) {
        SCOPED_TRACE(c.name);
        c.currencies.replaceInStrings(QRegularExpression("^lib$"), library);
        QList<ColumnConfig> table = ColumnsConfigViewModel::defaultTable(currentLibrary().get());
        QVariantList stored;
        for (ColumnConfig &column : table) {
            if (column.id == "gross" || column.id == "tax")
                column.hidden = false;
            if (column.id == "currency")
                column.hidden = !c.showCurrency;
            // Titles of the test's own, so that the columns are found in every language.
            if (column.id == "gross" || column.id == "tax" || column.id == "amount")
                column.title = column.id + " column";
            stored << column.dictionaryValue();
        }
        LocalSchema::qmSingleton(device->context())->setQmExportColumns(stored);
        QList<DocumentSchema *> docs;
        int n = 0;
        for (const QString &code : c.currencies) {
            DocumentSchema *doc = document({}, n % 2 ? "100.10" : "19.99");
            doc->setValue("currencyCode", code);
            doc->setTax(Decimal::fromUtf8(n % 2 ? "16.00" : "3.19"));
            if (code != doc->defaultCurrencyCode()) { // as the exchange-rate service leaves it
                doc->setValue("exchangeRate", QVariant::fromValue(Decimal::fromUtf8("0.5")));
                doc->setValue("amount", QVariant::fromValue(Decimal::fromUtf8(n % 2 ? "50.05" : "9.995")));
            }
            docs << doc;
            ++n;
        }
        ASSERT_TRUE(device->context()->qmSaveAndHandleError());
        const QString file = tmp.filePath(QStringLiteral("%1.xlsx").arg(c.name));
        ASSERT_EQ(exporter->exportXLS(docs, file, false), QString());
        const QVariantMap book = readBack(file);
        const QString name = book.value("sheets").toStringList().value(0);
        const QVariantMap cells = book.value("cells").toMap().value(name).toMap();
        const QVariantMap cached = book.value("cached").toMap().value(name).toMap();
        const auto header = [&](const QString &title) {
            for (auto it = cells.cbegin(); it != cells.cend(); ++it)
                if (it.key().endsWith(QLatin1String("1")) && it.key().size() == 2
                    && it.value().toMap().value("value").toString() == title)
                    return it.key().left(1);
            return QString();
        };
        const QString gross = header("gross column"), tax = header("tax column"), normalised = header("amount column");
        ASSERT_FALSE(gross.isEmpty());
        ASSERT_FALSE(tax.isEmpty());
        const int last = int(c.currencies.size()) + 1;
        QStringList order { library };
        for (const QString &code : c.currencies)
            if (!order.contains(code))
                order << code;
        if (!c.currencies.contains(library) && order.size() == 2)
            order.removeFirst();
        // Each row's currency as the sheet names it, where it names it.
        QString currencyColumn;
        for (const QString &letter : { QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C"), QStringLiteral("D"),
                 QStringLiteral("E"), QStringLiteral("F"), QStringLiteral("G"), QStringLiteral("H"), QStringLiteral("I"),
                 QStringLiteral("J"), QStringLiteral("K"), QStringLiteral("L"), QStringLiteral("M") })
        {
            bool each = true;
            for (int r = 2; r <= last; ++r)
                each = each && cells.value(letter + QString::number(r)).toMap().value("value") == c.currencies[r - 2];
            if (each)
                currencyColumn = letter;
        }
        for (const QString &column : { gross, tax }) {
            SCOPED_TRACE(column.toStdString());
            for (int i = 0; i < order.size(); ++i) {
                double expected = 0;
                for (int r = 2; r <= last; ++r)
                    if (order.size() == 1 || cells.value(currencyColumn + QString::number(r)).toMap().value("value") == order[i])
                        expected += cached.value(column + QString::number(r)).toDouble();
                const QString at = column + QString::number(last + 1 + i);
                EXPECT_NEAR(cached.value(at).toDouble(), expected, 1e-9) << at.toStdString();
                EXPECT_EQ(cached.value(at).toDouble() != 0.0, c.currencies.contains(order[i])) << at.toStdString();
                const QString formula = cells.value(at).toMap().value("value").toString();
                if (order.size() == 1)
                    EXPECT_EQ(formula, QStringLiteral("=SUM(%1%2:%1%3)").arg(column).arg(2).arg(last));
                else
                    EXPECT_EQ(formula, "=SUMIF(" + currencyColumn + "2:" + currencyColumn + QString::number(last) + ",\"="
                                           + order[i] + "\"," + column + "2:" + column + QString::number(last) + ")");
                if (order.size() > 1)
                    EXPECT_EQ(cells.value(currencyColumn + QString::number(last + 1 + i)).toMap().value("value"), order[i]);
            }
            EXPECT_FALSE(cells.contains(column + QString::number(last + 1 + int(order.size()))));
        }
        // The normalised amounts share one currency: one total.
        double all = 0;
        for (int r = 2; r <= last; ++r)
            all += cached.value(normalised + QString::number(r)).toDouble();
        EXPECT_NEAR(cached.value(normalised + QString::number(last + 1)).toDouble(), all, 1e-9);
        EXPECT_NE(all, 0.0);
        EXPECT_FALSE(currencyColumn.isEmpty() && order.size() > 1);
    }
}

// The workbook of documents named by uid (the program's own export) is read from their stored rows
// as the CSV file is, not from records made of each: it holds the same cells as the workbook of the
// shown documents, unsaved changes as shown, trashed, deleted and missing ones left out, in either
// grouping, with the uids in the store's order or another.
TEST_F(XlsTest, TheWorkbookOfUidsHoldsWhatTheShownDocumentsGive)
{
    const QString shop = category("Shop"), travel = category("Reisen");
    QList<DocumentSchema *> shown;
    QStringList uids;
    for (int i = 0; i < 30; ++i) {
        DocumentSchema *doc = document(i % 3 == 0 ? QString() : i % 3 == 1 ? shop : travel,
            QByteArray::number(100 + i).append(".25").constData());
        doc->setDayDate(QDateTime(QDate(2024, 1 + i % 12, 1 + i), QTime(12, 0)));
        doc->qmAssignContactWithTitle(QStringLiteral("Lieferant %1").arg(i % 4));
        doc->setNotes(QStringLiteral("Notiz %1").arg(i));
        doc->setName(QStringLiteral("RE-%1").arg(i));
        if (i % 5 == 0)
            doc->setQmCurrencyCode(QStringLiteral("CHF"));
        shown.append(doc);
        uids.append(doc->uid());
    }
    DocumentSchema *trashed = document(shop);
    trashed->setQmIsDeleted(true);
    uids.insert(4, trashed->uid());
    uids.insert(9, QStringLiteral("no-such-uid"));
    DocumentSchema *trashedUnsaved = document(travel, "5");
    DocumentSchema *deletedUnsaved = document({}, "6");
    uids.insert(12, trashedUnsaved->uid());
    uids.insert(20, deletedUnsaved->uid());
    ASSERT_TRUE(device->context()->qmSaveAndHandleError());
    // Changed, not saved: the workbook shows it as the screen does.
    shown[7]->setNotes(QStringLiteral("ungespeichert"));
    shown[8]->setValue("category", shop);
    shown[9]->setGross(Decimal::fromUtf8("999.99"));
    trashedUnsaved->setQmIsDeleted(true);
    device->context()->deleteObject(deletedUnsaved);
    DocumentSchema *inserted = document(shop, "7.77");
    shown.insert(15, inserted);
    uids.insert(uids.indexOf(shown[16]->uid()), inserted->uid());
    device->context()->processPendingChanges();
    for (const bool reversed : { false, true }) {
        if (reversed) {
            std::reverse(uids.begin(), uids.end());
            std::reverse(shown.begin(), shown.end());
        }
        for (const bool grouped : { false, true }) {
            SCOPED_TRACE(std::string(grouped ? "grouped" : "one sheet") + (reversed ? ", reversed" : ", the store's order"));
            const QString byDocuments = tmp.filePath(QStringLiteral("documents-%1.xlsx").arg(grouped));
            const QString byUids = tmp.filePath(QStringLiteral("uids-%1.xlsx").arg(grouped));
            ASSERT_EQ(exporter->exportXLS(shown, byDocuments, grouped), QString());
            ASSERT_EQ(exporter->exportXLSOfUids(uids, byUids, grouped), QString());
            const QVariantMap expected = readBack(byDocuments);
            ASSERT_FALSE(expected.value("sheets").toStringList().isEmpty());
            EXPECT_EQ(readBack(byUids), expected);
        }
    }
}

// A workbook of many documents (its cells filled a batch of rows at a time while the next rows are
// read) holds every row in the order given, each with its own values, and totals over all of them.
TEST_F(XlsTest, ManyRowsKeepTheirOrderAndTheirTotal)
{
    const QString shop = category("Shop");
    QList<DocumentSchema *> shown;
    QStringList uids;
    Decimal total(0);
    for (int i = 0; i < 1234; ++i) {
        const QByteArray gross = QByteArray::number(1000 + i) + ".01";
        DocumentSchema *doc = document(i % 2 ? shop : QString(), gross.constData());
        doc->setName(QStringLiteral("RE-%1").arg(i));
        shown.append(doc);
        total = total + Decimal::fromUtf8(gross.constData());
    }
    ASSERT_TRUE(device->context()->qmSaveAndHandleError());
    // Not the order they were made in: every third one moved to the front.
    QList<DocumentSchema *> order;
    for (int i = 0; i < shown.size(); i += 3)
        order.append(shown[i]);
    for (int i = 0; i < shown.size(); ++i)
        if (i % 3)
            order.append(shown[i]);
    for (DocumentSchema *doc : order)
        uids.append(doc->uid());
    const QString byDocuments = tmp.filePath(QStringLiteral("many-documents.xlsx"));
    const QString byUids = tmp.filePath(QStringLiteral("many-uids.xlsx"));
    ASSERT_EQ(exporter->exportXLS(order, byDocuments, false), QString());
    ASSERT_EQ(exporter->exportXLSOfUids(uids, byUids, false), QString());
    const QVariantMap book = readBack(byUids);
    EXPECT_EQ(book, readBack(byDocuments));
    const QVariantMap cells = book.value("cells").toMap().value(book.value("sheets").toStringList().value(0)).toMap();
    const QVariantMap cached = book.value("cached").toMap().value(book.value("sheets").toStringList().value(0)).toMap();
    // The gross column: the header's row names it; each row below holds its document's amount.
    QString column;
    for (auto it = cells.cbegin(); it != cells.cend(); ++it)
        if (it.key().endsWith(QLatin1String("1")) && it.key().size() == 2
            && it.value().toMap().value("value").toString().startsWith(QLatin1String("Amount in ")))
            column = it.key().left(1);
    ASSERT_FALSE(column.isEmpty());
    for (int row : { 2, 413, 414, 501, 502, 1000, 1235 }) {
        EXPECT_DOUBLE_EQ(cells.value(column + QString::number(row)).toMap().value("value").toString().toDouble(),
            order[row - 2]->gross().value_or(Decimal(0)).toDouble())
            << "row " << row;
    }
    EXPECT_EQ(cells.value(column + QStringLiteral("1236")).toMap().value("value").toString(),
        QStringLiteral("=SUM(%1:%2)").arg(column + QStringLiteral("2"), column + QStringLiteral("1235")));
    EXPECT_NEAR(cached.value(column + QStringLiteral("1236")).toDouble(), total.toDouble(), 0.001);
}
