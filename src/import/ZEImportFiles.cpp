#include "import/ZEImportFiles.h"

#include <QFile>

#include <sys/xattr.h>

#include "foundation/QmFiles.h"
#include "foundation/QmLogger.h"
#include "foundation/QmTypeIdentifiers.h"
#include "foundation/QmURL.h"
#include "storage/QmStorage.h"
#include "storage/SyncInfoFile.h"

#include <QDir>
#include <QFileInfo>

namespace
{
bool startsWithAny(const QString &type, std::initializer_list<const char *> prefixes)
{
    for (const char *p : prefixes)
        if (type.startsWith(QLatin1String(p)))
            return true;
    return false;
}
} // namespace

bool qmIsSupportedImportFile(const QString &path)
{
    const QString type = qmContentTypeForFileName(QFileInfo(path).fileName());
    if (startsWithAny(type, { "image/", "message/" }))
        return true;
    static const QStringList exact = {
        QStringLiteral("application/pdf"),
        QStringLiteral("text/html"),
        QStringLiteral("application/xhtml+xml"),
        QStringLiteral("application/xml"),
        QStringLiteral("text/xml"),
        QStringLiteral("application/json"),
        QStringLiteral("application/x-webarchive"),
        QmMimeType::importJSON,
        QmMimeType::grandTotalImport,
    };
    return exact.contains(type);
}

std::optional<QString> qmFinderComment(const QString &path)
{
    constexpr ssize_t kLimit = 64 * 1024; // a comment, not a document
    const QByteArray name = QFile::encodeName(path);
    const ssize_t size = ::getxattr(name.constData(), "user.xdg.comment", nullptr, 0);
    if (size <= 0 || size > kLimit)
        return std::nullopt;
    QByteArray value(size, Qt::Uninitialized);
    const ssize_t got = ::getxattr(name.constData(), "user.xdg.comment", value.data(), static_cast<size_t>(size));
    if (got <= 0)
        return std::nullopt;
    value.truncate(got);
    const QString text = QString::fromUtf8(value).trimmed();
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

bool qmIsIncompleteFileName(const QString &fileName)
{
    return fileName.endsWith(QLatin1String(".part"), Qt::CaseInsensitive)
        || fileName.endsWith(QLatin1String(".crdownload"), Qt::CaseInsensitive)
        || fileName.endsWith(QLatin1Char('~'));
}

bool qmIsAppBundle(const QUrl &url)
{
    if (!url.isLocalFile() || !qmIsExistingFolder(url))
        return false;
    const QString path = url.toLocalFile();
    if (path.endsWith(QLatin1Char('.') + qmImportPackageExtension))
        return false;
    const QDir dir(path);
    return QFileInfo(dir.filePath(QStringLiteral("Info.plist"))).isFile()
        || QFileInfo(dir.filePath(QStringLiteral("info.json"))).isFile();
}

bool qmIsSystemDirectory(const QUrl &url)
{
    QString path = qmGetNormalizedPath(url.toLocalFile()).value_or(url.toLocalFile());
    QStringList roots = { QStringLiteral("/proc/"), QStringLiteral("/sys/"), QStringLiteral("/dev/"),
        QStringLiteral("/run/"), QStringLiteral("/usr/"), QStringLiteral("/etc/"), QStringLiteral("/boot/"),
        QStringLiteral("/tmp/"), QStringLiteral("/var/tmp/"), QStringLiteral("/dev/shm/") };
    const QString tmp = qmGetNormalizedPath(QDir::tempPath()).value_or(QDir::tempPath());
    if (!tmp.isEmpty() && tmp != QLatin1String("/"))
        roots.append(tmp.endsWith(QLatin1Char('/')) ? tmp : tmp + QLatin1Char('/'));
    for (const QString &root : std::as_const(roots))
        if (path.startsWith(root) || path == root.chopped(1))
            return true;
    return false;
}

bool qmIsObservableDirectory(const QUrl &url)
{
    const auto no = [&](const char *why) {
        qmLog().info(QString::fromLatin1(why) + url.toString());
        return false;
    };
    if (!qmIsExistingFolder(url))
        return no("Not a directory: ");
    if (qmIsAppBundle(url))
        return no("Not observable because it's an app bundle: ");
    if (url.fileName().startsWith(QLatin1Char('.')))
        return no("Not observable because it's a hidden directory: ");
    if (qmIsSystemDirectory(url))
        return no("Not observable because it's a system directory: ");
    return true;
}

bool qmIsLibraryPackage(const QUrl &url)
{
    if (url.isLocalFile() && qmIsExistingFolder(url)
        && QFileInfo(QDir(url.toLocalFile()).filePath(QStringLiteral("info.json"))).isFile() && readInfoFile(url))
        return true;
    const QString type = qmContentType(url);
    return type == QmMimeType::libraryPackage || type == QmMimeType::libraryPackageOld || type == QmMimeType::libraryFolder;
}

bool qmLooksLikePDF(const QByteArray &data)
{
    return data.left(1024).contains("%PDF-");
}

bool qmLooksLikeImage(const QByteArray &data)
{
    static const QByteArray signatures[] = { QByteArray("\xFF\xD8\xFF", 3), QByteArray("\x89PNG", 4),
        QByteArray("GIF8"), QByteArray("II"), QByteArray("MM") };
    for (const QByteArray &s : signatures)
        if (data.startsWith(s))
            return true;
    return data.size() > 12;
}
