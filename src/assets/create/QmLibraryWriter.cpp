/*
 * Builds whole libraries in a new or empty folder: a fresh one, a full copy of the transaction
 * logs, a stripped copy of the current records, and a sample one. Each writer runs its body inside
 * runWriter, which turns exceptions into the result, and sets up a Destination, which checks the
 * folder and holds the storage, the stop poll and the final flush. The info file is written early
 * because its checksum starts the transaction chain; asset files precede the transactions naming
 * them, and the flush comes last. The stripped copy fetches assets on threads while records are
 * still being read. A failed run leaves its folder in place, and qmDiscardFailedLibrary moves it
 * to the Trash if the run created it.
 */
#include "assets/create/QmLibraryWriter.h"

#include "assets/create/QmDeferredFlush.h"

#include "assets/AssetInfo.h"
#include "foundation/AppInfo.h"
#include "foundation/QmCrypto.h"
#include "foundation/QmFiles.h"
#include "foundation/QmJSON.h"
#include "foundation/QmJSONPretty.h"
#include "foundation/QmLogger.h"
#include "foundation/QmUID.h"
#include "foundation/ZEToken.h"
#include "model/BaseSchema.h"
#include "model/DocumentSchema.h"
#include "model/DeviceIdentity.h"
#include "model/EntityAttributeNames.h"
#include "model/LocalSchema.h"
#include "model/QmJsonRecordRows.h"
#include "model/SettingsSchema.h"
#include "platform/objectstore/QmManagedObjectContext.h"
#include "platform/objectstore/QmObjectModel.h"
#include "storage/QmStorage.h"
#include "storage/SyncInfoFile.h"
#include "sync/SyncTransaction.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QMap>
#include <QSet>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

const QString kTransactions = QStringLiteral("transactions");
const QString kAssets = QStringLiteral("assets");

// Thrown by checkStop() to end a run. It does not derive from std::exception, so handlers for
// ordinary errors along the way let it pass, and runWriter can report a cancelled run apart from a
// failed one.
struct Stopped {
};

QString describe(const std::exception &e) { return qmDescribeWriterError(e); }

// A line for the user with the help page that explains it as its context.
void warnWithHelp(const QString &anchor, const QString &message)
{
    QmLogger(QmLogHub::shared(), foundation::helpURL(anchor)).userWarn(message);
}

// The destination and its storage for one run.
class Destination
{
public:
    // Throws for a file or a folder with content before createdFolder is set, so the result of a
    // refused run never marks a folder that was there before as one to discard.
    Destination(const QString &path, const QmLibraryWriteOptions &options, QmLibraryWriteResult &result)
        : m_fs(std::make_shared<QmDeferredFlush>(options.fileSystem ? options.fileSystem : QmFileSystem::local()))
        , m_stop(options.shouldStop)
    {
        result.path = QDir::cleanPath(path);
        const QString clean = result.path;
        switch (m_fs->kind(clean)) {
        case QmFileSystem::Kind::file:
            throw QmThrowException(QStringLiteral("%1 is a file").arg(clean));
        case QmFileSystem::Kind::folder:
            // One listing gives the folders and the other the files; both must be empty, or the
            // new library would mix with what is there.
            if (!m_fs->list(clean, true).isEmpty() || !m_fs->list(clean, false).isEmpty())
                throw QmThrowException(QStringLiteral("The folder %1 is not empty").arg(clean));
            break;
        case QmFileSystem::Kind::none:
            // Only what this run made may be taken away after a failure.
            m_fs->makeFolders(clean);
            // Set only once makeFolders has returned. qmDiscardFailedLibrary relies on this flag
            // to decide whether the folder may be moved away.
            result.createdFolder = true;
            m_created = true;
            break;
        }
        storage = std::make_unique<QmStorageSystem>(QUrl::fromLocalFile(clean));
        // The storage writes through the same deferring file system that flush() works on, so the
        // storage's files are covered by the one flush at the end of the run.
        storage->setFileSystem(m_fs);
        storage->setDeviceId(options.deviceId.isEmpty() ? ::deviceId() : options.deviceId);
    }
    // Makes everything written durable, the new folder's entry in its parent included.
    void flush(const QString &path)
    {
        m_fs->flush(path);
        // An empty folder that existed before already has its entry in the parent; only a folder
        // made by this run needs the parent flushed too.
        if (m_created)
            m_fs->flushFolder(QFileInfo(path).absolutePath());
    }
    // Returns the bytes as they were stored, which the full copy hashes to chain the next
    // transaction. The set of folders already made is shared by all calls of a run.
    QByteArray writeFresh(const QmStoragePath &path, const QByteArray &content)
    {
        return qmWriteFreshFile(*storage, path, content, m_folders);
    }
    // Meant to be called between units of work, such as one file or one record: it leaves by
    // exception, so whatever is half done at that point stays half done.
    void checkStop() const
    {
        if (m_stop && m_stop())
            throw Stopped {};
    }
    QSet<QString> &folders() { return m_folders; }
    std::unique_ptr<QmStorageSystem> storage;

private:
    std::shared_ptr<QmDeferredFlush> m_fs;
    std::function<bool()> m_stop;
    bool m_created = false;
    QSet<QString> m_folders;
};

// Runs the body and turns its exceptions into the result.
template <class Body>
QmLibraryWriteResult runWriter(const QString &what, const QString &path, Body &&body)
{
    // Counters and flags filled in before a failure stay in the returned result, so the caller
    // still learns about createdFolder, repairOffered and the counts of a run that did not finish.
    QmLibraryWriteResult result;
    result.path = QDir::cleanPath(path);
    try {
        body(result);
        // Reached only when the body returned normally, its flush included; ok is therefore never
        // true for a library that was not flushed.
        result.ok = true;
    } catch (const Stopped &) {
        result.cancelled = true;
        result.error = QStringLiteral("cancelled");
        qmLog().info(QStringLiteral("#create %1 at %2 cancelled").arg(what, result.path));
    } catch (const std::exception &e) {
        // A body may set its own error text before it throws, as the gap check of the full copy
        // does; that text is kept over the description of the exception.
        if (result.error.isEmpty())
            result.error = describe(e);
        qmLog().error(QStringLiteral("#create Failed to create %1 at %2: %3").arg(what, result.path, result.error));
    }
    return result;
}

