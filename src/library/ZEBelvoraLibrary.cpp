/*
 * Builds and tears down the library object and answers for its state, storage, windows, web server
 * and sleep handling. An instance comes from make(), which puts it into a shared_ptr before
 * anything takes a weak reference to it. setLibraryState() stores a new state under its lock and
 * queues the announcement, so readers can see a state before listeners hear of it. Sync commands
 * are passed to m_commands, while accessors that depend on m_sync or m_stack answer none, null or
 * a default as long as these do not exist. Storage and pending encryption are read under a second
 * lock, because workers ask for them too.
 */
#include "library/ZEBelvoraLibrary.h"

#include "assets/create/QmLibraryWriter.h"
#include "model/TaxRate.h"
#include "platform/cloud/QmCloudDownloadScan.h"

#include "foundation/QmDefaults.h"
#include "foundation/QmFiles.h"
#include "foundation/QmLogger.h"
#include "foundation/QmNotificationCenter.h"
#include "foundation/QmNotificationNames.h"
#include "foundation/QmOperationQueue.h"
#include "foundation/QmUID.h"
#include "foundation/UserLogStore.h"
#include "library/QmLibraryTexts.h"
#include "library/QmLoadingStatus.h"
#include "library/QmWebServer.h"
#include "library/ZELibraryGating.h"
#include "library/ZELibraryModules.h"
#include "library/ZELibraryWindowHost.h"
#include "model/DeviceIdentity.h"
#include "model/QmContextLibraryProvider.h"
#include "platform/files/QmLibraryLock.h"
#include "platform/power/QmSleepWatcher.h"
#include "storage/QmSyncPresenter.h"
#include "storage/SyncStatus.h"
#include "sync/QmIntegrityCheck.h"
#include "sync/QmSyncError.h"
#include "sync/QmSyncManager.h"
#include "platform/objectstore/QmObjectStoreError.h"

#include <QDir>
#include <QLocale>

namespace libdetail
{
std::mutex currentLock;
// Weak, so that being the current library does not keep a closed one alive.
std::weak_ptr<ZEBelvoraLibrary> currentWeak;
} // namespace libdetail

