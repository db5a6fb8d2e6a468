/*
 * Sets up the sync state of one open library, decides whether its local database can be kept, and
 * schedules the sync rounds. make() reads the info file and has loadOrCreateStatus() choose
 * between going on and rebuilding; addObservers() then starts listening, and removeObservers()
 * stops it and saves outbox and status. Rounds start in triggerSyncExecute(), run on the sync
 * queue and end in roundFinishedOnMain(), which plans the next one. Transactions are written on a
 * queue of their own. The status is shared between threads and read under m_statusLock.
 */
#include "sync/QmSyncManager.h"

#include "foundation/QmDebouncer.h"
#include "foundation/QmDefaults.h"
#include "foundation/QmFileSystem.h"
#include "foundation/QmFiles.h"
#include "foundation/QmLogger.h"
#include "foundation/QmOperationQueue.h"
#include "foundation/QmUID.h"
#include "platform/objectstore/QmManagedObjectContext.h"
#include "storage/QmStorage.h"
#include "storage/SyncInfoFile.h"
#include "sync/QmSyncError.h"
#include "sync/SyncOperation.h"

#include <QDir>
#include <QElapsedTimer>

// The leading :: picks the free function; without it this member would call itself without end.
QUrl QmSyncEnvironment::localDataFolderUrl() const { return ::localDataFolderUrl(); }

namespace {
// The trailing slash is relied on later: presenterDidChange() appends the client id directly to
// the transactions path and compares by prefix.
QUrl folderUrl(const QUrl &base, const QString &name)
{
    return QUrl::fromLocalFile(QDir(base.toLocalFile()).filePath(name) + QLatin1Char('/'));
}

// A failed removal is only logged. Where a leftover database would matter, loadOrCreateStatus()
// looks at its path again before it reports a fresh build.
void removeQuietly(QmFileSystem &fs, const QString &path)
{
    try {
        fs.remove(path);
    } catch (const QmFileError &e) {
        qmLog().warning(QStringLiteral("#sync %1").arg(e.message()));
    }
}
} // namespace

const QMStringMapper &QmSyncManager::mapKind()
{
    static const QMStringMapper mapper{{QStringLiteral("CategorySchema"), QStringLiteral("category")},
                                       {QStringLiteral("DocumentSchema"), QStringLiteral("doc")},
                                       {QStringLiteral("DocumentTypeSchema"), QStringLiteral("doctype")},
                                       {QStringLiteral("ContactSchema"), QStringLiteral("contact")},
                                       {QStringLiteral("SourceSchema"), QStringLiteral("source")},
                                       {QStringLiteral("LocalSchema"), QStringLiteral("local")},
                                       {QStringLiteral("TagSchema"), QStringLiteral("tag")},
                                       {QStringLiteral("SettingsSchema"), QStringLiteral("settings")}};
    return mapper;
}

namespace {
// Attribute name <-> record key. Reading also takes "ibanString" into `iban`; writing sends
// `iban` under its own name.
QList<std::pair<QString, QString>> fieldPairs(bool reading)
{
    QList<std::pair<QString, QString>> pairs{{QStringLiteral("archived"), QStringLiteral("hide")},
                                             {QStringLiteral("urlString"), QStringLiteral("url")},
                                             {QStringLiteral("currencyCode"), QStringLiteral("currency")},
                                             {QStringLiteral("dateCreated"), QStringLiteral("created")},
                                             {QStringLiteral("dateUpdated"), QStringLiteral("updated")},
                                             {QStringLiteral("deleted_"), QStringLiteral("_deleted")},
                                             {QStringLiteral("tagsJson"), QStringLiteral("tags")},
                                             {QStringLiteral("taxDetailsJson"), QStringLiteral("taxDetails")},
                                             {QStringLiteral("sTaxRatesJson"), QStringLiteral("sTaxRates")}};
    if (reading)
        pairs.insert(1, {QStringLiteral("iban"), QStringLiteral("ibanString")});
    return pairs;
}
} // namespace