// Identifies an asset as client, dot, index. The keys sort as text, not by number: for one client,
// index 10 comes before index 2.
QString assetKey(const AssetInfo &info) { return info.clientId + QLatin1Char('.') + QString::number(info.index); }

// The numbered files of one client folder, by the one listing: index -> path components.
QMap<qint64, QmStoragePath> listNumbered(QmStorage &storage, const QString &area, const QString &clientId)
{
    // The map is sorted by index, so callers that iterate over it walk a log in transaction order
    // whatever order the file system lists names in. A client without a folder gives an empty map.
    QMap<qint64, QmStoragePath> found;
    QmFileSystem &fs = *storage.fileSystem();
    const QString extension = storage.fileExtension();
    const std::function<void(const QString &, const QStringList &)> walk = [&](const QString &folder, const QStringList &below) {
        // Bounds the recursion. A qint64 needs at most seven base-1000 groups, so with the folder
        // for the group count a valid file lies no deeper than seven folders.
        if (below.size() > 8)
            return;
        for (const QString &name : fs.list(folder, false)) {
            if (!name.endsWith(extension) || name.startsWith(QLatin1Char('.')))
                continue;
            const QStringList parts = below + QStringList{name.left(name.size() - extension.size())};
            // Groups count, then base-1000 groups; only a name that maps back exactly is a log file.
            bool ok = false;
            const qint64 groups = parts.first().toLongLong(&ok);
            // The first component must state how many groups follow. For the components 2, 1, 234
            // it says 2 and two follow, and the loop below computes 1 * 1000 + 234 = 1234.
            if (!ok || groups != parts.size() - 1)
                continue;
            qint64 index = 0;
            for (qsizetype i = 1; i < parts.size() && ok; ++i)
                index = index * 1000 + parts[i].toLongLong(&ok);
            // toLongLong accepts more spellings than are ever written, a leading plus sign for
            // example. Requiring that the index gives back the same components drops such names
            // and keeps two files from claiming one index.
            if (!ok || index < 0 || qmDistributedFilePath(index, 1000) != parts)
                continue;
            found.insert(index, storage.numberedPath(area, clientId, index));
        }
        for (const QString &name : fs.list(folder, true))
            if (!name.startsWith(QLatin1Char('.')))
                walk(folder + QLatin1Char('/') + name, below + QStringList{name});
    };
    const QString root = storage.filePath({area, clientId});
    if (fs.kind(root) == QmFileSystem::Kind::folder)
        walk(root, {});
    return found;
}

} // namespace

// --- New library ---

QVariantList initialLibraryRecords(const QString &currency, const TaxRateTable &taxRates, const QString &deviceId,
                                   const QString &deviceTitle)
{
    // Every attribute of the entity is a valid key (a device's record has its title and name too).
    QStringList settingKeys = entityAttributeNames().value(QStringLiteral("SettingsSchema"));
    // The entity names this attribute sTaxRatesJson while the record carries it as sTaxRates.
    // Without the replacement the key check below would report the tax rates as invalid.
    settingKeys.replaceInStrings(QStringLiteral("sTaxRatesJson"), QStringLiteral("sTaxRates"));
    const QStringList localKeys = entityAttributeNames().value(QStringLiteral("LocalSchema"));
    // An unknown key is only logged; the value goes into the record all the same, so a misspelt
    // key shows up in the log and not as a failed run.
    const auto checked = [](const QStringList &known, QVariantMap &record, const char *key, const QVariant &value) {
        const QString name = QString::fromLatin1(key);
        if (!known.contains(name))
            qmLog().error(QStringLiteral("Invalid key name ") + name);
        record.insert(name, value);
    };
    // The fallback also decides the date format further down: an empty currency becomes USD and
    // sets sFeatureDateFormatMDY to true, while EUR sets it to false.
    const QString chosen = currency.isEmpty() ? QStringLiteral("USD") : currency;
    QVariantMap settings{{QStringLiteral("_id"), SettingsSchema::kSharedSettingsUID}, {QStringLiteral("_type"), QStringLiteral("settings")}};
    checked(settingKeys, settings, "sCurrency", chosen);
    checked(settingKeys, settings, "sTaxRates", qmTaxRatesJSONValue(taxRates));
    checked(settingKeys, settings, "sShowReference", false);
    for (const char *key : {"sShowTitle", "sShowTax", "sShowContact", "sShowCategory", "sShowTag", "sShowNotes", "sShowPayment", "sShowBank"})
        checked(settingKeys, settings, key, true);
    checked(settingKeys, settings, "sTemplateBankReason", defaultTokensBankReason());
    checked(settingKeys, settings, "sTemplateExport", defaultTokensExport());
    checked(settingKeys, settings, "sTemplatePDFBottomLeft", defaultTokensPDFBottomLeft());
    checked(settingKeys, settings, "sTemplatePDFBottomRight", defaultTokensPDFBottomRight());
    checked(settingKeys, settings, "sTemplatePDFTopLeft", defaultTokensPDFTopLeft());
    checked(settingKeys, settings, "sTemplatePDFTopRight", defaultTokensPDFTopRight());
    checked(settingKeys, settings, "sTemplateReference", defaultTokensReference());
    checked(settingKeys, settings, "sFeatureDateFormatMDY", chosen == QLatin1String("USD"));

    // The device's id is the record's own id, so these settings belong to the device that created
    // the library, while the settings record uses a fixed shared id.
    QVariantMap local{{QStringLiteral("_id"), deviceId}, {QStringLiteral("_type"), QStringLiteral("local")}};
    checked(localKeys, local, "title", deviceTitle);
    checked(localKeys, local, "name", deviceTitle);
    checked(localKeys, local, "lExportPDF", true);
    checked(localKeys, local, "lExportXLS", true);
    return {settings, local};
}

