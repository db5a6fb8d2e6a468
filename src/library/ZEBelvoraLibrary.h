#pragma once

#include "assets/DuplicateCache.h"
#include "assets/QmAssetLibrary.h"
#include "foundation/QmLibraryProvider.h"
#include "model/BelvoraModel.h"
#include "storage/QmStorage.h"
#include "sync/QmSyncCommands.h"
#include "sync/QmSyncEnvironment.h"

#include <QObject>
#include <QUrl>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class QmSyncManager;
class QmSyncPresenter;
class QmLibraryLock;
class UserLogStore;
class QmLogHandler;
class QmContextLibraryProvider;
class QmOperationQueue;

enum class LibraryState { initializing = 0, ready = 1, closing = 2, closed = 3 };
QString libraryStateText(LibraryState state);

// Why a library could not be opened.
enum class DocumentReadError {
    shouldNotOpen = 0,
    invalidFormat = 1,        // no info file, empty workspace id, foreign workspace type
    newerVersionRequired = 2, // apiVersion 6 or higher
    internalDatabase = 3,     // the local database could not be set up; a wrong password
    internalDatabaseNoRepair = 4,
    workspaceNotCreated = 5,
};

class DocumentReadException : public QmError
{
public:
    DocumentReadException(DocumentReadError error, QString message)
        : QmError(QStringLiteral("DocumentReadError"), int(error), std::move(message))
    {
    }
    DocumentReadError readError() const { return DocumentReadError(code()); }
};

// The open library: owns the storage with its key, the presenter, the sync manager, the local
// database with its main context, the duplicate cache and the user-visible log, and runs the
// open and close sequences. It sets no process-wide hook: its contexts carry it as their library
// environment. The last one opened is reachable through currentLibrary(), for the application.
//
// Made with make() on the GUI thread; every member is for the GUI thread unless it says otherwise.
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
        QUrl dataFolder;  // per-device folders of libraries; default <support>/data/
        QString deviceId; // default: the user default "did"
        // Makes the storage of the package; default a QmStorageFileCoordinator.
        std::function<std::shared_ptr<QmStorage>(std::weak_ptr<QmStorageEnvironment>)> storageFactory;
        // Every file operation on the package and this device's folder of it goes through this
        // file system; default the machine's own (tests put a fault-injecting one in between).
        std::shared_ptr<QmFileSystem> fileSystem;
        // A fresh build saves every this many records; none: the sync engine's default.
        std::optional<int> freshBuildBatchRecords;
        // Asked after each saved batch of a fresh build; false ends the round there (tests).
        std::function<bool(int savedBatches)> continueFreshBuild;
    };
    static std::shared_ptr<ZEBelvoraLibrary> make(DeviceOptions options = {});
    ~ZEBelvoraLibrary() override;

    // Asks for the password of an encrypted library; none cancels. Called on the GUI thread,
    // again after a wrong password (attempt counts from 1).
    using PasswordProvider = std::function<std::optional<QString>(int attempt)>;

    // Reads the package and brings the library up: storage, presenter, unlock, sync manager,
    // local database (rebuilt from the log when it cannot be used), observers and the start-up
    // round. The library becomes ready when the start-up round has finished. Throws
    // DocumentReadException; nothing of the package is written before the password is right.
    void open(const QUrl &packageUrl, const PasswordProvider &password = {});
    // The close sequence: closing, observers removed (writes the sync status), database closed,
    // closed. Waits (bounded) for transaction writes so the last change is never lost.
    void close();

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
    QString currency() const;

    // QmSyncEnvironment / QmStorageEnvironment (any thread where those interfaces say so)
    QUrl fileURL() const override { return m_url; }
    std::shared_ptr<QmStorage> storage() const override { return m_storage; }
    QmManagedObjectContext *moc() const override;
    std::shared_ptr<QmSyncPresenter> presenter() const override { return m_presenter; }
    bool isClosingOrClosed() const override;
    DuplicateCache *duplicatesCache() const override { return &m_duplicates; }
    QString deviceId() const override;
    QUrl localDataFolderUrl() const override;
    qint64 takeOperationNumber() override { return m_opCount++; }
    QObject *notificationSender() const override { return const_cast<ZEBelvoraLibrary *>(this); }
    void setDefaultCurrency(const QString &currency) override;
    int freshBuildBatchRecords() const override
    {
        return m_options.freshBuildBatchRecords.value_or(QmSyncEnvironment::freshBuildBatchRecords());
    }
    bool continueFreshBuild(int savedBatches) override
    {
        return !m_options.continueFreshBuild || m_options.continueFreshBuild(savedBatches);
    }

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

private:
    explicit ZEBelvoraLibrary(DeviceOptions options);
    void setLibraryState(LibraryState state);

    DeviceOptions m_options;
    QUrl m_url;
    QString m_uid;
    qint64 m_instance = 0;
    mutable std::mutex m_stateLock;
    LibraryState m_state = LibraryState::initializing;
    std::shared_ptr<QmStorage> m_storage;
    std::shared_ptr<QmSyncPresenter> m_presenter;
    std::shared_ptr<QmSyncManager> m_sync;
    std::unique_ptr<QmCoreDataStack> m_stack;
    std::unique_ptr<QmLibraryLock> m_lock;
    std::unique_ptr<UserLogStore> m_userLog;
    std::shared_ptr<QmLogHandler> m_userLogHandler;
    mutable DuplicateCache m_duplicates;
    std::atomic<qint64> m_opCount{0};
    std::shared_ptr<QmContextLibraryProvider> m_provider;
    std::unique_ptr<QmSyncCommands> m_commands;
    std::unique_ptr<QmOperationQueue> m_workQueue; // integrity checks, one at a time
    quint64 m_startupObserver = 0;
};

// The open library, or none. Any thread.
std::shared_ptr<ZEBelvoraLibrary> currentLibrary();
// Creates a complete new library at path (README, info.json and its copy, the first transaction with
// the shared settings in the locale's currency and region's tax rates, and this device's local
// record); with a password it is encrypted. Throws QmError when the folder exists and is not
// empty, or on write errors; a folder it made is then moved to the Trash.
void qmCreateLibrary(const QString &path, const std::optional<QString> &password = std::nullopt);
