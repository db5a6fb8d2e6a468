/*
 * Converts values between parsed JSON and the small set of kinds a wrapper may hold, walking maps
 * and lists recursively in both directions. Decoding goes through tryDecode, which tells whether
 * the input can be kept, has a replacement or fits no kind, and the public decode turns the last
 * case into an exception. Encoding first runs encodeCheck, which builds nothing, and goes on to
 * encodeValue when that walk finds something to change or reject. The two encoding walks must
 * agree on the kinds they accept, because a Same from the first skips the second.
 */
#include "foundation/QmAnyCodable.h"

#include "foundation/Decimal.h"
#include "foundation/QmJSON.h"

#include <QMetaType>

#include <limits>

namespace
{

const QString kUnsupported = QStringLiteral("Unsupported type");

// A variant holding nullptr is valid, unlike a default QVariant, so JSON null stays distinct from
// a missing value.
QVariant nullMarker()
{
    return QVariant::fromValue(nullptr);
}

// Tests the type, because QVariant::isNull is also true for an invalid variant.
bool isNullMarker(const QVariant &v)
{
    return v.metaType().id() == QMetaType::Nullptr;
}

// The top value has an empty path, so the first key gets no leading dot: key "a" and then index 1
// give "a.1".
QString childPath(const QString &path, const QString &key)
{
    return path.isEmpty() ? key : path + QLatin1Char('.') + key;
}

// An exact number becomes an integer only when it has no fraction and fits qint64, as a JSON
// decoder reads such a number as a word-sized integer.
QVariant decodeDecimal(const Decimal &d)
{
    if (!d.isNaN()) {
        bool ok = false;
        const qint64 i = qmJSONInt64(QVariant::fromValue(d), &ok);
        // Comparing back with the original rejects an integer that lost something on the way: 5
        // for 5.5 would not match, 5 for 5.0 does.
        if (ok && Decimal(i) == d)
            return QVariant::fromValue(i);
    }
    return QVariant::fromValue(d);
}

// Result of both the decoding and the checking walk. With Same and Failed tryDecode leaves its
// output untouched, so on Same the caller must go on using the input.
enum class Decoded { Failed, Same, Changed };

// Most parsed values are already in their decoded kind: containers are copied only when an
// element changes, which keeps decoding a large log close to the cost of parsing it.
Decoded tryDecode(const QVariant &json, QVariant &out)
{
    const int id = json.metaType().id();
    switch (id) {
    case QMetaType::Nullptr:
    case QMetaType::QString:
    case QMetaType::LongLong:
    case QMetaType::Double:
    case QMetaType::Bool:
        return Decoded::Same;
    case QMetaType::Int:
    case QMetaType::Short:
        out = QVariant::fromValue(json.toLongLong());
        return Decoded::Changed;
    case QMetaType::QVariantMap: {
        // The type id was just matched, so the cast is valid, and reading through it avoids
        // copying the container.
        const QVariantMap &in = *static_cast<const QVariantMap *>(json.constData());
        QVariantMap map;
        bool changed = false;
        for (auto it = in.constBegin(); it != in.constEnd(); ++it) {
            QVariant element;
            const Decoded d = tryDecode(it.value(), element);
            if (d == Decoded::Failed)
                return Decoded::Failed;
            // The first changed element takes over the whole input, so the unchanged entries
            // before and after it are already in place and only changed ones are overwritten. For
            // a qint64 "a" and an int "b", the copy happens at "b" and only "b" is replaced.
            if (d == Decoded::Changed && !changed) {
                changed = true;
                map = in;
            }
            if (d == Decoded::Changed)
                map.insert(it.key(), element);
        }
        if (!changed)
            return Decoded::Same;
        out = map;
        return Decoded::Changed;
    }
    case QMetaType::QVariantList: {
        const QVariantList &in = *static_cast<const QVariantList *>(json.constData());
        QVariantList list;
        bool changed = false;
        for (qsizetype i = 0; i < in.size(); ++i) {
            QVariant element;
            const Decoded d = tryDecode(in.at(i), element);
            if (d == Decoded::Failed)
                return Decoded::Failed;
            if (d == Decoded::Changed && !changed) {
                changed = true;
                list = in;
            }
            if (d == Decoded::Changed)
                list[i] = element;
        }
        if (!changed)
            return Decoded::Same;
        out = list;
        return Decoded::Changed;
    }
    // Decimal is not a built-in meta type with a constant id, so it cannot have a case label of
    // its own.
    default:
        if (json.metaType() == QMetaType::fromType<Decimal>()) {
            const Decimal &d = *static_cast<const Decimal *>(json.constData());
            // Normalised digits: a negative exponent means a fraction, which stays a Decimal.
            if (d.isNaN() || d.exponent() < 0)
                return Decoded::Same;
            const QVariant decoded = decodeDecimal(d);
            // Still a Decimal: an integer beyond qint64. Reporting Same spares the containers
            // around it a copy.
            if (decoded.metaType() == json.metaType())
                return Decoded::Same;
            out = decoded;
            return Decoded::Changed;
        }
        // An invalid variant ends here too, so a missing value fails decoding, while encodeElement
        // turns it into null.
        return Decoded::Failed;
    }
}

// Drops the namespace for error texts, so "ns::Kind" is reported as "Kind".
QString shortTypeName(const QVariant &v)
{
    if (!v.isValid())
        return QStringLiteral("nil");
    QString name = QString::fromLatin1(v.metaType().name());
    const qsizetype colon = name.lastIndexOf(QLatin1String("::"));
    if (colon >= 0)
        name = name.mid(colon + 2);
    return name;
}

// Declared ahead because encodeElement and encodeValue call each other for nested containers.
QVariant encodeValue(const QVariant &value, const QString &path);

// Elements are wrapped by the construction rule first, so none inside becomes null.
QVariant encodeElement(const QVariant &element, const QString &path)
{
    return encodeValue(element.isValid() ? element : nullMarker(), path);
}

// Builds the encoded copy and throws at the first unsupported value met. With an empty starting
// path, a QDate at index 1 of the list under "a" gives the path "a.1" and the text "Unsupported
// type: QDate".
QVariant encodeValue(const QVariant &value, const QString &path)
{
    const int id = value.metaType().id();
    switch (id) {
    case QMetaType::Nullptr:
    case QMetaType::QString:
    case QMetaType::LongLong:
    case QMetaType::Double:
    case QMetaType::Bool:
        return value;
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::Long:
        return QVariant::fromValue(value.toLongLong());
    case QMetaType::QVariantMap:
    case QMetaType::QVariantHash: {
        // A hash becomes a map: members come out in key order either way.
        const QVariantMap in = value.toMap();
        QVariantMap map;
        for (auto it = in.constBegin(); it != in.constEnd(); ++it)
            map.insert(it.key(), encodeElement(it.value(), childPath(path, it.key())));
        return map;
    }
    case QMetaType::QVariantList: {
        const QVariantList in = value.toList();
        QVariantList list;
        list.reserve(in.size());
        for (qsizetype i = 0; i < in.size(); ++i)
            list.append(encodeElement(in.at(i), childPath(path, QString::number(i))));
        return list;
    }
    default:
        if (value.metaType() == QMetaType::fromType<Decimal>())
            return value;
        throw QmAnyCodableError(QmAnyCodableError::InvalidValue, path,
                                kUnsupported + QLatin1String(": ") + shortTypeName(value), value);
    }
}

// Whether the value encodes as it stands (Same), needs widening or nulls filled in (Changed), or
// holds an unsupported kind (Failed); walks without building paths.
Decoded encodeCheck(const QVariant &value)
{
    switch (value.metaType().id()) {
    case QMetaType::Nullptr:
    case QMetaType::QString:
    case QMetaType::LongLong:
    case QMetaType::Double:
    case QMetaType::Bool:
        return Decoded::Same;
    // An invalid element counts as a change, not a failure, since encodeElement puts the null
    // marker in its place.
    case QMetaType::UnknownType:
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::Long:
    // A hash needs converting whatever it holds, so its elements are not looked at here;
    // encodeValue finds an unsupported one later.
    case QMetaType::QVariantHash:
        return Decoded::Changed;
    case QMetaType::QVariantMap: {
        Decoded result = Decoded::Same;
        const QVariantMap &in = *static_cast<const QVariantMap *>(value.constData());
        for (auto it = in.constBegin(); it != in.constEnd(); ++it) {
            const Decoded d = encodeCheck(it.value());
            if (d == Decoded::Failed)
                return d;
            // The loop goes on after a change, because a later element may still fail and Failed
            // takes precedence.
            if (d == Decoded::Changed)
                result = d;
        }
        return result;
    }
    case QMetaType::QVariantList: {
        Decoded result = Decoded::Same;
        for (const QVariant &element : *static_cast<const QVariantList *>(value.constData())) {
            const Decoded d = encodeCheck(element);
            if (d == Decoded::Failed)
                return d;
            if (d == Decoded::Changed)
                result = d;
        }
        return result;
    }
    default:
        return value.metaType() == QMetaType::fromType<Decimal>() ? Decoded::Same : Decoded::Failed;
    }
}

} // namespace

