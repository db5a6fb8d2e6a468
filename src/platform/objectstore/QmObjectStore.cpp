#include "platform/objectstore/QmObjectStore.h"

#include "foundation/Decimal.h"
#include "foundation/QmCollation.h"
#include "foundation/QmFiles.h"
#include "platform/objectstore/QmStoreConnection.h"
#include "platform/objectstore/QmStoreLog.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <limits>
#include <system_error>
#include <thread>

#include <sqlite3.h>

namespace {

// From this many inserts in one save, the text index is filled after them (see writeChanges).
constexpr qsizetype kBulkTextIndexRows = 32;
// From this many inserts in one save, each names only the columns its record holds (see writeChanges).
constexpr qsizetype kShapedInsertRows = 64;
constexpr qsizetype kMaxInsertShapes = 32;

// qm_contains(haystack, needle): 1 when the needle's bytes occur in the haystack, NULL when either is
// NULL. instr() counts characters up to the hit; this answers as soon as the bytes are found.
void containsFunction(sqlite3_context *context, int, sqlite3_value **argv)
{
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL || sqlite3_value_type(argv[1]) == SQLITE_NULL) {
        sqlite3_result_null(context);
        return;
    }
    const void *needle = sqlite3_value_text(argv[1]);
    const int needleLength = sqlite3_value_bytes(argv[1]);
    const void *hay = sqlite3_value_text(argv[0]);
    const int hayLength = sqlite3_value_bytes(argv[0]);
    sqlite3_result_int(context, needleLength == 0 || memmem(hay, size_t(hayLength), needle, size_t(needleLength)) != nullptr);
}

void naturalKeyFunction(sqlite3_context *context, int, sqlite3_value **argv);
void decimalKeyFunction(sqlite3_context *context, int, sqlite3_value **argv);

// The functions the store's SQL uses, on each of its connections.
void registerFunctions(sqlite3 *db)
{
    sqlite3_busy_timeout(db, 5000);
    sqlite3_create_function_v2(db, "qm_contains", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr,
                               containsFunction, nullptr, nullptr, nullptr);
    sqlite3_create_function_v2(db, "qm_natural_key", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS,
                               nullptr, naturalKeyFunction, nullptr, nullptr, nullptr);
    sqlite3_create_function_v2(db, "qm_decimal_key", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS,
                               nullptr, decimalKeyFunction, nullptr, nullptr, nullptr);
}

const QmAttributeDescription *uidAttribute(const QmObjectModel &model)
{
    for (const QmEntityDescription *e : model.entities())
        if (!e->parent()) {
            const QmAttributeDescription *a = e->attribute(QStringLiteral("uid"));
            if (a && a->kind == QmAttributeKind::Text)
                return a;
        }
    return nullptr;
}

// The format of values the store derives from attributes (shadow keys, the stored form of NaN).
// Changing it rebuilds them in every existing store on its next open. The natural sort keys come from
// the collation library, so its version is part of the format.
QByteArray derivedFormat()
{
    return "3;" + qmNaturalCollationVersion();
}

// qm_natural_key(text): the natural sort key of a stored text (qmNaturalSortKey), NULL for NULL.
void naturalKeyFunction(sqlite3_context *context, int, sqlite3_value **argv)
{
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
        sqlite3_result_null(context);
        return;
    }
    const auto *text = reinterpret_cast<const char *>(sqlite3_value_text(argv[0]));
    const QByteArray key = qmNaturalSortKey(QString::fromUtf8(text, sqlite3_value_bytes(argv[0])));
    sqlite3_result_blob(context, key.constData(), int(key.size()), SQLITE_TRANSIENT);
}

// qm_decimal_key(text): the order key of a stored Decimal text, NULL for NULL or NaN.
void decimalKeyFunction(sqlite3_context *context, int, sqlite3_value **argv)
{
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
        sqlite3_result_null(context);
        return;
    }
    Decimal d;
    if (sqlite3_value_type(argv[0]) == SQLITE_TEXT)
        d = Decimal::fromUtf8(std::string_view(reinterpret_cast<const char *>(sqlite3_value_text(argv[0])),
                                               size_t(sqlite3_value_bytes(argv[0]))));
    else
        d = Decimal::fromDouble(sqlite3_value_double(argv[0]));
    const QByteArray key = qmDecimalSortKey(d);
    if (key.isEmpty())
        sqlite3_result_null(context);
    else
        sqlite3_result_text(context, key.constData(), int(key.size()), SQLITE_TRANSIENT);
}

// Sorts and temporary tables that outgrow the cache spill to files in the process's private temporary
// folder, never in a shared /var/tmp. SQLite reads the setting whenever it makes a temporary file; it
// is set once, before this process's first store connection opens.
void usePrivateTemporaryFolder()
{
    static std::once_flag once;
    std::call_once(once, [] {
        const QByteArray folder = QFile::encodeName(qmTemporaryFolder());
        if (!folder.isEmpty())
            sqlite3_temp_directory = sqlite3_mprintf("%s", folder.constData());
    });
}

} // namespace

// Checkpoints of the store's write-ahead log, made on a connection and a thread of their own. A
// passive checkpoint never blocks the store's own connection, and like any checkpoint it leaves the
// file whole if the process dies in the middle of it: the log still holds every page.
class QmObjectStore::Checkpointer
{
public:
    explicit Checkpointer(QByteArray file)
        : m_file(std::move(file))
    {
    }
    ~Checkpointer()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_one();
        if (m_thread.joinable())
            m_thread.join();
    }
    Checkpointer(const Checkpointer &) = delete;
    Checkpointer &operator=(const Checkpointer &) = delete;

    // False when no thread could be started for it.
    bool request()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_stop)
                return false;
            if (!m_thread.joinable()) {
                try {
                    m_thread = std::thread([this] { run(); });
                } catch (const std::system_error &) {
                    return false;
                }
            }
            m_pending = true;
        }
        m_wake.notify_one();
        return true;
    }

