/*
 * Reads records out of a private copy of an SQLite store whose table layout is only known once it
 * is open. The open step copies the files, opens the copy and loads entities, tables and columns
 * into hashes; the queries resolve names through those hashes and do not work without them. An
 * entity name becomes a table, a list of Z_ENT numbers and a column for each attribute, and from
 * these the SELECT is put together. Rows come back as maps keyed by the caller's attribute names.
 * SQLite failures travel as exceptions, and the object owns both the connection and the folder of
 * the copy.
 */
#include "platform/v1store/QmV1Store.h"

#include "foundation/QmFiles.h"
#include "foundation/QmLogger.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

#include <sqlite3.h>

namespace {

// 2001-01-01 00:00 UTC in seconds since 1970.
constexpr qint64 kReferenceDate = 978307200;
// Dates beyond this many milliseconds from 1970 either way (some 290 million years) do not fit a qint64.
constexpr double kMaxDateMSecs = 9.2e18;

// Owns one prepared statement for the length of a scope. When preparing fails, SQLite leaves
// m_stmt null, so the throwing constructor leaks nothing although the destructor does not run. The
// database handle is only borrowed, for error texts.
class Statement
{
public:
    Statement(sqlite3 *db, const QString &sql)
    {
        const QByteArray text = sql.toUtf8();
        if (sqlite3_prepare_v2(db, text.constData(), int(text.size()), &m_stmt, nullptr) != SQLITE_OK)
            throw QmV1StoreError(QmV1StoreError::readFailed,
                                 QStringLiteral("Cannot read the old store: %1").arg(QString::fromUtf8(sqlite3_errmsg(db))));
        m_db = db;
    }
    ~Statement() { sqlite3_finalize(m_stmt); }
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;
    // True while rows come; throws on an error.
    bool step()
    {
        const int rc = sqlite3_step(m_stmt);
        if (rc == SQLITE_ROW)
            return true;
        if (rc == SQLITE_DONE)
            return false;
        // Any code besides a row or the end lands here, including a lock that outlasts the busy
        // timeout, so a loop over step() cannot mistake a broken read for the end of the rows.
        throw QmV1StoreError(QmV1StoreError::readFailed,
                             QStringLiteral("Cannot read the old store: %1").arg(QString::fromUtf8(sqlite3_errmsg(m_db))));
    }
    void bind(int index, qint64 value) { sqlite3_bind_int64(m_stmt, index, value); }
    sqlite3_stmt *get() const { return m_stmt; }
    QString text(int column) const
    {
        // SQL NULL gives a null pointer and so a null QString. The byte count is passed along so
        // that text with an embedded NUL is not cut short.
        const auto *chars = reinterpret_cast<const char *>(sqlite3_column_text(m_stmt, column));
        return chars ? QString::fromUtf8(chars, sqlite3_column_bytes(m_stmt, column)) : QString();
    }
    qint64 integer(int column) const { return sqlite3_column_int64(m_stmt, column); }
    int type(int column) const { return sqlite3_column_type(m_stmt, column); }

private:
    sqlite3 *m_db = nullptr;
    sqlite3_stmt *m_stmt = nullptr;
};

// Adds the quotes without escaping anything, so the name must not contain a double quote itself.
QString quoted(const QString &name) { return QLatin1Char('"') + name + QLatin1Char('"'); }

void copyFile(const QString &from, const QString &to)
{
    // QFile::copy refuses to overwrite, so an existing target has to go first.
    QFile::remove(to);
    if (!QFile::copy(from, to))
        throw QmV1StoreError(QmV1StoreError::copyFailed, QStringLiteral("Cannot copy %1 to a private folder").arg(from));
}

} // namespace

