#include "list/SearchPredicateBuilder.h"

#include "foundation/QmLogger.h"
#include "foundation/ZERegex.h"
#include "platform/objectstore/QmManagedObjectContext.h"

#include <QRegularExpression>
#include <QSet>

namespace {

using Op = SearchToken::ComparisonOperator;

const ZERegex &tokenExpression()
{
    static const ZERegex expression(QStringList{
        QStringLiteral("(?:$|\\s)"),
        QStringLiteral("((<=|>=|<|>|=)?\\s*(\\+|\\-)?\\s*[0-9\\.\\,]+)|"),
        QStringLiteral("((\\+|\\-)?"),
        QStringLiteral("([a-z]+:)?"),
        QStringLiteral("((\\\"([^\\\"]*)\\\")|"),
        QStringLiteral("([^\\s]+)))"),
    }.join(QLatin1Char('\n')),
        ZERegex::CaseInsensitive | ZERegex::AllowCommentsAndWhitespace | ZERegex::AnchorsMatchLines);
    return expression;
}

struct OperatorText
{
    Op op;
    QLatin1StringView text;
};
constexpr OperatorText kOperators[] = {
    { Op::LessThanOrEqual, QLatin1StringView("<=") },
    { Op::GreaterThanOrEqual, QLatin1StringView(">=") },
    { Op::LessThan, QLatin1StringView("<") },
    { Op::GreaterThan, QLatin1StringView(">") },
    { Op::Equal, QLatin1StringView("==") },
};

QmPredicate::Operator storeOperator(Op op)
{
    switch (op) {
    case Op::LessThanOrEqual: return QmPredicate::Operator::LessOrEqual;
    case Op::GreaterThanOrEqual: return QmPredicate::Operator::GreaterOrEqual;
    case Op::LessThan: return QmPredicate::Operator::Less;
    case Op::GreaterThan: return QmPredicate::Operator::Greater;
    case Op::Equal: break;
    }
    return QmPredicate::Operator::Equal;
}

QString trimBlanks(const QString &text)
{
    qsizetype start = 0, end = text.size();
    auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (start < end && blank(text.at(start)))
        ++start;
    while (end > start && blank(text.at(end - 1)))
        --end;
    return text.mid(start, end - start);
}

// A value that is a number as a whole (digits with separators, blanks and apostrophes).
bool isWholeNumber(const QString &value)
{
    static const QRegularExpression whole(QStringLiteral("^[0-9.,' ]*[0-9][0-9.,' ]*$"));
    return whole.match(value).hasMatch();
}

QVariant dec(const Decimal &d)
{
    return QVariant::fromValue(d);
}

// (key present, not zero, key <op> value)
QmPredicate amountTerm(const QString &key, QmPredicate::Operator op, const Decimal &value)
{
    return QmKey(key).isNotNull() && QmKey(key) != dec(Decimal(0)) && QmPredicate::comparison(key, op, dec(value));
}

// From above zero: the lower bound leaves out a missing or zero amount.
QmPredicate rangeTerm(const QString &key, const Decimal &from, const Decimal &to)
{
    return QmKey(key) >= dec(from) && QmKey(key) < dec(to);
}

QmPredicate anyOf(const QList<QmPredicate> &list)
{
    return list.size() == 1 ? list.first() : QmPredicate::orPredicate(list);
}

} // namespace

SearchPredicateBuilder::SearchPredicateBuilder(QmManagedObjectContext *moc)
    : m_moc(moc)
{
}

QStringList SearchPredicateBuilder::tokenTexts(const QString &text)
{
    QStringList out;
    if (text.isEmpty())
        return out;
    for (const QString &match : tokenExpression().allStringMatchesInString(text)) {
        const QString trimmed = trimBlanks(match);
        if (!trimmed.isEmpty())
            out << trimmed;
    }
    return out;
}

