#pragma once

#include "foundation/Decimal.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <concepts>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>

// JSON values in memory are QVariants:
//   object = QVariantMap, array = QVariantList, text = QString, integer = qint64, exact number =
//   Decimal, boolean = bool, data = QByteArray, URL = QUrl, JSON null = QVariant::fromValue(nullptr),
//   none = an invalid QVariant.
// The writer also takes int, uint, quint64, double, float, QStringList, QVariantHash, QDateTime and
// QDate (ISO 8601 text; date-times in UTC with "Z"), QJsonValue/Object/Array, and types registered as
// QmJSONEncodable.
//
// The process-wide "shared encoder" is qmJSONString and the "shared decoder" is qmJSONParse; both
// keep no state. Every function here may be called from any thread at the same time.

// ---- Writing ---------------------------------------------------------------------------------

// The canonical compact JSON text of value, as UTF-8. Equal values always give the same bytes
// (transaction lines are hashed), so the rules are fixed:
// - no whitespace; separators exactly "," and ":";
// - object members sorted by their whole member text in UTF-8 byte order (for keys "a" and
//   "a b" the member of "a b" comes first, since the blank sorts before the closing quote);
// - texts: '"' and '\' escaped, controls below U+0020 as \b \f \n \r \t or \u00xx, everything
//   else ("/" and non-ASCII included) raw UTF-8; a lone UTF-16 surrogate becomes U+FFFD;
// - bool -> true/false only for real booleans; numbers equal to 0 or 1 stay numbers;
// - integers in decimal; doubles in their shortest round-trip text; NaN and infinite doubles
//   and NaN Decimals -> null; Decimals as digits with "." and no exponent;
// - data -> URL-safe Base64 without padding, as a text; URL -> its encoded absolute text;
// - none (invalid QVariant) -> null, or left out of objects and arrays when skipNil is true;
//   JSON null -> null always;
// - QmJSONEncodable types -> the text of their JSON form; any other type -> its
//   QVariant::toString() text (or its type name) as a JSON text.
// Never fails.
QByteArray qmJSONString(const QVariant &value, bool skipNil = false);
// The same text as a QString.
QString qmJSONText(const QVariant &value, bool skipNil = false);
// Appends the same bytes to out; for writers that build large outputs.
void qmJSONAppend(std::string &out, const QVariant &value, bool skipNil = false);

// The JSON string literal of text, quotes included, escaped as qmJSONString escapes texts.
QString qmJSONQuoted(QStringView text);
QByteArray qmJSONQuotedUtf8(QStringView text);

// Data as URL-safe Base64 ("+" -> "-", "/" -> "_") without "=" padding or line breaks.
QByteArray qmBase64URLString(QByteArrayView data);
// The inverse; also accepts standard Base64 and padding. Empty and *ok = false on bad text.
QByteArray qmBase64URLDecode(QByteArrayView text, bool *ok = nullptr);

// The value with every part made serialisable by a plain JSON serializer: arrays and maps
// (QVariantHash becomes QVariantMap) are copied with each element normalised, and elements or
// members that come out as none are dropped; JSON null becomes none (so it disappears); data
// becomes its URL-safe Base64 text; a URL its absolute text; QmJSONEncodable types their JSON
// form; everything else stays as it is.
QVariant qmJSONCompatible(const QVariant &value);

// Decimal of a loosely typed value: none -> nullopt; Decimal -> itself; text -> Decimal::fromString
// (NaN, not nullopt, when it is not a number); integers and bool -> exact; double/float -> the
// decimal of its shortest text. Other types log a warning and answer nullopt.
std::optional<Decimal> qmDecimalNumberFromAny(const QVariant &value);

// ---- Types that give their own JSON form -----------------------------------------------------

// A type is QmJSONEncodable when it has `QVariantMap qmJSONValue() const`. Register it once
// (e.g. at start-up) so that the writer and qmJSONCompatible find it inside a QVariant:
//     qmRegisterJSONEncodable<TaxRate>();
template <typename T>
concept QmJSONEncodable = requires(const T &t)
{
    {
        t.qmJSONValue()
        } -> std::convertible_to<QVariantMap>;
};

// Registers the JSON form of one metatype; a later registration of the same type replaces it.
void qmRegisterJSONEncodable(QMetaType type, std::function<QVariantMap(const QVariant &)> toJSON);

