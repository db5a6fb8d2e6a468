/*
 * Matches dropped or pasted data against a reader's types and keeps the one process-wide reader
 * behind a lock, handing it out as a shared pointer, so a caller keeps its reader alive even when
 * another is installed meanwhile.
 */
#include "library/PasteboardHelper.h"

#include <QMimeData>

#include <mutex>

namespace
{
std::mutex sharedLock;
std::shared_ptr<PasteboardHelper> &sharedHelper()
{
    static std::shared_ptr<PasteboardHelper> helper = std::make_shared<PasteboardHelper>();
    return helper;
}
} // namespace

bool PasteboardHelper::containsSupportedType(const QMimeData *data) const
{
    if (!data)
        return false;
    // Fetched once, since the call is virtual; an empty list makes every format fail.
    const QStringList readable = readableTypes();
    for (const QString &format : data->formats()) {
        if (readable.contains(format))
            return true;
    }
    return false;
}

std::shared_ptr<PasteboardHelper> PasteboardHelper::shared()
{
    std::lock_guard guard(sharedLock);
    return sharedHelper();
}

void PasteboardHelper::setShared(std::shared_ptr<PasteboardHelper> helper)
{
    std::lock_guard guard(sharedLock);
    sharedHelper() = helper ? std::move(helper) : std::make_shared<PasteboardHelper>();
}
