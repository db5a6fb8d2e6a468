/*
 * Builds immutable predicate trees, prints them for logs and evaluates them against one record in
 * memory. The factories fill a node and then hand it out behind a pointer to const, so predicates
 * share subtrees instead of copying them. Evaluation walks down from the root; at a comparison it
 * resolves the key path through the entity description, coerces both sides to the attribute's
 * kind, folds text when asked and passes the results to qmCompareValues(). That function expects
 * present values, so absent sides are settled before it is called.
 */
#include "platform/objectstore/QmPredicate.h"

#include "foundation/Decimal.h"
#include "platform/objectstore/QmManagedObject.h"
#include "platform/objectstore/QmManagedObjectContext.h"
#include "platform/objectstore/QmPredicateNode.h"
#include "platform/objectstore/QmTextFolding.h"

#include <QDateTime>

namespace {

// The node is writable only inside this function. Behind the pointer to const it can no longer
// change, which lets predicates on several threads share it without a lock.
std::shared_ptr<const QmPredicate::Node> makeNode(QmPredicate::Type type)
{
    auto n = std::make_shared<QmPredicate::Node>();
    n->type = type;
    return n;
}

// True for an empty variant, for a typed variant that was never given a value, and for a nullptr.
// In Qt 6 a variant that holds a null QString is none of these, so such a text counts as present.
bool isNullish(const QVariant &v)
{
    return !v.isValid() || v.isNull() || v.metaType().id() == QMetaType::Nullptr;
}

QString opText(QmPredicate::Operator op)
{
    switch (op) {
    case QmPredicate::Operator::Equal: return QStringLiteral("==");
    case QmPredicate::Operator::NotEqual: return QStringLiteral("!=");
    case QmPredicate::Operator::Less: return QStringLiteral("<");
    case QmPredicate::Operator::LessOrEqual: return QStringLiteral("<=");
    case QmPredicate::Operator::Greater: return QStringLiteral(">");
    case QmPredicate::Operator::GreaterOrEqual: return QStringLiteral(">=");
    case QmPredicate::Operator::Contains: return QStringLiteral("CONTAINS");
    case QmPredicate::Operator::BeginsWith: return QStringLiteral("BEGINSWITH");
    case QmPredicate::Operator::In: return QStringLiteral("IN");
    }
    return {};
}

// For reading only: quotes inside a text are not escaped, so the result cannot be parsed back.
// List elements go through the same rules recursively.
QString valueText(const QVariant &v)
{
    if (isNullish(v))
        return QStringLiteral("nil");
    if (v.metaType().id() == QMetaType::QString)
        return QLatin1Char('"') + v.toString() + QLatin1Char('"');
    if (v.metaType().id() == QMetaType::QVariantList || v.metaType().id() == QMetaType::QStringList) {
        QStringList parts;
        for (const QVariant &e : v.toList())
            parts.append(valueText(e));
        return QLatin1Char('{') + parts.join(QStringLiteral(", ")) + QLatin1Char('}');
    }
    if (v.metaType().id() == QMetaType::QDateTime)
        return v.toDateTime().toString(Qt::ISODateWithMs);
    if (v.metaType().id() == qMetaTypeId<Decimal>())
        return v.value<Decimal>().toString();
    return v.toString();
}

// The attribute a key path ends in and the value it reads on the object (absent when the relation
// leads nowhere).
bool resolve(const QmManagedObject *object, const QString &keyPath, const QmAttributeDescription **attr, QVariant *value)
{
    // A false result means the path does not fit the model, or a relation has no context to be
    // looked up in. True with an invalid value means the path fits but there is nothing to read.
    // evaluate() depends on the difference: the first makes the comparison false, the second is
    // compared as absent.
    const QmEntityDescription *entity = object->entity();
    if (!entity)
        return false;
    // Only the first dot splits, so at most one relation is followed: "contact.title" gives
    // "contact" and "title", while "a.b.c" would look for an attribute named "b.c".
    const qsizetype dot = keyPath.indexOf(QLatin1Char('.'));
    if (dot < 0) {
        *attr = entity->attribute(keyPath);
        if (!*attr)
            return false;
        *value = object->value(entity->attributeIndex(keyPath));
        return true;
    }
    const QString relation = keyPath.left(dot);
    const QString rest = keyPath.mid(dot + 1);
    const QmAttributeDescription *rel = entity->attribute(relation);
    if (!rel || rel->relatedEntity.isEmpty() || !object->context())
        return false;
    // The attribute comes from the relation's declared entity, not from the related record, so its
    // kind is known even when there is no such record.
    const QmEntityDescription *target = object->context()->model()->entity(rel->relatedEntity);
    if (!target)
        return false;
    *attr = target->attribute(rest);
    if (!*attr)
        return false;
    *value = QVariant();
    const QString uid = object->value(relation).toString();
    // An absent uid ends here with the value still absent. An empty uid that is present goes on to
    // the lookup.
    if (uid.isEmpty() && object->value(relation).isNull())
        return true;
    QmManagedObject *related = object->context()->objectWithUid(uid);
    // A record of an unrelated entity, or a deleted one, is treated like no record: the value
    // stays absent and the path still counts as resolved.
    if (related && related->entity()->isKindOf(target) && !related->isDeleted())
        *value = related->value(rest);
    return true;
}

// Code-point order, the order SQLite's byte comparison of UTF-8 gives. UTF-16 units differ from it only
// where a surrogate (above U+FFFF) meets a unit from U+E000 up.
int compareCodePoints(const QString &a, const QString &b)
{
    const QChar *x = a.constData(), *y = b.constData();
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        char16_t c = x[i].unicode(), d = y[i].unicode();
        if (c == d)
            continue;
        // Both units are shifted so that surrogates land above U+E000..U+FFFF. For U+FF5E against
        // U+1F600, whose first unit is D83D, plain units would put the second first; here FF5E
        // becomes F75E and D83D becomes F83D, so U+FF5E is the smaller. If either unit is below
        // D800, the plain order is already right.
        if (c >= 0xD800 && d >= 0xD800) {
            c = c >= 0xE000 ? char16_t(c - 0x800) : char16_t(c + 0x2000);
            d = d >= 0xE000 ? char16_t(d - 0x800) : char16_t(d + 0x2000);
        }
        return c < d ? -1 : 1;
    }
    // The common part is equal, so the shorter text is a prefix of the other and sorts first: "ab"
    // before "abc".
    return (a.size() > b.size()) - (a.size() < b.size());
}

} // namespace