std::unique_ptr<QmV1Store> QmV1Store::open(const QString &storePath)
{
    if (!qmIsReadableFile(storePath))
        throw QmV1StoreError(QmV1StoreError::notFound, QStringLiteral("SQLite file does not exist at %1").arg(storePath));
    const std::optional<QString> folder = qmNewEmptyTempFolder();
    if (!folder)
        throw QmV1StoreError(QmV1StoreError::copyFailed, QStringLiteral("No private folder for a copy of %1").arg(storePath));
    std::unique_ptr<QmV1Store> store(new QmV1Store);
    // The store takes the folder before anything is copied into it: if a later step throws, the
    // unique_ptr destroys the store and its destructor removes the folder with whatever was copied
    // so far.
    store->m_folder = *folder;
    const QString copy = QDir(*folder).filePath(QStringLiteral("Database.sqlite"));
    copyFile(storePath, copy);
    // SQLite looks for these files by the database's own name plus the suffix, so the copies must
    // be named after the copy. Changes committed but not yet checkpointed exist only in the -wal
    // file and would be lost without it.
    for (const char *suffix : {"-wal", "-shm"}) {
        const QString side = storePath + QLatin1String(suffix);
        if (QFileInfo::exists(side))
            copyFile(side, copy + QLatin1String(suffix));
    }
    // Read-write on the copy: a store left with a journal needs its recovery, which must happen on
    // the copy (a read-only open could not replay the -wal).
    const QByteArray name = QFile::encodeName(copy);
    // NOMUTEX drops SQLite's lock on the connection, which is why two threads must not use one
    // store at once. A failed open usually still yields a handle, which carries the reason and is
    // closed by the destructor; it is null only when memory ran out.
    if (sqlite3_open_v2(name.constData(), &store->m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
        const QString reason = store->m_db ? QString::fromUtf8(sqlite3_errmsg(store->m_db)) : QStringLiteral("out of memory");
        throw QmV1StoreError(QmV1StoreError::damaged, QStringLiteral("Cannot open the old store %1: %2").arg(storePath, reason));
    }
    sqlite3_busy_timeout(store->m_db, 2000);
    // SQLite opens files lazily, so a file that is no database at all is only noticed by the first
    // query in here. For that reason a readFailed from the layout is reported as damaged, with the
    // path added.
    try {
        store->readLayout();
    } catch (const QmV1StoreError &e) {
        throw QmV1StoreError(QmV1StoreError::damaged, QStringLiteral("%1 is not a readable version-1 store: %2").arg(storePath, e.message()));
    }
    return store;
}

QmV1Store::~QmV1Store()
{
    // The connection is closed before the folder is deleted, because some platforms refuse to
    // remove open files. A folder that cannot be removed is only logged, as a destructor must not
    // throw.
    if (m_db)
        sqlite3_close_v2(m_db);
    if (!m_folder.isEmpty() && !QDir(m_folder).removeRecursively())
        qmLog().warning(QStringLiteral("#migrate Cannot remove the private copy %1").arg(m_folder));
}

// Fills the lookup hashes in order: table names, then entities with their numbers and supers, then
// the columns. The table list must be complete first, since it decides whether this is a store of
// the expected kind and which tables are inspected.
void QmV1Store::readLayout()
{
    {
        Statement tables(m_db, QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table'"));
        while (tables.step())
            m_tables << tables.text(0);
    }
    if (!m_tables.contains(QStringLiteral("Z_PRIMARYKEY")))
        throw QmV1StoreError(QmV1StoreError::damaged, QStringLiteral("no entity table"));
    Statement keys(m_db, QStringLiteral("SELECT Z_ENT, Z_NAME, Z_SUPER FROM Z_PRIMARYKEY"));
    while (keys.step()) {
        Entity e{keys.integer(0), keys.text(1), keys.integer(2)};
        m_entities.insert(e.name, e);
        m_names.insert(e.number, e.name);
    }
    // Root entities have super 0 and are filed under key 0. For a child numbered 5 with super 3
    // the entry is 3 -> 5, which lets entityNumbers() walk downwards.
    for (const Entity &e : std::as_const(m_entities))
        m_subentities.insert(e.super, e.number);
    static const QRegularExpression safeName(QStringLiteral("^Z[A-Z0-9_]*$"));
    for (const QString &table : std::as_const(m_tables)) {
        // Tables with other names get no entry in m_columns. Since tableOf() and toMany() accept a
        // table only if it has one, this check also limits which tables are ever queried.
        if (!safeName.match(table).hasMatch())
            continue;
        Statement info(m_db, QStringLiteral("PRAGMA table_info(%1)").arg(quoted(table)));
        QStringList columns;
        while (info.step())
            columns << info.text(1);
        // Field 1 of a table_info row is the column's name.
        m_columns.insert(table, columns);
    }
}

bool QmV1Store::hasEntity(const QString &entity) const { return m_entities.contains(entity); }

QList<qint64> QmV1Store::entityNumbers(const QString &entity) const
{
    QList<qint64> out;
    if (!m_entities.contains(entity))
        return out;
    // Through the table of sub-entities: a walk over every entity for each one found takes minutes
    // on a crafted store of 50,000 entities.
    out << m_entities.value(entity).number;
    QSet<qint64> seen{out.first()};
    // The list is its own work queue: it grows while it is walked, so grandchildren are reached
    // too. With 5 under 3 and 8 under 5, starting at 3 gives 3, 5, 8. The seen set ends the walk
    // when damaged data makes entities each other's super.
    for (qsizetype i = 0; i < out.size(); ++i) {
        const qint64 super = out[i];
        for (auto it = m_subentities.constFind(super); it != m_subentities.cend() && it.key() == super; ++it)
            if (!seen.contains(it.value())) {
                seen.insert(it.value());
                out << it.value();
            }
    }
    return out;
}

// Climbs to the root entity, whose name gives the table; the guard of 64 steps ends a cycle of
// supers. An undeclared entity or a table that was not found gives an empty string, which callers
// must check before building SQL.
QString QmV1Store::tableOf(const QString &entity) const
{
    Entity e = m_entities.value(entity);
    for (int guard = 0; e.super != 0 && guard < 64; ++guard)
        e = m_entities.value(m_names.value(e.super));
    const QString table = QStringLiteral("Z") + e.name.toUpper();
    return m_columns.contains(table) ? table : QString();
}

// Builds the filter that picks this entity's rows out of the shared table, for example Z_ENT IN
// (3,5,8). Only integers turned into text go in.
QString QmV1Store::entitySql(const QString &entity) const
{
    QStringList numbers;
    for (const qint64 n : entityNumbers(entity))
        numbers << QString::number(n);
    return QStringLiteral("Z_ENT IN (%1)").arg(numbers.join(QLatin1Char(',')));
}

QString QmV1Store::columnFor(const QString &entity, const QString &name)
{
    const QString key = entity + QLatin1Char('.') + name;
    // An empty answer is cached as well, so a missing column is not searched for again.
    if (const auto it = m_chosen.constFind(key); it != m_chosen.cend())
        return *it;
    const QString table = tableOf(entity);
    const QString base = QStringLiteral("Z") + name.toUpper();
    QStringList candidates;
    for (const QString &column : m_columns.value(table)) {
        // The plain column goes to the front and numbered ones follow in table order. For "iban",
        // ZIBAN and ZIBAN1 qualify, while ZIBANK does not because "K" is no number.
        if (column == base)
            candidates.prepend(column);
        else if (column.startsWith(base) && column.size() > base.size()) {
            bool digits = false;
            column.mid(base.size()).toInt(&digits);
            if (digits)
                candidates << column;
        }
    }
    QString chosen = candidates.value(0);
    // Sibling entities sharing a name each have their column: the entity's own holds its values.
    if (candidates.size() > 1) {
        // The first candidate with a value in any row of this entity or its sub-entities wins. If
        // all are NULL there, the first candidate stays chosen, and reading it gives the same
        // absent values.
        for (const QString &column : std::as_const(candidates)) {
            Statement probe(m_db, QStringLiteral("SELECT 1 FROM %1 WHERE %2 AND %3 IS NOT NULL LIMIT 1")
                                      .arg(quoted(table), entitySql(entity), quoted(column)));
            if (probe.step()) {
                chosen = column;
                break;
            }
        }
    }
    m_chosen.insert(key, chosen);
    return chosen;
}

QmV1Row QmV1Store::readRow(void *statement, const QList<QmV1Column> &columns, int first) const
{
    auto *stmt = static_cast<sqlite3_stmt *>(statement);
    QmV1Row row;
    row.insert(QStringLiteral("Z_PK"), qint64(sqlite3_column_int64(stmt, 0)));
    row.insert(QStringLiteral("Z_ENT"), qint64(sqlite3_column_int64(stmt, 1)));
    for (qsizetype i = 0; i < columns.size(); ++i) {
        const int c = first + int(i);
        // The type is taken before any value is fetched, because SQLite leaves it undefined once a
        // fetch has converted the value.
        const int type = sqlite3_column_type(stmt, c);
        if (type == SQLITE_NULL)
            continue;
        const QmV1Column &column = columns[i];
        QVariant value;
        switch (column.kind) {
        case QmV1Kind::text:
            if (type == SQLITE_TEXT)
                value = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(stmt, c)), sqlite3_column_bytes(stmt, c));
            break;
        case QmV1Kind::integer:
        case QmV1Kind::toOne:
            if (type == SQLITE_INTEGER || type == SQLITE_FLOAT)
                value = qint64(sqlite3_column_int64(stmt, c));
            break;
        case QmV1Kind::date:
            if (type == SQLITE_INTEGER || type == SQLITE_FLOAT) {
                // A damaged store's 1e300 or infinity is no instant: it reads as absent.
                const double msecs = (sqlite3_column_double(stmt, c) + double(kReferenceDate)) * 1000.0;
                if (msecs > -kMaxDateMSecs && msecs < kMaxDateMSecs)
                    value = QDateTime::fromMSecsSinceEpoch(qint64(msecs), Qt::UTC);
            }
            break;
        case QmV1Kind::decimal:
            // SQLite itself renders a number as text here, so 12.5 arrives as "12.5"; a value
            // stored as text is passed on unchecked.
            if (type == SQLITE_INTEGER || type == SQLITE_FLOAT || type == SQLITE_TEXT)
                value = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(stmt, c)), sqlite3_column_bytes(stmt, c));
            break;
        case QmV1Kind::data:
            if (type == SQLITE_BLOB)
                value = QByteArray(static_cast<const char *>(sqlite3_column_blob(stmt, c)), sqlite3_column_bytes(stmt, c));
            break;
        }
        // Values that were not accepted add no key, so looking them up in the map yields an
        // invalid QVariant. An empty text or blob is valid and does get its key.
        if (value.isValid())
            row.insert(column.name, value);
    }
    return row;
}

