#include "sync/SyncOperation.h"

#include "foundation/AppInfo.h"
#include "foundation/QmLogger.h"
#include "foundation/QmNotificationCenter.h"
#include "foundation/QmNotificationNames.h"
#include "foundation/QmOperationQueue.h"
#include "foundation/Decimal.h"
#include "foundation/QmUID.h"
#include "model/BaseSchema.h"
#include "model/SettingsSchema.h"
#include "platform/objectstore/QmManagedObjectContext.h"
#include "sync/QmSyncManager.h"

#include <QCoreApplication>
#include <QLocale>
#include <QThread>

namespace {
// Runs fn on the main thread and waits for it; at once when already there.
void runOnMainAndWait(const std::function<void()> &fn)
{
    if (qmIsMainThread() || !QCoreApplication::instance()) {
        fn();
        return;
    }
    QMetaObject::invokeMethod(QCoreApplication::instance(), fn, Qt::BlockingQueuedConnection);
}
} // namespace

SyncOperation::SyncOperation(std::shared_ptr<QmSyncManager> manager)
    : m_manager(std::move(manager)), m_environment(m_manager->environment())
{
    m_operationNumber = m_environment->takeOperationNumber();
    m_operationId = qmUUID().left(6);
    setName(QStringLiteral("sync ") + m_operationId);
}

qint64 SyncOperation::elapsedMs() const { return m_hasStarted ? m_started.elapsed() : -1; }

void SyncOperation::mainAsync()
{
    m_started.start();
    m_hasStarted = true;
    m_serial = ++m_manager->m_roundSerial;
    run();
    finish();
}

void SyncOperation::run()
{
    QmSyncEnvironment &env = *m_environment;
    if (env.isClosingOrClosed()) {
        qmLog().info(QStringLiteral("#sync Operation %1: Library is closing, abort").arg(m_operationId));
        return;
    }
    QmManagedObjectContext *main = env.moc();
    if (!main) {
        qmLog().warning(QStringLiteral("#sync Operation %1: No MOC available").arg(m_operationId));
        return;
    }
    if (m_operationNumber < 1 && !env.fileURL().isEmpty() && env.directoryNeedsCloudDownload()) {
        qmLog().user(QStringLiteral("iCloud downloads needed, showing download dialog before sync"));
        runOnMainAndWait([&] { env.showCloudDownloadDialog(); });
        return;
    }
    ZEPrivateManagedObjectContext round(main);
    const bool wasFreshBuild = m_manager->freshBuild();
    SyncRoundResult result;
    round.performAndWait([&] { result = m_manager->applyRemoteChanges(&round); });
    if (env.isClosingOrClosed()) {
        qmLog().info(QStringLiteral("#sync Operation %1: Library is closing after applyRemoteChanges, abort").arg(m_operationId));
        round.qmReset();
        return; // nothing committed: the next open reads these transactions again
    }
    bool saved = true;
    round.performAndWait([&] {
        if (!round.hasChanges())
            return;
        round.processPendingChanges();
        // Marked remote on the main context's own queue by the merge itself, so that a user's edit
        // processed at the same moment is never taken for another device's change.
        QString error;
        if (!round.save(&error, true)) {
            qmLog().warning(QStringLiteral("#sync Save error: %1").arg(error));
            saved = false;
        }
        if (!round.qmSaveToParent(true))
            saved = false;
    });
    round.qmReset();
    if (saved)
        m_manager->commitRound(result);
    else
        qmLog().warning(QStringLiteral("#sync Operation %1: changes not saved; they are read again in the next round").arg(m_operationId));

    if (wasFreshBuild || m_operationNumber < 1) {
        if (!env.isClosingOrClosed())
            runOnMainAndWait([&] { env.migrateSettings(); });
        if (m_operationNumber < 1 && !env.isClosingOrClosed())
            runOnMainAndWait([&] { completeInitialSetup(); });
    }
}

void SyncOperation::completeInitialSetup()
{
    QmManagedObjectContext *main = m_environment->moc();
    const QString localeCurrency = QLocale().currencySymbol(QLocale::CurrencyIsoCode);
    const QString fallback = localeCurrency.isEmpty() ? QStringLiteral("USD") : localeCurrency;
    SettingsSchema *settings = main ? SettingsSchema::qmSingleton(main) : nullptr;
    if (!settings) {
        qmLog().warning(QStringLiteral("Settings unavailable during initial setup, using system default currency"));
        if (main)
            m_environment->setDefaultCurrency(fallback);
        return;
    }
    const QString currency = settings->stringValue(QStringLiteral("sCurrency"));
    if (currency.isEmpty())
        qmLog().warning(QStringLiteral("Settings currency empty, using system default"));
    m_environment->setDefaultCurrency(currency.isEmpty() ? fallback : currency);
    main->performAndWait([&] { fixEmptyEntries(); });
    qmLog().user(QStringLiteral("Library initial setup complete"));
    qmPostNotification(qm_didFinishStartupSync, m_environment->notificationSender());
}

void SyncOperation::fixEmptyEntries()
{
    QmManagedObjectContext *main = m_environment->moc();
    const QmPredicate empty = qmPredicateActive() && QmKey(QStringLiteral("asset")).isNull()
        && QmKey(QStringLiteral("assetOriginal")).isNull() && QmKey(QStringLiteral("busy")) == false
        && QmKey(QStringLiteral("ocr")) == false
        && (QmKey(QStringLiteral("gross")).isNull() || QmKey(QStringLiteral("gross")) == QVariant::fromValue(Decimal(0))) && QmKey(QStringLiteral("date")).isNull();
    const auto documents = main->qmFetch(QStringLiteral("DocumentSchema"), empty);
    // Only entries of early versions are meant: a document another device created minutes ago,
    // not yet completed, must not go to the trash on the device that opens the library next.
    const QDateTime recent = QDateTime::currentDateTimeUtc().addDays(-30);
    int moved = 0;
    for (QmManagedObject *doc : documents) {
        auto *record = dynamic_cast<BaseSchema *>(doc);
        if (!record || record->syncTime() >= 3)
            continue;
        if (const QDateTime created = record->dateCreated(); created.isValid() && created > recent)
            continue;
        record->setQmIsArchived(true);
        ++moved;
    }
    if (moved > 0) {
        if (!main->qmSaveAndHandleError()) {
            // The save's own error is logged; the marks stay unsaved in the context, so the next
            // save that succeeds completes the cleanup.
            qmLog().userWarn(QStringLiteral("Sync: %1 empty entries of early versions could not be moved to the trash yet.").arg(moved));
            return;
        }
        QmLogger(QmLogHub::shared(), foundation::helpURL(QStringLiteral("errempty")))
            .userWarn(QStringLiteral("Moved %1 empty entries to trash. This is a one-time cleanup to fix entries created by early versions of the app with missing info.").arg(moved));
    }
}