private:
    void run()
    {
        sqlite3 *db = nullptr;
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_wake.wait(lock, [this] { return m_pending || m_stop; });
                if (m_stop)
                    break;
                m_pending = false;
            }
            if (!db) {
                // The journal mode is read with the file's first page: until then a checkpoint of
                // this connection would find no log and do nothing.
                if (sqlite3_open_v2(
                        m_file.constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr)
                        != SQLITE_OK
                    || sqlite3_exec(db, "PRAGMA journal_mode", nullptr, nullptr, nullptr) != SQLITE_OK) {
                    qmStoreWarning(QStringLiteral("#store cannot open the log's checkpoint connection: %1")
                                       .arg(QString::fromUtf8(db ? sqlite3_errmsg(db) : "out of memory")));
                    sqlite3_close_v2(db);
                    db = nullptr;
                    continue;
                }
            }
            const int rc
                = sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
            if (rc != SQLITE_OK && rc != SQLITE_BUSY)
                qmStoreWarning(QStringLiteral("#store cannot copy the log into the database: %1")
                                   .arg(QString::fromUtf8(sqlite3_errmsg(db))));
        }
        sqlite3_close_v2(db);
    }

    const QByteArray m_file;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_pending = false;
    bool m_stop = false;
    std::thread m_thread;
};

QmObjectStore::QmObjectStore() = default;

// After every commit of the store's connection: from a thousand pages in the log (SQLite's own
// threshold), the checkpointer copies them.
int QmObjectStore::walCommitted(void *store, sqlite3 *db, const char *name, int pages)
{
    auto *self = static_cast<QmObjectStore *>(store);
    if (pages < 1000 || self->m_checkpointsDeferred.load())
        return SQLITE_OK;
    // Without a thread of its own, the log is copied here, as SQLite itself would.
    if (!self->m_checkpointer || !self->m_checkpointer->request())
        sqlite3_wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    return SQLITE_OK;
}

std::shared_ptr<QmObjectStore> QmObjectStore::open(const QString &path, std::shared_ptr<QmObjectModel> model)
{
    if (!model || !uidAttribute(*model))
        throw QmObjectStoreError(QmObjectStoreError::MissingModel,
                                 QStringLiteral("#store the model has no root entity with a text uid"));
    model->freeze();
    const QFileInfo info(path);
    if (!QDir().mkpath(info.absolutePath()))
        throw QmObjectStoreError(QmObjectStoreError::ProblemsWithStore,
                                 QStringLiteral("#store cannot create the folder of %1").arg(path));

    usePrivateTemporaryFolder();
    std::shared_ptr<QmObjectStore> store(new QmObjectStore);
    store->m_model = std::move(model);
    store->m_path = path;
    store->m_db = std::make_unique<QmStoreConnection>();
    const QByteArray file = QFile::encodeName(path);
    store->m_checkpointer = std::make_unique<Checkpointer>(file);
    if (sqlite3_open_v2(file.constData(), &store->m_db->db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr)
        != SQLITE_OK) {
        const QString message = store->m_db->lastError();
        store->m_db.reset();
        throw QmObjectStoreError(QmObjectStoreError::ProblemsWithStore,
                                 QStringLiteral("#store cannot open %1: %2").arg(path, message));
    }
    try {
        store->createOrMigrate();
    } catch (const QmObjectStoreError &) {
        store->m_db.reset();
        throw;
    }
    return store;
}

QmObjectStore::~QmObjectStore()
{
    close();
}

void QmObjectStore::createOrMigrate()
{
    QmStoreConnection &c = *m_db;
    QString error;
    auto problem = [&](const QString &what) {
        throw QmObjectStoreError(QmObjectStoreError::ProblemsWithStore,
                                 QStringLiteral("#store %1 %2: %3").arg(what, m_path, error));
    };
    registerFunctions(c.db);
    // The first read of the file: a file that is no database fails here.
    if (!c.exec("PRAGMA journal_mode=WAL", &error))
        problem(QStringLiteral("cannot read"));
    // In place of the automatic checkpoint, which copies the log inside the commit that fills it.
    sqlite3_wal_hook(c.db, &QmObjectStore::walCommitted, this);
    // Reads through the page cache: a page read while the file is mapped stays resident in this
    // process, with its cached neighbours (the kernel maps those around each fault), so any read over
    // the documents left most of the file resident. Scans of long texts read the file mapped, on a
    // connection of their own (see readConnection). Temporary data may go to
    // files (in the private folder, see usePrivateTemporaryFolder): only then does SQLite's sorter
    // pack the rows of an ORDER BY into one buffer; with in-memory temporary storage it allocates and
    // frees every row, which made sorted fetches slow and fragmented the heap. Up to the cache size a
    // sort stays in memory either way.
    if (!c.exec("PRAGMA synchronous=NORMAL; PRAGMA temp_store=FILE; PRAGMA cache_size=-32768; "
                "PRAGMA mmap_size=0",
                &error))
        problem(QStringLiteral("cannot configure"));

    sqlite3_stmt *s = c.prepare("PRAGMA user_version", &error);
    if (!s || sqlite3_step(s) != SQLITE_ROW)
        problem(QStringLiteral("cannot read the version of"));
    m_previousVersion = sqlite3_column_int(s, 0);
    sqlite3_reset(s);

    QSet<QString> existing;
    s = c.prepare("PRAGMA table_info(records)", &error);
    if (!s)
        problem(QStringLiteral("cannot read the table of"));
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW)
        existing.insert(QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(s, 1))));
    if (rc != SQLITE_DONE) {
        error = c.lastError();
        problem(QStringLiteral("cannot read the table of"));
    }
    sqlite3_reset(s);

    if (!c.exec("BEGIN IMMEDIATE", &error))
        problem(QStringLiteral("cannot write"));
    auto columnsOf = [](const QmAttributeDescription &a) {
        QList<QByteArray> cols{qmColumn(a.name)};
        if (a.kind == QmAttributeKind::Text)
            cols << qmShadowColumn(a.name, 'f') << qmShadowColumn(a.name, 's');
        else if (a.kind == QmAttributeKind::Decimal)
            cols << qmShadowColumn(a.name, 'k');
        return cols;
    };
    bool ok = true;
    if (existing.isEmpty()) {
        QByteArray sql = "CREATE TABLE records (_id INTEGER PRIMARY KEY, _entity TEXT NOT NULL";
        for (const QmAttributeDescription &a : m_model->columns())
            for (const QByteArray &col : columnsOf(a))
                sql += ", " + col;
        sql += ')';
        ok = c.exec(sql.constData(), &error);
    } else {
        // Lightweight migration: every attribute the file lacks becomes a column.
        for (const QmAttributeDescription &a : m_model->columns()) {
            for (const QByteArray &col : columnsOf(a)) {
                const QString bare = QString::fromLatin1(col.mid(1, col.size() - 2));
                if (ok && !existing.contains(bare)) {
                    const QByteArray sql = "ALTER TABLE records ADD COLUMN " + col;
                    ok = c.exec(sql.constData(), &error);
                }
            }
        }
    }
    ok = ok && refreshDerivedValues(existing, &error);
    ok = ok && setUpTextIndex(&error);
    ok = ok && c.exec("CREATE UNIQUE INDEX IF NOT EXISTS records_uid ON records(uid)", &error)
        && c.exec("CREATE INDEX IF NOT EXISTS records_entity ON records(_entity)", &error);
    ok = ok && setUpCoveringIndex(&error);
    for (const QString &name : m_model->indexed()) {
        // Decimals are ordered by their order key.
        const int i = m_model->columnIndex(name);
        const bool decimal = i >= 0 && m_model->columns()[size_t(i)].kind == QmAttributeKind::Decimal;
        const QByteArray sql = "CREATE INDEX IF NOT EXISTS \"records_by_" + name.toLatin1() + "\" ON records("
            + (decimal ? qmShadowColumn(name, 'k') : qmColumn(name)) + ')';
        ok = ok && c.exec(sql.constData(), &error);
    }
    if (ok) {
        const QByteArray sql = "PRAGMA user_version=" + QByteArray::number(m_model->schemaVersion());
        ok = c.exec(sql.constData(), &error);
    }
    if (!ok || !c.exec("COMMIT", &error)) {
        QString ignored;
        c.exec("ROLLBACK", &ignored);
        problem(QStringLiteral("cannot set up the table of"));
    }
    // Walks the uid index: catches a file whose pages are damaged or cut off.
    s = c.prepare("SELECT count(*) FROM records", &error);
    if (!s || sqlite3_step(s) != SQLITE_ROW) {
        error = c.lastError();
        problem(QStringLiteral("cannot read the records of"));
    }
    sqlite3_reset(s);
}

