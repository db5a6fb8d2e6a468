/*
 * Owns a SQLite connection with its prepared statements and carries object attributes into and out
 * of the table named records. Values go out through the binding helpers, which fill one main
 * column per attribute plus derived shadow columns for folding and ordering, and come back through
 * qmReadColumn from the main column. Predicates and sort descriptors become SQL text whose
 * expressions pick the column fitting the test, with parameters gathered in the order of their
 * question marks. Column lists, bound values and expressions share one layout, so a change to the
 * stored form of a kind has to be made in all of them together.
 */
#include "platform/objectstore/QmStoreConnection.h"

#include "foundation/Decimal.h"
#include "platform/objectstore/QmDecimalKey.h"
#include "platform/objectstore/QmPredicateNode.h"
#include "platform/objectstore/QmTextFolding.h"

#include <QDateTime>
#include <QSet>

#include <functional>

#include <sqlite3.h>

QmStoreConnection::~QmStoreConnection()
{
    // Statements go before the connection: sqlite3_close_v2 defers the real close while prepared
    // statements remain, so the database would otherwise stay open.
    finalizeAll();
    if (db)
        sqlite3_close_v2(db);
}

// Ends the life of all cached statements at once. Pointers handed out earlier by prepare() are
// dead afterwards, so nobody may still be stepping one.
void QmStoreConnection::finalizeAll()
{
    for (sqlite3_stmt *s : std::as_const(m_cache))
        sqlite3_finalize(s);
    m_cache.clear();
}

// Returns a statement owned by the cache, keyed by the exact SQL bytes; callers must not finalize
// it. It stays usable until finalizeAll() runs, which a later call with new SQL may cause. Two
// callers with the same text get the same statement, so one use has to end before the next begins.
sqlite3_stmt *QmStoreConnection::prepare(const QByteArray &sql, QString *error)
{
    if (!db) {
        if (error)
            *error = QStringLiteral("store is closed");
        return nullptr;
    }
    if (sqlite3_stmt *s = m_cache.value(sql)) {
        // A cached statement may still be in the middle of its last run. The reset rewinds it but
        // keeps its parameters, so these are cleared separately; a parameter left unbound then
        // reads as NULL and not as the last caller's value.
        sqlite3_reset(s);
        sqlite3_clear_bindings(s);
        return s;
    }
    sqlite3_stmt *s = nullptr;
    // The persistent flag tells SQLite that the statement will be kept for long, which suits a
    // cache entry. The length passed is in bytes and leaves out the terminating zero.
    if (sqlite3_prepare_v3(db, sql.constData(), int(sql.size()), SQLITE_PREPARE_PERSISTENT, &s, nullptr) != SQLITE_OK) {
        if (error)
            *error = lastError();
        sqlite3_finalize(s);
        return nullptr;
    }
    // Predicates vary in shape; keep the cache bounded.
    if (m_cache.size() > 400)
        finalizeAll();
    // Inserted after the size check, so the flush cannot finalize the statement about to be
    // returned. The count may reach 401: with 400 entries the check passes and one more is added,
    // and the next new text clears all and starts again at one.
    m_cache.insert(sql, s);
    return s;
}

// Runs SQL that needs neither parameters nor result rows, and may hold several statements
// separated by semicolons. It bypasses the statement cache.
bool QmStoreConnection::exec(const char *sql, QString *error)
{
    if (!db) {
        if (error)
            *error = QStringLiteral("store is closed");
        return false;
    }
    char *message = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        if (error)
            *error = QString::fromUtf8(message ? message : "sqlite error");
        // SQLite allocated the message, so it must be released with its own function; a null
        // pointer is accepted. The text was copied into the QString before this.
        sqlite3_free(message);
        return false;
    }
    return true;
}

QString QmStoreConnection::lastError() const
{
    // SQLite keeps only the state of the latest call on the connection, so read this right after
    // the failure, before another call replaces it.
    return db ? QString::fromUtf8(sqlite3_errmsg(db)) : QStringLiteral("store is closed");
}

