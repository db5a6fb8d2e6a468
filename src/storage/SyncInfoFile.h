#pragma once

#include <QByteArray>
#include <QString>
#include <QVariantMap>

#include <optional>

// The encryption block of info.json. Every key is optional when read; absent ones are left out
// when written. Only salt, kdfIterations (100000 when absent) and verify are interpreted.
struct SyncEncryptionInfo {
    std::optional<QString> algorithm;
    std::optional<QString> kdf;
    std::optional<QString> kdfHash;
    std::optional<qint64> kdfIterations;
    std::optional<QString> salt;   // Base64, standard alphabet, no "=" (URL-safe and padded accepted)
    std::optional<QString> verify; // the sealed verifier, encoded as salt

    QVariantMap toVariant() const;
    static SyncEncryptionInfo fromVariant(const QVariantMap &map);
    bool operator==(const SyncEncryptionInfo &) const = default;
};

// The identity record of a library, stored as info.json (pretty printed, keys sorted).
struct SyncInfoFile {
    qint64 apiVersion = 5;
    std::optional<QString> createClientId;
    qint64 createDate = 0; // whole seconds since 1970 UTC
    std::optional<QString> createDeviceId;
    std::optional<SyncEncryptionInfo> encryption;
    QString workspaceId;
    QString workspaceType = QStringLiteral("belvora2");

    static constexpr qint64 kCurrentApiVersion = 5;

    QVariantMap toVariant() const;
    // Throws QmError (domain "SyncInfoFile") when a required key is missing or has the wrong type.
    static SyncInfoFile fromVariant(const QVariantMap &map);
    QByteArray encode() const; // the stored bytes
    static SyncInfoFile decode(const QByteArray &bytes); // throws as fromVariant, or on bad JSON
    bool operator==(const SyncInfoFile &) const = default;
};

// Base64 as stored in the encryption block: standard alphabet, no "=" and no line breaks.
QString qmBase64Unpadded(const QByteArray &bytes);
// Decodes standard or URL-safe Base64 with or without padding; nullopt when it is not Base64.
std::optional<QByteArray> qmBase64Lenient(const QString &text);