// An absent value must not get here: the conversions would turn it into a default, an absent
// integer into 0 for instance, and it would compare equal to a real 0.
int qmCompareValues(QmAttributeKind kind, const QVariant &a, const QVariant &b)
{
    switch (kind) {
    case QmAttributeKind::Text: return compareCodePoints(a.toString(), b.toString());
    case QmAttributeKind::Int16:
    case QmAttributeKind::Int32:
    case QmAttributeKind::Int64: {
        const qint64 x = a.toLongLong(), y = b.toLongLong();
        // Yields -1, 0 or 1. Returning x - y would overflow for distant values, such as the
        // largest qint64 and -1.
        return (x > y) - (x < y);
    }
    case QmAttributeKind::Bool: return int(a.toBool()) - int(b.toBool());
    case QmAttributeKind::Float:
    case QmAttributeKind::Double: {
        const double x = a.toDouble(), y = b.toDouble();
        return (x > y) - (x < y);
    }
    case QmAttributeKind::Decimal: return Decimal::totalOrder(a.value<Decimal>(), b.value<Decimal>());
    case QmAttributeKind::Date: {
        // Dates compare as instants, so 12:00+02:00 and 10:00 UTC are equal.
        const qint64 x = a.toDateTime().toMSecsSinceEpoch(), y = b.toDateTime().toMSecsSinceEpoch();
        return (x > y) - (x < y);
    }
    case QmAttributeKind::Data: {
        const QByteArray x = a.toByteArray(), y = b.toByteArray();
        return x < y ? -1 : (y < x ? 1 : 0);
    }
    }
    return 0;
}

QmPredicate::QmPredicate() : m_node(makeNode(Type::True)) {}

QmPredicate QmPredicate::truePredicate()
{
    // Callers share one node; C++ guarantees that a local static is initialised once, even when
    // threads race to the first call.
    static const QmPredicate p(makeNode(Type::True));
    return p;
}

QmPredicate QmPredicate::falsePredicate()
{
    static const QmPredicate p(makeNode(Type::False));
    return p;
}

