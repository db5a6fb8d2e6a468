#pragma once

#include <QString>
#include <QUrl>

class QmFileSystem;

// Cloud conflict versions of a library package: files that only a conflict version holds are
// copied into the current package, then the other versions are discarded. Runs on the thread of
// the sync read pass; never throws.

// True when conflict versions were found and handled. Files are read and written through the
// file system (the machine's own when none is given).
bool resolveConflictsAt(const QUrl &localURL, QmFileSystem *fileSystem = nullptr);
void removeOtherVersions(const QUrl &url);
// Copies one file (an empty source is skipped); failures are logged as a user warning.
void mergeConflictFile(const QUrl &from, const QUrl &to, QmFileSystem *fileSystem = nullptr);

// How a file path is shown in messages: normalised, the home folder as "˜".
QString qmDisplayPath(const QString &path);
