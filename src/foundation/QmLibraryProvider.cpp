#include "foundation/QmLibraryProvider.h"

#include <QMutex>

namespace
{

QMutex &hookLock()
{
    static QMutex lock;
    return lock;
}

QmLibraryProviderHook &hookStorage()
{
    static QmLibraryProviderHook hook;
    return hook;
}

} // namespace

void qmSetLibraryProviderHook(QmLibraryProviderHook hook)
{
    QMutexLocker locker(&hookLock());
    hookStorage() = std::move(hook);
}

std::shared_ptr<const QmLibraryProvider> qmCurrentLibraryProvider()
{
    QmLibraryProviderHook hook;
    {
        QMutexLocker locker(&hookLock());
        hook = hookStorage();
    }
    return hook ? hook() : nullptr; // called outside the lock: the hook may take the library's lock
}
