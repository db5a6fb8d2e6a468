#pragma once

#include "app/shell/ZEAppImportTarget.h"

#include <QDir>
#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

// Items that carry several documents: the share program's import packages ("Info.json" and a
// folder "Files") and GrandTotal invoice exports (property lists). Both only queue work on the
// open library's import; target null (no library) drops the items quietly. GUI thread.

// A path as the log shows it: below the cloud drive folder as "iCloud Drive...", below home as
// "˜/..." (U+02DC), else unchanged.
QString qmDisplayPath(const QString &path, const QString &home = QDir::homePath());

// Bounds of one package: the share program writes a few entries; a manifest of megabytes is forged.
inline constexpr qint64 kQmMaxPackageManifestBytes = 16 * 1024 * 1024;
inline constexpr qsizetype kQmMaxPackageEntries = 10000;

// What one package asks to import: its note and one item per listed file or web link.
struct ZEImportPackagePlan {
    struct Item {
        QUrl url;
        QString sourceURLString;
        std::optional<QString> title;
    };
    std::optional<QString> notes;
    QList<Item> items;
};

// Reads the package's Info.json (at most kQmMaxPackageManifestBytes; entries past kQmMaxPackageEntries
// are dropped with a user warning). A "filename" that is empty, "." or "..", holds "/", does not
// resolve inside the package's own Files folder (a symbolic link out of it, or Files itself a link),
// is no plain file or is a hard link is skipped with a warning. A non-empty "note" becomes the notes.
// A missing or malformed description is a user warning. Titles and the note are cut to their bounds.
// Any thread: it only reads files.
ZEImportPackagePlan qmReadImportPackage(const QString &packagePath);
// Sets the session's notes and queues the items as one batch of the target. GUI thread.
void qmQueueImportPackage(const ZEImportPackagePlan &plan, ZEAppImportSession &session, ZEAppImportTarget *target);
// Both, on the calling thread.
void handlePackageImport(const QString &packagePath, ZEAppImportSession &session, ZEAppImportTarget *target);

// Reads the GrandTotal export (a property list whose top level is an array) and hands its records
// to the import; an unreadable file is a user warning.
void handleGrandTotalImport(const QString &path, ZEAppImportTarget *target);
