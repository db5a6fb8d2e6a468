#pragma once

#include "model/DocumentSchema.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

class QmManagedObjectContext;
class ZEBelvoraLibrary;

// One column of the tabular exports (CSV, XLSX) and of the report. Value type; two columns are
// equal when every field is (an absent optional equals only an absent one).
struct ColumnConfig {
    QString id; // key of the column's value in the column values
    QString title; // header text; editable by the user
    bool hidden = false;
    bool fixed = false; // fixed width (70 points in the report)
    std::optional<qint64> col; // relative width factor
    std::optional<qint64> align; // 0 left, 1 right, 2 centre; none: left
    std::optional<bool> sum; // summed (a sum formula in XLSX, a sum row in the report)
    std::optional<bool> wrapped; // stored and carried, read by no output

    friend bool operator==(const ColumnConfig &, const ColumnConfig &) = default;

    // The stored form: "id", "title", "hidden", "fixed" always, the optional fields only when
    // present.
    QVariantMap dictionaryValue() const;
    // None unless "id" and "title" are texts. "hidden"/"fixed" not Boolean read false; "col" and
    // "align" are taken only as integers, "sum" and "wrapped" only as Booleans.
    static std::optional<ColumnConfig> fromDictionary(const QVariantMap &dictionary);
};

// The column table of a library: nineteen fixed rows, then one "tax<rate>" row per rate of the
// list in its order (none without a rates list). `currency` fills the titles "Tax in %1",
// "Net in %1" and "Amount in %1". Titles go through the localisation (the English key is the
// fallback).
QList<ColumnConfig> qmDefaultColumnTable(const QString &currency, const std::optional<QList<double>> &rates);
// The column id of a rate: "tax" + its plain text with "." (7.7 -> "tax7.7"), in every locale.
QString qmTaxColumnId(double rate);
// Whether a column's amounts are in each document's own currency (the amount, the tax, the per-rate
// taxes) rather than in the library's (the normalised ones): those sum per currency.
bool qmColumnInDocumentCurrency(const QString &id);
// Whether an exported column's entry has `key` ("hidden", "sum") set: only a stored true counts.
bool qmColumnFlag(const QVariantMap &column, const QString &key);
// The currencies of the per-currency sum rows, from those of the documents in the order they first
// appear: the library's first, added when a column in it has a sum, since the first row also holds
// the sums in the library's currency and is named by its code.
QStringList qmSumRowCurrencies(QStringList appeared, const QString &library, bool librarySummed);

// Loads a stored configuration, merges it with the library's column table and reports changes.
// GUI thread only (it reads records of the main context).
class ColumnsConfigViewModel
{
public:
    explicit ColumnsConfigViewModel(std::weak_ptr<ZEBelvoraLibrary> library = {});

    // Merges the stored array (as read from the settings, or none) with the table: stored entries
    // that are dictionaries and read as columns keep their order, title and hidden flag and take
    // the layout of the table row of the same id; stored ids the table lacks are dropped; table
    // rows not stored follow in table order. Nothing usable stored: the table. Without a library
    // nothing changes. Does not call onChange.
    void load(const QVariant &stored);
    // The same merge with the table given (the library-free core of load()).
    static QList<ColumnConfig> merged(const QVariant &stored, const QList<ColumnConfig> &table);

    // Sets the title of the first column with the id and notifies; nothing when there is none.
    void setTitle(const QString &title, const QString &columnId);
    void notifyChange();
    QVariantList columnDictionaries() const;

    QList<ColumnConfig> columns;
    std::function<void(const QVariantList &)> onChange;

    // The table of the library (its currency and tax rates).
    static QList<ColumnConfig> defaultTable(const ZEBelvoraLibrary *library);

private:
    std::weak_ptr<ZEBelvoraLibrary> m_library;
};

// The column values of one document, keyed by column id: texts, Decimals and (for "paid") a
// QDateTime; missing values are empty texts so the keys are present. `sign`: signed amounts
// (positive for incoming documents). `rates`: the per-rate keys (the library's tax-rate list); none
// leaves them out. GUI thread (main-context records).
class ColumnsConfigExportHelper
{
public:
    static QVariantMap values(
        const DocumentSchema &document, bool sign, const std::optional<QList<double>> &rates);
    // The same with the rates of the document's library.
    static QVariantMap values(const DocumentSchema &document, bool sign);
    // The value of one key as values() has it; none where values() leaves the key out.
    static std::optional<QVariant> value(const DocumentSchema &document, const QString &key, bool sign,
        const std::optional<QList<double>> &rates);
    // A column id resolved once, so that the rows of many documents skip comparing texts.
    enum class Key { type, id, reference, title, date, note, provider, category, tags, tax, gross, currency,
        taxNorm, netNorm, exchangeRate, exchangeRateDate, amount, paid, filename, credit, other };
    static Key keyOf(const QString &id);
    // value() for a resolved key; `id` is the column's id (the tax-rate columns are found by it).
    static std::optional<QVariant> value(const DocumentSchema &document, Key key, const QString &id, bool sign,
        const std::optional<QList<double>> &rates);
    // The tax rates of the document's library (none without its settings record).
    static std::optional<QList<double>> ratesOf(const DocumentSchema &document);
};

