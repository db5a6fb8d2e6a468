/*
 * Deletes the support folder's working data at quit, and separately tells whether clipboard
 * formats include one of our own types. performTerminationCleanup() removes "tmp" in either case
 * and passes "data" to removeDataFolder() on request, which deletes the folder whole unless it
 * finds import journals and otherwise goes entry by entry. Failures are logged and the cleanup
 * carries on.
 */
#include "app/shell/ZETermination.h"

#include "foundation/QmLogger.h"
#include "foundation/QmTypeIdentifiers.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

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
    // exists() follows links and is false for one whose target is gone, so isSymLink() is needed
    // to get such a link removed too.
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

namespace
{
// An import journal and the handed-over files it keeps (see ZEImportJournal): no log rebuilds them.
bool isImportJournal(const QString &name)
{
    // Matched by suffix, so the journal and its folder of files are both kept whatever their names
    // begin with.
    return name.endsWith(QStringLiteral(".imports-in-progress.jsonl"))
        || name.endsWith(QStringLiteral(".imports-in-progress.files"));
}

void removeDataFolder(const QString &path)
{
    const QDir data(path);
    // Hidden and System entries are listed as well, since anything left out here would stay behind
    // in the loop below.
    const QStringList names = data.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    // Without a journal to keep, or when the path is a link or no folder, removeDirectory()
    // handles it as a whole, including the log line for a missing folder.
    if (!QFileInfo(path).isDir() || QFileInfo(path).isSymLink()
        || std::none_of(names.cbegin(), names.cend(), isImportJournal)) {
        removeDirectory(path);
        return;
    }
    qmLog().info(QStringLiteral("performTerminationCleanup: imports cut off by the quit are kept in %1").arg(path));
    for (const QString &name : names) {
        if (isImportJournal(name))
            continue;
        const QString entry = data.filePath(name);
        // isDir() is also true for a link to a folder; the second test sends such a link to
        // QFile::remove(), which leaves the target alone.
        if (QFileInfo(entry).isDir() && !QFileInfo(entry).isSymLink())
            removeDirectory(entry);
        else if (!QFile::remove(entry))
            qmLog().warning(QStringLiteral("removeDirectory: Error removing folder at %1: not everything could be removed").arg(entry));
    }
}
} // namespace

void performTerminationCleanup(const QString &supportFolder, bool tempFolderCleanup)
{
    qmLog().info(QStringLiteral("performTerminationCleanup: Starting cleanup"));
    removeDirectory(QDir(supportFolder).filePath(QStringLiteral("tmp")));
    if (tempFolderCleanup) {
        qmLog().info(QStringLiteral("performTerminationCleanup: Cleaning up data folder (tempFolderCleanup enabled)"));
        removeDataFolder(QDir(supportFolder).filePath(QStringLiteral("data")));
    }
    qmLog().info(QStringLiteral("performTerminationCleanup: Cleanup completed"));
}
