/*
 * Creates new libraries and copies the open one. A request goes to the installed dialog presenter,
 * whose completion either writes a new library at once or queues a copy on the import queue. The
 * queued run writes through the library's storage, and finishRun then decides about clean-up,
 * messages, a repairing retry and opening the result. Whatever touches the interface from a run is
 * posted to the GUI thread. The presenter and the Trash handler are process-wide and share one
 * lock, which is released before either is called.
 */
#include "library/QmLibraryCopies.h"

#include "assets/create/QmLibraryWriter.h"
#include "foundation/AppInfo.h"
#include "foundation/QmInterop.h"
#include "foundation/QmLogger.h"
#include "foundation/QmOperationQueue.h"
#include "library/QmLibraryMigrate.h"
#include "library/QmLibraryTexts.h"
#include "library/ZEBelvoraLibrary.h"
#include "library/ZELibraryModules.h"
#include "sync/QmSyncCommands.h"

#include <QCoreApplication>
#include <QFile>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QMetaObject>
#include <QPointer>
#include <QTimer>

#include <atomic>
#include <mutex>

namespace
{

std::mutex hookLock;
// A function-local static is built on first use, so a presenter can be installed however early the
// setter is called.
QmLibraryCreatePresenter &presenterHook()
{
    static QmLibraryCreatePresenter presenter;
    return presenter;
}
std::function<bool(const QString &)> &trashHook()
{
    static std::function<bool(const QString &)> handler;
    return handler;
}

// The user's texts of this file; the interface's key table wins where it has the key.
QString copyText(const QString &key)
{
    static const QHash<QString, QString> english = {
        {QStringLiteral("save.copy.title"), QStringLiteral("Save a Copy of the Library")},
        {QStringLiteral("save.copy.action"), QStringLiteral("Save Copy")},
        {QStringLiteral("save.copy.appendix"), QStringLiteral("Copy")},
        {QStringLiteral("library.copy.error.title"), QStringLiteral("The copy could not be completed.")},
        {QStringLiteral("library.copy.error.message"),
         QStringLiteral("Some transaction files of the library are missing. A copy in repair mode leaves the missing "
                        "files out and copies everything else. Make a copy in repair mode?")},
        {QStringLiteral("library.copy.failed"), QStringLiteral("The copy of the library failed: %1")},
        {QStringLiteral("library.copy.progress"), QStringLiteral("Saving a copy of the library…")},
        {QStringLiteral("library.create.failed"), QStringLiteral("The library could not be created: %1")},
        {QStringLiteral("library.copy.skipped.title"), QStringLiteral("The copy is incomplete.")},
        {QStringLiteral("library.copy.skipped.message"),
         QStringLiteral("%1 item(s) could not be copied and were left out. The library's log lists them.")},
    };
    // qmLibraryText answers with the key itself when it has no entry, so an unchanged key means
    // falling back to the English table; a key missing there too is shown as it is.
    const QString text = qmLibraryText(key);
    return text != key ? text : english.value(key, key);
}

// Runs fn on the GUI thread in a later turn of its event loop.
void onGuiThread(std::function<void()> fn)
{
    // Queued even when the caller is already on the GUI thread, so fn never runs inside the
    // caller. Without an application object fn is dropped.
    if (QCoreApplication *app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
}

// Stops when the library is closing or when the caller's own test says so; an empty test counts as
// no. The library is held as a raw pointer, so the caller must keep it alive for as long as the
// flag can be polled.
std::function<bool()> stopFlag(ZEBelvoraLibrary *library, std::function<bool()> shouldStop)
{
    return [library, shouldStop = std::move(shouldStop)] {
        return library->isClosingOrClosed() || (shouldStop && shouldStop());
    };
}

bool queueOnImport(const std::shared_ptr<ZEBelvoraLibrary> &library,
                   std::function<void(std::function<bool()> cancelled)> run)
{
    // A null library gives a null module, so the test below returns before it would dereference
    // the library.
    ZEImportModule *module = library ? library->importModule() : nullptr;
    if (!module || library->isClosingOrClosed())
        return false;
    // The block sees its own operation's cancel flag through a holder filled before it is queued.
    auto holder = std::make_shared<std::weak_ptr<QmOperation>>();
    // The holder is weak because the operation owns this block and the block owns the holder; a
    // strong pointer would form a cycle and the operation would never be freed.
    auto operation = QmBlockOperation::make([holder, run = std::move(run)] {
        run([holder] {
            const auto op = holder->lock();
            return op && op->isCancelled();
        });
    });
    *holder = operation;
    // Only now can a worker start the block, and by this point the holder is filled, so the cancel
    // test finds its operation.
    module->importQueue().addOperation(operation);
    return true;
}

// The progress window of one copy, while its queued block exists: closed when the block has run,
// or is dropped unrun (cancelled in the queue). The window's Cancel is seen by the run's stop test.
struct CopyActivity {
    // Must run on the GUI thread, whose event loop drives the timer. The stop flag is made before
    // the sheet is checked, so it can be read even when no window is shown.
    explicit CopyActivity(std::shared_ptr<QmProgressSheet> sheet)
        : stop(std::make_shared<std::atomic<bool>>(false))
    {
        if (!sheet)
            return;
        poll = new QTimer;
        poll->setInterval(200);
        // cancelRequested belongs to the GUI thread while the copy runs on a worker, so the answer
        // is carried over in an atomic flag. With the 200 ms interval a Cancel is picked up at
        // about the next fifth of a second.
        QObject::connect(poll, &QTimer::timeout, [sheet, stop = stop] {
            if (sheet->cancelRequested())
                stop->store(true);
        });
        poll->start();
        m_sheet = std::move(sheet);
    }
    // The last reference may be dropped on the queue's worker, so the timer and the window are not
    // touched here, only in the posted call. The timer exists exactly when m_sheet is set.
    ~CopyActivity()
    {
        if (!m_sheet)
            return;
        // The captures are copies because this object is gone when the call runs. The QPointer
        // turns null if the timer has been deleted by then.
        onGuiThread([sheet = m_sheet, poll = QPointer<QTimer>(poll)] {
            if (poll)
                poll->deleteLater();
            sheet->finish();
        });
    }
    // Shared with the timer's callback, which may still fire after this object is destroyed.
    std::shared_ptr<std::atomic<bool>> stop;
    QTimer *poll = nullptr;

private:
    std::shared_ptr<QmProgressSheet> m_sheet;
};

// After a run: the failed folder goes, the user hears of it, and a good copy may open.
void finishRun(const std::weak_ptr<ZEBelvoraLibrary> &weak, const QmLibraryWriteResult &result, bool openAfter,
               bool full, bool repairMode, const std::optional<QString> &password)
{
    if (!result.ok) {
        (void)qmDiscardFailedLibrary(result, qmMoveLibraryItemToTrash);
        // A cancelled run ends here without any message, but only after its folder has been dealt
        // with above.
        if (result.cancelled)
            return;
        // The three strings are filled in by a single arg call, so a path that happens to contain
        // "%3" is not mistaken for a placeholder.
        qmLog().error(QStringLiteral("#create %1 copy to %2 failed: %3").arg(full ? QStringLiteral("Full") : QStringLiteral("Stripped"), result.path, result.error));
        const QString path = result.path;
        const QString error = result.error;
        // Repair is offered only after a full copy that was not already repairing. The retry runs
        // with repairMode true, so a second failure takes the other branch and the question cannot
        // come round in a loop.
        if (full && !repairMode && result.repairOffered) {
            onGuiThread([weak, path, openAfter, password] {
                if (!qmConfirm(copyText(QStringLiteral("library.copy.error.title")), copyText(QStringLiteral("library.copy.error.message"))))
                    return;
                if (QFileInfo::exists(path))
                    (void)qmMoveLibraryItemToTrash(path);
                // The user may have taken long to answer, and only a weak pointer was kept
                // meanwhile. If the library is gone, lock() gives null, queueOnImport answers
                // false and the warning below is logged.
                const bool queued = queueOnImport(weak.lock(), [weak, path, openAfter, password](std::function<bool()> cancelled) {
                    (void)createFullCopy(weak, path, openAfter, true, password, std::move(cancelled));
                });
                if (!queued)
                    qmLog().warning(QStringLiteral("#create The repairing copy was not started: the library is closing"));
            });
        } else {
            onGuiThread([error] { qmShowError(copyText(QStringLiteral("library.copy.failed")).arg(error)); });
        }
        return;
    }
    qmLog().user(QStringLiteral("The copy of the library is saved at %1").arg(result.path));
    // An incomplete copy still counts as a success: the user is told of the gaps, and the copy can
    // still be opened below.
    if (result.skippedItems() > 0) {
        QmLogger(QmLogHub::shared(), foundation::helpURL(QStringLiteral("repair")))
            .userWarn(QStringLiteral("Copy library: %1 transaction(s) and %2 asset(s) were skipped.")
                          .arg(result.skippedTransactions)
                          .arg(result.skippedAssets + result.failedAssets));
        // Taken by value because the result belongs to the caller and may be gone when the alert
        // is shown.
        const qint64 skipped = result.skippedItems();
        onGuiThread([skipped] {
            qmShowAlert(copyText(QStringLiteral("library.copy.skipped.title")),
                        copyText(QStringLiteral("library.copy.skipped.message")).arg(skipped));
        });
    }
    if (openAfter) {
        const QString path = result.path;
        onGuiThread([path, password] {
            // Handed over before the open is requested, so the password is already registered for
            // this path when the opening begins. An unencrypted copy has no password to hand over.
            if (password)
                qmHandOverLibraryPassword(path, *password);
            openBelvoraLibrary(QUrl::fromLocalFile(path), false);
        });
    }
}

} // namespace

void qmSetLibraryCreatePresenter(QmLibraryCreatePresenter presenter)
{
    std::lock_guard lock(hookLock);
    presenterHook() = std::move(presenter);
}

bool qmPresentLibraryCreate(QmLibraryCreateRequest request)
{
    // The presenter is copied under the lock and called after its release. The mutex is not
    // recursive, so a presenter that installed another one from inside the call would otherwise
    // deadlock.
    QmLibraryCreatePresenter presenter;
    {
        std::lock_guard lock(hookLock);
        presenter = presenterHook();
    }
    if (!presenter) {
        qmLog().warning(QStringLiteral("#create No create dialog installed"));
        return false;
    }
    presenter(std::move(request));
    return true;
}

void qmSetLibraryTrashHandler(std::function<bool(const QString &)> handler)
{
    std::lock_guard lock(hookLock);
    trashHook() = std::move(handler);
}

bool qmMoveLibraryItemToTrash(const QString &path)
{
    // Copied out for the same reason as the presenter: moving a folder can take time, and the
    // handler may itself call the setter.
    std::function<bool(const QString &)> handler;
    {
        std::lock_guard lock(hookLock);
        handler = trashHook();
    }
    const bool moved = handler ? handler(path) : QFile::moveToTrash(path);
    if (!moved)
        qmLog().warning(QStringLiteral("#create Cannot move %1 to the Trash").arg(path));
    return moved;
}

// --- New library ---

bool qmCreateNewLibraryAt(const QString &path, const StateCreate &state)
{
    QmLibraryWriteOptions options;
    options.password = state.effectivePassword();
    // Writes on the calling thread and returns when the write has ended, so the outcome can be
    // handled right here.
    const QmLibraryWriteResult result = qmWriteNewLibrary(path, state.currency, state.taxRates, options);
    if (!result.ok) {
        (void)qmDiscardFailedLibrary(result, qmMoveLibraryItemToTrash);
        qmLog().error(QStringLiteral("Failed to create new library at %1: %2").arg(path, result.error));
        qmShowError(copyText(QStringLiteral("library.create.failed")).arg(result.error));
        return false;
    }
    // Uses result.path, the same path that is opened next, so the password and the opening refer
    // to the same place.
    if (options.password)
        qmHandOverLibraryPassword(result.path, *options.password);
    openBelvoraLibrary(QUrl::fromLocalFile(result.path), false);
    return true;
}

void qmLibraryCreateNewDocument(bool isFolder, const QString &openLibraryPath)
{
    QmLibraryCreateRequest request;
    request.state = StateCreate::withDefaults();
    request.state.isPackage = !isFolder;
    request.state.mode = StateCreateMode::create;
    request.openLibraryPath = openLibraryPath;
    // The answer is dropped because qmCreateNewLibraryAt has already shown any failure itself.
    request.completion = [](const QString &path, const StateCreate &state) { (void)qmCreateNewLibraryAt(path, state); };
    (void)qmPresentLibraryCreate(std::move(request));
}

// --- Copies ---

QString qmSuggestedCopyName(const QString &libraryPath)
{
    // cleanPath removes a trailing slash, which would otherwise leave an empty file name. Only the
    // last extension is cut: "/docs/My.Papers.lib/" gives "My.Papers", and with the English
    // appendix the suggestion is "My.Papers Copy".
    const QString name = libraryPath.isEmpty() ? QStringLiteral("Belvora") : QFileInfo(QDir::cleanPath(libraryPath)).completeBaseName();
    // A name that is nothing but an extension, such as ".lib", has an empty base name and also
    // falls back to "Belvora".
    return (name.isEmpty() ? QStringLiteral("Belvora") : name) + QLatin1Char(' ') + copyText(QStringLiteral("save.copy.appendix"));
}

void qmSaveCopyAs(const std::shared_ptr<ZEBelvoraLibrary> &library, bool isFolder)
{
    if (!library || !library->isReady())
        return;
    QmLibraryCreateRequest request;
    request.state = StateCreate::withDefaults();
    request.state.mode = StateCreateMode::duplicate;
    request.state.isPackage = !isFolder;
    request.titleKey = QStringLiteral("save.copy.title");
    request.promptKey = QStringLiteral("save.copy.action");
    request.openLibraryPath = library->fileURL().toLocalFile();
    request.suggestedName = qmSuggestedCopyName(request.openLibraryPath);
    // The completion holds the library strongly, so it still exists when the user confirms; the
    // queued copy itself goes back to a weak pointer.
    request.completion = [library](const QString &path, const StateCreate &state) {
        (void)qmStartLibraryCopy(library, path, state);
    };
    (void)qmPresentLibraryCreate(std::move(request));
}

bool qmStartLibraryCopy(const std::shared_ptr<ZEBelvoraLibrary> &library, const QString &path, const StateCreate &state)
{
    qmLog().info(QStringLiteral("Copying library folder to: ") + path);
    // A copy waiting in the queue must not keep the library alive; the run locks the pointer when
    // it starts.
    const std::weak_ptr<ZEBelvoraLibrary> weak = library;
    const std::optional<QString> password = state.effectivePassword();
    const bool openAfter = state.openAfter;
    // A copy of a large library takes minutes: it shows that it runs, and can be cancelled.
    auto activity = std::make_shared<CopyActivity>(qmPresentProgressSheet(copyText(QStringLiteral("library.copy.progress"))));
    // Joins the window's Cancel with the operation's own cancel flag; the run later adds the
    // library's closing state through stopFlag. Any one of the three stops the copy. Capturing
    // activity also keeps the window open until the block is destroyed.
    const auto stopped = [activity](const std::function<bool()> &cancelled) {
        return [activity, cancelled] { return activity->stop->load() || (cancelled && cancelled()); };
    };
    // stripHistory picks the kind of copy. stripOriginal matters only to a stripped copy and
    // repairMode only to a full one, so each block captures just its own option. The returned
    // results are dropped because finishRun has reported them.
    const bool queued = state.stripHistory
        ? queueOnImport(library, [weak, path, openAfter, strip = state.stripOriginal, password, activity, stopped](std::function<bool()> cancelled) {
              (void)createStrippedCopy(weak, path, openAfter, strip, password, stopped(cancelled));
          })
        : queueOnImport(library, [weak, path, openAfter, repair = state.repairMode, password, activity, stopped](std::function<bool()> cancelled) {
              (void)createFullCopy(weak, path, openAfter, repair, password, stopped(cancelled));
          });
    // When nothing was queued, the local activity is the last reference, so the progress window is
    // closed after this function returns.
    if (!queued)
        qmLog().warning(QStringLiteral("#create The copy was not started: the library has no import queue or is closing"));
    return queued;
}

QmLibraryWriteResult createFullCopy(const std::weak_ptr<ZEBelvoraLibrary> &weak, const QString &path, bool openAfter,
                                    bool repairMode, const std::optional<QString> &password, std::function<bool()> shouldStop)
{
    // This strong reference lasts to the end of the function, which keeps the raw pointer inside
    // stopFlag valid for the whole write.
    const auto library = weak.lock();
    if (!library)
        return {};
    // The library may have begun closing while the copy waited in the queue. The early returns
    // here skip finishRun, so they show the user nothing.
    if (library->isClosingOrClosed()) {
        qmLog().info(QStringLiteral("#lib %1.%2 createFullCopy aborted: library is closing").arg(library->libInstanceCount()).arg(library->uid()));
        return {};
    }
    const std::shared_ptr<QmStorage> storage = library->storage();
    if (!storage) {
        qmLog().warning(QStringLiteral("Storage is nil, cannot create full copy"));
        return {};
    }
    QmFullCopyOptions options;
    options.repairMode = repairMode;
    options.password = password;
    options.deviceId = library->deviceId();
    // The caller's test is moved into the combined flag and is no longer usable in this function.
    options.shouldStop = stopFlag(library.get(), std::move(shouldStop));
    const QmLibraryWriteResult result = qmWriteFullCopy(*storage, path, options);
    // Called for success, failure and cancellation alike, still on the calling thread.
    finishRun(weak, result, openAfter, true, repairMode, password);
    return result;
}

QmLibraryWriteResult createStrippedCopy(const std::weak_ptr<ZEBelvoraLibrary> &weak, const QString &path, bool openAfter,
                                        bool stripOriginalAssets, const std::optional<QString> &password,
                                        std::function<bool()> shouldStop)
{
    const auto library = weak.lock();
    if (!library)
        return {};
    if (library->isClosingOrClosed()) {
        qmLog().info(QStringLiteral("#lib %1.%2 createStrippedCopy aborted: library is closing").arg(library->libInstanceCount()).arg(library->uid()));
        return {};
    }
    const std::shared_ptr<QmStorage> storage = library->storage();
    // Unlike a full copy, this one also needs the library's context, since the writer takes both
    // it and the storage.
    if (!library->moc() || !storage) {
        qmLog().warning(QStringLiteral("MOC is nil, cannot create stripped copy"));
        return {};
    }
    QmStrippedCopyOptions options;
    options.stripOriginalAssets = stripOriginalAssets;
    options.password = password;
    options.deviceId = library->deviceId();
    options.shouldStop = stopFlag(library.get(), std::move(shouldStop));
    const QmLibraryWriteResult result = qmWriteStrippedCopy(library->moc(), *storage, path, options);
    // With full false, finishRun never offers a repairing retry for a stripped copy.
    finishRun(weak, result, openAfter, false, false, password);
    return result;
}
