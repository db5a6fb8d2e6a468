#include "library/ZEBelvoraLibrary.h"

#include "library/QmLibraryMigrate.h"
#include "library/QmSampleData.h"

#include "assets/QmAssetLibrary.h"
#include "foundation/AppInfo.h"
#include "foundation/QmDefaults.h"
#include "foundation/QmLibraryProvider.h"
#include "foundation/QmLogger.h"
#include "foundation/QmNotificationCenter.h"
#include "foundation/QmNotificationNames.h"
#include "foundation/QmOperationQueue.h"
#include "foundation/ZEUndoManager.h"
#include "library/QmLibraryErrors.h"
#include "library/QmLibraryMigrate.h"
#include "library/QmLibraryTexts.h"
#include "library/QmLoadingStatus.h"
#include "library/QmUnlockRequest.h"
#include "library/ZELibraryModules.h"
#include "library/ZELibraryWindowHost.h"
#include "model/DocumentSchema.h"
#include "model/QmContextLibraryProvider.h"
#include "platform/files/QmLibraryLock.h"
#include "platform/objectstore/QmObjectStoreError.h"
#include "storage/QmSyncPresenter.h"
#include "storage/SyncStatus.h"
#include "sync/QmSyncError.h"
#include "sync/QmSyncManager.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPointer>
#include <QThread>
#include <QThreadPool>
#include <QWindow>

#include <algorithm>

namespace libdetail
{
extern std::mutex currentLock;
extern std::weak_ptr<ZEBelvoraLibrary> currentWeak;
} // namespace libdetail

