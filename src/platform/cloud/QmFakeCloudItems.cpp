/*
 * Keeps item states, per-path errors and the request log in memory under one mutex, so a test can
 * change them while other threads ask.
 */
#include "platform/cloud/QmFakeCloudItems.h"

std::optional<QmCloudItemState> QmFakeCloudItems::itemState(const QString &path, QmCloudError *error) const
{
    std::lock_guard lock(m_lock);
    // An error set for the path wins over its state, so a known item can be made to fail without
    // removing it.
    if (auto it = m_errors.constFind(path); it != m_errors.constEnd()) {
        if (error)
            error->message = *it;
        return std::nullopt;
    }
    if (auto it = m_items.constFind(path); it != m_items.constEnd())
        return *it;
    return std::nullopt;
}

bool QmFakeCloudItems::startDownloading(const QString &path, QmCloudError *error)
{
    std::lock_guard lock(m_lock);
    // Logged before the refusal check, so refused and unknown paths show up in downloadRequests()
    // too.
    m_requests << path;
    if (m_refuse || !m_items.contains(path)) {
        if (error)
            error->message
                = m_refuse ? QStringLiteral("download refused") : QStringLiteral("not a cloud item");
        return false;
    }
    // Only the flag changes; the status stays as it was until setState() replaces the entry.
    m_items[path].isDownloading = true;
    return true;
}

void QmFakeCloudItems::setState(const QString &path, QmCloudItemState state)
{
    std::lock_guard lock(m_lock);
    m_items.insert(path, state);
}

void QmFakeCloudItems::removeItem(const QString &path)
{
    std::lock_guard lock(m_lock);
    m_items.remove(path);
    m_errors.remove(path);
}

void QmFakeCloudItems::setStateError(const QString &path, const QString &message)
{
    std::lock_guard lock(m_lock);
    m_errors.insert(path, message);
}

void QmFakeCloudItems::setRefuseDownloads(bool refuse)
{
    std::lock_guard lock(m_lock);
    m_refuse = refuse;
}

QStringList QmFakeCloudItems::downloadRequests() const
{
    std::lock_guard lock(m_lock);
    return m_requests;
}