namespace {

// One value of the table "store_info" (empty when absent); false on an SQL error.
bool readStoreInfo(QmStoreConnection &c, const char *name, QByteArray *value, QString *error)
{
    sqlite3_stmt *s = c.prepare("SELECT value FROM store_info WHERE name = ?", error);
    if (!s)
        return false;
    sqlite3_bind_text(s, 1, name, -1, SQLITE_STATIC);
    value->clear();
    if (sqlite3_step(s) == SQLITE_ROW)
        *value = QByteArray(reinterpret_cast<const char *>(sqlite3_column_text(s, 0)), sqlite3_column_bytes(s, 0));
    sqlite3_reset(s);
    return true;
}

bool writeStoreInfo(QmStoreConnection &c, const char *name, const QByteArray &value, QString *error)
{
    sqlite3_stmt *s = c.prepare("INSERT OR REPLACE INTO store_info (name, value) VALUES (?, ?)", error);
    if (!s)
        return false;
    sqlite3_bind_text(s, 1, name, -1, SQLITE_STATIC);
    sqlite3_bind_text(s, 2, value.constData(), int(value.size()), SQLITE_TRANSIENT);
    const bool done = sqlite3_step(s) == SQLITE_DONE;
    sqlite3_reset(s);
    if (!done && error)
        *error = c.lastError();
    return done;
}

quint64 readVarint(const unsigned char *p, int size, int *i)
{
    quint64 v = 0;
    for (int k = 0; k < 9 && *i < size; ++k) {
        const unsigned char b = p[(*i)++];
        if (k == 8)
            return (v << 8) | b;
        v = (v << 7) | (b & 0x7f);
        if (!(b & 0x80))
            break;
    }
    return v;
}

// Whether a level of the text index holds many segments: merged as it grows, no level keeps more
// than a few, so many on one level means it was filled with merging off and never merged.
bool textIndexCrowded(QmStoreConnection &c)
{
    QString error;
    sqlite3_stmt *s = c.prepare("SELECT block FROM records_text_data WHERE id = 10", &error);
    if (!s)
        return false;
    bool crowded = false;
    if (sqlite3_step(s) == SQLITE_ROW) {
        const auto *p = static_cast<const unsigned char *>(sqlite3_column_blob(s, 0));
        const int size = sqlite3_column_bytes(s, 0);
        int i = 4; // the cookie
        if (p && size >= 8 && std::memcmp(p + 4, "\xff\x00\x00\x01", 4) == 0)
            i = 8; // the second form, whose segments carry their origin
        const bool origins = i == 8;
        if (p && size > i) {
            const quint64 levels = readVarint(p, size, &i);
            readVarint(p, size, &i); // segments
            readVarint(p, size, &i); // write counter
            if (origins)
                readVarint(p, size, &i); // origin counter
            for (quint64 l = 0; l < levels && l < 64 && i < size && !crowded; ++l) {
                readVarint(p, size, &i); // segments being merged
                const quint64 segments = readVarint(p, size, &i);
                crowded = segments >= 8;
                for (quint64 k = 0; k < segments && i < size; ++k)
                    for (int field = 0; field < (origins ? 8 : 3); ++field)
                        readVarint(p, size, &i);
            }
        }
    }
    sqlite3_reset(s);
    return crowded;
}

// Merges the segments of every level that holds four or more until none does, as merging while the
// index grows would have; a level of one large segment is not rewritten.
void mergeTextIndex(QmStoreConnection &c)
{
    qmStoreInfo(QStringLiteral("#store merging the segments of the text index"));
    QString error;
    if (!c.exec("INSERT INTO records_text(records_text, rank) VALUES ('merge', 2000000000)", &error))
        qmStoreWarning(QStringLiteral("#store cannot merge the text index: %1").arg(error));
}

} // namespace

