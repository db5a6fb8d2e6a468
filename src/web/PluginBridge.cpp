/*
 * Builds the JSON arrays of library records that a web page asks for and registers the three works
 * that answer with them. Full and dashboard reads run on the worker thread in a context of their
 * own; they visit the GUI thread only to pick up the store. The updates work runs on the GUI
 * thread as a whole, since it drains the screen's change set and reads the main context. The
 * builders write into one string and share a flag for the comma. A missing store gives an empty
 * array, a failed read gives no value, and the works turn the latter into a 500.
 */
#include "web/PluginBridge.h"

#include "foundation/QmJSON.h"
#include "foundation/QmLogger.h"
#include "foundation/QmOperationQueue.h"
#include "library/ZEBelvoraLibrary.h"
#include "library/ZETreeObject.h"
#include "model/BaseSchema.h"
#include "model/CategorySchema.h"
#include "model/ContactSchema.h"
#include "model/DocumentSchema.h"
#include "model/LocalSchema.h"
#include "model/QmJsonRecordRows.h"
#include "platform/objectstore/QmManagedObjectContext.h"
#include "web/VueBaseScreen.h"

#include <atomic>
#include <string>
#include <utility>

namespace
{
// One hook for the whole process, kept in a function-local static; recordsJSON() consults it, and
// an empty function switches it off.
std::function<bool()> &fetchFault()
{
    static std::function<bool()> fault;
    return fault;
}

// Atomic because dashboard answers may be built on several worker threads at once.
std::atomic<qint64> &dashboardDocumentReads()
{
    static std::atomic<qint64> reads { 0 };
    return reads;
}

void append(std::string &out, bool &first, QmManagedObject *object)
{
    // The cast gives null for an object that is no BaseSchema, and such an object is skipped.
    auto *record = dynamic_cast<BaseSchema *>(object);
    if (!record)
        return;
    const std::optional<QVariantMap> json = record->toJsonRecord();
    if (!json)
        return;
    // The comma goes before an element, never after it: "[" grows to "[a", then "[a,b". Both early
    // returns above leave the flag alone, so a skipped record leaves no stray comma.
    if (!first)
        out.push_back(',');
    first = false;
    qmJSONAppend(out, *json);
}
} // namespace

void PluginBridge::setFetchFaultForTesting(std::function<bool()> fault)
{
    fetchFault() = std::move(fault);
}

std::optional<QByteArray> PluginBridge::allRecordsJSON(const std::shared_ptr<QmObjectStore> &store)
{
    // No store is a success with an empty array, unlike the empty optional, which reports a failed
    // read.
    if (!store)
        return QByteArrayLiteral("[]");
    // A root context of this thread: the main context belongs to the GUI thread.
    QmManagedObjectContext context(store);
    const QmEntityDescription *base = context.model()->entity(BaseSchema::kEntity);
    const QmPredicate live = QmKey("deleted_").isNotTrue();
    std::string out = "[";
    // Passed on through all entities and both ways of writing, so that the commas stay right
    // across their borders.
    bool first = true;
    for (const QmEntityDescription *entity : context.model()->entities()) {
        if (!entity->isKindOf(base))
            continue;
        QString error;
        // The many documents and contacts are written from their columns: making each record
        // would read every column, the recognised text among them, which no JSON record holds.
        const QmJsonRowsResult rows
            = qmAppendJsonRecordRows(context, entity->name(), live, out, first, &error);
        // Whatever was already written is dropped; a partial array never goes out as if it were
        // complete.
        if (rows == QmJsonRowsResult::Failed)
            return std::nullopt;
        // With any other result the entity's records are fetched as objects below.
        if (rows == QmJsonRowsResult::Written)
            continue;
        QmFetchRequest request(entity->name(), live);
        // The loop visits the derived entities by themselves; including them here as well would
        // write their records twice.
        request.includesSubentities = false;
        const QList<QmManagedObject *> objects = context.fetch(request, &error);
        // An empty list alone is no failure, as an entity may have no live records; the error text
        // decides.
        if (!error.isEmpty())
            return std::nullopt;
        for (QmManagedObject *object : objects)
            append(out, first, object);
    }
    out.push_back(']');
    return QByteArray(out.data(), qsizetype(out.size()));
}

const QStringList &PluginBridge::dashboardDocumentMembers()
{
    return qmDashboardDocumentMembers();
}

qint64 PluginBridge::dashboardDocumentReadsForTesting()
{
    return dashboardDocumentReads().load();
}

std::optional<QByteArray> PluginBridge::dashboardRecordsJSON(
    const std::shared_ptr<QmObjectStore> &store, QmJsonRowCapture *documents)
{
    if (!store)
        return QByteArrayLiteral("[]");
    QmManagedObjectContext context(store);
    const QmPredicate live = QmKey("deleted_").isNotTrue();
    static const QStringList titled { QStringLiteral("_id"), QStringLiteral("_type"),
        QStringLiteral("_deleted"), QStringLiteral("title") };
    std::string out = "[";
    bool first = true;
    // The table holds pointers to the member lists, so these must outlive the loop; the titles
    // list is static for that reason.
    const std::pair<QString, const QStringList *> rows[]
        = { { DocumentSchema::kEntity, &dashboardDocumentMembers() }, { ContactSchema::kEntity, &titled },
              { CategorySchema::kEntity, &titled } };
    for (const auto &[entity, members] : rows) {
        // Kept documents take the place of the store read, and the read counter below stays as it
        // is.
        if (entity == DocumentSchema::kEntity && documents) {
            documents->take(out, first);
            continue;
        }
        if (entity == DocumentSchema::kEntity)
            ++dashboardDocumentReads();
        QString error;
        // There is no object fallback here as in allRecordsJSON(): any result but Written fails
        // the whole answer.
        if (qmAppendJsonRecordRows(context, entity, live, out, first, &error, *members)
            != QmJsonRowsResult::Written) {
            qmLog().warning(QStringLiteral("#web cannot read the %1 records: %2").arg(entity, error));
            return std::nullopt;
        }
    }
    // The dashboard's own setting (net or gross) is in this device's settings record: a few records.
    QString error;
    QmFetchRequest request(LocalSchema::kEntity, live);
    request.includesSubentities = false;
    const QList<QmManagedObject *> locals = context.fetch(request, &error);
    if (!error.isEmpty())
        return std::nullopt;
    for (QmManagedObject *object : locals)
        append(out, first, object);
    out.push_back(']');
    return QByteArray(out.data(), qsizetype(out.size()));
}

