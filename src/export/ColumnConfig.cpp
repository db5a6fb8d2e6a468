/*
 * Defines the columns of an export and reads their values from documents. qmDefaultColumnTable()
 * is the base list; ColumnsConfigViewModel lays the stored order, titles and visibility over it
 * and reports changes as dictionaries. ColumnValueReader turns a column key into a text, amount,
 * date or nothing, either from a live DocumentSchema or from a ColumnStoredDocument. A row has to
 * be started before its cells are read, and the reader keeps tags, currency, date texts and kind
 * texts between rows. ColumnsConfigExportHelper wraps the reader for single values and whole rows.
 */
#include "export/ColumnConfig.h"

#include "assets/PromisedFileNames.h"
#include "export/ExportTexts.h"
#include "foundation/VelKit.h"
#include "library/ZEBelvoraLibrary.h"
#include "model/DocumentSchema.h"
#include "model/SettingsSchema.h"
#include "model/TagSchema.h"
#include "model/TaxRate.h"
#include "platform/objectstore/QmManagedObjectContext.h"
#include "platform/objectstore/QmObjectModel.h"
#include "platform/objectstore/QmTextFolding.h"

#include <QSet>

namespace
{

// Strict about the type: a text "3" or a double 3.0 is no integer here and leaves the field unset.
std::optional<qint64> integerOf(const QVariant &v)
{
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return v.toLongLong();
    default:
        return std::nullopt;
    }
}

// Only a real bool counts; a stored 1 or "true" is treated as missing.
std::optional<bool> boolOf(const QVariant &v)
{
    if (v.typeId() == QMetaType::Bool)
        return v.toBool();
    return std::nullopt;
}

// Shortens the table below. Optional settings left out stay unset, which differs from false or 0:
// dictionaryValue() then leaves out their keys.
ColumnConfig row(const char *id, const QString &title, bool hidden, bool fixed,
    std::optional<qint64> col = {}, std::optional<qint64> align = {}, std::optional<bool> sum = {},
    std::optional<bool> wrapped = {})
{
    return ColumnConfig { QString::fromLatin1(id), title, hidden, fixed, col, align, sum, wrapped };
}

} // namespace

// The first four keys are always written, the others only when set, so fromDictionary() gets back
// the same unset fields.
QVariantMap ColumnConfig::dictionaryValue() const
{
    QVariantMap d { { QStringLiteral("id"), id }, { QStringLiteral("title"), title },
        { QStringLiteral("hidden"), hidden }, { QStringLiteral("fixed"), fixed } };
    if (col)
        d.insert(QStringLiteral("col"), *col);
    if (align)
        d.insert(QStringLiteral("align"), *align);
    if (sum)
        d.insert(QStringLiteral("sum"), *sum);
    if (wrapped)
        d.insert(QStringLiteral("wrapped"), *wrapped);
    return d;
}

// Without a text for both id and title the entry is refused as a whole. A missing or wrongly typed
// flag becomes false, and a wrongly typed optional setting becomes unset.
std::optional<ColumnConfig> ColumnConfig::fromDictionary(const QVariantMap &d)
{
    const QVariant id = d.value(QStringLiteral("id"));
    const QVariant title = d.value(QStringLiteral("title"));
    if (id.typeId() != QMetaType::QString || title.typeId() != QMetaType::QString)
        return std::nullopt;
    ColumnConfig c;
    c.id = id.toString();
    c.title = title.toString();
    c.hidden = boolOf(d.value(QStringLiteral("hidden"))).value_or(false);
    c.fixed = boolOf(d.value(QStringLiteral("fixed"))).value_or(false);
    c.col = integerOf(d.value(QStringLiteral("col")));
    c.align = integerOf(d.value(QStringLiteral("align")));
    c.sum = boolOf(d.value(QStringLiteral("sum")));
    c.wrapped = boolOf(d.value(QStringLiteral("wrapped")));
    return c;
}

// The id of the column for one tax rate: a rate whose key is 19 gives "tax19". readCell() compares
// these ids, so every user has to build them here.
QString qmTaxColumnId(double rate)
{
    return QStringLiteral("tax") + qmRateKey(rate);
}

