// The read side: other devices' transaction logs are replayed into the round's context.
#include "sync/QmSyncManager.h"

#include "assets/DuplicateCache.h"
#include "foundation/AppInfo.h"
#include "foundation/QmFiles.h"
#include "foundation/QmLogger.h"
#include "foundation/QmOperationQueue.h"
#include "foundation/QmUID.h"
#include "platform/objectstore/QmObjectStore.h"
#include "model/BaseSchema.h"
#include "platform/files/QmFileVersions.h"
#include "platform/objectstore/QmManagedObjectContext.h"
#include "storage/QmConflictVersions.h"
#include "storage/QmStorage.h"
#include "sync/SyncTransaction.h"

#include <QDir>

namespace {

QmLogger helpLogger(const QString &anchor)
{
    return QmLogger(QmLogHub::shared(), foundation::helpURL(anchor));
}


} // namespace

QmManagedObject *QmSyncManager::cachedRecord(const QString &uid, QmManagedObjectContext *moc)
{
    if (auto it = m_entityCache.constFind(uid); it != m_entityCache.cend())
        return it.value();
    if (m_freshBuild)
        return nullptr;
    QmManagedObject *record = BaseSchema::qmGetRecordIncludingDeleted(moc, uid);
    if (record)
        m_entityCache.insert(uid, record);
    return record;
}

bool QmSyncManager::uidExistsInDatabase(const QString &uid, QmManagedObjectContext *moc)
{
    if (!m_existingUidsCache) {
        auto store = moc->store();
        m_existingUidsCache = store ? store->allUids() : QSet<QString>();
        qmLog().info(QStringLiteral("#sync #read Loaded %1 existing UIDs for duplicate check").arg(m_existingUidsCache->size()));
    }
    return m_existingUidsCache->contains(uid);
}

bool QmSyncManager::recordPresent(const QString &uid, QmManagedObjectContext *moc)
{
    if (m_entityCache.contains(uid))
        return true;
    if (!m_freshBuild || uidExistsInDatabase(uid, moc)) {
        if (QmManagedObject *record = BaseSchema::qmGetRecordIncludingDeleted(moc, uid)) {
            m_entityCache.insert(uid, record);
            return true;
        }
    }
    return false;
}

SyncRoundResult QmSyncManager::applyRemoteChanges(QmManagedObjectContext *moc)
{
    SyncRoundResult round;
    if (m_syncActive.exchange(true)) {
        qmLog().warning(QStringLiteral("#sync #read #panic Already active, skipping"));
        return round;
    }
    ++m_syncRound;
    if (m_freshBuild)
        qmLog().info(QStringLiteral("#sync #read Fresh build starting"));
    const QUrl fileUrl = m_environment->fileURL();
    if (!fileUrl.isEmpty()) {
        const auto storage = m_environment->storage();
        resolveConflictsAt(fileUrl, storage ? storage->fileSystem().get() : nullptr);
    }
    m_entityCache.clear();
    m_existingUidsCache.reset();

    QHash<QString, QVariantMap> taxValueCache;
    round.pendingChanges = withStatus([](const SyncStatus &s) { return s.pendingChanges; });
    QStringList clients;
    if (auto storage = m_environment->storage()) {
        try {
            clients = storage->qmStorageClientIdList(QStringLiteral("transactions"));
        } catch (const std::exception &) {
        }
    }
    const QString own = localClientId();
    for (const QString &clientId : clients) {
        if (clientId == own || !qmIsUID(clientId))
            continue;
        if (m_environment->isClosingOrClosed()) {
            qmLog().info(QStringLiteral("#sync #read #panic Aborting applyRemoteChanges: library is closing"));
            break;
        }
        processRemoteClient(clientId, moc, taxValueCache, round);
    }
    processPendingChanges(moc, taxValueCache, round);
    qmLog().user(QStringLiteral("Applied %1 remote changes.").arg(round.applied));
    if (m_syncRound <= 1) {
        if (DuplicateCache *duplicates = m_environment->duplicatesCache()) {
            duplicates->duplicatesFillCache(moc);
            qmLog().info(QStringLiteral("#sync #read Duplicates cache filled after initial sync round"));
        }
    }
    if (m_freshBuild) {
        qmLog().info(QStringLiteral("#sync #read Fresh build complete"));
        round.finishesFreshBuild = true;
    }
    m_syncActive = false;
    return round;
}

