/*
 * Turns a request path into the bytes and content type of a file below a root folder. The path is
 * first reduced as text, then resolved on disk and compared with the root again, and only then is
 * the file read. The result starts as NotFound, so each early return reports that unless a later
 * status was set.
 */
#include "platform/webview/QmWebContentFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMimeDatabase>

QString qmWebContentType(const QString &fileName)
{
    static const QHash<QString, QString> table {
        { QStringLiteral("html"), QStringLiteral("text/html") },
        { QStringLiteral("htm"), QStringLiteral("text/html") },
        { QStringLiteral("xml"), QStringLiteral("text/xml") },
        { QStringLiteral("js"), QStringLiteral("application/javascript") },
        { QStringLiteral("mjs"), QStringLiteral("application/javascript") },
        { QStringLiteral("css"), QStringLiteral("text/css") },
        { QStringLiteral("png"), QStringLiteral("image/png") },
        { QStringLiteral("jpg"), QStringLiteral("image/jpeg") },
        { QStringLiteral("jpeg"), QStringLiteral("image/jpeg") },
        { QStringLiteral("gif"), QStringLiteral("image/gif") },
        { QStringLiteral("svg"), QStringLiteral("image/svg+xml") },
        { QStringLiteral("json"), QStringLiteral("application/json") },
        { QStringLiteral("woff"), QStringLiteral("font/woff") },
        { QStringLiteral("woff2"), QStringLiteral("font/woff2") },
        { QStringLiteral("ico"), QStringLiteral("image/x-icon") },
        { QStringLiteral("wasm"), QStringLiteral("application/wasm") },
    };
    // Only the part after the last dot counts, in lower case: "app.min.JS" gives "js". The fixed
    // table goes first so that these types do not vary with the system's MIME database.
    const QString suffix = QFileInfo(fileName).suffix().toLower();
    if (const auto it = table.constFind(suffix); it != table.constEnd())
        return *it;
    if (!suffix.isEmpty()) {
        const QMimeType type = QMimeDatabase().mimeTypeForFile(fileName, QMimeDatabase::MatchExtension);
        if (type.isValid() && !type.isDefault())
            return type.name();
    }
    return QStringLiteral("application/octet-stream");
}

QmWebContentFile qmWebContentFile(const QString &root, const QString &path)
{
    QmWebContentFile result;
    // The canonical root has its own links resolved, which the later prefix comparison relies on.
    // It is empty when the folder does not exist.
    const QString base = QDir(root).canonicalPath();
    if (base.isEmpty())
        return result;
    // Resolve "." and ".." on the request's own components before touching the disk.
    QStringList parts;
    for (const QString &c : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (c == u".")
            continue;
        if (c == u"..") {
            // "/assets/../app.js" becomes "app.js", but a ".." with nothing left to remove ends
            // the request, even if later components would lead back inside.
            if (parts.isEmpty())
                return result;
            parts.removeLast();
            continue;
        }
        // A backslash separates folders on some platforms and a NUL ends a path in C interfaces,
        // so either could make the disk see other components than the ones checked here.
        if (c.contains(QChar(0)) || c.contains(QLatin1Char('\\')))
            return result;
        parts << c;
    }
    const QString candidate = base + QLatin1Char('/') + parts.join(QLatin1Char('/'));
    const QFileInfo info(candidate);
    if (!info.exists())
        return result;
    // A symbolic link inside the folder must not lead out of it.
    const QString canonical = info.canonicalFilePath();
    // The added slash matters: without it, a root /srv/web would also accept /srv/web-old.
    if (canonical != base && !canonical.startsWith(base + QLatin1Char('/')))
        return result;
    result.path = canonical;
    if (info.isDir()) {
        result.status = QmWebContentFile::Status::ReadError;
        return result;
    }
    QFile file(canonical);
    if (!file.open(QIODevice::ReadOnly)) {
        result.status = QmWebContentFile::Status::ReadError;
        return result;
    }
    result.data = file.readAll();
    // The type follows the resolved name, so a link gets the type of the file it points to.
    result.contentType = qmWebContentType(canonical);
    result.status = QmWebContentFile::Status::Ok;
    return result;
}
