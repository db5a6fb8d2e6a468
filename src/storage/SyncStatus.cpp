#include "storage/SyncStatus.h"

#include "foundation/QmCrypto.h"
#include "foundation/QmError.h"
#include "foundation/QmFileSystem.h"
#include "foundation/QmFiles.h"
#include "foundation/QmJSON.h"
#include "foundation/QmJSONPretty.h"
#include "foundation/QmLogger.h"
#include "foundation/QmUID.h"
#include "storage/QmJSONRecord.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>

#include <mutex>

namespace {

QmError statusError(const QString &message) { return QmError(QStringLiteral("SyncStatus"), 1, message); }

using qmrecord::optionalMap;
qint64 requiredInteger(const QVariantMap &map, const QString &key) { return qmrecord::requiredInteger(map, key, QStringLiteral("SyncStatus")); }
QString requiredText(const QVariantMap &map, const QString &key) { return qmrecord::requiredText(map, key, QStringLiteral("SyncStatus")); }
QVariantMap requiredMap(const QVariantMap &map, const QString &key) { return qmrecord::requiredMap(map, key, QStringLiteral("SyncStatus")); }

QMap<QString, QString> textMap(const QVariantMap &map)
{
    QMap<QString, QString> out;
    for (auto it = map.begin(); it != map.end(); ++it)
        if (it.value().typeId() == QMetaType::QString)
            out.insert(it.key(), it.value().toString());
    return out;
}

QVariantMap variantMap(const QMap<QString, QString> &map)
{
    QVariantMap out;
    for (auto it = map.begin(); it != map.end(); ++it)
        out.insert(it.key(), it.value());
    return out;
}

QString &supportOverride()
{
    static QString path;
    return path;
}

QString supportFolder()
{
    if (!supportOverride().isEmpty())
        return supportOverride();
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

} // namespace

QVariantMap PendingChangeData::toVariant() const
{
    QVariantMap map{{QStringLiteral("uid"), uid},
                    {QStringLiteral("change"), change},
                    {QStringLiteral("vtRemote"), vtRemote},
                    {QStringLiteral("transactionTimestamp"), transactionTimestamp},
                    {QStringLiteral("remoteClientId"), remoteClientId}};
    if (transactionIndex)
        map.insert(QStringLiteral("transactionIndex"), *transactionIndex);
    return map;
}

PendingChangeData PendingChangeData::fromVariant(const QVariantMap &map)
{
    PendingChangeData p;
    p.uid = requiredText(map, QStringLiteral("uid"));
    p.change = requiredMap(map, QStringLiteral("change"));
    p.vtRemote = requiredInteger(map, QStringLiteral("vtRemote"));
    p.transactionTimestamp = requiredInteger(map, QStringLiteral("transactionTimestamp"));
    p.remoteClientId = requiredText(map, QStringLiteral("remoteClientId"));
    if (map.contains(QStringLiteral("transactionIndex")))
        p.transactionIndex = requiredInteger(map, QStringLiteral("transactionIndex"));
    return p;
}

SyncStatus SyncStatus::make(const QUrl &libraryUrl, qint64 apiVersion)
{
    SyncStatus s;
    s.apiVersion = apiVersion;
    s.clientToDeviceId = QMap<QString, QString>();
    s.lastSync = QDateTime::currentSecsSinceEpoch();
    s.libraryUrl = libraryUrl.toString(QUrl::FullyEncoded);
    s.localClientId = qmUUID();
    s.sessionStart = s.lastSync;
    return s;
}

QVariantMap SyncStatus::toVariant() const
{
    QVariantMap map;
    map.insert(QStringLiteral("apiVersion"), apiVersion);
    if (clientToDeviceId)
        map.insert(QStringLiteral("clientToDeviceId"), variantMap(*clientToDeviceId));
    map.insert(QStringLiteral("databaseVersion"), databaseVersion);
    if (entryTransactionHistory) {
        QVariantMap history;
        for (auto it = entryTransactionHistory->begin(); it != entryTransactionHistory->end(); ++it) {
            QVariantMap byClient;
            for (auto c = it.value().begin(); c != it.value().end(); ++c) {
                QVariantList indexes;
                for (qint64 i : c.value())
                    indexes << i;
                byClient.insert(c.key(), indexes);
            }
            history.insert(it.key(), byClient);
        }
        map.insert(QStringLiteral("entryTransactionHistory"), history);
    }
    if (initialSyncComplete)
        map.insert(QStringLiteral("initialSyncComplete"), *initialSyncComplete);
    map.insert(QStringLiteral("lastSync"), lastSync);
    map.insert(QStringLiteral("libraryUrl"), libraryUrl);
    map.insert(QStringLiteral("localAssetIndex"), localAssetIndex);
    map.insert(QStringLiteral("localClientId"), localClientId);
    map.insert(QStringLiteral("localIndex"), localIndex);
    if (localPreviousHash)
        map.insert(QStringLiteral("localPreviousHash"), *localPreviousHash);
    QVariantMap pending;
    for (auto it = pendingChanges.begin(); it != pendingChanges.end(); ++it) {
        QVariantList list;
        for (const PendingChangeData &p : it.value())
            list << p.toVariant();
        pending.insert(it.key(), list);
    }
    map.insert(QStringLiteral("pendingChanges"), pending);
    if (remoteClientHash)
        map.insert(QStringLiteral("remoteClientHash"), variantMap(*remoteClientHash));
    QVariantMap indexes;
    for (auto it = remoteClientIndex.begin(); it != remoteClientIndex.end(); ++it)
        indexes.insert(it.key(), it.value());
    map.insert(QStringLiteral("remoteClientIndex"), indexes);
    if (remoteClientSkipped) {
        QVariantMap skipped;
        for (auto it = remoteClientSkipped->begin(); it != remoteClientSkipped->end(); ++it) {
            QVariantList list;
            for (qint64 i : it.value())
                list << i;
            skipped.insert(it.key(), list);
        }
        map.insert(QStringLiteral("remoteClientSkipped"), skipped);
    }
    if (brokenChainClients) {
        QVariantMap broken;
        for (auto it = brokenChainClients->begin(); it != brokenChainClients->end(); ++it)
            broken.insert(it.key(), it.value());
        map.insert(QStringLiteral("brokenChainClients"), broken);
    }
    if (sessionStart)
        map.insert(QStringLiteral("sessionStart"), *sessionStart);
    if (unwrittenTransactions)
        map.insert(QStringLiteral("unwrittenTransactions"), *unwrittenTransactions);
    return map;
}

SyncStatus SyncStatus::fromVariant(const QVariantMap &map)
{
    SyncStatus s;
    s.apiVersion = requiredInteger(map, QStringLiteral("apiVersion"));
    if (auto m = optionalMap(map, QStringLiteral("clientToDeviceId")))
        s.clientToDeviceId = textMap(*m);
    s.databaseVersion = requiredInteger(map, QStringLiteral("databaseVersion"));
    if (auto history = optionalMap(map, QStringLiteral("entryTransactionHistory"))) {
        QMap<QString, QMap<QString, QList<qint64>>> out;
        for (auto it = history->begin(); it != history->end(); ++it) {
            const QVariantMap byClient = it.value().toMap();
            QMap<QString, QList<qint64>> clients;
            for (auto c = byClient.begin(); c != byClient.end(); ++c) {
                QList<qint64> indexes;
                for (const QVariant &v : c.value().toList()) {
                    bool ok = false;
                    const qint64 i = qmJSONInt64(v, &ok);
                    if (ok)
                        indexes << i;
                }
                clients.insert(c.key(), indexes);
            }
            out.insert(it.key(), clients);
        }
        s.entryTransactionHistory = out;
    }
    const QVariant initial = map.value(QStringLiteral("initialSyncComplete"));
    if (initial.typeId() == QMetaType::Bool)
        s.initialSyncComplete = initial.toBool();
    s.lastSync = requiredInteger(map, QStringLiteral("lastSync"));
    s.libraryUrl = requiredText(map, QStringLiteral("libraryUrl"));
    s.localAssetIndex = requiredInteger(map, QStringLiteral("localAssetIndex"));
    s.localClientId = requiredText(map, QStringLiteral("localClientId"));
    s.localIndex = requiredInteger(map, QStringLiteral("localIndex"));
    const QVariant previous = map.value(QStringLiteral("localPreviousHash"));
    if (previous.typeId() == QMetaType::QString)
        s.localPreviousHash = previous.toString();
    const QVariantMap pending = requiredMap(map, QStringLiteral("pendingChanges"));
    for (auto it = pending.begin(); it != pending.end(); ++it) {
        QList<PendingChangeData> list;
        for (const QVariant &v : it.value().toList())
            list << PendingChangeData::fromVariant(v.toMap());
        s.pendingChanges.insert(it.key(), list);
    }
    if (auto m = optionalMap(map, QStringLiteral("remoteClientHash")))
        s.remoteClientHash = textMap(*m);
    const QVariantMap indexes = requiredMap(map, QStringLiteral("remoteClientIndex"));
    for (auto it = indexes.begin(); it != indexes.end(); ++it)
        s.remoteClientIndex.insert(it.key(), requiredInteger(indexes, it.key()));
    if (auto skipped = optionalMap(map, QStringLiteral("remoteClientSkipped"))) {
        QMap<QString, QList<qint64>> out;
        for (auto it = skipped->begin(); it != skipped->end(); ++it) {
            QList<qint64> list;
            for (const QVariant &v : it.value().toList()) {
                bool ok = false;
                const qint64 i = qmJSONInt64(v, &ok);
                if (ok)
                    list << i;
            }
            out.insert(it.key(), list);
        }
        s.remoteClientSkipped = out;
    }
    if (auto broken = optionalMap(map, QStringLiteral("brokenChainClients"))) {
        QMap<QString, qint64> out;
        for (auto it = broken->begin(); it != broken->end(); ++it) {
            bool ok = false;
            const qint64 i = qmJSONInt64(it.value(), &ok);
            if (ok)
                out.insert(it.key(), i);
        }
        s.brokenChainClients = out;
    }
    bool started = false;
    const qint64 start = qmJSONInt64(map.value(QStringLiteral("sessionStart")), &started);
    if (started)
        s.sessionStart = start;
    const QVariant unwritten = map.value(QStringLiteral("unwrittenTransactions"));
    if (unwritten.typeId() == QMetaType::QVariantList)
        s.unwrittenTransactions = unwritten.toList();
    return s;
}

void setLocalSupportFolderForTesting(const QString &path) { supportOverride() = path; }

QUrl localDataFolderUrl()
{
    return QUrl::fromLocalFile(QDir(supportFolder()).filePath(QStringLiteral("data")) + QLatin1Char('/'));
}

QUrl localTmpFolderUrl()
{
    return QUrl::fromLocalFile(QDir(supportFolder()).filePath(QStringLiteral("tmp")) + QLatin1Char('/'));
}

QString localWorkspaceHash(const QString &workspaceId, const QUrl &libraryUrl)
{
    // The id comes from the library's info.json, written by another device: it names a folder
    // below the data folder and must never reach outside it.
    static const QRegularExpression safe(QStringLiteral("^[A-Za-z0-9_-]{1,64}$"));
    if (!safe.match(workspaceId).hasMatch()) {
        qmLog().error(QStringLiteral("Invalid workspace id in info.json"));
        throw QmThrowException(QStringLiteral("Invalid workspace id"));
    }
    const QByteArray text = libraryUrl.toString(QUrl::FullyEncoded).toUtf8();
    if (text.isEmpty()) {
        qmLog().error(QStringLiteral("Could not create location hash"));
        throw QmThrowException(QStringLiteral("Could not create location hash"));
    }
    return workspaceId + QLatin1Char('.') + qmBase32String(qmSHA256(text));
}

QUrl localDeviceFolderUrl(const QString &workspaceId, const QUrl &libraryUrl)
{
    return QUrl::fromLocalFile(localDataFolderUrl().toLocalFile() + localWorkspaceHash(workspaceId, libraryUrl) + QLatin1Char('/'));
}

QUrl localDatabaseUrl(const QString &workspaceId, const QUrl &libraryUrl)
{
    return QUrl::fromLocalFile(localDeviceFolderUrl(workspaceId, libraryUrl).toLocalFile()
                               + QStringLiteral("database-%1.sqlite").arg(SyncStatus::kDatabaseVersion));
}

QUrl localStatusUrl(const QString &workspaceId, const QUrl &libraryUrl)
{
    return QUrl::fromLocalFile(localDeviceFolderUrl(workspaceId, libraryUrl).toLocalFile()
                               + QStringLiteral("status-%1.json").arg(SyncStatus::kDatabaseVersion));
}

std::optional<QByteArray> encodeSyncStatus(const SyncStatus &status)
{
    SyncStatus copy = status;
    copy.lastSync = QDateTime::currentSecsSinceEpoch();
    return qmJSONPrettyString(copy.toVariant());
}

bool writeSyncStatusData(const QUrl &url, const QByteArray &statusData, QmFileSystem *fileSystem)
{
    qmLog().info(QStringLiteral("writeSyncStatusData: to %1").arg(url.toString()));
    try {
        (fileSystem ? *fileSystem : *QmFileSystem::local()).writeAtomic(url.toLocalFile(), statusData);
        return true;
    } catch (const QmError &e) {
        qmLog().warning(QStringLiteral("writeSyncStatusData: Error writing file %1\nError: %2").arg(url.toString(), e.message()));
        return false;
    }
}

bool writeSyncStatus(const QUrl &url, const SyncStatus &status, QmFileSystem *fileSystem)
{
    auto data = encodeSyncStatus(status);
    if (!data) {
        qmLog().warning(QStringLiteral("writeSyncStatus: nothing to write to %1").arg(url.toString()));
        return false;
    }
    return writeSyncStatusData(url, *data, fileSystem);
}

std::optional<SyncStatus> readSyncStatus(const QUrl &url, QmFileSystem *fileSystem)
{
    try {
        QByteArray bytes;
        try {
            bytes = (fileSystem ? *fileSystem : *QmFileSystem::local()).readFile(url.toLocalFile());
        } catch (const QmFileError &e) {
            throw statusError(e.message());
        }
        QString error;
        const QVariant value = qmJSONParse(bytes, &error);
        if (value.typeId() != QMetaType::QVariantMap)
            throw statusError(error.isEmpty() ? QStringLiteral("not a JSON object") : error);
        return SyncStatus::fromVariant(value.toMap());
    } catch (const std::exception &e) {
        qmLog().info(QStringLiteral("readSyncStatus: status.json not available at %1 Error: %2")
                         .arg(url.toString(), QString::fromUtf8(e.what())));
        return std::nullopt;
    }
}

void addTransactionRef(SyncStatus &status, const QString &uid, const QString &clientId, qint64 index)
{
    if (!status.entryTransactionHistory)
        status.entryTransactionHistory.emplace();
    QList<qint64> &indexes = (*status.entryTransactionHistory)[uid][clientId];
    const auto at = std::lower_bound(indexes.begin(), indexes.end(), index);
    if (at == indexes.end() || *at != index)
        indexes.insert(at, index);
}
