/*
 * Converts between JSON objects held as QVariantMap and the plain records of the script bridge.
 * Reading goes from text through qmBridgeParseObject to a record's fromJSON, which pulls its
 * members out with the strict readers in the anonymous namespace. These compare the stored type
 * instead of letting QVariant convert, and a mismatch ends in a BridgError naming the key. Writing
 * goes the other way: toJSON builds the map, and the pretty or the compact function turns it into
 * text. There is no shared state.
 */
#include "web/BridgeRecords.h"

#include "foundation/Decimal.h"
#include "foundation/QmJSON.h"
#include "foundation/QmJSONPretty.h"

BridgError::BridgError(const QString &message) : QmError(QStringLiteral("BridgError"), 0, message) { }

namespace
{

// Being noreturn, it lets integer() end in this call without a return value. The type text carries
// its own article, so the message reads "key 'id' is missing or not a string".
[[noreturn]] void missing(const QString &key, const char *type)
{
    throw BridgError(QStringLiteral("Decoding error: key '%1' is missing or not %2").arg(key, QLatin1String(type)));
}

bool present(const QVariantMap &map, const QString &key)
{
    // An explicit JSON null counts as absent, the same as a key that isn't there.
    return map.contains(key) && !qmJSONIsNull(map.value(key));
}

QString text(const QVariantMap &map, const QString &key)
{
    const QVariant v = map.value(key);
    // The type is compared before toString(), because QVariant would otherwise turn the number 5
    // into "5" and accept it. A missing key gives an invalid QVariant, which fails the same test.
    if (v.metaType().id() != QMetaType::QString)
        missing(key, "a string");
    return v.toString();
}

std::optional<QString> optionalText(const QVariantMap &map, const QString &key)
{
    // Only absence or null gives no value; a member that is there with another type, such as 7,
    // still throws through text().
    if (!present(map, key))
        return std::nullopt;
    return text(map, key);
}

// A JSON number without fraction; the parser keeps 1.5 and 1e3 as Decimal, texts as QString.
qint64 integer(const QVariantMap &map, const QString &key)
{
    const QVariant v = map.value(key);
    if (v.metaType().id() == QMetaType::LongLong || v.metaType().id() == QMetaType::Int)
        return v.toLongLong();
    // The value must survive the round trip through qint64: 1e3 becomes 1000 and Decimal(1000)
    // equals it, so it is accepted. For 1.5 no whole number compares equal, so control falls
    // through to missing().
    if (v.metaType() == QMetaType::fromType<Decimal>()) {
        const Decimal d = v.value<Decimal>();
        bool ok = false;
        const qint64 i = qmJSONInt64(v, &ok);
        if (ok && Decimal(i) == d)
            return i;
    }
    missing(key, "an integer");
}

bool boolean(const QVariantMap &map, const QString &key)
{
    const QVariant v = map.value(key);
    if (v.metaType().id() != QMetaType::Bool)
        missing(key, "a boolean");
    return v.toBool();
}

QStringList texts(const QVariantMap &map, const QString &key)
{
    const QVariant v = map.value(key);
    if (v.metaType().id() != QMetaType::QVariantList)
        missing(key, "an array");
    QStringList out;
    // An empty array gives an empty list, but a single element that is no string rejects the whole
    // array.
    for (const QVariant &e : v.toList()) {
        if (e.metaType().id() != QMetaType::QString)
            missing(key, "an array of strings");
        out << e.toString();
    }
    return out;
}

QVariantMap object(const QVariantMap &map, const QString &key)
{
    const QVariant v = map.value(key);
    // Checks the outer type only; the values inside the object are passed on as they are.
    if (v.metaType().id() != QMetaType::QVariantMap)
        missing(key, "an object");
    return v.toMap();
}

} // namespace

QString qmBridgePrettyText(const QVariantMap &map)
{
    return QString::fromUtf8(qmJSONPrettyString(map, true));
}

QByteArray qmBridgeCompactData(const QVariantMap &map)
{
    return qmJSONString(map, true);
}

QVariantMap qmBridgeParseObject(const std::optional<QString> &text)
{
    // No text at all is told apart from an empty text, which goes on to the parser.
    if (!text)
        throw BridgError(QStringLiteral("Invalid JSON string"));
    QString error;
    const QVariant v = qmJSONParse(text->toUtf8(), &error);
    // An invalid QVariant marks a parse failure, and the parser's reason becomes part of the
    // message.
    if (!v.isValid())
        throw BridgError(QStringLiteral("Decoding error: ") + error);
    // Well-formed JSON may still be another kind of value, such as [1]; the records read by key
    // and need an object.
    if (v.metaType().id() != QMetaType::QVariantMap)
        throw BridgError(QStringLiteral("Decoding error: the value is no JSON object"));
    return v.toMap();
}

// ---- records -----------------------------------------------------------------------------------

BridgeOnReadyInfo BridgeOnReadyInfo::fromJSON(const QVariantMap &m)
{
    // The values fill the struct by position, so they must stay in the order in which the header
    // declares the members.
    return { integer(m, QStringLiteral("version")), text(m, QStringLiteral("app")) };
}

QVariantMap BridgeOnReadyInfo::toJSON() const
{
    return { { QStringLiteral("version"), version }, { QStringLiteral("app"), app } };
}

