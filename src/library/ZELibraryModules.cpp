/*
 * Keeps the one process-wide set of module factories and makes the import queue that the
 * queue-only import module owns.
 */
#include "library/ZELibraryModules.h"

#include "foundation/AppInfo.h"
#include "foundation/QmOperationQueue.h"

namespace
{
ZELibraryModuleFactories &factories()
{
    static ZELibraryModuleFactories f;
    return f;
}
} // namespace

std::unique_ptr<QmOperationQueue> qmMakeImportQueue()
{
    auto queue = std::make_unique<QmOperationQueue>(
        QString::fromLatin1(foundation::kApplicationId) + QStringLiteral(".importQueue"));
    queue->setSuspended(true);
    queue->setMaxConcurrentOperationCount(1);
    queue->setThreadPriority(QThread::LowPriority);
    return queue;
}

ZEMinimalImport::ZEMinimalImport()
    : m_queue(qmMakeImportQueue())
{
}
ZEMinimalImport::~ZEMinimalImport() = default;

void qmSetLibraryModuleFactories(ZELibraryModuleFactories f)
{
    // The whole set is replaced: a factory left empty in the new set is gone even if an earlier
    // set had it.
    factories() = std::move(f);
}
const ZELibraryModuleFactories &qmLibraryModuleFactories()
{
    return factories();
}
