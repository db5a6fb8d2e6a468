// Export of a selection: five documents selected in the list, exported from the dashboard beside
// it to CSV, JSON, XLSX and DATEV, and a report of them saved as PDF; each file read by an outside
// reader and compared with the library.

#include "Journey.h"
#include "JourneyScreens.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QDirIterator>
#include <QFileDialog>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMainWindow>
#include <QPushButton>

using namespace journey;

namespace
{
QString findExported(const QString &folder, const QString &suffix)
{
    QDirIterator it(folder, { QStringLiteral("*.") + suffix }, QDir::Files, QDirIterator::Subdirectories);
    return it.hasNext() ? it.next() : QString();
}

QStringList sortedAmounts(const QList<QVariantMap> &documents)
{
    QStringList out;
    for (const QVariantMap &d : documents)
        out << QString::number(d.value(QStringLiteral("gross")).toString().toDouble(), 'f', 2);
    out.sort();
    return out;
}

// The gross amounts a reader finds in the file (printed one per line by the reader's script).
QStringList amountsOf(const QByteArray &printed)
{
    QStringList out;
    for (const QByteArray &line : printed.split('\n'))
        if (!line.trimmed().isEmpty())
            out << QString::number(QString::fromUtf8(line.trimmed()).toDouble(), 'f', 2);
    out.sort();
    return out;
}
} // namespace