// The prefix covers "tax" and the per-rate columns such as "tax19". "taxNorm" shares the prefix
// but is in the library's currency, so it is excepted.
bool qmColumnInDocumentCurrency(const QString &id)
{
    return id == QLatin1String("gross") || (id.startsWith(QLatin1String("tax")) && id != QLatin1String("taxNorm"));
}

// A missing key or a value of another type reads as false.
bool qmColumnFlag(const QVariantMap &column, const QString &key)
{
    const QVariant value = column.value(key);
    return value.typeId() == QMetaType::Bool && value.toBool();
}

// Puts the library's currency first and keeps the others in order: USD, EUR, CHF with library EUR
// becomes EUR, USD, CHF. If it did not appear, it is added only when librarySummed is set.
QStringList qmSumRowCurrencies(QStringList appeared, const QString &library, bool librarySummed)
{
    if (library.isEmpty())
        return appeared;
    // The position stays in scope for the else branch. Position 0 matches neither condition, so a
    // list already in order is left alone.
    if (const qsizetype at = appeared.indexOf(library); at > 0)
        appeared.move(at, 0);
    else if (at < 0 && librarySummed)
        appeared.prepend(library);
    return appeared;
}

// The order here is the default column order, and the ids are what merged() and keyOf() match on.
// Without rates there are no per-rate columns.
QList<ColumnConfig> qmDefaultColumnTable(const QString &currency, const std::optional<QList<double>> &rates)
{
    const auto t = [](const char *key) { return vel::lcText(QString::fromLatin1(key)); };
    QList<ColumnConfig> table {
        row("id", t("ID"), true, false),
        row("reference", t("Reference"), true, true),
        row("date", t("Date"), false, true),
        row("paid", t("Paid"), true, true),
        row("provider", t("Contact"), false, false, 3),
        row("category", t("Category"), false, false, 3),
        row("tags", t("Tags"), false, false, 3),
        row("title", t("Title"), true, false, 3),
        row("filename", t("Export File Name"), true, false, 3),
        row("note", t("Note"), false, false, 3, {}, {}, true),
        row("currency", t("Currency"), true, true),
        row("tax", t("Tax"), true, true, {}, 1, true),
        row("gross", t("Amount"), true, true, {}, 1, true),
        row("taxNorm", t("Tax in %@").replace(QLatin1String("%@"), currency), false, true, {}, 1, true),
        row("netNorm", t("Net in %@").replace(QLatin1String("%@"), currency), false, true, {}, 1, true),
        row("amount", t("Amount in %@").replace(QLatin1String("%@"), currency), false, true, {}, 1, true),
        row("exchangeRate", t("Exchange Rate"), true, true, {}, 1),
        row("exchangeRateDate", t("Exchange Rate Date"), true, true),
        row("credit", t("Document Type"), true, false, 3),
    };
    if (rates) {
        for (double rate : *rates) {
            // The text is a format string, so the placeholder and the doubled percent sign are
            // replaced by hand: with rate key 19, "Tax %@%%" becomes "Tax 19%".
            QString title = t("Tax %@%%");
            title.replace(QLatin1String("%@"), qmRateKey(rate))
                .replace(QLatin1String("%%"), QLatin1String("%"));
            // Per-rate columns start out visible, right after the fixed list, while the "tax"
            // column starts hidden.
            ColumnConfig c { qmTaxColumnId(rate), title, false, true, {}, 1, true, {} };
            table.append(c);
        }
    }
    return table;
}

ColumnsConfigViewModel::ColumnsConfigViewModel(std::weak_ptr<ZEBelvoraLibrary> library)
    : m_library(std::move(library))
{
}

// Without a library or its context the table falls back to EUR and no rates. With a library but no
// settings record, only the rates are missing.
QList<ColumnConfig> ColumnsConfigViewModel::defaultTable(const ZEBelvoraLibrary *library)
{
    if (!library || !library->moc())
        return qmDefaultColumnTable(QStringLiteral("EUR"), std::nullopt);
    SettingsSchema *settings = SettingsSchema::qmSingleton(library->moc());
    return qmDefaultColumnTable(library->currency(),
        settings ? std::optional<QList<double>>(settings->qmTaxRatesList()) : std::nullopt);
}

