// The sync engine against raw sqlite3, in one run:
//   rebuild-text  a synthetic library of 6 devices' logs, 37k transactions with 183k change lines
//            (contacts, tags and 110k documents with amounts, tax details, tags, dates and 2 KB of
//            recognised text each), rebuilt into an empty database by a fresh device's start-up
//            round; the reference inserts the very rows that round produced, in one transaction,
//            with prepared statements, then fills the same trigram FTS5 text index once at the end,
//            as plain sqlite3 does it fastest (the text makes up most of both sides' work).
//   rebuild-memory  peak resident memory (VmHWM) of a process that does nothing but that rebuild
//            (the highest of its rounds), in MB, against 300 MB: the rebuild saves in bounded
//            batches, so it stays flat however large the library is.
//   sync-apply-memory  peak resident memory of a device with a database of 3k documents that
//            applies another device's 20k transactions (100k change lines, no text) in one round,
//            against 400 MB.
//   sync-onto-existing  a device with a database of 10k documents (the first device's log of 3,334
//            transactions) takes in a round the 100k documents with text of the five others (33k
//            transactions), against a fresh device building the same database from the whole log in
//            its start-up round (rebuild-text's round beside it); each side a process of its own.
// The rebuild runs in a child process of its own (this program with --rebuild), so that its peak
// memory is the rebuild's and not the generator's or the reference's. The sides take turns, and
// each side's best round counts.
// The rebuild's sides are not like for like: ours also reads, checks and parses 37k transaction
// files and merges their changes; the reference only inserts the finished rows.
// Environment: BENCH_SYNC_TRANSACTIONS (per client of the rebuild and of sync-onto-existing,
// default 6667) for quick runs, BENCH_SYNC_ROUNDS (default 2, sync-onto-existing's as well),
// BENCH_SYNC_APPLY_TRANSACTIONS (of sync-apply-memory, default 20000; 0 skips it), BENCH_SYNC_KEEP
// (leaves the inputs).
#include "BenchSupport.h"
#include "BenchSyncDevice.h"

#include "assets/DuplicateCache.h"
#include "foundation/Decimal.h"
#include "foundation/QmCrypto.h"
#include "foundation/QmFileSystem.h"
#include "foundation/QmUID.h"
#include "model/BelvoraModel.h"
#include "platform/objectstore/QmManagedObjectContext.h"
#include "storage/QmStorage.h"
#include "storage/QmSyncPresenter.h"
#include "storage/SyncInfoFile.h"
#include "storage/SyncStatus.h"
#include "sync/QmSyncEnvironment.h"
#include "sync/QmSyncManager.h"
#include "sync/SyncTransaction.h"

#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <limits>
#include <optional>
#include <sqlite3.h>
#include <sys/resource.h>

namespace
{

constexpr int kClients = 5;
constexpr int kLinesPerTransaction = 5;

double seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// The generator's files need not reach the disk before the rebuild reads them: the machine's file
// system without the flushes, so that making the input does not wait on the disk 200k times.
class UnflushedFileSystem : public QmFileSystem
{
public:
    Kind kind(const QString &path) override { return m_real->kind(path); }
    QByteArray readFile(const QString &path, bool mapped) override { return m_real->readFile(path, mapped); }
    QStringList list(const QString &folder, bool folders) override { return m_real->list(folder, folders); }
    QStringList makeFolders(const QString &path) override { return m_real->makeFolders(path); }
    std::unique_ptr<WritableFile> createNew(const QString &path) override
    {
        return std::make_unique<File>(m_real->createNew(path));
    }
    void rename(const QString &from, const QString &to, bool replace) override { m_real->rename(from, to, replace); }
    void remove(const QString &path) override { m_real->remove(path); }
    void removeTree(const QString &path) override { m_real->removeTree(path); }
    void syncFolder(const QString &) override {}
    void setPrivate(const QString &path) override { m_real->setPrivate(path); }

private:
    class File : public WritableFile
    {
    public:
        explicit File(std::unique_ptr<WritableFile> inner)
            : m_inner(std::move(inner))
        {
        }
        qint64 write(const char *data, qint64 size) override { return m_inner->write(data, size); }
        void sync() override {}
        void close() override { m_inner->close(); }