// Both mappers come from fieldPairs(), so a pair added to the common list takes effect for writing
// and reading alike.
const QMStringMapper &QmSyncManager::mapFieldWrite()
{
    static const QMStringMapper mapper(fieldPairs(false));
    return mapper;
}

const QMStringMapper &QmSyncManager::mapFieldRead()
{
    static const QMStringMapper mapper(fieldPairs(true));
    return mapper;
}

std::shared_ptr<QmSyncManager> QmSyncManager::make(std::shared_ptr<QmSyncEnvironment> environment, bool forceRebuild)
{
    // Owned by a shared_ptr from the start, because triggers and observers call shared_from_this()
    // and weak_from_this().
    std::shared_ptr<QmSyncManager> m(new QmSyncManager());
    m->m_writeQueue = std::make_unique<QmOperationQueue>(QStringLiteral("sync.write"));
    // One operation at a time, so two writes never overlap. The same limit on the read queue keeps
    // rounds apart, while a write and a round may run side by side.
    m->m_writeQueue->setMaxConcurrentOperationCount(1);
    m->m_syncQueue = std::make_unique<QmOperationQueue>(QStringLiteral("sync.read"));
    m->m_syncQueue->setMaxConcurrentOperationCount(1);
    // The shorter delay gathers requests that come close together; the longer one paces the rounds
    // when nothing asks for one.
    m->m_lazySyncDebouncer = std::make_unique<QmDebouncer>(0.5);
    m->m_intervalSyncDebouncer = std::make_unique<QmDebouncer>(8.0);

    // A null environment is treated like an empty URL, so both end in libraryUrlMissing.
    const QUrl libraryUrl = environment ? environment->fileURL() : QUrl();
    if (libraryUrl.isEmpty()) {
        qmLog().error(QStringLiteral("Library URL is nil"));
        throw QmSyncError(QmSyncError::libraryUrlMissing, QStringLiteral("Library URL is nil"));
    }
    qmLog().info(QStringLiteral("#sync init %1").arg(libraryUrl.toString()));
    m->m_environment = environment;
    m->m_deviceId = environment->deviceId();
    const std::shared_ptr<QmStorage> storage = environment->storage();
    SyncInfoFile info;
    try {
        // Thrown inside the try on purpose of the flow: the catch below turns a null storage and
        // an unreadable file into the same error for the caller.
        if (!storage)
            throw QmSyncError(QmSyncError::infoFileMissing, QStringLiteral("no storage"));
        info = storage->readInfoFile();
    } catch (const std::exception &e) {
        qmLog().error(QStringLiteral("Library does not contain an info file (%1)").arg(QString::fromUtf8(e.what())));
        throw QmSyncError(QmSyncError::infoFileMissing, QStringLiteral("Library does not contain an info file"));
    }
    SyncConfig &config = m->m_config;
    config.workspaceId = info.workspaceId;
    // Plain joining, so the data folder URL must end in a slash: "/s/data/" and the name "h1" give
    // "/s/data/h1/". The status and database paths are in turn appended to this result.
    config.localStorageUrl = QUrl::fromLocalFile(environment->localDataFolderUrl().toLocalFile()
                                                 + localWorkspaceHash(info.workspaceId, libraryUrl) + QLatin1Char('/'));
    config.statusFileUrl = QUrl::fromLocalFile(config.localStorageUrl.toLocalFile()
                                               + QStringLiteral("status-%1.json").arg(SyncStatus::kDatabaseVersion));
    config.transactionsFolderUrl = folderUrl(libraryUrl, QStringLiteral("transactions"));
    config.filesFolderUrl = folderUrl(libraryUrl, QStringLiteral("assets"));
    config.outboxFileUrl = syncOutboxUrl(config.localStorageUrl);

    LoadedStatus loaded = loadOrCreateStatus(config.statusFileUrl, config.localStorageUrl, libraryUrl, info.workspaceId,
                                             forceRebuild, storage.get(), m->m_deviceId, config.outboxFileUrl);
    // The first transaction of a new log links to the library checksum, the same value
    // loadOrCreateStatus() expects for localIndex 0 at the next open.
    if (!loaded.status.localPreviousHash)
        loaded.status.localPreviousHash = storage->libraryChecksum();
    m->m_status = loaded.status;
    m->m_carried = loaded.carried;
    m->m_freshBuild = loaded.fresh;
    // With an empty device id the comparison below could match entries without a device, so
    // nothing is read then.
    if (!m->m_deviceId.isEmpty()) {
        const QMap<QString, QString> ownLogs
            = readSyncOwnLogs(syncOwnLogsUrl(config.localStorageUrl), storage->fileSystem().get());
        // The file maps a log's client id to a device id; only the logs of this device are kept.
        for (auto it = ownLogs.begin(); it != ownLogs.end(); ++it)
            if (it.value() == m->m_deviceId)
                m->m_ownLogs.insert(it.key());
    }
    // The per-device folder holds a plain copy of an encrypted library's data: keep it private.
    try {
        (void)storage->fileSystem()->makeFolders(config.localStorageUrl.toLocalFile());
        // Needs the folder to exist, and a rebuild in loadOrCreateStatus() has just deleted it,
        // hence makeFolders() first. A failure is logged and does not stop the open.
        storage->fileSystem()->setPrivate(config.localStorageUrl.toLocalFile());
    } catch (const QmFileError &e) {
        qmLog().warning(QStringLiteral("#sync Cannot keep the per-device folder private: %1").arg(e.message()));
    }
    qmLog().info(QStringLiteral("#sync init ready url=%1, firstRun=%2, workspaceId=%3")
                     .arg(libraryUrl.toString(), loaded.fresh ? QStringLiteral("true") : QStringLiteral("false"), info.workspaceId));
    return m;
}