// The stored list decides order, title and visibility; the table decides which columns exist. With
// a table of id, date, note and a stored list of note, date, the result is note, date, id.
QList<ColumnConfig> ColumnsConfigViewModel::merged(const QVariant &stored, const QList<ColumnConfig> &table)
{
    if (stored.typeId() != QMetaType::QVariantList)
        return table;
    QList<ColumnConfig> storedColumns;
    for (const QVariant &entry : stored.toList()) {
        if (entry.typeId() != QMetaType::QVariantMap)
            continue;
        if (auto c = ColumnConfig::fromDictionary(entry.toMap()))
            storedColumns.append(*c);
    }
    // When no stored entry is usable, the default table applies unchanged.
    if (storedColumns.isEmpty())
        return table;
    QList<ColumnConfig> result;
    QSet<QString> taken;
    for (const ColumnConfig &s : storedColumns) {
        const auto it
            = std::find_if(table.begin(), table.end(), [&](const ColumnConfig &d) { return d.id == s.id; });
        // A stored column the table no longer has is dropped, for example one for a tax rate
        // removed from the settings.
        if (it == table.end())
            continue;
        // Starts from the table's column, so fixed, col, align, sum and wrapped follow the program
        // and not the stored copy.
        ColumnConfig c = *it;
        c.title = s.title;
        c.hidden = s.hidden;
        result.append(c);
        taken.insert(s.id);
    }
    // Columns unknown to the stored list go to the end, so a newly added tax rate shows up without
    // disturbing the user's order.
    for (const ColumnConfig &d : table)
        if (!taken.contains(d.id))
            result.append(d);
    return result;
}

// If the library is gone the present columns stay as they are. Loading does not call onChange, so
// it does not cause a save by itself.
void ColumnsConfigViewModel::load(const QVariant &stored)
{
    const auto library = m_library.lock();
    if (!library)
        return;
    columns = merged(stored, defaultTable(library.get()));
}

// Renames the first column with this id and reports it. An unknown id changes nothing and reports
// nothing.
void ColumnsConfigViewModel::setTitle(const QString &title, const QString &columnId)
{
    for (ColumnConfig &c : columns) {
        if (c.id == columnId) {
            c.title = title;
            notifyChange();
            return;
        }
    }
}

// Hands over the whole list, not just the change, in the form merged() accepts as stored.
void ColumnsConfigViewModel::notifyChange()
{
    if (onChange)
        onChange(columnDictionaries());
}

QVariantList ColumnsConfigViewModel::columnDictionaries() const
{
    QVariantList list;
    for (const ColumnConfig &c : columns)
        list.append(c.dictionaryValue());
    return list;
}

// Resolves an id once, so that a caller with many rows can pass the Key instead of comparing
// texts. Per-rate ids and unknown ones give other; readCell() then goes by the text.
ColumnsConfigExportHelper::Key ColumnsConfigExportHelper::keyOf(const QString &id)
{
    static const QHash<QString, Key> keys {
        { QStringLiteral("type"), Key::type }, { QStringLiteral("id"), Key::id },
        { QStringLiteral("reference"), Key::reference }, { QStringLiteral("title"), Key::title },
        { QStringLiteral("date"), Key::date }, { QStringLiteral("note"), Key::note },
        { QStringLiteral("provider"), Key::provider }, { QStringLiteral("category"), Key::category },
        { QStringLiteral("tags"), Key::tags }, { QStringLiteral("tax"), Key::tax }, { QStringLiteral("gross"), Key::gross },
        { QStringLiteral("currency"), Key::currency }, { QStringLiteral("taxNorm"), Key::taxNorm },
        { QStringLiteral("netNorm"), Key::netNorm }, { QStringLiteral("exchangeRate"), Key::exchangeRate },
        { QStringLiteral("exchangeRateDate"), Key::exchangeRateDate }, { QStringLiteral("amount"), Key::amount },
        { QStringLiteral("paid"), Key::paid }, { QStringLiteral("filename"), Key::filename },
        { QStringLiteral("credit"), Key::credit },
    };
    return keys.value(id, Key::other);
}

std::optional<QVariant> ColumnsConfigExportHelper::value(
    const DocumentSchema &doc, const QString &key, bool sign, const std::optional<QList<double>> &rates)
{
    return value(doc, keyOf(key), key, sign, rates);
}

