// Document exchange against the plain tools doing the same work: the three clipboard generations
// of 1,000 documents against nlohmann::json dumps of the same values, 10,000 document records
// imported against nlohmann's parse plus sqlite3 inserts of the same rows, and the scripting export
// of 50,000 documents, a month at a time, against `sqlite3 -json` of the same months over the
// library's database.
#include "BenchSupport.h"

#include "QmScriptingCommands.h"

#include "exchange/DocumentJSONReader.h"
#include "exchange/DocumentJSONWriter.h"
#include "exchange/QmPasteboardWriter.h"
#include "foundation/Decimal.h"
#include "foundation/QmJSON.h"
#include "library/ZEBelvoraLibrary.h"
#include "model/DocumentSchema.h"
#include "platform/objectstore/QmManagedObjectContext.h"

#include <QApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <cstdio>

namespace
{

std::shared_ptr<ZEBelvoraLibrary> openLibrary(const QTemporaryDir &tmp, const QString &name)
{
    const QString path = tmp.filePath(name);
    qmCreateLibrary(path);
    ZEBelvoraLibrary::DeviceOptions options;
    options.dataFolder = QUrl::fromLocalFile(tmp.filePath(name + QStringLiteral("-data")) + QLatin1Char('/'));
    auto library = ZEBelvoraLibrary::make(options);
    library->open(QUrl::fromLocalFile(path + QLatin1Char('/')));
    QElapsedTimer wait;
    wait.start();
    while (!library->isReady() && wait.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    return library;
}

QList<DocumentSchema *> fill(ZEBelvoraLibrary &library, int count)
{
    auto *moc = library.moc();
    QList<DocumentSchema *> docs;
    for (int i = 0; i < count; ++i) {
        auto *doc = DocumentSchema::qmNewDocument(moc);
        doc->setQmIsDocument(false);
        doc->setTitle(QStringLiteral("Invoice %1 from the shop around the corner").arg(i));
        doc->setName(QStringLiteral("RE-%1").arg(i));
        doc->setNotes(QStringLiteral("note %1").arg(i));
        doc->setDayDate(QDateTime(QDate(2024, 1 + i % 12, 1 + i % 28), QTime(12, 0)));
        doc->setGross(Decimal::fromParts(1000 + i * 7, -2));
        doc->qmSetTaxDetailWithPercent(19, Decimal::fromParts(100 + i, -2));
        doc->qmTaxUpdateSum();
        docs.append(doc);
    }
    (void)moc->qmSaveAndHandleError();
    return docs;
}

std::string text(const QString &s)
{
    return s.toStdString();
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    // Each line in a process of its own (BENCH_EXCHANGE_PART names it), so that none starts on the
    // heap another left.
    const QByteArray part = qgetenv("BENCH_EXCHANGE_PART");
    if (part.isEmpty() && !qEnvironmentVariableIsSet("BENCH_LIST_LINES"))
        return bench::runPartsInProcesses("BENCH_EXCHANGE_PART",
                   { { "pasteboard", { "pasteboard-payloads" } }, { "import", { "json-import" } },
                       { "export", { "script-export" } } })
            ? 0
            : 1;
    QTemporaryDir tmp;

    // --- pasteboard-payloads ----------------------------------------------------------------------
    if ((part.isEmpty() || part == "pasteboard") && bench::wanted("pasteboard-payloads")) {
        // Both sides in this process: the reference's dumps and many small nodes would go back to
        // the system after every call and be faulted in again, at a cost that differed from one
        // process to the next.
        bench::keepFreedMemory();
        auto library = openLibrary(tmp, QStringLiteral("Payloads.belvora-space"));
        const QList<DocumentSchema *> docs = fill(*library, 1000);
        const QList<const DocumentSchema *> set(docs.begin(), docs.end());
        struct Values {
            std::string uid, title, name, notes, date, gross, tax, net, currency;
        };
        std::vector<Values> values;
        for (const DocumentSchema *d : docs)
            values.push_back({ text(d->uid()), text(d->title()), text(d->name()), text(d->notes()),
                text(d->date().toUTC().toString(Qt::ISODate)), text(d->gross()->toString()),
                text(d->tax()->toString()), text(d->qmNet()->toString()), text(d->defaultCurrencyCode()) });
        bench::compare(
            "pasteboard-payloads", 3,
            [&] {
                const QmPasteboardPayloads p = qmPasteboardPayloads(set, *library);
                bench::keep(&p);
            },
            [&] {
                nlohmann::json i1 = nlohmann::json::array(), i2 = nlohmann::json::array(),
                               i3 = nlohmann::json::array();
                for (const Values &v : values) {
                    i1.push_back({ { "provider", "" }, { "providerUUID", "" }, { "category", "" },
                        { "categoryUUID", "" },
                        { "amounts", { { "gross", v.gross }, { "currency", v.currency } } },
                        { "documentAmounts",
                            { { "gross", v.gross }, { "tax", v.tax }, { "currency", v.currency } } },
                        { "date", v.date }, { "note", v.notes }, { "url", "" }, { "uuid", v.uid } });
                    i2.push_back({ { "provider", { { "title", "" }, { "uuid", "" } } },
                        { "category", { { "title", "" }, { "uuid", "" } } },
                        { "amounts",
                            { { "net", v.net }, { "tax", v.tax }, { "gross", v.gross },
                                { "currency", v.currency }, { "exchangeRate", "" },
                                { "original",
                                    { { "net", v.net }, { "gross", v.gross }, { "tax", v.tax },
                                        { "currency", "" }, { "taxDetails", { { "19", 1.0 } } } } } } },
                        { "tags", nlohmann::json::array() },
                        { "payment", { { "paid", false }, { "date", "" } } }, { "reference", v.name },
                        { "date", v.date }, { "note", v.notes }, { "url", "" }, { "uuid", v.uid } });
                    i3.push_back({ { "id", v.uid }, { "isConfirmed", false }, { "isPaid", false },
                        { "isMarked", false }, { "isCredit", false }, { "isDocument", false },
                        { "title", v.title }, { "reference", v.name }, { "notes", v.notes },
                        { "tags", nlohmann::json::array() }, { "date", v.date }, { "dateAdded", v.date },
                        { "amounts",
                            { { "net", v.net }, { "gross", v.gross }, { "tax", v.tax },
                                { "currency", v.currency } } },
                        { "amountsOriginal",
                            { { "net", v.net }, { "gross", v.gross }, { "tax", v.tax },
                                { "currency", v.currency },
                                { "taxDetails", { { { "percent", "19" }, { "value", v.tax } } } } } },
                        { "exportFileName", v.name + ".pdf" } });
                }
                const std::string r1 = nlohmann::json { { "items", i1 } }.dump();
                const std::string r2 = nlohmann::json { { "creator", "Belvora 1.0" }, { "version", 2 },
                    { "items", i2 } }.dump();
                const std::string r3 = nlohmann::json { { "creator", "Belvora" }, { "creatorVersion", "1.0" },
                    { "apiVersion", "1.0" }, { "type", "belvora" }, { "id", "lib" },
                    { "items", i3 } }.dump();
                bench::keep(&r1);
                bench::keep(&r2);
                bench::keep(&r3);
            },
            5);
        library->close();
    }

    // --- json-import ------------------------------------------------------------------------------
    // In processes of its own: the reference's best, seldom met again, was 0.073 s in one process
    // and 0.081 s in another.
    if ((part.isEmpty() || part == "import") && bench::ownProcesses("json-import")) {
        bench::keepFreedMemory(); // both sides in this process, as above
        auto library = openLibrary(tmp, QStringLiteral("Import.belvora-space"));
        QByteArray input = "[";
        for (int i = 0; i < 10000; ++i) {
            if (i)
                input += ',';
            input += QStringLiteral(
                R"({"title":"Invoice %1","reference":"RE-%1","notes":"note %1","date":"2024-03-05T12:00:00.000Z",)"
                R"("amountsOriginal":{"gross":"%2.50","currency":"EUR","taxDetails":[{"percent":"19","value":"1.90"}]}})")
                         .arg(i)
                         .arg(i % 1000)
                         .toUtf8();
        }
        input += "]";
        const std::string inputText = input.toStdString();
        int round = 0;
        int libraries = 0;
        bool imported = false;
        bench::compare(
            "json-import", 5,
            [&] {
                imported = true;
                auto *moc = library->moc();
                const QVariantList records = qmJSONParse(input).toList();
                for (const QVariant &record : records) {
                    auto *doc = DocumentSchema::qmNewDocument(moc);
                    qmApplyDocumentJSON(*doc, record.toMap(), {});
                }
                (void)moc->qmSaveAndHandleError();
            },
            [&] {
                const QString path = tmp.filePath(QStringLiteral("reference-%1.sqlite").arg(round++));
                sqlite3 *db = nullptr;
                sqlite3_open(QFile::encodeName(path).constData(), &db);
                sqlite3_exec(db,
                    "PRAGMA journal_mode=WAL; CREATE TABLE records (_id INTEGER PRIMARY KEY, uid TEXT "
                    "UNIQUE, title "
                    "TEXT, name TEXT, notes TEXT, date REAL, gross TEXT, currencyCode TEXT, tax TEXT, "
                    "taxDetailsJson TEXT)",
                    nullptr, nullptr, nullptr);
                sqlite3_stmt *insert = nullptr;
                sqlite3_prepare_v2(db,
                    "INSERT INTO records (uid, title, name, notes, date, gross, currencyCode, tax, "
                    "taxDetailsJson) VALUES (?,?,?,?,?,?,?,?,?)",
                    -1, &insert, nullptr);
                sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
                const nlohmann::json records = nlohmann::json::parse(inputText);
                int n = 0;
                for (const auto &r : records) {
                    const std::string uid = "uid" + std::to_string(n++);
                    const std::string title = r["title"], name = r["reference"], notes = r["notes"],
                                      date = r["date"];
                    const auto &a = r["amountsOriginal"];
                    const std::string gross = a["gross"], currency = a["currency"],
                                      tax = a["taxDetails"][0]["value"];
                    const std::string details = a["taxDetails"].dump();
                    sqlite3_bind_text(insert, 1, uid.c_str(), -1, SQLITE_TRANSIENT);
                    sqlite3_bind_text(insert, 2, title.c_str(), -1, SQLITE_TRANSIENT);
                    sqlite3_bind_text(insert, 3, name.c_str(), -1, SQLITE_TRANSIENT);
                    sqlite3_bind_text(insert, 4, notes.c_str(), -1, SQLITE_TRANSIENT);
                    sqlite3_bind_double(insert, 5, double(date.size()));
                    sqlite3_bind_text(insert, 6, gross.c_str(), -1, SQLITE_TRANSIENT);
                    sqlite3_bind_text(insert, 7, currency.c_str(), -1, SQLITE_TRANSIENT);
                    sqlite3_bind_text(insert, 8, tax.c_str(), -1, SQLITE_TRANSIENT);
                    sqlite3_bind_text(insert, 9, details.c_str(), -1, SQLITE_TRANSIENT);
                    sqlite3_step(insert);
                    sqlite3_reset(insert);
                }
                sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
                sqlite3_finalize(insert);
                sqlite3_close(db);
            },
            3,
            [&] {
                // Every round imports into an empty library, as the reference writes a new database:
                // a library that grows by every round makes the later rounds slower, and the best
                // would be the first round's alone.
                if (!imported)
                    return;
                imported = false;
                library->close();
                library = openLibrary(tmp, QStringLiteral("Import-%1.belvora-space").arg(++libraries));
            });
        library->close();
    }

    // --- script-export ----------------------------------------------------------------------------
    // The reference is a process of its own, with the system's allocator as it comes; so is ours.
    if ((part.isEmpty() || part == "export") && bench::wanted("script-export")) {
        auto library = openLibrary(tmp, QStringLiteral("Export.belvora-space"));
        fill(*library, 50000);
        QmScriptingCommands commands({ [library] { return library; }, [] {}, [] { return true; } });
        QString database;
        QDirIterator it(tmp.filePath(QStringLiteral("Export.belvora-space-data")),
            { QStringLiteral("database-*.sqlite") }, QDir::Files, QDirIterator::Subdirectories);
        if (it.hasNext())
            database = it.next();
        // A month a piece: a whole export of seconds seldom fell whole in one of the machine's
        // fast spells, and two runs' bests of the reference were a tenth apart.
        const auto month = [](int i) {
            const QDateTime from(QDate(2024, 1 + i, 1), QTime(0, 0), Qt::UTC);
            return std::pair(from, from.addMonths(1).addMSecs(-1));
        };
        bench::compareParts(
            "script-export", 3, 12,
            [&](int i) {
                const auto [from, to] = month(i);
                const QString out = commands.exportCommand(QVariantMap { { QStringLiteral("from"), from },
                    { QStringLiteral("to"), to } });
                bench::keep(&out);
            },
            [&](int i) {
                const auto [from, to] = month(i);
                QProcess sqlite;
                sqlite.start(QStringLiteral("sqlite3"),
                    { QStringLiteral("-json"), QStringLiteral("-readonly"), database,
                        QStringLiteral("SELECT * FROM records WHERE _entity = 'DocumentSchema' AND \"date\" >= %1 "
                                       "AND \"date\" <= %2")
                            .arg(from.toMSecsSinceEpoch())
                            .arg(to.toMSecsSinceEpoch()) });
                sqlite.waitForFinished(-1);
                const QByteArray out = sqlite.readAllStandardOutput();
                // A reference that fails does no work: its time would say nothing.
                if (sqlite.exitStatus() != QProcess::NormalExit || sqlite.exitCode() != 0 || out.isEmpty())
                    std::fprintf(stderr, "script-export: sqlite3 failed on %s: %s\n", qPrintable(database),
                        sqlite.readAllStandardError().constData());
                bench::keep(&out);
            });
        library->close();
    }
    return 0;
}