// One column value without a QVariant (what a writer of many rows reads): a text, an exact amount
// (never NaN), a date (the "paid" column), or none.
struct ColumnCell {
    enum class Kind : quint8 { none, text, amount, date };
    Kind kind = Kind::none;
    QString text;
    Decimal amount;
    QDateTime date;

    void setText(const QString &t)
    {
        kind = Kind::text;
        text = t;
    }
    // The value as ColumnsConfigExportHelper::value() has it; none for none.
    std::optional<QVariant> variant() const;
};

// One document as its stored values, for the rows of a large export read without making its record:
// `values` holds the attributes ColumnValueReader::storedKeys() names, in that order, as the record
// reads them (a scalar without a value reads its default); `context` names its tags and default
// currency; contact and category titles are looked up by the caller (none: no record or no title).
struct ColumnStoredDocument {
    const QVariant *values = nullptr;
    QmManagedObjectContext *context = nullptr;
    QString contactTitle;
    QString categoryTitle;
};

// The column values of one export's documents, read one document after another: what
// ColumnsConfigExportHelper::value() answers, with what the documents share found once (the
// document-kind texts, the date text of each instant) and each document's kind and normalised
// amounts read once for all its columns. For one export on the GUI thread; a document must not
// change between the reads of its columns.
class ColumnValueReader
{
public:
    std::optional<QVariant> value(const DocumentSchema &document, ColumnsConfigExportHelper::Key key,
        const QString &id, bool sign, const std::optional<QList<double>> &rates);
    // The same value into `cell` (its earlier content is replaced).
    void read(const DocumentSchema &document, ColumnsConfigExportHelper::Key key, const QString &id,
        bool sign, const std::optional<QList<double>> &rates, ColumnCell &cell);
    // The same value of a document given by its stored values; startStored() before the first
    // column of each document. Not for the keys readsStoredValues() refuses.
    void startStored(const ColumnStoredDocument &document);
    // Reads what the stored rows of the context share (its tags, its currency) now, so that reading
    // them later asks the store for nothing.
    void prepareStored(QmManagedObjectContext *context);
    void readStored(ColumnsConfigExportHelper::Key key, const QString &id, bool sign,
        const std::optional<QList<double>> &rates, ColumnCell &cell);
    // The attributes of ColumnStoredDocument::values, in order.
    static const QStringList &storedKeys();
    // Those of them that the column reads (a document's kind, "doctype", is read for every column);
    // values of the others may be left unread.
    static QStringList storedKeysRead(ColumnsConfigExportHelper::Key key);
    // Whether the column can be read from stored values (the export file name reads the whole record).
    static bool readsStoredValues(ColumnsConfigExportHelper::Key key)
    {
        return key != ColumnsConfigExportHelper::Key::filename;
    }

private:
    // The stored attributes the columns read, by index (looked up once per entity).
    enum Attribute {
        doctype,
        uid,
        name,
        title,
        notes,
        date,
        currencyCode,
        credit,
        gross,
        tax,
        amount,
        exchangeRate,
        exchangeRateDate,
        paymentDate,
        tagsJson,
        taxDetailsJson,
        contact,
        category,
        attributeCount
    };
    struct Row {
        const DocumentSchema *document = nullptr; // or:
        const ColumnStoredDocument *stored = nullptr;
        bool receipt = false;
        std::optional<bool> credit;
        std::optional<DocumentSchema::NormalizedAmounts> normalized;
        std::optional<QMap<QString, Decimal>> taxDetails; // stored rows only
    };
    void start(const DocumentSchema &document);
    void readCell(ColumnsConfigExportHelper::Key key, const QString &id, bool sign,
        const std::optional<QList<double>> &rates, ColumnCell &cell);
    QmManagedObjectContext *rowContext() const;
    QVariant stored(Attribute attribute) const;
    QString text(Attribute attribute) const { return stored(attribute).toString(); }
    QmAmount decimal(Attribute attribute) const; // as DocumentSchema::amountValue()
    bool isCredit();
    QmAmount signedIf(bool sign, const QmAmount &base); // as DocumentSchema::qmSigned() when sign
    const DocumentSchema::NormalizedAmounts &normalized();
    bool isDefaultCurrency(); // as DocumentSchema::qmIsDefaultCurrency()
    QString dateText();
    QString kindText(int kind); // 0 document, 1 incoming, 2 outgoing
    QString tagsText(); // as DocumentSchema::qmTagsAsCommaSeparatedString()
    void loadTags(QmManagedObjectContext *context);

    const void *m_entity = nullptr; // whose indexes m_index holds
    int m_index[attributeCount] = {};
    Row m_row; // of the document read last
    const void *m_currencyContext = nullptr; // whose default currency m_defaultCurrency is
    QString m_defaultCurrency;
    QHash<qint64, QString> m_dateTexts; // by instant (ms since the epoch)
    std::optional<QString> m_kindTexts[3];
    // The live tags of one context, read once: a document names its tags by uid, and asking the
    // store for each document's few would cost a query per row.
    const void *m_tagContext = nullptr;
    QHash<QString, int> m_tagPlaces; // uid -> index into m_tags
    QList<std::pair<QByteArray, QString>> m_tags; // natural sort key and title, in fetch order
};
