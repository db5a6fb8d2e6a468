/*
 * Leads an old library from the question to an opened new one. A queued call asks the user and
 * presents the create dialog, whose completion starts the migration on its own thread. That thread
 * shares only a stop flag, a result and a progress callback with the GUI thread, where the window
 * is updated, the outcome shown and the new library opened. The interface's question and progress
 * window are process-wide hooks behind one lock.
 */
#include "library/QmLibraryMigrate.h"

#include "assets/create/QmLibraryMigration.h"
#include "foundation/QmInterop.h"
#include "foundation/QmLogger.h"
#include "library/QmLibraryCopies.h"
#include "library/QmLibraryTexts.h"
#include "library/ZEBelvoraLibrary.h"
#include "sync/QmSyncCommands.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QMetaObject>
#include <QThread>

#include <atomic>
#include <mutex>

namespace
{

std::mutex hookLock;
QmProgressPresenter &progressHook()
{
    static QmProgressPresenter presenter;
    return presenter;
}
QmMigrationQuestion &questionHook()
{
    static QmMigrationQuestion question;
    return question;
}

QString migrationText(const QString &key)
{
    static const QHash<QString, QString> english = {
        {QStringLiteral("Migrate old library?"), QStringLiteral("Migrate old library?")},
        {QStringLiteral("migration.oldLibrary.message"),
         QStringLiteral("This library was made by an earlier version and cannot be opened as it is. Its documents, files "
                        "and settings can be copied into a new library at a place you choose; the old library stays as "
                        "it is.")},
        {QStringLiteral("migration.progress"), QStringLiteral("Migrating the library…")},
        {QStringLiteral("migration.failed"), QStringLiteral("The library could not be migrated: %1")},
        {QStringLiteral("migration.skipped"),
         QStringLiteral("%1 stored file(s) of the old library could not be copied. The library's log lists them.")},
        {QStringLiteral("save.copy.title"), QStringLiteral("Save a Copy of the Library")},
        {QStringLiteral("save.copy.action"), QStringLiteral("Save Copy")},
    };
    // An unchanged key means the interface has no entry for it. For "Migrate old library?" the key
    // is also the English text, so both ways give the same words.
    const QString text = qmLibraryText(key);
    return text != key ? text : english.value(key, key);
}

} // namespace

void qmSetProgressPresenter(QmProgressPresenter presenter)
{
    std::lock_guard lock(hookLock);
    progressHook() = std::move(presenter);
}

void qmSetMigrationQuestion(QmMigrationQuestion question)
{
    std::lock_guard lock(hookLock);
    questionHook() = std::move(question);
}

void qmMigrationBelvora1(const QUrl &packageUrl)
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app)
        return;
    QMetaObject::invokeMethod(app, [packageUrl] {
        const QString message = migrationText(QStringLiteral("Migrate old library?"));
        const QString informative = migrationText(QStringLiteral("migration.oldLibrary.message"));
        QmMigrationQuestion question;
        {
            // The question waits for the user, so the hook is copied out and the lock released
            // before it is asked.
            std::lock_guard lock(hookLock);
            question = questionHook();
        }
        if (!(question ? question(message, informative) : qmConfirm(message, informative)))
            return;
        // Without a trailing slash the last path component is the package itself: "/docs/Old.lib/"
        // leads to the suggested name "Old".
        const QString oldPackage = QDir::cleanPath(packageUrl.toLocalFile());
        QmLibraryCreateRequest request;
        request.state = StateCreate::withDefaults();
        request.state.mode = StateCreateMode::migrate;
        request.state.isPackage = true;
        request.titleKey = QStringLiteral("save.copy.title");
        request.promptKey = QStringLiteral("save.copy.action");
        request.suggestedName = QFileInfo(oldPackage).completeBaseName();
        // The old package is never a place to write to, nor anything inside or around it.
        request.openLibraryPath = oldPackage;
        request.completion = [oldPackage](const QString &path, const StateCreate &state) {
            qmStartLibraryMigration(oldPackage, path, state);
        };
        (void)qmPresentLibraryCreate(std::move(request));
    }, Qt::QueuedConnection);
}

