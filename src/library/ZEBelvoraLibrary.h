#pragma once

#include "assets/DuplicateCache.h"
#include "assets/QmAssetLibrary.h"
#include "foundation/QmLibraryProvider.h"
#include "library/ZETreeObject.h"
#include "model/BelvoraModel.h"
#include "storage/QmStorage.h"
#include "storage/SyncInfoFile.h"
#include "sync/QmSyncCommands.h"
#include "sync/QmSyncEnvironment.h"

#include <QObject>
#include <QUrl>
#include <QVariant>

#include <vector>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class QmSyncManager;
class QmDefaults;
class QmLoadingStatus;
class QmSyncPresenter;
class QmLibraryLock;
class UserLogStore;
class QmLogHandler;
class QmContextLibraryProvider;
class QmOperationQueue;
class QmSleepWatcher;
class SettingsSchema;
class LocalSchema;
class ZELibraryWindowHost;
class ZEImportModule;
class ZESourcesModule;
class ZEExportModule;
class ZEReportModule;
class QmWebServerModule;

enum class LibraryState { initializing = 0, ready = 1, closing = 2, closed = 3 };
QString libraryStateText(LibraryState state);
// The state of an integer, none outside 0..3.
std::optional<LibraryState> libraryStateFromInt(int value);

// Why a library could not be opened. As an error its code is the case's number (the document
// controller leaves errors of code 1 unshown).
enum class DocumentReadError {
    shouldNotOpen = 0, // open in another program on this device
    invalidFormat = 1, // no package, empty workspace id, foreign workspace type
    newerVersionRequired = 2, // apiVersion 6 or higher
    internalDatabase = 3, // no window for the password form or the download sheet; no pending
                          // encryption or storage at unlock; the database's model is missing
    internalDatabaseNoRepair = 4, // the database could not be added, and the rebuild failed too
    workspaceNotCreated = 5,
};
// "shouldNotOpen", "invalidFormat", ...: the key suffix of the texts.
QString documentReadErrorName(DocumentReadError error);

// A DocumentReadError with the texts the user sees: the description is the text of
// "library.error.title", the failure reason that of "library.error.<case>", the recovery suggestion
// that of "library.error.newerVersionRequired.recovery" or "library.error.internalDatabase.recovery"
// (for both database cases), none for the others. message() keeps the technical reason for the log.
class DocumentReadException : public QmError
{
public:
    DocumentReadException(DocumentReadError error, QString message)
        : QmError(QStringLiteral("DocumentReadError"), int(error), std::move(message))
    {
    }
    DocumentReadError readError() const { return DocumentReadError(code()); }
    QString failureReason() const;
    QString recoverySuggestion() const;
    // The description line and the failure reason, as the alert shows them.
    QString localizedDescription() const;
};

// The read ended without an error for the user to see: the user cancelled (the migration question
// of a version-1 library was asked instead).
class QmUserCancelledError : public QmError
{
public:
    QmUserCancelledError()
        : QmError(QStringLiteral("NSCocoaErrorDomain"), 3072, QStringLiteral("user cancelled"))
    {
    }
};