void QmSyncManager::commitRound(const SyncRoundResult &round)
{
    {
        std::lock_guard lock(m_statusLock);
        SyncStatus &s = m_status;
        for (auto it = round.remoteClientIndex.begin(); it != round.remoteClientIndex.end(); ++it)
            s.remoteClientIndex.insert(it.key(), it.value());
        for (auto it = round.remoteClientHash.begin(); it != round.remoteClientHash.end(); ++it) {
            if (!s.remoteClientHash)
                s.remoteClientHash.emplace();
            if (it.value())
                s.remoteClientHash->insert(it.key(), *it.value());
            else
                s.remoteClientHash->remove(it.key());
        }
        if (!round.clientToDeviceId.isEmpty()) {
            if (!s.clientToDeviceId)
                s.clientToDeviceId.emplace();
            for (auto it = round.clientToDeviceId.begin(); it != round.clientToDeviceId.end(); ++it)
                s.clientToDeviceId->insert(it.key(), it.value());
        }
        s.pendingChanges = round.pendingChanges;
        QMap<QString, QList<qint64>> skipped = s.remoteClientSkipped.value_or(QMap<QString, QList<qint64>>());
        for (auto it = round.skipped.begin(); it != round.skipped.end(); ++it) {
            if (it.value().isEmpty())
                skipped.remove(it.key());
            else
                skipped.insert(it.key(), it.value());
        }
        if (skipped.isEmpty())
            s.remoteClientSkipped.reset();
        else
            s.remoteClientSkipped = skipped;
        if (!round.brokenChains.isEmpty()) {
            if (!s.brokenChainClients)
                s.brokenChainClients.emplace();
            for (auto it = round.brokenChains.begin(); it != round.brokenChains.end(); ++it)
                if (!s.brokenChainClients->contains(it.key()))
                    s.brokenChainClients->insert(it.key(), it.value());
        }
        for (const auto &[uid, client, index] : round.historyRefs)
            addTransactionRef(s, uid, client, index);
        if (round.finishesFreshBuild)
            s.initialSyncComplete = true;
    }
    if (round.finishesFreshBuild)
        m_freshBuild = false;
}