QmLibraryWriteResult qmWriteNewLibrary(const QString &path, const QString &currency, const TaxRateTable &taxRates,
                                       const QmLibraryWriteOptions &options)
{
    return runWriter(QStringLiteral("new library"), path, [&](QmLibraryWriteResult &result) {
        Destination dest(path, options, result);
        QmStorageSystem &storage = *dest.storage;
        storage.writeReadme();
        result.workspaceId = qmUUID();
        result.clientId = qmUUID();
        // Has to come before the transaction is built: the checksum returned here goes into that
        // transaction as the link to the info file.
        result.checksum = storage.createInfoFile(result.workspaceId, result.clientId, options.password);
        const QString device = options.deviceId.isEmpty() ? ::deviceId() : options.deviceId;
        const QVariantList records = initialLibraryRecords(
            currency, taxRates, device, options.deviceTitle.isEmpty() ? ::deviceTitle() : options.deviceTitle);
        const QByteArray bytes = transactionInitalChanges(records, result.checksum, device);
        // The initial records form transaction number 0 of a client made for this library, so its
        // log starts without a gap.
        storage.write(storage.numberedPath(kTransactions, result.clientId, 0), bytes, true);
        result.records = records.size();
        result.transactionsWritten = 1;
        dest.flush(result.path);
    });
}

// --- Full copy ---