QList<QmV1Row> QmV1Store::fetch(const QString &entity, const QList<QmV1Column> &columns)
{
    QList<QmV1Row> rows;
    const QString table = tableOf(entity);
    if (table.isEmpty())
        return rows;
    QStringList selected{QStringLiteral("Z_PK"), QStringLiteral("Z_ENT")};
    for (const QmV1Column &column : columns) {
        const QString name = columnFor(entity, column.name);
        // The NULL keeps the positions aligned: readRow() expects columns[i] at result column 2 +
        // i, after Z_PK and Z_ENT, even when the store lacks an attribute.
        selected << (name.isEmpty() ? QStringLiteral("NULL") : quoted(name));
    }
    Statement query(m_db, QStringLiteral("SELECT %1 FROM %2 WHERE %3").arg(selected.join(QLatin1Char(',')), quoted(table), entitySql(entity)));
    while (query.step())
        rows << readRow(query.get(), columns, 2);
    return rows;
}

qint64 QmV1Store::count(const QString &entity)
{
    const QString table = tableOf(entity);
    if (table.isEmpty())
        return 0;
    Statement query(m_db, QStringLiteral("SELECT COUNT(*) FROM %1 WHERE %2").arg(quoted(table), entitySql(entity)));
    return query.step() ? query.integer(0) : 0;
}

