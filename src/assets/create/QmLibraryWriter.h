#pragma once

#include "foundation/QmFileSystem.h"
#include "model/TaxRate.h"

#include <QString>
#include <QStringList>
#include <QVariantList>

#include <functional>
#include <memory>
#include <optional>

class QmStorage;
class QmManagedObjectContext;

// The writers of whole libraries: a new empty library, a full copy of a library's history and a
// stripped copy of its current state. Each writes a fresh folder through a plain storage of its
// own and never changes the source; each answers what it did, never throws.
//
// Thread: any thread. The full copy reads the source only through the given storage; the stripped
// copy reads records through a private child of the given context (so it must not run on that
// context's own thread while the context's queue is busy) and asset bytes through the storage.
// Nothing is presented or opened here: the caller reports the result and, on failure, discards
// the folder the run made (qmDiscardFailedLibrary).

// What one run did. Counts are of files written or left out; `error` is the reason of a failed run
// in plain words (also logged), empty on success.
struct QmLibraryWriteResult {
    bool ok = false;
    bool cancelled = false;     // stopped by the caller's flag (ok is false)
    bool repairOffered = false; // a full copy outside repair mode met a gap in a log: a repairing run can go on
    QString error;
    QString path;               // the destination
    bool createdFolder = false; // the run made the destination folder (only then is it discarded)
    QString workspaceId;        // of the written library
    QString clientId;           // the new client (new library, stripped copy)
    QString checksum;           // library checksum of the written info file

    qint64 records = 0;             // change lines of a new library or a stripped copy
    qint64 transactionsWritten = 0; // transaction files
    qint64 assetsWritten = 0;       // asset files
    qint64 skippedTransactions = 0; // missing inside a log, left out in repair mode
    qint64 skippedAssets = 0;       // referenced but missing: their references are left out
    qint64 correctedAssets = 0;     // bytes differ from the URL: URL corrected, bytes kept
    qint64 failedAssets = 0;        // could not be read (or were damaged) and were left out

    // What the user is told was left out: skipped transactions and assets and failed asset reads.
    qint64 skippedItems() const { return skippedTransactions + skippedAssets + failedAssets; }
};

// Options every writer shares.
struct QmLibraryWriteOptions {
    std::optional<QString> password; // the written library is sealed exactly when given
    QString deviceId;                // creating device; deviceId() when empty
    QString deviceTitle;             // deviceTitle() when empty (new library's local record)
    std::function<bool()> shouldStop; // polled before every file; true ends the run as cancelled
    std::shared_ptr<QmFileSystem> fileSystem; // of the destination; the machine's own when null
};

// The two first records of a new library, settings then local, as change dictionaries: currency
// (empty means "USD") and tax rates from the dialog, the given device's id and title. Keys not in
// the model are logged ("Invalid key name ...") and written all the same.
QVariantList initialLibraryRecords(const QString &currency, const TaxRateTable &taxRates, const QString &deviceId,
                                   const QString &deviceTitle);

// A new library at `path`: the folder (made when missing; an existing folder must be empty),
// README, info.json and its copy, then the new client's first transaction with the two initial
// records. An encrypted library seals the transaction; README and info files stay plain.
QmLibraryWriteResult qmWriteNewLibrary(const QString &path, const QString &currency, const TaxRateTable &taxRates,
                                       const QmLibraryWriteOptions &options = {});

struct QmFullCopyOptions : QmLibraryWriteOptions {
    // Gaps inside a device's log are left out and counted instead of ending the run.
    bool repairMode = false;
};

// A full copy of the library behind `source` at `destination`: the same workspace (info record
// with apiVersion 5 and the new encryption block or none), every device's log renumbered from 0
// without gaps and re-chained from the copy's checksum, the transient keys "assetExtraction",
// "busy" and "net" removed, and every asset a change still refers to copied once, renumbered per
// device in ascending text order of "<client>.<index>", its URL corrected to the bytes read.
//
// Each device's present transaction numbers come from one listing of its folder, taken before
// anything is read: numbers after the last present file are the end of the log; a number missing
// below it is a gap, which ends a run outside repair mode with repairOffered. Asset files are
// read buffered (a file-sync client may cut a file short while it is read); a missing or damaged
// asset is counted and its references removed.
QmLibraryWriteResult qmWriteFullCopy(QmStorage &source, const QString &destination, const QmFullCopyOptions &options = {});

struct QmStrippedCopyOptions : QmLibraryWriteOptions {
    bool stripOriginalAssets = false; // leave "assetOriginal" and its files out
};

// A stripped copy: a new workspace and client holding one transaction with every record of `moc`
// that is not deleted, and the files of the documents' current (and unless stripped, original)
// assets, numbered from 0 in writing order (a file shared by two documents is written for each).
// An asset that cannot be read, fails its checksum or cannot be written is left out and counted.
QmLibraryWriteResult qmWriteStrippedCopy(QmManagedObjectContext *moc, QmStorage &source, const QString &destination,
                                         const QmStrippedCopyOptions &options = {});

// After a failed or cancelled run: moves the folder the run made to the Trash (moveToTrash, by
// default QFile::moveToTrash) and answers whether it is gone. Nothing happens (true) when the run
// succeeded or made no folder: an existing folder is never taken away.
bool qmDiscardFailedLibrary(const QmLibraryWriteResult &result,
                            const std::function<bool(const QString &path)> &moveToTrash = {});

// --- Sample libraries ---

// The sample-content script: asked for `count` documents in the locale's language (two letters),
// the tax rates (the table's rates) and the currency; answers its dictionary, or none when it
// could not run. Called on the writer's thread.
using QmFakeContentProvider = std::function<std::optional<QVariantMap>(qint64 count, const QString &language,
                                                                       const QVariantList &taxRates, const QString &currency)>;

// The work list of a new sample library, at the top of its folder, plain also in an encrypted
// library; it lives only until the library's first opening.
inline const QString kFakeWorkListName = QStringLiteral("fake.json");

// A new library filled by the sample-content script: README and info file, then one transaction
// of the new client with `initialChanges` (the settings records) followed by the answer's "items"
// (records without "_type" dropped), and the whole answer as pretty-printed JSON in "fake.json"
// for the PDFs its "pdf" entries describe. Fails (result.error, logged as "Error writing changes:
// ...") for a count outside 1 to 5000, no provider or no answer, an empty answer, an answer
// without an "items" array, and any write error; an empty "items" array is a library with only
// the settings records. The caller discards a failed run's folder (qmDiscardFailedLibrary).
QmLibraryWriteResult qmGenerateFakeData(const QString &path, const QString &currency, const TaxRateTable &taxRates,
                                        const QVariantList &initialChanges, qint64 count, const QmFakeContentProvider &provider,
                                        const QmLibraryWriteOptions &options = {});