void qmBindValue(sqlite3_stmt *stmt, int index, const QVariant &value)
{
    // Picks the SQLite storage class from the variant's own type and not from an attribute, so
    // callers pass values already in stored form, as storedForm() or qmSqlValue() give them. Types
    // without a case, an invalid variant among them, are bound as NULL.
    switch (value.metaType().id()) {
    case QMetaType::LongLong: sqlite3_bind_int64(stmt, index, value.toLongLong()); break;
    case QMetaType::Int:
    case QMetaType::Bool: sqlite3_bind_int64(stmt, index, value.toLongLong()); break;
    case QMetaType::Double: sqlite3_bind_double(stmt, index, value.toDouble()); break;
    case QMetaType::QString: {
        const QByteArray utf8 = value.toString().toUtf8();
        // The UTF-8 buffer dies at the end of this case, so SQLite has to take its own copy;
        // SQLITE_STATIC would leave it with a dangling pointer.
        sqlite3_bind_text(stmt, index, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
        break;
    }
    case QMetaType::QByteArray: {
        const QByteArray bytes = value.toByteArray();
        sqlite3_bind_blob(stmt, index, bytes.constData(), int(bytes.size()), SQLITE_TRANSIENT);
        break;
    }
    default: sqlite3_bind_null(stmt, index); break;
    }
}

// Binds consecutive parameters starting at the given index. SQLite counts parameters from 1, so
// with first = 3 the values at 0 and 1 go to parameters 3 and 4.
bool qmBindValues(sqlite3_stmt *stmt, const QVariantList &values, int first)
{
    for (int i = 0; i < values.size(); ++i)
        qmBindValue(stmt, first + i, values[i]);
    return true;
}

QByteArray qmColumn(const QString &name)
{
    // The double quotes make the name an SQL identifier even where it equals a keyword such as
    // order.
    return '"' + name.toLatin1() + '"';
}

// Builds the name of a derived column: price with kind 'k' gives "price__k". The kinds in use are
// 'f' for folded text, 's' for the natural sort key and 'k' for the Decimal sort key.
QByteArray qmShadowColumn(const QString &name, char kind)
{
    return '"' + name.toLatin1() + "__" + kind + '"';
}

namespace {

// SQL-level form of one present in-memory value.
QVariant storedForm(QmAttributeKind kind, const QVariant &v)
{
    // The result is always one of the types qmBindValue() has a case for. A Decimal leaves as
    // text, so its digits do not pass through a double; a Bool becomes 1 or 0.
    switch (kind) {
    case QmAttributeKind::Text: return v.toString();
    case QmAttributeKind::Int16:
    case QmAttributeKind::Int32:
    case QmAttributeKind::Int64: return v.toLongLong();
    case QmAttributeKind::Bool: return qint64(v.toBool());
    case QmAttributeKind::Float:
    case QmAttributeKind::Double: return v.toDouble();
    case QmAttributeKind::Decimal: return v.value<Decimal>().toString();
    // Milliseconds since 1970 in UTC: one second past the epoch is stored as 1000. Whole numbers
    // order the same way as the moments they stand for, and qmReadColumn() turns them back into a
    // UTC time.
    case QmAttributeKind::Date: return qint64(v.toDateTime().toMSecsSinceEpoch());
    case QmAttributeKind::Data: return v.toByteArray();
    }
    return {};
}

} // namespace

namespace {

bool isNaNDecimal(const QVariant &v)
{
    return v.metaType().id() == qMetaTypeId<Decimal>() && static_cast<const Decimal *>(v.constData())->isNaN();
}

// Valid and no NaN Decimal: a value the store writes. Asked for every attribute of every record a
// save writes, so the type is read from the variant itself, without Qt's out-of-line accessors.
bool isStoredValue(const QVariant &v)
{
    // An invalid variant has no type interface, which is how absence shows here. The type
    // comparison further down has to come before the cast, since the variant's storage is a
    // Decimal only when the ids agree.
    const QtPrivate::QMetaTypeInterface *type = v.data_ptr().typeInterface();
    if (!type)
        return false;
    // Looked up once and kept, so later calls compare plain integers.
    static const int decimal = qMetaTypeId<Decimal>();
    return QMetaType(type).id() != decimal || !static_cast<const Decimal *>(v.constData())->isNaN();
}

} // namespace

// Appends the values for one attribute in the column order of qmAppendStoredColumns(): one for a
// plain kind, two for Decimal, three for Text. A required attribute without a usable value takes
// its default; an optional one stays null. A NaN Decimal counts as absent.
void qmAppendStoredValues(const QmAttributeDescription &attr, const QVariant &value, QVariantList &out)
{
    const QVariant v = (value.isValid() && !isNaNDecimal(value)) || attr.optional ? value : attr.defaultValue;
    if (!v.isValid() || isNaNDecimal(v)) {
        // Shadow slots are filled with nulls too. Leaving them out would shift the values of all
        // later attributes by one or two parameters.
        out.append(QVariant());
        if (attr.kind == QmAttributeKind::Text) {
            out.append(QVariant());
            out.append(QVariant());
        } else if (attr.kind == QmAttributeKind::Decimal) {
            out.append(QVariant());
        }
        return;
    }
    out.append(storedForm(attr.kind, v));
    if (attr.kind == QmAttributeKind::Text) {
        const QString text = v.toString();
        // A cheap test first: text that folding would leave alone needs no folded copy. The null
        // written instead is what the COALESCE in qmValueExpression() falls back from, so "abc"
        // stores no folded form while "Abc" stores "abc".
        if (qmFoldingKeepsText(text)) {
            out.append(QVariant());
        } else {
            const QString folded = qmFoldedText(text);
            out.append(folded == text ? QVariant() : QVariant(folded));
        }
        out.append(qmNaturalSortKey(text));
    } else if (attr.kind == QmAttributeKind::Decimal) {
        // Passed as a QString so that it is bound as text. SQLite orders every text before every
        // blob whatever their bytes, so keys in rows and in predicates must have the same storage
        // class to compare by content.
        out.append(QString::fromLatin1(qmDecimalSortKey(v.value<Decimal>())));
    }
}

namespace {

// The stored bytes of a text and its folded form (set only when it differs), written into the
// buffers given, reusing their room.
void qmStoredTextForms(const QString &text, QByteArray &bytes, bool &hasFolded, QByteArray &folded)
{
    // Copies and inspects in one pass, betting on ASCII, where each UTF-16 unit is also its UTF-8
    // byte. The first unit from 0x80 up ends the attempt, and the half-filled buffer is replaced
    // by the general path below.
    const qsizetype n = text.size();
    const auto *p = reinterpret_cast<const char16_t *>(text.constData());
    bytes.resize(n);
    char *b = bytes.data();
    bool ascii = true, upper = false;
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t u = p[i];
        if (u >= 0x80) {
            ascii = false;
            break;
        }
        b[i] = char(u);
        // One unsigned comparison covers both ends of A to Z. 'Z' gives 90 - 65 = 25 and passes,
        // 'a' gives 32 and fails, and '@' gives -1, which wraps to 65535 and fails as well.
        upper = upper || char16_t(u - 'A') <= 25;
    }
    if (ascii) {
        // For ASCII only capitals change under folding, so one capital decides whether a folded
        // form exists. When there is none, the folded buffer keeps its old content and must not be
        // read.
        hasFolded = upper;
        if (upper) {
            folded.resize(n);
            char *f = folded.data();
            for (qsizetype i = 0; i < n; ++i)
                f[i] = b[i] >= 'A' && b[i] <= 'Z' ? char(b[i] + 32) : b[i];
        }
        return;
    }
    bytes = text.toUtf8();
    const QString f = qmFoldedText(text);
    hasFolded = f != text;
    if (hasFolded)
        folded = f.toUtf8();
}

} // namespace

// Tells whether the attribute's main column would get something other than NULL. It follows the
// same choice between value and default as qmBindStored(), and the two have to stay in step.
bool qmStoresValue(const QmAttributeDescription &attr, const QVariant &value)
{
    if (isStoredValue(value))
        return true;
    return !attr.optional && isStoredValue(attr.defaultValue);
}