QmLibraryWriteResult qmWriteFullCopy(QmStorage &source, const QString &destination, const QmFullCopyOptions &options)
{
    return runWriter(QStringLiteral("full copy"), destination, [&](QmLibraryWriteResult &result) {
        if (source.url().isEmpty())
            throw QmThrowException(QStringLiteral("Storage is nil, cannot create full copy"));
        // The source is read and its logs are checked before the Destination is set up, so an
        // unreadable source or a refused gap leaves no new folder behind.
        SyncInfoFile info = source.readInfoFile();
        // One listing per device, shared by both walks of the logs: what is present now is what is
        // copied, and a file appearing meanwhile is neither half-read nor counted.
        QMap<QString, QMap<qint64, QmStoragePath>> logs;
        for (const QString &clientId : source.qmStorageClientIdList(kTransactions)) {
            // Only folders named by a UID count as clients; anything else under the transactions
            // is left out of the copy with a warning.
            if (!qmIsUID(clientId)) {
                qmLog().warning(QStringLiteral("#create Copy library: ignoring folder %1 in transactions").arg(clientId));
                continue;
            }
            logs.insert(clientId, listNumbered(source, kTransactions, clientId));
        }
        // Gaps are known before anything is written.
        for (auto log = logs.cbegin(); log != logs.cend(); ++log) {
            if (log->isEmpty())
                continue;
            // The index the next file should have. With files 0, 1 and 4 the loop reaches 4 while
            // expecting 2, so the gap is 2 and the message names transactions 2-3. Repair mode
            // counts those two as skipped and goes on.
            qint64 expected = 0;
            for (auto it = log->cbegin(); it != log->cend(); ++it) {
                if (it.key() > expected) {
                    const qint64 gap = it.key() - expected;
                    if (!options.repairMode) {
                        // Tells the caller that the same copy can succeed in repair mode. The text
                        // must be set before the throw so that runWriter keeps it.
                        result.repairOffered = true;
                        result.error = QStringLiteral("Transactions %1-%2 of client %3 are missing")
                                           .arg(expected).arg(it.key() - 1).arg(log.key());
                        throw QmThrowException(result.error);
                    }
                    result.skippedTransactions += gap;
                    warnWithHelp(QStringLiteral("repair"),
                                QStringLiteral("Copy library: Skipped %1 missing transaction(s) at index %2-%3 for client %4")
                                    .arg(gap).arg(expected).arg(it.key() - 1).arg(log.key()));
                }
                expected = it.key() + 1;
            }
        }

        Destination dest(destination, options, result);
        QmStorageSystem &storage = *dest.storage;
        storage.writeReadme();
        info.apiVersion = SyncInfoFile::kCurrentApiVersion;
        // The encryption entry of the source must not reach the copy. The copy gets one of its own
        // only when a password is given, and is written without one otherwise.
        info.encryption.reset();
        if (options.password)
            info.encryption = storage.createEncryptionInfo(*options.password);
        // The copy keeps the workspace id of the source, unlike the stripped copy, which gets a
        // new one.
        result.workspaceId = info.workspaceId;
        result.checksum = storage.writeInfoFile(info);

        // A file listed but gone or unreadable when read: in repair mode one more gap, otherwise
        // the failure that offers repair.
        const auto readLog = [&](const QString &clientId, qint64 index, const QmStoragePath &path) -> std::optional<SyncTransactionDescription> {
            // Both passes over the logs read through this lambda, so a stop takes effect between
            // any two transactions.
            dest.checkStop();
            std::optional<QByteArray> stored;
            try {
                stored = source.readRaw(path, true, false);
            } catch (const QmStorageError &e) {
                // Outside repair mode the storage error itself ends the run and supplies the
                // message. In repair mode it is logged and handled below like a file that is gone.
                if (!options.repairMode)
                    throw;
                qmLog().warning(QStringLiteral("#create Copy library: cannot read transaction %1.%2: %3").arg(clientId).arg(index).arg(e.message()));
            }
            if (!stored) {
                if (!options.repairMode) {
                    result.repairOffered = true;
                    result.error = QStringLiteral("Transaction %1.%2 disappeared during the copy").arg(clientId).arg(index);
                    throw QmThrowException(result.error);
                }
                return std::nullopt;
            }
            // Repair mode forgives only a failed or missing read. Whatever opening or parsing the
            // bytes throws ends the copy in both modes.
            return parseTransaction(source.open(*stored), false);
        };

        // Pass 1: the assets that changes refer to; the last reference read wins.
        QMap<QString, AssetInfo> referenced;
        const QStringList assetKeys{QStringLiteral("asset"), QStringLiteral("assetOriginal")};
        for (auto log = logs.cbegin(); log != logs.cend(); ++log)
            for (auto it = log->cbegin(); it != log->cend(); ++it) {
                const auto parsed = readLog(log.key(), it.key(), it.value());
                // Not counted here: pass 3 reads the same file again and does the counting, so a
                // lost transaction is not counted twice.
                if (!parsed)
                    continue;
                for (const QVariant &line : parsed->lines) {
                    if (line.typeId() != QMetaType::QVariantMap)
                        continue;
                    const QVariantMap change = line.toMap();
                    for (const QString &key : assetKeys) {
                        const QVariant value = change.value(key);
                        if (value.typeId() != QMetaType::QString)
                            continue;
                        // References that are no asset URL or not storable are not collected, so
                        // no file is looked for on their behalf.
                        if (auto asset = assetInfoFromAssetUrl(value.toString()); asset && asset->isStorable())
                            referenced.insert(assetKey(*asset), *asset);
                    }
                }
            }
        qmLog().user(QStringLiteral("Copy library: Found %1 referenced asset(s).").arg(referenced.size()));

        // Pass 2: the assets, renumbered per client in ascending order of their keys (QMap order).
        QMap<QString, QString> newUrls;
        // The next free number of each client. As keys sort as text, assets 2 and 10 of one client
        // become 1 and 0; the order does not matter because pass 3 looks up every new URL by the
        // old key.
        QMap<QString, qint64> nextIndex;
        for (auto it = referenced.cbegin(); it != referenced.cend(); ++it) {
            dest.checkStop();
            AssetInfo asset = it.value();
            std::optional<QByteArray> bytes;
            try {
                // Buffered: a mapped file cut short by a sync client would end the process.
                bytes = source.read(source.numberedPath(kAssets, asset.clientId, asset.index), true, false);
            } catch (const QmStorageError &e) {
                // If the source itself has gone, each remaining asset would fail as well and the
                // copy would end as a success without them. These two errors therefore end the
                // run, while others cost only the one asset.
                if (e.storageCode() == QmStorageErrorCode::storageNotAvailable || e.storageCode() == QmStorageErrorCode::missingLibrary)
                    throw;
                // failedAssets counts files that could not be read, skippedAssets below those that
                // are not there. Neither gets an entry in newUrls, which makes pass 3 remove the
                // references to them.
                ++result.failedAssets;
                warnWithHelp(QStringLiteral("errnotfound"),
                            QStringLiteral("Copy library: Referenced asset %1 cannot be read, skipping: %2").arg(it.key(), e.message()));
                continue;
            }
            if (!bytes) {
                ++result.skippedAssets;
                warnWithHelp(QStringLiteral("errnotfound"),
                            QStringLiteral("Copy library: Referenced asset %1 not found, skipping.").arg(it.key()));
                continue;
            }
            const AssetContent content = AssetContent::fromData(*bytes);
            // The file is copied as it is, and the new URL takes its size and checksum from the
            // bytes actually read, so the reference in the copy matches its file. The stripped
            // copy leaves such an asset out instead.
            if (content.size != asset.size || !assetChecksumMatches(*bytes, asset.checksum)) {
                ++result.correctedAssets;
                warnWithHelp(QStringLiteral("errchecksum"),
                            QStringLiteral("Copy library: Asset checksum mismatch at %1, correcting checksum.").arg(it.key()));
                asset.size = content.size;
                asset.checksum = content.checksum;
            }
            // A number is taken only once the bytes are at hand, so assets that were left out make
            // no holes in the numbering of the copy.
            const qint64 index = nextIndex.value(asset.clientId, 0);
            nextIndex.insert(asset.clientId, index + 1);
            dest.writeFresh(storage.numberedPath(kAssets, asset.clientId, index), *bytes);
            ++result.assetsWritten;
            asset.index = index;
            // Recorded only after the write has succeeded; a failed write throws out of the run,
            // so no URL here lacks its file.
            newUrls.insert(it.key(), asset.assetUrl());
        }
        if (result.correctedAssets > 0)
            warnWithHelp(QStringLiteral("errchecksum"),
                        QStringLiteral("Copy library: %1 asset(s) had checksum mismatches that were corrected.").arg(result.correctedAssets));
        qmLog().user(QStringLiteral("Copy library: Copied %1 asset(s), skipped %2.").arg(newUrls.size()).arg(result.skippedAssets + result.failedAssets));

        // Pass 3: the logs, renumbered and re-chained from the copy's checksum.
        for (auto log = logs.cbegin(); log != logs.cend(); ++log) {
            qint64 newIndex = 0;
            // Each client's chain starts again from the checksum of the info file and then follows
            // the hash of the transaction before. Transactions 0, 1 and 4 of a repaired log become
            // 0, 1 and 2, with 2 pointing to the new 1.
            QString previous = result.checksum;
            for (auto it = log->cbegin(); it != log->cend(); ++it) {
                const auto parsed = readLog(log.key(), it.key(), it.value());
                if (!parsed) {
                    // The file was listed but could not be read. newIndex and previous stay as
                    // they are, so the next readable transaction closes the gap.
                    ++result.skippedTransactions;
                    warnWithHelp(QStringLiteral("repair"),
                                QStringLiteral("Copy library: Skipped 1 missing transaction(s) at index %1-%1 for client %2").arg(it.key()).arg(log.key()));
                    continue;
                }
                QVariantList lines;
                lines.reserve(parsed->lines.size());
                for (const QVariant &line : parsed->lines) {
                    // Lines that are not objects are passed through unchanged and keep their place
                    // among the others.
                    if (line.typeId() != QMetaType::QVariantMap) {
                        lines << line;
                        continue;
                    }
                    QVariantMap change = line.toMap();
                    change.remove(QStringLiteral("assetExtraction"));
                    change.remove(QStringLiteral("busy"));
                    change.remove(QStringLiteral("net"));
                    for (const QString &key : assetKeys) {
                        const QVariant value = change.value(key);
                        if (value.typeId() != QMetaType::QString)
                            continue;
                        const auto asset = assetInfoFromAssetUrl(value.toString());
                        // A string that is no asset URL stays untouched. One that is an asset URL
                        // gets its new URL if the file was copied, and loses the member otherwise,
                        // so that the copy never points to an old number.
                        if (!asset)
                            continue;
                        const auto url = newUrls.constFind(assetKey(*asset));
                        if (url == newUrls.cend())
                            change.remove(key);
                        else
                            change.insert(key, *url);
                    }
                    lines << change;
                }
                const SyncTransactionHeader &header = parsed->header;
                // Time and app come from the old header. The device id is passed on only for the
                // first transaction of the new log and is taken from that transaction's own
                // header, even if the old number 0 was lost.
                const QByteArray plain = writeRawTransaction(lines, header.t, previous,
                                                             newIndex == 0 ? header.did : std::nullopt, header.app);
                const QByteArray sealed = dest.writeFresh(storage.numberedPath(kTransactions, log.key(), newIndex), plain);
                // The hash is taken over the stored bytes, after sealing, and not over the plain
                // text. It has to be updated before the next transaction is written.
                previous = qmHashString(sealed);
                ++newIndex;
                ++result.transactionsWritten;
            }
            qmLog().info(QStringLiteral("Copy library: Successfully copied %1 transactions for clientID=%2.").arg(newIndex).arg(log.key()));
        }
        dest.flush(result.path);
    });
}

