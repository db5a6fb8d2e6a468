#pragma once

#include "assets/create/QmLibraryWriter.h"

#include <QString>
#include <QVariantList>

#include <functional>

// The migration of a version-1 library (a package with "Database.sqlite", a "Documents" folder of
// stored files and "Settings.plist") into a new library of the current format.
//
// The old package is only read: its store through a private copy (platform/v1store), its files
// opened read-only. The new library is built in a hidden staging folder beside the destination
// (".<name>.migrating", marked by a file of its own) and renamed into place only once everything is
// written and flushed, so the destination either holds the whole result or nothing. A run that
// fails or is stopped removes its staging folder; one cut short by a crash leaves it behind, and
// the next run to the same destination removes it before it starts.
//
// Thread: any thread; the call blocks until the run ends. Nothing is presented or opened here.

struct QmMigrationOptions : QmLibraryWriteOptions {
    // Called after each record and each file with what is done of the total (records plus stored
    // files to copy); on the thread of the run. May be empty.
    std::function<void(qint64 done, qint64 total)> progress;
};

// The change records of the old store, in the order categories, contacts, documents, tags (within
// a kind, the store's order), with their files copied to "assets/<clientId>/..." of `storage`
// (sealed when it has a key) numbered from 0 in the order document file, original file, next
// document. A stored file is skipped (counted in result.skippedAssets, logged) when its entry's
// uid is not a single plain name, it is missing or unreadable, or has 4 bytes or fewer; a
// failed write is counted in result.failedAssets. Throws QmV1StoreError for a damaged store and
// the storage's errors.
class QmV1Store;
class QmStorage;
QVariantList qmMigrationRecords(QmV1Store &store, const QString &oldPackage, QmStorage &storage, const QString &clientId,
                                QmLibraryWriteResult &result, const QmMigrationOptions &options = {});

// Migrates the version-1 package at oldPackage into a new library at destination (which must not
// exist, or be an empty folder). The new library: README, info file (sealed with the password when
// given), the old "Settings.plist" copied unchanged (the settings migration reads it on the first
// opening), and one transaction of the migration's client with every record. On failure the
// result names the reason in plain words ("SQLite file does not exist at ...", a damaged store, a
// failed write); the destination is left as it was and the old package is never changed.
// result.records counts the change records, result.assetsWritten the copied files.
QmLibraryWriteResult qmMigrateLibraryToNG(const QString &oldPackage, const QString &destination,
                                          const QmMigrationOptions &options = {});

// The staging folder of a migration to destination.
QString qmMigrationStagingPath(const QString &destination);
