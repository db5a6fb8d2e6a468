#include "foundation/QmAnyCodable.h"

#include "foundation/Decimal.h"
#include "foundation/QmJSON.h"

#include <QMetaType>

#include <limits>

namespace
{

const QString kUnsupported = QStringLiteral("Unsupported type");

QVariant nullMarker()
{
    return QVariant::fromValue(nullptr);
}

bool isNullMarker(const QVariant &v)
{
    return v.metaType().id() == QMetaType::Nullptr;
}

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
        if (ok && Decimal(i) == d)
            return QVariant::fromValue(i);
    }
    return QVariant::fromValue(d);
}

// Answers false when any part fits no kind; the caller reports at its own level.
bool tryDecode(const QVariant &json, QVariant &out)
{
    const int id = json.metaType().id();
    switch (id) {
    case QMetaType::Nullptr:
        out = nullMarker();
        return true;
    case QMetaType::QString:
        out = json;
        return true;
    case QMetaType::LongLong:
        out = json;
        return true;
    case QMetaType::Int:
    case QMetaType::Short:
        out = QVariant::fromValue(json.toLongLong());
        return true;
    case QMetaType::Double:
    case QMetaType::Bool:
        out = json;
        return true;
    case QMetaType::QVariantMap: {
        const QVariantMap in = json.toMap();
        QVariantMap map;
        for (auto it = in.constBegin(); it != in.constEnd(); ++it) {
            QVariant element;
            if (!tryDecode(it.value(), element))
                return false;
            map.insert(it.key(), element);
        }
        out = map;
        return true;
    }
    case QMetaType::QVariantList: {
        const QVariantList in = json.toList();
        QVariantList list;
        list.reserve(in.size());
        for (const QVariant &v : in) {
            QVariant element;
            if (!tryDecode(v, element))
                return false;
            list.append(element);
        }
        out = list;
        return true;
    }
    default:
        if (json.metaType() == QMetaType::fromType<Decimal>()) {
            out = decodeDecimal(json.value<Decimal>());
            return true;
        }
        return false;
    }
}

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

QVariant encodeValue(const QVariant &value, const QString &path);

// Elements are wrapped by the construction rule first, so none inside becomes null.
QVariant encodeElement(const QVariant &element, const QString &path)
{
    return encodeValue(element.isValid() ? element : nullMarker(), path);
}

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
    case QMetaType::QVariantMap: {
        const QVariantMap in = value.toMap();
        QVariantMap map;
        for (auto it = in.constBegin(); it != in.constEnd(); ++it)
            map.insert(it.key(), encodeElement(it.value(), childPath(path, it.key())));
        return map;
    }
    case QMetaType::QVariantHash: {
        const QVariantHash in = value.toHash();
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

} // namespace

QmAnyCodable::QmAnyCodable() : m_value(nullMarker()) {}

QmAnyCodable::QmAnyCodable(QVariant value) : m_value(value.isValid() ? std::move(value) : nullMarker()) {}

bool QmAnyCodable::isNull() const
{
    return isNullMarker(m_value);
}

QmAnyCodable QmAnyCodable::decode(const QVariant &json, const QString &codingPath)
{
    QVariant out;
    if (!tryDecode(json, out))
        throw QmAnyCodableError(QmAnyCodableError::DataCorrupted, codingPath, kUnsupported);
    return QmAnyCodable(out);
}

QmAnyCodable QmAnyCodable::fromJSON(QByteArrayView text)
{
    QString error;
    const QVariant json = qmJSONParse(text, &error);
    if (!json.isValid())
        throw QmAnyCodableError(QmAnyCodableError::DataCorrupted, {}, kUnsupported);
    return decode(json);
}

QVariant QmAnyCodable::encode(const QString &codingPath) const
{
    return encodeValue(m_value, codingPath);
}

QByteArray QmAnyCodable::toJSON() const
{
    return qmJSONString(encode());
}
