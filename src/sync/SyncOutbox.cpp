#include "sync/SyncOutbox.h"

#include "foundation/QmError.h"
#include "foundation/QmFileSystem.h"
#include "foundation/QmFiles.h"
#include "foundation/QmJSON.h"
#include "foundation/QmJSONPretty.h"
#include "foundation/QmLogger.h"


namespace {

QVariantList transactionsOf(const QVariant &value)
{
    QVariantList out;
    for (const QVariant &t : value.toList())
        if (t.typeId() == QMetaType::QVariantMap && t.toMap().value(QStringLiteral("changes")).typeId() == QMetaType::QVariantList)
            out << t;
    return out;
}

} // namespace

QVariantMap SyncOutbox::toVariant() const
{
    QVariantMap map{{QStringLiteral("local"), local}};
    if (carried) {
        QVariantMap log{{QStringLiteral("clientId"), carried->clientId},
                        {QStringLiteral("localIndex"), carried->localIndex},
                        {QStringLiteral("transactions"), carried->transactions}};
        if (carried->localPreviousHash)
            log.insert(QStringLiteral("localPreviousHash"), *carried->localPreviousHash);
        map.insert(QStringLiteral("carried"), log);
    }
    return map;
}

SyncOutbox SyncOutbox::fromVariant(const QVariantMap &map)
{
    SyncOutbox outbox;
    outbox.local = transactionsOf(map.value(QStringLiteral("local")));
    const QVariantMap log = map.value(QStringLiteral("carried")).toMap();
    const QVariant clientId = log.value(QStringLiteral("clientId"));
    if (clientId.typeId() == QMetaType::QString && !clientId.toString().isEmpty()) {
        SyncOutboxLog carried;
        carried.clientId = clientId.toString();
        bool ok = false;
        carried.localIndex = std::max<qint64>(0, qmJSONInt64(log.value(QStringLiteral("localIndex")), &ok));
        const QVariant hash = log.value(QStringLiteral("localPreviousHash"));
        if (hash.typeId() == QMetaType::QString)
            carried.localPreviousHash = hash.toString();
        carried.transactions = transactionsOf(log.value(QStringLiteral("transactions")));
        if (!carried.transactions.isEmpty())
            outbox.carried = carried;
    }
    return outbox;
}

QUrl syncOutboxUrl(const QUrl &localStorageUrl)
{
    QString folder = localStorageUrl.toLocalFile();
    while (folder.endsWith(QLatin1Char('/')))
        folder.chop(1);
    return QUrl::fromLocalFile(folder + QStringLiteral(".outbox.json"));
}

bool writeSyncOutbox(const QUrl &url, const SyncOutbox &outbox, QmFileSystem *fileSystem)
{
    QmFileSystem &fs = fileSystem ? *fileSystem : *QmFileSystem::local();
    const QString path = url.toLocalFile();
    try {
        if (outbox.isEmpty()) {
            if (fs.kind(path) != QmFileSystem::Kind::none)
                fs.remove(path);
            return true;
        }
        fs.writeAtomic(path, qmJSONPrettyString(outbox.toVariant()));
    } catch (const QmError &e) {
        qmLog().warning(QStringLiteral("#sync Cannot %1 the outbox %2: %3")
                            .arg(outbox.isEmpty() ? QStringLiteral("remove") : QStringLiteral("write"), path, e.message()));
        return false;
    }
    // The changes are kept even when the file cannot be made private.
    try {
        fs.setPrivate(path);
    } catch (const QmError &e) {
        qmLog().warning(QStringLiteral("#sync Cannot make the outbox %1 private: %2").arg(path, e.message()));
    }
    return true;
}

SyncOutbox readSyncOutbox(const QUrl &url, QmFileSystem *fileSystem)
{
    QmFileSystem &fs = fileSystem ? *fileSystem : *QmFileSystem::local();
    const QString path = url.toLocalFile();
    if (fs.kind(path) == QmFileSystem::Kind::none)
        return SyncOutbox();
    QString error;
    QVariant value;
    try {
        value = qmJSONParse(fs.readFile(path), &error);
    } catch (const QmError &e) {
        error = e.message();
    }
    if (value.typeId() != QMetaType::QVariantMap) {
        QString aside = qmUniqueFilePath(path + QStringLiteral(".unreadable"));
        try {
            fs.rename(path, aside, false);
        } catch (const QmError &) {
            aside = path;
        }
        qmLog().userWarn(QStringLiteral("Sync: Changes not yet written to the library cannot be read from %1 (%2); the file is kept at %3.")
                             .arg(path, error.isEmpty() ? QStringLiteral("not a JSON object") : error, aside));
        return SyncOutbox();
    }
    return SyncOutbox::fromVariant(value.toMap());
}

QUrl syncOwnLogsUrl(const QUrl &localStorageUrl)
{
    QString folder = localStorageUrl.toLocalFile();
    while (folder.endsWith(QLatin1Char('/')))
        folder.chop(1);
    return QUrl::fromLocalFile(folder + QStringLiteral(".logs.json"));
}

QMap<QString, QString> readSyncOwnLogs(const QUrl &url, QmFileSystem *fileSystem)
{
    QmFileSystem &fs = fileSystem ? *fileSystem : *QmFileSystem::local();
    const QString path = url.toLocalFile();
    QMap<QString, QString> logs;
    if (path.isEmpty() || fs.kind(path) == QmFileSystem::Kind::none)
        return logs;
    QString error;
    QVariant value;
    try {
        value = qmJSONParse(fs.readFile(path), &error);
    } catch (const QmError &e) {
        error = e.message();
    }
    if (!error.isEmpty() || value.typeId() != QMetaType::QVariantMap) {
        qmLog().warning(QStringLiteral("#sync Cannot read the list of this device's logs %1: %2")
                            .arg(path, error.isEmpty() ? QStringLiteral("not an object") : error));
        return logs;
    }
    const QVariantMap map = value.toMap();
    for (auto it = map.begin(); it != map.end(); ++it)
        if (it.value().typeId() == QMetaType::QString && !it.value().toString().isEmpty())
            logs.insert(it.key(), it.value().toString());
    return logs;
}

bool noteSyncOwnLog(const QUrl &url, const QString &clientId, const QString &deviceId, QmFileSystem *fileSystem)
{
    QmFileSystem &fs = fileSystem ? *fileSystem : *QmFileSystem::local();
    const QString path = url.toLocalFile();
    if (path.isEmpty() || clientId.isEmpty() || deviceId.isEmpty())
        return false;
    QMap<QString, QString> logs = readSyncOwnLogs(url, &fs);
    if (logs.value(clientId) == deviceId)
        return true;
    logs.insert(clientId, deviceId);
    QVariantMap map;
    for (auto it = logs.begin(); it != logs.end(); ++it)
        map.insert(it.key(), it.value());
    try {
        fs.writeAtomic(path, qmJSONPrettyString(map));
    } catch (const QmError &e) {
        qmLog().warning(QStringLiteral("#sync Cannot list the log %1 as this device's in %2: %3").arg(clientId, path, e.message()));
        return false;
    }
    return true;
}