template <QmJSONEncodable T> void qmRegisterJSONEncodable()
{
    qmRegisterJSONEncodable(
        QMetaType::fromType<T>(), [](const QVariant &v) { return QVariantMap(v.value<T>().qmJSONValue()); });
}

// The JSON form of a registered type, nullopt for any other value.
std::optional<QVariantMap> qmJSONEncodableValue(const QVariant &value);

// ---- Reading ---------------------------------------------------------------------------------

inline constexpr int kQmJSONMaxDepth = 512;

// Parses one JSON text (UTF-8; nothing but whitespace may follow it). Numbers keep their exact
// text: integers that fit qint64 -> qint64; larger integers and every number with a fraction or
// an exponent -> Decimal made from the number's own digits ("19.99" -> Decimal 19.99). Objects ->
// QVariantMap (a repeated key keeps its last value), arrays -> QVariantList, texts -> QString,
// null -> QVariant::fromValue(nullptr).
// The same in every process locale. On bad input (syntax, invalid UTF-8, nesting deeper than
// kQmJSONMaxDepth, a number beyond a Decimal's range) answers an invalid QVariant and, when error
// is given, a message for the log.
[[nodiscard]] QVariant qmJSONParse(QByteArrayView text, QString *error = nullptr);

// For QmAnyCodable, one walk over a value in place of parsing then decoding, or checking then
// writing:
// qmJSONParse, but an exact number without fraction that fits qint64 ("5.0", "1e3") is read as qint64.
[[nodiscard]] QVariant qmJSONParseIntegral(QByteArrayView text, QString *error = nullptr);
// qmJSONString(value) into out when value holds only none, null, texts, integers (qint64, int,
// short, long), doubles, Decimals, booleans, maps, hashes and lists of these; false (out
// untouched) when it holds any other kind.
[[nodiscard]] bool qmJSONStringOfPlainValue(const QVariant &value, QByteArray &out);

// Lenient readers of parsed values. Stored logs hold true/false where numbers are meant (older
// writers wrote 0 and 1 as booleans), so booleans read as 1 and 0 wherever a number is asked for.
// Each sets *ok (when given) and answers 0 / NaN / false / empty when the value does not fit.
bool qmJSONIsNull(const QVariant &value); // JSON null or none
// A number of any in-memory kind (integers, floating point, Decimal); with acceptBool, also a boolean
// (stored logs hold true/false where 1/0 is meant).
bool qmJSONIsNumber(const QVariant &value, bool acceptBool = false);
// Integers, bool, integral Decimals and doubles within qint64.
qint64 qmJSONInt64(const QVariant &value, bool *ok = nullptr);
// Integers, bool, Decimal (not NaN), double (by its shortest text).
Decimal qmJSONDecimal(const QVariant &value, bool *ok = nullptr);
// Any number or bool; Decimals rounded to the nearest double (display only).
double qmJSONDouble(const QVariant &value, bool *ok = nullptr);
// bool, or a number (non-zero is true).
bool qmJSONBool(const QVariant &value, bool *ok = nullptr);
// Data written as URL-safe Base64 text (or a QByteArray as it is).
QByteArray qmJSONData(const QVariant &value, bool *ok = nullptr);

// ---- Name tables -----------------------------------------------------------------------------

// Two-way table of names (internal <-> external, e.g. record kinds and field names in
// transactions). Filled once by the constructor, read-only afterwards (safe to share between
// threads). For each pair in order: intToExt[internal] = external and extToInt[external] =
// internal, so a later pair replaces an earlier one with the same key.
class QMStringMapper
{
public:
    QMStringMapper(std::initializer_list<std::pair<QString, QString>> pairs);
    explicit QMStringMapper(const QList<std::pair<QString, QString>> &pairs);

    const QHash<QString, QString> &intToExtDict() const noexcept { return m_intToExt; }
    const QHash<QString, QString> &extToIntDict() const noexcept { return m_extToInt; }

    // The mapped name, or the name itself when the table has none for it.
    QString toExternal(const QString &internalName) const
    {
        return m_intToExt.value(internalName, internalName);
    }
    QString toInternal(const QString &externalName) const
    {
        return m_extToInt.value(externalName, externalName);
    }

private:
    template <typename Range> void fill(const Range &pairs);

    QHash<QString, QString> m_intToExt;
    QHash<QString, QString> m_extToInt;
};