// --- Stripped copy ---

namespace {

// The asset files of a stripped copy, copied while the records are still being read: each job
// added is written as the next number of the new client, on a few threads between local disks (on
// the adding thread's call to finish() otherwise), each thread filling a folder of its own (files
// made in one folder at a time wait for each other), and finish() then moves the files down over
// the numbers of jobs left out, so that the numbers follow the jobs without gaps.
class StrippedAssets
{
public:
    // One file to copy. Whichever thread takes the job is the only one to touch its fields until
    // finish() has joined the threads; after that they are read without a lock.
    struct Job {
        QString url;
        std::optional<AssetInfo> asset;
        QString why = QStringLiteral("not found"); // why it is left out
        bool written = false;
        std::exception_ptr thrown; // not a file error: ends the run
        qint64 index = -1; // the number it has in the end
    };

    // Without parallel no thread is started, add() only collects jobs, and finish() copies them
    // all on the calling thread.
    StrippedAssets(QmStorage &source, QmStorage &storage, QString client, QSet<QString> &folders, bool parallel)
        : m_source(source)
        , m_storage(storage)
        , m_client(std::move(client))
        , m_folders(folders)
    {
        if (!parallel)
            return;
        // The threads get no stop function: it reports a stop by throwing, and an exception
        // leaving a std::thread ends the process. Only the thread in finish() polls it.
        for (int t = 0; t < kWorkers; ++t)
            m_workers.emplace_back([this] { work({}); });
    }
    // Needed when the reading fails between add() and finish(): destroying a std::thread that is
    // still joinable ends the process.
    ~StrippedAssets() { stopWorkers(); }

    // The job's number among the jobs; its folder is made here, on the adding thread.
    qsizetype add(const QString &url)
    {
        // Read without the lock because only the adding thread ever changes the count. All calls
        // of add() must therefore come from one thread.
        const qsizetype number = m_count;
        // The folder exists before the job can be seen by a copying thread. That keeps m_folders,
        // which has no lock of its own, away from the workers.
        qmFreshFilePath(m_storage, m_storage.numberedPath(kAssets, m_client, number), m_folders);
        bool wake;
        {
            // Adding to a deque leaves its elements where they are but changes its inner tables,
            // so adding and looking up by index both need the lock.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_jobs.emplace_back().url = url;
            ++m_count;
            // The threads are woken for a few jobs at a time: each wake-up costs the reading thread.
            wake = m_count % kWakeEvery == 0 || m_count % kPerFolder == 1;
        }
        // Every waiting thread sits on a folder of its own, so waking just one might reach a
        // thread whose folder has no new job.
        if (wake)
            m_ready.notify_all();
        return number;
    }

    // Copies what is left (polling stop between files), waits for every job and gives each its
    // final number; the jobs in order.
    const std::deque<Job> &finish(const std::function<void()> &stop)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // From here on a thread that reaches the end of the jobs stops waiting and looks for
            // other work. No job may be added afterwards.
            m_closed = true;
        }
        m_ready.notify_all();
        try {
            // The calling thread copies too, as a fifth worker or as the only one, and it is the
            // one that polls stop.
            work(stop);
        } catch (...) {
            // The workers use members of this object and the caller's storages, so they are joined
            // before the exception leaves.
            stopWorkers();
            throw;
        }
        for (std::thread &worker : m_workers)
            worker.join();
        m_workers.clear();
        // Closes the holes in the numbering. If job 1 of 0 to 3 was left out, 0 stays, 2 moves to
        // 1 and 3 to 2. Going upwards, next never exceeds i, so a file only moves to a number
        // already passed.
        qint64 next = 0;
        for (qsizetype i = 0; i < qsizetype(m_jobs.size()); ++i) {
            Job &job = m_jobs[size_t(i)];
            // An unexpected exception caught on a worker surfaces here, on the caller's thread;
            // with several, the one of the lowest job wins.
            if (job.thrown)
                std::rethrow_exception(job.thrown);
            if (!job.written)
                continue;
            if (next != i) {
                try {
                    m_storage.fileSystem()->rename(pathOf(i), pathOf(next), false);
                } catch (const QmError &e) {
                    // A file that cannot be moved is left out like one that could not be copied,
                    // and next stays the same, so the following job takes the number.
                    job.written = false;
                    job.why = e.message();
                    removeQuietly(pathOf(i));
                    continue;
                }
            }
            job.index = next++;
        }
        // Folders that kept no file after the moves go again.
        for (qint64 first = (next + kPerFolder - 1) / kPerFolder * kPerFolder; first < m_count; first += kPerFolder) {
            // The loop starts at the first folder boundary not below next. With 2500 jobs and 900
            // files kept, (900 + 999) / 1000 * 1000 gives 1000, so the folders starting at 1000
            // and 2000 go; with no file kept the start is 0 and the first folder goes too.
            const QString folder = QFileInfo(pathOf(first)).path();
            try {
                m_storage.fileSystem()->removeTree(folder);
                // The set must keep matching the disk, or a later write into this folder would
                // take it for made.
                m_folders.remove(folder);
            } catch (const std::exception &e) {
                qmLog().warning(QStringLiteral("#create Cannot remove the empty folder %1: %2").arg(folder, qmDescribeWriterError(e)));
            }
        }
        return m_jobs;
    }