void QmSyncManager::processRemoteClient(const QString &clientId, QmManagedObjectContext *moc,
                                        QHash<QString, QVariantMap> &taxValueCache, SyncRoundResult &round)
{
    const std::shared_ptr<QmStorage> storage = m_environment->storage();
    const SyncStatus snapshot = status();
    qint64 index = snapshot.remoteClientIndex.value(clientId, 0);
    const bool strict = snapshot.apiVersion >= 5;
    qint64 expectedFiles = 0;
    if (m_freshBuild && storage && !storage->url().isEmpty())
        expectedFiles = storage->fileSystem()->countFiles(QDir(storage->url().toLocalFile()).filePath(QStringLiteral("transactions/") + clientId), true);
    std::optional<QString> expectedHash;
    const auto storedHash = snapshot.remoteClientHash ? snapshot.remoteClientHash->value(clientId) : QString();
    if (index == 0 || storedHash.isEmpty())
        expectedHash = storage ? storage->libraryChecksum() : std::nullopt;
    else
        expectedHash = storedHash;
    qint64 read = 0, skippedCount = 0, malformed = 0, missingRun = 0;
    QList<qint64> skippedIndexes = snapshot.remoteClientSkipped ? snapshot.remoteClientSkipped->value(clientId) : QList<qint64>();

    // Handles the lines of one parsed transaction.
    const auto applyTransaction = [&](const SyncTransactionDescription &tx, qint64 at) {
        if (tx.header.did)
            round.clientToDeviceId.insert(clientId, *tx.header.did);
        for (const QVariant &line : tx.lines)
            if (line.typeId() != QMetaType::QVariantMap)
                return;
        QVariantList ordered;
        QVariantList docs;
        for (const QVariant &line : tx.lines)
            (line.toMap().value(QStringLiteral("_type")).toString() == QLatin1String("doc") ? docs : ordered) << line;
        ordered += docs;
        QSet<QString> affectedKeys;
        for (const QVariant &lineValue : ordered) {
            const QVariantMap change = lineValue.toMap();
            const QVariant id = change.value(QStringLiteral("_id"));
            if (id.typeId() != QMetaType::QString) {
                qmLog().warning(QStringLiteral("Invalid change missing _id for %1.%2").arg(clientId).arg(at));
                continue;
            }
            const QString uid = id.toString();
            const std::optional<qint64> version = qmChangeVersion(change);
            if (!version) {
                qmLog().warning(QStringLiteral("#sync #read Change of %1 refused in %2.%3: version out of range (%4)")
                                    .arg(uid, clientId)
                                    .arg(at)
                                    .arg(QString::fromUtf8(qmJSONString(change.value(QStringLiteral("_v"))))));
                continue;
            }
            const qint64 vtRemote = *version;
            const bool typed = change.value(QStringLiteral("_type")).typeId() == QMetaType::QString;
            if (!typed && !recordPresent(uid, moc)) {
                round.pendingChanges[uid].append(PendingChangeData{uid, change, vtRemote, tx.header.t, clientId, at});
                continue;
            }
            if (applySingleChange(change, uid, vtRemote, tx.header.t, clientId, moc, taxValueCache, affectedKeys)) {
                ++round.applied;
                round.historyRefs.append({uid, clientId, at});
            }
        }
    };

    // Files skipped during a fresh build are tried again: they may have arrived since.
    if (!skippedIndexes.isEmpty() && storage) {
        QList<qint64> stillMissing;
        for (qint64 at : skippedIndexes) {
            std::optional<std::pair<QByteArray, QString>> file;
            try {
                file = storage->readTransactionFile(clientId, at);
            } catch (const std::exception &) {
            }
            bool done = false;
            if (file) {
                try {
                    applyTransaction(parseTransaction(file->first, false), at);
                    done = true;
                } catch (const std::exception &) {
                }
            }
            if (!done)
                stillMissing << at;
        }
        round.skipped.insert(clientId, stillMissing);
        skippedIndexes = stillMissing;
    }

    while (!m_environment->isClosingOrClosed()) {
        std::optional<std::pair<QByteArray, QString>> file;
        if (storage) {
            try {
                file = storage->readTransactionFile(clientId, index);
            } catch (const std::exception &) {
            }
        }
        if (!file) {
            if (m_freshBuild && read + malformed < expectedFiles && missingRun <= 998) {
                skippedIndexes << index;
                ++index;
                ++skippedCount;
                ++missingRun;
                continue;
            }
            break;
        }
        SyncTransactionDescription tx;
        try {
            tx = parseTransaction(file->first, false);
        } catch (const std::exception &) {
            helpLogger(QStringLiteral("repair")).userWarn(QStringLiteral("Sync: Failed to process sync data for %1.%2.").arg(clientId).arg(index));
            if (m_freshBuild) {
                skippedIndexes << index;
                ++index;
                ++skippedCount;
                ++malformed;
                missingRun = 0;
                continue;
            }
            break;
        }
        // A broken link is reported but the transaction is applied all the same: peers do so too.
        const auto &p = tx.header.p;
        bool broken = false;
        if (strict) {
            if (!p) {
                helpLogger(QStringLiteral("sync")).userWarn(QStringLiteral("Sync inconsistency for %1.%2: missing required previous hash.").arg(clientId).arg(index));
                broken = true;
            } else if (!expectedHash) {
                helpLogger(QStringLiteral("sync")).userWarn(QStringLiteral("Sync inconsistency for %1.%2: missing expected previous hash.").arg(clientId).arg(index));
                broken = true;
            } else if (*p != *expectedHash) {
                qmLog().warning(QStringLiteral("Sync: Previous hash mismatch for %1.%2. Expected %3, got %4.").arg(clientId).arg(index).arg(*expectedHash, *p));
                helpLogger(QStringLiteral("sync")).userWarn(QStringLiteral("Sync inconsistency for %1.%2: hash mismatch.").arg(clientId).arg(index));
                broken = true;
            }
        } else if (p && expectedHash && *p != *expectedHash) {
            qmLog().info(QStringLiteral("Sync: Previous hash mismatch for %1.%2. This may indicate data corruption.").arg(clientId).arg(index));
            broken = true;
        }
        if (broken && !round.brokenChains.contains(clientId))
            round.brokenChains.insert(clientId, index);
        applyTransaction(tx, index);
        ++index;
        ++read;
        expectedHash = file->second;
        missingRun = 0;
    }
    if (m_environment->isClosingOrClosed())
        qmLog().info(QStringLiteral("#sync #read #panic Aborting processRemoteClient: library is closing"));
    if (m_freshBuild) {
        if (skippedCount > 0)
            helpLogger(QStringLiteral("repair")).userWarn(QStringLiteral("Sync: Skipped %1 missing or corrupt transaction(s) for %2. Consider using 'Repair Library' to fix inconsistencies.").arg(skippedCount).arg(clientId));
        else if (expectedFiles > 0 && read < expectedFiles)
            helpLogger(QStringLiteral("repair")).userWarn(QStringLiteral("Sync: %1 files have not been imported for %2. Maybe some files are still downloading from your sync solution?").arg(expectedFiles - read).arg(clientId));
    }
    round.skipped.insert(clientId, skippedIndexes);
    round.remoteClientIndex.insert(clientId, index);
    round.remoteClientHash.insert(clientId, expectedHash);
}

