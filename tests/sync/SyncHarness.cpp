#include "SyncHarness.h"

#include "foundation/QmUID.h"
#include "model/BaseSchema.h"
#include "platform/objectstore/QmManagedObjectContext.h"
#include "storage/QmStorage.h"
#include "TestSupport.h"

namespace {
// The program's coordinated storage, counting transaction reads and failing writes on request.
class TestStorage : public QmStorageFileCoordinator
{
public:
    TestStorage(std::weak_ptr<QmStorageEnvironment> library, std::atomic<int> *reads, std::atomic<bool> *failWrites)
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
    qmCreateLibrary(path, password);
    return QmStorageSystem(QUrl::fromLocalFile(path)).libraryChecksum().value_or(QString());
}

std::shared_ptr<SimDevice> SimDevice::make(const QString &name, const QUrl &library, const QString &supportFolder)
{
    std::shared_ptr<SimDevice> d(new SimDevice());
    d->m_name = name;
    d->m_deviceId = qmUUID();
    d->m_url = library;
    d->m_support = supportFolder;
    return d;
}

SimDevice::~SimDevice() { close(); }

bool SimDevice::open(const std::optional<QString> &password)
{
    ZEBelvoraLibrary::DeviceOptions options;
    options.dataFolder = QUrl::fromLocalFile(m_support + QStringLiteral("/data/"));
    options.deviceId = m_deviceId;
    options.storageFactory = [this](std::weak_ptr<QmStorageEnvironment> library) {
        return std::make_shared<TestStorage>(std::move(library), &fileReads, &failWrites);
    };
    m_library = ZEBelvoraLibrary::make(options);
    try {
        m_library->open(m_url, [password](int attempt) { return attempt == 1 ? password : std::nullopt; });
    } catch (const std::exception &) {
        m_library->close();
        m_library.reset();
        return false;
    }
    // Ready comes with the start-up round's last step; wait for the round itself to end too.
    return testsupport::waitUntil(
        [&] {
            QmSyncManager *m = manager();
            return m_library->isReady() && m->waitForRounds(0) && m->lastFinishedRound() >= m->lastStartedRound();
        },
        30000);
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
