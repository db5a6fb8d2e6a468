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
    finalizeAll();
    if (db)
        sqlite3_close_v2(db);
}

void QmStoreConnection::finalizeAll()
{
    for (sqlite3_stmt *s : std::as_const(m_cache))
        sqlite3_finalize(s);
    m_cache.clear();
}

sqlite3_stmt *QmStoreConnection::prepare(const QByteArray &sql, QString *error)
{
    if (!db) {
        if (error)
            *error = QStringLiteral("store is closed");
        return nullptr;
    }
    if (sqlite3_stmt *s = m_cache.value(sql)) {
        sqlite3_reset(s);
        sqlite3_clear_bindings(s);
        return s;
    }
    sqlite3_stmt *s = nullptr;
    if (sqlite3_prepare_v3(db, sql.constData(), int(sql.size()), SQLITE_PREPARE_PERSISTENT, &s, nullptr) != SQLITE_OK) {
        if (error)
            *error = lastError();
        sqlite3_finalize(s);
        return nullptr;
    }
    // Predicates vary in shape; keep the cache bounded.
    if (m_cache.size() > 400)
        finalizeAll();
    m_cache.insert(sql, s);
    return s;
}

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
        sqlite3_free(message);
        return false;
    }
    return true;
}

QString QmStoreConnection::lastError() const
{
    return db ? QString::fromUtf8(sqlite3_errmsg(db)) : QStringLiteral("store is closed");
}

