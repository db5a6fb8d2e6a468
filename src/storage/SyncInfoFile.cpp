#include "storage/SyncInfoFile.h"

#include "foundation/QmError.h"
#include "foundation/QmJSON.h"
#include "foundation/QmJSONPretty.h"
#include "storage/QmJSONRecord.h"

namespace {

using qmrecord::optionalInteger;
using qmrecord::optionalText;

QmError recordError(const QString &message) { return QmError(QStringLiteral("SyncInfoFile"), 1, message); }
qint64 requiredInteger(const QVariantMap &map, const QString &key) { return qmrecord::requiredInteger(map, key, QStringLiteral("SyncInfoFile")); }
QString requiredText(const QVariantMap &map, const QString &key) { return qmrecord::requiredText(map, key, QStringLiteral("SyncInfoFile")); }

template<typename T>
void putOptional(QVariantMap &map, const QString &key, const std::optional<T> &value)
{
    if (value)
        map.insert(key, QVariant::fromValue(*value));
}

} // namespace

QVariantMap SyncEncryptionInfo::toVariant() const
{
    QVariantMap map;
    putOptional(map, QStringLiteral("algorithm"), algorithm);
    putOptional(map, QStringLiteral("kdf"), kdf);
    putOptional(map, QStringLiteral("kdfHash"), kdfHash);
    putOptional(map, QStringLiteral("kdfIterations"), kdfIterations);
    putOptional(map, QStringLiteral("salt"), salt);
    putOptional(map, QStringLiteral("verify"), verify);
    return map;
}

SyncEncryptionInfo SyncEncryptionInfo::fromVariant(const QVariantMap &map)
{
    SyncEncryptionInfo info;
    info.algorithm = optionalText(map, QStringLiteral("algorithm"));
    info.kdf = optionalText(map, QStringLiteral("kdf"));
    info.kdfHash = optionalText(map, QStringLiteral("kdfHash"));
    info.kdfIterations = optionalInteger(map, QStringLiteral("kdfIterations"));
    info.salt = optionalText(map, QStringLiteral("salt"));
    info.verify = optionalText(map, QStringLiteral("verify"));
    return info;
}

QVariantMap SyncInfoFile::toVariant() const
{
    QVariantMap map;
    map.insert(QStringLiteral("apiVersion"), apiVersion);
    putOptional(map, QStringLiteral("createClientId"), createClientId);
    map.insert(QStringLiteral("createDate"), createDate);
    putOptional(map, QStringLiteral("createDeviceId"), createDeviceId);
    if (encryption)
        map.insert(QStringLiteral("encryption"), encryption->toVariant());
    map.insert(QStringLiteral("workspaceId"), workspaceId);
    map.insert(QStringLiteral("workspaceType"), workspaceType);
    return map;
}

SyncInfoFile SyncInfoFile::fromVariant(const QVariantMap &map)
{
    SyncInfoFile info;
    info.apiVersion = requiredInteger(map, QStringLiteral("apiVersion"));
    info.createClientId = optionalText(map, QStringLiteral("createClientId"));
    info.createDate = requiredInteger(map, QStringLiteral("createDate"));
    info.createDeviceId = optionalText(map, QStringLiteral("createDeviceId"));
    const QVariant encryption = map.value(QStringLiteral("encryption"));
    if (encryption.typeId() == QMetaType::QVariantMap)
        info.encryption = SyncEncryptionInfo::fromVariant(encryption.toMap());
    else if (encryption.isValid() && !encryption.isNull())
        throw recordError(QStringLiteral("info.json: invalid encryption"));
    info.workspaceId = requiredText(map, QStringLiteral("workspaceId"));
    info.workspaceType = requiredText(map, QStringLiteral("workspaceType"));
    return info;
}

QByteArray SyncInfoFile::encode() const { return qmJSONPrettyString(toVariant()); }

SyncInfoFile SyncInfoFile::decode(const QByteArray &bytes)
{
    QString error;
    const QVariant value = qmJSONParse(bytes, &error);
    if (value.typeId() != QMetaType::QVariantMap)
        throw recordError(error.isEmpty() ? QStringLiteral("info.json is not a JSON object") : error);
    return fromVariant(value.toMap());
}

QString qmBase64Unpadded(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64Encoding | QByteArray::OmitTrailingEquals));
}

std::optional<QByteArray> qmBase64Lenient(const QString &text)
{
    QByteArray b64 = text.toLatin1();
    b64.replace('-', '+').replace('_', '/');
    while (b64.size() % 4)
        b64 += '=';
    auto result = QByteArray::fromBase64Encoding(b64, QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!result)
        return std::nullopt;
    return *result;
}
