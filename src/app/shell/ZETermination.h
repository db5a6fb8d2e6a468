#pragma once

#include <QString>
#include <QStringList>

// What quitting removes once every library has closed. GUI thread.

// Whether a clipboard's formats hold our own records (any of the three generations).
bool containsOwnData(const QStringList &formats);
// Removes the folder with everything in it; a missing folder is logged as such, a failure as a
// warning. Never throws.
void removeDirectory(const QString &path);
// Removes the support folder's "tmp", and its "data" (every library's local database and sync
// status, rebuilt from the logs at the next open) when tempFolderCleanup is set; the import
// journals there, with the files they keep for imports the quit cut off, stay.
void performTerminationCleanup(const QString &supportFolder, bool tempFolderCleanup);