// The open library: owns the storage with its key, the presenter, the sync manager, the local
// database with its main context, the duplicate cache, the modules (import queue, watched folders,
// export, report, web server) and the user-visible log, and runs the open, start-up and close
// sequences. It sets no process-wide hook: its contexts carry it as their library environment.
// The last one opened is reachable through currentLibrary(), for the application.
//
// Made with make() on the GUI thread; every member is for the GUI thread unless it says otherwise.
//
// Opening runs in stages, each queued on the GUI thread after the one before, so that the window
// exists before the next step needs it:
//
//   read(url)                  checks the package and makes storage and presenter (throws)
//     -> unlockLibrary()       encrypted: the first window host shows the password form; the
//                              key is derived on a worker (QmUnlockRequest)
//     -> continueWithFinishRead()  runs finishRead(); a failure is reported (qmReportLibraryError) and the
//                              library closed
//        finishRead()          sync manager, database (rebuilt once when the store cannot be added),
//                              observers, modules, loading-status reset, the start-up round
//   qm_didFinishStartupSync -> didFinishStartupSync(): load duration, busy repair, count, ready,
//                              sleep/wake observers, import queue resumed (4 at a time), watched
//                              folders
//
// open(url, password) runs the same stages at once on the calling thread without a window: for the
// command line and tests. Every stage after the read does nothing once the library is closing.
class ZEBelvoraLibrary : public QObject,
                         public QmSyncEnvironment,
                         public QmStorageEnvironment,
                         public QmAssetLibrary,
                         public QmSyncCommandsHost,
                         public QmLibraryEnvironment,
                         public std::enable_shared_from_this<ZEBelvoraLibrary>
{
    Q_OBJECT
public:
    // Where this device keeps its data and how it reaches the package; the defaults are the
    // program's own. Tests run several simulated devices in one process with their own options.
    struct DeviceOptions {
        QUrl dataFolder; // per-device folders of libraries; default <support>/data/
        QString deviceId; // default: the user default "did"
        // Makes the storage of the package; default a QmStorageFileCoordinator.
        std::function<std::shared_ptr<QmStorage>(std::weak_ptr<QmStorageEnvironment>)> storageFactory;
        // Every file operation on the package and this device's folder of it goes through this
        // file system; default the machine's own (tests put a fault-injecting one in between).
        std::shared_ptr<QmFileSystem> fileSystem;
        // A fresh build saves every this many records; none: the sync engine's default.
        std::optional<int> freshBuildBatchRecords;
        std::optional<int> largeRoundTransactions; // see QmSyncEnvironment::largeRoundTransactions
        // Asked after each saved batch of a fresh build; false ends the round there (tests).
        std::function<bool(int savedBatches)> continueFreshBuild;
        // Sets up the local database; default qmSetupCoreDataStack (tests inject failures).
        std::function<std::unique_ptr<QmCoreDataStack>(const QString &path, AppWorkspacePtr)> stackFactory;
        // Where the start-up sequence keeps the last load durations; default the standard defaults.
        QmDefaults *defaults = nullptr;
        // The loading status the opening steps and the start-up round write; default the shared one.
        QmLoadingStatus *loadingStatus = nullptr;
    };
    static std::shared_ptr<ZEBelvoraLibrary> make();
    static std::shared_ptr<ZEBelvoraLibrary> make(DeviceOptions options);
    ~ZEBelvoraLibrary() override;

    // Asks for the password of an encrypted library; none cancels. Called on the GUI thread,
    // again after a wrong password (attempt counts from 1).
    using PasswordProvider = std::function<std::optional<QString>(int attempt)>;

    // ---- Opening ---------------------------------------------------------------------------
    // What comes after a successful read.
    enum class NextStep { finishRead, unlock };
    // The read: no heavy work. Checks the package (folder, no version-1 "Database.sqlite" file at
    // the top, info.json readable, workspace type "belvora2", non-empty workspace id, apiVersion
    // below 6), takes this device's lock of the library, makes storage and presenter and becomes
    // the current library. With queueNext it queues unlockLibrary() or continueWithFinishRead()
    // on the GUI thread. Throws DocumentReadException (invalidFormat, newerVersionRequired,
    // shouldNotOpen), the storage's error of an unreadable info.json unchanged, or
    // QmUserCancelledError after the migration question of a version-1 library. A failed read
    // leaves the library initializing; drop it (close() is safe too).
    NextStep read(const QUrl &packageUrl, bool queueNext = true);
    // Shows the password form through the first window host. Without a host, or without pending
    // encryption: the internalDatabase error is shown and the library closed.
    void unlockLibrary();
    // The derivation and check of a password; true when the key is now in the storage. Any thread
    // but the GUI thread (it takes as long as the key derivation). A right password typed after the
    // library began closing leaves no key behind and answers false.
    [[nodiscard]] bool tryUnlock(const QString &password, const SyncEncryptionInfo &encryption);
    std::optional<SyncEncryptionInfo> pendingEncryption() const;
    // finishRead(); when it throws, logs "#lib finishRead failed: ", shows the error and closes.
    void continueWithFinishRead();
    // The loading steps; throws DocumentReadException (invalidFormat without a package;
    // internalDatabase when the model is missing or no context came out; internalDatabaseNoRepair
    // when the store could not be added and the rebuild failed too) or the sync manager's error.
    // Only QmObjectStoreError ProblemsWithStore rebuilds. Nothing when closing or closed.
    void finishRead();
    // The headless path: read, unlock with `password` (asked again after a wrong one, until it
    // gives none: then internalDatabase is thrown), finishRead. The library becomes ready when the
    // start-up round has finished. Throws what the stages throw; the library is then not closed.
    void open(const QUrl &packageUrl, const PasswordProvider &password = {});
    // The first window host shows the download sheet (the start-up round found package files still
    // in the cloud); its completion posts qm_didFinishStartupSync. Without a host: internalDatabase
    // shown and closed.
    void showICloudDownloadDialog();
    // The start-up sequence (qm_didFinishStartupSync): records the load duration (once), clears
    // the busy flag of documents left busy, counts the documents, becomes ready, registers the
    // sleep/wake observers, resumes the import queue (four at a time) and starts the watched
    // folders. Safe to run again.
    void didFinishStartupSync();

    // ---- Windows ---------------------------------------------------------------------------
    // The library's windows, held weakly, first added first. The first shows password form and
    // download sheet; all are prepared and closed by the close sequence.
    void addWindowController(const std::shared_ptr<ZELibraryWindowHost> &host);
    void removeWindowController(const ZELibraryWindowHost *host);
    std::vector<std::shared_ptr<ZELibraryWindowHost>> windowControllers() const;
    // A window's close button: refused (false, with the "l.closeButImport" alert queued) while the
    // import queue holds operations, and refused with the save error shown when the save fails.
    bool windowShouldClose();

    // ---- Closing ---------------------------------------------------------------------------
    // The close sequence, in this order: closing; sleep/wake observers off; import queue cancelled
    // and given 2 s; window-active trigger and sync observers off (writes the sync status); windows
    // prepared; context saved (a failed save is shown and the sequence goes on) and detached, the
    // settings records and the duplicate cache dropped; web server stopped; modules dropped; the
    // user-log handler removed; closed; windows closed; current library cleared; a pending reopen
    // (rebuild) scheduled. Imports still running after the 2 s keep the detached database alive
    // until the queue has drained, and their saves fail with an error. Idempotent; a library whose
    // opening stopped halfway closes the same way.
    void close();

    // ---- Saving, settings, reference numbers -----------------------------------------------
    // Commits the windows' pending edits and saves the main context (the sync manager turns it
    // into a transaction). False when the save failed (logged); true also without a context.
    bool saveDocument();
    // The shared and this device's settings records, found or made on first use and kept until
    // close. GUI thread only: on another thread they answer null with a warning; workers read
    // settings with sharedSetting()/localSetting().
    SettingsSchema *settingsShare();
    LocalSchema *settingsLocal();
    // A setting as last saved (the store's snapshot); any thread. Invalid when there is none.
    QVariant sharedSetting(const QString &key) const;
    QVariant localSetting(const QString &key) const;
    // The reference number the next confirmed document gets: the template "sTemplateReference"
    // rendered with "counter" (sReferenceCounter, 1 without settings) and "today".
    QString nextReferenceNumber();
    // Advances the counter after a number was used, and saves. referenceNumberChanged() follows.
    void updateNextReferenceNumber();
    // The package's name without its extension; "Belvora" without a package.
    QString displayName() const;

    // ---- Derived information ---------------------------------------------------------------
    // The default currency, the foreign currencies of confirmed, live documents (sorted), "---",
    // and the fixed table of 321 codes; entries are {"name": code}.
    QVariantList supportedCurrencies();
    void invalidateUsedCurrenciesCache();
    static const QStringList &currencyCodeTable();
    // The diagnostic report (counts, sizes, info file, load durations), "key = value" lines. Reads
    // the file system: call it off the GUI thread (any thread).
    QString libraryInfo() const;
    // The number of live documents (set by the start-up sequence and the count check). Any thread.
    qint64 count() const { return m_count.load(); }
    // The last three load durations, oldest first: (seconds since 1970, seconds).
    QList<std::pair<double, double>> loadDurations() const;

    // ---- Actions, modules, sleep -------------------------------------------------------------
    // Whether a library action may run now (ZELibraryGating). Any thread.
    bool validateUserInterfaceItem(const QString &action) const;
    ZEImportModule *importModule() const { return m_importModule.get(); }
    ZESourcesModule *sources() const { return m_sources.get(); }
    ZEExportModule *exporter() const { return m_exporter.get(); }
    ZEReportModule *report() const { return m_report.get(); }
    // The port of the local web server, made on the first call (by the installed factory, else
    // QmWebServer); -1 or 0 when it does not run. GUI thread.
    int webserverPort();
    // Its per-run token, and the address of a document's file (or original) on it with the token;
    // empty while no server runs. GUI thread.
    QString webserverToken();
    QString webserverAssetUrl(const QString &documentUid, bool original = false);
    void stopWebserver();
    // Sleep and wake of the computer while ready: before sleep, delayed work is cancelled; wake
    // only logs. Registered by the start-up sequence, removed by close.
    void registerSleepWakeObservers();
    void unregisterSleepWakeObservers();
    void handleWillSleep();
    void handleDidWake();
    bool hasSleepWakeObservers() const { return m_sleepWatcher != nullptr; }

    // Menu commands and triggers (GUI thread): a round now, a full rebuild (close, delete this
    // device's data of the library, open again through the open hook), a round when a window of
    // the program becomes active, and the integrity check, which reports into the user log.
    void doSync();
    void doSyncFull();
    void triggerSyncWindowActive();
    void verifyLibraryIntegrity();

    LibraryState libraryState() const;
    bool isReady() const { return libraryState() == LibraryState::ready; }
    QmCoreDataStack *stack() const { return m_stack.get(); }
    QmSyncManager *sync() const { return m_sync.get(); }
    UserLogStore *userLog() const { return m_userLog.get(); }
    const QString &uid() const { return m_uid; }
    qint64 libInstanceCount() const { return m_instance; }
    QString currency() const;
    QmLoadingStatus &loadingStatus() const;
    // The view state (current sidebar node and filter), made with the library and kept for its life.
    // GUI thread.
    ZEState *state() const { return &m_viewState; }

    // QmSyncEnvironment / QmStorageEnvironment (any thread where those interfaces say so)
    QUrl fileURL() const override { return m_url; }
    std::shared_ptr<QmStorage> storage() const override;
    QmManagedObjectContext *moc() const override;
    std::shared_ptr<QmSyncPresenter> presenter() const override { return m_presenter; }
    bool isClosingOrClosed() const override;
    DuplicateCache *duplicatesCache() const override { return &m_duplicates; }
    QString deviceId() const override;
    QUrl localDataFolderUrl() const override;
    qint64 takeOperationNumber() override { return m_opCount++; }
    QObject *notificationSender() const override { return const_cast<ZEBelvoraLibrary *>(this); }
    void setDefaultCurrency(const QString &currency) override;
    // Copies a version-1 "Settings.plist" at the package's top (and this device's old user
    // defaults) into the settings records once, marked by sDidMigrateFromPlist. The values are
    // saved at once; the list is removed only after that save's transaction is written (else at a
    // later call, which finds the mark set). An unreadable list is kept and nothing marked.
    // Nothing without the list, before the database holds the whole log (a fresh build stopped
    // halfway), or without the shared or local record. Main thread.
    void migrateSettings() override;
    int largeRoundTransactions() const override
    {
        return m_options.largeRoundTransactions.value_or(QmSyncEnvironment::largeRoundTransactions());
    }
    int freshBuildBatchRecords() const override
    {
        return m_options.freshBuildBatchRecords.value_or(QmSyncEnvironment::freshBuildBatchRecords());
    }
    bool continueFreshBuild(int savedBatches) override
    {
        return !m_options.continueFreshBuild || m_options.continueFreshBuild(savedBatches);
    }
    void didApplyTransaction() override;
    void willBuildTextIndex() override;
    // Package files (outside "assets") that the cloud provider still has to bring; the sync
    // thread asks before the first round. Any thread.
    bool directoryNeedsCloudDownload() const override;
    void showCloudDownloadDialog() override { showICloudDownloadDialog(); }

    // QmSyncCommandsHost
    bool isLibraryReady() const override { return isReady(); }
    QUrl libraryFileURL() const override { return m_url; }
    bool requestSyncRound(const QString &reason) override;
    void closeLibrary() override { close(); }

    // QmLibraryEnvironment: handed to the main context (and so to its children) at open, so code
    // below works on this library's state alone. Any thread.
    std::shared_ptr<const QmLibraryProvider> libraryProvider() const override;

    // QmAssetLibrary
    std::optional<QString> syncWorkspaceId() const override;
    std::optional<QmAssetNumber> takeLocalAssetNumber() override;

Q_SIGNALS:
    void stateChanged(LibraryState state, LibraryState oldState);
    // nextReferenceNumber() changed (after updateNextReferenceNumber()).
    void referenceNumberChanged();

private:
    explicit ZEBelvoraLibrary(DeviceOptions options);
    void setLibraryState(LibraryState state);
    QString tag() const;
    QmDefaults &defaults() const;
    std::unique_ptr<QmCoreDataStack> setupStack(const QString &path);
    void makeModules();
    void recordLoadDuration();
    void startImportModule();
    void startObservedFolders();
    void handleDocumentsCount();
    void closeStack();

    DeviceOptions m_options;
    QUrl m_url;
    QString m_uid;
    qint64 m_instance = 0;
    mutable std::mutex m_stateLock;
    LibraryState m_state = LibraryState::initializing;
    // Guards what workers read: storage (unlock), pending encryption, store (settings snapshot),
    // watched folders (report).
    mutable std::mutex m_storageLock;
    std::shared_ptr<QmStorage> m_storage;
    std::shared_ptr<QmObjectStore> m_store;
    std::optional<SyncInfoFile> m_info; // as the read found it
    std::shared_ptr<QmSyncPresenter> m_presenter;
    std::optional<SyncEncryptionInfo> m_pendingEncryption; // under m_storageLock
    std::shared_ptr<QmSyncManager> m_sync;
    std::unique_ptr<QmCoreDataStack> m_stack;
    std::unique_ptr<QmLibraryLock> m_lock;
    std::unique_ptr<UserLogStore> m_userLog;
    std::shared_ptr<QmLogHandler> m_userLogHandler;
    mutable DuplicateCache m_duplicates;
    std::atomic<qint64> m_opCount { 0 };
    std::atomic<qint64> m_count { 0 };
    std::optional<qint64> m_loadStartMs; // ms since 1970 when the read began
    std::shared_ptr<QmContextLibraryProvider> m_provider;
    std::unique_ptr<QmSyncCommands> m_commands;
    std::unique_ptr<QmOperationQueue> m_workQueue; // integrity checks, one at a time
    std::vector<quint64> m_observers; // notification tokens, removed at close
    QMetaObject::Connection m_focusConnection; // window-active sync trigger
    std::vector<std::weak_ptr<ZELibraryWindowHost>> m_windows;
    std::shared_ptr<ZEImportModule> m_importModule;
    std::shared_ptr<ZESourcesModule> m_sources;
    std::shared_ptr<ZEExportModule> m_exporter;
    std::shared_ptr<ZEReportModule> m_report;
    std::shared_ptr<QmWebServerModule> m_webserver;
    std::unique_ptr<QmSleepWatcher> m_sleepWatcher;
    mutable std::mutex m_settingsLock;
    SettingsSchema *m_shared = nullptr;
    LocalSchema *m_local = nullptr;
    std::optional<QVariantList> m_usedCurrencies; // GUI thread
    mutable ZEState m_viewState;
};

// The total size of the regular files below a folder, hidden items skipped, links not followed.
// Any thread.
qint64 qmFolderByteSize(const QString &path);
// Closed libraries whose import queue has not drained yet (their detached database is kept).
int qmDrainingLibraryCount();

// The open library, or none. Any thread.
std::shared_ptr<ZEBelvoraLibrary> currentLibrary();
// The password the user has just set for the encrypted library at path (a new library or a copy
// made here): the next opening of that library in this process unlocks with it instead of asking
// again. Kept in memory only, for that one opening; a newer hand-over replaces it. GUI thread.
void qmHandOverLibraryPassword(const QString &path, const QString &password);
// Creates a complete new library at path (README, info.json and its copy, the first transaction with
// the shared settings in the locale's currency and region's tax rates, and this device's local
// record); with a password it is encrypted. Throws QmError when the folder exists and is not
// empty, or on write errors; a folder it made is then moved to the Trash.
void qmCreateLibrary(const QString &path, const std::optional<QString> &password = std::nullopt);