private:
    static constexpr int kWorkers = 4;
    static constexpr qint64 kPerFolder = 1000; // entries per folder of a distributed path
    static constexpr qint64 kWakeEvery = 32;

    QString pathOf(qint64 number) const { return m_storage.filePath(m_storage.numberedPath(kAssets, m_client, number)); }

    // Copies the jobs of a folder no thread has taken yet after the other, as they come; once all
    // jobs are in and no such folder is left, helps with the folder that has the most jobs left.
    // Ends when no job is left (or on stop); stop, when given, is polled between files.
    void work(const std::function<void()> &stop)
    {
        // Held throughout except while polling stop, copying a file or waiting, so choosing a
        // folder and taking a number from it are one step for the other threads.
        std::unique_lock<std::mutex> lock(m_mutex);
        qint64 folder = -1;
        while (!m_stopped) {
            if (folder < 0) {
                // While jobs are still coming, a folder is taken even if it has no job yet, and
                // the thread then waits for it to fill. After closing, only folders that really
                // have jobs are taken.
                if (!m_closed || m_nextFolder * kPerFolder < m_count) {
                    folder = m_nextFolder++;
                    // Folders are taken in ascending order under the lock, so the position in
                    // m_cursor is the folder's number.
                    m_cursor.push_back(folder * kPerFolder);
                } else {
                    qint64 most = 0;
                    for (qint64 f = 0; f < m_nextFolder; ++f) {
                        // The jobs of the folder not yet taken. With 2300 jobs and folder 2 at
                        // number 2100 that is min(3000, 2300) - 2100 = 200. A folder beyond the
                        // last job gives zero or less and is not chosen.
                        const qint64 left = std::min((f + 1) * kPerFolder, m_count) - m_cursor[size_t(f)];
                        if (left > most) {
                            most = left;
                            folder = f;
                        }
                    }
                    if (folder < 0)
                        return;
                }
            }
            const qint64 number = m_cursor[size_t(folder)];
            // The folder is used up: either its thousand numbers are taken, or there are no more
            // jobs to come. The thread gives it up and chooses again.
            if (number >= (folder + 1) * kPerFolder || (number >= m_count && m_closed)) {
                folder = -1;
                continue;
            }
            if (number >= m_count) {
                // Gives up the lock while waiting. After any wake-up the loop checks everything
                // again, so one that brings no new job does no harm.
                m_ready.wait(lock);
                continue;
            }
            // Taken under the lock, so no two threads get the same job even when several help with
            // one folder.
            ++m_cursor[size_t(folder)];
            Job &job = m_jobs[size_t(number)];
            lock.unlock();
            if (stop) {
                try {
                    stop();
                } catch (...) {
                    // m_stopped is guarded by the lock, which was released for the poll. The job
                    // taken stays uncopied, and the other threads end after the file they are
                    // working on.
                    lock.lock();
                    m_stopped = true;
                    throw;
                }
            }
            job.index = number; // its number until finish()
            // Runs without the lock, so files are copied side by side. It must not throw, since on
            // a worker nothing would catch the exception.
            copy(job);
            lock.lock();
        }
    }

    // Waits for files being copied to be completed but starts no new ones. After finish() there
    // are no threads left to join, so the destructor's call does nothing further.
    void stopWorkers()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stopped = true;
        }
        m_ready.notify_all();
        for (std::thread &worker : m_workers)
            worker.join();
        m_workers.clear();
    }

    void removeQuietly(const QString &path)
    {
        try {
            m_storage.fileSystem()->remove(path);
        } catch (const std::exception &e) {
            qmLog().warning(QStringLiteral("#create Cannot remove %1: %2").arg(path, qmDescribeWriterError(e)));
        }
    }

    // Reads, checks and writes one job's file as the job's number. Never throws.
    void copy(Job &job)
    {
        // Expected errors of one file end in job.why and leave written false, which costs only
        // that asset. Anything else is kept in job.thrown for finish() to throw again.
        try {
            job.asset = assetInfoFromAssetUrl(job.url);
            if (!job.asset || !job.asset->isStorable()) {
                job.why = QStringLiteral("unusable URL");
                return;
            }
            std::optional<QByteArray> bytes;
            try {
                // Buffered: a mapped file cut short by a sync client would end the process.
                bytes = m_source.read(m_source.numberedPath(kAssets, job.asset->clientId, job.asset->index), true, false);
            } catch (const QmStorageError &e) {
                job.why = e.message();
                return;
            }
            // Nothing stored under this number: the job keeps its preset reason.
            if (!bytes)
                return;
            if (!assetChecksumMatches(*bytes, job.asset->checksum)) {
                job.why = QStringLiteral("checksum mismatch");
                return;
            }
            try {
                // The file first gets the job's own number, so threads need not know which other
                // jobs succeed; finish() closes the holes later.
                qmWriteFreshFileAt(m_storage, pathOf(job.index), *bytes);
                job.written = true;
            } catch (const QmError &e) {
                job.why = e.message();
            }
        } catch (...) {
            job.thrown = std::current_exception();
        }
    }

    QmStorage &m_source;
    QmStorage &m_storage;
    const QString m_client;
    QSet<QString> &m_folders;
    // Guards the structure of m_jobs, the counters, the cursors and the two flags. The contents of
    // a job that was taken are not covered; they belong to the thread that took it.
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<Job> m_jobs; // grows while the workers read it: its elements never move
    qint64 m_count = 0; // jobs added
    qint64 m_nextFolder = 0; // the first folder no thread has taken
    std::vector<qint64> m_cursor; // per folder taken: its next number no thread has taken
    bool m_closed = false;
    bool m_stopped = false;
    std::vector<std::thread> m_workers;
};

} // namespace

