// print-kit: 10,000 rows x 8 columns laid out on A4 pages and written as PDF, against the same
// rows laid out by QTextDocument (a table) and printed into QPdfWriter.
#include "BenchSupport.h"

#include "uikit/SFPrintDocument.h"
#include "uikit/SFPrintTableSection.h"
#include "uikit/ZEValueTransformer.h"

#include <QApplication>
#include <QBuffer>
#include <QPdfWriter>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextTable>

#include <cstdio>

namespace
{

constexpr int kRows = 10000;
constexpr int kColumns = 8;

struct Row {
    QString cells[kColumns];
};

std::vector<Row> makeRows()
{
    const ZEAmountTransformer amount;
    std::vector<Row> rows(kRows);
    for (int i = 0; i < kRows; ++i) {
        Row &r = rows[i];
        r.cells[0] = QStringLiteral("R-%1").arg(i, 5, 10, QLatin1Char('0'));
        r.cells[1] = QStringLiteral("2025-%1-%2")
                         .arg(i % 12 + 1, 2, 10, QLatin1Char('0'))
                         .arg(i % 28 + 1, 2, 10, QLatin1Char('0'));
        r.cells[2] = QStringLiteral("Supplier %1").arg(i % 97);
        r.cells[3] = QStringLiteral("Office supplies %1").arg(i % 13);
        r.cells[4]
            = amount.transformedValue(QVariant::fromValue(Decimal::fromParts(i * 137 + 99, -2))).toString();
        r.cells[5]
            = amount.transformedValue(QVariant::fromValue(Decimal::fromParts(i * 23 + 1, -2))).toString();
        r.cells[6] = QStringLiteral("19%");
        r.cells[7] = i % 3 == 0 ? QStringLiteral("paid") : QStringLiteral("open");
    }
    return rows;
}

QByteArray ours(const std::vector<Row> &rows)
{
    auto section = std::make_shared<SFPrintTableSection>();
    section->pageSize = QSizeF(595, 842);
    QList<SFPrintColumn> columns;
    QVariantMap header;
    for (int c = 0; c < kColumns; ++c) {
        SFPrintColumn column = SFPrintColumn::columnWithIdentifier(QStringLiteral("c%1").arg(c));
        if (c == 4 || c == 5)
            column.textAlignment = Qt::AlignRight;
        columns.append(column);
        header.insert(column.identifier, QStringLiteral("Column %1").arg(c + 1));
    }
    section->setColumns(columns);
    section->headerRow = header;
    section->values.reserve(kRows);
    for (const Row &r : rows) {
        QVariantMap values;
        for (int c = 0; c < kColumns; ++c)
            values.insert(columns[c].identifier, r.cells[c]);
        section->values.append(values);
    }
    SFPrintDocument document;
    document.setSections({ section });
    document.renderNow();
    return document.pdfData();
}

QByteArray reference(const std::vector<Row> &rows)
{
    QTextDocument doc;
    QFont font(QStringLiteral("Helvetica"), 8);
    doc.setDefaultFont(font);
    QTextCursor cursor(&doc);
    QTextTableFormat format;
    format.setCellPadding(2);
    format.setBorder(0);
    format.setHeaderRowCount(1);
    format.setWidth(QTextLength(QTextLength::PercentageLength, 100));
    QTextTable *table = cursor.insertTable(kRows + 1, kColumns, format);
    for (int c = 0; c < kColumns; ++c)
        table->cellAt(0, c).firstCursorPosition().insertText(QStringLiteral("Column %1").arg(c + 1));
    for (int i = 0; i < kRows; ++i)
        for (int c = 0; c < kColumns; ++c)
            table->cellAt(i + 1, c).firstCursorPosition().insertText(rows[i].cells[c]);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    writer.setResolution(72);
    writer.setPageSize(QPageSize(QPageSize::A4));
    writer.setPageMargins(QMarginsF(20, 20, 20, 20), QPageLayout::Point);
    doc.print(&writer);
    return bytes;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ZETransformerEnvironment::setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
    const std::vector<Row> rows = makeRows();
    QByteArray a, b;
    bench::compare(
        "print-kit", 1.0, [&] { a = ours(rows); }, [&] { b = reference(rows); }, 1);
    bench::keep(a.constData());
    bench::keep(b.constData());
    std::fprintf(stderr, "print-kit: ours %lld bytes, reference %lld bytes\n", qlonglong(a.size()),
        qlonglong(b.size()));
    return a.isEmpty() ? 1 : 0;
}