    private:
        std::unique_ptr<WritableFile> m_inner;
    };
    std::shared_ptr<QmFileSystem> m_real = QmFileSystem::local();
};

// About 2 KB of recognised text in German and English words, different for each document.
QString recognisedText(int n)
{
    static const char *const words[] = { "Rechnung", "Betrag", "Zahlung", "invoice", "total", "Mehrwertsteuer",
        "Lieferung", "Kunde", "Bestellung", "Summe", "netto", "brutto", "Datum", "Konto", "Überweisung",
        "Artikel", "Menge", "Preis", "Versand", "Rabatt", "payment", "due", "customer", "order", "München",
        "Straße", "GmbH", "Steuernummer", "Bankverbindung", "Position" };
    constexpr int kWords = int(sizeof(words) / sizeof(words[0]));
    QString text;
    text.reserve(2100);
    quint32 x = quint32(n) * 2654435761u + 1;
    while (text.size() < 2000) {
        x = x * 1664525u + 1013904223u;
        text += QString::fromUtf8(words[(x >> 8) % kWords]);
        text += (x >> 20) % 7 == 0 ? QStringLiteral(" %1,%2 EUR ").arg((x >> 4) % 10000).arg(x % 100, 2, 10, QLatin1Char('0'))
                                   : QStringLiteral(" ");
    }
    return text;
}

// One device's log: each transaction holds a new contact and tag and three documents of them, with
// 2 KB of recognised text each if asked.
void writeClientLog(QmStorage &storage, const QString &clientId, int transactions, int clientNumber, bool withText = false)
{
    const QString did = qmUUID();
    std::optional<QString> previous = storage.libraryChecksum();
    const qint64 firstDay = QDate(1970, 1, 1).daysTo(QDate(2023, 1, 1));
    for (int i = 0; i < transactions; ++i) {
        const int n = clientNumber * transactions + i;
        const QString contact = qmUUID(), tag = qmUUID();
        QVariantList lines;
        lines << QVariantMap { { "_id", contact }, { "_type", "contact" }, { "_v", qint64(1) },
            { "_deleted", false }, { "hide", false },
            { "title", QStringLiteral("Müller & Söhne GmbH %1").arg(n) },
            { "email", QStringLiteral("rechnung@firma-%1.de").arg(n) },
            { "iban", QStringLiteral("DE89370400440532013000") },
            { "vatId", QStringLiteral("DE%1").arg(100000000 + n) } };
        lines << QVariantMap { { "_id", tag }, { "_type", "tag" }, { "_v", qint64(1) }, { "_deleted", false },
            { "title", QStringLiteral("Projekt %1").arg(n) } };
        for (int k = 0; k < kLinesPerTransaction - 2; ++k) {
            const qint64 cents = 1000 + (n * 37 + k * 101) % 250000;
            const Decimal gross = Decimal::fromParts(cents, -2);
            const Decimal tax = Decimal::fromParts(cents * 19 / 119, -2);
            lines << QVariantMap { { "_id", qmUUID() }, { "_type", "doc" }, { "_v", qint64(1) },
                { "_deleted", false }, { "hide", false }, { "confirmed", k == 0 }, { "star", false },
                { "credit", false }, { "ocr", true },
                { "title", QStringLiteral("Rechnung %1-%2").arg(n).arg(k) },
                { "reference", QStringLiteral("RE-%1").arg(n * 3 + k) }, { "date", firstDay + (n + k) % 700 },
                { "gross", QVariant::fromValue(gross) }, { "tax", QVariant::fromValue(tax) },
                { "currency", QStringLiteral("EUR") }, { "contact", contact },
                { "tags", QVariantMap { { tag, true } } },
                { "taxDetails", QVariantMap { { "19", QVariant::fromValue(tax) } } },
                { "notes", k == 1 ? QVariant(QStringLiteral("bezahlt per Überweisung")) : QVariant() } };
            if (withText)
                lines.last() = [&] {
                    QVariantMap line = lines.last().toMap();
                    line.insert(QStringLiteral("content"), recognisedText(n * 3 + k));
                    return line;
                }();
        }
        const QByteArray bytes
            = writeRawTransaction(lines, 1700000000 + i, previous, i == 0 ? std::optional(did) : std::nullopt,
                i == 0 ? std::optional(QStringLiteral("bv")) : std::nullopt);
        storage.qmWriteNew(storage.numberedPath(QStringLiteral("transactions"), clientId, i), bytes);
        previous = qmHashString(bytes);
    }
}


// Every table of a database with its rows, as stored.
struct Dump {
    struct Table {
        QByteArray create, name;
        int columns = 0;
        std::vector<std::vector<sqlite3_value *>> rows;
    };
    std::vector<Table> tables;
    std::vector<QByteArray> indexes;
    std::vector<QByteArray> views;
    ~Dump()
    {
        for (Table &t : tables)
            for (auto &row : t.rows)
                for (sqlite3_value *v : row)
                    sqlite3_value_free(v);
    }
};

void dumpDatabase(const QString &path, Dump &dump)
{
    sqlite3 *db = nullptr;
    sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt *s = nullptr;
    sqlite3_prepare_v2(db,
        "SELECT type, name, sql FROM sqlite_master WHERE sql NOT NULL AND name NOT LIKE 'sqlite_%'", -1, &s,
        nullptr);
    while (sqlite3_step(s) == SQLITE_ROW) {
        const QByteArray type = reinterpret_cast<const char *>(sqlite3_column_text(s, 0));
        const QByteArray name = reinterpret_cast<const char *>(sqlite3_column_text(s, 1));
        const QByteArray sql = reinterpret_cast<const char *>(sqlite3_column_text(s, 2));
        // The text index's own tables: the reference fills its index itself.
        if (type == "table" && name.startsWith("records_text_"))
            continue;
        if (type == "table")
            dump.tables.push_back({ sql, name, 0, {} });
        else if (type == "index")
            dump.indexes.push_back(sql);
        else if (type == "view")
            dump.views.push_back(sql);
    }
    sqlite3_finalize(s);
    for (Dump::Table &t : dump.tables) {
        if (t.name == "records_text")
            continue; // its rows are the records' texts
        sqlite3_prepare_v2(db, ("SELECT * FROM \"" + t.name + "\"").constData(), -1, &s, nullptr);
        t.columns = sqlite3_column_count(s);
        while (sqlite3_step(s) == SQLITE_ROW) {
            std::vector<sqlite3_value *> row(static_cast<size_t>(t.columns));
            for (int c = 0; c < t.columns; ++c)
                row[size_t(c)] = sqlite3_value_dup(sqlite3_column_value(s, c));
            t.rows.push_back(std::move(row));
        }
        sqlite3_finalize(s);
    }
    sqlite3_close(db);
}

// The reference: the same schema, the same rows of the records and the other plain tables in one
// transaction with prepared statements, then the same text index filled once from all of them.
void insertReferenceWithTextIndex(const QString &path, const Dump &dump)
{
    for (const char *suffix : { "", "-wal", "-shm" })
        QFile::remove(path + QString::fromLatin1(suffix));
    sqlite3 *db = nullptr;
    sqlite3_open(QFile::encodeName(path).constData(), &db);
    sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
    const Dump::Table *textIndex = nullptr;
    for (const Dump::Table &t : dump.tables) {
        if (t.name == "records_text")
            textIndex = &t;
        else if (!t.name.startsWith("records_text"))
            sqlite3_exec(db, t.create.constData(), nullptr, nullptr, nullptr);
    }
    for (const QByteArray &index : dump.indexes)
        sqlite3_exec(db, index.constData(), nullptr, nullptr, nullptr);
    sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    for (const Dump::Table &t : dump.tables) {
        if (t.name.startsWith("records_text"))
            continue;
        QByteArray sql = "INSERT INTO \"" + t.name + "\" VALUES (";
        for (int c = 0; c < t.columns; ++c)
            sql += c ? ",?" : "?";
        sql += ")";
        sqlite3_stmt *s = nullptr;
        sqlite3_prepare_v2(db, sql.constData(), -1, &s, nullptr);
        for (const auto &row : t.rows) {
            for (int c = 0; c < t.columns; ++c)
                sqlite3_bind_value(s, c + 1, row[size_t(c)]);
            if (sqlite3_step(s) != SQLITE_DONE)
                std::fprintf(stderr, "reference insert failed: %s\n", sqlite3_errmsg(db));
            sqlite3_reset(s);
        }
        sqlite3_finalize(s);
    }
    for (const QByteArray &view : dump.views)
        sqlite3_exec(db, view.constData(), nullptr, nullptr, nullptr);
    if (!textIndex || sqlite3_exec(db, textIndex->create.constData(), nullptr, nullptr, nullptr) != SQLITE_OK
        || sqlite3_exec(db, "INSERT INTO records_text(records_text) VALUES ('rebuild')", nullptr, nullptr, nullptr)
            != SQLITE_OK)
        std::fprintf(stderr, "reference text index failed: %s\n", sqlite3_errmsg(db));
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
}

// Peak resident set of this process so far, in kB.
qint64 peakResidentKb()
{
    return bench::statusKb("VmHWM:");
}

// The child: a fresh device opens the library and runs its start-up round; prints what the parent
// reads.
int rebuildChild(const QString &libraryPath, const QString &support)
{
    auto device = std::make_shared<BenchDevice>(QUrl::fromLocalFile(libraryPath + QLatin1Char('/')), support);
    const auto t0 = std::chrono::steady_clock::now();
    device->open();
    device->startupRound();
    const double elapsed = seconds(t0);
    const qint64 peak = peakResidentKb();
    // Processor time of all threads: how much the wall time owes to a busy machine.
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    const double cpu = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    std::printf("seconds=%.6f cpu=%.3f records=%lld peakkb=%lld database=%s\n", elapsed, cpu,
        device->documentCount(), peak, qPrintable(device->databasePath()));
    std::fflush(stdout);
    device->close();
    return 0;
}

struct ChildRun {
    double seconds = 0, cpu = 0;
    qint64 records = 0, peakKb = 0;
    QString database;
};

// Runs this program with --rebuild on the library with the given support folder.
std::optional<ChildRun> runRebuildChild(const QString &program, const QString &libraryPath, const QString &support)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(program, { QStringLiteral("--rebuild"), libraryPath, support });
    if (!child.waitForFinished(-1) || child.exitCode() != 0)
        return std::nullopt;
    ChildRun run;
    const QByteArray reply = child.readAllStandardOutput().trimmed();
    // database= comes last and takes the rest of the line.
    const qsizetype at = reply.indexOf("database=");
    if (at >= 0)
        run.database = QString::fromLocal8Bit(reply.mid(at + 9));
    for (const QByteArray &field : reply.left(at).trimmed().split(' ')) {
        const QByteArray key = field.left(field.indexOf('=')), value = field.mid(field.indexOf('=') + 1);
        if (key == "seconds")
            run.seconds = value.toDouble();
        else if (key == "cpu")
            run.cpu = value.toDouble();
        else if (key == "records")
            run.records = value.toLongLong();
        else if (key == "peakkb")
            run.peakKb = value.toLongLong();
    }
    return run;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (app.arguments().size() == 4 && app.arguments().at(1) == QLatin1String("--rebuild"))
        return rebuildChild(app.arguments().at(2), app.arguments().at(3));
    const int perClient = qEnvironmentVariableIntValue("BENCH_SYNC_TRANSACTIONS") > 0
        ? qEnvironmentVariableIntValue("BENCH_SYNC_TRANSACTIONS")
        : 6667;
    QTemporaryDir tmp;
    // BENCH_SYNC_KEEP leaves the generated libraries behind, for a profiler to run a child on.
    if (qEnvironmentVariableIsSet("BENCH_SYNC_KEEP")) {
        tmp.setAutoRemove(false);
        std::printf("# inputs kept in %s\n", qPrintable(tmp.path()));
    }
    // The lines of one library: rebuild-text and rebuild-memory rebuild it whole; sync-onto-existing
    // takes the same rebuild, a fresh device's, as its reference.
    const bool rebuild = bench::wanted({ "rebuild-text", "rebuild-memory" });
    const bool onto = bench::wanted("sync-onto-existing");
    if (rebuild || onto) {
        const QString libraryPath = tmp.filePath(QStringLiteral("Library.belvora"));
        QDir().mkpath(libraryPath);
        const QUrl libraryUrl = QUrl::fromLocalFile(libraryPath + QLatin1Char('/'));
        QmStorageSystem storage(libraryUrl);
        storage.setFileSystem(std::make_shared<UnflushedFileSystem>());
        storage.createInfoFile(qmUUID(), qmUUID(), std::nullopt);
        storage.writeReadme();
        // A device's log of its own (10k documents), the existing device's database made of it alone;
        // then five other devices' logs (100k documents).
        constexpr int kExisting = 3334;
        const auto t0 = std::chrono::steady_clock::now();
        writeClientLog(storage, qmUUID(), kExisting, 0, true);
        const QString base = tmp.filePath(QStringLiteral("onto-base"));
        std::optional<ChildRun> built;
        if (onto && !(built = runRebuildChild(app.applicationFilePath(), libraryPath, base))) {
            std::fprintf(stderr, "sync-onto-existing: the existing database could not be built\n");
            return 1;
        }
        for (int c = 1; c <= kClients; ++c)
            writeClientLog(storage, qmUUID(), perClient, c, true);
        const int transactions = kExisting + kClients * perClient;
        std::printf("# generated %d transactions (%d change lines, %d documents with text) in %.1f s\n", transactions,
            transactions * kLinesPerTransaction, transactions * (kLinesPerTransaction - 2), seconds(t0));
        std::fflush(stdout);

        // Documents whose text holds a word, through each side's index.
        const auto matches = [](const QString &database) {
            sqlite3 *db = nullptr;
            qint64 n = -1;
            if (sqlite3_open_v2(QFile::encodeName(database).constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
                sqlite3_stmt *s = nullptr;
                if (sqlite3_prepare_v2(db, "SELECT count(*) FROM records_text WHERE records_text MATCH 't_content : \"rabatt\"'",
                        -1, &s, nullptr)
                        == SQLITE_OK
                    && sqlite3_step(s) == SQLITE_ROW)
                    n = sqlite3_column_int64(s, 0);
                sqlite3_finalize(s);
            }
            sqlite3_close(db);
            return n;
        };

        // Each round in turns: ours is a fresh device's start-up round in a process of its own (a
        // new, empty per-device folder each round); the reference inserts the rows ours produced in
        // its first round; sync-onto-existing's device (a copy of the existing database) takes in
        // the other devices' logs in every round, against that fresh device's round: its side and the
        // fresh build each take about a minute, in which the machine's speed came and went by a fifth,
        // so one round each decided the line. Each side's best round counts. The first round of ours
        // also reads the log from the disk rather than the page cache; the best round is the steady
        // state, which the second has.
        const int rounds = qEnvironmentVariableIntValue("BENCH_SYNC_ROUNDS") > 0
            ? qEnvironmentVariableIntValue("BENCH_SYNC_ROUNDS")
            : 2;
        const qint64 expected = built ? built->records + qint64(kClients) * perClient * (kLinesPerTransaction - 2) : 0;
        Dump dump;
        const QString referencePath = tmp.filePath(QStringLiteral("reference.sqlite"));
        double ours = std::numeric_limits<double>::max(), reference = ours, existing = ours;
        qint64 records = 0, peakKb = 0;
        size_t rows = 0;
        for (int round = 0; round < rounds; ++round) {
            const QString support = tmp.filePath(QStringLiteral("support-%1").arg(round));
            const std::optional<ChildRun> run = runRebuildChild(app.applicationFilePath(), libraryPath, support);
            if (!run || (onto && run->records != expected)) {
                std::fprintf(stderr, "rebuild child failed or built %lld documents instead of %lld\n",
                    qlonglong(run ? run->records : -1), qlonglong(expected));
                return 1;
            }
            ours = std::min(ours, run->seconds);
            peakKb = std::max(peakKb, run->peakKb);
            records = run->records;
            double referenceSeconds = 0;
            if (rebuild) {
                if (round == 0) {
                    dumpDatabase(run->database, dump);
                    for (const auto &t : dump.tables)
                        rows += t.rows.size();
                }
                const auto r0 = std::chrono::steady_clock::now();
                insertReferenceWithTextIndex(referencePath, dump);
                referenceSeconds = seconds(r0);
                reference = std::min(reference, referenceSeconds);
                if (round == 0) {
                    const qint64 found = matches(run->database), theirs = matches(referencePath);
                    if (found <= 0 || found != theirs)
                        std::fprintf(stderr, "rebuild: %lld documents found through our index, %lld through the reference's\n",
                            qlonglong(found), qlonglong(theirs));
                }
            }
            // Only one rebuilt database on the disk at a time.
            QDir(support).removeRecursively();
            std::printf("# round %d: ours %.2f s (processor %.2f s), reference %.2f s\n", round + 1, run->seconds,
                run->cpu, referenceSeconds);
            if (onto) {
                const QString copy = tmp.filePath(QStringLiteral("onto-ours"));
                QDir(copy).removeRecursively();
                QProcess::execute(QStringLiteral("cp"), { QStringLiteral("-a"), base, copy });
                const std::optional<ChildRun> took = runRebuildChild(app.applicationFilePath(), libraryPath, copy);
                QDir(copy).removeRecursively();
                if (!took || took->records != expected) {
                    std::fprintf(stderr, "sync-onto-existing: %lld documents instead of %lld\n",
                        qlonglong(took ? took->records : -1), qlonglong(expected));
                    return 1;
                }
                existing = std::min(existing, took->seconds);
                std::printf("# sync-onto-existing round %d: onto the existing database %.2f s, fresh build %.2f s\n",
                    round + 1, took->seconds, run->seconds);
            }
            std::fflush(stdout);
        }
        QFile::remove(referencePath);
        QDir(base).removeRecursively();
        if (rebuild) {
            std::printf("# rebuild: %lld documents, %zu rows; ours %.2f s, reference %.2f s\n", records, rows, ours,
                reference);
            if (bench::wanted("rebuild-text"))
                std::printf("rebuild-text ratio=%.3f target=1.5\n", reference > 0 ? ours / reference : 0.0);
            std::printf("# rebuild-memory: peak resident %.0f MB (highest round)\n", double(peakKb) / 1024.0);
            if (bench::wanted("rebuild-memory"))
                std::printf("rebuild-memory ratio=%.3f target=1\n", double(peakKb) / 1024.0 / 300.0);
        }
        if (onto) {
            std::printf("# sync-onto-existing: onto the existing database %.2f s, fresh build %.2f s, best of %d rounds\n",
                existing, ours, rounds);
            std::printf("sync-onto-existing ratio=%.3f target=1.2\n", ours > 0 ? existing / ours : 0.0);
        }
        std::fflush(stdout);
        QDir(libraryPath).removeRecursively();
    }

    // A device with a database of its own applies another device's 100k changes in one round.
    const int applyPerClient = qEnvironmentVariableIsSet("BENCH_SYNC_APPLY_TRANSACTIONS")
        ? qEnvironmentVariableIntValue("BENCH_SYNC_APPLY_TRANSACTIONS")
        : 20000;
    if (applyPerClient > 0 && bench::wanted("sync-apply-memory")) {
        const QString applyLibrary = tmp.filePath(QStringLiteral("Apply.belvora"));
        QDir().mkpath(applyLibrary);
        QmStorageSystem storage(QUrl::fromLocalFile(applyLibrary + QLatin1Char('/')));
        storage.setFileSystem(std::make_shared<UnflushedFileSystem>());
        storage.createInfoFile(qmUUID(), qmUUID(), std::nullopt);
        storage.writeReadme();
        writeClientLog(storage, qmUUID(), 1000, 0);
        const QString base = tmp.filePath(QStringLiteral("apply-base"));
        const std::optional<ChildRun> built = runRebuildChild(app.applicationFilePath(), applyLibrary, base);
        writeClientLog(storage, qmUUID(), applyPerClient, 1);
        // A peak of memory hardly depends on the machine's load: one round says it.
        qint64 applyPeakKb = 0;
        for (int round = 0; round < 1 && built; ++round) {
            const QString support = tmp.filePath(QStringLiteral("apply-%1").arg(round));
            if (QProcess::execute(QStringLiteral("cp"), { QStringLiteral("-a"), base, support }) != 0)
                break;
            const std::optional<ChildRun> run = runRebuildChild(app.applicationFilePath(), applyLibrary, support);
            QDir(support).removeRecursively();
            if (!run || run->records != built->records + qint64(applyPerClient) * (kLinesPerTransaction - 2)) {
                std::fprintf(stderr, "sync-apply child failed or applied the wrong number of documents\n");
                return 1;
            }
            applyPeakKb = std::max(applyPeakKb, run->peakKb);
            std::printf("# apply round %d: %lld changes in %.2f s, peak resident %.0f MB\n", round + 1,
                qlonglong(applyPerClient) * kLinesPerTransaction, run->seconds, double(run->peakKb) / 1024.0);
            std::fflush(stdout);
        }
        if (!built || applyPeakKb == 0) {
            std::fprintf(stderr, "sync-apply failed\n");
            return 1;
        }
        std::printf("sync-apply-memory ratio=%.3f target=1\n", double(applyPeakKb) / 1024.0 / 400.0);
        std::fflush(stdout);
    }
    return 0;
}