// Uses a new reader for each call, so nothing is cached between calls. For several cells or rows
// keep one ColumnValueReader instead.
std::optional<QVariant> ColumnsConfigExportHelper::value(const DocumentSchema &doc, Key which, const QString &key,
    bool sign, const std::optional<QList<double>> &rates)
{
    return ColumnValueReader().value(doc, which, key, sign, rates);
}

// No value at all becomes nullopt, which is different from an empty text: values() leaves out the
// key for the former and keeps it for the latter.
std::optional<QVariant> ColumnCell::variant() const
{
    switch (kind) {
    case Kind::text:
        return text;
    case Kind::amount:
        return QVariant::fromValue(amount);
    case Kind::date:
        return date;
    case Kind::none:
        break;
    }
    return std::nullopt;
}

std::optional<QVariant> ColumnValueReader::value(const DocumentSchema &doc,
    ColumnsConfigExportHelper::Key which, const QString &key, bool sign,
    const std::optional<QList<double>> &rates)
{
    ColumnCell cell;
    read(doc, which, key, sign, rates, cell);
    return cell.variant();
}

namespace
{

// A text that may be null: "" then, so the key is present.
void setTextOrEmpty(ColumnCell &cell, const QString &text)
{
    cell.setText(text.isNull() ? QString(QLatin1String("")) : text);
}

// An amount, or "" for none and NaN.
void setAmountOrEmpty(ColumnCell &cell, const QmAmount &value)
{
    if (!value || value->isNaN()) {
        cell.setText(QString(QLatin1String("")));
        return;
    }
    cell.kind = ColumnCell::Kind::amount;
    cell.amount = *value;
}

} // namespace

// start() does nothing when the document is the same as last time, so the cells of a row share its
// derived values.
void ColumnValueReader::read(const DocumentSchema &doc, ColumnsConfigExportHelper::Key which,
    const QString &key, bool sign, const std::optional<QList<double>> &rates, ColumnCell &cell)
{
    start(doc);
    readCell(which, key, sign, rates, cell);
}

// Keeps a pointer, not a copy: the stored document has to live until the last readStored() for it.
void ColumnValueReader::startStored(const ColumnStoredDocument &document)
{
    m_row = Row();
    m_row.stored = &document;
    // text() reads through m_row, so the source must be set first. A document with a null doctype
    // is treated as a receipt.
    m_row.receipt = text(doctype).isNull();
}

// Needs startStored() first, since it reads whatever row is current.
void ColumnValueReader::readStored(ColumnsConfigExportHelper::Key which, const QString &key, bool sign,
    const std::optional<QList<double>> &rates, ColumnCell &cell)
{
    readCell(which, key, sign, rates, cell);
}

// The position of a key is its Attribute number: start() resolves index i from entry i, and
// stored() uses the same number for both kinds of row. Reordering this list without the enum would
// read the wrong fields.
const QStringList &ColumnValueReader::storedKeys()
{
    static const QStringList keys { "doctype", "uid", "name", "title", "notes", "date", "currencyCode",
        "credit", "gross", "tax", "amount", "exchangeRate", "exchangeRateDate", "paymentDate", "tagsJson",
        "taxDetailsJson", "contact", "category" };
    return keys;
}

// Names what a stored row must carry for a column, and so has to follow readCell(): a cell that
// starts using another attribute needs it added here. "doctype", which startStored() reads for
// each row, appears in none of the lists.
QStringList ColumnValueReader::storedKeysRead(ColumnsConfigExportHelper::Key key)
{
    using Key = ColumnsConfigExportHelper::Key;
    // The inputs of normalized() and isDefaultCurrency(), plus "credit" for the sign.
    const QStringList normalizedKeys { "currencyCode", "credit", "gross", "tax", "amount", "exchangeRate" };
    switch (key) {
    case Key::type:
    case Key::filename:
        return {};
    case Key::id:
        return { "uid" };
    case Key::reference:
        return { "name" };
    case Key::title:
        return { "title" };
    case Key::date:
        return { "date" };
    case Key::note:
        return { "notes" };
    case Key::provider:
        return { "contact" };
    case Key::category:
        return { "category" };
    case Key::tags:
        return { "tagsJson" };
    case Key::tax:
        return { "credit", "tax" };
    case Key::gross:
        return { "credit", "gross" };
    case Key::currency:
        return { "currencyCode" };
    case Key::taxNorm:
    case Key::netNorm:
    case Key::amount:
        return normalizedKeys;
    case Key::exchangeRate:
        return { "currencyCode", "exchangeRate" };
    case Key::exchangeRateDate:
        return { "currencyCode", "exchangeRateDate" };
    case Key::paid:
        return { "paymentDate" };
    case Key::credit:
        return { "credit" };
    case Key::other:
        break;
    }
    // Per-rate columns take their amounts from the tax details, and "credit" decides the sign.
    return { "credit", "taxDetailsJson" };
}

