#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <optional>

// An asset URL names one stored file of a library and describes its content:
//   asset:///<client id>/<index>/<name>?t=<MIME type>&s=<size>&d=<checksum>
// client id, name, type and checksum percent-encoded (RFC 3986 unreserved set), the checksum the
// hash form of the plain content. Values are plain and immutable; any thread.

struct AssetInfo {
    QString clientId;
    qint64 index = 0;
    qint64 size = 0;
    QString type;
    QString checksum;
    QString name;

    QString assetUrl() const;
    // True when the client id is a record uid and the index is not negative: only then may a path
    // inside the library be made from it.
    bool isStorable() const;

    QVariantMap toVariant() const;
    static std::optional<AssetInfo> fromVariant(const QVariantMap &map);
    bool operator==(const AssetInfo &) const = default;
};

struct AssetContent {
    qint64 size = 0;
    QString type;
    QString name;
    QString checksum;

    // Describes bytes in memory; type defaults to application/octet-stream, name to "".
    static AssetContent fromData(const QByteArray &data, const QString &type = QString(), const QString &name = QString());
    // Describes a file on disk, read in 1 MiB pieces; throws QmError when it cannot be read.
    static AssetContent fromFile(const QString &path);

    QString assetUrl(const QString &clientId, qint64 index) const;

    QVariantMap toVariant() const;
    static std::optional<AssetContent> fromVariant(const QVariantMap &map);
    bool operator==(const AssetContent &) const = default;
};

// nullopt for an absent text or one that is not a valid asset URL (logged, except absent or
// unparsable text). Later duplicate query keys win; a missing type means application/octet-stream.
std::optional<AssetInfo> assetInfoFromAssetUrl(const std::optional<QString> &text);

// True when checksum (URL-safe or standard Base64, with or without padding) is the SHA-256 of data.
bool assetChecksumMatches(const QByteArray &data, const QString &checksum);
// The hash form of a file's bytes, read in 1 MiB pieces; throws QmError.
QString assetChecksum(const QString &path);
// True when checksum (as above) is the SHA-256 of the file's bytes, read in 1 MiB pieces; false also
// when the file cannot be read.
bool assetChecksumMatchesFile(const QString &path, const QString &checksum);

// Percent-encoding with the unreserved set of RFC 3986, upper-case hex.
QString qmAssetPercentEncode(const QString &text);
