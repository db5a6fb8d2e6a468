#pragma once

#include "foundation/QmAsyncOperation.h"

#include <QMap>
#include <QSet>
#include <QString>
#include <QVariantList>

#include <functional>
#include <memory>

class QmManagedObjectContext;
class QmStorage;
class QmSyncEnvironment;

// What one run of the integrity check found. Keys of assets are "<client id>.<item number>".
struct LibraryVerificationResult {
    qint64 transactionsChecked = 0; // transaction files found
    qint64 transactionErrors = 0; // files that fail the strict reading (header, length, checksum, lines)
    QMap<QString, QString> assetsReferenced; // asset key -> checksum of the latest asset URL naming it
    QSet<QString> assetsFound; // asset files present
    QSet<QString> missingAssets; // referenced without a file
    QSet<QString> orphanedAssets; // files nothing refers to
    qint64 hashMismatches = 0; // files whose "p" does not match the chain
    qint64 assetChecksumMismatches = 0; // asset files whose content differs from the referenced checksum
    qint64 unreadableFiles = 0; // transaction or asset files that could not be read or opened
    qint64 missingTransactions = 0; // numbers missing inside a device's log (a later file exists)

    // True only when every count is zero and no asset is missing or orphaned.
    bool passed() const;
};

// The integrity check of a library: walks every device's transaction log and every asset file,
// checks that each transaction reads strictly and links to its predecessor, that each asset named
// by a change line (or by a record of the optional context) exists with its checksum, and which
// asset files nothing refers to. Only reads; reports into the user-visible log ("Verify: ...").
//
// Thread: any thread except that of `moc` when one is given (records are read through a private
// child of it). Never throws: a storage that is gone or an area that cannot be listed ends the run
// with "Verify: Failed with error: ..."; single files that cannot be read are counted and the run
// goes on.
class QmIntegrityCheck
{
public:
    // shouldStop: polled between files; a run that stops early writes no report.
    explicit QmIntegrityCheck(
        QmStorage &storage, QmManagedObjectContext *moc = nullptr, std::function<bool()> shouldStop = {});

    // The whole check with its report. nullopt when it failed or was stopped.
    std::optional<LibraryVerificationResult> run();

    // The steps, for tests and callers that want the counts without the report. They throw the
    // first storage error that concerns the whole library (storage gone, area not listable).
    void verifyTransactions(LibraryVerificationResult &result);
    void enumerateAssetFiles(LibraryVerificationResult &result);
    void addRecordAssetReferences(LibraryVerificationResult &result);
    static void extractAssetReferences(const QVariantList &lines, LibraryVerificationResult &result);
    static void reportVerificationResults(const LibraryVerificationResult &result);

    // The operation the library document puts on its import queue: it holds the library weakly
    // until it starts (gone by then: nothing happens) and strongly while it runs; it stops early
    // when cancelled or when the library starts closing.
    static std::shared_ptr<QmAsyncOperation> operation(std::weak_ptr<QmSyncEnvironment> library);

private:
    bool stopped() const { return m_shouldStop && m_shouldStop(); }

    QmStorage &m_storage;
    QmManagedObjectContext *m_moc;
    std::function<bool()> m_shouldStop;
};
