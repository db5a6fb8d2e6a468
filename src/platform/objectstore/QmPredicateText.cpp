// The canonical text form of predicates, its parser, and structural equality.
#include "platform/objectstore/QmPredicate.h"

#include "foundation/Decimal.h"
#include "platform/objectstore/QmPredicateNode.h"

#include <QDateTime>
#include <QLocale>

namespace
{

// What a value is for equality and for the text form. Types that differ only in width share a
// kind. Each kind from Null to List has a spelling of its own, which is how the parser gives a
// value back in the kind it was written in.
enum class ValueKind { Null, Text, Bool, Integer, DecimalNumber, Double, Date, Data, List, Other };

ValueKind kindOf(const QVariant &v)
{
    if (!v.isValid() || v.metaType().id() == QMetaType::Nullptr)
        return ValueKind::Null;
    const int id = v.metaType().id();
    // The id of a custom type is assigned at run time, so it cannot be a case label in the switch
    // below.
    if (id == qMetaTypeId<Decimal>())
        return ValueKind::DecimalNumber;
    switch (id) {
    case QMetaType::QString:
        return ValueKind::Text;
    case QMetaType::Bool:
        return ValueKind::Bool;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Long:
    case QMetaType::ULong:
        return ValueKind::Integer;
    case QMetaType::Double:
    case QMetaType::Float:
        return ValueKind::Double;
    case QMetaType::QDateTime:
        return ValueKind::Date;
    case QMetaType::QByteArray:
        return ValueKind::Data;
    case QMetaType::QVariantList:
    case QMetaType::QStringList:
        return ValueKind::List;
    default:
        return ValueKind::Other;
    }
}

// Kinds must match before values are looked at: int 5 equals qint64 5 but not the double 5.0. This
// keeps equality in step with the canonical text, where those two are spelled differently.
bool valuesEqual(const QVariant &a, const QVariant &b)
{
    const ValueKind k = kindOf(a);
    if (k != kindOf(b))
        return false;
    switch (k) {
    case ValueKind::Null:
        return true;
    case ValueKind::Text:
        return a.toString() == b.toString();
    case ValueKind::Bool:
        return a.toBool() == b.toBool();
    case ValueKind::Integer:
        return a.toLongLong() == b.toLongLong();
    case ValueKind::DecimalNumber:
        return a.value<Decimal>() == b.value<Decimal>();
    case ValueKind::Double:
        return a.toDouble() == b.toDouble();
    case ValueKind::Date: {
        const QDateTime x = a.toDateTime(), y = b.toDateTime();
        // An invalid date equals only another invalid one. Valid dates compare by instant,
        // whatever their time zones.
        return x.isValid() == y.isValid() && (!x.isValid() || x.toMSecsSinceEpoch() == y.toMSecsSinceEpoch());
    }
    case ValueKind::Data:
        return a.toByteArray() == b.toByteArray();
    case ValueKind::List: {
        const QVariantList x = a.toList(), y = b.toList();
        if (x.size() != y.size())
            return false;
        // Order counts: {1, 2} and {2, 1} are different lists, although In would match the same
        // records with either.
        for (qsizetype i = 0; i < x.size(); ++i)
            if (!valuesEqual(x.at(i), y.at(i)))
                return false;
        return true;
    }
    case ValueKind::Other:
        return a == b;
    }
    return false;
}

// The inverse of Parser::quotedText(); an escape added here must be added there too, since the
// parser refuses those it does not know. The quote has to be escaped because it ends the text, and
// the backslash because it starts an escape.
QString quoted(const QString &text)
{
    QString out;
    out.reserve(text.size() + 2);
    out += QLatin1Char('"');
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '"':
            out += QLatin1String("\\\"");
            break;
        case '\\':
            out += QLatin1String("\\\\");
            break;
        case '\n':
            out += QLatin1String("\\n");
            break;
        case '\r':
            out += QLatin1String("\\r");
            break;
        case '\t':
            out += QLatin1String("\\t");
            break;
        default:
            out += c;
        }
    }
    out += QLatin1Char('"');
    return out;
}

