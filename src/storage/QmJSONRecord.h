#pragma once

#include <QString>
#include <QVariantMap>

#include <optional>

// Readers of the fields of JSON records kept in files (info file, sync status): optional fields
// give none when absent or of another type; required ones throw QmError(domain, 1,
// "missing or invalid <key>"). Numbers are read leniently (true/false count as 1/0).
namespace qmrecord {

std::optional<QString> optionalText(const QVariantMap &map, const QString &key);
std::optional<qint64> optionalInteger(const QVariantMap &map, const QString &key);
std::optional<QVariantMap> optionalMap(const QVariantMap &map, const QString &key);

QString requiredText(const QVariantMap &map, const QString &key, const QString &domain);
qint64 requiredInteger(const QVariantMap &map, const QString &key, const QString &domain);
QVariantMap requiredMap(const QVariantMap &map, const QString &key, const QString &domain);

} // namespace qmrecord
