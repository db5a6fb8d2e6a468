#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>

#include <memory>
#include <optional>

class QmManagedObject;
class QmEntityDescription;

// A closed expression tree over record attributes. Immutable and cheap to copy; shared by threads.
// It compiles to SQL with bound parameters (the store does that; keys are checked against the
// model, values are always bound) and evaluates in memory with the same result.
//
// Every comparison is two-valued: it is true or false, never unknown. Absent compares equal only to
// absent, so `notes != "x"` and `NOT notes CONTAINS "x"` are true for a record without notes; an
// ordering comparison (<, <=, >, >=) or CONTAINS / BEGINSWITH with an absent side is false.
//
// Key paths are an attribute name, or a to-one relation by uid and an attribute of the related
// entity ("contact.title"): the related record is the one whose uid the relation attribute holds;
// when there is none, the attribute reads absent.
//
// Text comparisons with CaseInsensitive or DiacriticInsensitive fold both sides (case folding and
// removal of diacritics together, qmFoldedText()).
class QmPredicate
{
public:
    enum class Type { True, False, And, Or, Not, Comparison };
    enum class Operator { Equal, NotEqual, Less, LessOrEqual, Greater, GreaterOrEqual, Contains, BeginsWith, In };
    enum Option { NoOption = 0, CaseInsensitive = 1, DiacriticInsensitive = 2, CaseDiacriticInsensitive = 3 };

    QmPredicate();   // TRUE
    static QmPredicate truePredicate();
    static QmPredicate falsePredicate();
    // value: absent (invalid QVariant, or JSON null) for nil; for In a QVariantList (or QStringList).
    static QmPredicate comparison(const QString &keyPath, Operator op, const QVariant &value, int options = NoOption);
    static QmPredicate andPredicate(const QList<QmPredicate> &subpredicates);   // empty: TRUE
    static QmPredicate orPredicate(const QList<QmPredicate> &subpredicates);    // empty: FALSE
    static QmPredicate notPredicate(const QmPredicate &predicate);

    Type type() const;
    // For Comparison.
    QString keyPath() const;
    Operator op() const;
    QVariant value() const;
    int options() const;
    // For And, Or, Not.
    QList<QmPredicate> subpredicates() const;

    bool isTrue() const { return type() == Type::True; }
    // Every key path named anywhere in the tree.
    QStringList keyPaths() const;
    // A readable form for logs ("(title CONTAINS[cd] \"x\" AND gross > 10)"); never fed to SQL.
    QString description() const;

    // The canonical text: one text per tree, so equal trees give equal texts and
    // fromCanonicalText(canonicalText()) == *this. Compounds are parenthesised with one operator
    // ("(a == 1 AND NOT b == nil)"); values carry their kind: "text" (\" \\ \n \t escaped), 12
    // (integer), 12.5d (Decimal), 1.5e0f (double), true/false, nil, @"2025-01-01T00:00:00.000Z"
    // (UTC), x"00ff" (data), {v, ...} (list). Stored in settings and compared by the screens.
    QString canonicalText() const;
    // The predicate of a canonical text; none for any other text (nothing is guessed). Key paths
    // are letters, digits, "_" and "." and are checked against the model only when compiled.
    static std::optional<QmPredicate> fromCanonicalText(const QString &text);

    // Structural equality: same node types, key paths, operators, options and values of the same
    // kind (integers of any width alike; dates by instant), children pairwise in order. No logical
    // rewriting: (a AND b) differs from (b AND a).
    friend bool operator==(const QmPredicate &a, const QmPredicate &b);
    friend bool operator!=(const QmPredicate &a, const QmPredicate &b) { return !(a == b); }

    // In-memory evaluation on one record. Relation key paths are looked up in the record's context.
    bool evaluate(const QmManagedObject *object) const;

    friend QmPredicate operator&&(const QmPredicate &a, const QmPredicate &b);
    friend QmPredicate operator||(const QmPredicate &a, const QmPredicate &b);
    friend QmPredicate operator!(const QmPredicate &a);

    struct Node;
    const Node *node() const { return m_node.get(); }

private:
    explicit QmPredicate(std::shared_ptr<const Node> node) : m_node(std::move(node)) {}
    std::shared_ptr<const Node> m_node;
};