QString canonicalValue(const QVariant &v)
{
    switch (kindOf(v)) {
    case ValueKind::Null:
        return QStringLiteral("nil");
    case ValueKind::Text:
        return quoted(v.toString());
    case ValueKind::Bool:
        return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case ValueKind::Integer:
        return QString::number(v.toLongLong());
    case ValueKind::DecimalNumber:
        // The suffix carries the kind. Without it a Decimal 12 would be written "12" and read back
        // as an integer.
        return v.value<Decimal>().toString() + QLatin1Char('d');
    case ValueKind::Double: {
        // The shortest digits that still read back as the same double, so the value survives the
        // round trip.
        QString t = QString::number(v.toDouble(), 'e', QLocale::FloatingPointShortest);
        return t + QLatin1Char('f');
    }
    case ValueKind::Date:
        // Converting to UTC first gives one text per instant: 12:00+02:00 and 10:00Z are both
        // written as 10:00Z.
        return QLatin1Char('@') + quoted(v.toDateTime().toUTC().toString(Qt::ISODateWithMs));
    case ValueKind::Data:
        // toHex() writes lower-case digits, the only ones the parser accepts.
        return QLatin1Char('x') + quoted(QString::fromLatin1(v.toByteArray().toHex()));
    case ValueKind::List: {
        QStringList parts;
        for (const QVariant &e : v.toList())
            parts.append(canonicalValue(e));
        return QLatin1Char('{') + parts.join(QStringLiteral(", ")) + QLatin1Char('}');
    }
    case ValueKind::Other:
        return quoted(v.toString()); // read back as text
    }
    return {};
}

// Used in both directions, so writer and parser cannot disagree on a spelling. The writer searches
// by operator, the parser takes the first entry that matches.
const struct {
    QmPredicate::Operator op;
    const char *text;
} kOperators[] = {
    // Longer spellings first, so "<=" is not read as "<".
    { QmPredicate::Operator::LessOrEqual, "<=" },
    { QmPredicate::Operator::GreaterOrEqual, ">=" },
    { QmPredicate::Operator::Equal, "==" },
    { QmPredicate::Operator::NotEqual, "!=" },
    { QmPredicate::Operator::Less, "<" },
    { QmPredicate::Operator::Greater, ">" },
    { QmPredicate::Operator::Contains, "CONTAINS" },
    { QmPredicate::Operator::BeginsWith, "BEGINSWITH" },
    { QmPredicate::Operator::In, "IN" },
};

QString operatorText(QmPredicate::Operator op, int options)
{
    QString out;
    for (const auto &o : kOperators)
        if (o.op == op)
            out = QLatin1String(o.text);
    // The letters come in the fixed order c, d, and the brackets are left out when neither option
    // is set, so a set of options has one spelling. The parser insists on the same order.
    if (options & (QmPredicate::CaseInsensitive | QmPredicate::DiacriticInsensitive)) {
        out += QLatin1Char('[');
        if (options & QmPredicate::CaseInsensitive)
            out += QLatin1Char('c');
        if (options & QmPredicate::DiacriticInsensitive)
            out += QLatin1Char('d');
        out += QLatin1Char(']');
    }
    return out;
}

// Recursive descent over the canonical grammar; any deviation fails the whole parse.
class Parser
{
public:
    // Keeps a reference, not a copy, so the text must outlive the parser.
    explicit Parser(const QString &text)
        : m_text(text)
    {
    }

    // Succeeds only if the predicate uses up the whole text, trailing spaces aside: "a == 1 b"
    // parses as far as the 1 and is then refused for the rest.
    std::optional<QmPredicate> parseAll()
    {
        std::optional<QmPredicate> p = predicate(0);
        skipSpace();
        if (!p || m_pos != m_text.size())
            return std::nullopt;
        return p;
    }

private:
    // The depth starts at 0 and grows by one for each NOT, parenthesis, list level and step from a
    // comparison to its value. A comparison at depth 200 is therefore refused, as its value would
    // be at 201.
    static constexpr int kMaxDepth = 200; // deeper input is refused rather than overflowing the stack

