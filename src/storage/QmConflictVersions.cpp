/*
 * Brings files that exist only in a cloud conflict version into the current package.
 * resolveConflictsAt walks the versions one by one, has mergeConflictFile copy what the package
 * lacks, marks each version resolved, and finally discards the other versions. Files the package
 * already has are left as they are.
 */
#include "storage/QmConflictVersions.h"

#include "foundation/AppInfo.h"
#include "foundation/QmFileSystem.h"
#include "foundation/QmFiles.h"
#include "foundation/QmLogger.h"
#include "platform/files/QmFileVersions.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

namespace {
bool isReadableFile(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() && !info.isDir() && info.isReadable();
}
} // namespace

// Resolves links when the path exists, since canonicalFilePath is empty for a missing file; that
// case falls back to the cleaned path. With home "/home/u", "/home/u/a.txt" becomes "˜/a.txt",
// while "/home/u2/a.txt" stays whole because the match includes the slash.
QString qmDisplayPath(const QString &path)
{
    QString normalised = QFileInfo(path).canonicalFilePath();
    if (normalised.isEmpty())
        normalised = QDir::cleanPath(path);
    const QString cloudMarker = QStringLiteral("com~apple~CloudDocs");
    const qsizetype marker = normalised.indexOf(cloudMarker);
    // Tested before the home folder, as the cloud folder may lie below it:
    // ".../com~apple~CloudDocs/Lib" shows as "iCloud Drive/Lib".
    if (marker >= 0)
        return QStringLiteral("iCloud Drive") + normalised.mid(marker + cloudMarker.size());
    const QString home = QDir::homePath();
    if (!home.isEmpty() && home != QLatin1String("/") && normalised.startsWith(home + QLatin1Char('/')))
        return QString(QChar(0x02DC)) + normalised.mid(home.size());
    return normalised;
}

void mergeConflictFile(const QUrl &from, const QUrl &to, QmFileSystem *fileSystem)
{
    QmFileSystem &fs = fileSystem ? *fileSystem : *QmFileSystem::local();
    const QString target = to.toLocalFile();
    QString error;
    try {
        const QByteArray bytes = fs.readFile(from.toLocalFile());
        if (bytes.isEmpty())
            return;
        qmLog().user(QStringLiteral("iCloud: Writing %1 from conflict version.").arg(QFileInfo(target).fileName()));
        fs.writeAtomic(target, bytes);
        return;
    } catch (const QmError &e) {
        error = e.message();
    }
    QmLogger(QmLogHub::shared(), foundation::helpURL(QStringLiteral("icloud")))
        .userWarn(QStringLiteral("iCloud: Failed to merge conflict file to %1: %2").arg(qmDisplayPath(target), error));
}

void removeOtherVersions(const QUrl &url)
{
    try {
        QmFileVersionStore::shared().removeOtherVersions(url.toLocalFile());
    } catch (const std::exception &e) {
        qmLog().error(QStringLiteral("🪢 Failed to remove other versions at %1: %2").arg(url.toString(), QString::fromUtf8(e.what())));
    }
}

bool resolveConflictsAt(const QUrl &localURL, QmFileSystem *fileSystem)
{
    QmFileVersionStore &store = QmFileVersionStore::shared();
    const QString local = QDir::cleanPath(localURL.toLocalFile());
    const QString current = store.currentVersionPath(local);
    // Goes on only when the store names this very path as the current version; otherwise nothing
    // is copied or discarded.
    if (current.isEmpty() || QDir::cleanPath(current) != local) {
        qmLog().warning(QStringLiteral("Not current url %1 vs. %2").arg(localURL.toString(), current.isEmpty() ? QStringLiteral("nil") : current));
        return false;
    }
    const QList<QmFileVersion> versions = store.unresolvedConflictVersions(local);
    if (versions.isEmpty())
        return false;
    QStringList descriptions;
    for (const QmFileVersion &v : versions)
        descriptions << v.description;
    qmLog().user(QStringLiteral("iCloud: Conflicting file version detected: %1").arg(descriptions.join(QStringLiteral(", "))));
    for (const QmFileVersion &version : versions) {
        QDirIterator it(version.path, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString source = it.next();
            // The path inside the version is kept: "<version>/data/1.json" lands at
            // "<local>/data/1.json".
            const QString relative = QDir(version.path).relativeFilePath(source);
            const QString target = local + QLatin1Char('/') + relative;
            // The current package wins over a version. Of several versions holding the same new
            // file, the first one copied wins, as its target is then readable.
            if (isReadableFile(source) && !isReadableFile(target))
                mergeConflictFile(QUrl::fromLocalFile(source), QUrl::fromLocalFile(target), fileSystem);
        }
        store.markResolved(version);
    }
    // Has to follow the loop, because the versions are the source of the copies.
    removeOtherVersions(localURL);
    return true;
}