bool QmObjectStore::setUpTextIndex(QString *error)
{
    QmStoreConnection &c = *m_db;
    if (!c.exec("CREATE TABLE IF NOT EXISTS store_info (name TEXT PRIMARY KEY, value TEXT)", error))
        return false;
    const QStringList names = m_model->textIndexed();
    const QStringList exact = m_model->exactTextIndexed();
    QByteArray format;
    if (!names.isEmpty() || !exact.isEmpty())
        format = "trigram-cs1:" + names.join(QLatin1Char(',')).toUtf8();
    if (!exact.isEmpty())
        format += ";exact:" + exact.join(QLatin1Char(',')).toUtf8();
    m_textIndexColumns.clear();
    for (const QString &name : names)
        m_textIndexColumns += (m_textIndexColumns.isEmpty() ? QByteArray() : QByteArray(", ")) + "t_" + name.toLatin1();
    for (const QString &name : exact)
        m_textIndexColumns += (m_textIndexColumns.isEmpty() ? QByteArray() : QByteArray(", ")) + "x_" + name.toLatin1();
    QByteArray found;
    if (!readStoreInfo(c, "textIndex", &found, error))
        return false;
    if (found == format) {
        // Built in one go with merging off by an earlier version: every search reads all its
        // segments. Merged once; the rows and answers stay the same.
        if (!format.isEmpty() && textIndexCrowded(c))
            mergeTextIndex(c);
        return true;
    }
    if (!c.exec("DROP TRIGGER IF EXISTS records_text_ai; DROP TRIGGER IF EXISTS records_text_ad; "
                "DROP TRIGGER IF EXISTS records_text_au; DROP TABLE IF EXISTS records_text; "
                "DROP VIEW IF EXISTS records_text_source; DELETE FROM store_info WHERE name = 'textIndex'",
                error))
        return false;
    if (format.isEmpty())
        return true;
    // Attribute names are identifiers checked by the model; the index columns are "t_<name>" (folded
    // text) and "x_<name>" (the text as stored).
    QByteArray columns, folded, foldedNew, foldedOld, watched;
    for (const QString &name : names) {
        const QByteArray n = name.toLatin1();
        const QByteArray col = "t_" + n;
        columns += (columns.isEmpty() ? "" : ", ") + col;
        folded += QByteArray(folded.isEmpty() ? "" : ", ") + "COALESCE(" + qmShadowColumn(name, 'f') + ", " + qmColumn(name)
            + ") AS " + col;
        foldedNew += ", COALESCE(new." + qmShadowColumn(name, 'f') + ", new." + qmColumn(name) + ")";
        foldedOld += ", COALESCE(old." + qmShadowColumn(name, 'f') + ", old." + qmColumn(name) + ")";
        watched += QByteArray(watched.isEmpty() ? "" : ", ") + qmColumn(name) + ", " + qmShadowColumn(name, 'f');
    }
    for (const QString &name : exact) {
        const QByteArray col = "x_" + name.toLatin1();
        columns += (columns.isEmpty() ? "" : ", ") + col;
        folded += QByteArray(folded.isEmpty() ? "" : ", ") + qmColumn(name) + " AS " + col;
        foldedNew += ", new." + qmColumn(name);
        foldedOld += ", old." + qmColumn(name);
        if (!names.contains(name))
            watched += QByteArray(watched.isEmpty() ? "" : ", ") + qmColumn(name);
    }
    const QByteArray insertNew = "INSERT INTO records_text(rowid, " + columns + ") VALUES (new._id" + foldedNew + ");";
    const QByteArray deleteOld
        = "INSERT INTO records_text(records_text, rowid, " + columns + ") VALUES ('delete', old._id" + foldedOld + ");";
    const QByteArray sql = "CREATE VIEW records_text_source AS SELECT _id, " + folded + " FROM records; "
        "CREATE VIRTUAL TABLE records_text USING fts5(" + columns
        + ", content='records_text_source', content_rowid='_id', tokenize='trigram case_sensitive 1'); "
          "CREATE TRIGGER records_text_ai AFTER INSERT ON records BEGIN " + insertNew + " END; "
        "CREATE TRIGGER records_text_ad AFTER DELETE ON records BEGIN " + deleteOld + " END; "
        "CREATE TRIGGER records_text_au AFTER UPDATE OF " + watched + " ON records BEGIN " + deleteOld + " " + insertNew
        + " END; "
          // Filled in one go, the index merges its segments only when a level overflows; merging
          // them after every flush as well only costs time.
          "INSERT INTO records_text(records_text, rank) VALUES ('automerge', 0); "
          "INSERT INTO records_text(records_text) VALUES ('rebuild'); "
          "INSERT INTO records_text(records_text, rank) VALUES ('automerge', 4);";
    if (!c.exec(sql.constData(), error))
        return false;
    // That can leave a level with up to fifteen segments, which every search then reads: merged
    // here, and only those levels, not the whole index.
    if (textIndexCrowded(c))
        mergeTextIndex(c);
    const bool ok = writeStoreInfo(c, "textIndex", format, error);
    qmStoreInfo(QStringLiteral("#store text index built over %1").arg((names + exact).join(QStringLiteral(", "))));
    return ok;
}

bool QmObjectStore::setUpCoveringIndex(QString *error)
{
    QmStoreConnection &c = *m_db;
    QByteArray columns;
    for (const QString &name : m_model->covered())
        columns += ", " + qmColumn(name);
    const QByteArray format = columns.isEmpty() ? QByteArray() : "_id, _entity" + columns;
    QByteArray found;
    if (!readStoreInfo(c, "coverIndex", &found, error))
        return false;
    if (found == format)
        return true;
    if (!c.exec("DROP INDEX IF EXISTS records_cover; DELETE FROM store_info WHERE name = 'coverIndex'", error))
        return false;
    if (format.isEmpty())
        return true;
    const QByteArray sql = "CREATE INDEX records_cover ON records(" + format + ")";
    return c.exec(sql.constData(), error) && writeStoreInfo(c, "coverIndex", format, error);
}