    void skipSpace()
    {
        // Only the space character separates tokens; a tab or newline outside quotes makes the
        // parse fail.
        while (m_pos < m_text.size() && m_text.at(m_pos) == QLatin1Char(' '))
            ++m_pos;
    }
    // Tests at the current position without skipping spaces or moving on, so callers skip first
    // where spaces are allowed.
    bool peek(QLatin1String word) const { return QStringView(m_text).mid(m_pos).startsWith(word); }
    // Moves past leading spaces even when the word is not there. That does no harm, because
    // whatever is tried next skips them as well. No boundary is checked, so this suits
    // punctuation; keywords go through takeWord().
    bool take(QLatin1String word)
    {
        skipSpace();
        if (!peek(word))
            return false;
        m_pos += word.size();
        return true;
    }
    // A keyword followed by a space, a parenthesis or the end (so "NOTES" is a key path, not NOT).
    bool takeWord(QLatin1String word)
    {
        skipSpace();
        if (!peek(word))
            return false;
        const qsizetype end = m_pos + word.size();
        if (end < m_text.size()
            && (m_text.at(end).isLetterOrNumber() || m_text.at(end) == QLatin1Char('_')
                || m_text.at(end) == QLatin1Char('.')))
            return false;
        m_pos = end;
        return true;
    }

    // Tries the keywords first and falls back to a comparison, since a key path is made of the
    // same letters. A failure is passed straight up and m_pos is not restored, so a failed parser
    // cannot be used again.
    std::optional<QmPredicate> predicate(int depth)
    {
        if (depth > kMaxDepth)
            return std::nullopt;
        if (takeWord(QLatin1String("TRUEPREDICATE")))
            return QmPredicate::truePredicate();
        if (takeWord(QLatin1String("FALSEPREDICATE")))
            return QmPredicate::falsePredicate();
        if (takeWord(QLatin1String("NOT"))) {
            // NOT takes just the next predicate: in "(NOT a == 1 AND b == 2)" it negates a == 1
            // only.
            std::optional<QmPredicate> inner = predicate(depth + 1);
            if (!inner)
                return std::nullopt;
            return QmPredicate::notPredicate(*inner);
        }
        if (take(QLatin1String("("))) {
            QList<QmPredicate> children;
            std::optional<QmPredicate> first = predicate(depth + 1);
            if (!first)
                return std::nullopt;
            children.append(*first);
            // Unset until the first connective has been read; afterwards it fixes the one operator
            // allowed in this pair of parentheses.
            std::optional<bool> isAnd;
            // At the end of the text neither the parenthesis nor a connective matches, so an
            // unclosed group fails instead of looping.
            while (!take(QLatin1String(")"))) {
                bool thisAnd;
                if (takeWord(QLatin1String("AND")))
                    thisAnd = true;
                else if (takeWord(QLatin1String("OR")))
                    thisAnd = false;
                else
                    return std::nullopt;
                // "(a == 1 AND b == 2 OR c == 3)" is refused: mixed operators need inner
                // parentheses, so no precedence has to be defined.
                if (isAnd && *isAnd != thisAnd)
                    return std::nullopt;
                isAnd = thisAnd;
                std::optional<QmPredicate> next = predicate(depth + 1);
                if (!next)
                    return std::nullopt;
                children.append(*next);
            }
            if (!isAnd)
                return std::nullopt; // "(x)" is not a canonical form
            // There are at least two children here, so the factories build a real And or Or node
            // instead of returning a lone child.
            return *isAnd ? QmPredicate::andPredicate(children) : QmPredicate::orPredicate(children);
        }
        return comparison(depth);
    }