std::optional<SearchToken> SearchPredicateBuilder::parseToken(const QString &text)
{
    SearchToken token;
    QString value = text;
    for (const OperatorText &o : kOperators) {
        if (value.startsWith(o.text)) {
            token.comparison = o.op;
            value.remove(0, o.text.size());
            break;
        }
    }
    if (value.startsWith(QLatin1Char('+'))) {
        token.sign = SearchToken::Sign::Plus;
        value.remove(0, 1);
    } else if (value.startsWith(QLatin1Char('-'))) {
        token.sign = SearchToken::Sign::Minus;
        token.isNegated = true;
        value.remove(0, 1);
    }
    const QChar quote = QLatin1Char('"');
    auto unquote = [&](QString &v) {
        v.remove(0, 1);
        if (v.endsWith(quote))
            v.chop(1);
    };
    bool keyed = false;
    if (value.startsWith(quote)) {
        unquote(value);
        token.isPhrase = true;
        token.comparison.reset();
    } else {
        if (value.startsWith(QLatin1Char('/')))
            return std::nullopt;
        if (value.contains(QLatin1Char(':'))) {
            const QStringList pieces = value.split(QLatin1Char(':'), Qt::SkipEmptyParts);
            if (pieces.size() == 2) {
                token.domain = pieces.at(0).toLower();
                value = pieces.at(1);
                if (value.startsWith(quote))
                    unquote(value);
                keyed = true;
            }
        }
    }
    if (!keyed && !value.isEmpty()) {
        static const struct {
            QChar symbol;
            const char *domain;
        } symbols[] = { { QLatin1Char('#'), "tag" }, { QLatin1Char('@'), "contact" },
            { QLatin1Char('$'), "category" }, { QChar(0x00A7), "uid" } };
        for (const auto &s : symbols) {
            if (value.at(0) == s.symbol) {
                token.domain = QString::fromLatin1(s.domain);
                value.remove(0, 1);
                break;
            }
        }
    }
    if (value.isEmpty())
        return std::nullopt;
    token.value = value;
    return token;
}

QStringList SearchPredicateBuilder::keyPaths(const QString &domain)
{
    if (domain.isNull())
        return { QStringLiteral("content"), QStringLiteral("notes"), QStringLiteral("title"),
            QStringLiteral("name"), QStringLiteral("currencyCode"), QStringLiteral("__contact__"),
            QStringLiteral("__category__"), QStringLiteral("__tags__") };
    auto begins = [&](const char *p) { return domain.startsWith(QLatin1StringView(p)); };
    if (begins("id") || begins("uid"))
        return { QStringLiteral("uid") };
    if (begins("ca"))
        return { QStringLiteral("__category__") };
    if (begins("p") || begins("co"))
        return { QStringLiteral("__contact__") };
    if (begins("t"))
        return { QStringLiteral("__tags__") };
    return {};
}

std::optional<Decimal> SearchPredicateBuilder::parseNumber(const QString &value)
{
    QString v = value;
    v.remove(QLatin1Char(' '));
    v.remove(QLatin1Char('\''));
    v.replace(QLatin1Char(','), QLatin1Char('.'));
    QStringList pieces = v.split(QLatin1Char('.'));
    if (pieces.size() >= 2) {
        const QString last = pieces.takeLast();
        v = pieces.join(QString()) + QLatin1Char('.') + last;
    }
    static const QRegularExpression number(QStringLiteral("[\\+\\-]?[\\d\\.]+"));
    const QRegularExpressionMatch match = number.match(v);
    if (!match.hasMatch())
        return std::nullopt;
    const Decimal d = Decimal::fromString(match.captured(0));
    if (d.isNaN())
        return std::nullopt;
    return d;
}

QStringList SearchPredicateBuilder::fetchUIDs(const QString &entityName, const QString &title, bool isExact) const
{
    if (!m_moc || title.isEmpty())
        return {};
    const QmPredicate match = isExact ? QmKey("title").beginsWith(title) : QmKey("title").contains(title);
    QmFetchRequest request(entityName, QmKey("deleted_").isNotTrue() && match);
    // Contacts, categories and tags are few: their titles are tested one by one.
    request.usesTextIndex = false;
    QString error;
    const QList<QVariantList> rows = m_moc->fetchStoredValues(request, { QStringLiteral("uid") }, &error);
    if (!error.isEmpty()) {
        qmLog().error(QStringLiteral("Error fetching UIDs for %1: %2").arg(entityName, error));
        return {};
    }
    QStringList uids;
    for (const QVariantList &row : rows)
        if (!row.isEmpty() && row.first().typeId() == QMetaType::QString)
            uids << row.first().toString();
    return uids;
}

std::optional<QmPredicate> SearchPredicateBuilder::tagPredicate(const QString &title, bool isExact) const
{
    QList<QmPredicate> terms;
    for (const QString &uid : fetchUIDs(QStringLiteral("TagSchema"), title, isExact))
        terms << QmPredicate::comparison(QStringLiteral("tagsJson"), QmPredicate::Operator::Contains,
            QLatin1Char('"') + uid + QStringLiteral("\":true"));
    if (terms.isEmpty())
        return std::nullopt;
    return anyOf(terms);
}