// The order matters: the timers go first so that they start no further round, then rounds are
// cancelled and waited for, and the writes come last. Writes are waited for but not cancelled,
// since they carry local changes. Each wait ends after 30 seconds at the latest.
QmSyncManager::~QmSyncManager()
{
    if (m_lazySyncDebouncer)
        m_lazySyncDebouncer->dispose();
    if (m_intervalSyncDebouncer)
        m_intervalSyncDebouncer->dispose();
    if (m_syncQueue) {
        m_syncQueue->cancelAllOperations();
        m_syncQueue->waitUntilAllOperationsAreFinished(30000);
    }
    if (m_writeQueue)
        m_writeQueue->waitUntilAllOperationsAreFinished(30000);
}

QString QmSyncManager::localClientId() const
{
    std::lock_guard lock(m_statusLock);
    return m_status.localClientId;
}

// Returns a copy taken under the lock; it does not follow later changes of the status.
SyncStatus QmSyncManager::status() const
{
    std::lock_guard lock(m_statusLock);
    return m_status;
}

// Hands out the current number and raises it in one locked step, so two threads cannot get the
// same one: at 4, the caller gets 4 and the status holds 5.
qint64 QmSyncManager::takeLocalAssetIndex()
{
    std::lock_guard lock(m_statusLock);
    return m_status.localAssetIndex++;
}