void QmSyncManager::processPendingChanges(QmManagedObjectContext *moc, QHash<QString, QVariantMap> &taxValueCache,
                                          SyncRoundResult &round)
{
    QMap<QString, QList<PendingChangeData>> pending = round.pendingChanges;
    while (!pending.isEmpty()) {
        if (m_environment->isClosingOrClosed()) {
            qmLog().info(QStringLiteral("#sync #read Aborting processPendingChanges: library is closing"));
            break;
        }
        bool progress = false;
        QMap<QString, QList<PendingChangeData>> remaining;
        for (auto it = pending.begin(); it != pending.end(); ++it) {
            const bool present = recordPresent(it.key(), moc);
            QList<PendingChangeData> kept;
            for (const PendingChangeData &p : it.value()) {
                if (!present) {
                    kept << p;
                    continue;
                }
                QSet<QString> affected;
                if (applySingleChange(p.change, p.uid, p.vtRemote, p.transactionTimestamp, p.remoteClientId, moc, taxValueCache, affected)) {
                    ++round.applied;
                    progress = true;
                    if (p.transactionIndex)
                        round.historyRefs.append({p.uid, p.remoteClientId, *p.transactionIndex});
                }
            }
            if (!kept.isEmpty())
                remaining.insert(it.key(), kept);
        }
        pending = remaining;
        if (!progress)
            break;
    }
    round.pendingChanges = pending;
    if (!pending.isEmpty()) {
        qsizetype total = 0;
        for (const auto &list : pending)
            total += list.size();
        qmLog().userWarn(QStringLiteral("Sync: %1 pending changes could not be processed.").arg(total));
    }
}