void qmBindValue(sqlite3_stmt *stmt, int index, const QVariant &value)
{
    switch (value.metaType().id()) {
    case QMetaType::LongLong: sqlite3_bind_int64(stmt, index, value.toLongLong()); break;
    case QMetaType::Int:
    case QMetaType::Bool: sqlite3_bind_int64(stmt, index, value.toLongLong()); break;
    case QMetaType::Double: sqlite3_bind_double(stmt, index, value.toDouble()); break;
    case QMetaType::QString: {
        const QByteArray utf8 = value.toString().toUtf8();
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

bool qmBindValues(sqlite3_stmt *stmt, const QVariantList &values, int first)
{
    for (int i = 0; i < values.size(); ++i)
        qmBindValue(stmt, first + i, values[i]);
    return true;
}

QByteArray qmColumn(const QString &name)
{
    return '"' + name.toLatin1() + '"';
}

QByteArray qmShadowColumn(const QString &name, char kind)
{
    return '"' + name.toLatin1() + "__" + kind + '"';
}

namespace {

// SQL-level form of one present in-memory value.
QVariant storedForm(QmAttributeKind kind, const QVariant &v)
{
    switch (kind) {
    case QmAttributeKind::Text: return v.toString();
    case QmAttributeKind::Int16:
    case QmAttributeKind::Int32:
    case QmAttributeKind::Int64: return v.toLongLong();
    case QmAttributeKind::Bool: return qint64(v.toBool());
    case QmAttributeKind::Float:
    case QmAttributeKind::Double: return v.toDouble();
    case QmAttributeKind::Decimal: return v.value<Decimal>().toString();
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

} // namespace

void qmAppendStoredValues(const QmAttributeDescription &attr, const QVariant &value, QVariantList &out)
{
    const QVariant v = (value.isValid() && !isNaNDecimal(value)) || attr.optional ? value : attr.defaultValue;
    if (!v.isValid() || isNaNDecimal(v)) {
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
        if (qmFoldingKeepsText(text)) {
            out.append(QVariant());
        } else {
            const QString folded = qmFoldedText(text);
            out.append(folded == text ? QVariant() : QVariant(folded));
        }
        out.append(qmNaturalSortKey(text));
    } else if (attr.kind == QmAttributeKind::Decimal) {
        out.append(QString::fromLatin1(qmDecimalSortKey(v.value<Decimal>())));
    }
}

int qmBindStored(sqlite3_stmt *stmt, int index, const QmAttributeDescription &attr, const QVariant &value,
                 std::vector<QByteArray> &keep)
{
    const QVariant &v = (value.isValid() && !isNaNDecimal(value)) || attr.optional ? value : attr.defaultValue;
    const int shadows = attr.kind == QmAttributeKind::Text ? 2 : attr.kind == QmAttributeKind::Decimal ? 1 : 0;
    if (!v.isValid() || isNaNDecimal(v)) {
        for (int i = 0; i <= shadows; ++i)
            sqlite3_bind_null(stmt, index + i);
        return index + 1 + shadows;
    }
    // Bytes bound as static stay alive in `keep` until the statement has run.
    auto bindText = [&](int i, QByteArray bytes, bool blob) {
        keep.push_back(std::move(bytes));
        const QByteArray &b = keep.back();
        if (blob)
            sqlite3_bind_blob(stmt, i, b.constData(), int(b.size()), SQLITE_STATIC);
        else
            sqlite3_bind_text(stmt, i, b.constData(), int(b.size()), SQLITE_STATIC);
    };
    switch (attr.kind) {
    case QmAttributeKind::Text: {
        const QString &text = *static_cast<const QString *>(v.constData());
        const qsizetype n = text.size();
        const QChar *p = text.constData();
        bool ascii = true, upper = false;
        for (qsizetype i = 0; i < n && ascii; ++i) {
            const char16_t u = p[i].unicode();
            ascii = u < 0x80;
            upper = upper || (u >= 'A' && u <= 'Z');
        }
        if (ascii) {
            QByteArray bytes(n, Qt::Uninitialized);
            char *b = bytes.data();
            for (qsizetype i = 0; i < n; ++i)
                b[i] = char(p[i].unicode());
            if (upper) {
                QByteArray folded(n, Qt::Uninitialized);
                char *f = folded.data();
                for (qsizetype i = 0; i < n; ++i)
                    f[i] = b[i] >= 'A' && b[i] <= 'Z' ? char(b[i] + 32) : b[i];
                bindText(index + 2, qmNaturalSortKey(text), true);
                bindText(index + 1, std::move(folded), false);
            } else {
                sqlite3_bind_null(stmt, index + 1);
                bindText(index + 2, qmNaturalSortKey(text), true);
            }
            bindText(index, std::move(bytes), false);
            return index + 3;
        }
        bindText(index, text.toUtf8(), false);
        const QString folded = qmFoldedText(text);
        if (folded == text)
            sqlite3_bind_null(stmt, index + 1);
        else
            bindText(index + 1, folded.toUtf8(), false);
        bindText(index + 2, qmNaturalSortKey(text), true);
        return index + 3;
    }
    case QmAttributeKind::Decimal: {
        const Decimal &d = *static_cast<const Decimal *>(v.constData());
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
    case QmAttributeKind::Data: bindText(index, *static_cast<const QByteArray *>(v.constData()), true); break;
    }
    return index + 1;
}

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
    const int type = sqlite3_column_type(stmt, column);
    if (type == SQLITE_NULL)
        return {};
    switch (kind) {
    case QmAttributeKind::Text: {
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
        return QByteArray(p, sqlite3_column_bytes(stmt, column));
    }
    }
    return {};
}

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

QByteArray qmValueExpression(const QmAttributeDescription &attr, const char *alias, char shadow)
{
    const QByteArray a = QByteArray(alias) + '.';
    if (shadow == 'f')
        return "COALESCE(" + a + qmShadowColumn(attr.name, 'f') + ',' + a + qmColumn(attr.name) + ')';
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

struct Compiler
{
    const QmObjectModel &model;
    QByteArray *sql;
    QVariantList *binds;
    QString *error;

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
        QByteArray inner = "(SELECT " + qmValueExpression(*attr, "x", shadow) + " FROM records x WHERE x.uid = "
            + qmValueExpression(*rel, "r") + " AND x._entity IN (";
        bool first = true;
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
        case QmPredicate::Type::Not:
            *sql += "(NOT ";
            if (!compile(n.children.first(), entity))
                return false;
            *sql += ')';
            return true;
        case QmPredicate::Type::And:
        case QmPredicate::Type::Or: {
            // Alternatives that look for one term in several indexed texts become one index query
            // over those columns: the index then reads each trigram's list once, not once per column.
            // Nested alternatives are one list of alternatives.
            QList<QmPredicate> children;
            std::function<void(const QmPredicate &)> flatten = [&](const QmPredicate &c) {
                if (n.type == QmPredicate::Type::Or && c.node()->type == QmPredicate::Type::Or)
                    for (const QmPredicate &g : c.node()->children)
                        flatten(g);
                else
                    children << c;
            };
            for (const QmPredicate &c : n.children)
                flatten(c);
            QList<std::optional<std::pair<QString, QString>>> indexed;
            if (n.type == QmPredicate::Type::Or)
                for (const QmPredicate &c : children)
                    indexed << indexedTerm(c, entity);
            QSet<QString> emittedTerms;
            *sql += '(';
            bool first = true;
            for (qsizetype i = 0; i < children.size(); ++i) {
                const auto term = i < indexed.size() ? indexed[i] : std::nullopt;
                if (term && emittedTerms.contains(term->second))
                    continue;
                if (!first)
                    *sql += n.type == QmPredicate::Type::And ? " AND " : " OR ";
                first = false;
                if (term) {
                    emittedTerms.insert(term->second);
                    QStringList columns;
                    for (qsizetype j = i; j < indexed.size(); ++j)
                        if (indexed[j] && indexed[j]->second == term->second
                            && !columns.contains(QStringLiteral("t_") + indexed[j]->first))
                            columns << QStringLiteral("t_") + indexed[j]->first;
                    QString phrase = term->second;
                    phrase.replace(QLatin1Char('"'), QStringLiteral("\"\""));
                    *sql += "(r._id IN (SELECT rowid FROM records_text WHERE records_text MATCH ?))";
                    binds->append(QStringLiteral("{%1} : \"%2\"").arg(columns.join(QLatin1Char(' ')), phrase));
                    continue;
                }
                if (!compile(children[i], entity))
                    return false;
            }
            *sql += ')';
            return true;
        }
        case QmPredicate::Type::Comparison: break;
        }
        return comparison(n, entity);
    }

    // The (attribute, folded term) of a comparison the text index answers: a case- or
    // accent-insensitive CONTAINS of three letters or more on an indexed attribute of the entity.
    std::optional<std::pair<QString, QString>> indexedTerm(const QmPredicate &p, const QmEntityDescription *entity)
    {
        const QmPredicate::Node &n = *p.node();
        if (n.type != QmPredicate::Type::Comparison || n.op != QmPredicate::Operator::Contains
            || n.keyPath.contains(QLatin1Char('.'))
            || !(n.options & (QmPredicate::CaseInsensitive | QmPredicate::DiacriticInsensitive)))
            return std::nullopt;
        const QmAttributeDescription *attr = entity->attribute(n.keyPath);
        if (!attr || attr->kind != QmAttributeKind::Text || !model.isTextIndexed(attr->name))
            return std::nullopt;
        QVariant v;
        if (!qmSqlValue(*attr, n.value, true, false, &v) || !v.isValid() || v.toString().toUcs4().size() < 3)
            return std::nullopt;
        return std::pair { attr->name, v.toString() };
    }

    bool comparison(const QmPredicate::Node &n, const QmEntityDescription *entity)
    {
        using Op = QmPredicate::Operator;
        // The attribute's kind decides the column, so look it up first.
        const QmAttributeDescription *attr = nullptr;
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
        auto value = [&](const QVariant &raw, QVariant *out) {
            if (!qmSqlValue(*attr, raw, fold, numeric, out))
                return fail(QStringLiteral("#store value %1 does not fit %2").arg(raw.toString(), n.keyPath));
            return true;
        };
        if (n.op == Op::In) {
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
            emit("(", n.op == Op::Equal ? " IS ?)" : " IS NOT ?)");
            binds->append(v);
            return true;
        case Op::Less:
        case Op::LessOrEqual:
        case Op::Greater:
        case Op::GreaterOrEqual: {
            if (!v.isValid()) {
                *sql += '0';
                return true;
            }
            const char *op = n.op == Op::Less ? " < ?,0)" : n.op == Op::LessOrEqual ? " <= ?,0)" : n.op == Op::Greater ? " > ?,0)" : " >= ?,0)";
            emit("COALESCE(", op);
            binds->append(v);
            return true;
        }
        case Op::Contains:
        case Op::BeginsWith:
            if (!v.isValid()) {
                *sql += '0';
                return true;
            }
            // A folded search of three letters or more in an indexed text: the trigram index
            // answers it (a phrase of the whole term, bound like every value).
            if (n.op == Op::Contains && fold && !n.keyPath.contains(QLatin1Char('.')) && model.isTextIndexed(attr->name)
                && v.toString().toUcs4().size() >= 3) {
                QString term = v.toString();
                term.replace(QLatin1Char('"'), QStringLiteral("\"\""));
                *sql += "(r._id IN (SELECT rowid FROM records_text WHERE records_text MATCH ?))";
                binds->append(QStringLiteral("t_%1 : \"%2\"").arg(attr->name, term));
                return true;
            }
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

bool qmCompilePredicate(const QmPredicate &predicate, const QmEntityDescription *entity, const QmObjectModel &model,
                        QByteArray *sql, QVariantList *binds, QString *error)
{
    Compiler c{model, sql, binds, error};
    return c.compile(predicate, entity);
}

bool qmCompileSort(const QList<QmSortDescriptor> &sort, const QmEntityDescription *entity, QByteArray *sql,
                   QString *error)
{
    *sql += " ORDER BY ";
    for (const QmSortDescriptor &s : sort) {
        const QmAttributeDescription *attr = entity->attribute(s.key);
        if (!attr) {
            if (error)
                *error = QStringLiteral("#store sort key %1 not found in entity %2").arg(s.key, entity->name());
            return false;
        }
        char shadow = 0;
        if (attr->kind == QmAttributeKind::Text && s.natural)
            shadow = 's';
        else if (attr->kind == QmAttributeKind::Decimal)
            shadow = 'k';
        *sql += qmValueExpression(*attr, "r", shadow) + (s.ascending ? " ASC, " : " DESC, ");
    }
    *sql += "r._id";
    return true;
}
