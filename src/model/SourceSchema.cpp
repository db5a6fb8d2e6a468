/*
 * Resolves an import source to its folder and derives from it the subtitle and whether imported
 * files may be deleted. subTitle() and canDeleteAfterImport() both go through folderURL(), which
 * keeps resolved URLs by uid in a process-wide hash under a read-write lock. A later change of
 * `pattern` or `folderPath` therefore shows only after removeCachedFolderURL().
 */
#include "model/SourceSchema.h"

#include "foundation/QmFiles.h"
#include "model/DeviceIdentity.h"

#include <QDir>
#include <QHash>
#include <QReadWriteLock>

namespace
{
struct FolderURLCache {
    QReadWriteLock lock;
    QHash<QString, QUrl> urls;
};
FolderURLCache &folderURLCache()
{
    static FolderURLCache cache;
    return cache;
}

QUrl resolveFolder(const SourceSchema &source)
{
    const QString pattern = source.pattern();
    if (!pattern.isEmpty()) {
        // Strict decoding tells bookmark text from other text: "*.pdf" is refused and the path is
        // tried. Without the flag Qt would skip the foreign characters and decode the rest to
        // meaningless bytes.
        const auto decoded
            = QByteArray::fromBase64Encoding(pattern.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        if (decoded)
            return qmFileURLNative(QVariant(*decoded));
    }
    const QString path = source.folderPath();
    if (path.isEmpty())
        return {};
    return qmFileURLNative(QVariant(path));
}
} // namespace

void SourceSchema::awakeFromInsert()
{
    BaseSchema::awakeFromInsert();
    setPrimitiveValue(QStringLiteral("did"), deviceId());
}

QmPredicate SourceSchema::thisDevicePredicate()
{
    return QmKey("deleted_") != QVariant(true) && QmKey("did") == QVariant(deviceId());
}

QList<SourceSchema *> SourceSchema::qmAllActive(QmManagedObjectContext *moc)
{
    if (!moc)
        return {};
    return qmFetchRecords<SourceSchema>(moc, thisDevicePredicate());
}

QUrl SourceSchema::folderURL() const
{
    const QString id = uid();
    // Records without a uid would share the empty key and get each other's folder.
    if (id.isEmpty())
        return resolveFolder(*this);
    FolderURLCache &cache = folderURLCache();
    {
        QReadLocker lock(&cache.lock);
        const auto it = cache.urls.constFind(id);
        if (it != cache.urls.cend())
            return *it;
    }
    // Resolved with no lock held, so slow file access does not block other readers. Two threads
    // may both resolve the same uid; the later insert replaces the earlier.
    const QUrl url = resolveFolder(*this);
    // A failure is not cached, so a folder that becomes resolvable later is found on the next
    // call.
    if (url.isValid()) {
        QWriteLocker lock(&cache.lock);
        cache.urls.insert(id, url);
    }
    return url;
}

void SourceSchema::removeCachedFolderURL(const QString &uid)
{
    if (uid.isEmpty())
        return;
    FolderURLCache &cache = folderURLCache();
    QWriteLocker lock(&cache.lock);
    cache.urls.remove(uid);
}

QString SourceSchema::subTitle() const
{
    const QUrl url = folderURL();
    const std::optional<QString> path = url.isValid() ? qmPathFromAny(QVariant(url)) : std::nullopt;
    if (!path || path->isEmpty())
        return {};
    const QString home = QDir::homePath();
    if (*path == home)
        return QStringLiteral("~");
    // The added slash keeps siblings out: with home "/home/me", "/home/me/in" becomes "~/in" while
    // "/home/media" stays whole.
    if (path->startsWith(home + QLatin1Char('/')))
        return QLatin1Char('~') + path->mid(home.size());
    return *path;
}

QString SourceSchema::imageName() const
{
    const QVariant mode = value(QStringLiteral("mode"));
    // Tested before toInt(), which would turn a missing mode into 0 and show "Files".
    if (!mode.isValid() || mode.isNull())
        return {};
    switch (mode.toInt()) {
    case 0:
        return QStringLiteral("Files");
    case 1:
        return QStringLiteral("Mail");
    default:
        return QStringLiteral("Folder");
    }
}

bool SourceSchema::canDeleteAfterImport() const
{
    if (deleteAfterImport())
        return true;
    const QUrl url = folderURL();
    if (!url.isValid() || !qmIsExistingFolder(url))
        return false;
    const std::optional<QStringList> entries = qmDirectoryContents(url.toLocalFile());
    // A failed listing differs from an empty one: an empty folder passes the loop below and gives
    // true.
    if (!entries)
        return false;
    for (const QString &name : *entries)
        if (!name.startsWith(QLatin1Char('.')))
            return false;
    return true;
}

void SourceSchema::prepareForDeletion()
{
    BaseSchema::prepareForDeletion();
    removeCachedFolderURL(uid());
}