QHash<qint64, QList<qint64>> QmV1Store::toMany(const QString &entity, const QString &relation)
{
    QHash<qint64, QList<qint64>> out;
    const QString upper = relation.toUpper();
    // The join table is named after the entity that declares the relation: the entity or a super.
    Entity e = m_entities.value(entity);
    QString table;
    qint64 owner = 0;
    // Example: "tags" on entity 5 with super 3 tries Z_5TAGS, then Z_3TAGS, and a match on the
    // latter makes 3 the owner. Past the root the lookup gives a default Entity with number 0,
    // which ends the loop.
    for (int guard = 0; e.number != 0 && guard < 64; ++guard) {
        const QString name = QStringLiteral("Z_%1%2").arg(e.number).arg(upper);
        if (m_columns.contains(name)) {
            table = name;
            owner = e.number;
            break;
        }
        e = m_entities.value(m_names.value(e.super));
    }
    if (table.isEmpty())
        return out;
    // Columns Z_<n><NAME>: the target's column carries the relation's name, the source's the inverse's.
    const QStringList columns = m_columns.value(table);
    static const QRegularExpression pattern(QStringLiteral("^Z_(\\d+)([A-Z0-9_]+)$"));
    QString target, source;
    for (const QString &column : columns) {
        const auto m = pattern.match(column);
        if (!m.hasMatch())
            continue;
        // In Z_3TAGS with columns Z_3DOCUMENTS and Z_7TAGS, the target is Z_7TAGS, as it bears the
        // relation's name and a number other than the owner's 3. The remaining column of that
        // form, Z_3DOCUMENTS, becomes the source.
        if (m.captured(2) == upper && m.captured(1).toLongLong() != owner && target.isEmpty())
            target = column;
    }
    for (const QString &column : columns)
        if (column != target && pattern.match(column).hasMatch() && source.isEmpty())
            source = column;
    if (target.isEmpty() || source.isEmpty())
        return out;
    // There is no filter on the entity: if a super declares the relation, the keys can include
    // rows of its other sub-entities.
    Statement query(m_db, QStringLiteral("SELECT %1, %2 FROM %3").arg(quoted(source), quoted(target), quoted(table)));
    while (query.step())
        out[query.integer(0)] << query.integer(1);
    return out;
}

QHash<qint64, QList<QmV1Row>> QmV1Store::rowsByToOne(const QString &entity, const QString &relation,
                                                   const QList<QmV1Column> &columns)
{
    QHash<qint64, QList<QmV1Row>> out;
    QList<QmV1Column> all = columns;
    // The relation is fetched as an extra column, used as the key and taken out of the row again.
    // Rows whose relation is NULL or unreadable belong to no target and are dropped.
    all.prepend({relation, QmV1Kind::toOne});
    for (QmV1Row &row : fetch(entity, all)) {
        const QVariant target = row.take(relation);
        if (target.isValid())
            out[target.toLongLong()] << row;
    }
    return out;
}
