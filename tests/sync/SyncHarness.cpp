#include "SyncHarness.h"

#include "foundation/QmUID.h"
#include "model/BaseSchema.h"
#include "platform/objectstore/QmManagedObjectContext.h"
#include "foundation/QmJSON.h"
#include "storage/QmStorage.h"
#include "sync/SyncTransaction.h"
#include "TestSupport.h"

#include <QDir>
#include <QSet>

#include <cerrno>

QString createLibrary(const QString &path, const std::optional<QString> &password)
{
    // Info file and README only: the sync tests count and compare every transaction, so the
    // library starts without the creating client's first one (qmCreateLibrary writes it).
    QDir().mkpath(path);
    QmStorageSystem storage(QUrl::fromLocalFile(path));
    storage.writeReadme();
    return storage.createInfoFile(qmUUID(), qmUUID(), password);
}

std::shared_ptr<SimDevice> SimDevice::make(const QString &name, const QUrl &library, const QString &supportFolder,
                                           const QString &deviceId)
{
    std::shared_ptr<SimDevice> d(new SimDevice());
    d->m_name = name;
    d->m_deviceId = deviceId.isEmpty() ? qmUUID() : deviceId;
    d->m_url = library;
    d->m_support = supportFolder;
    d->m_files = std::make_shared<testsupport::FaultFileSystem>();
    const QString libraryFolder = QDir::cleanPath(library.toLocalFile()) + QLatin1Char('/');
    SimDevice *raw = d.get();
    d->m_files->setRule([raw, libraryFolder](const testsupport::FaultFileSystem::Call &call) {
        if (call.op == testsupport::FaultFileSystem::Op::read && call.path.startsWith(libraryFolder + QLatin1String("transactions/")))
            ++raw->fileReads;
        if (raw->failWrites && call.op == testsupport::FaultFileSystem::Op::create && call.path.startsWith(libraryFolder))
            return testsupport::FaultFileSystem::Fault::failWith(ENOSPC);
        testsupport::FaultFileSystem::Rule extra;
        {
            std::lock_guard lock(raw->m_faultLock);
            extra = raw->m_faults;
        }
        return extra ? extra(call) : testsupport::FaultFileSystem::Fault::none();
    });
    return d;
}

SimDevice::~SimDevice() { close(); }

void SimDevice::setFaults(testsupport::FaultFileSystem::Rule rule)
{
    std::lock_guard lock(m_faultLock);
    m_faults = std::move(rule);
}

bool SimDevice::open(const std::optional<QString> &password)
{
    ZEBelvoraLibrary::DeviceOptions options;
    options.dataFolder = QUrl::fromLocalFile(m_support + QStringLiteral("/data/"));
    options.deviceId = m_deviceId;
    options.fileSystem = m_files;
    if (freshBuildBatchRecords > 0)
        options.freshBuildBatchRecords = freshBuildBatchRecords;
    if (largeRoundTransactions > 0)
        options.largeRoundTransactions = largeRoundTransactions;
    options.continueFreshBuild = continueFreshBuild;
    m_library = ZEBelvoraLibrary::make(options);
    m_openError.clear();
    try {
        m_library->open(m_url, [password](int attempt) { return attempt == 1 ? password : std::nullopt; });
    } catch (const std::exception &e) {
        m_openError = QString::fromUtf8(e.what());
        m_library->close();
        m_library.reset();
        return false;
    }
    // Ready comes with the start-up round's last step; wait for the round itself to end too.
    // The start-up round may save records of its own (the shared settings): their file is written
    // before the caller starts, so a fault it injects next meets only its own writes.
    return testsupport::waitUntil(
               [&] {
                   QmSyncManager *m = manager();
                   return m_library->isReady() && m->waitForRounds(0) && m->lastFinishedRound() >= m->lastStartedRound();
               },
               30000)
        && waitForWrites();
}