// Fills the cell for one column of the current row. On a live row the document pointer is set; on
// a stored row it is null and the values come from m_row.stored.
void ColumnValueReader::readCell(ColumnsConfigExportHelper::Key which, const QString &key, bool sign,
    const std::optional<QList<double>> &rates, ColumnCell &cell)
{
    using Key = ColumnsConfigExportHelper::Key;
    const DocumentSchema *doc = m_row.document;
    const bool receipt = m_row.receipt;
    const QString empty = QLatin1String("");
    // The caller may reuse one cell for many columns, so it is reset first. A branch that sets
    // nothing thereby leaves "no value".
    cell.kind = ColumnCell::Kind::none;
    switch (which) {
    case Key::type:
        return cell.setText(QStringLiteral("row"));
    case Key::id:
        return setTextOrEmpty(cell, text(uid));
    case Key::reference:
        return setTextOrEmpty(cell, text(name));
    case Key::title:
        return setTextOrEmpty(cell, text(title));
    case Key::date:
        return setTextOrEmpty(cell, dateText());
    case Key::note:
        return setTextOrEmpty(cell, text(notes));
    case Key::provider:
        return setTextOrEmpty(cell, doc ? doc->qmContactTitle() : m_row.stored->contactTitle);
    case Key::category:
        return setTextOrEmpty(cell, doc ? doc->qmCategoryTitle() : m_row.stored->categoryTitle);
    case Key::tags:
        return setTextOrEmpty(cell, tagsText());
    // signedTax() / qmReadTax(), signedGross() / qmGross()
    case Key::tax:
        // With sign set, the value is taken whatever the doctype and negated for debits. Without
        // it, only receipts show an amount and other documents get an empty text.
        return setAmountOrEmpty(cell,
            sign          ? signedIf(true, decimal(tax))
                : receipt ? decimal(tax)
                          : std::nullopt);
    case Key::gross:
        return setAmountOrEmpty(cell,
            sign          ? signedIf(true, decimal(gross))
                : receipt ? decimal(gross)
                          : std::nullopt);
    case Key::currency:
        return setTextOrEmpty(cell, receipt ? text(currencyCode) : QString());
    case Key::taxNorm:
        // The three normalized columns share one calculation per row, made by normalized() on
        // first use.
        return setAmountOrEmpty(cell, signedIf(sign, normalized().tax));
    case Key::netNorm:
        return setAmountOrEmpty(cell, signedIf(sign, normalized().net));
    case Key::exchangeRate: {
        // A rate is shown only for a receipt in a foreign currency; in the default currency the
        // text is empty even if a rate is stored.
        const bool foreign = receipt && !isDefaultCurrency();
        const QmAmount rate = decimal(exchangeRate);
        return cell.setText(foreign && rate && !rate->isNaN() ? rate->toString() : empty);
    }
    case Key::exchangeRateDate: {
        const QDateTime rd = stored(exchangeRateDate).toDateTime();
        if (receipt && !isDefaultCurrency() && rd.isValid())
            return cell.setText(
                rd.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QStringLiteral(" +0000"));
        return cell.setText(empty);
    }
    case Key::amount:
        return setAmountOrEmpty(cell, signedIf(sign, normalized().amount));
    case Key::paid: {
        // DocumentSchema::qmPaymentDate()
        const QDateTime paid = receipt ? stored(paymentDate).toDateTime() : QDateTime();
        if (!paid.isValid())
            return cell.setText(empty);
        cell.kind = ColumnCell::Kind::date;
        cell.date = paid;
        return;
    }
    // The name is built from the live document, so a stored row leaves this cell without a value.
    case Key::filename:
        if (doc)
            cell.setText(promisedFileName(*doc));
        return;
    case Key::credit: {
        // The numbers index the table in kindText(): 0 for a document that is no receipt, 1 for
        // credit, 2 for debit.
        const QString kind = kindText(!receipt ? 0 : isCredit() ? 1 : 2);
        if (!kind.isEmpty())
            cell.setText(kind);
        return;
    }
    case Key::other:
        break;
    }
    // What is left are the per-rate columns. Without rates, or with a rate not in the list, the
    // cell keeps "no value".
    if (rates && key.startsWith(QLatin1String("tax"))) {
        for (double r : *rates) {
            if (qmTaxColumnId(r) != key)
                continue;
            if (!receipt)
                return cell.setText(empty);
            // Made from the rate's text and not from the double, so that a rate like 7.7 has exact
            // digits and matches the key in the tax details.
            const Decimal rate = Decimal::fromString(qmRateKey(r));
            QmAmount t;
            if (doc) {
                t = doc->taxForRate(rate, sign);
            } else {
                // DocumentSchema::taxForRate()
                if (!m_row.taxDetails) {
                    bool ok = true;
                    // Decoded once per row, since each rate column looks into the same map.
                    m_row.taxDetails = DocumentSchema::decodeTaxDetails(text(taxDetailsJson), &ok);
                }
                const auto it = m_row.taxDetails->constFind(rate.toString());
                // Debits turn negative when signed: 19.00 becomes -19.00, while a credit stays
                // 19.00. A rate missing from the details leaves the cell without a value.
                if (it != m_row.taxDetails->constEnd())
                    t = sign && !isCredit() ? qmNegative(*it) : QmAmount(*it);
            }
            if (t && !t->isNaN()) {
                cell.kind = ColumnCell::Kind::amount;
                cell.amount = *t;
            }
            return;
        }
    }
}