// Writes the current records as one initial transaction under a new workspace and a new client, so
// neither history nor deleted records are carried over. Asset members are left out of the document
// lines at first and put in once it is known which files were copied and under which numbers.
QmLibraryWriteResult qmWriteStrippedCopy(QmManagedObjectContext *moc, QmStorage &source, const QString &destination,
                                         const QmStrippedCopyOptions &options)
{
    return runWriter(QStringLiteral("stripped copy"), destination, [&](QmLibraryWriteResult &result) {
        if (!moc)
            throw QmThrowException(QStringLiteral("MOC is nil, cannot create stripped copy"));
        Destination dest(destination, options, result);
        QmStorageSystem &storage = *dest.storage;
        result.workspaceId = qmUUID();
        result.clientId = qmUUID();
        storage.writeReadme();
        result.checksum = storage.createInfoFile(result.workspaceId, result.clientId, options.password);

        // The lines: every record that is not deleted, the documents written straight from their
        // stored columns with their asset members put in once their files are copied.
        std::string lines;
        std::string documentLines;
        // Per asset member of a document line: where it goes, which member, and its job.
        struct Placed {
            qsizetype at;
            bool original;
            qsizetype job;
        };
        // Filled in the order of the lines. The splice below walks documentLines once from front
        // to back and needs the positions to be ascending.
        std::vector<Placed> placed;
        // Carries an exception out of the block run by the context, so that the child is reset in
        // every case and the exception is thrown again only after performAndWait has returned.
        std::exception_ptr failure;
        ZEPrivateManagedObjectContext child(moc);
        child.performAndWait([&] {
            try {
                // Every record that is not deleted: the documents straight from their stored
                // columns, the other records as records. A failed read ends the run: a copy never
                // leaves records out unsaid.
                const QmObjectModel *model = child.model();
                const QmEntityDescription *base = model ? model->entity(BaseSchema::kEntity) : nullptr;
                const QmEntityDescription *documents = model ? model->entity(DocumentSchema::kEntity) : nullptr;
                if (!base || !documents)
                    throw QmThrowException(QStringLiteral("The model has no documents"));
                QVariantList others;
                for (const QmEntityDescription *entity : base->selfAndSubentities()) {
                    // Documents are by far the special case here: they are written from their
                    // columns below, and fetching them as records too would put them into the copy
                    // twice.
                    if (entity == documents)
                        continue;
                    dest.checkStop();
                    QmFetchRequest request(entity->name(), qmPredicateNotDeleted());
                    // Each entity of the tree has its own turn in this loop. With subentities
                    // included, a record would be fetched again for each of its parent entities,
                    // and documents would slip in through the base.
                    request.includesSubentities = false;
                    QString error;
                    const QList<QmManagedObject *> fetched = child.fetch(request, &error);
                    if (!error.isEmpty())
                        throw QmThrowException(QStringLiteral("Cannot read the records: ") + error);
                    for (QmManagedObject *object : fetched) {
                        const auto *record = dynamic_cast<BaseSchema *>(object);
                        if (!record)
                            continue;
                        // A record that yields no JSON is neither written nor counted.
                        if (std::optional<QVariantMap> json = record->toJsonRecord()) {
                            others << QVariant(std::move(*json));
                            ++result.records;
                        }
                    }
                }
                appendInitialChangeLines(lines, others);
                dest.checkStop();

                // Each asset becomes the next asset of the new client, in the order of the lines,
                // its file copied while the lines are still being read; one that cannot be had is
                // left out (counted).
                const bool parallel = source.fileSystem() == QmFileSystem::local() && qmWritesToLocalDisk(storage);
                // Lives inside the try block, so if the reading throws, its destructor joins the
                // threads before the handler runs and before the storages go away.
                StrippedAssets assets(source, storage, result.clientId, dest.folders(), parallel);
                bool first = true;
                QString error;
                const QmJsonRowsResult read = qmAppendChangeLineRows(
                    child, DocumentSchema::kEntity, qmPredicateNotDeleted(),
                    {QStringLiteral("asset"), QStringLiteral("assetOriginal")}, documentLines, first,
                    [&](const qsizetype *at, const QVariant *values) {
                        dest.checkStop();
                        ++result.records;
                        const QString current = values[0].toString();
                        // Each reference is a job of its own: two documents with the same URL give
                        // two files with two numbers. An empty URL gives no job, and the line
                        // stays without the member.
                        if (!current.isEmpty())
                            placed.push_back({at[0], false, assets.add(current)});
                        const QString original = values[1].toString();
                        if (!original.isEmpty() && !options.stripOriginalAssets)
                            placed.push_back({at[1], true, assets.add(original)});
                    },
                    &error);
                if (read == QmJsonRowsResult::NoRowWriter)
                    throw QmThrowException(QStringLiteral("Cannot read the documents: they have no row writer"));
                if (read == QmJsonRowsResult::Failed)
                    throw QmThrowException(QStringLiteral("Cannot read the documents: ") + error);
                // Must come before the lines are put together, since written and index are final
                // only when it returns.
                const std::deque<StrippedAssets::Job> &jobs = assets.finish([&] { dest.checkStop(); });

                // The document lines with the members of the files copied.
                std::string urls;
                // Where the text of each placed member ends in urls; it begins where the one
                // before ends. A member left out adds no text, so its two ends are equal and the
                // splice inserts nothing.
                std::vector<qsizetype> urlEnds;
                urlEnds.reserve(placed.size());
                for (const Placed &p : placed) {
                    const StrippedAssets::Job &job = jobs[size_t(p.job)];
                    const QString key = p.original ? QStringLiteral("assetOriginal") : QStringLiteral("asset");
                    if (job.written) {
                        AssetInfo copied = *job.asset;
                        // Size and checksum stay as they were, because the copy accepted only
                        // bytes that match the checksum; only the client and the number change.
                        copied.clientId = result.clientId;
                        copied.index = job.index;
                        ++result.assetsWritten;
                        // The text starts with a comma, so the place noted for it has to follow
                        // another member of the same object.
                        urls += p.original ? ",\"assetOriginal\":" : ",\"asset\":";
                        qmJSONAppend(urls, copied.assetUrl());
                    } else {
                        ++result.failedAssets;
                        warnWithHelp(QStringLiteral("errnotfound"),
                                     QStringLiteral("Copy library: %1 %2 left out: %3").arg(key, job.url, job.why));
                    }
                    urlEnds.push_back(qsizetype(urls.size()));
                }
                if (!documentLines.empty()) {
                    lines.reserve(lines.size() + 1 + documentLines.size() + urls.size());
                    if (!lines.empty())
                        lines += '\n';
                    // Joins the pieces in one pass. For the line {"a":1} with a member placed at
                    // 6, it appends {"a":1 first, then the member's text, and the closing brace
                    // comes with the next piece or the rest.
                    qsizetype from = 0, urlFrom = 0;
                    for (size_t i = 0; i < placed.size(); ++i) {
                        lines.append(documentLines, size_t(from), size_t(placed[i].at - from));
                        lines.append(urls, size_t(urlFrom), size_t(urlEnds[i] - urlFrom));
                        from = placed[i].at;
                        urlFrom = urlEnds[i];
                    }
                    lines.append(documentLines, size_t(from), std::string::npos);
                }
                // Swapping with an empty string gives the memory back at once, which clear() need
                // not do; the transaction built next needs room of its own.
                std::string().swap(documentLines);
            } catch (...) {
                failure = std::current_exception();
            }
            child.reset();
        });
        if (failure)
            std::rethrow_exception(failure);
        const QByteArray bytes = transactionOfInitialLines(
            lines, result.checksum, options.deviceId.isEmpty() ? ::deviceId() : options.deviceId);
        std::string().swap(lines);
        storage.write(storage.numberedPath(kTransactions, result.clientId, 0), bytes, true);
        result.transactionsWritten = 1;
        dest.flush(result.path);
    });
}