// The direct counterpart of qmAppendStoredValues(): same columns, order and forms, but bound
// without building a list of variants. Returns the next free parameter index, so calls for
// successive attributes can be chained. Whoever passes `keep` or a memo must leave it untouched
// until the statement has run.
int qmBindStored(sqlite3_stmt *stmt, int index, const QmAttributeDescription &attr, const QVariant &value,
    std::vector<QByteArray> &keep, QmStoredTextMemo *memo)
{
    // Both arms are const lvalues, so the reference names the caller's variant or the attribute's
    // default and copies neither.
    const QVariant &v = isStoredValue(value) || attr.optional ? value : attr.defaultValue;
    // Parameters beyond the main one: two for Text, one for Decimal. Null or not, the index
    // advances by this count plus one.
    const int shadows = attr.kind == QmAttributeKind::Text ? 2 : attr.kind == QmAttributeKind::Decimal ? 1 : 0;
    if (!isStoredValue(v)) {
        // SQLite keeps bindings across a reset, so a run of rows with null here needs them bound
        // once. This holds only if the memo serves the same parameters of the same statement for
        // its whole life.
        if (!memo || !memo->nullBound)
            for (int i = 0; i <= shadows; ++i)
                sqlite3_bind_null(stmt, index + i);
        if (memo)
            memo->nullBound = true;
        return index + 1 + shadows;
    }
    // Must be cleared for each real value; a later null would otherwise skip its binding and the
    // row would get this row's value.
    if (memo)
        memo->nullBound = false;
    // Bytes bound as static stay alive in `keep` until the statement has run.
    auto bindText = [&](int i, QByteArray bytes, bool blob) {
        // The vector may grow and move its elements, but a moved QByteArray keeps its heap buffer,
        // so addresses already given to SQLite remain valid.
        keep.push_back(std::move(bytes));
        const QByteArray &b = keep.back();
        if (blob)
            sqlite3_bind_blob(stmt, i, b.constData(), int(b.size()), SQLITE_STATIC);
        else
            sqlite3_bind_text(stmt, i, b.constData(), int(b.size()), SQLITE_STATIC);
    };
    switch (attr.kind) {
    case QmAttributeKind::Text: {
        // Reads the QString in place, so the variant of a Text attribute must hold exactly that
        // type; there is no conversion as in qmAppendStoredValues(). The Decimal, Date and Data
        // cases below depend on the exact type in the same way.
        const QString &text = *static_cast<const QString *>(v.constData());
        if (memo) {
            // The forms are derived into the memo's own buffers, which keep their room from row to
            // row and stay alive until the next row is bound.
            if (!memo->valid || memo->text != text) {
                // The memo is marked stale while its buffers are rewritten and becomes valid again
                // only when text, folded form and key belong together. When the next row has the
                // same text, all three are reused without deriving them again.
                memo->valid = false;
                qmStoredTextForms(text, memo->bytes, memo->hasFolded, memo->folded);
                qmNaturalSortKey(text, memo->key);
                memo->text = text;
                memo->valid = true;
            }
            sqlite3_bind_text(stmt, index, memo->bytes.constData(), int(memo->bytes.size()), SQLITE_STATIC);
            if (memo->hasFolded)
                sqlite3_bind_text(
                    stmt, index + 1, memo->folded.constData(), int(memo->folded.size()), SQLITE_STATIC);
            else
                sqlite3_bind_null(stmt, index + 1);
            // The natural sort key goes in as a blob, like the QByteArray that
            // qmAppendStoredValues() appends, so SQLite compares it byte by byte.
            sqlite3_bind_blob(stmt, index + 2, memo->key.constData(), int(memo->key.size()), SQLITE_STATIC);
            return index + 3;
        }
        // Without a memo each derived form is moved into `keep` and bound from there. The order of
        // the three bindings is free because each names its own index.
        QByteArray bytes, folded;
        bool hasFolded = false;
        qmStoredTextForms(text, bytes, hasFolded, folded);
        if (hasFolded)
            bindText(index + 1, std::move(folded), false);
        else
            sqlite3_bind_null(stmt, index + 1);
        bindText(index + 2, qmNaturalSortKey(text), true);
        bindText(index, std::move(bytes), false);
        return index + 3;
    }
    case QmAttributeKind::Decimal: {
        const Decimal &d = *static_cast<const Decimal *>(v.constData());
        if (memo) {
            memo->valid = false; // the buffers hold no text's forms now
            // Makes room for the longest text the number can need, writes straight into the
            // buffer, then trims to the length written. A result of zero or less means nothing
            // usable was written, and the text comes from toString().
            memo->bytes.resize(d.maxTextLength());
            const int n = d.writeTo(memo->bytes.data());
            if (n > 0)
                memo->bytes.resize(n);
            else
                memo->bytes = d.toString().toUtf8();
            memo->key = qmDecimalSortKey(d);
            sqlite3_bind_text(stmt, index, memo->bytes.constData(), int(memo->bytes.size()), SQLITE_STATIC);
            sqlite3_bind_text(stmt, index + 1, memo->key.constData(), int(memo->key.size()), SQLITE_STATIC);
            return index + 2;
        }
        // Short numbers are written on the stack without an allocation; those that might need more
        // than 128 bytes go through toString(). As the buffer ends with this block, SQLite is told
        // to copy.
        char buf[128];
        const int n = d.maxTextLength() <= int(sizeof buf) ? d.writeTo(buf) : 0;
        if (n > 0) {
            sqlite3_bind_text(stmt, index, buf, n, SQLITE_TRANSIENT);
        } else {
            const QByteArray t = d.toString().toUtf8();
            sqlite3_bind_text(stmt, index, t.constData(), int(t.size()), SQLITE_TRANSIENT);
        }
        const QByteArray key = qmDecimalSortKey(d);
        sqlite3_bind_text(stmt, index + 1, key.constData(), int(key.size()), SQLITE_TRANSIENT);
        return index + 2;
    }
    case QmAttributeKind::Int16:
    case QmAttributeKind::Int32:
    case QmAttributeKind::Int64: sqlite3_bind_int64(stmt, index, v.toLongLong()); break;
    case QmAttributeKind::Bool: sqlite3_bind_int64(stmt, index, v.toBool() ? 1 : 0); break;
    case QmAttributeKind::Float:
    case QmAttributeKind::Double: sqlite3_bind_double(stmt, index, v.toDouble()); break;
    case QmAttributeKind::Date:
        sqlite3_bind_int64(stmt, index, static_cast<const QDateTime *>(v.constData())->toMSecsSinceEpoch());
        break;
    // The copy put into `keep` shares the caller's bytes and holds them alive, even if the
    // caller's variant changes before the statement runs.
    case QmAttributeKind::Data: bindText(index, *static_cast<const QByteArray *>(v.constData()), true); break;
    }
    return index + 1;
}