namespace
{
// The local database holds plain copies of an encrypted library's records: owner only.
void makePrivate(const QString &databasePath)
{
    for (const QString &suffix : { QString(), QStringLiteral("-wal"), QStringLiteral("-shm") })
        if (QFile::exists(databasePath + suffix))
            QFile::setPermissions(databasePath + suffix, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

QString displayPath(const QString &path)
{
    const QString cloud = QStringLiteral("com~apple~CloudDocs");
    if (const qsizetype at = path.indexOf(cloud); at >= 0)
        return QStringLiteral("iCloud Drive") + path.mid(at + cloud.size());
    const QString home = QDir::homePath();
    if (!home.isEmpty() && path.startsWith(home))
        return QChar(0x02DC) + path.mid(home.size());
    return path;
}

const QString kLoadDurations = QStringLiteral("libraryLoadDurations");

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
} // namespace

ZEBelvoraLibrary::NextStep ZEBelvoraLibrary::read(const QUrl &packageUrl, bool queueNext)
{
    QmFileSystem &fs = m_options.fileSystem ? *m_options.fileSystem : *QmFileSystem::local();
    const QString path = packageUrl.isLocalFile() ? QDir::cleanPath(packageUrl.toLocalFile()) : QString();
    if (path.isEmpty() || !fs.isFolder(path)) {
        qmLog().error(tag() + QStringLiteral(" read no fileURL"));
        throw DocumentReadException(DocumentReadError::invalidFormat,
            QStringLiteral("Not a library folder: %1").arg(packageUrl.toString()));
    }
    m_url = QUrl::fromLocalFile(path + QLatin1Char('/'));
    m_loadStartMs = QDateTime::currentMSecsSinceEpoch();
    qmLog().user(QStringLiteral("Opening library at %1").arg(displayPath(path)));

    m_presenter = std::make_shared<QmSyncPresenter>(m_url);
    auto storage = m_options.storageFactory ? m_options.storageFactory(weak_from_this())
                                            : std::make_shared<QmStorageFileCoordinator>(weak_from_this());
    storage->setDeviceId(deviceId());
    if (m_options.fileSystem)
        storage->setFileSystem(m_options.fileSystem);
    {
        std::lock_guard lock(m_storageLock);
        m_storage = storage;
    }
    {
        std::lock_guard lock(libdetail::currentLock);
        libdetail::currentWeak = weak_from_this();
    }
    qmLog().info(tag() + QStringLiteral(" read %1").arg(m_url.toString()));

    if (fs.isFile(QDir(path).filePath(QStringLiteral("Database.sqlite")))) {
        if (const auto &ask = qmLibraryModuleFactories().askToMigrateOldLibrary)
            ask(m_url);
        else
            qmMigrationBelvora1(m_url);
        throw QmUserCancelledError();
    }
    const SyncInfoFile info = storage->readInfoFile(); // its error goes to the caller as it is
    qmLog().user(
        QStringLiteral("info.json:\napiVersion = %1\ncreateDate = %2\nworkspaceId = %3\nencryption = %4")
            .arg(info.apiVersion)
            .arg(QDateTime::fromSecsSinceEpoch(info.createDate, Qt::UTC).toString(Qt::ISODate))
            .arg(info.workspaceId)
            .arg(info.encryption && info.encryption->algorithm ? *info.encryption->algorithm
                                                               : QStringLiteral("none")));
    if (info.workspaceId.isEmpty())
        throw DocumentReadException(
            DocumentReadError::invalidFormat, QStringLiteral("The workspace id is empty"));
    if (info.workspaceType != QLatin1String("belvora2"))
        throw DocumentReadException(DocumentReadError::invalidFormat,
            QStringLiteral("Not a library of this program: %1").arg(info.workspaceType));
    if (info.apiVersion >= 6)
        throw DocumentReadException(
            DocumentReadError::newerVersionRequired, QStringLiteral("apiVersion %1").arg(info.apiVersion));

    // One process per library and device: two would write with the same client id.
    const QString hash = localWorkspaceHash(info.workspaceId, m_url);
    m_lock = std::make_unique<QmLibraryLock>(
        localDataFolderUrl().toLocalFile() + hash + QStringLiteral(".lock"));
    if (!m_lock->tryLock(2000))
        throw DocumentReadException(DocumentReadError::shouldNotOpen,
            QStringLiteral("The library is open in another program (process %1)").arg(m_lock->holderPid()));

    const NextStep next = info.encryption ? NextStep::unlock : NextStep::finishRead;
    {
        std::lock_guard lock(m_storageLock);
        m_info = info;
        if (info.encryption)
            m_pendingEncryption = info.encryption;
    }
    if (queueNext) {
        std::shared_ptr<ZEBelvoraLibrary> self = shared_from_this();
        qmRunOnMainThread([self, next] {
            if (next == NextStep::unlock)
                self->unlockLibrary();
            else
                self->continueWithFinishRead();
        });
    }
    return next;
}

namespace
{
struct HandedOverPassword {
    QString path;
    QString password;
};

std::mutex handOverLock;
std::optional<HandedOverPassword> handedOver;

QString comparablePath(const QString &path)
{
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(path) : canonical;
}

std::optional<QString> takeHandedOverPassword(const QUrl &url)
{
    std::lock_guard lock(handOverLock);
    if (!handedOver || url.isEmpty() || handedOver->path != comparablePath(url.toLocalFile()))
        return std::nullopt;
    std::optional<QString> password = std::move(handedOver->password);
    handedOver.reset();
    return password;
}
} // namespace

void qmHandOverLibraryPassword(const QString &path, const QString &password)
{
    std::lock_guard lock(handOverLock);
    if (password.isEmpty())
        handedOver.reset();
    else
        handedOver = HandedOverPassword { comparablePath(path), password };
}

void ZEBelvoraLibrary::unlockLibrary()
{
    if (isClosingOrClosed())
        return;
    qmLog().user(QStringLiteral("Library is encrypted, requesting password"));
    qmLog().info(tag() + QStringLiteral(" unlock library requested"));
    const auto windows = windowControllers();
    if (windows.empty()) {
        qmLog().error(tag() + QStringLiteral(" no window controller for unlock"));
        qmReportLibraryError(DocumentReadException(
            DocumentReadError::internalDatabase, QStringLiteral("no window for the password form")));
        close();
        return;
    }
    const auto encryption = pendingEncryption();
    if (!encryption) {
        qmLog().error(tag() + QStringLiteral(" no pending encryption for unlock"));
        qmReportLibraryError(DocumentReadException(
            DocumentReadError::internalDatabase, QStringLiteral("no pending encryption")));
        close();
        return;
    }
    if (std::optional<QString> password = takeHandedOverPassword(m_url)) {
        // The user set this password a moment ago: asking for it again would only puzzle. The key
        // is derived on a worker as the form would; the form shows only when that fails.
        qmLog().info(tag() + QStringLiteral(" unlocking with the password just set"));
        std::weak_ptr<ZEBelvoraLibrary> weak = weak_from_this();
        QThreadPool::globalInstance()->start([weak, encryption = *encryption, password = *password] {
            bool unlocked = false;
            if (const std::shared_ptr<ZEBelvoraLibrary> self = weak.lock())
                unlocked = self->tryUnlock(password, encryption);
            qmRunOnMainThread([weak, unlocked] {
                const std::shared_ptr<ZEBelvoraLibrary> self = weak.lock();
                if (!self || self->isClosingOrClosed())
                    return;
                if (unlocked)
                    self->continueWithFinishRead();
                else
                    self->unlockLibrary();
            });
        });
        return;
    }
    qmLog().info(QStringLiteral("#startup Show password overlay"));
    windows.front()->showUnlockForm(std::make_shared<QmUnlockRequest>(weak_from_this(), *encryption));
}

bool ZEBelvoraLibrary::tryUnlock(const QString &password, const SyncEncryptionInfo &encryption)
{
    std::shared_ptr<QmStorage> s = storage();
    if (!s) {
        qmLog().error(tag() + QStringLiteral(" no storage during unlock"));
        return false;
    }
    if (isClosingOrClosed())
        return false;
    if (!s->tryUnlock(password, encryption))
        return false;
    std::lock_guard lock(m_storageLock);
    // Closed while the key was derived: the key must not stay in a storage nobody uses.
    if (isClosingOrClosed() || m_storage != s) {
        s->setEncryptionKey(QByteArray());
        return false;
    }
    m_pendingEncryption.reset();
    return true;
}

void ZEBelvoraLibrary::continueWithFinishRead()
{
    if (isClosingOrClosed())
        return;
    try {
        finishRead();
    } catch (const std::exception &e) {
        qmLog().error(QStringLiteral("#lib finishRead failed: %1").arg(QString::fromUtf8(e.what())));
        qmReportLibraryError(e);
        close();
    }
}

std::unique_ptr<QmCoreDataStack> ZEBelvoraLibrary::setupStack(const QString &path)
{
    return m_options.stackFactory ? m_options.stackFactory(path, std::make_shared<AppWorkspace>())
                                  : qmSetupCoreDataStack(path, std::make_shared<AppWorkspace>());
}

void ZEBelvoraLibrary::finishRead()
{
    if (isClosingOrClosed())
        return;
    if (m_url.isEmpty()) {
        qmLog().error(tag() + QStringLiteral(" read no fileURL"));
        throw DocumentReadException(DocumentReadError::invalidFormat, QStringLiteral("no package"));
    }
    if (m_sync)
        return; // finished already
    QmLoadingStatus &status = loadingStatus();
    qmLog().info(QStringLiteral("#startup Loading library contents (Overlay start)"));
    qmLog().user(QStringLiteral("Loading library contents"));
    status.setMessage(qmLibraryText(QStringLiteral("overlay.loading.sync")));

    std::weak_ptr<ZEBelvoraLibrary> weak = weak_from_this();
    m_observers.push_back(QmNotificationCenter::defaultCenter().addObserver(
        qm_didFinishStartupSync, this, this, [weak](const QmNotification &) {
            if (auto self = weak.lock())
                self->didFinishStartupSync();
        }));

    std::shared_ptr<QmSyncManager> sync;
    try {
        sync = QmSyncManager::make(shared_from_this(), false);
    } catch (const QmError &e) {
        throw DocumentReadException(openErrorOf(e), e.message());
    }
    const QString databasePath = localDataFolderUrl().toLocalFile()
        + localWorkspaceHash(sync->config().workspaceId, m_url)
        + QStringLiteral("/database-%1.sqlite").arg(SyncStatus::kDatabaseVersion);
    qmLog().info(QStringLiteral("databaseURL=%1").arg(databasePath));
    status.setMessage(qmLibraryText(QStringLiteral("overlay.loading.database")));
    // The local database is a cache of the log: a store file the object store cannot use is
    // rebuilt from the log once; every other error ends the open with its own reason.
    try {
        m_stack = setupStack(databasePath);
    } catch (const QmError &e) {
        m_stack.reset();
        if (!rebuildsLocalDatabase(e))
            throw DocumentReadException(DocumentReadError::internalDatabase, e.message());
        qmLog().info(QStringLiteral("Problem with existing database, fresh full sync: %1").arg(e.message()));
        try {
            sync = QmSyncManager::make(shared_from_this(), true);
            m_stack = setupStack(databasePath);
        } catch (const QmError &again) {
            m_stack.reset();
            throw DocumentReadException(rebuildsLocalDatabase(again) ? DocumentReadError::internalDatabaseNoRepair : openErrorOf(again),
                                        again.message());
        }
    }
    if (!m_stack || !m_stack->moc())
        throw DocumentReadException(DocumentReadError::internalDatabase, QStringLiteral("no context"));
    makePrivate(databasePath);
    removeTmpFolder(); // plain copies left by an earlier session
    {
        std::lock_guard lock(m_stateLock);
        m_provider = std::make_shared<QmContextLibraryProvider>(m_stack->moc(), m_stack->workspace());
    }
    qmSetLibraryEnvironment(m_stack->moc(), std::static_pointer_cast<QmLibraryEnvironment>(shared_from_this()));
    m_sync = sync;
    {
        std::lock_guard lock(m_storageLock);
        m_store = m_stack->store();
    }

    qmLog().info(QStringLiteral("#startup Setting up sync observers"));
    m_sync->addObservers();
    qmLog().info(tag() + QStringLiteral(" read doc load"));

    QmNotificationCenter &center = QmNotificationCenter::defaultCenter();
    m_observers.push_back(center.addObserver(qm_shouldSaveDocument, this, [weak](const QmNotification &) {
        if (auto self = weak.lock(); self && self->isReady())
            (void)self->saveDocument();
    }));
    m_observers.push_back(
        center.addObserver(qm_shouldCheckDocumentCount, this, [weak](const QmNotification &) {
            if (auto self = weak.lock())
                self->handleDocumentsCount();
        }));
    m_observers.push_back(center.addObserver(qm_didChangeCurrencyUsed, this, [weak](const QmNotification &) {
        if (auto self = weak.lock())
            self->invalidateUsedCurrenciesCache();
    }));

    status.setMessage(qmLibraryText(QStringLiteral("overlay.loading.modules")));
    qmLog().info(QStringLiteral("#startup Initializing modules"));
    makeModules();

    qmLog().info(QStringLiteral("#startup Library read complete, waiting for initial sync"));
    // Reset before the round is asked for: the round counts into the status from its own thread.
    status.reset();
    m_sync->triggerSyncImmediate(QStringLiteral("Initial setup"));

    // Another device's changes are fetched as soon as the user comes back to a window.
    if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        m_focusConnection
            = connect(app, &QGuiApplication::focusWindowChanged, this, [this](QWindow *focused) {
                  if (focused && !isClosingOrClosed())
                      triggerSyncWindowActive();
              });
    if (const auto &fake = qmLibraryModuleFactories().processPendingFakeData)
        fake(*this);
    else
        qmProcessPendingFakeData(*this);
}

void ZEBelvoraLibrary::makeModules()
{
    const ZELibraryModuleFactories &f = qmLibraryModuleFactories();
    m_importModule = f.importModule ? f.importModule(*this) : nullptr;
    if (!m_importModule)
        m_importModule = std::make_shared<ZEMinimalImport>();
    qmLog().info(QStringLiteral("#startup Import module initialized"));
    if (f.processPendingImports)
        f.processPendingImports(*this, *m_importModule);
    if (f.report)
        m_report = f.report(*this);
    qmLog().info(QStringLiteral("#startup Report module initialized"));
    if (f.exporter)
        m_exporter = f.exporter(*this);
    if (f.sources) {
        auto sources = f.sources(*this);
        std::lock_guard lock(m_storageLock);
        m_sources = std::move(sources);
    }
    qmLog().info(QStringLiteral("#startup Sources module initialized (not yet started)"));
}

void ZEBelvoraLibrary::open(const QUrl &packageUrl, const PasswordProvider &password)
{
    if (read(packageUrl, false) == NextStep::unlock) {
        const SyncEncryptionInfo encryption = *pendingEncryption();
        for (int attempt = 1;; ++attempt) {
            const std::optional<QString> typed = password ? password(attempt) : std::nullopt;
            if (!typed)
                throw DocumentReadException(
                    DocumentReadError::internalDatabase, QStringLiteral("The library is locked"));
            if (tryUnlock(*typed, encryption))
                break;
        }
    }
    finishRead();
}

void ZEBelvoraLibrary::showICloudDownloadDialog()
{
    if (!qmIsMainThread()) {
        std::weak_ptr<ZEBelvoraLibrary> weak = weak_from_this();
        qmRunOnMainThread([weak] {
            if (auto self = weak.lock())
                self->showICloudDownloadDialog();
        });
        return;
    }
    if (isClosingOrClosed())
        return;
    const auto windows = windowControllers();
    if (m_url.isEmpty() || windows.empty()) {
        qmLog().error(tag() + QStringLiteral(" no window controller for iCloud download"));
        qmReportLibraryError(DocumentReadException(
            DocumentReadError::internalDatabase, QStringLiteral("no window for the download sheet")));
        close();
        return;
    }
    QmLogger(QmLogHub::shared(), foundation::helpURL(QStringLiteral("icloud")))
        .user(QStringLiteral("Downloading iCloud files for library"));
    std::weak_ptr<ZEBelvoraLibrary> weak = weak_from_this();
    std::weak_ptr<ZELibraryWindowHost> window = windows.front();
    qmLog().info(QStringLiteral("#startup Show download overlay"));
    windows.front()->showCloudDownload(
        m_url,
        [weak, window] {
            qmLog().info(QStringLiteral("#lib iCloud download complete, finishing library load"));
            qmRunOnMainThread([weak, window] {
                auto self = weak.lock();
                if (self && !self->windowControllers().empty())
                    self->windowControllers().front()->finishLoading();
                else if (auto w = window.lock()) {
                    qmLog().warning(
                        QStringLiteral("#lib Library released during iCloud download, removing overlay"));
                    w->finishLoading();
                }
                if (self)
                    qmPostNotification(qm_didFinishStartupSync, self.get(), {});
            });
        },
        [weak, window] {
            QmLogger(QmLogHub::shared(), foundation::helpURL(QStringLiteral("icloud")))
                .user(QStringLiteral("iCloud download cancelled, closing library"));
            qmLog().info(QStringLiteral("#lib iCloud download cancelled by user"));
            if (auto self = weak.lock())
                self->close();
            else if (auto w = window.lock()) {
                qmLog().warning(
                    QStringLiteral("#lib Library released during iCloud download cancel, closing window"));
                w->closeWindow();
            }
        });
}

// ---- Start-up sequence

void ZEBelvoraLibrary::didFinishStartupSync()
{
    if (isClosingOrClosed())
        return;
    qmLog().info(QStringLiteral("#startup Initial sync completed"));
    recordLoadDuration();
    QmManagedObjectContext *context = moc();
    // Marks left by an earlier run: cleared before its cut-off imports are queued again, and only
    // while no import of this run has started (a later pass would clear a running import's mark).
    if (context && (!m_importModule || m_importModule->importQueue().isSuspended())) {
        const QList<QmManagedObject *> busy
            = context->qmFetch(DocumentSchema::kEntity, QmKey(QStringLiteral("busy")).isTrue());
        if (!busy.isEmpty()) {
            qmLog().info(QStringLiteral("#startup Fixing %1 documents stuck in busy state").arg(busy.size()));
            for (QmManagedObject *document : busy)
                document->setValue(QStringLiteral("busy"), false);
            (void)context->qmSaveAndHandleError();
        }
    }
    if (m_importModule)
        m_importModule->finishInterruptedImports();
    if (context) {
        handleDocumentsCount();
        qmLog().info(QStringLiteral("#startup Document count: %1").arg(count()));
    }
    setLibraryState(LibraryState::ready);
    qmLog().info(QStringLiteral("#startup Library state set to ready"));
    registerSleepWakeObservers();
    startImportModule();
    startObservedFolders();
    // The report walks the package folder: written from a worker, and only when debugging (its
    // extra work beside the start-up round is not worth it otherwise; support asks for it itself).
    if (!qmDebugMode()) {
        qmLog().info(QStringLiteral("#startup Startup sequence complete"));
        return;
    }
    std::weak_ptr<ZEBelvoraLibrary> weak = weak_from_this();
    m_workQueue->addOperation([weak] {
        if (auto self = weak.lock(); self && !self->isClosingOrClosed())
            qmLog().info(
                QStringLiteral("#startup Startup sequence complete, library=%1").arg(self->libraryInfo()));
    });
}

void ZEBelvoraLibrary::handleDocumentsCount()
{
    QmManagedObjectContext *context = moc();
    if (!context)
        return;
    const qint64 count = context->qmCount(DocumentSchema::kEntity,
        QmKey(QStringLiteral("deleted_")).isNotTrue() && QmKey(QStringLiteral("archived")).isNotTrue());
    // The main area swaps between its "no documents" screen and the list on this count.
    if (m_count.exchange(count) != count && isReady())
        qmPostNotification(qm_didChangeDocumentCount, this, { { QStringLiteral("count"), count } });
}

void ZEBelvoraLibrary::recordLoadDuration()
{
    if (!m_loadStartMs)
        return;
    const qint64 nowMs = QDateTime::currentMSecsSinceEpoch();
    const double duration = double(nowMs - *m_loadStartMs) / 1000.0;
    m_loadStartMs.reset();
    QVariantList kept;
    for (const QVariant &entry : defaults().value(kLoadDurations).toList())
        if (entry.toList().size() >= 2)
            kept << entry;
    kept << QVariant(QVariantList { double(nowMs) / 1000.0, duration });
    while (kept.size() > 3)
        kept.removeFirst();
    defaults().setValue(kLoadDurations, kept);
    qmLog().info(QStringLiteral("#startup Load duration: %1s").arg(duration, 0, 'f', 1));
}

QList<std::pair<double, double>> ZEBelvoraLibrary::loadDurations() const
{
    QList<std::pair<double, double>> out;
    for (const QVariant &entry : defaults().value(kLoadDurations).toList()) {
        const QVariantList pair = entry.toList();
        if (pair.size() >= 2)
            out.append({ pair[0].toDouble(), pair[1].toDouble() });
    }
    return out;
}

void ZEBelvoraLibrary::startImportModule()
{
    if (!m_importModule) {
        qmLog().warning(QStringLiteral("#startup Import module not available"));
        return;
    }
    qmLog().info(QStringLiteral("#startup Starting import module"));
    QmOperationQueue &queue = m_importModule->importQueue();
    if (queue.isSuspended())
        queue.setSuspended(false);
    if (m_stack && m_stack->undoManager())
        m_stack->undoManager()->removeAllActions();
    // Four at a time, or one per core where there are more: imports recognise scans on every core
    // while only four of them do their other work at once (the import's own work slots).
    queue.setMaxConcurrentOperationCount(std::max(4, QThread::idealThreadCount()));
    qmLog().info(QStringLiteral("#startup Import module started, maxConcurrent=%1")
                     .arg(queue.maxConcurrentOperationCount()));
}

void ZEBelvoraLibrary::startObservedFolders()
{
    if (!m_sources) {
        qmLog().warning(QStringLiteral("#startup Sources module not available"));
        return;
    }
    qmLog().info(QStringLiteral("#startup Starting observed folders"));
    m_sources->startAll();
    qmLog().info(QStringLiteral("#startup Observed folders started"));
}
