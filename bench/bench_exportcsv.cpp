// The CSV export of a large library against Python's csv module writing the same cells:
//   export-csv-100k  100,000 documents (with recognised text, contacts, categories and tags, as
//                    real libraries have them) exported to CSV from the open library, the rows read
//                    from the store a batch at a time; against python3 reading the same cells from
//                    a JSON file and writing them with csv.writer (";", every cell quoted).
//   export-xlsx-program  the workbook of the same 100,000 documents by uid, as the program exports
//                    it (one sheet), against the path the CSV file takes: the CSV file of them by uid
//                    (their rows read from the stored columns and written out) plus the same cells
//                    written by libxlsxwriter directly (computed beforehand)
// The peak resident memory of the export (a process of its own) is printed as a remark.
// Environment: BENCH_CSV_DOCUMENTS (default 100000) for quick runs; BENCH_LIBRARY_CACHE (or
// BENCH_CSV_LIBRARY, for profiling), a folder that keeps the generated library and the reference's
// cells for the next run, which opens it where it is.
#include "BenchProcess.h"
#include "BenchSupport.h"
#include "BenchXlsx.h"

#include "export/ZEExport.h"
#include "foundation/Decimal.h"
#include "foundation/QmJSON.h"
#include "library/ZEBelvoraLibrary.h"
#include "model/BaseSchema.h"
#include "model/CategorySchema.h"
#include "model/ContactSchema.h"
#include "model/DocumentSchema.h"
#include "model/TagSchema.h"
#include "platform/objectstore/QmManagedObjectContext.h"
#include "storage/SyncStatus.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QTemporaryDir>

#include <cstdio>

