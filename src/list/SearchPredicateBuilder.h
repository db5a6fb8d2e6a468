#pragma once

#include "foundation/Decimal.h"
#include "platform/objectstore/QmPredicate.h"

#include <QPointer>
#include <QString>
#include <QStringList>

#include <optional>

#include "platform/objectstore/QmManagedObjectContext.h"

// One parsed token of the search field.
struct SearchToken
{
    enum class Sign { Plus, Minus };
    // Tried in this order, so "<=" wins over "<". A single "=" is no operator.
    enum class ComparisonOperator { LessThanOrEqual, GreaterThanOrEqual, LessThan, GreaterThan, Equal };

    QString value; // never empty
    QString domain; // lower-cased key or the domain of a prefix symbol; null: the default attributes
    bool isNegated = false;
    bool isPhrase = false;
    std::optional<ComparisonOperator> comparison;
    std::optional<Sign> sign;
};

// The search field's language turned into one predicate over documents: words (searched in the
// texts and the contact, category and tag titles), "quoted phrases", keyed words ("key:value",
// the key matched by its first letters), prefix symbols (# tag, @ contact, $ category, § uid),
// numbers with an optional operator (<=, >=, <, >, ==) and sign, and "-" in front to exclude.
// Tokens are ANDed in text order.
//
// What is typed only ever becomes bound values of the predicate; keys select rows of a fixed
// table, so no text can name an attribute or reach SQL.
//
// Numbers: a token with a sign, an operator or a key is read as a number only when its whole value
// is one («-inv2023» excludes the word, not amounts of 2023); a bare word reads its first run of
// digits («inv2023» also finds amounts from 2023 up to 2024). «+100» selects credit documents of
// that amount, «-100» the others; neither searches the texts.
//
// With a context, contact, category and tag titles are first resolved to uids (deleted records
// left out); without one, contacts and categories are matched through "contact.title" and
// "category.title" and tags are not searched.
//
// Thread: the context's queue (the main context: the GUI thread); without a context any thread.
class SearchPredicateBuilder
{
public:
    explicit SearchPredicateBuilder(QmManagedObjectContext *moc);

    // None for an empty text or one that yields no condition.
    std::optional<QmPredicate> predicate(const QString &text) const;

    // The trimmed token texts, in order.
    static QStringList tokenTexts(const QString &text);
    static std::optional<SearchToken> parseToken(const QString &text);
    // The key paths a domain searches (a null domain: the default ones); "__contact__",
    // "__category__" and "__tags__" stand for title look-ups.
    static QStringList keyPaths(const QString &domain);
    // Only the last "." or "," is the decimal point; blanks and apostrophes are dropped; the first
    // run of digits counts. Locale-independent.
    static std::optional<Decimal> parseNumber(const QString &value);
    // Uids of the entity's records (deleted ones left out) whose title begins with (exact) or
    // contains the title, ignoring case and diacritics. Empty without a context.
    QStringList fetchUIDs(const QString &entityName, const QString &title, bool isExact) const;

private:
    std::optional<QmPredicate> tokenPredicate(const SearchToken &token) const;
    std::optional<QmPredicate> tagPredicate(const QString &title, bool isExact) const;

    QPointer<QmManagedObjectContext> m_moc;
};

// Facade for callers with only a text (and maybe a context).
namespace ZEDataSearchPredicate {
std::optional<QmPredicate> predicateFromSearch(const QString &text);
std::optional<QmPredicate> predicateFromSearch(const QString &text, QmManagedObjectContext *moc);
}