std::shared_ptr<QmProgressSheet> qmPresentProgressSheet(const QString &title)
{
    QmProgressPresenter presenter;
    {
        std::lock_guard lock(hookLock);
        presenter = progressHook();
    }
    // Called after the lock is released, so building the window cannot block the hook setters.
    return presenter ? presenter(title) : nullptr;
}

void qmStartLibraryMigration(const QString &oldPackage, const QString &path, const StateCreate &state,
                             std::function<void(const QmLibraryWriteResult &)> done)
{
    std::shared_ptr<QmProgressSheet> sheet = qmPresentProgressSheet(migrationText(QStringLiteral("migration.progress")));
    // Set on the GUI thread and read by the worker, hence atomic; shared because several callbacks
    // hold it.
    auto stop = std::make_shared<std::atomic<bool>>(false);
    // The worker writes it before its thread finishes and the GUI thread reads it only afterwards,
    // so it needs no lock.
    auto result = std::make_shared<QmLibraryWriteResult>();
    // Lives on the GUI thread for the run: the worker's reports are queued to it.
    auto *context = new QObject;
    QmMigrationOptions options;
    options.password = state.effectivePassword();
    options.shouldStop = [stop] { return stop->load(); };
    // Runs on the worker, so the sheet is touched only in the call queued to context. Cancel is
    // looked at with each report: the flag is set on the GUI thread and the worker sees it at its
    // next shouldStop.
    options.progress = [context, sheet, stop](qint64 done, qint64 total) {
        if (!sheet)
            return;
        QMetaObject::invokeMethod(context, [sheet, stop, done, total] {
            sheet->setProgress(done, total);
            if (sheet->cancelRequested())
                stop->store(true);
        }, Qt::QueuedConnection);
    };

    // The path strings and options are captured by value, since this function returns while the
    // migration is still running.
    QThread *thread = QThread::create([oldPackage, path, options, result] { *result = qmMigrateLibraryToNG(oldPackage, path, options); });
    thread->setObjectName(QStringLiteral("migration"));
    // Having context as receiver brings this to the GUI thread. Progress reports queued to the
    // same object earlier are delivered first, so none reaches the sheet after finish.
    QObject::connect(thread, &QThread::finished, context, [thread, context, result, sheet, done = std::move(done)] {
        if (sheet)
            sheet->finish();
        thread->deleteLater();
        // Deferred, because this very call is being delivered through context. Its deletion also
        // removes the aboutToQuit connection below, so that callback cannot use the deleted
        // thread.
        context->deleteLater();
        const QmLibraryWriteResult &r = *result;
        if (r.ok) {
            // Both counts are files that did not make it across: 2 skipped and 1 failed are shown
            // as 3. The new library is opened all the same.
            if (r.skippedAssets + r.failedAssets > 0)
                qmShowAlert(migrationText(QStringLiteral("migration.skipped")).arg(r.skippedAssets + r.failedAssets));
            openBelvoraLibrary(QUrl::fromLocalFile(r.path), false);
        } else if (!r.cancelled) {
            qmShowError(migrationText(QStringLiteral("migration.failed")).arg(r.error));
        }
        // Called for every outcome, including a cancelled run, after the messages and the request
        // to open.
        if (done)
            done(r);
    });
    // Quitting stops the run at its next step and waits for it: nothing half-made stays at the place.
    if (QCoreApplication *app = QCoreApplication::instance())
        QObject::connect(app, &QCoreApplication::aboutToQuit, context, [stop, thread] {
            // The flag must be set before the wait; the other way round, quitting would last as
            // long as the whole migration.
            stop->store(true);
            thread->wait();
        });
    // Started last, so that even a run that ends at once finds the finished handler connected.
    thread->start();
}