bool QmObjectStore::refreshDerivedValues(const QSet<QString> &existingColumns, QString *error)
{
    QmStoreConnection &c = *m_db;
    if (!c.exec("CREATE TABLE IF NOT EXISTS store_info (name TEXT PRIMARY KEY, value TEXT)", error))
        return false;
    const QByteArray format = derivedFormat();
    QByteArray found;
    if (!readStoreInfo(c, "derivedFormat", &found, error))
        return false;
    if (found == format)
        return true;
    if (!existingColumns.isEmpty()) {
        // Rows written under an older format: rebuilt in one pass, once.
        QByteArray set;
        auto assign = [&](const QByteArray &column, const QByteArray &expression) {
            set += (set.isEmpty() ? "" : ", ") + column + " = " + expression;
        };
        for (const QmAttributeDescription &a : m_model->columns()) {
            if (a.kind == QmAttributeKind::Text)
                assign(qmShadowColumn(a.name, 's'), "qm_natural_key(" + qmColumn(a.name) + ")");
            if (a.kind != QmAttributeKind::Decimal)
                continue;
            const QByteArray col = qmColumn(a.name);
            // NaN was once written as text; it is absent. The REAL that ordering once used is dropped.
            assign(col, "NULLIF(" + col + ", 'NaN')");
            assign(qmShadowColumn(a.name, 'k'), "qm_decimal_key(NULLIF(" + col + ", 'NaN'))");
            if (existingColumns.contains(a.name + QStringLiteral("__n")))
                assign(qmShadowColumn(a.name, 'n'), "NULL");
        }
        if (!set.isEmpty()) {
            qmStoreInfo(QStringLiteral("#store rebuilding sort keys of %1 (format %2, was %3)")
                            .arg(m_path, QString::fromLatin1(format), QString::fromLatin1(found)));
            if (!c.exec(("UPDATE records SET " + set).constData(), error))
                return false;
        }
    }
    return writeStoreInfo(c, "derivedFormat", format, error);
}

void QmObjectStore::close()
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    // Its connection closes first, so that the store's, the last, empties the log.
    m_checkpointer.reset();
    if (m_scan) {
        m_scan->finalizeAll();
        m_scan.reset();
    }
    if (m_db) {
        m_db->finalizeAll();
        m_db.reset();
    }
}

bool QmObjectStore::isOpen() const
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return m_db != nullptr;
}

QmStoreConnection *QmObjectStore::readConnection(const QByteArray &sql)
{
    if (!m_db)
        return nullptr;
    if (!sql.contains("qm_contains(") || !sqlite3_get_autocommit(m_db->db))
        return m_db.get();
    if (!m_scanTried) {
        m_scanTried = true;
        auto scan = std::make_unique<QmStoreConnection>();
        QString error;
        const bool opened = sqlite3_open_v2(QFile::encodeName(m_path).constData(), &scan->db,
                                SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr)
            == SQLITE_OK;
        if (opened)
            registerFunctions(scan->db);
        if (opened
            && scan->exec("PRAGMA temp_store=FILE; PRAGMA cache_size=-8192; PRAGMA mmap_size=2147483648", &error))
            m_scan = std::move(scan);
        else
            qmStoreWarning(QStringLiteral("#store cannot open the connection for text scans of %1: %2")
                               .arg(m_path, opened ? error : scan->lastError()));
    }
    return m_scan ? m_scan.get() : m_db.get();
}

void QmObjectStore::setCheckpointsDeferred(bool deferred)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_checkpointsDeferred = deferred;
    QString error;
    if (m_db && !deferred && !m_db->exec("PRAGMA wal_checkpoint(TRUNCATE)", &error))
        qmStoreWarning(QStringLiteral("#store cannot change checkpoints: %1").arg(error));
}

void QmObjectStore::setTextIndexDeferred(bool deferred)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (!m_db)
        return;
    QString error;
    bool ok;
    if (deferred) {
        // Without its mark the index no longer matches the model, so the next open rebuilds it.
        ok = m_db->exec("BEGIN IMMEDIATE; DROP TRIGGER IF EXISTS records_text_ai; "
                        "DROP TRIGGER IF EXISTS records_text_ad; DROP TRIGGER IF EXISTS records_text_au; "
                        "DELETE FROM store_info WHERE name = 'textIndex'; COMMIT",
            &error);
    } else {
        ok = m_db->exec("BEGIN IMMEDIATE", &error);
        ok = ok && setUpTextIndex(&error);
        ok = ok && m_db->exec("COMMIT", &error);
    }
    if (!ok) {
        QString ignored;
        (void)m_db->exec("ROLLBACK", &ignored);
        qmStoreWarning(QStringLiteral("#store cannot %1 the text index: %2")
                           .arg(deferred ? QStringLiteral("defer") : QStringLiteral("rebuild"), error));
    }
}

QSet<QString> QmObjectStore::allUids() const
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    QSet<QString> uids;
    if (!m_db)
        return uids;
    QString error;
    sqlite3_stmt *s = m_db->prepare("SELECT uid FROM records WHERE uid IS NOT NULL", &error);
    if (!s)
        return uids;
    while (sqlite3_step(s) == SQLITE_ROW)
        uids.insert(QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(s, 0)),
                                      sqlite3_column_bytes(s, 0)));
    sqlite3_reset(s);
    return uids;
}

QmManagedObjectID QmObjectStore::resolvedID(const QmManagedObjectID &id) const
{
    if (!id.isTemporaryID())
        return id;
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    const qint64 perm = m_temporaryToPermanent.value(id.key(), 0);
    return perm ? QmManagedObjectID(id.entity(), perm) : id;
}