BridgeOnOpenUrlInfo BridgeOnOpenUrlInfo::fromJSON(const QVariantMap &m)
{
    return { text(m, QStringLiteral("url")) };
}

QVariantMap BridgeOnOpenUrlInfo::toJSON() const
{
    return { { QStringLiteral("url"), url } };
}

BridgeOnOpenAssetInfo BridgeOnOpenAssetInfo::fromJSON(const QVariantMap &m)
{
    return { text(m, QStringLiteral("url")) };
}

QVariantMap BridgeOnOpenAssetInfo::toJSON() const
{
    return { { QStringLiteral("url"), url } };
}

BridgeOnSelectTreeItemInfo BridgeOnSelectTreeItemInfo::fromJSON(const QVariantMap &m)
{
    BridgeOnSelectTreeItemInfo r;
    r.id = text(m, QStringLiteral("id"));
    r.type = optionalText(m, QStringLiteral("type"));
    r.alt = boolean(m, QStringLiteral("alt"));
    return r;
}

QVariantMap BridgeOnSelectTreeItemInfo::toJSON() const
{
    QVariantMap m { { QStringLiteral("id"), id }, { QStringLiteral("alt"), alt } };
    // Without a value the key is left out rather than written as null; optionalText() reads that
    // back as no value.
    if (type)
        m.insert(QStringLiteral("type"), *type);
    return m;
}

NativeInfo NativeInfo::fromJSON(const QVariantMap &m)
{
    // All three members are strings, so a swapped order would still compile and put the values
    // under the wrong names.
    return { text(m, QStringLiteral("osVersion")), text(m, QStringLiteral("clientId")),
        text(m, QStringLiteral("deviceId")) };
}

QVariantMap NativeInfo::toJSON() const
{
    return { { QStringLiteral("osVersion"), osVersion }, { QStringLiteral("clientId"), clientId },
        { QStringLiteral("deviceId"), deviceId } };
}

BridgeEmitDashboardSelectionChangedInfo BridgeEmitDashboardSelectionChangedInfo::fromJSON(const QVariantMap &m)
{
    BridgeEmitDashboardSelectionChangedInfo r;
    r.items = texts(m, QStringLiteral("items"));
    r.itemsPrevious = texts(m, QStringLiteral("itemsPrevious"));
    r.title = optionalText(m, QStringLiteral("title"));
    return r;
}

QVariantMap BridgeEmitDashboardSelectionChangedInfo::toJSON() const
{
    // These values hold a QStringList, while texts() accepts only a QVariantList. The map is
    // therefore meant for the JSON writer and can't be handed straight back to fromJSON().
    QVariantMap m { { QStringLiteral("items"), QVariant(items) },
        { QStringLiteral("itemsPrevious"), QVariant(itemsPrevious) } };
    if (title)
        m.insert(QStringLiteral("title"), *title);
    return m;
}

BridgeEmitUpdateHistoryInfo BridgeEmitUpdateHistoryInfo::fromJSON(const QVariantMap &m)
{
    return { text(m, QStringLiteral("id")) };
}

QVariantMap BridgeEmitUpdateHistoryInfo::toJSON() const
{
    return { { QStringLiteral("id"), id } };
}

BridgeEnvResponse BridgeEnvResponse::fromJSON(const QVariantMap &m)
{
    // Members are read one after another, and the first that doesn't fit throws, so the message
    // names that key alone and no partly filled record gets out.
    BridgeEnvResponse r;
    r.did = text(m, QStringLiteral("did"));
    r.cid = text(m, QStringLiteral("cid"));
    r.currencyCode = text(m, QStringLiteral("currencyCode"));
    r.locale = text(m, QStringLiteral("locale"));
    r.language = text(m, QStringLiteral("language"));
    r.region = text(m, QStringLiteral("region"));
    r.decimalSeparator = text(m, QStringLiteral("decimalSeparator"));
    r.groupingSeparator = text(m, QStringLiteral("groupingSeparator"));
    r.firstDayOfWeek = integer(m, QStringLiteral("firstDayOfWeek"));
    r.uses24HourClock = boolean(m, QStringLiteral("uses24HourClock"));
    r.appearanceIsLiquidGlass = boolean(m, QStringLiteral("appearanceIsLiquidGlass"));
    r.appearanceMode = text(m, QStringLiteral("appearanceMode"));
    r.systemColors = object(m, QStringLiteral("systemColors"));
    return r;
}

QVariantMap BridgeEnvResponse::toJSON() const
{
    return { { QStringLiteral("did"), did }, { QStringLiteral("cid"), cid },
        { QStringLiteral("currencyCode"), currencyCode }, { QStringLiteral("locale"), locale },
        { QStringLiteral("language"), language }, { QStringLiteral("region"), region },
        { QStringLiteral("decimalSeparator"), decimalSeparator },
        { QStringLiteral("groupingSeparator"), groupingSeparator },
        { QStringLiteral("firstDayOfWeek"), firstDayOfWeek }, { QStringLiteral("uses24HourClock"), uses24HourClock },
        { QStringLiteral("appearanceIsLiquidGlass"), appearanceIsLiquidGlass },
        { QStringLiteral("appearanceMode"), appearanceMode }, { QStringLiteral("systemColors"), systemColors } };
}
