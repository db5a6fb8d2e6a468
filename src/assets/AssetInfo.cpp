/*
 * Describes stored files by size, type, name and SHA-256 checksum, and converts these descriptions
 * to and from asset URLs and variant maps. AssetContent is built from bytes or a file; adding a
 * client id and an index gives a URL, which assetInfoFromAssetUrl() reads back into an AssetInfo.
 * Both types write URLs through assetUrlText(), so writer and reader have one format to agree on.
 * The checksum functions decode the text to digest bytes and compare those with a fresh hash.
 */
#include "assets/AssetInfo.h"

#include "foundation/QmCrypto.h"
#include "foundation/QmError.h"
#include "foundation/QmLogger.h"
#include "foundation/QmUID.h"

#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QUrlQuery>

namespace {

const QString kOctetStream = QStringLiteral("application/octet-stream");

// Takes an optional sign and ASCII digits, nothing else: "+5" gives 5, while "-", "5 " and
// "9223372036854775808" (one above the qint64 maximum) give nullopt.
std::optional<qint64> parseInteger(const QString &text)
{
    if (text.isEmpty())
        return std::nullopt;
    qsizetype i = 0;
    if (text[0] == QLatin1Char('+') || text[0] == QLatin1Char('-'))
        i = 1;
    if (i == text.size())
        return std::nullopt;
    for (qsizetype j = i; j < text.size(); ++j)
        if (text[j] < QLatin1Char('0') || text[j] > QLatin1Char('9'))
            return std::nullopt;
    bool ok = false;
    const qint64 value = text.toLongLong(&ok); // accepts a leading sign, detects overflow
    return ok ? std::optional(value) : std::nullopt;
}

QString assetUrlText(const QString &clientId, qint64 index, const QString &name, const QString &type, qint64 size,
                     const QString &checksum)
{
    // Each text is encoded on its own before joining, so separators inside it cannot be mistaken
    // for those of the URL: the name "a/b&c.pdf" is written as "a%2Fb%26c.pdf".
    return QStringLiteral("asset:///") + qmAssetPercentEncode(clientId) + QLatin1Char('/') + QString::number(index)
        + QLatin1Char('/') + qmAssetPercentEncode(name) + QStringLiteral("?t=") + qmAssetPercentEncode(type)
        + QStringLiteral("&s=") + QString::number(size) + QStringLiteral("&d=") + qmAssetPercentEncode(checksum);
}

} // namespace

QString qmAssetPercentEncode(const QString &text)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(text, QByteArray(), QByteArray()));
}

QString AssetInfo::assetUrl() const { return assetUrlText(clientId, index, name, type, size, checksum); }

bool AssetInfo::isStorable() const
{
    // The URL reader accepts a negative index and any text as client id, so a parsed AssetInfo
    // still has to pass this test before a path is made from it.
    return index >= 0 && qmIsUID(clientId);
}

QString AssetContent::assetUrl(const QString &clientId, qint64 index) const
{
    return assetUrlText(clientId, index, name, type, size, checksum);
}

AssetContent AssetContent::fromData(const QByteArray &data, const QString &type, const QString &name)
{
    return AssetContent{data.size(), type.isEmpty() ? kOctetStream : type, name, qmHashString(data)};
}

AssetContent AssetContent::fromFile(const QString &path)
{
    // The type is judged by the file name alone: a PDF named "scan.txt" is described as
    // text/plain. An unknown extension falls back to application/octet-stream.
    const QMimeType mime = QMimeDatabase().mimeTypeForFile(path, QMimeDatabase::MatchExtension);
    AssetContent content;
    content.type = mime.isValid() && !mime.isDefault() ? mime.name() : kOctetStream;
    content.name = QFileInfo(path).fileName();
    // Throws for an unreadable file, so no description without a checksum is returned.
    content.checksum = assetChecksum(path);
    content.size = QFileInfo(path).size();
    return content;
}

