// The object store against the same SQL written by hand on raw sqlite3, in one run:
//   store-insert        bulk insert of 100k documents in one save
//   store-fetch-sorted  fetch of 50k documents sorted by date and by title, records built
//   store-counts        200 badge-style counts over 50k documents
//   store-search        CONTAINS search over 50k documents with 5 KB of text each
#include "BenchSupport.h"

#include "foundation/Decimal.h"
#include "platform/objectstore/QmObjectStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <sqlite3.h>

namespace {

using K = QmAttributeKind;

// Both child entities take the attributes of BaseSchema, which gives the one records table its
// columns: base first, then document, then contact. An attribute added or renamed here also has to
// change in kCreate, kSelect, insertReference and readRows, which spell the columns out by hand.
std::shared_ptr<QmObjectModel> benchModel()
{
    auto model = std::make_shared<QmObjectModel>(1);
    model->addEntity(QStringLiteral("BaseSchema"), {},
                     {{QStringLiteral("uid"), K::Text},
                      {QStringLiteral("title"), K::Text},
                      {QStringLiteral("notes"), K::Text},
                      {QStringLiteral("deleted_"), K::Bool},
                      {QStringLiteral("archived"), K::Bool},
                      {QStringLiteral("dateCreated"), K::Date},
                      {QStringLiteral("syncTime_"), K::Int64, 0, false}});
    model->addEntity(QStringLiteral("DocumentSchema"), QStringLiteral("BaseSchema"),
                     {{QStringLiteral("date"), K::Date},
                      {QStringLiteral("gross"), K::Decimal},
                      {QStringLiteral("contact"), K::Text, {}, true, QStringLiteral("ContactSchema")},
                      {QStringLiteral("currencyCode"), K::Text},
                      {QStringLiteral("content"), K::Text},
                      {QStringLiteral("star"), K::Bool, false, false},
                      {QStringLiteral("paymentDate"), K::Date}});
    model->addEntity(QStringLiteral("ContactSchema"), QStringLiteral("BaseSchema"), {{QStringLiteral("email"), K::Text}});
    return model;
}

// The table exactly as the store lays it out.
const char *kCreate =
    "CREATE TABLE records (_id INTEGER PRIMARY KEY, _entity TEXT NOT NULL, "
    "\"uid\", \"uid__f\", \"uid__s\", \"title\", \"title__f\", \"title__s\", \"notes\", \"notes__f\", \"notes__s\", "
    "\"deleted_\", \"archived\", \"dateCreated\", \"syncTime_\", \"date\", \"gross\", \"gross__k\", "
    "\"contact\", \"contact__f\", \"contact__s\", \"currencyCode\", \"currencyCode__f\", \"currencyCode__s\", "
    "\"content\", \"content__f\", \"content__s\", \"star\", \"paymentDate\", \"email\", \"email__f\", \"email__s\");"
    "CREATE UNIQUE INDEX records_uid ON records(uid); CREATE INDEX records_entity ON records(_entity);";

// One generated document, the common input of both insert paths. Times are milliseconds since the
// epoch; paid is 0 for an unpaid document, and a null notes or content means that the document has
// none.
struct Doc
{
    QString uid, title, notes, contact, currency, content;
    qint64 date, created, paid;
    Decimal gross;
    bool star;
};

// main fills this before the first makeDocs call. An empty list would make the modulo in makeDocs
// a division by zero.
QStringList g_words;

// The length is measured with out.size(), in UTF-16 units, so a text with umlauts takes somewhat
// more than that in UTF-8. Whole words are added, so the result runs past the limit by less than
// one word and its space.
QString text(QRandomGenerator &rng, int bytes, bool needle)
{
    QString out;
    out.reserve(bytes + 16);
    while (out.size() < bytes) {
        out += g_words[int(rng.bounded(quint32(g_words.size())))];
        out += QLatin1Char(' ');
    }
    // The position is below bytes and the text is at least that long, so the insert stays inside
    // it. It may fall in the middle of a word, which a substring search doesn't mind.
    if (needle)
        out.insert(int(rng.bounded(quint32(bytes))), QStringLiteral(" Zauberwürfel "));
    return out;
}

// The fixed seed makes each call with the same arguments give the same documents, so rounds and
// processes can be compared. Values are drawn in sequence: one more rng call in the loop shifts
// whatever is drawn after it.
std::vector<Doc> makeDocs(int n, int contentBytes)
{
    QRandomGenerator rng(42);
    std::vector<Doc> docs(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        Doc &d = docs[size_t(i)];
        // The index in base 36, padded with zeros to 26 characters: 35 ends in "0z" and 36 in
        // "10". This keeps uids distinct, which the unique index on uid needs.
        d.uid = QStringLiteral("%1").arg(i, 26, 36, QLatin1Char('0'));
        d.title = QStringLiteral("%1 Rechnung %2").arg(g_words[i % g_words.size()]).arg(rng.bounded(100000));
        d.notes = i % 3 ? QString() : QStringLiteral("notes %1").arg(i);
        d.contact = QStringLiteral("contact%1").arg(i % 100);
        d.currency = i % 10 ? QStringLiteral("EUR") : QStringLiteral("USD");
        // Documents 7, 107, 207 and so on get the search word, one in a hundred. Of 50000 that
        // makes 500, the number the search part checks for.
        d.content = contentBytes ? text(rng, contentBytes, i % 100 == 7) : QString();
        // One of 400 days, so 50000 documents put about 125 on each date. Sorting by date
        // therefore meets many ties, which the reference breaks by _id.
        d.date = 1700000000000LL + qint64(rng.bounded(400)) * 86400000LL;
        d.created = d.date + 1000;
        // Every fourth document (0, 4, 8, ...) is unpaid. The others are paid one day after their
        // date.
        d.paid = i % 4 ? d.date + 86400000LL : 0;
        d.gross = Decimal::fromParts(qint64(rng.bounded(1000000)), -2);
        d.star = i % 7 == 0;
    }
    return docs;
}

// A whole call is one timed round of store-insert: opening the store, building the objects,
// saving, and tearing down context and store on return. The fetch, count and search parts also use
// it, untimed, to fill their files.
void insertOurs(const QString &path, const std::vector<Doc> &docs)
{
    // Documents carry the same uids in each round, so rows left from the last one would collide on
    // the unique index. The -wal and -shm files belong to the database file and have to go with
    // it, or a new database would start beside an old log.
    QFile::remove(path);
    QFile::remove(path + QStringLiteral("-wal"));
    QFile::remove(path + QStringLiteral("-shm"));
    auto store = QmObjectStore::open(path, benchModel());
    QmManagedObjectContext context(store);
    const QmEntityDescription *e = store->model().entity(QStringLiteral("DocumentSchema"));
    // Attribute positions are looked up once here, so the loop sets values by index and does no
    // name lookup per document.
    const int uid = e->attributeIndex(QStringLiteral("uid")), title = e->attributeIndex(QStringLiteral("title")),
              notes = e->attributeIndex(QStringLiteral("notes")), contact = e->attributeIndex(QStringLiteral("contact")),
              currency = e->attributeIndex(QStringLiteral("currencyCode")),
              content = e->attributeIndex(QStringLiteral("content")), date = e->attributeIndex(QStringLiteral("date")),
              created = e->attributeIndex(QStringLiteral("dateCreated")),
              paid = e->attributeIndex(QStringLiteral("paymentDate")), gross = e->attributeIndex(QStringLiteral("gross")),
              star = e->attributeIndex(QStringLiteral("star")), deleted = e->attributeIndex(QStringLiteral("deleted_"));
    const auto t0 = std::chrono::steady_clock::now();
    for (const Doc &d : docs) {
        QmManagedObject *o = context.insertObject(QStringLiteral("DocumentSchema"));
        o->setValue(uid, d.uid);
        o->setValue(title, d.title);
        // A missing value is left unset, where the reference binds NULL. The same goes for content
        // and the payment date below.
        if (!d.notes.isNull())
            o->setValue(notes, d.notes);
        o->setValue(contact, d.contact);
        o->setValue(currency, d.currency);
        if (!d.content.isEmpty())
            o->setValue(content, d.content);
        o->setValue(date, QDateTime::fromMSecsSinceEpoch(d.date, Qt::UTC));
        o->setValue(created, QDateTime::fromMSecsSinceEpoch(d.created, Qt::UTC));
        if (d.paid)
            o->setValue(paid, QDateTime::fromMSecsSinceEpoch(d.paid, Qt::UTC));
        o->setValue(gross, QVariant::fromValue(d.gross));
        o->setValue(star, d.star);
        o->setValue(deleted, false);
    }
    const auto t1 = std::chrono::steady_clock::now();
    // A failed save is reported but doesn't stop the round, so a message here means that the time
    // printed for our side is worthless.
    if (!context.save())
        std::fprintf(stderr, "save failed\n");
    // Splits the round into building the objects and saving them. It is printed before context and
    // store are destroyed, so their teardown is in neither number.
    if (qEnvironmentVariableIsSet("BENCH_STORE_DEBUG"))
        std::fprintf(stderr, "build %.3f save %.3f\n",
                     std::chrono::duration<double>(t1 - t0).count(),
                     std::chrono::duration<double>(std::chrono::steady_clock::now() - t1).count());
}

// Null and empty stay apart: a null string becomes SQL NULL, an empty one a text of length 0.
// SQLITE_TRANSIENT makes SQLite copy the bytes, which is needed because u is gone on return,
// before the statement is stepped.
void bindText(sqlite3_stmt *s, int i, const QString &t)
{
    if (t.isNull()) {
        sqlite3_bind_null(s, i);
        return;
    }
    const QByteArray u = t.toUtf8();
    sqlite3_bind_text(s, i, u.constData(), int(u.size()), SQLITE_TRANSIENT);
}

// Value, folded shadow (NULL when equal) and sort key, as the store writes a text.
void bindTextColumns(sqlite3_stmt *s, int i, const QString &t)
{
    // Fills three parameters in a row, i to i + 2, so callers move on by three: uid at 2, title at
    // 5, notes at 8.
    bindText(s, i, t);
    // The NULLs have to be bound explicitly. sqlite3_reset keeps old bindings, so a document
    // without notes would otherwise get the shadow and sort key of the document before it.
    if (t.isNull()) {
        sqlite3_bind_null(s, i + 1);
        sqlite3_bind_null(s, i + 2);
        return;
    }
    const QString f = qmFoldingKeepsText(t) ? t : qmFoldedText(t);
    // The NULL saves storing the same text twice. Readers of the shadow must fall back to the
    // plain column, as the search statement does with COALESCE(content__f, content).
    if (f == t)
        sqlite3_bind_null(s, i + 1);
    else
        bindText(s, i + 1, f);
    const QByteArray key = qmNaturalSortKey(t);
    sqlite3_bind_blob(s, i + 2, key.constData(), int(key.size()), SQLITE_TRANSIENT);
}

// Writes the documents that insertOurs writes, through one prepared statement, and also starts
// from a new file in each round.
void insertReference(const QString &path, const std::vector<Doc> &docs)
{
    QFile::remove(path);
    QFile::remove(path + QStringLiteral("-wal"));
    QFile::remove(path + QStringLiteral("-shm"));
    sqlite3 *db = nullptr;
    sqlite3_open(QFile::encodeName(path).constData(), &db);
    // The journal mode can't be changed to WAL inside a transaction, so this comes before BEGIN.
    // In WAL mode, NORMAL leaves out the sync at each commit.
    sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
    sqlite3_exec(db, kCreate, nullptr, nullptr, nullptr);
    // One transaction around the whole loop, the counterpart of the single save. Without it SQLite
    // would commit after each of the 100000 inserts.
    sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    sqlite3_stmt *s = nullptr;
    // The 28 placeholders are bound by number below, so the order of this column list and those
    // numbers must change together. _id is left to SQLite, and the email columns stay NULL because
    // documents have no such attribute.
    sqlite3_prepare_v2(db,
                       "INSERT INTO records (_entity, uid, uid__f, uid__s, title, title__f, title__s, notes, notes__f, "
                       "notes__s, deleted_, archived, dateCreated, syncTime_, date, gross, gross__k, contact, contact__f, "
                       "contact__s, currencyCode, currencyCode__f, currencyCode__s, content, content__f, content__s, star, "
                       "paymentDate) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)",
                       -1, &s, nullptr);
    for (const Doc &d : docs) {
        sqlite3_bind_text(s, 1, "DocumentSchema", -1, SQLITE_STATIC);
        bindTextColumns(s, 2, d.uid);
        bindTextColumns(s, 5, d.title);
        bindTextColumns(s, 8, d.notes);
        sqlite3_bind_int(s, 11, 0);
        // Doc has no value for archived, so it is NULL, as in insertOurs, which doesn't set it.
        // syncTime_ gets the 0 that benchModel gives with that attribute.
        sqlite3_bind_null(s, 12);
        sqlite3_bind_int64(s, 13, d.created);
        sqlite3_bind_int64(s, 14, 0);
        sqlite3_bind_int64(s, 15, d.date);
        bindText(s, 16, d.gross.toString());
        // The amount is stored twice, as text and as a key for ordering: compared as text, "10.00"
        // would come before "9.00".
        const QByteArray grossKey = qmDecimalSortKey(d.gross);
        sqlite3_bind_text(s, 17, grossKey.constData(), int(grossKey.size()), SQLITE_TRANSIENT);
        bindTextColumns(s, 18, d.contact);
        bindTextColumns(s, 21, d.currency);
        bindTextColumns(s, 24, d.content.isEmpty() ? QString() : d.content);
        sqlite3_bind_int(s, 27, d.star);
        if (d.paid)
            sqlite3_bind_int64(s, 28, d.paid);
        else
            sqlite3_bind_null(s, 28);
        sqlite3_step(s);
        sqlite3_reset(s);
    }
    // The statement has to be finalized before sqlite3_close, which refuses to close a connection
    // that still has one.
    sqlite3_finalize(s);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
}

// What a hand-written reader builds per row: every column in a plain struct.
struct Row
{
    qint64 id;
    QString uid, title, notes, contact, currency, content;
    qint64 created, date, paid, syncTime;
    Decimal gross;
    bool deleted, archived, star;
};

// Steps a statement that the caller has prepared and bound, and copies each row out. The column
// numbers follow kSelect; column 1, the entity name, is skipped because the queries already fix
// it. The reset at the end lets the search part bind and run the same statement again.
std::vector<Row> readRows(sqlite3_stmt *s)
{
    std::vector<Row> rows;
    auto text = [&](int i) {
        if (sqlite3_column_type(s, i) == SQLITE_NULL)
            return QString();
        return QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(s, i)), sqlite3_column_bytes(s, i));
    };
    while (sqlite3_step(s) == SQLITE_ROW) {
        Row r;
        r.id = sqlite3_column_int64(s, 0);
        r.uid = text(2);
        r.title = text(3);
        r.notes = text(4);
        r.deleted = sqlite3_column_int(s, 5);
        // SQLite returns 0 for a NULL read as an integer, so the NULL in archived becomes false
        // and a missing payment date becomes 0, the same mark that Doc uses.
        r.archived = sqlite3_column_int(s, 6);
        r.created = sqlite3_column_int64(s, 7);
        r.syncTime = sqlite3_column_int64(s, 8);
        r.date = sqlite3_column_int64(s, 9);
        // The pointer is null for a NULL amount, and a string_view must not be built from that. It
        // is valid only until the next step, so the number is parsed at once.
        const auto *g = reinterpret_cast<const char *>(sqlite3_column_text(s, 10));
        r.gross = g ? Decimal::fromUtf8(std::string_view(g, size_t(sqlite3_column_bytes(s, 10)))) : Decimal();
        r.contact = text(11);
        r.currency = text(12);
        r.content = text(13);
        r.star = sqlite3_column_int(s, 14);
        r.paid = sqlite3_column_int64(s, 15);
        rows.push_back(std::move(r));
    }
    sqlite3_reset(s);
    return rows;
}

