#include "SyncHarness.h"

#include "foundation/QmUID.h"
#include "model/BaseSchema.h"
#include "platform/objectstore/QmManagedObjectContext.h"
#include "storage/SyncInfoFile.h"
#include "storage/SyncStatus.h"
#include "TestSupport.h"

#include <QDir>

namespace {
// The coordinated storage of the program, counting the files whose bytes it reads.
class CountingStorage : public QmStorageFileCoordinator
{
public:
    CountingStorage(std::weak_ptr<QmStorageEnvironment> library, std::atomic<int> *reads, std::atomic<bool> *failWrites)
        : QmStorageFileCoordinator(std::move(library)), m_reads(reads), m_failWrites(failWrites)
    {
    }
    void qmWriteNew(const QmStoragePath &path, const QByteArray &data) override
    {
        if (*m_failWrites)
            throw QmStorageError(QmStorageErrorCode::writeFailed, QStringLiteral("No space left on device"));
        QmStorageFileCoordinator::qmWriteNew(path, data);
    }
    std::optional<QByteArray> readRaw(const QmStoragePath &path, bool relaxed, bool mapped) override
    {
        auto bytes = QmStorageFileCoordinator::readRaw(path, relaxed, mapped);
        if (bytes && path.value(0) == QLatin1String("transactions"))
            ++*m_reads;
        return bytes;
    }

private:
    std::atomic<int> *m_reads;
    std::atomic<bool> *m_failWrites;
};
} // namespace

QString createLibrary(const QString &path, const std::optional<QString> &password)
{
    QDir().mkpath(path);
    QmStorageSystem storage(QUrl::fromLocalFile(path));
    const QString checksum = storage.createInfoFile(qmUUID(), qmUUID(), password);
    storage.writeReadme();
    return checksum;
}

std::shared_ptr<SimDevice> SimDevice::make(const QString &name, const QUrl &library, const QString &supportFolder)
{
    std::shared_ptr<SimDevice> d(new SimDevice());
    d->m_name = name;
    d->m_deviceId = qmUUID();
    d->m_library = library;
    d->m_support = supportFolder;
    return d;
}

SimDevice::~SimDevice() { close(); }

QUrl SimDevice::localDataFolderUrl() const { return QUrl::fromLocalFile(m_support + QStringLiteral("/data/")); }

QmManagedObjectContext *SimDevice::moc() const { return m_stack ? m_stack->moc() : nullptr; }
QmManagedObjectContext *SimDevice::context() const { return moc(); }

void SimDevice::setDefaultCurrency(const QString &currency)
{
    if (m_stack && m_stack->workspace())
        m_stack->workspace()->setDefaultCurrency(currency);
}

bool SimDevice::open(const std::optional<QString> &password, bool startupSync, bool forceRebuild)
{
    m_closing = false;
    m_opCount = 0;
    m_presenter = std::make_shared<QmSyncPresenter>(m_library);
    m_storage = std::make_shared<CountingStorage>(weak_from_this(), &fileReads, &failWrites);
    SyncInfoFile info;
    try {
        info = m_storage->readInfoFile();
    } catch (const std::exception &) {
        return false;
    }
    if (info.encryption && (!password || !m_storage->tryUnlock(*password, *info.encryption))) {
        m_storage.reset();
        return false;
    }
    try {
        m_sync = QmSyncManager::make(shared_from_this(), forceRebuild);
        const QString db = localDatabaseUrl(info.workspaceId, m_library).toLocalFile();
        const QString dbPath = localDataFolderUrl().toLocalFile() + localWorkspaceHash(info.workspaceId, m_library)
            + QStringLiteral("/database-20.sqlite");
        (void)db;
        m_stack = qmSetupCoreDataStack(dbPath, std::make_shared<AppWorkspace>());
    } catch (const std::exception &) {
        m_sync.reset();
        return false;
    }
    m_sync->addObservers();
    if (startupSync)
        return syncNow();
    return true;
}

bool SimDevice::syncNow()
{
    if (!m_sync)
        return false;
    int finished = 0;
    auto connection = QObject::connect(m_sync.get(), &QmSyncManager::roundFinished, [&] { ++finished; });
    m_sync->triggerSyncImmediate(QStringLiteral("test"));
    const bool ok = testsupport::waitUntil([&] { return finished > 0; }, 30000);
    QObject::disconnect(connection);
    return ok;
}

bool SimDevice::waitForWrites() { return !m_sync || m_sync->waitForWrites(30000); }

void SimDevice::close()
{
    if (!m_sync && !m_stack)
        return;
    m_closing = true;
    if (m_sync) {
        // A running round needs the main thread to merge its changes: keep events flowing.
        testsupport::waitUntil([&] { return m_sync->waitForRounds(0); }, 30000);
        m_sync->removeObservers();
    }
    if (m_stack)
        m_stack->close();
    m_stack.reset();
    m_sync.reset();
    m_duplicates.removeAll();
    m_storage.reset();
    m_presenter.reset();
}

QMap<QString, QVariantMap> SimDevice::snapshot() const
{
    QMap<QString, QVariantMap> out;
    QmManagedObjectContext *c = moc();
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
