#include "app/shell/ZETermination.h"

#include "foundation/QmLogger.h"
#include "foundation/QmTypeIdentifiers.h"

#include <QDir>
#include <QFileInfo>

bool containsOwnData(const QStringList &formats)
{
    for (const QString &own : { QmMimeType::ownPasteboard, QmMimeType::ownPasteboard2, QmMimeType::ownPasteboard3 })
        if (formats.contains(own))
            return true;
    return false;
}

void removeDirectory(const QString &path)
{
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink()) {
        qmLog().info(QStringLiteral("removeDirectory: Folder does not exist at %1").arg(path));
        return;
    }
    // A link is removed itself; what it points to is not ours.
    const bool removed = info.isSymLink() ? QFile::remove(path) : QDir(path).removeRecursively();
    if (removed)
        qmLog().info(QStringLiteral("removeDirectory: Removed folder at %1").arg(path));
    else
        qmLog().warning(QStringLiteral("removeDirectory: Error removing folder at %1: not everything could be removed")
                            .arg(path));
}

void performTerminationCleanup(const QString &supportFolder, bool tempFolderCleanup)
{
    qmLog().info(QStringLiteral("performTerminationCleanup: Starting cleanup"));
    removeDirectory(QDir(supportFolder).filePath(QStringLiteral("tmp")));
    if (tempFolderCleanup) {
        qmLog().info(QStringLiteral("performTerminationCleanup: Cleaning up data folder (tempFolderCleanup enabled)"));
        removeDirectory(QDir(supportFolder).filePath(QStringLiteral("data")));
    }
    qmLog().info(QStringLiteral("performTerminationCleanup: Cleanup completed"));
}