// Adds the column names of one attribute to a comma-separated list and raises the count by the
// same number, so a caller can write as many question marks. A Text attribute called name adds
// "name","name__f","name__s" and 3. qmAppendStoredValues() and qmBindStored() rely on this order.
void qmAppendStoredColumns(const QmAttributeDescription &attr, QByteArray &out, int *count)
{
    auto add = [&](const QByteArray &c) {
        if (!out.isEmpty())
            out += ',';
        out += c;
        ++*count;
    };
    add(qmColumn(attr.name));
    if (attr.kind == QmAttributeKind::Text) {
        add(qmShadowColumn(attr.name, 'f'));
        add(qmShadowColumn(attr.name, 's'));
    } else if (attr.kind == QmAttributeKind::Decimal) {
        add(qmShadowColumn(attr.name, 'k'));
    }
}

QVariant qmReadColumn(sqlite3_stmt *stmt, int column, QmAttributeKind kind)
{
    // The type has to be asked before a value is fetched, since fetching may convert the column in
    // place. NULL becomes an invalid variant, which keeps it apart from 0 or an empty text.
    const int type = sqlite3_column_type(stmt, column);
    if (type == SQLITE_NULL)
        return {};
    switch (kind) {
    case QmAttributeKind::Text: {
        // The text is fetched before its length, because the fetch may change the encoding and
        // with it the byte count. Passing the length keeps text after an embedded NUL.
        const auto *p = reinterpret_cast<const char *>(sqlite3_column_text(stmt, column));
        return QString::fromUtf8(p, sqlite3_column_bytes(stmt, column));
    }
    case QmAttributeKind::Int16:
    case QmAttributeKind::Int32:
    case QmAttributeKind::Int64: return qint64(sqlite3_column_int64(stmt, column));
    case QmAttributeKind::Bool: return sqlite3_column_int64(stmt, column) != 0;
    case QmAttributeKind::Float:
    case QmAttributeKind::Double: return sqlite3_column_double(stmt, column);
    case QmAttributeKind::Decimal: {
        // A Decimal column may hold a plain number instead of text; it is then read through a
        // double. Text that does not parse gives NaN and is returned as absent, just like NULL.
        if (type != SQLITE_TEXT)
            return QVariant::fromValue(Decimal::fromDouble(sqlite3_column_double(stmt, column)));
        const auto *p = reinterpret_cast<const char *>(sqlite3_column_text(stmt, column));
        const Decimal d = Decimal::fromUtf8(std::string_view(p, size_t(sqlite3_column_bytes(stmt, column))));
        return d.isNaN() ? QVariant() : QVariant::fromValue(d);
    }
    case QmAttributeKind::Date:
        return QDateTime::fromMSecsSinceEpoch(sqlite3_column_int64(stmt, column), Qt::UTC);
    case QmAttributeKind::Data: {
        const auto *p = static_cast<const char *>(sqlite3_column_blob(stmt, column));
        // For a zero-length blob SQLite returns a null pointer with length 0. QByteArray accepts
        // that as empty, and the variant is still valid, unlike the one for NULL.
        return QByteArray(p, sqlite3_column_bytes(stmt, column));
    }
    }
    return {};
}

// Turns a value from a predicate into the form of the column it will be compared with: folded for
// the 'f' column, the sort key for 'k', otherwise the main column's form. Returns false only if
// the value cannot be coerced to the kind, leaving *out alone. A null succeeds with an invalid
// variant, which callers have to check.
bool qmSqlValue(const QmAttributeDescription &attr, const QVariant &value, bool folded, bool numeric, QVariant *out)
{
    bool ok = true;
    const QVariant v = qmCoerceValue(attr.kind, value, &ok);
    if (!ok)
        return false;
    if (!v.isValid()) {
        *out = QVariant();
        return true;
    }
    if (attr.kind == QmAttributeKind::Text && folded)
        *out = qmFoldedText(v.toString());
    else if (attr.kind == QmAttributeKind::Decimal && numeric)
        *out = QString::fromLatin1(qmDecimalSortKey(v.value<Decimal>()));
    else
        *out = storedForm(attr.kind, v);
    return true;
}

// SQL for reading an attribute under a table alias; shadow 0 means the main column. It contains no
// parameters, so callers may repeat it or place it anywhere without touching their bind lists.
QByteArray qmValueExpression(const QmAttributeDescription &attr, const char *alias, char shadow)
{
    const QByteArray a = QByteArray(alias) + '.';
    if (shadow == 'f')
        return "COALESCE(" + a + qmShadowColumn(attr.name, 'f') + ',' + a + qmColumn(attr.name) + ')';
    // Only a required attribute falls back to its default; for an optional one NULL is a real
    // value and must stay visible to the tests.
    const bool scalarDefault = !attr.optional && attr.defaultValue.isValid();
    if (shadow == 'k' && scalarDefault) {
        // A row from before the column was added reads the default, as it does in memory. The key
        // is ASCII digits, '~' and no quote, so it is safe as a literal.
        return "COALESCE(" + a + qmShadowColumn(attr.name, 'k') + ",'"
            + qmDecimalSortKey(attr.defaultValue.value<Decimal>()) + "')";
    }
    if (shadow)
        return a + qmShadowColumn(attr.name, shadow);
    QByteArray col = a + qmColumn(attr.name);
    if (scalarDefault && attr.kind == QmAttributeKind::Decimal) {
        // Canonical text: digits, '-' and '.'.
        return "COALESCE(" + col + ",'" + attr.defaultValue.value<Decimal>().toString().toLatin1() + "')";
    }
    // Integers, booleans and dates arrive as LongLong and floating kinds as Double, and both are
    // written inline. Defaults of text and bytes match neither type, so those columns are read
    // bare. Seventeen significant digits are enough for a double to survive the trip through text
    // unchanged.
    if (scalarDefault) {
        QVariant d;
        qmSqlValue(attr, attr.defaultValue, false, false, &d);
        if (d.metaType().id() == QMetaType::LongLong)
            col = "COALESCE(" + col + ',' + QByteArray::number(d.toLongLong()) + ')';
        else if (d.metaType().id() == QMetaType::Double)
            col = "COALESCE(" + col + ',' + QByteArray::number(d.toDouble(), 'g', 17) + ')';
    }
    return col;
}

