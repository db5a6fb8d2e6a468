#include "platform/cloud/QmCloudDownloadScan.h"

#include "foundation/QmLogger.h"

#include <QDir>
#include <QFileInfo>

namespace
{

enum class Walk { goOn, stop };

// Calls visit for every regular file that needs a download; visit may stop the walk.
Walk walk(const QString &folder, const QmCloudItems &items, const QStringList &excluded,
    const std::function<bool()> &isCancelled, bool logFailures,
    const std::function<Walk(const QString &)> &visit)
{
    const QFileInfoList entries = QDir(folder).entryInfoList(
        QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDir::Name);
    for (const QFileInfo &entry : entries) {
        if (isCancelled && isCancelled())
            return Walk::stop;
        if (entry.isDir()) {
            const QString name = entry.fileName().toLower();
            if (excluded.contains(name)) {
                if (logFailures)
                    qmLog().debug(QStringLiteral("#icloud Skipping excluded directory: %1").arg(name));
                continue;
            }
            if (walk(entry.filePath(), items, excluded, isCancelled, logFailures, visit) == Walk::stop)
                return Walk::stop;
            continue;
        }
        if (!entry.isFile())
            continue;
        QmCloudError error;
        const std::optional<QmCloudItemState> state = items.itemState(entry.filePath(), &error);
        if (!state) {
            if (logFailures && !error.message.isEmpty())
                qmLog().debug(QStringLiteral("#icloud Could not get resource values for %1: %2")
                                  .arg(entry.filePath(), error.message));
            continue;
        }
        if (state->status != QmCloudDownloadStatus::current && visit(entry.filePath()) == Walk::stop)
            return Walk::stop;
    }
    return Walk::goOn;
}

} // namespace

bool qmDirectoryNeedsCloudDownload(
    const QString &folder, const QmCloudItems &items, const QStringList &excludedDirectories)
{
    if (!QFileInfo(folder).isDir())
        return false;
    bool found = false;
    walk(folder, items, excludedDirectories, {}, false, [&](const QString &path) {
        qmLog().info(
            QStringLiteral("#icloud Found file needing download: %1").arg(QFileInfo(path).fileName()));
        found = true;
        return Walk::stop;
    });
    return found;
}

QStringList qmCollectFilesNeedingDownload(const QString &folder, const QmCloudItems &items,
    const QStringList &excludedDirectories, const std::function<bool()> &isCancelled)
{
    QStringList files;
    walk(folder, items, excludedDirectories, isCancelled, true, [&](const QString &path) {
        files.append(path);
        return Walk::goOn;
    });
    return files;
}
