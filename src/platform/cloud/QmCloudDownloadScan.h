#pragma once

#include "platform/cloud/QmCloudItems.h"

#include <QStringList>

#include <functional>

// Which files of a library package are still only (or only in an older version) in the cloud.
// The walk is recursive, skips hidden files and folders, and never descends into a folder whose
// name, lower-cased, is one of `excludedDirectories` ("assets" by default: asset files are read
// lazily and downloaded one by one when needed). A file counts when the provider knows it as a
// cloud item whose status is not current; files that are no cloud item count never.
//
// Thread: any; touches no shared state but the provider (which is thread-safe).

// True at the first file that needs a download (logged "#icloud Found file needing download: ").
// False for a folder that cannot be read.
bool qmDirectoryNeedsCloudDownload(const QString &folder, const QmCloudItems &items = *QmCloudItems::shared(),
    const QStringList &excludedDirectories = { QStringLiteral("assets") });

// Every file that needs a download, in walk order (entries sorted by name within a folder). Asks
// `isCancelled` before each entry and answers what it found so far once it says yes.
QStringList qmCollectFilesNeedingDownload(const QString &folder, const QmCloudItems &items,
    const QStringList &excludedDirectories = { QStringLiteral("assets") },
    const std::function<bool()> &isCancelled = {});