bool QmObjectStore::writeChanges(const QList<QmManagedObject *> &inserted, const QList<QmManagedObject *> &updated,
                                 const QList<QmManagedObject *> &deleted, std::vector<qint64> *newKeys, QString *error)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (!m_db) {
        if (error)
            *error = QStringLiteral("store is closed");
        return false;
    }
    QmStoreConnection &c = *m_db;
    if (!c.exec("BEGIN IMMEDIATE", error))
        return false;
    auto fail = [&](const QString &what) {
        if (error)
            *error = what + QStringLiteral(": ") + c.lastError();
        QString ignored;
        c.exec("ROLLBACK", &ignored);
        return false;
    };
    newKeys->clear();
    newKeys->reserve(size_t(inserted.size()));
    QVariantList values;
    // One prepared statement per entity for the inserts, looked up once per entity, not per row.
    struct Insert
    {
        sqlite3_stmt *stmt = nullptr;
        QByteArray entityName;
        std::vector<QmStoredTextMemo> texts; // per attribute, the text of the row before
    };
    QHash<const QmEntityDescription *, Insert> inserts;
    QHash<sqlite3_stmt *, const QmEntityDescription *> boundBy;
    const QmEntityDescription *lastEntity = nullptr;
    std::vector<QByteArray> keep;
    keep.reserve(64);
    // Many inserts: the text index gets their rows in one statement after them. Through its row
    // trigger every insert ran in a statement transaction, at whose end the full-text index wrote
    // its pending terms as a segment of their own, once per record. The trigger is back before the
    // commit, so the stored schema never lacks it.
    QByteArray textTrigger;
    if (inserted.size() >= kBulkTextIndexRows && !m_textIndexColumns.isEmpty()) {
        sqlite3_stmt *t = c.prepare("SELECT sql FROM sqlite_master WHERE type = 'trigger' AND name = 'records_text_ai'", error);
        if (!t)
            return fail(QStringLiteral("#store cannot read the text index trigger"));
        if (sqlite3_step(t) == SQLITE_ROW)
            textTrigger = QByteArray(reinterpret_cast<const char *>(sqlite3_column_text(t, 0)), sqlite3_column_bytes(t, 0));
        sqlite3_reset(t);
        if (!textTrigger.isEmpty() && !c.exec("DROP TRIGGER records_text_ai", error))
            return fail(QStringLiteral("#store cannot defer the text index"));
    }
    // Many inserts: each goes through a statement that names only the columns its record holds, the
    // others left to their default, NULL, as the full statement would bind them: SQLite then copies
    // no bound NULL per absent column. One statement per entity and set of held attributes, for this
    // save; past kMaxInsertShapes sets, the full statement takes the rest.
    struct Shape
    {
        sqlite3_stmt *stmt = nullptr;
        QByteArray entityName;
        std::vector<int> held; // attribute indexes
        int columns = 0;
        std::vector<QmStoredTextMemo> texts; // per held attribute
        // The statement of `rows` such records at once (null until needed), with memos per row.
        sqlite3_stmt *many = nullptr;
        int rows = 0;
        std::vector<QmStoredTextMemo> manyTexts;
    };
    struct Shapes
    {
        QHash<QByteArray, Shape *> byKey;
        std::deque<Shape> all; // stays in place as it grows
        ~Shapes()
        {
            for (const Shape &s : all) {
                sqlite3_finalize(s.stmt);
                sqlite3_finalize(s.many);
            }
        }
    } shapes;
    const bool shaped = inserted.size() >= kShapedInsertRows;
    QByteArray shapeKey, lastShapeKey;
    Shape *lastShape = nullptr;
    // Records in a row of one shape go in by one statement of many rows: its cursors stay open from
    // row to row, and a row that lands where the one before did needs no search from the root. New
    // rows take the keys after the largest, one by one, unless the largest key is at its limit.
    bool manyRows = false;
    if (shaped) {
        sqlite3_stmt *m = c.prepare("SELECT max(_id) FROM records", error);
        if (!m)
            return fail(QStringLiteral("#store cannot read the largest key"));
        manyRows = sqlite3_step(m) == SQLITE_ROW
            && (sqlite3_column_type(m, 0) == SQLITE_NULL
                || sqlite3_column_int64(m, 0) < std::numeric_limits<qint64>::max() / 2);
        sqlite3_reset(m);
    }
    const int variableLimit = sqlite3_limit(c.db, SQLITE_LIMIT_VARIABLE_NUMBER, -1);
    std::vector<QmManagedObject *> batch;
    Shape *batchShape = nullptr;
    auto bindRow = [&](sqlite3_stmt *s, int first, QmManagedObject *o, QmStoredTextMemo *texts) {
        const auto &attrs = o->entity()->allAttributes();
        sqlite3_bind_text(s, first, batchShape->entityName.constData(), int(batchShape->entityName.size()), SQLITE_STATIC);
        int next = first + 1;
        const std::vector<int> &held = batchShape->held;
        for (size_t k = 0; k < held.size(); ++k)
            next = qmBindStored(s, next, attrs[size_t(held[k])], o->m_values[size_t(held[k])], keep, &texts[k]);
    };
    auto flush = [&]() -> bool {
        if (batch.empty())
            return true;
        Shape &sh = *batchShape;
        keep.clear();
        size_t done = 0;
        if (int(batch.size()) == sh.rows) {
            if (!sh.many) {
                QByteArray row = "(?";
                for (int i = 0; i < sh.columns; ++i)
                    row += ",?";
                row += ')';
                QByteArray sql = sqlite3_sql(sh.stmt);
                sql.truncate(sql.indexOf(" VALUES ") + 8);
                // A statement of many rows that can stop half-way on a constraint keeps a copy of
                // every page it changes (a statement journal, spilled to a temporary file) to undo
                // its own rows; a failed insert rolls the whole save back anyway, so it needs none.
                sql.replace(0, int(sizeof "INSERT INTO") - 1, "INSERT OR ROLLBACK INTO");
                for (int r = 0; r < sh.rows; ++r)
                    sql += (r ? "," : "") + row;
                // Past one of SQLite's limits: the records go in one by one.
                if (sqlite3_prepare_v3(c.db, sql.constData(), int(sql.size()), 0, &sh.many, nullptr) != SQLITE_OK) {
                    sqlite3_finalize(sh.many);
                    sh.many = nullptr;
                    sh.rows = 0;
                } else {
                    sh.manyTexts.resize(size_t(sh.rows) * sh.texts.size());
                }
            }
        }
        if (sh.many && int(batch.size()) == sh.rows) {
            for (int r = 0; r < sh.rows; ++r)
                bindRow(sh.many, 1 + r * (1 + sh.columns), batch[size_t(r)], sh.manyTexts.data() + size_t(r) * sh.texts.size());
            const int rc = sqlite3_step(sh.many);
            sqlite3_reset(sh.many);
            if (rc != SQLITE_DONE || sqlite3_changes(c.db) != sh.rows)
                return false;
            const qint64 last = sqlite3_last_insert_rowid(c.db);
            for (int r = 0; r < sh.rows; ++r)
                newKeys->push_back(last - sh.rows + 1 + r);
            done = batch.size();
        }
        for (; done < batch.size(); ++done) {
            keep.clear();
            bindRow(sh.stmt, 1, batch[done], sh.texts.data());
            const int rc = sqlite3_step(sh.stmt);
            sqlite3_reset(sh.stmt);
            if (rc != SQLITE_DONE)
                return false;
            newKeys->push_back(sqlite3_last_insert_rowid(c.db));
        }
        batch.clear();
        return true;
    };
    auto flushFailed = [&] {
        return fail(QStringLiteral("#store cannot insert %1").arg(batch.front()->objectID().toString()));
    };
    for (QmManagedObject *o : inserted) {
        const QmEntityDescription *e = o->entity();
        const auto &attrs = e->allAttributes();
        if (shaped) {
            // The entity, then one byte per attribute: whether the row holds a value for it.
            shapeKey.resize(qsizetype(sizeof e) + qsizetype(attrs.size()));
            std::memcpy(shapeKey.data(), &e, sizeof e);
            char *held = shapeKey.data() + sizeof e;
            for (size_t i = 0; i < attrs.size(); ++i)
                held[i] = char(qmStoresValue(attrs[i], o->m_values[i]));
            Shape *shape = lastShape && shapeKey == lastShapeKey ? lastShape : shapes.byKey.value(shapeKey);
            if (!shape && shapes.all.size() < size_t(kMaxInsertShapes)) {
                Shape &made = shapes.all.emplace_back();
                QByteArray cols;
                int count = 0;
                for (size_t i = 0; i < attrs.size(); ++i)
                    if (held[i]) {
                        made.held.push_back(int(i));
                        qmAppendStoredColumns(attrs[i], cols, &count);
                    }
                QByteArray sql = "INSERT INTO records (_entity";
                if (count)
                    sql += ',' + cols;
                sql += ") VALUES (?";
                for (int i = 0; i < count; ++i)
                    sql += ",?";
                sql += ')';
                if (sqlite3_prepare_v3(c.db, sql.constData(), int(sql.size()), 0, &made.stmt, nullptr) != SQLITE_OK)
                    return fail(QStringLiteral("#store cannot prepare insert"));
                made.entityName = e->name().toUtf8();
                made.texts.resize(made.held.size());
                made.columns = count;
                made.rows = manyRows ? std::min(64, variableLimit / (1 + count)) : 0;
                if (made.rows < 2)
                    made.rows = 0;
                shapes.byKey.insert(shapeKey, &made);
                shape = &made;
            }
            if (shape && shape != lastShape) {
                lastShape = shape;
                lastShapeKey = shapeKey;
            }
            if (shape) {
                if (shape != batchShape && !flush())
                    return flushFailed();
                batchShape = shape;
                batch.push_back(o);
                if (int(batch.size()) >= std::max(shape->rows, 1) && !flush())
                    return flushFailed();
                continue;
            }
        }
        if (!flush())
            return flushFailed();
        Insert &ins = inserts[e];
        if (!ins.stmt) {
            QByteArray cols;
            int count = 0;
            for (const auto &a : attrs)
                qmAppendStoredColumns(a, cols, &count);
            QByteArray sql = "INSERT INTO records (_entity," + cols + ") VALUES (?";
            for (int i = 0; i < count; ++i)
                sql += ",?";
            sql += ')';
            ins.stmt = c.prepare(sql, error);
            if (!ins.stmt)
                return fail(QStringLiteral("#store cannot prepare insert"));
            ins.entityName = e->name().toUtf8();
            ins.texts.resize(attrs.size());
            for (QmStoredTextMemo &m : ins.texts)
                m.nullBound = true; // prepare() answers the statement with its parameters cleared
        }
        sqlite3_stmt *s = ins.stmt;
        // Entities with the same columns share one cached statement: NULLs bound for one are not
        // there after the other's row.
        if (e != lastEntity) {
            const QmEntityDescription *&owner = boundBy[s];
            if (owner && owner != e)
                for (QmStoredTextMemo &m : ins.texts)
                    m.nullBound = false;
            owner = e;
            lastEntity = e;
        }
        sqlite3_bind_text(s, 1, ins.entityName.constData(), int(ins.entityName.size()), SQLITE_STATIC);
        int next = 2;
        keep.clear();
        for (size_t i = 0; i < attrs.size(); ++i)
            next = qmBindStored(s, next, attrs[i], o->m_values[i], keep, &ins.texts[i]);
        const int rc = sqlite3_step(s);
        sqlite3_reset(s);
        if (rc != SQLITE_DONE)
            return fail(QStringLiteral("#store cannot insert %1").arg(o->objectID().toString()));
        newKeys->push_back(sqlite3_last_insert_rowid(c.db));
    }
    if (!flush())
        return flushFailed();
    if (!textTrigger.isEmpty()) {
        // New keys in one unbroken run are all the keys of their range: the rows are read by range,
        // in the same order, without a list of keys to look up one by one.
        const std::vector<qint64> &k = *newKeys;
        const bool run = k.back() - k.front() == qint64(k.size()) - 1
            && std::adjacent_find(k.begin(), k.end(), [](qint64 a, qint64 b) { return b != a + 1; })
                == k.end();
        QByteArray keys;
        if (!run) {
            keys = "[";
            for (size_t i = 0; i < k.size(); ++i)
                keys += (i ? "," : "") + QByteArray::number(k[i]);
            keys += ']';
        }
        const QByteArray sql = "INSERT INTO records_text(rowid, " + m_textIndexColumns + ") SELECT _id, "
            + m_textIndexColumns
            + (run ? " FROM records_text_source WHERE _id BETWEEN ? AND ?"
                   : " FROM records_text_source WHERE _id IN (SELECT value FROM json_each(?))");
        sqlite3_stmt *s = c.prepare(sql, error);
        if (!s)
            return fail(QStringLiteral("#store cannot prepare the text index rows"));
        if (run) {
            sqlite3_bind_int64(s, 1, k.front());
            sqlite3_bind_int64(s, 2, k.back());
        } else {
            sqlite3_bind_text(s, 1, keys.constData(), int(keys.size()), SQLITE_STATIC);
        }
        const int rc = sqlite3_step(s);
        sqlite3_reset(s);
        if (rc != SQLITE_DONE)
            return fail(QStringLiteral("#store cannot index the texts of new records"));
        if (!c.exec(textTrigger.constData(), error))
            return fail(QStringLiteral("#store cannot restore the text index trigger"));
    }
    for (QmManagedObject *o : updated) {
        const auto &attrs = o->entity()->allAttributes();
        QByteArray cols = "UPDATE records SET ";
        values.clear();
        bool any = false;
        for (size_t i = 0; i < o->m_values.size(); ++i) {
            if (!o->m_changed.test(i))
                continue;
            QByteArray names;
            int count = 0;
            qmAppendStoredColumns(attrs[i], names, &count);
            for (const QByteArray &n : names.split(','))
                cols += (any ? "," : "") + n + "=?", any = true;
            qmAppendStoredValues(attrs[i], o->m_values[i], values);
        }
        if (!any)
            continue;
        cols += " WHERE _id=?";
        values.append(o->m_key);
        sqlite3_stmt *s = c.prepare(cols, error);
        if (!s)
            return fail(QStringLiteral("#store cannot prepare update"));
        qmBindValues(s, values);
        if (sqlite3_step(s) != SQLITE_DONE)
            return fail(QStringLiteral("#store cannot update %1").arg(o->objectID().toString()));
    }
    for (QmManagedObject *o : deleted) {
        sqlite3_stmt *s = c.prepare("DELETE FROM records WHERE _id=?", error);
        if (!s)
            return fail(QStringLiteral("#store cannot prepare delete"));
        sqlite3_bind_int64(s, 1, o->m_key);
        if (sqlite3_step(s) != SQLITE_DONE)
            return fail(QStringLiteral("#store cannot delete %1").arg(o->objectID().toString()));
    }
    if (!c.exec("COMMIT", error))
        return fail(QStringLiteral("#store cannot commit"));
    for (int i = 0; i < inserted.size(); ++i)
        m_temporaryToPermanent.insert(inserted[i]->m_key, (*newKeys)[size_t(i)]);
    return true;
}