QmPredicate QmPredicate::comparison(const QString &keyPath, Operator op, const QVariant &value, int options)
{
    auto n = std::make_shared<Node>();
    n->type = Type::Comparison;
    n->keyPath = keyPath;
    n->op = op;
    // A nullptr and a typed null both become the invalid QVariant, so later code sees one form of
    // nil. Elements inside a list are not normalised here.
    n->value = isNullish(value) ? QVariant() : value;
    // In then holds a QVariantList whichever list type the caller passed.
    if (op == Operator::In && value.metaType().id() == QMetaType::QStringList)
        n->value = value.toList();
    n->options = options;
    return QmPredicate(n);
}

QmPredicate QmPredicate::andPredicate(const QList<QmPredicate> &subpredicates)
{
    if (subpredicates.isEmpty())
        return truePredicate();
    // A single entry is returned unwrapped, so an And node has at least two children. The text
    // parser relies on this form: it refuses parentheses around one predicate.
    if (subpredicates.size() == 1)
        return subpredicates.first();
    auto n = std::make_shared<Node>();
    n->type = Type::And;
    n->children = subpredicates;
    return QmPredicate(n);
}

QmPredicate QmPredicate::orPredicate(const QList<QmPredicate> &subpredicates)
{
    if (subpredicates.isEmpty())
        return falsePredicate();
    // Same reduction as in andPredicate(), so Or nodes have two or more children as well.
    if (subpredicates.size() == 1)
        return subpredicates.first();
    auto n = std::make_shared<Node>();
    n->type = Type::Or;
    n->children = subpredicates;
    return QmPredicate(n);
}

QmPredicate QmPredicate::notPredicate(const QmPredicate &predicate)
{
    auto n = std::make_shared<Node>();
    n->type = Type::Not;
    n->children = {predicate};
    return QmPredicate(n);
}

// The accessors work on a node of any type; those that do not apply to it return the node
// defaults, for example an empty key path or Operator::Equal for an And.
QmPredicate::Type QmPredicate::type() const { return m_node->type; }
QString QmPredicate::keyPath() const { return m_node->keyPath; }
QmPredicate::Operator QmPredicate::op() const { return m_node->op; }
QVariant QmPredicate::value() const { return m_node->value; }
int QmPredicate::options() const { return m_node->options; }
QList<QmPredicate> QmPredicate::subpredicates() const { return m_node->children; }

QStringList QmPredicate::keyPaths() const
{
    QStringList out;
    if (m_node->type == Type::Comparison)
        out.append(m_node->keyPath);
    // Depth first, keeping the first occurrence of each path, so the order follows the tree.
    // Relation paths are listed whole, as "contact.title".
    for (const QmPredicate &c : m_node->children)
        for (const QString &k : c.keyPaths())
            if (!out.contains(k))
                out.append(k);
    return out;
}

QString QmPredicate::description() const
{
    switch (m_node->type) {
    case Type::True: return QStringLiteral("TRUEPREDICATE");
    case Type::False: return QStringLiteral("FALSEPREDICATE");
    // No parentheses are needed: a compound child brings its own, as in "NOT (a == 1 OR b == 2)".
    case Type::Not: return QStringLiteral("NOT ") + m_node->children.first().description();
    case Type::And:
    case Type::Or: {
        QStringList parts;
        for (const QmPredicate &c : m_node->children)
            parts.append(c.description());
        return QLatin1Char('(') + parts.join(m_node->type == Type::And ? QStringLiteral(" AND ") : QStringLiteral(" OR "))
            + QLatin1Char(')');
    }
    case Type::Comparison: {
        QString op = opText(m_node->op);
        if (m_node->options & (CaseInsensitive | DiacriticInsensitive)) {
            op += QLatin1Char('[');
            if (m_node->options & CaseInsensitive)
                op += QLatin1Char('c');
            if (m_node->options & DiacriticInsensitive)
                op += QLatin1Char('d');
            op += QLatin1Char(']');
        }
        return m_node->keyPath + QLatin1Char(' ') + op + QLatin1Char(' ') + valueText(m_node->value);
    }
    }
    return {};
}

