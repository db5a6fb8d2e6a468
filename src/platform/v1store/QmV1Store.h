#pragma once

#include "foundation/QmError.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>

struct sqlite3;

// A reader of the record store of version-1 libraries ("Database.sqlite" of the old package), for
// their migration. The layout is found at run time: Z_PRIMARYKEY names the entities, their numbers
// and super-entities; every entity of the hierarchy lives in one table (Z + the root's upper-case
// name), its rows told apart by Z_ENT; an attribute or to-one relation `name` is the column
// Z + NAME, and a name declared by sibling entities gets numbered columns (ZIBAN, ZIBAN1), of which
// the one holding values in the entity's rows is read. Many-to-many relations are join tables
// Z_<entity number><NAME>.
//
// The old file is never opened: open() copies it (with its -wal and -shm files) into a private
// temporary folder and opens the copy read-only, so nothing the reader does (not even the
// journal's recovery) changes the old library. The copy is removed with the reader.
//
// No text from the store becomes SQL: table and column names are taken only when they match the
// names this reader builds itself, and they are quoted. Values are bound.
//
// Thread: one reader per thread at a time. Errors: QmV1StoreError.

class QmV1StoreError : public QmError
{
public:
    enum Code {
        notFound = 1,  // no readable store file
        copyFailed = 2, // the private copy could not be made (disk full, permissions)
        damaged = 3,   // not an SQLite file, or not the layout of a version-1 store
        readFailed = 4, // SQLite failed while reading
    };
    QmV1StoreError(Code code, QString message) : QmError(QStringLiteral("QmV1StoreError"), code, std::move(message)) {}
};

// How a column's value is read.
enum class QmV1Kind {
    text,    // QString
    integer, // qint64 (flags: non-zero is true)
    date,    // QDateTime (UTC) from REAL seconds since 2001-01-01 00:00 UTC
    decimal, // the stored number as text (QString), for Decimal::fromString
    data,    // QByteArray
    toOne,   // qint64 Z_PK of the target row
};

struct QmV1Column {
    QString name; // the model's attribute or relation name ("dateCreated", "sender")
    QmV1Kind kind = QmV1Kind::text;
};

// One row: "Z_PK" (qint64), "Z_ENT" (qint64) and each asked column by its name; NULL, a missing
// column, a value of another storage class or a date no qint64 of milliseconds holds (infinity,
// 1e300) reads as an invalid QVariant.
using QmV1Row = QVariantMap;

class QmV1Store
{
public:
    // Copies the store at storePath (and its -wal and -shm files when present) and opens the copy.
    // Throws QmV1StoreError (notFound, copyFailed, damaged).
    [[nodiscard]] static std::unique_ptr<QmV1Store> open(const QString &storePath);
    ~QmV1Store();
    QmV1Store(const QmV1Store &) = delete;
    QmV1Store &operator=(const QmV1Store &) = delete;

    // Whether the store declares the entity.
    bool hasEntity(const QString &entity) const;
    // The entity's rows and those of its sub-entities, in the store's order (no sort). An entity the
    // store does not declare has no rows. Throws QmV1StoreError(readFailed).
    [[nodiscard]] QList<QmV1Row> fetch(const QString &entity, const QList<QmV1Column> &columns);
    // Number of rows of fetch(entity, ...). Throws QmV1StoreError(readFailed).
    [[nodiscard]] qint64 count(const QString &entity);
    // A many-to-many relation of the entity: source Z_PK -> target Z_PKs, in the join table's
    // order. No join table: empty. Throws QmV1StoreError(readFailed).
    [[nodiscard]] QHash<qint64, QList<qint64>> toMany(const QString &entity, const QString &relation);
    // The rows of `entity` whose to-one `relation` is one of the given targets: target Z_PK ->
    // source rows (the inverse side of a one-to-many, read from the many side).
    [[nodiscard]] QHash<qint64, QList<QmV1Row>> rowsByToOne(const QString &entity, const QString &relation,
                                                           const QList<QmV1Column> &columns);

private:
    QmV1Store() = default;
    struct Entity {
        qint64 number = 0;
        QString name;
        qint64 super = 0;
    };
    void readLayout();
    QList<qint64> entityNumbers(const QString &entity) const; // the entity and all below it
    QString tableOf(const QString &entity) const;
    QString columnFor(const QString &entity, const QString &name);
    QString entitySql(const QString &entity) const;
    QmV1Row readRow(void *statement, const QList<QmV1Column> &columns, int first) const;

    sqlite3 *m_db = nullptr;
    QString m_folder; // the private copy's folder
    QHash<QString, Entity> m_entities;
    QHash<qint64, QString> m_names;
    QMultiHash<qint64, qint64> m_subentities; // super -> its direct sub-entities
    QHash<QString, QStringList> m_columns; // table -> its columns
    QStringList m_tables;
    QHash<QString, QString> m_chosen; // "entity.name" -> column ("" when none)
};