TEST(Journey, Export)
{
    QMainWindow *window = nullptr;
    QMap<QString, QVariantMap> records;
    QList<QVariantMap> selected;
    const QString folder = home() + QStringLiteral("/Export");
    step(QStringLiteral("the sample library is ready"), [&] {
        window = sampleLibraryReady(&records);
        ASSERT_TRUE(window);
        ASSERT_NO_FATAL_FAILURE(selectSidebarNode(window, QStringLiteral("all")));
    });
    step(QStringLiteral("five documents selected with a click and a shift-click"), [&] {
        QAbstractItemView *list = documentView(window);
        ASSERT_TRUE(list);
        ASSERT_NO_FATAL_FAILURE(clickRow(list, 0));
        ASSERT_NO_FATAL_FAILURE(clickRow(list, 4, Qt::ShiftModifier));
        JOURNEY_WAIT(list->selectionModel()->selectedRows().size() == 5, "five selected rows");
        const QStringList uids = documentUids(window).mid(0, 5);
        for (const QString &uid : uids)
            selected << records.value(uid);
    });
    step(QStringLiteral("Export… from the dashboard, to CSV, JSON, XLSX and DATEV"), [&] {
        // The folder is there before the dialog opens (a folder made while it shows may be unknown
        // to it for a moment, and its Save button stays off for a path into it).
        QDir().mkpath(folder);
        QWidget *button = waitForChild(window, QStringLiteral("exportButton"));
        ASSERT_TRUE(button) << "the dashboard beside the selection shows no Export button";
        ASSERT_NO_FATAL_FAILURE(click(button));
        QWidget *dialog = modal();
        ASSERT_TRUE(dialog) << "no export options";
        const QStringList on = { QStringLiteral("lExportCSV"), QStringLiteral("lExportJSON"), QStringLiteral("lExportXLS"),
            QStringLiteral("lExportDATEV"), QStringLiteral("lExportCreateFolder") };
        for (auto *box : dialog->findChildren<QCheckBox *>()) {
            if (!box->isEnabled() || !box->objectName().startsWith(QLatin1String("lExport")))
                continue;
            if (box->isChecked() != on.contains(box->objectName()))
                ASSERT_NO_FATAL_FAILURE(click(box));
        }
        for (const QString &key : on)
            EXPECT_TRUE(dialog->findChild<QCheckBox *>(key)->isChecked()) << key.toStdString();
        auto *buttons = dialog->findChild<QDialogButtonBox *>();
        ASSERT_TRUE(buttons);
        QPushButton *go = nullptr;
        for (QAbstractButton *b : buttons->buttons())
            if (buttons->buttonRole(b) == QDialogButtonBox::AcceptRole)
                go = qobject_cast<QPushButton *>(b);
        ASSERT_TRUE(go && go->isEnabled());
        click(go);
        QFileDialog *files = nullptr;
        JOURNEY_WAIT((files = qobject_cast<QFileDialog *>(QApplication::activeModalWidget())), "the file dialog");
        ASSERT_NO_FATAL_FAILURE(chooseInFileDialog(files, folder + QStringLiteral("/Auswahl")));
    });
    step(QStringLiteral("the export writes its files"), [&] {
        // DATEV comes as one archive of its XML and the documents' PDFs.
        JOURNEY_WAIT(!findExported(folder, QStringLiteral("csv")).isEmpty() && !findExported(folder, QStringLiteral("json")).isEmpty()
                && !findExported(folder, QStringLiteral("xlsx")).isEmpty() && !findExported(folder, QStringLiteral("zip")).isEmpty(),
            "the exported files");
        // Written once the progress is gone.
        JOURNEY_WAIT(!QApplication::activeModalWidget(), "the export to end");
    });
    step(QStringLiteral("the CSV, read by python's csv"), [&] {
        const QByteArray printed = runReader(python3(), { QStringLiteral("-c"), QStringLiteral(R"(import csv, sys
with open(sys.argv[1], newline='', encoding='utf-8-sig') as f:
    sample = f.read(4096); f.seek(0)
    rows = list(csv.DictReader(f, dialect=csv.Sniffer().sniff(sample, delimiters=',;\t')))
key = next(k for k in rows[0] if k and k.strip().lower().startswith(('gross', 'brutto', 'amount', 'betrag')))
for r in rows:
    v = r[key].strip().replace('\u00a0', '')
    if ',' in v and '.' in v: v = v.replace('.', '').replace(',', '.') if v.rfind(',') > v.rfind('.') else v.replace(',', '')
    elif ',' in v: v = v.replace(',', '.')
    print(v))"), findExported(folder, QStringLiteral("csv")) });
        EXPECT_EQ(amountsOf(printed), sortedAmounts(selected));
    });
    step(QStringLiteral("the JSON, read by python's json"), [&] {
        const QByteArray printed = runReader(python3(), { QStringLiteral("-c"), QStringLiteral(R"(import json, sys
data = json.load(open(sys.argv[1], encoding='utf-8'))
items = data if isinstance(data, list) else next(v for v in data.values() if isinstance(v, list))
print(len(items)))"), findExported(folder, QStringLiteral("json")) });
        EXPECT_EQ(printed.trimmed(), QByteArray::number(selected.size()));
    });
    step(QStringLiteral("the XLSX, read by openpyxl"), [&] {
        const QByteArray printed = runReader(python3(), { QStringLiteral("-c"), QStringLiteral(R"(import sys, openpyxl
ws = openpyxl.load_workbook(sys.argv[1]).active
rows = list(ws.iter_rows(values_only=True))
header = [str(c or '').strip().lower() for c in rows[0]]
col = next(i for i, h in enumerate(header) if h.startswith(('gross', 'brutto', 'amount', 'betrag')))
for r in rows[1:]:
    if isinstance(r[col], (int, float)): print(r[col]))"), findExported(folder, QStringLiteral("xlsx")) });
        EXPECT_EQ(amountsOf(printed), sortedAmounts(selected));
    });
    step(QStringLiteral("the DATEV archive: every XML well-formed for xmllint, one ledger per document"), [&] {
        const QString unpacked = home() + QStringLiteral("/datev");
        const QByteArray listed = runReader(python3(), { QStringLiteral("-c"), QStringLiteral(R"(import sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
z.extractall(sys.argv[2])
for n in z.namelist():
    if n.endswith('.xml'): print(n))"), findExported(folder, QStringLiteral("zip")), unpacked });
        QStringList xml;
        for (const QByteArray &line : listed.split('\n'))
            if (!line.trimmed().isEmpty())
                xml << unpacked + QLatin1Char('/') + QString::fromUtf8(line.trimmed());
        ASSERT_TRUE(xml.contains(unpacked + QStringLiteral("/document.xml"))) << listed.toStdString();
        // DATEV takes documents with their PDF only; on a loaded machine a sample's drawing can fail.
        QList<QVariantMap> withFile;
        for (const QVariantMap &d : std::as_const(selected))
            if (!d.value(QStringLiteral("asset")).toString().isEmpty())
                withFile << d;
        EXPECT_EQ(xml.size(), withFile.size() + 1) << listed.toStdString();
        runReader(QStringLiteral("xmllint"), QStringList { QStringLiteral("--noout") } + xml);
        // The ledgers' amounts are the documents' own.
        QStringList amounts;
        for (const QString &file : xml)
            if (!file.endsWith(QLatin1String("/document.xml")))
                amounts << QString::fromUtf8(runReader(QStringLiteral("xmllint"),
                    { QStringLiteral("--xpath"), QStringLiteral("string(//*[local-name()='amount'])"), file }));
        EXPECT_EQ(amountsOf(amounts.join(QLatin1Char('\n')).toUtf8()), sortedAmounts(withFile));
    });
    step(QStringLiteral("Report… from the dashboard, saved as PDF, read by pdftotext"), [&] {
        QWidget *button = waitForChild(window, QStringLiteral("reportButton"));
        ASSERT_TRUE(button) << "the dashboard beside the selection shows no Report button";
        ASSERT_NO_FATAL_FAILURE(click(button));
        QWidget *report = modal();
        ASSERT_TRUE(report && report->objectName() == QLatin1String("reportController")) << "no report";
        QWidget *save = waitForChild(report, QStringLiteral("save"));
        ASSERT_TRUE(save);
        ASSERT_NO_FATAL_FAILURE(click(save));
        QFileDialog *files = nullptr;
        JOURNEY_WAIT((files = qobject_cast<QFileDialog *>(QApplication::activeModalWidget())) && files->objectName() == QLatin1String("reportSavePanel"), "the report's file dialog");
        const QString pdf = folder + QStringLiteral("/Bericht.pdf");
        ASSERT_NO_FATAL_FAILURE(chooseInFileDialog(files, pdf));
        JOURNEY_WAIT(QFileInfo(pdf).size() > 0 && !QApplication::activeModalWidget(), "the report's PDF");
        const QByteArray text = runReader(QStringLiteral("pdftotext"), { QStringLiteral("-layout"), pdf, QStringLiteral("-") });
        // Every amount of the selection is in the report, however the locale writes it.
        const QByteArray printed = runReader(python3(), { QStringLiteral("-c"), QStringLiteral(R"(import re, sys
for m in re.findall(r'\d{1,3}(?:[.,\u00a0\u202f ]\d{3})*[.,]\d{2}(?!\d)', sys.stdin.read()):
    print(re.sub(r'\D', '', m[:-3]) + '.' + m[-2:]))") }, text);
        const QStringList found = amountsOf(printed);
        for (const QString &amount : sortedAmounts(selected))
            EXPECT_TRUE(found.contains(amount)) << amount << " is not in the report: " << QString::fromUtf8(text);
    });
}
