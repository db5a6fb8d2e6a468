/*
 * Reads typed fields from parsed JSON records. Each required reader calls its optional counterpart
 * and turns a missing result into an error naming the key.
 */
#include "storage/QmJSONRecord.h"

#include "foundation/QmError.h"
#include "foundation/QmJSON.h"

namespace qmrecord {

namespace {
// Marked noreturn so that the required readers may end in it without returning a value.
[[noreturn]] void fail(const QString &key, const QString &domain)
{
    throw QmError(domain, 1, QStringLiteral("missing or invalid %1").arg(key));
}
} // namespace

std::optional<QString> optionalText(const QVariantMap &map, const QString &key)
{
    // An absent key gives an invalid QVariant, whose type is not QString, so it needs no test of
    // its own.
    const QVariant v = map.value(key);
    return v.typeId() == QMetaType::QString ? std::optional(v.toString()) : std::nullopt;
}

std::optional<qint64> optionalInteger(const QVariantMap &map, const QString &key)
{
    if (!map.contains(key))
        return std::nullopt;
    bool ok = false;
    const qint64 value = qmJSONInt64(map.value(key), &ok);
    // A value that does not convert counts as none, not as 0.
    return ok ? std::optional(value) : std::nullopt;
}

std::optional<QVariantMap> optionalMap(const QVariantMap &map, const QString &key)
{
    const QVariant v = map.value(key);
    return v.typeId() == QMetaType::QVariantMap ? std::optional(v.toMap()) : std::nullopt;
}

QString requiredText(const QVariantMap &map, const QString &key, const QString &domain)
{
    if (auto v = optionalText(map, key))
        return *v;
    fail(key, domain);
}

qint64 requiredInteger(const QVariantMap &map, const QString &key, const QString &domain)
{
    if (auto v = optionalInteger(map, key))
        return *v;
    fail(key, domain);
}

QVariantMap requiredMap(const QVariantMap &map, const QString &key, const QString &domain)
{
    if (auto v = optionalMap(map, key))
        return *v;
    fail(key, domain);
}

} // namespace qmrecord