QmAnyCodable::QmAnyCodable() : m_value(nullMarker()) {}

QmAnyCodable::QmAnyCodable(QVariant value) : m_value(value.isValid() ? std::move(value) : nullMarker()) {}

bool QmAnyCodable::isNull() const
{
    return isNullMarker(m_value);
}

QmAnyCodable QmAnyCodable::decode(const QVariant &json, const QString &codingPath)
{
    // Filled only for Changed. tryDecode does not report where it failed, so the error can carry
    // no more than the caller's own path.
    QVariant out;
    switch (tryDecode(json, out)) {
    case Decoded::Failed:
        throw QmAnyCodableError(QmAnyCodableError::DataCorrupted, codingPath, kUnsupported);
    case Decoded::Same:
        return QmAnyCodable(json);
    case Decoded::Changed:
        break;
    }
    return QmAnyCodable(out);
}

QmAnyCodable QmAnyCodable::fromJSON(QByteArrayView text)
{
    QString error;
    // Parsed values are already of the kinds held: decoding would change nothing.
    QVariant json = qmJSONParseIntegral(text, &error);
    if (!json.isValid())
        throw QmAnyCodableError(QmAnyCodableError::DataCorrupted, {}, kUnsupported);
    return QmAnyCodable(std::move(json));
}

QVariant QmAnyCodable::encode(const QString &codingPath) const
{
    // The walk with paths runs only when something must change or fail.
    if (encodeCheck(m_value) == Decoded::Same)
        return m_value;
    return encodeValue(m_value, codingPath);
}

QByteArray QmAnyCodable::toJSON() const
{
    QByteArray text;
    // First tries to write the held value directly. If that is refused, text is dropped and
    // encode() either normalises the value or throws for an unsupported kind.
    if (qmJSONStringOfPlainValue(m_value, text))
        return text;
    return qmJSONString(encode());
}