bool QmPredicate::evaluate(const QmManagedObject *object) const
{
    const Node &n = *m_node;
    switch (n.type) {
    case Type::True: return true;
    case Type::False: return false;
    case Type::Not: return !n.children.first().evaluate(object);
    case Type::And:
        for (const QmPredicate &c : n.children)
            if (!c.evaluate(object))
                return false;
        return true;
    case Type::Or:
        for (const QmPredicate &c : n.children)
            if (c.evaluate(object))
                return true;
        return false;
    case Type::Comparison: break;
    }
    // Constants need no object. Without one each comparison is false, and so a Not directly above
    // a comparison is true.
    if (!object)
        return false;
    const QmAttributeDescription *attr = nullptr;
    QVariant left;
    // An unresolved path is false for every operator, NotEqual included, unlike an absent value,
    // which does differ from a present one.
    if (!resolve(object, n.keyPath, &attr, &left))
        return false;
    const bool fold = attr->kind == QmAttributeKind::Text && (n.options & (CaseInsensitive | DiacriticInsensitive));
    auto prepare = [&](const QVariant &raw) -> QVariant {
        // Both sides take the same route, so they reach the comparison in the attribute's kind. A
        // value that comes back invalid counts as absent from here on.
        QVariant v = qmCoerceValue(attr->kind, raw);
        if (fold && v.isValid())
            v = qmFoldedText(v.toString());
        return v;
    };
    const QVariant l = prepare(left);
    if (n.op == Operator::In) {
        for (const QVariant &e : n.value.toList()) {
            const QVariant r = prepare(e);
            // A nil in the list matches an absent attribute, so {nil, "a"} accepts records without
            // a value. An empty list matches nothing.
            if (!l.isValid() && !r.isValid())
                return true;
            if (l.isValid() && r.isValid() && qmCompareValues(attr->kind, l, r) == 0)
                return true;
        }
        return false;
    }
    const QVariant r = prepare(n.value);
    switch (n.op) {
    case Operator::Equal:
    case Operator::NotEqual: {
        bool equal;
        if (!l.isValid() || !r.isValid())
            equal = l.isValid() == r.isValid();
        else
            equal = qmCompareValues(attr->kind, l, r) == 0;
        return n.op == Operator::Equal ? equal : !equal;
    }
    case Operator::Less:
    case Operator::LessOrEqual:
    case Operator::Greater:
    case Operator::GreaterOrEqual: {
        if (!l.isValid() || !r.isValid())
            return false;
        const int c = qmCompareValues(attr->kind, l, r);
        if (n.op == Operator::Less)
            return c < 0;
        if (n.op == Operator::LessOrEqual)
            return c <= 0;
        if (n.op == Operator::Greater)
            return c > 0;
        return c >= 0;
    }
    // An empty needle is found in every present text, a null QString included, as in SQL.
    case Operator::Contains:
    case Operator::BeginsWith: {
        if (!l.isValid() || !r.isValid() || attr->kind != QmAttributeKind::Text)
            return false;
        // Reads the strings in place without copying. The cast is valid only because a prepared
        // value of kind Text holds a QString, hence the kind test before it. Any folding is
        // already done, so an exact search is enough.
        const QString &haystack = *static_cast<const QString *>(l.constData());
        const QString &needle = *static_cast<const QString *>(r.constData());
        if (needle.isEmpty())
            return true;
        return n.op == Operator::Contains ? haystack.contains(needle) : haystack.startsWith(needle);
    }
    // Answered before the switch; the label keeps the list of operators complete.
    case Operator::In: break;
    }
    return false;
}

QmPredicate operator&&(const QmPredicate &a, const QmPredicate &b)
{
    // A True operand drops out, so a filter can start from a default QmPredicate and grow with &&.
    // Nested calls are not flattened: (a && b) && c has an And as its first child.
    if (a.isTrue())
        return b;
    if (b.isTrue())
        return a;
    return QmPredicate::andPredicate({a, b});
}

QmPredicate operator||(const QmPredicate &a, const QmPredicate &b)
{
    // Constants are kept here: FALSE || a is an Or with two children.
    return QmPredicate::orPredicate({a, b});
}

QmPredicate operator!(const QmPredicate &a)
{
    return QmPredicate::notPredicate(a);
}

QmPredicate QmKey::in(const QStringList &values) const
{
    // The explicit QVariantList selects the other overload of in(); passing the QStringList on
    // would call this one again.
    QVariantList list;
    list.reserve(values.size());
    for (const QString &s : values)
        list.append(s);
    return in(list);
}