QmManagedObjectContext *ColumnValueReader::rowContext() const
{
    return m_row.document ? m_row.document->context() : m_row.stored->context;
}

namespace
{
// tagsJsonUIDs() of the plain form the program writes ({"uid":true,...}, no blanks or escapes),
// without a JSON parser: the rows of a large export name their tags this way. Any other text goes
// through the parser.
QStringList tagUids(const QString &json)
{
    QStringList uids;
    QList<QStringView> seen; // a key twice is for the parser to settle
    const qsizetype n = json.size();
    qsizetype i = 1;
    // The scan starts behind the opening brace, and n - 1 is the place of the closing one. A
    // length of 2 is the empty object, so there are no tags.
    bool plain = n >= 2 && json.front() == u'{' && json.back() == u'}';
    if (plain && n == 2)
        return uids;
    // Each round takes one key, its value and the comma. For {"a":true,"b":false}, 20 characters
    // long, i goes from 1 to 10 after the first pair and reaches 19, the closing brace, after the
    // second; the result is just "a".
    while (plain && i < n) {
        if (json.at(i) != u'"') {
            plain = false;
            break;
        }
        const qsizetype end = json.indexOf(u'"', i + 1);
        if (end < 0 || QStringView(json).mid(i + 1, end - i - 1).contains(u'\\')) {
            plain = false;
            break;
        }
        const QStringView key = QStringView(json).mid(i + 1, end - i - 1);
        if (std::any_of(key.begin(), key.end(), [](QChar c) { return c.unicode() < 0x20; }))
            plain = false; // not JSON
        i = end + 1;
        if (i < n && json.at(i) == u':')
            ++i;
        else
            plain = false;
        if (seen.contains(key))
            plain = false;
        seen.append(key);
        const QStringView rest = QStringView(json).mid(i);
        if (plain && rest.startsWith(u"true")) {
            uids.append(key.toString());
            i += 4;
        } else if (plain && rest.startsWith(u"false")) {
            i += 5;
        } else {
            plain = false;
        }
        // A comma leads to the next round, which insists on a quote, so a trailing comma ends in
        // the parser. The loop leaves normally only when the value ends right before the last
        // brace.
        if (plain && i < n - 1 && json.at(i) == u',')
            ++i;
        else if (plain && i == n - 1)
            break;
        else
            plain = false;
    }
    // Uids collected before an irregularity are thrown away, and the parser reads the whole text
    // anew.
    return plain ? uids : tagsJsonUIDs(json);
}
} // namespace