void QmObjectStore::setSnapshotEntities(const QStringList &entityNames)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_snapshotEntities = entityNames;
    loadSnapshotLocked();
}

void QmObjectStore::loadSnapshotLocked()
{
    QHash<QString, QVariantHash> snapshot;
    if (m_db) {
        QString error;
        for (const QString &name : std::as_const(m_snapshotEntities)) {
            const QmEntityDescription *e = m_model->entity(name);
            if (!e)
                continue;
            const auto &attrs = e->allAttributes();
            QByteArray sql = "SELECT ";
            for (size_t i = 0; i < attrs.size(); ++i)
                sql += (i ? "," : "") + qmColumn(attrs[i].name);
            sql += " FROM records WHERE _entity=?";
            sqlite3_stmt *s = m_db->prepare(sql, &error);
            if (!s)
                continue;
            qmBindValue(s, 1, name);
            while (sqlite3_step(s) == SQLITE_ROW) {
                QVariantHash values;
                for (size_t i = 0; i < attrs.size(); ++i) {
                    QVariant v = qmReadColumn(s, int(i), attrs[i].kind);
                    if (!v.isValid() && !attrs[i].optional)
                        v = attrs[i].defaultValue;
                    values.insert(attrs[i].name, v);
                }
                const QString uid = values.value(QStringLiteral("uid")).toString();
                if (!uid.isEmpty())
                    snapshot.insert(uid, values);
            }
            sqlite3_reset(s);
        }
    }
    std::lock_guard<std::mutex> snap(m_snapshotLock);
    m_snapshot = std::move(snapshot);
}

void QmObjectStore::updateSnapshot(const QList<QmManagedObject *> &saved, const QStringList &deletedUids)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (m_snapshotEntities.isEmpty())
        return;
    std::lock_guard<std::mutex> snap(m_snapshotLock);
    for (const QString &uid : deletedUids)
        m_snapshot.remove(uid);
    for (QmManagedObject *o : saved) {
        bool wanted = false;
        for (const QString &name : std::as_const(m_snapshotEntities))
            wanted = wanted || o->isKindOfEntity(name);
        if (!wanted)
            continue;
        QVariantHash values;
        const auto &attrs = o->entity()->allAttributes();
        for (size_t i = 0; i < attrs.size(); ++i)
            values.insert(attrs[i].name, o->value(int(i)));
        const QString uid = values.value(QStringLiteral("uid")).toString();
        if (!uid.isEmpty())
            m_snapshot.insert(uid, values);
    }
}

QVariantHash QmObjectStore::snapshot(const QString &uid) const
{
    std::lock_guard<std::mutex> snap(m_snapshotLock);
    return m_snapshot.value(uid);
}
