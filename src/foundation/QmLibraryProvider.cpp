/*
 * Finds the library provider for the calling thread: its innermost scope first, then the
 * process-wide hook. Scopes form a chain through m_outer, so they must end in reverse order of
 * their creation.
 */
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

thread_local QmLibraryScope *innermostScope = nullptr;

} // namespace

QmLibraryScope::QmLibraryScope(std::shared_ptr<const QmLibraryProvider> provider)
    : m_provider(std::move(provider)), m_outer(innermostScope)
{
    innermostScope = this;
}

QmLibraryScope::~QmLibraryScope() { innermostScope = m_outer; }

void qmSetLibraryProviderHook(QmLibraryProviderHook hook)
{
    QMutexLocker locker(&hookLock());
    hookStorage() = std::move(hook);
}

std::shared_ptr<const QmLibraryProvider> qmCurrentLibraryProvider()
{
    // A scope whose provider is null still decides the answer; the hook is not asked.
    if (innermostScope)
        return innermostScope->provider();
    QmLibraryProviderHook hook;
    {
        QMutexLocker locker(&hookLock());
        hook = hookStorage();
    }
    return hook ? hook() : nullptr; // called outside the lock: the hook may take the library's lock
}