namespace {

// Members of one AND or OR written side by side; longer lists are nested.
constexpr qsizetype kFlatMembers = 64;

// Letters of a text the text index is asked for: it reads a list of rows per three letters, so a
// text of thousands costs thousands of reads; the rows its start finds are tested whole.
constexpr qsizetype kIndexedLetters = 32;

// A text-index query for the phrase in the columns (several: "{a b}"), the phrase quoted as a whole.
QString matchPhrase(const QStringList &columns, const QString &phrase)
{
    // Inside an FTS5 phrase a double quote is written twice. With that done, words such as OR or a
    // star in the typed text are part of the phrase and not query syntax.
    QString quoted = phrase;
    quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    const QString filter
        = columns.size() == 1 ? columns.first() : QLatin1Char('{') + columns.join(QLatin1Char(' ')) + QLatin1Char('}');
    // Both marks are replaced in a single pass, so a phrase that itself contains %1 is not
    // substituted again.
    return QStringLiteral("%1 : \"%2\"").arg(filter, quoted);
}

// Walks a predicate tree and writes one boolean SQL expression over the alias r. Each question
// mark appended to *sql needs its value appended to *binds in the same order, because parameters
// are matched by position alone. The pointers are borrowed. After a failure both outputs may hold
// a partial result and are to be thrown away.
struct Compiler
{
    const QmObjectModel &model;
    QByteArray *sql;
    QVariantList *binds;
    QString *error;
    // 0 for the predicate and the members of its top-level AND.
    int depth = 0;
    // A row set from the indexes limits the whole result.
    bool drivenByRows = false;
    // When false, rowSet() refuses CONTAINS and each such test runs qm_contains() on the row
    // instead.
    bool usesTextIndex = true;

    bool fail(const QString &message)
    {
        if (error)
            *error = message;
        return false;
    }

    // Expression of a key path (with the attribute it ends in), with the shadow column asked for.
    bool expression(const QmEntityDescription *entity, const QString &keyPath, char shadow, QByteArray *expr,
                    const QmAttributeDescription **attrOut)
    {
        // Only the first dot splits the path, and the remainder is looked up as one attribute
        // name, so a path can cross one relation and no more.
        const qsizetype dot = keyPath.indexOf(QLatin1Char('.'));
        if (dot < 0) {
            const QmAttributeDescription *attr = entity->attribute(keyPath);
            if (!attr)
                return fail(QStringLiteral("#store keypath %1 not found in entity %2").arg(keyPath, entity->name()));
            *attrOut = attr;
            *expr = qmValueExpression(*attr, "r", shadow);
            return true;
        }
        const QString relation = keyPath.left(dot);
        const QString rest = keyPath.mid(dot + 1);
        const QmAttributeDescription *rel = entity->attribute(relation);
        if (!rel || rel->relatedEntity.isEmpty())
            return fail(QStringLiteral("#store keypath %1 is no to-one relation of entity %2").arg(keyPath, entity->name()));
        const QmEntityDescription *target = model.entity(rel->relatedEntity);
        const QmAttributeDescription *attr = target ? target->attribute(rest) : nullptr;
        if (!attr)
            return fail(QStringLiteral("#store keypath %1 not found in entity %2").arg(keyPath, rel->relatedEntity));
        *attrOut = attr;
        // The related record is read by a scalar subquery under its own alias x, which cannot
        // clash with the outer r. If no record matches, the subquery yields NULL and the test
        // treats the attribute as null.
        QByteArray inner = "(SELECT " + qmValueExpression(*attr, "x", shadow) + " FROM records x WHERE x.uid = "
            + qmValueExpression(*rel, "r") + " AND x._entity IN (";
        bool first = true;
        // The related record may be of the target entity or one of its subentities, so all their
        // names are accepted. Each name is a parameter, and the caller must add them again for
        // each use of the expression.
        for (const QmEntityDescription *e : target->selfAndSubentities()) {
            inner += first ? "?" : ",?";
            first = false;
            binds->append(e->name());
        }
        inner += ") LIMIT 1)";
        *expr = inner;
        return true;
    }

