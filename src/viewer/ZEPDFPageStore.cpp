#include "viewer/ZEPDFPageStore.h"

#include "assets/DocumentAssets.h"
#include "foundation/QmLogger.h"
#include "foundation/QmOperationQueue.h"
#include "library/ZEBelvoraLibrary.h"
#include "model/BelvoraModel.h"
#include "model/DocumentSchema.h"
#include "platform/objectstore/QmManagedObjectContext.h"

#include <QHash>
#include <QMutex>

namespace {

QMutex g_chainMutex;
QHash<QString, std::weak_ptr<QmOperation>> g_lastStore;

} // namespace

std::shared_ptr<QmOperation> ZEPDFPageStore::enqueue(
    QmOperationQueue &queue, const QString &uid, const QByteArray &bytes, const QString &label, Store store)
{
    auto op = QmBlockOperation::make([uid, bytes, label, store = std::move(store)] { store(uid, bytes, label); });
    op->setName(QStringLiteral("pdfview.store.") + label);
    {
        QMutexLocker lock(&g_chainMutex);
        if (std::shared_ptr<QmOperation> previous = g_lastStore.value(uid).lock())
            if (!previous->isFinished())
                op->addDependency(previous);
        g_lastStore.insert(uid, op);
        // Forget documents whose stores are all done.
        for (auto it = g_lastStore.begin(); it != g_lastStore.end();)
            it = it.value().expired() ? g_lastStore.erase(it) : std::next(it);
    }
    queue.addOperation(op);
    return op;
}

void ZEPDFPageStore::storeInLibrary(ZEBelvoraLibrary *library, const QString &uid, const QByteArray &bytes,
    const QString &label, const std::optional<QString> &checksum)
{
    if (!library || library->isClosingOrClosed())
        return;
    QmCoreDataStack *stack = library->stack();
    QmCoreDataManager *manager = stack ? stack->manager() : nullptr;
    if (!manager)
        return;
    if (manager->isClosed()) {
        qmLog().userWarn(QStringLiteral("Failed to update PDF in database: the library's database is closed"));
        return;
    }
    ++manager->atomicCounter;
    try {
        ZEPrivateManagedObjectContext child(manager->moc());
        bool found = false;
        QString failure;
        child.performAndWait([&] {
            auto *doc = qmGetRecord<DocumentSchema>(&child, uid);
            if (!doc)
                return;
            found = true;
            try {
                qmSetAsset(*doc, bytes, label, QStringLiteral("application/pdf"), checksum);
            } catch (const std::exception &e) {
                failure = QString::fromUtf8(e.what());
            }
        });
        if (!failure.isEmpty())
            qmLog().userWarn(QStringLiteral("Failed to update PDF in database: %1").arg(failure));
        else if (found && !library->isClosingOrClosed() && !child.qmSaveToParent())
            qmLog().userWarn(QStringLiteral("Failed to update PDF in database: the change could not be saved"));
        child.qmReset();
    } catch (const std::exception &e) {
        qmLog().userWarn(QStringLiteral("Failed to update PDF in database: %1").arg(QString::fromUtf8(e.what())));
    }
    --manager->atomicCounter;
}