std::optional<QByteArray> PluginBridge::recordsJSON(QmManagedObjectContext *moc, const QStringList &uids)
{
    std::string out = "[";
    bool first = true;
    // With 1200 uids the slices start at 0, 500 and 1000 and hold 500, 500 and 200. An empty list
    // skips the loop and gives "[]". There is no filter on deletion, so soft-deleted records are
    // found too.
    for (qsizetype i = 0; i < uids.size(); i += kSlice) {
        QString error;
        QmFetchRequest request(BaseSchema::kEntity, QmKey("uid").in(uids.mid(i, kSlice)));
        const QList<QmManagedObject *> objects = moc->fetch(request, &error);
        // One failed slice drops the earlier ones as well, which lets the caller put back the full
        // list of uids. The test hook is asked once per slice, after a fetch without error.
        if (!error.isEmpty() || (fetchFault() && fetchFault()()))
            return std::nullopt;
        for (QmManagedObject *object : objects)
            append(out, first, object);
    }
    out.push_back(']');
    return QByteArray(out.data(), qsizetype(out.size()));
}

void PluginBridge::setupPlugin()
{
    VueBaseScreen *screen = context();
    if (!screen)
        return;
    // The works hold the plugin weakly, so their registration doesn't keep it alive.
    const std::weak_ptr<PluginBridge> weak = weakSelf<PluginBridge>();

    for (const bool dashboard : { false, true })
        screen->rest()->add(dashboard ? QStringLiteral("GET_/dashboard") : QStringLiteral("GET_/all"),
            [weak, dashboard](const std::shared_ptr<AppRESTOperation> &op) {
                const auto plugin = weak.lock();
                VueBaseScreen *screen = plugin ? plugin->context() : nullptr;
                if (!screen) {
                    op->responseError(QStringLiteral("No data found"), 404);
                    return;
                }
                // The store is taken on the GUI thread; the records are read here.
                std::shared_ptr<QmObjectStore> store;
                // The documents as the list's read at open kept them, once.
                std::shared_ptr<QmJsonRowCapture> documents;
                QPointer<VueBaseScreen> guard = screen;
                // The lambda may capture locals by reference because this thread waits for it. The
                // screen is checked again inside, since it may have gone before the GUI thread got
                // there.
                const bool ran = qmRunOnMainThreadAndWaitUnlessBlocked([&] {
                    if (!guard)
                        return;
                    const auto library = guard->library();
                    if (library && library->moc() && !library->isClosingOrClosed()) {
                        // Holding the store by shared_ptr keeps it alive for the read even if the
                        // library lets go of it meanwhile. Without a usable library it stays null,
                        // and the answer is "[]".
                        store = library->moc()->store();
                        if (dashboard) {
                            library->state()->dashboardDocumentsTried = true;
                            // The exchange leaves null behind, so a second dashboard request reads
                            // the documents from the store.
                            documents = std::exchange(library->state()->dashboardDocuments, nullptr);
                        }
                    }
                });
                if (!ran) {
                    op->responseError(QStringLiteral("No data found"), 404);
                    return;
                }
                const std::optional<QByteArray> body
                    = dashboard ? dashboardRecordsJSON(store, documents.get()) : allRecordsJSON(store);
                // Handed back before the answer goes out, not after.
                documents.reset();
                if (!body) {
                    qmLog().warning(QStringLiteral("#web cannot read the records of the library"));
                    op->responseError(QStringLiteral("Cannot read the records"), 500);
                    return;
                }
                if (!op->isCancelled())
                    op->respondJSON(*body);
            });

    screen->rest()->add(QStringLiteral("GET_/updates"), [weak](const std::shared_ptr<AppRESTOperation> &op) {
        qmRunOnMainThread([weak, op] {
            const auto plugin = weak.lock();
            VueBaseScreen *screen = plugin ? plugin->context() : nullptr;
            if (!screen) {
                op->responseError(QStringLiteral("No data found"), 404);
                return;
            }
            const auto library = screen->library();
            QmManagedObjectContext *moc = library && !library->isClosingOrClosed() ? library->moc() : nullptr;
            if (!moc) {
                op->respondJSON(QByteArrayLiteral("[]"));
                return;
            }
            // Drained only after the library check, so the change set stays untouched when the
            // answer is an empty array for want of a library.
            const QStringList uids = screen->takeChanged();
            const std::optional<QByteArray> body = recordsJSON(moc, uids);
            if (!body) {
                // Kept for the next request rather than lost.
                qmLog().warning(QStringLiteral("#web cannot read %1 changed records; kept for the next request").arg(uids.size()));
                screen->putBackChanged(uids);
                op->responseError(QStringLiteral("Cannot read the changed records"), 500);
                return;
            }
            // A cancelled operation would drop its answer silently, and the page would never learn
            // of these changes; so they go back into the set.
            if (op->isCancelled()) {
                screen->putBackChanged(uids);
                return;
            }
            op->respondJSON(*body);
        });
    });
}
