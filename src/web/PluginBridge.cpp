#include "web/PluginBridge.h"

#include "foundation/QmJSON.h"
#include "foundation/QmLogger.h"
#include "foundation/QmOperationQueue.h"
#include "library/ZEBelvoraLibrary.h"
#include "model/BaseSchema.h"
#include "platform/objectstore/QmManagedObjectContext.h"
#include "web/VueBaseScreen.h"

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

namespace
{
std::function<bool()> &fetchFault()
{
    static std::function<bool()> fault;
    return fault;
}

void append(std::string &out, bool &first, QmManagedObject *object)
{
    auto *record = dynamic_cast<BaseSchema *>(object);
    if (!record)
        return;
    const std::optional<QVariantMap> json = record->toJsonRecord();
    if (!json)
        return;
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

QByteArray PluginBridge::allRecordsJSON(const std::shared_ptr<QmObjectStore> &store)
{
    if (!store)
        return QByteArrayLiteral("[]");
    // A root context of this thread: the main context belongs to the GUI thread.
    QmManagedObjectContext context(store);
    QmFetchRequest request(BaseSchema::kEntity, QmKey("deleted_").isNotTrue());
    const QList<QmManagedObject *> objects = context.fetch(request);
    // The records are only read from here on (values are copied, never changed), so slices of them
    // are written on several threads at once and joined in order.
    const qsizetype n = objects.size();
    const int parts = n < 2000 ? 1 : int(std::clamp<unsigned>(std::thread::hardware_concurrency(), 1, 4));
    std::vector<std::string> pieces(static_cast<size_t>(parts));
    std::vector<char> empty(static_cast<size_t>(parts), 1); // not vector<bool>: written from several threads
    auto write = [&](int part) {
        bool first = true;
        for (qsizetype i = n * part / parts; i < n * (part + 1) / parts; ++i)
            append(pieces[size_t(part)], first, objects[i]);
        empty[size_t(part)] = first;
    };
    std::vector<std::thread> threads;
    for (int part = 1; part < parts; ++part)
        threads.emplace_back(write, part);
    write(0);
    for (std::thread &t : threads)
        t.join();
    std::string out = "[";
    bool any = false;
    for (int part = 0; part < parts; ++part) {
        if (empty[size_t(part)])
            continue;
        if (any)
            out.push_back(',');
        any = true;
        out += pieces[size_t(part)];
    }
    out.push_back(']');
    return QByteArray(out.data(), qsizetype(out.size()));
}

std::optional<QByteArray> PluginBridge::recordsJSON(QmManagedObjectContext *moc, const QStringList &uids)
{
    std::string out = "[";
    bool first = true;
    for (qsizetype i = 0; i < uids.size(); i += kSlice) {
        QString error;
        QmFetchRequest request(BaseSchema::kEntity, QmKey("uid").in(uids.mid(i, kSlice)));
        const QList<QmManagedObject *> objects = moc->fetch(request, &error);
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
    const std::weak_ptr<PluginBridge> weak = weakSelf<PluginBridge>();

    screen->rest()->add(QStringLiteral("GET_/all"), [weak](const std::shared_ptr<AppRESTOperation> &op) {
        const auto plugin = weak.lock();
        VueBaseScreen *screen = plugin ? plugin->context() : nullptr;
        if (!screen) {
            op->responseError(QStringLiteral("No data found"), 404);
            return;
        }
        // The store is taken on the GUI thread; the records are read here.
        std::shared_ptr<QmObjectStore> store;
        QPointer<VueBaseScreen> guard = screen;
        const bool ran = qmRunOnMainThreadAndWaitUnlessBlocked([&] {
            if (!guard)
                return;
            const auto library = guard->library();
            if (library && library->moc() && !library->isClosingOrClosed())
                store = library->moc()->store();
        });
        if (!ran) {
            op->responseError(QStringLiteral("No data found"), 404);
            return;
        }
        const QByteArray body = allRecordsJSON(store);
        if (!op->isCancelled())
            op->respondJSON(body);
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
            const QStringList uids = screen->takeChanged();
            const std::optional<QByteArray> body = recordsJSON(moc, uids);
            if (!body) {
                // Kept for the next request rather than lost.
                qmLog().warning(QStringLiteral("#web cannot read %1 changed records; kept for the next request").arg(uids.size()));
                screen->putBackChanged(uids);
                op->responseError(QStringLiteral("Cannot read the changed records"), 500);
                return;
            }
            if (op->isCancelled()) {
                screen->putBackChanged(uids);
                return;
            }
            op->respondJSON(*body);
        });
    });
}