bool SimDevice::syncNow()
{
    QmSyncManager *m = manager();
    if (!m)
        return false;
    // A round that began before this call may have missed what the caller just wrote: wait for
    // one that starts after it (a request made while a round runs starts one when it ends).
    const qint64 before = m->lastStartedRound();
    m->triggerSyncImmediate(QStringLiteral("test"));
    return testsupport::waitUntil([&] { return m->lastFinishedRound() > before; }, 30000);
}

bool SimDevice::waitForWrites() { return !manager() || manager()->waitForWrites(30000); }

void SimDevice::close()
{
    if (!m_library)
        return;
    m_library->close();
    m_library.reset();
}

QMap<QString, QVariantMap> SimDevice::snapshot() const
{
    QMap<QString, QVariantMap> out;
    QmManagedObjectContext *c = context();
    if (!c)
        return out;
    for (QmManagedObject *o : c->qmFetch(QStringLiteral("BaseSchema"), QmPredicate::truePredicate())) {
        QVariantMap values;
        values.insert(QStringLiteral("_entity"), o->entityName());
        for (const QString &key : o->entity()->attributeNames()) {
            if (key == QLatin1String("dateCreated") || key == QLatin1String("dateUpdated") || key == QLatin1String("syncHistory_"))
                continue;
            const QVariant v = o->value(key);
            values.insert(key, v.metaType() == QMetaType::fromType<Decimal>() ? QVariant(v.value<Decimal>().toString()) : v);
        }
        out.insert(o->stringValue(QStringLiteral("uid")), values);
    }
    return out;
}

QStringList logProblems(const QString &libraryPath)
{
    QStringList problems;
    QmStorageSystem storage(QUrl::fromLocalFile(libraryPath));
    const std::optional<QString> checksum = storage.libraryChecksum();
    if (!checksum)
        return {QStringLiteral("info.json cannot be read")};
    QStringList clients;
    try {
        clients = storage.qmStorageClientIdList(QStringLiteral("transactions"));
    } catch (const std::exception &e) {
        return {QString::fromUtf8(e.what())};
    }
    for (const QString &client : clients) {
        // Numbered files only: what a crash leaves of a write is a hidden temporary file.
        const qint64 files = storage.fileSystem()->countFiles(libraryPath + QStringLiteral("/transactions/") + client, true);
        QString previous = *checksum;
        for (qint64 i = 0; i < files; ++i) {
            const QString where = client + QLatin1Char('.') + QString::number(i);
            try {
                auto tx = storage.readTransactionFile(client, i);
                if (!tx) {
                    problems << QStringLiteral("gap at %1").arg(where);
                    break;
                }
                const auto parsed = parseTransaction(tx->first, false);
                if (parsed.header.p.value_or(QString()) != previous)
                    problems << QStringLiteral("broken link at %1").arg(where);
                previous = tx->second;
            } catch (const std::exception &e) {
                problems << QStringLiteral("%1: %2").arg(where, QString::fromUtf8(e.what()));
                break;
            }
        }
    }
    return problems;
}

QStringList recordDifferences(const QList<std::pair<QString, QMap<QString, QVariantMap>>> &snapshots)
{
    QStringList out;
    if (snapshots.isEmpty())
        return out;
    const auto &[referenceName, reference] = snapshots.front();
    for (qsizetype i = 1; i < snapshots.size(); ++i) {
        const auto &[name, other] = snapshots[i];
        QSet<QString> uids(reference.keyBegin(), reference.keyEnd());
        uids.unite(QSet<QString>(other.keyBegin(), other.keyEnd()));
        for (const QString &uid : uids) {
            if (reference.value(uid) != other.value(uid))
                out << QStringLiteral("%1 vs %2, %3:\n  %4\n  %5")
                           .arg(referenceName, name, uid, QString::fromUtf8(qmJSONString(reference.value(uid))),
                                QString::fromUtf8(qmJSONString(other.value(uid))));
        }
    }
    return out;
}
