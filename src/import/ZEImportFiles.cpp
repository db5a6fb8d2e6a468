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
#include <QStandardPaths>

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

namespace
{
bool isBelowAny(const QUrl &url, QStringList roots)
{
    const QString path = qmGetNormalizedPath(url.toLocalFile()).value_or(url.toLocalFile());
    for (const QString &root : std::as_const(roots))
        if (path.startsWith(root) || path == root.chopped(1))
            return true;
    return false;
}

bool isTemporaryDirectory(const QUrl &url)
{
    QStringList roots = { QStringLiteral("/tmp/"), QStringLiteral("/var/tmp/"), QStringLiteral("/dev/shm/") };
    const QString tmp = qmGetNormalizedPath(QDir::tempPath()).value_or(QDir::tempPath());
    if (!tmp.isEmpty() && tmp != QLatin1String("/"))
        roots.append(tmp.endsWith(QLatin1Char('/')) ? tmp : tmp + QLatin1Char('/'));
    return isBelowAny(url, roots);
}
} // namespace

bool qmIsSystemDirectory(const QUrl &url)
{
    // The root holds /proc and /dev, whose files a walk would read or wait on.
    const QString path = qmGetNormalizedPath(url.toLocalFile()).value_or(url.toLocalFile());
    return path == QLatin1String("/") || isTemporaryDirectory(url)
        || isBelowAny(url,
            { QStringLiteral("/proc/"), QStringLiteral("/sys/"), QStringLiteral("/dev/"), QStringLiteral("/run/"),
                QStringLiteral("/usr/"), QStringLiteral("/etc/"), QStringLiteral("/boot/") });
}

QmFolderRefusal qmObservableDirectoryRefusal(const QUrl &url)
{
    if (!qmIsExistingFolder(url))
        return QmFolderRefusal::notFolder;
    if (qmIsAppBundle(url))
        return QmFolderRefusal::package;
    if (url.fileName().startsWith(QLatin1Char('.')))
        return QmFolderRefusal::hidden;
    if (isTemporaryDirectory(url))
        return QmFolderRefusal::temporary;
    if (qmIsSystemDirectory(url))
        return QmFolderRefusal::system;
    return QmFolderRefusal::none;
}

QString qmSuggestedObservableFolder()
{
    QStringList candidates;
    for (const auto location : { QStandardPaths::DocumentsLocation, QStandardPaths::DownloadLocation,
             QStandardPaths::DesktopLocation, QStandardPaths::HomeLocation })
        candidates << QStandardPaths::writableLocation(location);
    // A home in a temporary folder (a live system, a container): the places beside it that keep
    // their files, mounted disks first.
    const QString user = qEnvironmentVariable("USER");
    for (const QString &mounts : { QStringLiteral("/media/") + user, QStringLiteral("/mnt") })
        if (!user.isEmpty() || mounts == QLatin1String("/mnt"))
            for (const QFileInfo &mount : QDir(mounts).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name))
                candidates << mount.absoluteFilePath();
    candidates << QStringLiteral("/mnt") << QStringLiteral("/srv") << QStringLiteral("/opt");
    for (const QString &candidate : std::as_const(candidates)) {
        if (candidate.isEmpty() || !QFileInfo(candidate).isWritable())
            continue;
        if (qmObservableDirectoryRefusal(QUrl::fromLocalFile(candidate)) == QmFolderRefusal::none)
            return QDir::cleanPath(candidate);
    }
    return {};
}

QString qmFolderRefusalLogText(QmFolderRefusal refusal)
{
    switch (refusal) {
    case QmFolderRefusal::none:
        return QString();
    case QmFolderRefusal::notFolder:
        return QStringLiteral("not a directory");
    case QmFolderRefusal::package:
        return QStringLiteral("directory is an app bundle or library");
    case QmFolderRefusal::hidden:
        return QStringLiteral("hidden directory");
    case QmFolderRefusal::system:
        return QStringLiteral("system directory");
    case QmFolderRefusal::temporary:
        return QStringLiteral("temporary directory, emptied by the system");
    case QmFolderRefusal::noLibrary:
        return QStringLiteral("library or moc is nil");
    }
    return QString();
}

bool qmIsObservableDirectory(const QUrl &url)
{
    const QmFolderRefusal refusal = qmObservableDirectoryRefusal(url);
    if (refusal != QmFolderRefusal::none)
        qmLog().info(QStringLiteral("Not observable (%1): %2").arg(qmFolderRefusalLogText(refusal), url.toString()));
    return refusal == QmFolderRefusal::none;
}

bool qmIsLibraryPackage(const QUrl &url)
{
    if (url.isLocalFile() && qmIsExistingFolder(url)
        && QFileInfo(QDir(url.toLocalFile()).filePath(QStringLiteral("info.json"))).isFile() && readInfoFile(url))
        return true;
    if (url.isLocalFile() && qmIsVersion1Library(url.toLocalFile()))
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
