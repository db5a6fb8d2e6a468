/*
 * Computes what changed between two JSON objects and returns it as a smaller object. jsonTextDiff
 * parses texts and passes them to jsonDictionaryDiff, which recurses into nested objects and
 * leaves the comparison of all other values to jsonValuesEqual. The code keeps absent (an invalid
 * QVariant) apart from JSON null throughout.
 */
#include "storage/QmJSONDiff.h"

#include "foundation/Decimal.h"
#include "foundation/QmJSON.h"

namespace {

bool isNullValue(const QVariant &v) { return v.isValid() && v.typeId() == QMetaType::Nullptr; }

// Expects a value that qmJSONIsNumber accepts. Unsigned 64-bit values travel as text because those
// above 9223372036854775807 do not fit the signed conversion at the end.
Decimal toDecimal(const QVariant &v)
{
    if (v.metaType() == QMetaType::fromType<Decimal>())
        return v.value<Decimal>();
    if (v.typeId() == QMetaType::Double || v.typeId() == QMetaType::Float)
        return Decimal::fromDouble(v.toDouble());
    if (v.typeId() == QMetaType::ULongLong)
        return Decimal::fromString(QString::number(v.toULongLong()));
    return Decimal(v.toLongLong());
}

std::optional<QVariantMap> objectOf(const QVariant &v)
{
    if (v.typeId() == QMetaType::QVariantMap)
        return v.toMap();
    return std::nullopt;
}

std::optional<QVariantMap> parseObject(const QString &text)
{
    return objectOf(qmJSONParse(text.toUtf8()));
}

} // namespace

bool jsonValuesEqual(const QVariant &a, const QVariant &b)
{
    if (!a.isValid() || !b.isValid())
        return !a.isValid() && !b.isValid();
    if (isNullValue(a) || isNullValue(b))
        return isNullValue(a) && isNullValue(b);
    // Testing either side catches mixed pairs: an object against anything else is unequal.
    if (a.typeId() == QMetaType::QVariantMap || b.typeId() == QMetaType::QVariantMap) {
        if (a.typeId() != b.typeId())
            return false;
        const QVariantMap ma = a.toMap(), mb = b.toMap();
        if (ma.size() != mb.size())
            return false;
        for (auto it = ma.begin(); it != ma.end(); ++it) {
            auto other = mb.find(it.key());
            if (other == mb.end() || !jsonValuesEqual(it.value(), other.value()))
                return false;
        }
        return true;
    }
    if (a.typeId() == QMetaType::QVariantList || b.typeId() == QMetaType::QVariantList) {
        if (a.typeId() != b.typeId())
            return false;
        const QVariantList la = a.toList(), lb = b.toList();
        if (la.size() != lb.size())
            return false;
        // Order counts in lists: [1,2] and [2,1] differ.
        for (qsizetype i = 0; i < la.size(); ++i)
            if (!jsonValuesEqual(la[i], lb[i]))
                return false;
        return true;
    }
    // Handled before the numbers, so true does not equal 1.
    if (a.typeId() == QMetaType::Bool || b.typeId() == QMetaType::Bool)
        return a.typeId() == b.typeId() && a.toBool() == b.toBool();
    if (qmJSONIsNumber(a) && qmJSONIsNumber(b))
        return toDecimal(a) == toDecimal(b);
    if (a.typeId() == QMetaType::QString && b.typeId() == QMetaType::QString)
        return a.toString() == b.toString();
    return a == b;
}

// From {"a":1,"b":{"c":2,"d":3}} to {"b":{"c":2,"d":4}} the result is {"a":null,"b":{"d":4}}: a is
// gone, and b carries just its changed member. Lists are not compared by element here; a changed
// list is put in whole.
std::optional<QVariantMap> jsonDictionaryDiff(const std::optional<QVariantMap> &oldObject,
                                              const std::optional<QVariantMap> &newObject)
{
    if (!newObject)
        return std::nullopt;
    if (!oldObject)
        return newObject;
    QVariantMap result;
    for (auto it = oldObject->begin(); it != oldObject->end(); ++it)
        if (!newObject->contains(it.key()))
            result.insert(it.key(), QVariant::fromValue(nullptr));
    for (auto it = newObject->begin(); it != newObject->end(); ++it) {
        const QVariant oldValue = oldObject->value(it.key());
        if (auto nested = objectOf(it.value())) {
            // When the old value was no object, objectOf gives none and the nested call returns
            // the whole new object.
            auto diff = jsonDictionaryDiff(objectOf(oldValue), nested);
            if (diff && !diff->isEmpty())
                result.insert(it.key(), *diff);
            continue;
        }
        if (isNullValue(it.value()) && isNullValue(oldValue))
            continue;
        if (jsonValuesEqual(it.value(), oldValue))
            continue;
        result.insert(it.key(), it.value());
    }
    // None rather than an empty map, so the calling level leaves out the key of an unchanged
    // nested object.
    if (result.isEmpty())
        return std::nullopt;
    return result;
}

std::optional<QVariantMap> jsonTextDiff(const std::optional<QString> &oldText, const std::optional<QString> &newText)
{
    if (!newText)
        return std::nullopt;
    // Unparsable old text ends the same way through the last line: the whole new object is the
    // difference.
    if (!oldText)
        return parseObject(*newText);
    return jsonDictionaryDiff(parseObject(*oldText), parseObject(*newText));
}