    std::optional<QmPredicate> comparison(int depth)
    {
        skipSpace();
        const qsizetype start = m_pos;
        // The path ends at the first character outside ASCII letters, digits, "_" and ".", so no
        // space is needed before an operator such as "==".
        while (m_pos < m_text.size()) {
            const QChar c = m_text.at(m_pos);
            if (!(c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('.'))
                || c.unicode() > 127)
                break;
            ++m_pos;
        }
        const QString keyPath = m_text.mid(start, m_pos - start);
        if (keyPath.isEmpty() || keyPath.startsWith(QLatin1Char('.')) || keyPath.endsWith(QLatin1Char('.')))
            return std::nullopt;
        skipSpace();
        std::optional<QmPredicate::Operator> op;
        // The first spelling that is a prefix of the remaining text wins. Nothing is required
        // after it, so the "[" of "CONTAINS[cd]" can follow directly.
        for (const auto &o : kOperators) {
            if (peek(QLatin1String(o.text))) {
                op = o.op;
                m_pos += qsizetype(qstrlen(o.text));
                break;
            }
        }
        if (!op)
            return std::nullopt;
        int options = QmPredicate::NoOption;
        if (peek(QLatin1String("["))) {
            ++m_pos;
            if (peek(QLatin1String("c"))) {
                options |= QmPredicate::CaseInsensitive;
                ++m_pos;
            }
            if (peek(QLatin1String("d"))) {
                options |= QmPredicate::DiacriticInsensitive;
                ++m_pos;
            }
            // Refuses "[]" and "[dc]": after d only the closing bracket may come.
            if (options == QmPredicate::NoOption || !peek(QLatin1String("]")))
                return std::nullopt;
            ++m_pos;
        }
        std::optional<QVariant> v = value(depth + 1);
        if (!v)
            return std::nullopt;
        // A list is required so that In has elements to walk through when it is evaluated.
        if (*op == QmPredicate::Operator::In && kindOf(*v) != ValueKind::List)
            return std::nullopt;
        return QmPredicate::comparison(keyPath, *op, *v, options);
    }

    // Expects m_pos on the opening quote and leaves it after the closing one. The result is empty
    // for a missing closing quote, a backslash at the very end or an unknown escape; "" is a valid
    // empty text, distinct from failure.
    std::optional<QString> quotedText()
    {
        if (!peek(QLatin1String("\"")))
            return std::nullopt;
        ++m_pos;
        QString out;
        while (m_pos < m_text.size()) {
            const QChar c = m_text.at(m_pos++);
            if (c == QLatin1Char('"'))
                return out;
            if (c != QLatin1Char('\\')) {
                out += c;
                continue;
            }
            if (m_pos >= m_text.size())
                return std::nullopt;
            switch (m_text.at(m_pos++).unicode()) {
            case '"':
                out += QLatin1Char('"');
                break;
            case '\\':
                out += QLatin1Char('\\');
                break;
            case 'n':
                out += QLatin1Char('\n');
                break;
            case 'r':
                out += QLatin1Char('\r');
                break;
            case 't':
                out += QLatin1Char('\t');
                break;
            default:
                return std::nullopt;
            }
        }
        return std::nullopt;
    }