// Returns the status to start with, a log of changes still to be written under another client id,
// and whether a fresh build has to run or go on. The database is kept only when the status can be
// read, its version matches, the database exists, no rebuild is forced, the initial sync is
// complete or can be resumed, and a stored previous hash matches the library. Otherwise unwritten
// changes are moved aside first and the per-device folder is deleted after that. Throws
// localDataNotRemoved when old data stays.
QmSyncManager::LoadedStatus QmSyncManager::loadOrCreateStatus(const QUrl &statusFileUrl, const QUrl &localStorageUrl,
                                                             const QUrl &libraryUrl, const QString &workspaceId,
                                                             bool forceRebuild, QmStorage *storage, const QString &deviceId,
                                                             const QUrl &outboxFileUrl)
{
    (void)workspaceId;
        const QString databasePath = localStorageUrl.toLocalFile() + QStringLiteral("database-%1.sqlite").arg(SyncStatus::kDatabaseVersion);
    QmFileSystem &fs = storage ? *storage->fileSystem() : *QmFileSystem::local();
    const bool databaseExists = fs.kind(databasePath) != QmFileSystem::Kind::none;
    std::optional<SyncStatus> read = readSyncStatus(statusFileUrl, &fs);
    SyncOutbox outbox = outboxFileUrl.isEmpty() ? SyncOutbox() : readSyncOutbox(outboxFileUrl, &fs);
    if (read && read->unwrittenTransactions) {
        // Written by an earlier version, which kept the outbox in the status file.
        if (outbox.local.isEmpty())
            outbox.local = *read->unwrittenTransactions;
        // Cleared so that the changes are held in one place; when the outbox file has local
        // changes of its own, those win over the ones in the status.
        read->unwrittenTransactions.reset();
    }
    // Stays true when no status could be read: without its positions nothing tells which
    // transactions the database covers.
    bool rebuild = true;
    bool resume = false;
    if (!read) {
        if (databaseExists) {
            qmLog().info(QStringLiteral("status file missing but database exists - removing database to rebuild"));
            removeQuietly(fs, databasePath);
        }
    } else {
        rebuild = false;
        if (read->databaseVersion != SyncStatus::kDatabaseVersion) {
            qmLog().info(QStringLiteral("#sync Database format changed from %1 to %2").arg(read->databaseVersion).arg(SyncStatus::kDatabaseVersion));
            rebuild = true;
        }
        if (!databaseExists) {
            qmLog().info(QStringLiteral("#sync Database does not exist, creating"));
            rebuild = true;
        } else if (read->databaseVersion == SyncStatus::kDatabaseVersion) {
            rebuild = rebuild || forceRebuild;
        }
        if (read->initialSyncComplete != true) {
            // A fresh build closed between two of its saved batches goes on from the positions
            // those batches committed: the database holds exactly what they cover.
            if (!rebuild && !read->remoteClientIndex.isEmpty()) {
                qmLog().info(QStringLiteral("#sync Initial sync not completed, resuming the fresh build"));
                resume = true;
            } else {
                qmLog().info(QStringLiteral("#sync Initial sync not completed, rebuilding"));
                rebuild = true;
            }
        }
        // Checks that the library still holds the end of this device's own log. With localIndex 0
        // the stored hash must be the library checksum; with localIndex 5 it must be the one that
        // comes with transaction 4. A library replaced by another copy shows up here.
        if (!rebuild && read->localPreviousHash) {
            std::optional<QString> expected;
            if (storage) {
                try {
                    if (read->localIndex == 0)
                        expected = storage->libraryChecksum();
                    else if (auto tx = storage->readTransactionFile(read->localClientId, read->localIndex - 1))
                        expected = tx->second;
                } catch (const std::exception &e) {
                    qmLog().warning(QStringLiteral("#sync Cannot read this device's last transaction: %1").arg(QString::fromUtf8(e.what())));
                }
            }
            // No storage, a missing transaction and a failed read all leave expected empty and so
            // lead to a rebuild.
            if (!expected || *expected != *read->localPreviousHash) {
                qmLog().info(QStringLiteral("#sync Library checksum mismatch: stored=%1, expected=%2 - rebuilding")
                                 .arg(*read->localPreviousHash, expected.value_or(QStringLiteral("nil"))));
                rebuild = true;
            }
        }
        // The status on disk is valid only until the library is in use again. If the program ends
        // before a new one is written, the next open finds none and rebuilds.
        removeQuietly(fs, statusFileUrl.toLocalFile());
        if (!rebuild) {
            // The changes go back into the status in memory, from where addObservers() has them
            // written.
            if (!outbox.local.isEmpty())
                read->unwrittenTransactions = outbox.local;
            // The third value is the resume flag, so a build that goes on is reported as fresh
            // just like a new one.
            return {*read, outbox.carried, resume};
        }
    }
    // The rebuilt database will not hold the unwritten changes: they go to a log of their own,
    // which the fresh build reads back like another device's. The outbox file, outside the folder
    // deleted below, says so before anything else happens.
    std::optional<SyncOutboxLog> carried = outbox.carried;
    if (!outbox.local.isEmpty()) {
        // A log left by an earlier rebuild keeps its client id and is extended: 2 carried and 3
        // local transactions become 5 in one log, the older ones first.
        if (!carried) {
            carried.emplace();
            carried->clientId = qmUUID();
        }
        carried->transactions += outbox.local;
        outbox.local.clear();
        outbox.carried = carried;
        // A failure here does not end the rebuild, because the direct write to the library below
        // may still succeed.
        if (!writeSyncOutbox(outboxFileUrl, outbox, &fs))
            qmLog().userWarn(QStringLiteral("Sync: Changes not yet written to the library could not be kept for later; they are written now or lost."));
    }
    if (carried && storage) {
        // writeOutbox() wants a lock and a status, but no manager shares any yet, so local ones
        // are passed. The transactions to write are those in carried.
        std::mutex lock;
        SyncStatus scratch;
        if (!writeOutbox(lock, scratch, &carried, *storage, deviceId, syncOwnLogsUrl(localStorageUrl)))
            qmLog().userWarn(QStringLiteral("Sync: Changes could not be written to the library yet; they are kept and written later."));
        // writeOutbox() changes carried in place, so this stores what it left over. Without the
        // second save the file would still list transactions that are already in the library.
        outbox.carried = carried;
        if (!writeSyncOutbox(outboxFileUrl, outbox, &fs))
            qmLog().warning(QStringLiteral("#sync The outbox file still lists changes written before the rebuild"));
    }
    qmLog().user(QStringLiteral("Rebuilding sync database"));
    qmLog().info(QStringLiteral("Force rebuild"));
    // A rebuild on top of the old database would mix both: the open fails instead.
    QString notRemoved;
    try {
        fs.removeTree(localStorageUrl.toLocalFile());
    } catch (const QmFileError &e) {
        notRemoved = e.message();
    }
    // Looks again even when removeTree() reported no error, because a database that stayed would
    // be mixed with the rebuilt records.
    if (notRemoved.isEmpty() && fs.kind(databasePath) != QmFileSystem::Kind::none)
        notRemoved = QStringLiteral("%1 is still there").arg(databasePath);
    if (!notRemoved.isEmpty()) {
        qmLog().userWarn(QStringLiteral("Sync: The old local database could not be removed for the rebuild: %1").arg(notRemoved));
        throw QmSyncError(QmSyncError::localDataNotRemoved, notRemoved);
    }
    // The fallback when the info file cannot be read; a rebuild does not fail for that.
    qint64 apiVersion = SyncInfoFile::kCurrentApiVersion;
    if (storage) {
        try {
            apiVersion = storage->readInfoFile().apiVersion;
        } catch (const std::exception &e) {
            qmLog().warning(QStringLiteral("#sync Cannot read the info file, assuming version %1: %2").arg(apiVersion).arg(QString::fromUtf8(e.what())));
        }
    }
    SyncStatus fresh = SyncStatus::make(libraryUrl, apiVersion);
    // A carried log that was written completely is dropped; one with transactions left is passed
    // on to be written later.
    return {fresh, carried && !carried->transactions.isEmpty() ? carried : std::nullopt, true};
}