namespace
{

// Raised when the generated library or its cells change, so that a kept one is made again.
constexpr int kGeneratorVersion = 1;

std::shared_ptr<ZEBelvoraLibrary> openLibrary(const QString &folder)
{
    const QString path = folder + QStringLiteral("/Bench.belvora");
    if (!QFileInfo::exists(path))
        qmCreateLibrary(path);
    ZEBelvoraLibrary::DeviceOptions options;
    options.dataFolder = QUrl::fromLocalFile(folder + QStringLiteral("/data/"));
    options.deviceId = QStringLiteral("8D3C6A1E-2B7F-4E5A-9C1D-BENCHCSV0001");
    auto library = ZEBelvoraLibrary::make(options);
    library->open(QUrl::fromLocalFile(path + QLatin1Char('/')));
    QElapsedTimer wait;
    wait.start();
    while (!library->isReady() && wait.elapsed() < 600000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    return library;
}

QStringList activeUids(QmManagedObjectContext *moc)
{
    QStringList uids;
    QmFetchRequest request(DocumentSchema::kEntity, qmPredicateActive());
    (void)moc->fetchStoredColumns(
        request, { QStringLiteral("uid") }, [&](const QmStoredRow &row) { uids << row.value(0).toString(); });
    return uids;
}

// The child: opens the library, exports it and prints "csv <peak kB before> <peak kB after>".
// By hand, "--export <library> <file> json" (or xlsx, xlsx-grouped, json-records, xlsx-records) measures the
// other tabular files by uid, or from every document's record.
int exportChild(const QString &folder, const QString &target, const QString &kind)
{
    auto library = openLibrary(folder);
    const QStringList uids = activeUids(library->moc());
    ZEExport exporter(library);
    const qint64 before = bench::statusKb("VmRSS:");
    QElapsedTimer timer;
    timer.start();
    const auto records = [&] { return qmGetRecords<DocumentSchema>(library->moc(), uids); };
    const bool ok = kind == QLatin1String("json") ? exporter.exportJSONOfUids(uids, target)
        : kind == QLatin1String("xlsx")           ? exporter.exportXLSOfUids(uids, target, false).isEmpty()
        : kind == QLatin1String("xlsx-grouped")   ? exporter.exportXLSOfUids(uids, target, true).isEmpty()
        : kind == QLatin1String("json-records")   ? exporter.exportJSON(records(), target)
        : kind == QLatin1String("xlsx-records")   ? exporter.exportXLS(records(), target, false).isEmpty()
                                                  : exporter.exportCSV(uids, target);
    if (!ok)
        return 1;
    std::fprintf(stderr, "export-csv-100k: the export alone %.3f s\n", double(timer.nsecsElapsed()) / 1e9);
    std::printf("csv %lld %lld\n", before, bench::statusKb("VmHWM:"));
    library->close();
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.value(1) == QLatin1String("--export"))
        return exportChild(args.value(2), args.value(3), args.value(4));
    if (!bench::wanted({ "export-csv-100k", "export-xlsx-program" }))
        return 0;
    const int count = qEnvironmentVariableIntValue("BENCH_CSV_DOCUMENTS") > 0
        ? qEnvironmentVariableIntValue("BENCH_CSV_DOCUMENTS")
        : 100000;
    // BENCH_PREPARE: only the library and the reference's cells into the cache, nothing timed.
    const bool preparing = qEnvironmentVariableIsSet("BENCH_PREPARE");
    if (preparing && qEnvironmentVariableIsEmpty("BENCH_LIBRARY_CACHE")
        && qEnvironmentVariableIsEmpty("BENCH_CSV_LIBRARY"))
        return 0;
    QTemporaryDir tmp;
    // A kept library is opened where it is (the export changes none of its documents); its name
    // holds what it depends on: the generator, the database's version and this year.
    const QString csvLibrary = qEnvironmentVariable("BENCH_CSV_LIBRARY");
    const QString cacheFolder = qEnvironmentVariable("BENCH_LIBRARY_CACHE");
    const QString base = !csvLibrary.isEmpty() ? csvLibrary
        : !cacheFolder.isEmpty()               ? QDir(cacheFolder)
                                       .filePath(QStringLiteral("exportcsv-%1-%2-%3-%4")
                                                     .arg(count)
                                                     .arg(kGeneratorVersion)
                                                     .arg(SyncStatus::kDatabaseVersion)
                                                     .arg(QDate::currentDate().year()))
                                 : tmp.filePath(QStringLiteral("lib"));
    const QString folder = QDir(base).filePath(QStringLiteral("lib"));
    // The reference's cells: ours, as text, from the documents' records; written last.
    const QString cells = QDir(base).filePath(QStringLiteral("cells.json"));
    if (preparing && QFile::exists(cells))
        return 0;
    // export-xlsx-program in processes of its own, run before this one opens the library they open: a
    // round of either side takes about two seconds, so one process fits four, and in a whole run on a
    // loaded machine all four of ours fell in slow spells (1.04 where it reads 0.75 to 0.84).
    const bool xlsxHere = !preparing && bench::ownProcesses("export-xlsx-program", 3);
    if (!preparing && !xlsxHere && !bench::wanted("export-csv-100k"))
        return 0;
    QDir().mkpath(folder);
    auto library = openLibrary(folder);
    QmManagedObjectContext *moc = library->moc();
    if (!QFile::exists(cells) && moc->qmCount(DocumentSchema::kEntity, qmPredicateActive()) != count) {
        if (moc->qmCount(DocumentSchema::kEntity, QmPredicate()) > 0) {
            library->close();
            library.reset();
            QDir(folder).removeRecursively();
            QDir().mkpath(folder);
            library = openLibrary(folder);
            moc = library->moc();
        }
        std::fprintf(stderr, "making the library of %d documents...\n", count);
        QRandomGenerator rng(5);
        QStringList contacts, categories, tags;
        for (int i = 0; i < 5000; ++i)
            contacts << qmCreateRecord<ContactSchema>(
                moc, {}, QStringLiteral("Müller & \"Söhne\" GmbH %1").arg(i))
                            ->uid();
        for (int i = 0; i < 300; ++i)
            categories
                << qmCreateRecord<CategorySchema>(moc, {}, QStringLiteral("Kategorie; %1").arg(i))->uid();
        for (int i = 0; i < 200; ++i)
            tags << qmCreateRecord<TagSchema>(moc, {}, QStringLiteral("Projekt %1").arg(i))->uid();
        (void)moc->qmSaveAndHandleError();
        const QString text
            = QStringLiteral("Rechnung Betrag Zahlung invoice total Mehrwertsteuer Lieferung ").repeated(30);
        for (int i = 0; i < count; ++i) {
            auto *doc = DocumentSchema::qmNewDocument(moc);
            doc->setTitle(QStringLiteral("Rechnung %1").arg(i));
            doc->setName(QStringLiteral("RE-%1").arg(i));
            if (i % 3 == 0)
                doc->setNotes(QStringLiteral("Notiz \"%1\"; bezahlt").arg(i));
            doc->setDayDate(QDateTime(QDate(2020 + i % 6, 1 + i % 12, 1 + i % 28), QTime(12, 0)));
            const qint64 cents = 1000 + qint64(rng.bounded(250000));
            doc->setGross(Decimal::fromParts(cents, -2));
            doc->setTax(Decimal::fromParts(cents * 19 / 119, -2));
            doc->setValue(
                QStringLiteral("contact"), contacts[i % 4 ? int(rng.bounded(200)) : int(rng.bounded(5000))]);
            if (i % 10)
                doc->setValue(QStringLiteral("category"), categories[int(rng.bounded(300))]);
            QStringList docTags;
            for (int t = 0, n = 1 + int(rng.bounded(3)); t < n; ++t)
                docTags << tags[int(rng.bounded(200))];
            doc->qmSetTagsUIDList(docTags);
            doc->setValue(QStringLiteral("content"), text);
            if (i % 5000 == 4999) {
                (void)moc->qmSaveAndHandleError();
                moc->reset();
            }
        }
        (void)moc->qmSaveAndHandleError();
        moc->reset();
    }
    if (!QFile::exists(cells)) {
        ZEExport exporter(library);
        QVariantList rows;
        rows.append(QVariant(exporter.exportHeaderTitles()));
        const QStringList uids = activeUids(moc);
        for (qsizetype i = 0; i < uids.size(); i += 2000) {
            for (const QVariantList &values :
                exporter.exportRowValues(qmGetRecords<DocumentSchema>(moc, uids.mid(i, 2000)))) {
                QStringList row;
                for (const QVariant &v : values)
                    row << ZEExport::csvCellText(v);
                rows.append(QVariant(row));
            }
            moc->reset();
        }
        QSaveFile f(cells);
        if (!f.open(QIODevice::WriteOnly) || f.write(qmJSONString(rows)) < 0 || !f.commit())
            return 1;
    }
    if (preparing) {
        library->close();
        return 0;
    }
    const QStringList uids = activeUids(moc);
    if (uids.size() != count) {
        std::fprintf(stderr, "export-csv-100k: the library holds %lld documents\n", qint64(uids.size()));
        return 1;
    }
    ZEExport exporter(library);
    const QString script = tmp.filePath(QStringLiteral("write.py"));
    {
        QFile f(script);
        if (!f.open(QIODevice::WriteOnly))
            return 1;
        f.write("import csv, json, sys\n"
                "rows = json.load(open(sys.argv[1], encoding='utf-8'))\n"
                "with open(sys.argv[2], 'w', encoding='utf-8-sig', newline='') as out:\n"
                "    csv.writer(out, delimiter=';', quoting=csv.QUOTE_ALL, "
                "lineterminator='\\n').writerows(rows)\n");
    }
    const QString ours = tmp.filePath(QStringLiteral("ours.csv"));
    // The CSV files of export-csv-100k in memory: neither side makes its file durable, and on the
    // disk a round's time hung on freeing the blocks of the file it wrote over.
    QTemporaryDir csvFolder(QString::fromStdString(bench::outputFolderTemplate("export-csv-100k")));
    const QString oursCsv = csvFolder.filePath(QStringLiteral("ours.csv")),
                  theirs = csvFolder.filePath(QStringLiteral("theirs.csv"));
    bench::compare(
        "export-csv-100k", 1.0, [&] { (void)exporter.exportCSV(uids, oursCsv); },
        [&] {
            bench::run(QStringLiteral("python3"), { script, cells, theirs });
        },
        3);
    if (xlsxHere) {
        const QString book = tmp.filePath(QStringLiteral("ours.xlsx"));
        if (!exporter.exportXLSOfUids(uids, book, false).isEmpty())
            std::fprintf(stderr, "export-xlsx-program: the workbook failed\n");
        // The reference's cells: the rows' values, a batch of records at a time.
        QList<QVariantList> rows;
        for (qsizetype i = 0; i < uids.size(); i += 2000) {
            rows += exporter.exportRowValues(qmGetRecords<DocumentSchema>(moc, uids.mid(i, 2000)));
            moc->reset();
        }
        QList<bool> sums;
        QList<double> widths;
        bench::workbookColumns(exporter.exportColumns(), &sums, &widths);
        const QStringList titles = exporter.exportHeaderTitles();
        const QString theirBook = tmp.filePath(QStringLiteral("theirs.xlsx"));
        bench::compare(
            "export-xlsx-program", 1.0, [&] { (void)exporter.exportXLSOfUids(uids, book, false); },
            [&] {
                (void)exporter.exportCSV(uids, ours);
                bench::referenceWorkbook(theirBook, titles, rows, sums, widths);
            },
            3);
    }
    if (!bench::wanted("export-csv-100k")) {
        library->close();
        return 0;
    }
    QFile a(oursCsv), b(theirs);
    if (a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly) && a.readAll() != b.readAll())
        std::fprintf(stderr, "export-csv-100k: the files differ\n");
    library->close();
    library.reset();
    // The export's memory in a process of its own.
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), { QStringLiteral("--export"), folder, ours });
    child.waitForFinished(-1);
    const QList<QByteArray> f = child.readAllStandardOutput().trimmed().split(' ');
    if (f.size() == 3 && f[0] == "csv")
        std::printf("# export-csv-100k: %lld documents, resident %.0f MB before the export, peak %.0f MB\n",
            qint64(uids.size()), f[1].toDouble() / 1024, f[2].toDouble() / 1024);
    return 0;
}