namespace
{
// Shared by the whole process, so log lines of two libraries can be told apart; the first one gets
// 0.
std::atomic<qint64> instanceCounter { 0 };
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

std::optional<LibraryState> libraryStateFromInt(int value)
{
    // 3 is the last state, so the bound has to grow with the enum: 2 gives closing, 4 gives none.
    if (value < 0 || value > 3)
        return std::nullopt;
    return LibraryState(value);
}

// failureReason() builds its text key from these names (invalidFormat looks up
// library.error.invalidFormat), so a changed spelling here also needs a changed text key.
QString documentReadErrorName(DocumentReadError error)
{
    switch (error) {
    case DocumentReadError::shouldNotOpen:
        return QStringLiteral("shouldNotOpen");
    case DocumentReadError::invalidFormat:
        return QStringLiteral("invalidFormat");
    case DocumentReadError::newerVersionRequired:
        return QStringLiteral("newerVersionRequired");
    case DocumentReadError::internalDatabase:
        return QStringLiteral("internalDatabase");
    case DocumentReadError::internalDatabaseNoRepair:
        return QStringLiteral("internalDatabaseNoRepair");
    case DocumentReadError::workspaceNotCreated:
        return QStringLiteral("workspaceNotCreated");
    }
    return QString();
}

QString DocumentReadException::failureReason() const
{
    return qmLibraryText(QStringLiteral("library.error.") + documentReadErrorName(readError()));
}

QString DocumentReadException::recoverySuggestion() const
{
    switch (readError()) {
    case DocumentReadError::newerVersionRequired:
        return qmLibraryText(QStringLiteral("library.error.newerVersionRequired.recovery"));
    case DocumentReadError::internalDatabase:
    case DocumentReadError::internalDatabaseNoRepair:
        return qmLibraryText(QStringLiteral("library.error.internalDatabase.recovery"));
    default:
        return QString();
    }
}

QString DocumentReadException::localizedDescription() const
{
    return qmLibraryText(QStringLiteral("library.error.title")) + QLatin1Char('\n') + failureReason();
}

std::shared_ptr<ZEBelvoraLibrary> currentLibrary()
{
    std::lock_guard lock(libdetail::currentLock);
    // The caller gets a strong pointer, so the library cannot be destroyed while it is used. Null
    // when none was set or the last one is gone.
    return libdetail::currentWeak.lock();
}

void qmCreateLibrary(const QString &path, const std::optional<QString> &password)
{
    QmLibraryWriteOptions options;
    options.password = password;
    // Asks for the code, such as EUR, not the symbol.
    const QString currency = QLocale::system().currencySymbol(QLocale::CurrencyIsoCode);
    const QmLibraryWriteResult result = qmWriteNewLibrary(path, currency, defaultTaxRatesForCurrentRegion(), options);
    // The leftovers are discarded before the throw. The outcome of that is ignored, so the caller
    // sees the write error that started it.
    if (!result.ok) {
        (void)qmDiscardFailedLibrary(result);
        throw QmThrowException(result.error);
    }
}

std::shared_ptr<ZEBelvoraLibrary> ZEBelvoraLibrary::make()
{
    return make(DeviceOptions());
}

std::shared_ptr<ZEBelvoraLibrary> ZEBelvoraLibrary::make(DeviceOptions options)
{
    // The constructor is private, so make_shared cannot be used here.
    auto library = std::shared_ptr<ZEBelvoraLibrary>(new ZEBelvoraLibrary(std::move(options)));
    // The web server is made the first time a screen asks for it.
    std::weak_ptr<ZEBelvoraLibrary> weak = library;
    library->m_observers.push_back(QmNotificationCenter::defaultCenter().addObserver(
        qm_startWebServer, library.get(), [weak](const QmNotification &) {
            // A repeated notification does nothing once a server exists. webserverPort() is called
            // for its side effect of making the server, and it refuses while closing.
            if (auto self = weak.lock(); self && !self->m_webserver)
                (void)self->webserverPort();
        }));
    return library;
}

// No shared_ptr owns the object yet, so weak_from_this() is empty in here; whatever needs a weak
// pointer belongs in make().
ZEBelvoraLibrary::ZEBelvoraLibrary(DeviceOptions options)
    : m_options(std::move(options))
    , m_uid(qmUUID().right(20))
    , m_instance(instanceCounter++)
{
    m_commands = std::make_unique<QmSyncCommands>(*this, m_instance, m_uid);
    m_workQueue = std::make_unique<QmOperationQueue>(QStringLiteral("library.work"));
    m_workQueue->setMaxConcurrentOperationCount(1);
    m_userLog = std::make_unique<UserLogStore>();
    qmLog().info(QStringLiteral("#lib init %1.%2").arg(m_instance).arg(m_uid));
    m_userLogHandler = std::make_shared<UserLogHandler>(m_userLog.get());
    QmLogHub::shared().addHandler(m_userLogHandler);
}

ZEBelvoraLibrary::~ZEBelvoraLibrary()
{
    // Covers an owner that let go without closing. weak_from_this() has already expired at this
    // point, so a state change made by this call is logged but not announced.
    close();
    // The handler was given a bare pointer to m_userLog, so it has to leave the hub before the
    // members are destroyed.
    if (m_userLogHandler)
        QmLogHub::shared().removeHandler(m_userLogHandler.get());
    qmLog().info(QStringLiteral("#lib #open #deinit %1.%2").arg(m_instance).arg(m_uid));
    if (const auto reopen = m_commands->reopenLibraryAt())
        qmLog().warning(
            QStringLiteral("#open pending reopen URL still set at deinit: %1").arg(reopen->toString()));
}

QString ZEBelvoraLibrary::tag() const
{
    return QStringLiteral("#lib %1.%2").arg(m_instance).arg(m_uid);
}

QmDefaults &ZEBelvoraLibrary::defaults() const
{
    // The options hold a borrowed pointer: the defaults passed in must outlive the library. The
    // same goes for the loading status below.
    return m_options.defaults ? *m_options.defaults : QmDefaults::standard();
}

QmLoadingStatus &ZEBelvoraLibrary::loadingStatus() const
{
    return m_options.loadingStatus ? *m_options.loadingStatus : QmLoadingStatus::shared();
}

void ZEBelvoraLibrary::didApplyTransaction()
{
    loadingStatus().countTransaction();
}

void ZEBelvoraLibrary::willBuildTextIndex()
{
    loadingStatus().showTextIndexBuild();
}

bool ZEBelvoraLibrary::requestSyncRound(const QString &reason)
{
    // False tells the caller that no round was requested, as before finishRead() has made the sync
    // manager.
    if (!m_sync)
        return false;
    m_sync->triggerSyncImmediate(reason);
    return true;
}

void ZEBelvoraLibrary::doSync()
{
    m_commands->doSync();
}
void ZEBelvoraLibrary::doSyncFull()
{
    m_commands->doSyncFull();
}
void ZEBelvoraLibrary::triggerSyncWindowActive()
{
    m_commands->triggerSyncWindowActive();
}

void ZEBelvoraLibrary::verifyLibraryIntegrity()
{
    // Ignored unless ready. The queue runs one operation at a time, so two quick requests do not
    // overlap.
    if (isReady())
        m_workQueue->addOperation(
            QmIntegrityCheck::operation(std::static_pointer_cast<QmSyncEnvironment>(shared_from_this())));
}

LibraryState ZEBelvoraLibrary::libraryState() const
{
    std::lock_guard lock(m_stateLock);
    return m_state;
}

bool ZEBelvoraLibrary::isClosingOrClosed() const
{
    // Read once so that both comparisons judge the same moment: with two reads, a change from
    // ready to closing between them would answer false.
    const LibraryState s = libraryState();
    return s == LibraryState::closing || s == LibraryState::closed;
}

bool ZEBelvoraLibrary::validateUserInterfaceItem(const QString &action) const
{
    return ZELibraryGating::isEnabled(action, libraryState());
}

void ZEBelvoraLibrary::setLibraryState(LibraryState state)
{
    LibraryState old;
    {
        // Old and new are swapped in one locked step, so the reported pair is a real transition.
        // The lock is released before logging, since code reached from there may call
        // libraryState() and the mutex is not recursive.
        std::lock_guard lock(m_stateLock);
        old = m_state;
        m_state = state;
    }
    qmLog().info(QStringLiteral("#lib state: %1 → %2").arg(libraryStateText(old), libraryStateText(state)));
    std::weak_ptr<ZEBelvoraLibrary> weak = weak_from_this();
    // Queued, so listeners run later on this object's thread and not inside the caller. The values
    // travel with the call: after ready, closing, closed in quick succession the first notice
    // still says closing, although libraryState() already answers closed.
    QMetaObject::invokeMethod(
        this,
        [weak, state, old] {
            if (auto self = weak.lock()) {
                Q_EMIT self->stateChanged(state, old);
                // The states go out as plain integers; libraryStateFromInt() turns them back.
                qmPostNotification(ZELibraryStateDidChange, self.get(),
                    { { ZELibraryStateKey_state, int(state) }, { ZELibraryStateKey_oldState, int(old) } });
            }
        },
        Qt::QueuedConnection);
}

std::shared_ptr<QmStorage> ZEBelvoraLibrary::storage() const
{
    // The pointer is copied under the lock, so a worker keeps its storage alive even if the
    // library drops its own reference meanwhile.
    std::lock_guard lock(m_storageLock);
    return m_storage;
}

std::optional<SyncEncryptionInfo> ZEBelvoraLibrary::pendingEncryption() const
{
    std::lock_guard lock(m_storageLock);
    return m_pendingEncryption;
}

QmManagedObjectContext *ZEBelvoraLibrary::moc() const
{
    return m_stack ? m_stack->moc() : nullptr;
}

std::shared_ptr<const QmLibraryProvider> ZEBelvoraLibrary::libraryProvider() const
{
    // Guarded by the state lock, not by the storage lock.
    std::lock_guard lock(m_stateLock);
    return m_provider;
}

QString ZEBelvoraLibrary::deviceId() const
{
    // The leading :: picks the free function; without it this member would call itself without
    // end.
    return m_options.deviceId.isEmpty() ? ::deviceId() : m_options.deviceId;
}

std::optional<QString> ZEBelvoraLibrary::syncWorkspaceId() const
{
    return m_sync ? std::optional(m_sync->config().workspaceId) : std::nullopt;
}

std::optional<QmAssetNumber> ZEBelvoraLibrary::takeLocalAssetNumber()
{
    if (!m_sync)
        return std::nullopt;
    // Client id and number in one access: they belong together even when the client id changes.
    return m_sync->mutateStatus([](SyncStatus &s) {
        // With the index at 7 this hands out 7 and leaves 8 for the next asset.
        return QmAssetNumber { s.localClientId, s.localAssetIndex++ };
    });
}

QUrl ZEBelvoraLibrary::localDataFolderUrl() const
{
    // The qualified call reaches the base version; an unqualified one would come back to this
    // override.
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

// ---- Windows

void ZEBelvoraLibrary::addWindowController(const std::shared_ptr<ZELibraryWindowHost> &host)
{
    if (host)
        m_windows.push_back(host);
}

void ZEBelvoraLibrary::removeWindowController(const ZELibraryWindowHost *host)
{
    // Also sweeps out windows that are gone. A host calling from its own destructor can no longer
    // be locked, so its entry goes as an expired one.
    std::erase_if(m_windows, [host](const std::weak_ptr<ZELibraryWindowHost> &w) {
        auto s = w.lock();
        return !s || s.get() == host;
    });
}

std::vector<std::shared_ptr<ZELibraryWindowHost>> ZEBelvoraLibrary::windowControllers() const
{
    // Returns a separate list of strong pointers in the order of adding, so a window may be
    // removed or released while the caller loops over it.
    std::vector<std::shared_ptr<ZELibraryWindowHost>> out;
    for (const auto &w : m_windows)
        if (auto s = w.lock())
            out.push_back(std::move(s));
    return out;
}

// ---- Web server

int ZEBelvoraLibrary::webserverPort()
{
    // Nothing is made once closing has begun, so a late request for an address cannot bring back a
    // server that close() stopped. A factory that returns null leaves the port at 0, and the next
    // call tries again.
    if (!m_webserver && !isClosingOrClosed()) {
        if (qmLibraryModuleFactories().webServer)
            m_webserver = qmLibraryModuleFactories().webServer(*this);
        else
            m_webserver = std::make_shared<QmWebServer>(*this);
    }
    return m_webserver ? m_webserver->port() : 0;
}

QString ZEBelvoraLibrary::webserverToken()
{
    // webserverPort() has to run first: it makes the server, and a port above 0 proves that
    // m_webserver is set.
    return webserverPort() > 0 ? m_webserver->token() : QString();
}

QString ZEBelvoraLibrary::webserverAssetUrl(const QString &documentUid, bool original)
{
    const int port = webserverPort();
    if (port <= 0 || documentUid.isEmpty())
        return {};
    // Encoding keeps the uid one path segment: a/b becomes a%2Fb. It must be filled in last,
    // because a later arg() would take the %2 in it for a place marker.
    QString url = QStringLiteral("http://localhost:%1/asset/%2").arg(port).arg(
        QString::fromLatin1(QUrl::toPercentEncoding(documentUid)));
    QStringList query;
    if (const QString token = m_webserver->token(); !token.isEmpty())
        query.append(QStringLiteral("token=") + QString::fromLatin1(QUrl::toPercentEncoding(token)));
    if (original)
        query.append(QStringLiteral("original=true"));
    // Token t1 with original gives ?token=t1&original=true; without a token it is ?original=true.
    if (!query.isEmpty())
        url += QLatin1Char('?') + query.join(QLatin1Char('&'));
    return url;
}

void ZEBelvoraLibrary::stopWebserver()
{
    if (m_webserver && m_webserver->port() > 0)
        m_webserver->stop();
    // Dropped even when it was not running. Unless the library is closing, the next
    // webserverPort() makes a new server.
    m_webserver.reset();
}

// ---- Sleep and wake

void ZEBelvoraLibrary::registerSleepWakeObservers()
{
    // The start-up sequence may run again; a second call keeps the existing watcher and its
    // connections.
    if (m_sleepWatcher)
        return;
    m_sleepWatcher = std::make_unique<QmSleepWatcher>();
    connect(m_sleepWatcher.get(), &QmSleepWatcher::willSleep, this, &ZEBelvoraLibrary::handleWillSleep);
    connect(m_sleepWatcher.get(), &QmSleepWatcher::didWake, this, &ZEBelvoraLibrary::handleDidWake);
    qmLog().info(tag() + QStringLiteral(" sleep/wake observers registered"));
}

void ZEBelvoraLibrary::unregisterSleepWakeObservers()
{
    // Destroying the sender also ends both connections.
    m_sleepWatcher.reset();
}

void ZEBelvoraLibrary::handleWillSleep()
{
    if (libraryState() != LibraryState::ready)
        return;
    int controllers = 0;
    // Adds up what the windows return, so the logged number need not be the number of windows.
    for (const auto &window : windowControllers())
        controllers += window->cancelDelayedWork();
    qmLog().info(
        tag() + QStringLiteral(" willSleep: cancelled delayed performs on %1 controllers").arg(controllers));
}

void ZEBelvoraLibrary::handleDidWake()
{
    if (libraryState() == LibraryState::ready)
        qmLog().info(tag() + QStringLiteral(" didWake"));
}

bool ZEBelvoraLibrary::directoryNeedsCloudDownload() const
{
    // Before a read has set the address the answer is false, and no empty path is scanned.
    return !m_url.isEmpty() && qmDirectoryNeedsCloudDownload(m_url.toLocalFile());
}