// --- observers and triggers ---

void QmSyncManager::addObservers()
{
    QmManagedObjectContext *moc = m_environment ? m_environment->moc() : nullptr;
    if (!moc || !moc->hasStore()) {
        qmLog().debug(QStringLiteral("Skip observer setup - no persistent store"));
        return;
    }
    // A direct connection runs the handler inside the signal, before the code that made the change
    // goes on, so it sees the objects as they are at that moment.
    m_changeConnection = connect(moc, &QmManagedObjectContext::objectsDidChange, this,
                                 [this](const QmObjectsDidChange &c) { collectLocalChanges(c); }, Qt::DirectConnection);
    m_saveConnection = connect(moc, &QmManagedObjectContext::didSave, this,
                               [this](const QmDidSave &info) {
                                   // A save that does not reach the store leaves the pending
                                   // refresh waiting for one that does.
                                   if (info.intoStore)
                                       postPendingRefresh();
                               },
                               Qt::DirectConnection);
    // Interval rounds and the presenter's file changes are acted on only while this is set.
    m_observing = true;
    if (auto presenter = m_environment->presenter()) {
        // Set before presenting starts, so that the first change already finds its receiver.
        presenter->setDelegate(weak_from_this());
        presenter->startPresenting();
    }
    // Transactions left unwritten by an earlier session go out first.
    if (unwrittenTransactionCount() > 0) {
        // The queued block holds the manager weakly, so waiting work does not keep a closed
        // library's manager alive.
        std::weak_ptr<QmSyncManager> weak = weak_from_this();
        m_writeQueue->addOperation([weak] {
            if (auto self = weak.lock())
                self->flushOutbox();
        });
    }
}