// Joins the titles of the row's tags with commas. Without a context or tags it returns a null
// text, which the caller turns into an empty one.
QString ColumnValueReader::tagsText()
{
    // DocumentSchema::qmTagsUIDList() of a record that has a context
    const QString json = text(tagsJson);
    QmManagedObjectContext *context = rowContext();
    const QStringList uids = json.isNull() || !context ? QStringList() : tagUids(json);
    if (uids.isEmpty())
        return {};
    // The tags are fetched once per context and not per row. Titles changed afterwards do not show
    // until the reader meets another context.
    if (m_tagContext != context)
        loadTags(context);
    QList<int> places;
    // A uid without a loaded tag, such as that of a deleted one, is passed over, and a tag is
    // listed once.
    for (const QString &uid : uids)
        if (const auto it = m_tagPlaces.constFind(uid); it != m_tagPlaces.cend() && !places.contains(*it))
            places.append(*it);
    // By title, ties in the store's order, as the document's own text has them.
    std::sort(places.begin(), places.end());
    std::stable_sort(places.begin(), places.end(), [&](int a, int b) { return m_tags[a].first < m_tags[b].first; });
    QStringList titles;
    for (int place : std::as_const(places))
        titles.append(m_tags[place].second);
    return titles.join(QStringLiteral(", "));
}

// Replaces the tag table by the undeleted tags of this context, each with a ready sort key so that
// rows need not compute it.
void ColumnValueReader::loadTags(QmManagedObjectContext *context)
{
    m_tagContext = context;
    m_tagPlaces.clear();
    m_tags.clear();
    for (TagSchema *tag : qmFetchRecords<TagSchema>(context, qmPredicateNotDeleted())) {
        if (tag->title().isNull())
            continue;
        // The current size is the position the tag is about to get, so this must come before the
        // append.
        m_tagPlaces.insert(tag->uid(), int(m_tags.size()));
        m_tags.append({ qmNaturalSortKey(tag->title()), tag->title() });
    }
}

// Fills the tag, currency and kind caches ahead of time. Rows whose context is this same pointer
// then find them ready and readStored() fetches neither tags nor currency.
void ColumnValueReader::prepareStored(QmManagedObjectContext *context)
{
    if (m_tagContext != context)
        loadTags(context);
    if (m_currencyContext != context) {
        m_defaultCurrency = DocumentSchema::qmDefaultCurrencyCode(context);
        m_currencyContext = context;
    }
    for (int kind = 0; kind < 3; ++kind)
        (void)kindText(kind);
}

void ColumnValueReader::start(const DocumentSchema &doc)
{
    // Compares addresses: the same document again keeps the row with its credit flag, amounts and
    // tax details.
    if (m_row.document == &doc)
        return;
    // The accessors look each key up by name; a row reads a dozen of them, ten thousand rows a file.
    if (doc.entity() != m_entity) {
        // Attribute positions belong to the entity, so they are looked up again only when it
        // changes. Without an entity they are all -1.
        m_entity = doc.entity();
        for (int i = 0; i < attributeCount; ++i)
            m_index[i] = doc.entity() ? doc.entity()->attributeIndex(storedKeys().at(i)) : -1;
    }
    // A fresh Row drops every value derived from the previous document. The pointer has to be set
    // before text() reads the doctype.
    m_row = Row();
    m_row.document = &doc;
    m_row.receipt = text(doctype).isNull();
}

// The one place where live and stored rows differ for plain attributes; a row must have been
// started.
QVariant ColumnValueReader::stored(Attribute attribute) const
{
    if (m_row.stored)
        return m_row.stored->values[attribute];
    return m_row.document->value(m_index[attribute]);
}

// A missing value stays absent and does not become zero, so the cell can show an empty text.
QmAmount ColumnValueReader::decimal(Attribute attribute) const
{
    const QVariant v = stored(attribute);
    if (!v.isValid())
        return std::nullopt;
    return v.value<Decimal>();
}

bool ColumnValueReader::isCredit()
{
    // A missing value converts to false and therefore counts as debit.
    if (!m_row.credit)
        m_row.credit = stored(credit).toBool();
    return *m_row.credit;
}

