/*
 * Keeps the process-wide provider in a function-local static, built on first use, and guards each
 * read and swap with one mutex. Callers receive their own shared_ptr, so a replaced provider lives
 * until its last user lets go.
 */
#include "platform/cloud/QmCloudItems.h"

#include "platform/cloud/QmPlaceholderCloudItems.h"

#include <mutex>

namespace
{

std::mutex &providerLock()
{
    static std::mutex lock;
    return lock;
}

std::shared_ptr<QmCloudItems> &provider()
{
    static std::shared_ptr<QmCloudItems> current = std::make_shared<QmPlaceholderCloudItems>();
    return current;
}

} // namespace

std::shared_ptr<QmCloudItems> QmCloudItems::shared()
{
    std::lock_guard lock(providerLock());
    return provider();
}

void QmCloudItems::setShared(std::shared_ptr<QmCloudItems> replacement)
{
    std::lock_guard lock(providerLock());
    provider() = replacement ? std::move(replacement) : std::make_shared<QmPlaceholderCloudItems>();
}
