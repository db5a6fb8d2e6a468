// print-kit: 10,000 rows x 8 columns laid out on A4 pages and written as PDF, against the same
// rows laid out by ReportLab as one table (bench/print_kit_reportlab.py). Both run as processes
// that read the rows from a file and write the PDF into a file: this program is its own child.
#include "BenchSupport.h"

#include "uikit/SFPrintDocument.h"
#include "uikit/SFPrintTableSection.h"
#include "uikit/ZEValueTransformer.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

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

// The rows as tab-separated lines, the header first (no cell holds a tab or a line break).
void writeRows(const std::vector<Row> &rows, const QString &path)
{
    QByteArray text;
    for (int c = 0; c < kColumns; ++c)
        text += "Column " + QByteArray::number(c + 1) + (c + 1 < kColumns ? "\t" : "\n");
    for (const Row &r : rows)
        for (int c = 0; c < kColumns; ++c)
            text += r.cells[c].toUtf8() + (c + 1 < kColumns ? "\t" : "\n");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
}

std::vector<Row> readRows(const QString &path)
{
    QFile file(path);
    std::vector<Row> rows;
    if (!file.open(QIODevice::ReadOnly))
        return rows;
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> cells = lines[i].split('\t');
        if (cells.size() != kColumns)
            continue;
        Row r;
        for (int c = 0; c < kColumns; ++c)
            r.cells[c] = QString::fromUtf8(cells[c]);
        rows.push_back(r);
    }
    return rows;
}

bool runToEnd(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(program, arguments);
    const bool ok = process.waitForFinished(600000) && process.exitStatus() == QProcess::NormalExit
        && process.exitCode() == 0;
    if (!ok)
        std::fprintf(stderr, "%s failed\n", qPrintable(program));
    return ok;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ZETransformerEnvironment::setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
    const QStringList args = app.arguments();
    if (args.value(1) == QLatin1String("--print")) { // the child: rows file in, PDF file out
        const QByteArray pdf = ours(readRows(args.value(2)));
        QFile out(args.value(3));
        return !pdf.isEmpty() && out.open(QIODevice::WriteOnly) && out.write(pdf) == pdf.size() ? 0 : 1;
    }
    if (!bench::wanted("print-kit"))
        return 0;
    QTemporaryDir dir;
    const QString rows = dir.filePath(QStringLiteral("rows.tsv"));
    writeRows(makeRows(), rows);
    const QString a = dir.filePath(QStringLiteral("ours.pdf")), b = dir.filePath(QStringLiteral("reportlab.pdf"));
    const QString script = QStringLiteral(BELVORA_BENCH_SOURCE "/print_kit_reportlab.py");
    bench::compare(
        "print-kit", 1.0,
        [&] { runToEnd(QCoreApplication::applicationFilePath(), { QStringLiteral("--print"), rows, a }); },
        // Debian's own Python, which the package's ReportLab is installed for.
        [&] { runToEnd(QStringLiteral("/usr/bin/python3"), { script, rows, b }); }, 3);
    const qint64 oursSize = QFileInfo(a).size(), theirsSize = QFileInfo(b).size();
    std::fprintf(stderr, "print-kit: ours %lld bytes, ReportLab %lld bytes\n", qlonglong(oursSize), qlonglong(theirsSize));
    return oursSize > 0 && theirsSize > 0 ? 0 : 1;
}
