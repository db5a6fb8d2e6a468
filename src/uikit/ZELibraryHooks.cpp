#include "uikit/ZELibraryHooks.h"

#include <mutex>

namespace {

std::mutex &hookLock()
{
    static std::mutex lock;
    return lock;
}

ZELibraryHooks::Hooks &hookStore()
{
    static ZELibraryHooks::Hooks hooks;
    return hooks;
}

ZELibraryHooks::Hooks snapshot()
{
    std::lock_guard guard(hookLock());
    return hookStore();
}

} // namespace

void ZELibraryHooks::install(Hooks hooks)
{
    std::lock_guard guard(hookLock());
    hookStore() = std::move(hooks);
}

void ZELibraryHooks::reset()
{
    install({});
}

QObject *ZELibraryHooks::currentLibrary()
{
    const Hooks hooks = snapshot();
    return hooks.currentLibrary ? hooks.currentLibrary() : nullptr;
}

QString ZELibraryHooks::currency(QObject *library)
{
    const Hooks hooks = snapshot();
    if (library && hooks.currency) {
        const QString code = hooks.currency(library);
        if (!code.isEmpty())
            return code;
    }
    return QStringLiteral("USD");
}

QVariant ZELibraryHooks::setting(QObject *library, const QString &key)
{
    const Hooks hooks = snapshot();
    if (!library || !hooks.setting)
        return {};
    return hooks.setting(library, key);
}

bool ZELibraryHooks::dateFormatMDY()
{
    return setting(currentLibrary(), QStringLiteral("sFeatureDateFormatMDY")).toBool();
}