    bool compile(const QmPredicate &p, const QmEntityDescription *entity)
    {
        const QmPredicate::Node &n = *p.node();
        switch (n.type) {
        case QmPredicate::Type::True: *sql += '1'; return true;
        case QmPredicate::Type::False: *sql += '0'; return true;
        case QmPredicate::Type::Not: {
            *sql += "(NOT ";
            // Below a NOT the rows found by an index are those to leave out, so they must not
            // count as limiting the result. The negation itself is exact because the tests written
            // here yield 0 or 1 and not NULL.
            ++depth;
            const bool ok = compile(n.children.first(), entity);
            --depth;
            if (!ok)
                return false;
            *sql += ')';
            return true;
        }
        case QmPredicate::Type::And:
        case QmPredicate::Type::Or: {
            // Nested groups of the same kind are one list.
            QList<QmPredicate> children;
            // Expands groups of the same kind at any depth and keeps their order: a OR (b OR c)
            // becomes a, b, c. A group of the other kind stays one member.
            std::function<void(const QmPredicate &)> flatten = [&](const QmPredicate &c) {
                if (c.node()->type == n.type)
                    for (const QmPredicate &g : c.node()->children)
                        flatten(g);
                else
                    children << c;
            };
            for (const QmPredicate &c : n.children)
                flatten(c);
            const bool top = depth == 0;
            QList<QmPredicate> rest = children;
            if (n.type == QmPredicate::Type::Or) {
                // Alternatives the indexes answer are one set of rows: one query of the text index
                // (each term's trigram lists read once for all its texts) and the rows of the
                // indexed keys. When every alternative is one, SQLite starts from those rows
                // instead of reading every row.
                RowSet set;
                rest.clear();
                for (const QmPredicate &c : children) {
                    if (std::optional<RowSet> one = rowSet(c, entity))
                        set.add(*one);
                    else
                        rest << c;
                }
                // With no alternative left over, the row set is the whole OR. If others remain, it
                // is only one side of the OR, other rows can match too, and drivenByRows must not
                // be set.
                if (!set.isEmpty() && rest.isEmpty()) {
                    emitRowSet(set);
                    drivenByRows = drivenByRows || top;
                    return true;
                }
                if (!set.isEmpty()) {
                    *sql += '(';
                    // Written before the remaining alternatives, so its parameters come first in
                    // both text and list. The parenthesis opened here is closed after those
                    // alternatives, when their count shows that some were taken out.
                    emitRowSet(set);
                    *sql += " OR ";
                }
            }
            // SQLite parses "a AND b AND c" one level deeper per member and refuses a tree over
            // 1000 levels (a search of that many words): long lists are split into halves.
            std::function<bool(qsizetype, qsizetype)> members = [&](qsizetype from, qsizetype to) {
                const char *op = n.type == QmPredicate::Type::And ? " AND " : " OR ";
                *sql += '(';
                // Halving makes the depth grow with the logarithm of the length: 1000 members
                // split four times, into lists of 62 or 63.
                if (to - from > kFlatMembers) {
                    const qsizetype half = from + (to - from) / 2;
                    if (!members(from, half))
                        return false;
                    *sql += op;
                    if (!members(half, to))
                        return false;
                } else {
                    for (qsizetype i = from; i < to; ++i) {
                        if (i != from)
                            *sql += op;
                        // The members of a top-level AND are top-level too: a row set among them drives.
                        const int saved = depth;
                        // Members of an OR go one level deeper even at the top, since a single
                        // alternative does not limit the result. The old depth is restored before
                        // leaving, on failure as well.
                        depth = n.type == QmPredicate::Type::And && top ? 0 : depth + 1;
                        const bool ok = compile(rest.at(i), entity);
                        depth = saved;
                        if (!ok)
                            return false;
                    }
                }
                *sql += ')';
                return true;
            };
            if (!members(0, rest.size()))
                return false;
            if (rest.size() != children.size())
                *sql += ')';
            return true;
        }
        case QmPredicate::Type::Comparison: break;
        }
        // Equality on an indexed key drives only at the top: elsewhere the plain test is cheaper.
        if (n.op == QmPredicate::Operator::Contains || depth == 0) {
            // Only comparisons arrive here. If rowSet() declines, comparison() writes a test with
            // the same outcome, evaluated on each row.
            if (std::optional<RowSet> set = rowSet(p, entity)) {
                emitRowSet(*set);
                drivenByRows = drivenByRows || depth == 0;
                return true;
            }
        }
        return comparison(n, entity);
    }

    // Rows given by indexes: text-index terms (each "<columns> : <phrase>") and SELECTs of rowids
    // over ordinary indexes, with their parameters. Exactly the rows the predicate is true for
    // (among rows of the entity).
    struct RowSet
    {
        QList<std::pair<QString, QString>> terms; // (index column, phrase)
        QByteArray selects;
        // Parameters of `selects` only; the phrases in `terms` are bound by emitRowSet().
        QVariantList binds;
        bool isEmpty() const { return terms.isEmpty() && selects.isEmpty(); }
        void add(const RowSet &other)
        {
            terms += other.terms;
            // Duplicate rows do no harm under IN, so UNION ALL is enough and spares the sorting a
            // plain UNION would need. The parameters are appended in the same order as the
            // SELECTs.
            if (!other.selects.isEmpty())
                selects += (selects.isEmpty() ? "" : " UNION ALL ") + other.selects;
            binds += other.binds;
        }
    };