// The order of these columns is what readRows counts on. The text ends in a space and names the
// table r, so that callers can append a WHERE and ORDER BY clause.
const char *kSelect = "SELECT r._id, r._entity, r.\"uid\", r.\"title\", r.\"notes\", r.\"deleted_\", r.\"archived\", "
                      "r.\"dateCreated\", r.\"syncTime_\", r.\"date\", r.\"gross\", r.\"contact\", r.\"currencyCode\", "
                      "r.\"content\", r.\"star\", r.\"paymentDate\" FROM records r ";

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    for (const char *w : {"Betrag", "Rechnung", "Kunde", "invoice", "total", "amount", "Steuer", "Konto", "Zahlung",
                          "Datum", "order", "payment", "Lieferung", "Menge", "Preis", "net", "gross", "tax", "item",
                          "Posten", "Adresse", "Straße", "München", "Köln", "office", "supplies", "paper", "coffee"})
        g_words << QString::fromUtf8(w);
    QTemporaryDir dir;
    const QString oursPath = dir.filePath(QStringLiteral("ours.sqlite"));
    const QString refPath = dir.filePath(QStringLiteral("ref.sqlite"));

    // BENCH_STORE_ONLY=insert|fetch|counts|search runs one part. Without it each part runs in a
    // process of its own: the counts took a quarter longer after the fetches had filled and freed
    // the heap than in a fresh process, and the runs agreed only when they started alike.
    const QByteArray only = qgetenv("BENCH_STORE_ONLY");
    // Started plainly, the program only launches the four parts and turns their result into its
    // exit code. With BENCH_LIST_LINES set it goes on in this process with an empty only, which is
    // why the conditions below accept an empty value too.
    if (only.isEmpty() && !qEnvironmentVariableIsSet("BENCH_LIST_LINES"))
        return bench::runPartsInProcesses("BENCH_STORE_ONLY",
                   { { "insert", { "store-insert" } }, { "fetch", { "store-fetch-sorted" } },
                       { "counts", { "store-counts" } }, { "search", { "store-search" } } })
            ? 0
            : 1;
    // Runs our insert alone, five times, with no reference and no comparison. Timings appear only
    // if BENCH_STORE_DEBUG is set.
    if (only == "insert-ours") {
        const std::vector<Doc> docs = makeDocs(100000, 0);
        for (int i = 0; i < 5; ++i)
            insertOurs(oursPath, docs);
        return 0;
    }
    if ((only.isEmpty() || only == "insert") && bench::wanted("store-insert")) {
        const std::vector<Doc> docs = makeDocs(100000, 0);
        bench::compare("store-insert", 1.3, [&] { insertOurs(oursPath, docs); }, [&] { insertReference(refPath, docs); }, 3);
    }

    const bool fetching = (only.isEmpty() || only == "fetch") && bench::wanted("store-fetch-sorted");
    const bool counting = (only.isEmpty() || only == "counts") && bench::wanted("store-counts");
    // Fetch and counts share one file of 50000 documents, written once. fetch-ours needs it as
    // well and doesn't ask bench::wanted.
    const bool reading = fetching || counting || only == "fetch-ours";
    const bool searching = (only.isEmpty() || only == "search") && bench::wanted("store-search");
    sqlite3 *db = nullptr;
    if (reading) {
        // 50k documents, read through both paths from the same file.
        const QString readPath = dir.filePath(QStringLiteral("read.sqlite"));
        insertOurs(readPath, makeDocs(50000, 0));
        auto store = QmObjectStore::open(readPath, benchModel());
        // A second connection to the file that the store has open; the reference queries below
        // only read through it.
        sqlite3_open(QFile::encodeName(readPath).constData(), &db);

        if (only == "fetch-ours") {
            // Takes one sort by date apart: t0 to t1 is creating the context and fetching, t1 to
            // t2 destroying the context, t2 to t3 the reference's prepare, bind and read. Freeing
            // the reference's rows comes after t3 and isn't counted.
            for (int i = 0; i < 10; ++i) {
                auto t0 = std::chrono::steady_clock::now();
                auto context = std::make_unique<QmManagedObjectContext>(store);
                QmFetchRequest r(QStringLiteral("DocumentSchema"));
                r.sortDescriptors = {{QStringLiteral("date"), true}};
                const auto found = context->fetch(r);
                bench::keep(&found);
                auto t1 = std::chrono::steady_clock::now();
                context.reset();
                auto t2 = std::chrono::steady_clock::now();
                sqlite3_stmt *s = nullptr;
                sqlite3_prepare_v2(db, (QByteArray(kSelect) + "WHERE r._entity = ? ORDER BY r.\"date\" ASC, r._id").constData(), -1, &s, nullptr);
                sqlite3_bind_text(s, 1, "DocumentSchema", -1, SQLITE_STATIC);
                {
                    const auto rows = readRows(s);
                    bench::keep(&rows);
                    auto t3 = std::chrono::steady_clock::now();
                    std::fprintf(stderr, "fetch %.1f ms destroy %.1f ms | reference read %.1f ms\n",
                                 std::chrono::duration<double, std::milli>(t1 - t0).count(),
                                 std::chrono::duration<double, std::milli>(t2 - t1).count(),
                                 std::chrono::duration<double, std::milli>(t3 - t2).count());
                }
                sqlite3_finalize(s);
            }
            return 0;
        }
        if (fetching)
            bench::compare(
                "store-fetch-sorted", 1.5,
                [&] {
                    // Both sorts make up one round. The context is new for each, so no fetch finds
                    // objects that an earlier one left in it, and its destruction is part of the
                    // time, as freeing the rows is on the other side.
                    for (const char *key : {"date", "title"}) {
                        QmManagedObjectContext context(store);
                        QmFetchRequest r(QStringLiteral("DocumentSchema"));
                        r.sortDescriptors = {{QString::fromLatin1(key), true}};
                        const auto docs = context.fetch(r);
                        bench::keep(&docs);
                        if (docs.size() != 50000)
                            std::fprintf(stderr, "fetch gave %d\n", int(docs.size()));
                    }
                },
                [&] {
                    // Titles are ordered by the sort key column, whose blobs SQLite compares byte
                    // by byte, and not by the title text. Preparing the statement is inside the
                    // timing here, unlike in the counts.
                    for (const char *order : {"ORDER BY r.\"date\" ASC, r._id", "ORDER BY r.\"title__s\" ASC, r._id"}) {
                        sqlite3_stmt *s = nullptr;
                        const QByteArray sql = QByteArray(kSelect) + "WHERE r._entity = ? " + order;
                        sqlite3_prepare_v2(db, sql.constData(), -1, &s, nullptr);
                        sqlite3_bind_text(s, 1, "DocumentSchema", -1, SQLITE_STATIC);
                        const auto rows = readRows(s);
                        bench::keep(&rows);
                        sqlite3_finalize(s);
                    }
                },
                15);   // each side's best of 15: two runs on a loaded machine agree within a few percent

        if (counting) {
            // Badge counts: per contact (unpaid, not deleted) and per currency, starred and unpaid overall.
            QmManagedObjectContext counter(store);
            // The order matters: 0 to 99 are the counts per contact, 100 to 199 those of starred
            // documents, and the reference chooses its statement by k < 100.
            std::vector<QmFetchRequest> requests;
            // Document i has contact i % 100 and is unpaid if i % 4 is 0. As 100 is divisible by
            // 4, contacts 0, 4, 8 and so on count 500 documents each, and the other contacts count
            // 0.
            for (int i = 0; i < 100; ++i)
                requests.emplace_back(QStringLiteral("DocumentSchema"),
                                      QmKey("contact") == QStringLiteral("contact%1").arg(i) && QmKey("paymentDate").isNull()
                                          && QmKey("deleted_").isNotTrue());
            // Two different queries in turn. Starred documents are multiples of 7 and those in USD
            // multiples of 10, so even i counts the multiples of 70, which are 715, and odd i the
            // other 6428 starred ones.
            for (int i = 0; i < 100; ++i)
                requests.emplace_back(QStringLiteral("DocumentSchema"),
                                      QmKey("star").isTrue() && QmKey("currencyCode") == (i % 2 ? "EUR" : "USD")
                                          && QmKey("deleted_").isNotTrue());
            // IS and IS NOT compare NULL like a value: a row whose deleted_ is NULL passes "IS NOT
            // 1", while "<> 1" would drop it.
            sqlite3_stmt *byContact = nullptr, *byStar = nullptr;
            sqlite3_prepare_v2(db,
                               "SELECT count(*) FROM records r WHERE r._entity = ? AND ((r.\"contact\" IS ?) AND "
                               "(r.\"paymentDate\" IS NULL) AND (r.\"deleted_\" IS NOT ?))",
                               -1, &byContact, nullptr);
            sqlite3_prepare_v2(db,
                               "SELECT count(*) FROM records r WHERE r._entity = ? AND ((COALESCE(r.\"star\",0) IS ?) AND "
                               "(r.\"currencyCode\" IS ?) AND (r.\"deleted_\" IS NOT ?))",
                               -1, &byStar, nullptr);
            // Ten counts a piece: a round of all 200 takes seconds, and two runs took its best from
            // different spells of the machine.
            constexpr int perPart = 10;
            // 200 requests make 20 parts: part 3 runs requests 30 to 39, and part 10 begins the
            // starred ones. The number of requests must stay a multiple of perPart, or the
            // division would leave the last few out.
            bench::compareParts(
                "store-counts", 1.5, int(requests.size()) / perPart,
                [&](int part) {
                    qint64 total = 0;
                    for (int k = part * perPart; k < (part + 1) * perPart; ++k)
                        total += counter.count(requests[size_t(k)]);
                    bench::keep(&total);
                },
                [&](int part) {
                    qint64 total = 0;
                    for (int k = part * perPart; k < (part + 1) * perPart; ++k) {
                        if (k < 100) {
                            const QByteArray c = QStringLiteral("contact%1").arg(k).toUtf8();
                            sqlite3_bind_text(byContact, 1, "DocumentSchema", -1, SQLITE_STATIC);
                            sqlite3_bind_text(byContact, 2, c.constData(), int(c.size()), SQLITE_TRANSIENT);
                            sqlite3_bind_int(byContact, 3, 1);
                            // count(*) without GROUP BY gives exactly one row, so a single step is
                            // enough. The value has to be read before the reset.
                            sqlite3_step(byContact);
                            total += sqlite3_column_int64(byContact, 0);
                            sqlite3_reset(byContact);
                        } else {
                            sqlite3_bind_text(byStar, 1, "DocumentSchema", -1, SQLITE_STATIC);
                            sqlite3_bind_int(byStar, 2, 1);
                            // k - 100 is the i of the loop that built the requests, so both sides
                            // ask for the same currency in the same place.
                            sqlite3_bind_text(byStar, 3, (k - 100) % 2 ? "EUR" : "USD", -1, SQLITE_STATIC);
                            sqlite3_bind_int(byStar, 4, 1);
                            sqlite3_step(byStar);
                            total += sqlite3_column_int64(byStar, 0);
                            sqlite3_reset(byStar);
                        }
                    }
                    bench::keep(&total);
                });
            sqlite3_finalize(byContact);
            sqlite3_finalize(byStar);
        }
        // Both count statements are finalized by now and the counting context is gone with its
        // block, so the connection and then the store can be closed. The search part opens db
        // anew.
        sqlite3_close(db);
        store->close();
    }
    if (!searching)
        return 0;

    // Full-text CONTAINS over 5 KB of text per document.
    const QString searchPath = dir.filePath(QStringLiteral("search.sqlite"));
    // About 5000 characters for each of 50000 documents, some 250 million in all. This is setup
    // outside the timing, and far more work than filling the file for the other parts.
    insertOurs(searchPath, makeDocs(50000, 5000));
    auto searchStore = QmObjectStore::open(searchPath, benchModel());
    sqlite3_open(QFile::encodeName(searchPath).constData(), &db);
    sqlite3_stmt *search = nullptr;
    // instr gives NULL for a document without content, and the outer COALESCE turns that into 0,
    // no match. The statement is prepared once and used in each round.
    sqlite3_prepare_v2(db,
                       (QByteArray(kSelect)
                        + "WHERE r._entity = ? AND (COALESCE(instr(COALESCE(r.\"content__f\",r.\"content\"),?) > 0,0) AND "
                          "(r.\"deleted_\" IS NOT ?))")
                           .constData(),
                       -1, &search, nullptr);
    // Upper case and without the umlaut, while the documents hold "Zauberwürfel". It is found only
    // because needle and content are both compared in folded form.
    const QString needle = QString::fromUtf8("ZAUBERWURFEL");
    bench::compare(
        "store-search", 1.5,
        [&] {
            QmManagedObjectContext context(searchStore);
            const auto found = context.fetch(QmFetchRequest(
                QStringLiteral("DocumentSchema"), QmKey("content").contains(needle) && QmKey("deleted_").isNotTrue()));
            if (found.size() != 500)
                std::fprintf(stderr, "search found %d\n", int(found.size()));
            bench::keep(&found);
        },
        [&] {
            // The needle is folded inside the timing, since our side also starts from the unfolded
            // text.
            const QByteArray folded = qmFoldedText(needle).toUtf8();
            sqlite3_bind_text(search, 1, "DocumentSchema", -1, SQLITE_STATIC);
            sqlite3_bind_text(search, 2, folded.constData(), int(folded.size()), SQLITE_TRANSIENT);
            sqlite3_bind_int(search, 3, 1);
            const auto rows = readRows(search);
            bench::keep(&rows);
        });
    // Times our search once more by itself, without the reference running in between and without
    // the check for 500 hits.
    if (qEnvironmentVariableIsSet("BENCH_STORE_DEBUG")) {
        const double seconds = bench::bestSeconds([&] {
            QmManagedObjectContext context(searchStore);
            const auto found = context.fetch(QmFetchRequest(
                QStringLiteral("DocumentSchema"), QmKey("content").contains(needle) && QmKey("deleted_").isNotTrue()));
            bench::keep(&found);
        });
        std::fprintf(stderr, "store-search ours %.1f ms\n", seconds * 1000);
    }
    sqlite3_finalize(search);
    sqlite3_close(db);
    return 0;
}