// First stops whatever could ask for another round, then drains the writes, and saves outbox and
// status last. Saving earlier would store positions that the remaining writes still move.
void QmSyncManager::removeObservers()
{
    // Otherwise a round that ends during the close would plan a follow-up in
    // roundFinishedOnMain().
    m_triggerRequested = false;
    m_intervalSyncDebouncer->dispose();
    m_lazySyncDebouncer->dispose();
    if (m_environment) {
        if (auto presenter = m_environment->presenter()) {
            presenter->stopPresenting();
            presenter->setDelegate({});
        }
    }
    disconnect(m_changeConnection);
    disconnect(m_saveConnection);
    m_pendingRefresh = QmSyncRefresh();
    m_observing = false;
    // Kept changes get a last try before their file is written.
    retryOutbox();
    if (!m_writeQueue->waitUntilAllOperationsAreFinished(30000))
        qmLog().warning(QStringLiteral("#sync Writing transactions did not finish before close"));
    // The outbox has its own file; the status file carries it only when that file cannot be written.
    const int unwritten = unwrittenTransactionCount();
    const bool kept = persistOutbox();
    // Copied after the wait, so it includes what the last writes changed. If the outbox file was
    // written, the transactions are taken out of the copy and are not stored twice.
    SyncStatus copy = status();
    if (kept)
        copy.unwrittenTransactions.reset();
    else
        qmLog().userWarn(QStringLiteral("Sync: %1 transaction(s) not yet written to the library could not be kept in %2.")
                             .arg(unwritten)
                             .arg(m_config.outboxFileUrl.toLocalFile()));
    const auto storage = m_environment ? m_environment->storage() : nullptr;
    if (writeSyncStatus(m_config.statusFileUrl, copy, storage ? storage->fileSystem().get() : nullptr))
        qmLog().info(QStringLiteral("#sync Status saved to disk"));
    else
        qmLog().userWarn(QStringLiteral("Sync: The sync status could not be saved to %1; the next open rebuilds the local database from the library.")
                             .arg(m_config.statusFileUrl.toLocalFile()));
}

void QmSyncManager::triggerSyncImmediate(const QString &reason) { triggerSyncExecute(reason); }

// Starts a round if the sync queue is empty and otherwise only notes the request. Three requests
// during one round lead to one follow-up round, logged with the last reason.
void QmSyncManager::triggerSyncExecute(const QString &reason)
{
    if (m_syncQueue->operationCount() == 0) {
        qmLog().debug(QStringLiteral("#sync Execute: %1").arg(reason));
        auto operation = std::make_shared<SyncOperation>(shared_from_this());
        std::weak_ptr<QmSyncManager> weak = weak_from_this();
        // The operation stores this block, so a strong pointer to it would form a cycle and the
        // operation would not be freed.
        std::weak_ptr<SyncOperation> weakOperation = operation;
        operation->setCompletionBlock([weak, weakOperation] {
            auto op = weakOperation.lock();
            const qint64 elapsed = op ? op->elapsedMs() : -1;
            const qint64 serial = op ? op->serial() : 0;
            // The timers and trigger flags are handled on the main thread, so the values are read
            // here and carried over.
            qmRunOnMainThread([weak, elapsed, serial] {
                if (auto self = weak.lock())
                    self->roundFinishedOnMain(elapsed, serial);
            });
        });
        // This round covers what both timers would have asked for. The flag is cleared before the
        // operation is queued, so that a request made during the round is not lost.
        m_lazySyncDebouncer->cancel();
        m_intervalSyncDebouncer->cancel();
        m_triggerRequested = false;
        m_triggerRequestedMsg.reset();
        // Every round (the timer's, Sync Now, another device's files) tries the kept changes again.
        retryOutbox();
        m_syncQueue->addOperation(operation);
    } else {
        qmLog().debug(QStringLiteral("#sync Skip (already in progress)"));
        m_triggerRequested = true;
        m_triggerRequestedMsg = reason;
    }
}