// Builder for comparisons: QmKey("gross") > QVariant::fromValue(Decimal(10)), QmKey("notes").contains("offer"),
// QmKey("contact.title") == "ACME", QmKey("uid").in(uids), QmKey("paymentDate").isNull().
class QmKey
{
public:
    explicit QmKey(QString keyPath) : m_keyPath(std::move(keyPath)) {}
    explicit QmKey(const char *keyPath) : m_keyPath(QString::fromUtf8(keyPath)) {}

    QmPredicate operator==(const QVariant &v) const { return cmp(QmPredicate::Operator::Equal, v); }
    QmPredicate operator!=(const QVariant &v) const { return cmp(QmPredicate::Operator::NotEqual, v); }
    QmPredicate operator<(const QVariant &v) const { return cmp(QmPredicate::Operator::Less, v); }
    QmPredicate operator<=(const QVariant &v) const { return cmp(QmPredicate::Operator::LessOrEqual, v); }
    QmPredicate operator>(const QVariant &v) const { return cmp(QmPredicate::Operator::Greater, v); }
    QmPredicate operator>=(const QVariant &v) const { return cmp(QmPredicate::Operator::GreaterOrEqual, v); }
    QmPredicate equals(const QVariant &v, int options = QmPredicate::NoOption) const
    {
        return QmPredicate::comparison(m_keyPath, QmPredicate::Operator::Equal, v, options);
    }
    // ==[cd]: equal ignoring case and diacritics.
    QmPredicate equalsFolded(const QString &text) const { return equals(text, QmPredicate::CaseDiacriticInsensitive); }
    QmPredicate contains(const QString &text, int options = QmPredicate::CaseDiacriticInsensitive) const
    {
        return QmPredicate::comparison(m_keyPath, QmPredicate::Operator::Contains, text, options);
    }
    QmPredicate beginsWith(const QString &text, int options = QmPredicate::CaseDiacriticInsensitive) const
    {
        return QmPredicate::comparison(m_keyPath, QmPredicate::Operator::BeginsWith, text, options);
    }
    QmPredicate in(const QVariantList &values) const
    {
        return QmPredicate::comparison(m_keyPath, QmPredicate::Operator::In, values);
    }
    QmPredicate in(const QStringList &values) const;
    QmPredicate isNull() const { return cmp(QmPredicate::Operator::Equal, QVariant()); }
    QmPredicate isNotNull() const { return cmp(QmPredicate::Operator::NotEqual, QVariant()); }
    // Boolean attributes: `deleted_ <> TRUE` is QmKey("deleted_").isNotTrue() (true also when absent).
    QmPredicate isTrue() const { return cmp(QmPredicate::Operator::Equal, true); }
    QmPredicate isNotTrue() const { return cmp(QmPredicate::Operator::NotEqual, true); }

private:
    QmPredicate cmp(QmPredicate::Operator op, const QVariant &v) const
    {
        return QmPredicate::comparison(m_keyPath, op, v);
    }
    QString m_keyPath;
};

// One sort key. Text sorts in natural order (qmNaturalSortKey: case- and accent-insensitive, digit runs
// by value, punctuation and space before digits, like a file browser; ties in storage order) unless
// `natural` is false (plain code-point order); absent sorts first ascending.
struct QmSortDescriptor
{
    QString key;
    bool ascending = true;
    bool natural = true;
};

// What a fetch asks for. The entity includes its sub-entities unless includesSubentities is false
// (a fetch of the root entity returns every kind). Limit 0 means no limit.
struct QmFetchRequest
{
    QmFetchRequest() = default;
    explicit QmFetchRequest(QString entity, QmPredicate where = {}) : entityName(std::move(entity)), predicate(std::move(where)) {}

    QString entityName;
    QmPredicate predicate;
    QList<QmSortDescriptor> sortDescriptors;
    int fetchLimit = 0;
    int fetchOffset = 0;
    bool includesSubentities = true;
    // Unsaved inserts, changes and deletions of the fetching context are merged into the result.
    bool includesPendingChanges = true;
    // CONTAINS on a text-indexed attribute asks the text index (true) or tests every row of the
    // entity (false). The index's lists of a common word cover the records of every entity, so for
    // an entity of few records (contacts, tags) testing its rows is the cheaper way. Same results.
    bool usesTextIndex = true;
};

// One group of a grouped count.
struct QmGroupCount
{
    QVariant value;   // the attribute's value (absent for the group without one)
    qint64 count = 0;
};