namespace {

// The SHA-256 of a file's bytes, read in 1 MiB pieces; throws QmError when it cannot be read.
QByteArray fileDigest(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw QmError(QStringLiteral("AssetError"), 1, QStringLiteral("Cannot open %1: %2").arg(path, file.errorString()));
    QmSHA256 hasher;
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    while (true) {
        // A read may fill just part of the buffer, which starts uninitialized, so exactly n bytes
        // are hashed. Negative means an error, 0 the end of the file; an empty file gives the
        // digest of no bytes.
        const qint64 n = file.read(buffer.data(), buffer.size());
        if (n < 0)
            throw QmError(QStringLiteral("AssetError"), 2, QStringLiteral("Cannot read %1: %2").arg(path, file.errorString()));
        if (n == 0)
            break;
        hasher.update(QByteArrayView(buffer.constData(), n));
    }
    return hasher.finish();
}

} // namespace

QString assetChecksum(const QString &path)
{
    return qmHashStringOfDigest(fileDigest(path));
}

namespace {

// The digest a checksum text names, in either Base64 alphabet, padded or not.
std::optional<QByteArray> checksumDigest(const QString &checksum)
{
    QByteArray b64 = checksum.toLatin1();
    if (b64.isEmpty())
        return std::nullopt;
    b64.replace('-', '+').replace('_', '/');
    // Restores dropped padding: a 32-byte digest takes 43 characters without it and 44 with one
    // "=".
    while (b64.size() % 4)
        b64 += '=';
    // The abort flag makes a foreign character fail the decoding; by default the decoder would
    // skip it and could accept a damaged checksum.
    auto decoded = QByteArray::fromBase64Encoding(b64, QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    // The length is not checked here; a digest that is not 32 bytes long simply equals no SHA-256
    // in the callers.
    return decoded.decoded;
}

} // namespace

bool assetChecksumMatches(const QByteArray &data, const QString &checksum)
{
    const auto digest = checksumDigest(checksum);
    // Bytes are compared rather than texts, so the same digest matches in either alphabet and with
    // or without padding.
    return digest && *digest == qmSHA256(data);
}

bool assetChecksumMatchesFile(const QString &path, const QString &checksum)
{
    // Decoded first, so a malformed checksum is answered without reading the file.
    const auto digest = checksumDigest(checksum);
    if (!digest)
        return false;
    try {
        return fileDigest(path) == *digest;
    } catch (const QmError &) {
        return false;
    }
}

std::optional<AssetInfo> assetInfoFromAssetUrl(const std::optional<QString> &text)
{
    if (!text)
        return std::nullopt;
    // Strict mode rejects malformed text that the default tolerant mode would try to correct.
    const QUrl url(*text, QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    // Case matters: QUrl folds the scheme, so look at the text itself.
    if (url.scheme() != QLatin1String("asset") || !text->startsWith(QLatin1String("asset:"))) {
        qmLog().warning(QStringLiteral("Expected protocol 'asset', found '%1'").arg(text->section(QLatin1Char(':'), 0, 0)));
        return std::nullopt;
    }
    // Split before decoding: the writer encodes "/" inside a name as %2F, so the name is one piece,
    // and each piece is decoded once, as it was encoded once ("100%25.pdf" is 100%.pdf, "a%2F%2Fb" is
    // a//b).
    const QString path = url.path(QUrl::FullyEncoded);
    // Skipping empty parts drops the one before the leading slash. With an empty name, "/id/3/"
    // leaves two pieces, which is still enough.
    QStringList pieces = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // A path that starts with two slashes has two further pieces in front of the client id:
    // "//x/y/id/3/n" is read as id, 3 and n.
    if (path.startsWith(QLatin1String("//")))
        pieces = pieces.mid(2);
    for (QString &piece : pieces)
        piece = QUrl::fromPercentEncoding(piece.toUtf8());
    if (pieces.size() < 2) {
        qmLog().warning(QStringLiteral("only %1 parts found").arg(pieces.size()));
        return std::nullopt;
    }
    AssetInfo info;
    info.clientId = pieces[0];
    const auto index = parseInteger(pieces[1]);
    if (!index) {
        qmLog().warning(QStringLiteral("index is missing or wrong type"));
        return std::nullopt;
    }
    info.index = *index;
    // Unencoded slashes in a name are tolerated by joining the remaining pieces: "/id/3/a/b.pdf"
    // gives "a/b.pdf".
    info.name = pieces.size() > 2 ? pieces.mid(2).join(QLatin1Char('/')) : QString();

    QMap<QString, QString> query;
    // Taken in encoded form, so an encoded "&" or "=" inside a value does not split it.
    const QString rawQuery = url.query(QUrl::FullyEncoded);
    if (!rawQuery.isEmpty()) {
        for (const QString &item : rawQuery.split(QLatin1Char('&'))) {
            const qsizetype eq = item.indexOf(QLatin1Char('='));
            const QString key = QUrl::fromPercentEncoding(item.left(eq < 0 ? item.size() : eq).toUtf8());
            // A key without "=" withdraws an earlier value: "s=5&s" ends without a size and the
            // URL is refused, whereas "s=5&s=7" gives 7.
            if (eq < 0)
                query.remove(key);
            else
                query.insert(key, QUrl::fromPercentEncoding(item.mid(eq + 1).toUtf8()));
        }
    }
    // A missing, empty or non-numeric size ends the same way, because each leaves nullopt.
    const auto size = query.contains(QStringLiteral("s")) ? parseInteger(query.value(QStringLiteral("s"))) : std::nullopt;
    if (!size) {
        qmLog().warning(QStringLiteral("Size is missing!"));
        return std::nullopt;
    }
    info.size = *size;
    // The default applies to a missing key; "t=" keeps an empty type.
    info.type = query.value(QStringLiteral("t"), kOctetStream);
    // Presence is enough here: "d=" is accepted with an empty checksum, which the matching
    // functions then refuse.
    if (!query.contains(QStringLiteral("d"))) {
        qmLog().warning(QStringLiteral("Checksum is missing!"));
        return std::nullopt;
    }
    info.checksum = query.value(QStringLiteral("d"));
    return info;
}

QVariantMap AssetInfo::toVariant() const
{
    return {{QStringLiteral("clientId"), clientId}, {QStringLiteral("index"), index},
            {QStringLiteral("size"), size},         {QStringLiteral("type"), type},
            {QStringLiteral("checksum"), checksum}, {QStringLiteral("name"), name}};
}

std::optional<AssetInfo> AssetInfo::fromVariant(const QVariantMap &map)
{
    // Each key written by toVariant() must be there. Values are converted without a check, so a
    // size that is no number becomes 0.
    for (const char *key : {"clientId", "index", "size", "type", "checksum", "name"})
        if (!map.contains(QLatin1String(key)))
            return std::nullopt;
    // The values follow the declaration order of the fields. Swapping type, checksum or name in
    // the struct would still compile, since they are all strings, but would mix them up here.
    return AssetInfo{map.value(QStringLiteral("clientId")).toString(), map.value(QStringLiteral("index")).toLongLong(),
                     map.value(QStringLiteral("size")).toLongLong(),   map.value(QStringLiteral("type")).toString(),
                     map.value(QStringLiteral("checksum")).toString(), map.value(QStringLiteral("name")).toString()};
}

QVariantMap AssetContent::toVariant() const
{
    return {{QStringLiteral("size"), size},
            {QStringLiteral("type"), type},
            {QStringLiteral("name"), name},
            {QStringLiteral("checksum"), checksum}};
}

std::optional<AssetContent> AssetContent::fromVariant(const QVariantMap &map)
{
    for (const char *key : {"size", "type", "name", "checksum"})
        if (!map.contains(QLatin1String(key)))
            return std::nullopt;
    // Also bound to the field order, which differs from AssetInfo: here the name comes before the
    // checksum.
    return AssetContent{map.value(QStringLiteral("size")).toLongLong(), map.value(QStringLiteral("type")).toString(),
                        map.value(QStringLiteral("name")).toString(), map.value(QStringLiteral("checksum")).toString()};
}
