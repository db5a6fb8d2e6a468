/*
 * Answers the page's request for a record's change history in two steps: a short waiting visit to
 * the main thread fetches the library, then the log is read back on the calling thread while the
 * shared_ptr holds the library.
 */
#include "web/PluginHistory.h"

#include "foundation/QmOperationQueue.h"
#include "library/ZEBelvoraLibrary.h"
#include "sync/QmHistoryService.h"
#include "web/VueBaseScreen.h"

void PluginHistory::setupPlugin()
{
    VueBaseScreen *screen = context();
    if (!screen)
        return;
    const std::weak_ptr<PluginHistory> weak = weakSelf<PluginHistory>();
    screen->rest()->add(QStringLiteral("GET_/history"), [weak](const std::shared_ptr<AppRESTOperation> &op) {
        if (!op->query().contains(QStringLiteral("id"))) {
            op->responseError(QStringLiteral("Missing uid parameter"), 404);
            return;
        }
        const QString uid = op->query().value(QStringLiteral("id"));
        std::shared_ptr<ZEBelvoraLibrary> library;
        // The block writes to a local by reference, which holds only because this call waits for
        // it to end. A false result is answered like a missing library.
        const bool ran = qmRunOnMainThreadAndWaitUnlessBlocked([&] {
            const auto plugin = weak.lock();
            if (plugin && plugin->context())
                library = plugin->context()->library();
        });
        if (!ran || !library || library->isClosingOrClosed()) {
            op->responseError(QStringLiteral("No library available"), 404);
            return;
        }
        // The library is held for the read; its context is used on its own queue.
        const SyncHistoryInfo history = loadRawHistory(uid, library->sync(), library->moc(), library->storage().get());
        if (!op->isCancelled())
            op->respondJSON(history.toJson());
    });
}
