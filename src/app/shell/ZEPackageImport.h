#pragma once

#include "app/shell/ZEAppImportTarget.h"

#include <QDir>
#include <QString>

// Items that carry several documents: the share program's import packages ("Info.json" and a
// folder "Files") and GrandTotal invoice exports (property lists). Both only queue work on the
// open library's import; target null (no library) drops the items quietly. GUI thread.

// A path as the log shows it: below the cloud drive folder as "iCloud Drive...", below home as
// "˜/..." (U+02DC), else unchanged.
QString qmDisplayPath(const QString &path, const QString &home = QDir::homePath());

// Reads the package's Info.json and queues one import per listed file or web link. A "filename"
// that is empty, "." or "..", holds "/" or does not resolve inside the package (a symbolic link
// out of it) is skipped. A non-empty "note" becomes the session's notes. A missing or malformed
// description is a user warning.
void handlePackageImport(const QString &packagePath, ZEAppImportSession &session, ZEAppImportTarget *target);

// Reads the GrandTotal export (a property list whose top level is an array) and hands its records
// to the import; an unreadable file is a user warning.
void handleGrandTotalImport(const QString &path, ZEAppImportTarget *target);