// Runs on the main thread after each round. A round whose operation was already gone arrives with
// -1 and 0, so no duration is logged.
void QmSyncManager::roundFinishedOnMain(qint64 elapsedMs, qint64 serial)
{
    if (serial > m_lastFinishedRound)
        m_lastFinishedRound = serial;
    if (elapsedMs >= 0)
        qmLog().info(QStringLiteral("#sync Completed in %1ms").arg(elapsedMs));
    std::weak_ptr<QmSyncManager> weak = weak_from_this();
    // A request made during the round goes before the interval. It passes through the short delay,
    // so further requests join it; triggerSyncExecute() clears the flag.
    if (m_triggerRequested) {
        m_intervalSyncDebouncer->cancel();
        const QString reason = m_triggerRequestedMsg.value_or(QStringLiteral("Pending request"));
        m_lazySyncDebouncer->call([weak, reason] {
            if (auto self = weak.lock())
                self->triggerSyncExecute(reason);
        });
    } else if (m_observing) {
        // Each finished round schedules the next, which keeps the interval going; after
        // removeObservers() the chain ends here.
        m_intervalSyncDebouncer->call([weak] {
            if (auto self = weak.lock())
                self->triggerSyncExecute(QStringLiteral("Interval"));
        });
    }
    // Emitted last, so a listener finds the round number and the next timer already set.
    Q_EMIT roundFinished();
}

void QmSyncManager::presenterDidChange(const QString &reason, const QUrl &url)
{
    std::weak_ptr<QmSyncManager> weak = weak_from_this();
    qmRunOnMainThread([weak, reason, url] {
        auto self = weak.lock();
        // Looked at after the change to the main thread, because the library may have closed in
        // between.
        if (!self || !self->m_observing)
            return;
        if (QmDefaults::standard().boolValue(QStringLiteral("SyncIgnoreFileChanges")))
            return;
        if (url.isEmpty() || !url.isLocalFile())
            return;
        const QString path = url.toLocalFile();
        const QString transactions = self->m_config.transactionsFolderUrl.toLocalFile();
        // Leaves out this device's own writes, which would otherwise start rounds of their own.
        // With client "c1", both ".../transactions/c1/7" and the folder ".../transactions/c1" are
        // skipped, the latter by the added slash, while ".../transactions/c2/7" goes on.
        const QString own = transactions + self->localClientId() + QLatin1Char('/');
        if (!path.startsWith(transactions) || path.startsWith(own) || path + QLatin1Char('/') == own)
            return;
        // Set as well as the timer: if a round is running and may have passed this file already,
        // its end sees the flag and plans another.
        self->m_triggerRequested = true;
        self->m_intervalSyncDebouncer->cancel();
        const QString why = reason + QStringLiteral(" at ") + url.toString();
        self->m_lazySyncDebouncer->call([weak, why] {
            if (auto s = weak.lock())
                s->triggerSyncExecute(why);
        });
    });
}

// Blocks the calling thread; false means that operations were still unfinished when the time ran
// out.
bool QmSyncManager::waitForWrites(int timeoutMs) { return m_writeQueue->waitUntilAllOperationsAreFinished(timeoutMs); }

// Covers the queue only: the end of a round is passed on to the main thread, so roundFinished may
// come after this returns.
bool QmSyncManager::waitForRounds(int timeoutMs) { return m_syncQueue->waitUntilAllOperationsAreFinished(timeoutMs); }