    // The row set of a comparison or an alternative the indexes answer as a whole, if any:
    // CONTAINS[c]/[d] of three letters or more (no NUL) on a text-indexed attribute, CONTAINS of three
    // or more on an exactly indexed one, == and IN (without null) on an indexed attribute, and an OR of such.
    std::optional<RowSet> rowSet(const QmPredicate &p, const QmEntityDescription *entity)
    {
        const QmPredicate::Node &n = *p.node();
        if (n.type == QmPredicate::Type::Or) {
            // One alternative without an index spoils the whole set: leaving it out would lose
            // rows that only it matches.
            RowSet all;
            for (const QmPredicate &c : n.children) {
                std::optional<RowSet> one = rowSet(c, entity);
                if (!one)
                    return std::nullopt;
                all.add(*one);
            }
            return all.isEmpty() ? std::nullopt : std::optional(all);
        }
        if (n.type == QmPredicate::Type::And) {
            // A conjunction with an order test on an indexed key: its rows, found from that index.
            bool ranged = false;
            for (const QmPredicate &c : n.children) {
                const QmPredicate::Node &m = *c.node();
                const QmAttributeDescription *a = m.type == QmPredicate::Type::Comparison && !m.keyPath.contains(QLatin1Char('.'))
                    ? entity->attribute(m.keyPath) : nullptr;
                ranged = ranged || (a && model.isIndexed(a->name) && a->kind == QmAttributeKind::Decimal
                    && (m.op == QmPredicate::Operator::Greater || m.op == QmPredicate::Operator::GreaterOrEqual
                        || m.op == QmPredicate::Operator::Less || m.op == QmPredicate::Operator::LessOrEqual));
            }
            // Without a range on an indexed Decimal the conjunction gains nothing as a row set and
            // is left to the ordinary path.
            if (!ranged)
                return std::nullopt;
            RowSet one;
            QByteArray where;
            // Compiles the conjunction into buffers of its own, so nothing reaches the outer SQL
            // if it fails. Depth 1 keeps equality tests plain here and stops the inner result from
            // claiming to drive the outer one.
            Compiler inner{model, &where, &one.binds, error};
            inner.depth = 1;
            inner.usesTextIndex = usesTextIndex;
            if (!inner.compile(p, entity))
                return std::nullopt;
            // The inner alias r hides the outer one, so the subquery stands alone and does not
            // depend on the outer row.
            one.selects = "SELECT r._id FROM records r WHERE " + where;
            return one;
        }
        if (n.type != QmPredicate::Type::Comparison || n.keyPath.contains(QLatin1Char('.')))
            return std::nullopt;
        const QmAttributeDescription *attr = entity->attribute(n.keyPath);
        if (!attr)
            return std::nullopt;
        using Op = QmPredicate::Operator;
        const bool fold = n.options & (QmPredicate::CaseInsensitive | QmPredicate::DiacriticInsensitive);
        if (n.op == Op::Contains && attr->kind == QmAttributeKind::Text) {
            if (!usesTextIndex)
                return std::nullopt;
            const bool folded = fold && model.isTextIndexed(attr->name);
            const bool exact = !fold && model.isExactTextIndexed(attr->name);
            // Length is counted in code points, not UTF-16 units. An emoji followed by one letter
            // has three units but only two characters, too few for a trigram, and is left to the
            // plain test.
            QVariant v;
            // FTS5 reads its query only up to a NUL ("unterminated string"): such text is scanned.
            if ((!folded && !exact) || !qmSqlValue(*attr, n.value, fold, false, &v) || !v.isValid()
                || v.toString().toUcs4().size() < 3 || v.toString().contains(QChar(0)))
                return std::nullopt;
            RowSet one;
            const QString column = (folded ? QStringLiteral("t_") : QStringLiteral("x_")) + attr->name;
            const QList<uint> letters = v.toString().toUcs4();
            // Up to 32 letters the phrase alone decides. For a text of 40, the first 32 find
            // candidate rows and qm_contains() then checks all 40 on those rows only.
            if (letters.size() <= kIndexedLetters) {
                one.terms << std::pair { column, v.toString() };
                return one;
            }
            // The same test as the plain comparison's, on the rows the text's start finds.
            one.selects = "SELECT x._id FROM records x WHERE x._id IN (SELECT rowid FROM records_text WHERE records_text "
                          "MATCH ?) AND COALESCE(qm_contains("
                + qmValueExpression(*attr, "x", fold ? 'f' : 0) + ",?),0)";
            const QString start = QString::fromUcs4(reinterpret_cast<const char32_t *>(letters.constData()), kIndexedLetters);
            // The MATCH query comes first and the full text second, in the order of their question
            // marks in the SELECT.
            one.binds << matchPhrase({ column }, start) << v;
            return one;
        }
        if ((n.op != Op::Equal && n.op != Op::In) || !model.isIndexed(attr->name) || fold || attr->kind == QmAttributeKind::Decimal)
            return std::nullopt;
        const QVariantList values = n.op == Op::In ? n.value.toList() : QVariantList { n.value };
        RowSet one;
        // A value that does not fit the kind also ends the attempt without a message. The same
        // predicate then goes to comparison(), which meets the value again and reports it.
        for (const QVariant &e : values) {
            QVariant v;
            if (!qmSqlValue(*attr, e, false, false, &v) || !v.isValid())
                return std::nullopt; // null compares otherwise; the plain comparison handles it
            one.binds << v;
        }
        // An IN with an empty list has no rows to look up; comparison() writes it as false.
        if (one.binds.isEmpty())
            return std::nullopt;
        QByteArray marks;
        for (qsizetype i = 0; i < one.binds.size(); ++i)
            marks += i ? ",?" : "?";
        one.selects = "SELECT _id FROM records WHERE " + qmColumn(attr->name) + " IN (" + marks + ")";
        return one;
    }

    // "r._id IN (...)": the text index queried once with every term (the columns of one phrase
    // joined into one column filter; typed text only inside a quoted phrase, bound), then the
    // selects over ordinary indexes.
    void emitRowSet(const RowSet &set)
    {
        QByteArray inner;
        if (!set.terms.isEmpty()) {
            // The list keeps phrases in order of first appearance, which the hash does not. Terms
            // (t_a, foo), (t_b, foo) and (t_a, bar) become {t_a t_b} : "foo" OR t_a : "bar".
            QStringList phrases;
            QHash<QString, QStringList> columnsOf;
            for (const auto &[column, phrase] : set.terms) {
                if (!columnsOf.contains(phrase))
                    phrases << phrase;
                if (!columnsOf[phrase].contains(column))
                    columnsOf[phrase] << column;
            }
            QStringList query;
            for (const QString &phrase : phrases)
                query << matchPhrase(columnsOf[phrase], phrase);
            inner = "SELECT rowid FROM records_text WHERE records_text MATCH ?";
            // The whole query is one parameter. It has to be added before those of the SELECTs,
            // which stand after it in the text.
            binds->append(query.join(QStringLiteral(" OR ")));
        }
        if (!set.selects.isEmpty()) {
            inner += (inner.isEmpty() ? "" : " UNION ALL ") + set.selects;
            binds->append(set.binds);
        }
        *sql += "(r._id IN (" + inner + "))";
    }