bool qmDiscardFailedLibrary(const QmLibraryWriteResult &result, const std::function<bool(const QString &)> &moveToTrash)
{
    // True means nothing is left to clean up: the run succeeded, it made no folder, or the folder
    // is already gone. A cancelled run counts as unfinished, so its folder is moved away like that
    // of a failed one.
    if (result.ok || !result.createdFolder || result.path.isEmpty() || !QFileInfo::exists(result.path))
        return true;
    const bool moved = moveToTrash ? moveToTrash(result.path) : QFile::moveToTrash(result.path);
    if (!moved)
        qmLog().warning(QStringLiteral("#create Cannot move the unfinished library %1 to the Trash").arg(result.path));
    return moved;
}

// --- Sample libraries ---

QmLibraryWriteResult qmGenerateFakeData(const QString &path, const QString &currency, const TaxRateTable &taxRates,
                                        const QVariantList &initialChanges, qint64 count, const QmFakeContentProvider &provider,
                                        const QmLibraryWriteOptions &options)
{
    QmLibraryWriteResult result = runWriter(QStringLiteral("sample library"), path, [&](QmLibraryWriteResult &result) {
        // Checked before the Destination is set up, so a count out of range creates no folder.
        if (count < 1 || count > 5000)
            throw QmThrowException(QStringLiteral("%1 sample documents asked; 1 to 5000 can be made").arg(count));
        Destination dest(path, options, result);
        QmStorageSystem &storage = *dest.storage;
        storage.writeReadme();
        result.workspaceId = qmUUID();
        result.clientId = qmUUID();
        result.checksum = storage.createInfoFile(result.workspaceId, result.clientId, options.password);

        // Takes the part before the underscore: de_AT gives de. A name without a two-letter
        // language, such as C, falls back to en.
        QString language = QLocale().name().section(QLatin1Char('_'), 0, 0);
        if (language.size() != 2)
            language = QStringLiteral("en");
        QVariantList rates;
        for (const TaxRate &rate : taxRates)
            rates << rate.rate;
        // A missing provider is treated like one that gave no answer. The info file already exists
        // at this point, so a failure here leaves an unfinished folder for the caller to discard.
        const std::optional<QVariantMap> answer = provider ? provider(count, language, rates, currency) : std::nullopt;
        if (!answer || answer->isEmpty() || answer->value(QStringLiteral("items")).typeId() != QMetaType::QVariantList)
            throw QmThrowException(QStringLiteral("generationFailed: the sample-content script gave no \"items\""));

        // The given changes come first and the generated items after them, all in one transaction;
        // the count of records covers both.
        QVariantList changes = initialChanges;
        changes.append(answer->value(QStringLiteral("items")).toList());
        const QString device = options.deviceId.isEmpty() ? ::deviceId() : options.deviceId;
        const QByteArray bytes = transactionInitalChanges(changes, result.checksum, device);
        storage.write(storage.numberedPath(kTransactions, result.clientId, 0), bytes, true);
        result.records = changes.size();
        result.transactionsWritten = 1;
        // Beside the sealed files, in plain text: the opening reads it without the key.
        qmWriteFileAtomic(QDir(result.path).filePath(kFakeWorkListName), qmJSONPrettyString(*answer));
        dest.flush(result.path);
    });
    if (!result.ok && !result.cancelled)
        qmLog().error(QStringLiteral("Error writing changes: ") + result.error);
    return result;
}