std::optional<QmPredicate> SearchPredicateBuilder::tokenPredicate(const SearchToken &token) const
{
    QList<QmPredicate> parts;
    bool numberOnly = false;

    // A signed, compared or keyed token is a number only when it is one as a whole.
    const bool strict = token.sign || token.comparison || !token.domain.isNull();
    if (!token.isPhrase && (!strict || isWholeNumber(token.value))) {
        const std::optional<Decimal> n = parseNumber(token.value);
        if (n && n->sign() > 0) {
            const bool decimal = token.value.contains(QLatin1Char('.')) || token.value.contains(QLatin1Char(','));
            QmPredicate amounts;
            if (!token.comparison && !decimal) {
                const Decimal next = *n + Decimal(1);
                amounts = rangeTerm(QStringLiteral("gross"), *n, next) || rangeTerm(QStringLiteral("amount"), *n, next);
            } else {
                const QmPredicate::Operator op = storeOperator(token.comparison.value_or(Op::Equal));
                amounts = amountTerm(QStringLiteral("gross"), op, *n) || amountTerm(QStringLiteral("amount"), op, *n);
            }
            if (token.sign == SearchToken::Sign::Plus)
                amounts = QmKey("credit").isTrue() && amounts;
            else if (token.sign == SearchToken::Sign::Minus)
                amounts = QmKey("credit").isNotTrue() && amounts;
            parts << amounts;
            numberOnly = token.sign || token.comparison;
        }
    }

    if (!numberOnly) {
        const QStringList paths = keyPaths(token.domain);
        const bool exact = paths.size() == 1;
        const auto op = exact ? QmPredicate::Operator::BeginsWith : QmPredicate::Operator::Contains;
        auto text = [&](const QString &keyPath) {
            return QmPredicate::comparison(keyPath, op, token.value, QmPredicate::CaseDiacriticInsensitive);
        };
        auto lookUp = [&](const char *entity, const char *relation) -> std::optional<QmPredicate> {
            if (!m_moc)
                return text(QString::fromLatin1(relation) + QStringLiteral(".title"));
            const QStringList uids = fetchUIDs(QString::fromLatin1(entity), token.value, exact);
            if (uids.isEmpty())
                return std::nullopt;
            if (uids.size() == 1)
                return QmKey(relation) == uids.first();
            return QmKey(relation).in(uids);
        };
        QList<QmPredicate> contributions;
        for (const QString &path : paths) {
            std::optional<QmPredicate> p;
            if (path == QLatin1String("__contact__"))
                p = lookUp("ContactSchema", "contact");
            else if (path == QLatin1String("__category__"))
                p = lookUp("CategorySchema", "category");
            else if (path == QLatin1String("__tags__"))
                p = tagPredicate(token.value, exact);
            else
                p = text(path);
            if (p)
                contributions << *p;
        }
        if (!contributions.isEmpty())
            parts << anyOf(contributions);
    }

    if (parts.isEmpty())
        return std::nullopt;
    QmPredicate result = anyOf(parts);
    // A "-" number selects the non-credit documents of the amount; only words are excluded.
    if (token.isNegated && !numberOnly)
        result = QmPredicate::notPredicate(result);
    return result;
}

std::optional<QmPredicate> SearchPredicateBuilder::predicate(const QString &text) const
{
    if (text.isEmpty())
        return std::nullopt;
    // A token repeated adds nothing to the conjunction: each is looked up and compiled once.
    QList<SearchToken> tokens;
    QSet<QString> seen;
    for (const QString &t : tokenTexts(text)) {
        if (seen.contains(t))
            continue;
        seen.insert(t);
        if (auto token = parseToken(t))
            tokens << *token;
    }
    qmLog().debug(QStringLiteral("#search Parsed %1 tokens from '%2'").arg(tokens.size()).arg(text));
    QList<QmPredicate> predicates;
    for (const SearchToken &token : tokens)
        if (auto p = tokenPredicate(token))
            predicates << *p;
    if (predicates.isEmpty()) {
        qmLog().debug(QStringLiteral("#search No predicates generated"));
        return std::nullopt;
    }
    QmPredicate result = predicates.size() == 1 ? predicates.first() : QmPredicate::andPredicate(predicates);
    qmLog().debug(QStringLiteral("#search Generated predicate: %1").arg(result.description()));
    return result;
}

std::optional<QmPredicate> ZEDataSearchPredicate::predicateFromSearch(const QString &text)
{
    return SearchPredicateBuilder(nullptr).predicate(text);
}

std::optional<QmPredicate> ZEDataSearchPredicate::predicateFromSearch(const QString &text, QmManagedObjectContext *moc)
{
    return SearchPredicateBuilder(moc).predicate(text);
}
