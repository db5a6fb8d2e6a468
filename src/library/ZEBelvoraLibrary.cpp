#include "library/ZEBelvoraLibrary.h"

#include "assets/create/QmLibraryWriter.h"
#include "model/TaxRate.h"

#include "foundation/QmFiles.h"
#include "foundation/QmLibraryProvider.h"
#include "foundation/QmLogger.h"
#include "foundation/QmNotificationCenter.h"
#include "foundation/QmNotificationNames.h"
#include "foundation/QmUID.h"
#include "foundation/UserLogStore.h"
#include "model/DeviceIdentity.h"
#include "model/QmContextLibraryProvider.h"
#include "platform/files/QmLibraryLock.h"
#include "storage/QmSyncPresenter.h"
#include "storage/SyncInfoFile.h"
#include "storage/SyncStatus.h"
#include "foundation/QmOperationQueue.h"
#include "sync/QmIntegrityCheck.h"
#include "sync/QmSyncError.h"
#include "sync/QmSyncManager.h"
#include "platform/objectstore/QmObjectStoreError.h"

#include <QDir>
#include <QFile>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLocale>

namespace {

// What the open does about an error of setting up sync and the local database, by its code.
bool rebuildsLocalDatabase(const QmError &e)
{
    return e.domain() == QLatin1String("QmObjectStoreError") && e.code() == QmObjectStoreError::ProblemsWithStore;
}

DocumentReadError openErrorOf(const QmError &e)
{
    if (QmSyncError::is(e, QmSyncError::libraryUrlMissing) || QmSyncError::is(e, QmSyncError::infoFileMissing))
        return DocumentReadError::invalidFormat;
    return DocumentReadError::internalDatabaseNoRepair;
}
std::mutex currentLock;
std::weak_ptr<ZEBelvoraLibrary> currentWeak;
std::atomic<qint64> instanceCounter{0};

void setCurrent(const std::shared_ptr<ZEBelvoraLibrary> &library)
{
    std::lock_guard lock(currentLock);
    currentWeak = library;
}

// The local database holds plain copies of an encrypted library's records: owner only.
void makePrivate(const QString &databasePath)
{
    for (const QString &suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
        if (QFile::exists(databasePath + suffix))
            QFile::setPermissions(databasePath + suffix, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}
} // namespace

QString libraryStateText(LibraryState state)
{
    switch (state) {
    case LibraryState::initializing:
        return QStringLiteral("initializing");
    case LibraryState::ready:
        return QStringLiteral("ready");
    case LibraryState::closing:
        return QStringLiteral("closing");
    case LibraryState::closed:
        return QStringLiteral("closed");
    }
    return QString();
}

std::shared_ptr<ZEBelvoraLibrary> currentLibrary()
{
    std::lock_guard lock(currentLock);
    return currentWeak.lock();
}

void qmCreateLibrary(const QString &path, const std::optional<QString> &password)
{
    QmLibraryWriteOptions options;
    options.password = password;
    const QString currency = QLocale::system().currencySymbol(QLocale::CurrencyIsoCode);
    const QmLibraryWriteResult result = qmWriteNewLibrary(path, currency, defaultTaxRatesForCurrentRegion(), options);
    if (!result.ok) {
        (void)qmDiscardFailedLibrary(result);
        throw QmThrowException(result.error);
    }
}

std::shared_ptr<ZEBelvoraLibrary> ZEBelvoraLibrary::make(DeviceOptions options)
{
    return std::shared_ptr<ZEBelvoraLibrary>(new ZEBelvoraLibrary(std::move(options)));
}

ZEBelvoraLibrary::ZEBelvoraLibrary(DeviceOptions options)
    : m_options(std::move(options)), m_uid(qmUUID().right(20)), m_instance(instanceCounter++)
{
    m_commands = std::make_unique<QmSyncCommands>(*this, m_instance, m_uid);
    m_workQueue = std::make_unique<QmOperationQueue>(QStringLiteral("library.work"));
    m_workQueue->setMaxConcurrentOperationCount(1);
    m_userLog = std::make_unique<UserLogStore>();
    m_userLogHandler = std::make_shared<UserLogHandler>(m_userLog.get());
    QmLogHub::shared().addHandler(m_userLogHandler);
    qmLog().info(QStringLiteral("#lib init %1.%2").arg(m_instance).arg(m_uid));
}

ZEBelvoraLibrary::~ZEBelvoraLibrary()
{
    close();
    QmLogHub::shared().removeHandler(m_userLogHandler.get());
    qmLog().info(QStringLiteral("#lib #open #deinit %1.%2").arg(m_instance).arg(m_uid));
}

bool ZEBelvoraLibrary::requestSyncRound(const QString &reason)
{
    if (!m_sync)
        return false;
    m_sync->triggerSyncImmediate(reason);
    return true;
}

void ZEBelvoraLibrary::doSync() { m_commands->doSync(); }
void ZEBelvoraLibrary::doSyncFull() { m_commands->doSyncFull(); }
void ZEBelvoraLibrary::triggerSyncWindowActive() { m_commands->triggerSyncWindowActive(); }

void ZEBelvoraLibrary::verifyLibraryIntegrity()
{
    if (isReady())
        m_workQueue->addOperation(QmIntegrityCheck::operation(std::static_pointer_cast<QmSyncEnvironment>(shared_from_this())));
}

LibraryState ZEBelvoraLibrary::libraryState() const
{
    std::lock_guard lock(m_stateLock);
    return m_state;
}

bool ZEBelvoraLibrary::isClosingOrClosed() const
{
    const LibraryState s = libraryState();
    return s == LibraryState::closing || s == LibraryState::closed;
}

void ZEBelvoraLibrary::setLibraryState(LibraryState state)
{
    LibraryState old;
    {
        std::lock_guard lock(m_stateLock);
        old = m_state;
        m_state = state;
    }
    qmLog().info(QStringLiteral("#lib state: %1 → %2").arg(libraryStateText(old), libraryStateText(state)));
    std::weak_ptr<ZEBelvoraLibrary> weak = weak_from_this();
    QMetaObject::invokeMethod(
        this,
        [weak, state, old] {
            if (auto self = weak.lock()) {
                Q_EMIT self->stateChanged(state, old);
                qmPostNotification(ZELibraryStateDidChange, self.get(),
                                   {{ZELibraryStateKey_state, int(state)}, {ZELibraryStateKey_oldState, int(old)}});
            }
        },
        Qt::QueuedConnection);
}

QmManagedObjectContext *ZEBelvoraLibrary::moc() const { return m_stack ? m_stack->moc() : nullptr; }

std::shared_ptr<const QmLibraryProvider> ZEBelvoraLibrary::libraryProvider() const
{
    std::lock_guard lock(m_stateLock);
    return m_provider;
}

QString ZEBelvoraLibrary::deviceId() const { return m_options.deviceId.isEmpty() ? ::deviceId() : m_options.deviceId; }

std::optional<QString> ZEBelvoraLibrary::syncWorkspaceId() const
{
    return m_sync ? std::optional(m_sync->config().workspaceId) : std::nullopt;
}

std::optional<QmAssetNumber> ZEBelvoraLibrary::takeLocalAssetNumber()
{
    if (!m_sync)
        return std::nullopt;
    // Client id and number in one access: they belong together even when the client id changes.
    return m_sync->mutateStatus([](SyncStatus &s) { return QmAssetNumber{s.localClientId, s.localAssetIndex++}; });
}

QUrl ZEBelvoraLibrary::localDataFolderUrl() const
{
    return m_options.dataFolder.isEmpty() ? QmSyncEnvironment::localDataFolderUrl() : m_options.dataFolder;
}

QString ZEBelvoraLibrary::currency() const
{
    return m_stack && m_stack->workspace() ? m_stack->workspace()->defaultCurrency() : QStringLiteral("USD");
}

void ZEBelvoraLibrary::setDefaultCurrency(const QString &currency)
{
    if (m_stack && m_stack->workspace())
        m_stack->workspace()->setDefaultCurrency(currency);
}

void ZEBelvoraLibrary::open(const QUrl &packageUrl, const PasswordProvider &password)
{
    QmFileSystem &fs = m_options.fileSystem ? *m_options.fileSystem : *QmFileSystem::local();
    QString path = QDir::cleanPath(packageUrl.toLocalFile());
    if (path.isEmpty() || !fs.isFolder(path))
        throw DocumentReadException(DocumentReadError::invalidFormat, QStringLiteral("Not a library folder: %1").arg(packageUrl.toString()));
    m_url = QUrl::fromLocalFile(path + QLatin1Char('/'));
    setCurrent(shared_from_this());
    qmLog().info(QStringLiteral("#lib %1.%2 open %3").arg(m_instance).arg(m_uid, m_url.toString()));

    m_presenter = std::make_shared<QmSyncPresenter>(m_url);
    m_storage = m_options.storageFactory ? m_options.storageFactory(weak_from_this())
                                         : std::make_shared<QmStorageFileCoordinator>(weak_from_this());
    m_storage->setDeviceId(deviceId());
    if (m_options.fileSystem)
        m_storage->setFileSystem(m_options.fileSystem);
    if (fs.isFile(QDir(path).filePath(QStringLiteral("Database.sqlite"))))
        throw DocumentReadException(DocumentReadError::invalidFormat,
                                    QStringLiteral("This library was made by version 1 and needs to be migrated first."));
    SyncInfoFile info;
    try {
        info = m_storage->readInfoFile();
    } catch (const std::exception &e) {
        throw DocumentReadException(DocumentReadError::invalidFormat, QString::fromUtf8(e.what()));
    }
    if (info.workspaceId.isEmpty() || info.workspaceType != QLatin1String("belvora2"))
        throw DocumentReadException(DocumentReadError::invalidFormat, QStringLiteral("Not a library of this program"));
    if (info.apiVersion >= 6)
        throw DocumentReadException(DocumentReadError::newerVersionRequired, QStringLiteral("The library needs a newer version"));

    // One process per library and device: two would write with the same client id.
    const QString hash = localWorkspaceHash(info.workspaceId, m_url);
    m_lock = std::make_unique<QmLibraryLock>(localDataFolderUrl().toLocalFile() + hash + QStringLiteral(".lock"));
    if (!m_lock->tryLock(2000))
        throw DocumentReadException(DocumentReadError::shouldNotOpen,
                                    QStringLiteral("The library is open in another program (process %1)").arg(m_lock->holderPid()));

    if (info.encryption) {
        bool unlocked = false;
        for (int attempt = 1; !unlocked; ++attempt) {
            const std::optional<QString> typed = password ? password(attempt) : std::nullopt;
            if (!typed)
                throw DocumentReadException(DocumentReadError::internalDatabase, QStringLiteral("The library is locked"));
            unlocked = m_storage->tryUnlock(*typed, *info.encryption);
        }
    }

    const QString databasePath = localDataFolderUrl().toLocalFile() + hash + QStringLiteral("/database-%1.sqlite").arg(SyncStatus::kDatabaseVersion);
    // The local database is a cache of the log: a store file the object store cannot use is
    // rebuilt from the log once; every other error ends the open with its own reason.
    try {
        m_sync = QmSyncManager::make(shared_from_this(), false);
        m_stack = qmSetupCoreDataStack(databasePath, std::make_shared<AppWorkspace>());
    } catch (const QmError &e) {
        m_stack.reset();
        if (!rebuildsLocalDatabase(e))
            throw DocumentReadException(openErrorOf(e), e.message());
        qmLog().info(QStringLiteral("Problem with existing database, fresh full sync: %1").arg(e.message()));
        try {
            m_sync = QmSyncManager::make(shared_from_this(), true);
            m_stack = qmSetupCoreDataStack(databasePath, std::make_shared<AppWorkspace>());
        } catch (const QmError &again) {
            throw DocumentReadException(rebuildsLocalDatabase(again) ? DocumentReadError::internalDatabaseNoRepair : openErrorOf(again),
                                        again.message());
        }
    }
    makePrivate(databasePath);
    removeTmpFolder(); // plain copies left by an earlier session
    {
        std::lock_guard lock(m_stateLock);
        m_provider = std::make_shared<QmContextLibraryProvider>(m_stack->moc(), m_stack->workspace());
    }
    qmSetLibraryEnvironment(m_stack->moc(), std::static_pointer_cast<QmLibraryEnvironment>(shared_from_this()));

    std::weak_ptr<ZEBelvoraLibrary> weak = weak_from_this();
    m_startupObserver = QmNotificationCenter::defaultCenter().addObserver(qm_didFinishStartupSync, this, this, [weak](const QmNotification &) {
        if (auto self = weak.lock(); self && self->libraryState() == LibraryState::initializing)
            self->setLibraryState(LibraryState::ready);
    });
    m_sync->addObservers();
    m_sync->triggerSyncImmediate(QStringLiteral("Initial setup"));
}

void ZEBelvoraLibrary::close()
{
    if (libraryState() == LibraryState::closed)
        return;
    if (!m_sync && !m_stack) { // an open that failed early: only release what it took
        m_storage.reset();
        m_presenter.reset();
        m_lock.reset();
        return;
    }
    setLibraryState(LibraryState::closing);
    m_workQueue->cancelAllOperations();
    m_workQueue->waitUntilAllOperationsAreFinished(30000);
    if (m_startupObserver)
        QmNotificationCenter::defaultCenter().removeObserver(m_startupObserver);
    m_startupObserver = 0;
    if (m_sync) {
        // A running round merges into the main context on this thread: let it finish.
        QElapsedTimer waited;
        waited.start();
        while (!m_sync->waitForRounds(0) && waited.elapsed() < 30000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        m_sync->removeObservers();
    }
    {
        std::lock_guard lock(m_stateLock);
        if (m_provider)
            m_provider->detach();
    }
    if (m_stack)
        m_stack->close();
    m_stack.reset();
    m_sync.reset();
    m_duplicates.removeAll();
    removeTmpFolder();
    assetCache().removeAll();
    m_storage.reset();
    m_presenter.reset();
    m_lock.reset();
    setLibraryState(LibraryState::closed);
    {
        std::lock_guard lock(currentLock);
        if (currentWeak.lock().get() == this || currentWeak.expired())
            currentWeak.reset();
    }
    m_commands->libraryDidClose(); // a rebuild opens the package again from here
}