    bool comparison(const QmPredicate::Node &n, const QmEntityDescription *entity)
    {
        using Op = QmPredicate::Operator;
        // The attribute's kind decides the column, so look it up first.
        const QmAttributeDescription *attr = nullptr;
        // The first pass only finds out which attribute the path ends in; its text and parameters
        // are dropped. The second builds the expression that is used, with the shadow column
        // chosen from the attribute's kind and the operator.
        QByteArray probe;
        QVariantList scratch;
        {
            Compiler c{model, &probe, &scratch, error};
            if (!c.expression(entity, n.keyPath, 0, &probe, &attr))
                return false;
        }
        const bool text = attr->kind == QmAttributeKind::Text;
        const bool fold = text && (n.options & (QmPredicate::CaseInsensitive | QmPredicate::DiacriticInsensitive));
        const bool ordering = n.op == Op::Less || n.op == Op::LessOrEqual || n.op == Op::Greater || n.op == Op::GreaterOrEqual;
        // Decimal text does not order by value, since "10" sorts before "9", so order tests
        // compare the sort key on both sides. Equality keeps to the main column.
        const bool numeric = attr->kind == QmAttributeKind::Decimal && ordering;
        if ((n.op == Op::Contains || n.op == Op::BeginsWith) && !text)
            return fail(QStringLiteral("#store CONTAINS and BEGINSWITH need a text attribute: %1").arg(n.keyPath));
        QByteArray expr;
        QVariantList exprBinds;
        {
            Compiler c{model, &probe, &exprBinds, error};
            if (!c.expression(entity, n.keyPath, fold ? 'f' : (numeric ? 'k' : 0), &expr, &attr))
                return false;
        }
        // The expression's own parameters (a relation's entity names) go with each use of it.
        auto emit = [&](const QByteArray &before, const QByteArray &after) {
            *sql += before + expr + after;
            binds->append(exprBinds);
        };
        // Converts the operand with the same fold and numeric choice as the expression; otherwise
        // a folded column would be compared with unfolded text.
        auto value = [&](const QVariant &raw, QVariant *out) {
            if (!qmSqlValue(*attr, raw, fold, numeric, out))
                return fail(QStringLiteral("#store value %1 does not fit %2").arg(raw.toString(), n.keyPath));
            return true;
        };
        if (n.op == Op::In) {
            // SQL's IN cannot match NULL, so nulls are taken out and tested apart. The list 1,
            // null, 3 becomes (COALESCE(x IN (?,?),0) OR x IS NULL), a list of only null becomes
            // (0 OR x IS NULL), and an empty one (0).
            const QVariantList list = n.value.toList();
            bool hasNull = false;
            QVariantList vals;
            for (const QVariant &e : list) {
                QVariant v;
                if (!value(e, &v))
                    return false;
                if (v.isValid())
                    vals.append(v);
                else
                    hasNull = true;
            }
            *sql += '(';
            if (!vals.isEmpty()) {
                QByteArray marks;
                for (int i = 0; i < vals.size(); ++i)
                    marks += i ? ",?" : "?";
                emit("COALESCE(", " IN (" + marks + "),0)");
                binds->append(vals);
            } else {
                *sql += '0';
            }
            if (hasNull)
                emit(" OR ", " IS NULL");
            *sql += ')';
            return true;
        }
        QVariant v;
        if (!value(n.value, &v))
            return false;
        switch (n.op) {
        case Op::Equal:
        case Op::NotEqual:
            if (!v.isValid()) {
                emit("(", n.op == Op::Equal ? " IS NULL)" : " IS NOT NULL)");
                return true;
            }
            // IS treats NULL as an ordinary value where = would yield NULL. A row without the
            // attribute is therefore different from any given value, and IS NOT selects it.
            emit("(", n.op == Op::Equal ? " IS ?)" : " IS NOT ?)");
            binds->append(v);
            return true;
        case Op::Less:
        case Op::LessOrEqual:
        case Op::Greater:
        case Op::GreaterOrEqual: {
            // Nothing is less or greater than null, so the test is false for every row.
            if (!v.isValid()) {
                *sql += '0';
                return true;
            }
            // Two-valued like COALESCE(x < ?, 0), but a form an index on x answers.
            const char *op = n.op == Op::Less ? " < ?)" : n.op == Op::LessOrEqual ? " <= ?)" : n.op == Op::Greater ? " > ?)" : " >= ?)";
            // The expression appears twice, and so do its parameters. For a relation to an entity
            // with one subentity that makes two names, the same two names, then the value: five in
            // all.
            emit("(", " IS NOT NULL AND ");
            emit("", op);
            binds->append(v);
            return true;
        }
        case Op::Contains:
        case Op::BeginsWith:
            if (!v.isValid()) {
                *sql += '0';
                return true;
            }
            // qm_contains is not built into SQLite, so it has to be registered on the connection
            // before this SQL is prepared. For BEGINSWITH, instr() counts from 1 and gives 0 when
            // nothing is found; 1 therefore means a match at the start, and % or _ in the text
            // have no special meaning.
            if (n.op == Op::Contains)
                emit("COALESCE(qm_contains(", ",?),0)");
            else
                emit("COALESCE(instr(", ",?) = 1,0)");
            binds->append(v);
            return true;
        case Op::In: break;
        }
        return false;
    }
};

} // namespace

// Appends a condition for a WHERE clause over records aliased as r, with its parameters in order.
// The condition does not test the entity of r itself, so the caller has to add that. drivenByRows
// may be null; it is set to true only on success and when an index row set limits the whole
// result.
bool qmCompilePredicate(const QmPredicate &predicate, const QmEntityDescription *entity, const QmObjectModel &model,
                        QByteArray *sql, QVariantList *binds, QString *error, bool *drivenByRows, bool usesTextIndex)
{
    Compiler c{model, sql, binds, error};
    c.usesTextIndex = usesTextIndex;
    const bool ok = c.compile(predicate, entity);
    if (drivenByRows)
        *drivenByRows = ok && c.drivenByRows;
    return ok;
}

// Appends a complete ORDER BY clause. Keys are attributes of the entity itself, without relation
// paths, so no parameters arise. If `terms` is given, it receives the bare expressions without
// direction and without the final row id.
bool qmCompileSort(const QList<QmSortDescriptor> &sort, const QmEntityDescription *entity, QByteArray *sql,
    QString *error, QList<QByteArray> *terms)
{
    *sql += " ORDER BY ";
    for (const QmSortDescriptor &s : sort) {
        const QmAttributeDescription *attr = entity->attribute(s.key);
        if (!attr) {
            if (error)
                *error = QStringLiteral("#store sort key %1 not found in entity %2").arg(s.key, entity->name());
            return false;
        }
        // Text sorts by its natural key only on request, otherwise by the stored text. Decimal has
        // to use its key in any case, because its text does not order by value.
        char shadow = 0;
        if (attr->kind == QmAttributeKind::Text && s.natural)
            shadow = 's';
        else if (attr->kind == QmAttributeKind::Decimal)
            shadow = 'k';
        const QByteArray term = qmValueExpression(*attr, "r", shadow);
        if (terms)
            terms->append(term);
        *sql += term + (s.ascending ? " ASC, " : " DESC, ");
    }
    *sql += "r._id";
    // The row id added last settles ties, so equal keys come back in a fixed order. It also takes
    // up the trailing comma: one descending natural key on name gives ORDER BY r."name__s" DESC,
    // r._id, and an empty list gives ORDER BY r._id.
    return true;
}