// Expenses are negative: a debit of 119.00 gives -119.00, a credit of 119.00 stays. Without sign,
// or without an amount, the base is returned unchanged.
QmAmount ColumnValueReader::signedIf(bool sign, const QmAmount &base)
{
    if (!sign || !base)
        return base;
    return isCredit() ? base : qmNegative(base);
}

// A null currency code is never the default one. The default is cached per context; without a
// context it is asked for each time.
bool ColumnValueReader::isDefaultCurrency()
{
    const QString code = text(currencyCode);
    const QmManagedObjectContext *context = rowContext();
    if (!context)
        return !code.isNull() && code == DocumentSchema::qmDefaultCurrencyCode(nullptr);
    if (context != m_currencyContext) {
        m_defaultCurrency = DocumentSchema::qmDefaultCurrencyCode(context);
        m_currencyContext = context;
    }
    return !code.isNull() && code == m_defaultCurrency;
}

const DocumentSchema::NormalizedAmounts &ColumnValueReader::normalized()
{
    // DocumentSchema::qmNormalized() from the values read here.
    if (!m_row.normalized)
        m_row.normalized = DocumentSchema::qmNormalizedAmounts(!m_row.receipt, isDefaultCurrency(),
            decimal(gross), decimal(tax), decimal(amount), decimal(exchangeRate));
    return *m_row.normalized;
}

QString ColumnValueReader::dateText()
{
    // The local day of an instant is the same for every document of it; finding it (time zone,
    // locale) costs more than the rest of a row.
    const QDateTime d = stored(date).toDateTime();
    // Only valid UTC values go through the cache, which is keyed by the instant in milliseconds.
    // Others are formatted directly.
    if (!d.isValid() || d.timeSpec() != Qt::UTC)
        return DocumentSchema::qmDateString(d);
    const qint64 instant = d.toMSecsSinceEpoch();
    auto it = m_dateTexts.constFind(instant);
    if (it == m_dateTexts.constEnd())
        it = m_dateTexts.insert(instant, DocumentSchema::qmDateString(d));
    return *it;
}

// Accepts 0 to 2, in the order of the table below, which readCell() relies on. Each text is looked
// up once per reader.
QString ColumnValueReader::kindText(int kind)
{
    static constexpr ExportText texts[]
        = { ExportText::doctypeDocument, ExportText::doctypeCredit, ExportText::doctypeDebit };
    if (!m_kindTexts[kind])
        m_kindTexts[kind] = qmExportText(texts[kind]);
    return *m_kindTexts[kind];
}

// Reads one document into a map by column id. A single reader serves all keys, so normalized
// amounts and tax details are worked out once. Keys without a value are left out.
QVariantMap ColumnsConfigExportHelper::values(
    const DocumentSchema &doc, bool sign, const std::optional<QList<double>> &rates)
{
    static const char *const keys[] = { "type", "id", "reference", "title", "date", "note", "provider",
        "category", "tags", "tax", "gross", "currency", "taxNorm", "netNorm", "exchangeRate",
        "exchangeRateDate", "amount", "paid", "filename", "credit" };
    QVariantMap v;
    ColumnValueReader reader;
    for (const char *key : keys) {
        const QString id = QString::fromLatin1(key);
        if (auto value = reader.value(doc, keyOf(id), id, sign, rates))
            v.insert(id, *value);
    }
    // Adds one key per rate. These ids resolve to other, so readCell() finds the rate by comparing
    // the text.
    if (rates)
        for (double r : *rates)
            if (auto value = reader.value(doc, keyOf(qmTaxColumnId(r)), qmTaxColumnId(r), sign, rates))
                v.insert(qmTaxColumnId(r), *value);
    return v;
}

// No context or no settings record gives nullopt; either way the per-rate columns are then missing
// from values().
std::optional<QList<double>> ColumnsConfigExportHelper::ratesOf(const DocumentSchema &doc)
{
    if (doc.context())
        if (SettingsSchema *settings = SettingsSchema::qmSingleton(doc.context()))
            return settings->qmTaxRatesList();
    return std::nullopt;
}

QVariantMap ColumnsConfigExportHelper::values(const DocumentSchema &doc, bool sign)
{
    return values(doc, sign, ratesOf(doc));
}
