#pragma once

// Internal: the SQLite connection of a store with its statement cache, the column layout of the shared
// table, value binding and reading, and the compilation of predicates and sort descriptors to SQL.
#include "platform/objectstore/QmObjectModel.h"
#include "platform/objectstore/QmPredicate.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QVariant>
#include <QVariantList>

#include <vector>

struct sqlite3;
struct sqlite3_stmt;

class QmStoreConnection
{
public:
    QmStoreConnection() = default;
    ~QmStoreConnection();

    sqlite3 *db = nullptr;

    // A cached prepared statement, reset and unbound; null with *error on failure.
    sqlite3_stmt *prepare(const QByteArray &sql, QString *error);
    bool exec(const char *sql, QString *error);
    QString lastError() const;
    void finalizeAll();

private:
    QHash<QByteArray, sqlite3_stmt *> m_cache;
};

// SQL-level value: qint64, double, QString, QByteArray or invalid (NULL).
void qmBindValue(sqlite3_stmt *stmt, int index, const QVariant &value);
bool qmBindValues(sqlite3_stmt *stmt, const QVariantList &values, int first = 1);

// Column names: the attribute itself, "<name>__f" folded text, "<name>__s" sort key, "<name>__k" the
// exact order key of a Decimal (qmDecimalSortKey, as text).
QByteArray qmColumn(const QString &name);              // "name" quoted
QByteArray qmShadowColumn(const QString &name, char kind);   // "name__f" quoted

// Appends the attribute's value and its shadow values (as SQL-level values) in column order:
// Text: value, folded (NULL when equal to the value), sort key; Decimal: canonical text, order key.
void qmAppendStoredValues(const QmAttributeDescription &attr, const QVariant &value, QVariantList &out);
// Binds the attribute's value and shadow values from `index`; answers the next index. The value
// must already have the attribute kind's in-memory type (or be absent). Bound bytes are kept in
// `keep`, which must live until the statement has been stepped.
// `memo`, when given, is the attribute's text bound last by this caller, with its stored forms: the
// same text again (a currency, a default) reuses them instead of deriving its sort key again.
// `nullBound` says the attribute's parameters hold NULL (set it for a fresh or cleared statement);
// an absent value then leaves them as they are.
struct QmStoredTextMemo {
    QString text;
    QByteArray bytes, folded, key;
    bool hasFolded = false; // false when the text is its own folded form
    bool valid = false;
    bool nullBound = false;
};
int qmBindStored(sqlite3_stmt *stmt, int index, const QmAttributeDescription &attr, const QVariant &value,
    std::vector<QByteArray> &keep, QmStoredTextMemo *memo = nullptr);
// Whether qmBindStored binds a value for the attribute, not NULL.
bool qmStoresValue(const QmAttributeDescription &attr, const QVariant &value);
// Column names for the values of qmAppendStoredValues, comma-separated, appended to out.
void qmAppendStoredColumns(const QmAttributeDescription &attr, QByteArray &out, int *count);
// Reads the in-memory value of the attribute from its main column.
QVariant qmReadColumn(sqlite3_stmt *stmt, int column, QmAttributeKind kind);

// The SQL-level form of a value compared to an attribute (folded when asked); false when the value
// does not fit the attribute's kind.
bool qmSqlValue(const QmAttributeDescription &attr, const QVariant &value, bool folded, bool numeric, QVariant *out);

// Compiles the predicate against the entity ("r" is the table alias). Keys are checked against the
// model; values are bound, never written into the text. False with *error for an unknown key or an
// operator the attribute kind does not support.
// Terms the indexes answer (see QmObjectModel: text-indexed CONTAINS, == and IN on indexed keys,
// alternatives of those) become "r._id IN (...)" over the text index and the ordinary indexes;
// *drivenByRows, when given, tells whether such a set limits the whole predicate (the caller then
// keeps SQLite from starting at the entity index instead). Without usesTextIndex, CONTAINS tests
// each row instead of asking the text index.
bool qmCompilePredicate(const QmPredicate &predicate, const QmEntityDescription *entity, const QmObjectModel &model,
                        QByteArray *sql, QVariantList *binds, QString *error, bool *drivenByRows = nullptr,
                        bool usesTextIndex = true);
// "ORDER BY ..." (always ends with r._id) for the sort descriptors; false for an unknown key.
// `terms`, when given, receives each descriptor's expression.
bool qmCompileSort(const QList<QmSortDescriptor> &sort, const QmEntityDescription *entity, QByteArray *sql,
    QString *error, QList<QByteArray> *terms = nullptr);
// The SQL expression that sorts or groups by the attribute (scalars read their default when NULL).
QByteArray qmValueExpression(const QmAttributeDescription &attr, const char *alias, char shadow = 0);
