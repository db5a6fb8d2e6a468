/*
 * Connects the interface kit to the open library through one process-wide hook guarded by a mutex,
 * while currency and settings come from the current provider. Either source may be absent, and the
 * getters then answer with a default.
 */
#include "uikit/ZELibraryHooks.h"

#include "foundation/QmLibraryProvider.h"

#include <mutex>

namespace
{

std::mutex &hookLock()
{
    static std::mutex lock;
    return lock;
}

std::function<QObject *()> &hookStore()
{
    static std::function<QObject *()> hook;
    return hook;
}

} // namespace

void ZELibraryHooks::setCurrentLibraryHook(std::function<QObject *()> hook)
{
    std::lock_guard guard(hookLock());
    hookStore() = std::move(hook);
}

void ZELibraryHooks::reset()
{
    setCurrentLibraryHook({});
}

QObject *ZELibraryHooks::currentLibrary()
{
    // The hook is copied under the lock and called after its release; with the lock still held, a
    // hook that itself calls setCurrentLibraryHook() or reset() would deadlock.
    std::function<QObject *()> hook;
    {
        std::lock_guard guard(hookLock());
        hook = hookStore();
    }
    return hook ? hook() : nullptr;
}

QString ZELibraryHooks::currentCurrency()
{
    const auto provider = qmCurrentLibraryProvider();
    const QString code = provider ? provider->currency() : QString();
    return code.isEmpty() ? QStringLiteral("USD") : code;
}

QVariant ZELibraryHooks::currentSetting(const QString &key)
{
    const auto provider = qmCurrentLibraryProvider();
    return provider ? provider->sharedSetting(key) : QVariant();
}

bool ZELibraryHooks::dateFormatMDY()
{
    return currentSetting(QStringLiteral("sFeatureDateFormatMDY")).toBool();
}