    // Two levels of absence: an empty optional is a syntax error, while an optional holding an
    // invalid QVariant is the value nil. Callers must test the optional, not the variant.
    std::optional<QVariant> value(int depth)
    {
        if (depth > kMaxDepth)
            return std::nullopt;
        skipSpace();
        if (peek(QLatin1String("\""))) {
            std::optional<QString> t = quotedText();
            return t ? std::optional<QVariant>(*t) : std::nullopt;
        }
        if (peek(QLatin1String("@\""))) {
            // Steps over the marker only, because quotedText() wants to start at the quote.
            ++m_pos;
            std::optional<QString> t = quotedText();
            if (!t)
                return std::nullopt;
            const QDateTime d = QDateTime::fromString(*t, Qt::ISODateWithMs);
            if (!d.isValid())
                return std::nullopt;
            return QVariant(d.toUTC());
        }
        if (peek(QLatin1String("x\""))) {
            ++m_pos;
            std::optional<QString> t = quotedText();
            if (!t || t->size() % 2 != 0)
                return std::nullopt;
            // fromHex() silently skips characters that are not hex digits, so they are refused
            // beforehand; otherwise different texts would give the same bytes.
            for (const QChar c : *t)
                if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9'))
                        || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))))
                    return std::nullopt;
            return QVariant(QByteArray::fromHex(t->toLatin1()));
        }
        if (take(QLatin1String("{"))) {
            QVariantList list;
            // The empty list is handled apart because the loop expects a value first. For the same
            // reason "{1,}" fails: after the comma there is no value to read.
            if (take(QLatin1String("}")))
                return QVariant(list);
            for (;;) {
                std::optional<QVariant> e = value(depth + 1);
                if (!e)
                    return std::nullopt;
                list.append(*e);
                if (take(QLatin1String("}")))
                    return QVariant(list);
                if (!take(QLatin1String(",")))
                    return std::nullopt;
            }
        }
        // The words are tried before the number scan, which accepts letters too and would then
        // fail to convert them.
        if (takeWord(QLatin1String("nil")))
            return QVariant();
        if (takeWord(QLatin1String("true")))
            return QVariant(true);
        if (takeWord(QLatin1String("false")))
            return QVariant(false);
        const qsizetype start = m_pos;
        // Collects everything a number may contain, including exponent, signs and the kind suffix;
        // the conversions below decide whether it is one.
        while (m_pos < m_text.size()) {
            const QChar c = m_text.at(m_pos);
            if (!(c.isLetterOrNumber() || c == QLatin1Char('+') || c == QLatin1Char('-')
                    || c == QLatin1Char('.'))
                || c.unicode() > 127)
                break;
            ++m_pos;
        }
        QString token = m_text.mid(start, m_pos - start);
        if (token.isEmpty())
            return std::nullopt;
        bool ok = false;
        if (token.endsWith(QLatin1Char('d'))) {
            token.chop(1);
            const Decimal d = Decimal::fromString(token);
            // NaN marks text that is not a decimal number, so a Decimal NaN has no readable text
            // form.
            if (d.isNaN())
                return std::nullopt;
            return QVariant::fromValue(d);
        }
        if (token.endsWith(QLatin1Char('f'))) {
            token.chop(1);
            const double d = token.toDouble(&ok);
            return ok ? std::optional<QVariant>(QVariant(d)) : std::nullopt;
        }
        // Without a suffix only an integer will do: "1.5" is refused, and so is a number outside
        // the qint64 range.
        const qint64 i = token.toLongLong(&ok);
        return ok ? std::optional<QVariant>(QVariant(i)) : std::nullopt;
    }

    const QString &m_text;
    // Index of the next unread character; it only moves forward.
    qsizetype m_pos = 0;
};

} // namespace

// Writes the tree exactly as nested, without flattening or sorting: And(And(a, b), c) becomes "((a
// AND b) AND c)". That is why two trees with the same meaning can have different texts.
QString QmPredicate::canonicalText() const
{
    switch (m_node->type) {
    case Type::True:
        return QStringLiteral("TRUEPREDICATE");
    case Type::False:
        return QStringLiteral("FALSEPREDICATE");
    case Type::Not:
        return QStringLiteral("NOT ") + m_node->children.first().canonicalText();
    case Type::And:
    case Type::Or: {
        QStringList parts;
        for (const QmPredicate &c : m_node->children)
            parts.append(c.canonicalText());
        return QLatin1Char('(')
            + parts.join(m_node->type == Type::And ? QStringLiteral(" AND ") : QStringLiteral(" OR "))
            + QLatin1Char(')');
    }
    case Type::Comparison:
        return m_node->keyPath + QLatin1Char(' ') + operatorText(m_node->op, m_node->options)
            + QLatin1Char(' ') + canonicalValue(m_node->value);
    }
    return {};
}

// For "(gross > 10d AND NOT notes == nil)" the parser takes the parenthesis, reads gross, > and
// the Decimal 10, fixes the connective as AND, recurses through NOT for notes == nil, and returns
// an And of two children at the closing parenthesis.
std::optional<QmPredicate> QmPredicate::fromCanonicalText(const QString &text)
{
    return Parser(text).parseAll();
}

bool operator==(const QmPredicate &a, const QmPredicate &b)
{
    const QmPredicate::Node &x = *a.m_node, &y = *b.m_node;
    // Copies share their node, so this settles the common case without walking the tree.
    // Separately built trees are compared in full below.
    if (&x == &y)
        return true;
    if (x.type != y.type)
        return false;
    if (x.type == QmPredicate::Type::Comparison)
        return x.keyPath == y.keyPath && x.op == y.op && x.options == y.options
            && valuesEqual(x.value, y.value);
    // True and False nodes have no children, so for them the matching type is already enough.
    if (x.children.size() != y.children.size())
        return false;
    for (qsizetype i = 0; i < x.children.size(); ++i)
        if (!(x.children.at(i) == y.children.at(i)))
            return false;
    return true;
}
