/*
 * Holds a library's currency and tag titles behind a mutex, and files that object and the
 * library's environment in the user info of a root context. Setters and getters climb the
 * parentContext() chain, so a value set through one context is found from its relatives. The root
 * shares ownership of the workspace but refers weakly to the environment, which is locked anew on
 * each read. Each method locks for one operation only, so a lookup followed by cacheTagUID() is
 * not atomic.
 */
#include "model/AppWorkspace.h"

#include "foundation/QmLogger.h"
#include "platform/objectstore/QmManagedObjectContext.h"

namespace
{
const QString kWorkspaceKey = QStringLiteral("workspace");
const QString kLibraryKey = QStringLiteral("library");
}

QString AppWorkspace::defaultCurrency() const
{
    QMutexLocker locker(&m_lock);
    return m_defaultCurrency;
}

void AppWorkspace::setDefaultCurrency(const QString &code)
{
    QMutexLocker locker(&m_lock);
    m_defaultCurrency = code;
}

std::optional<QString> AppWorkspace::cachedTagUID(const QString &title) const
{
    QMutexLocker locker(&m_lock);
    auto it = m_tagCache.constFind(title);
    if (it == m_tagCache.constEnd())
        return std::nullopt;
    // The string is copied while the lock is held; the iterator could be invalidated by another
    // thread's insert afterwards.
    return *it;
}

void AppWorkspace::cacheTagUID(const QString &title, const QString &uid)
{
    QMutexLocker locker(&m_lock);
    m_tagCache.insert(title, uid);
}

void AppWorkspace::removeCachedTag(const QString &title, const QString &uid)
{
    QMutexLocker locker(&m_lock);
    auto it = m_tagCache.find(title);
    // If a title was cached again under uid B, a late removal for uid A leaves it alone. Only a
    // null uid matches anything; an empty, non-null one is compared like any other.
    if (it != m_tagCache.end() && (uid.isNull() || *it == uid))
        m_tagCache.erase(it);
}

void AppWorkspace::removeCachedTagUID(const QString &uid)
{
    QMutexLocker locker(&m_lock);
    // Several titles may map to one uid, so the scan runs to the end; erase() already returns the
    // next entry.
    for (auto it = m_tagCache.begin(); it != m_tagCache.end();)
        it = *it == uid ? m_tagCache.erase(it) : std::next(it);
}

QHash<QString, QString> AppWorkspace::tagCache() const
{
    QMutexLocker locker(&m_lock);
    return m_tagCache;
}

void AppWorkspace::clearCaches()
{
    QMutexLocker locker(&m_lock);
    m_tagCache.clear();
}

AppWorkspacePtr qmWorkspace(const QmManagedObjectContext *moc)
{
    if (!moc)
        return nullptr;
    while (moc->parentContext())
        moc = moc->parentContext();
    const QVariant v = moc->userInfo(kWorkspaceKey);
    // A value of another type and a stored null pointer both end in the warning below.
    if (v.metaType() == QMetaType::fromType<AppWorkspacePtr>()) {
        if (AppWorkspacePtr w = v.value<AppWorkspacePtr>())
            return w;
    }
    qmLog().warning(QStringLiteral("Workspace not set in userInfo of NSManagedObjectContext"));
    return nullptr;
}

void qmSetWorkspace(QmManagedObjectContext *moc, AppWorkspacePtr workspace)
{
    if (!moc)
        return;
    if (moc->parentContext()) {
        qmLog().warning(
            QStringLiteral("Attempting to set workspace on child context - setting on parent instead"));
        // Climbs one level per call, so a context two levels below the root logs the warning twice
        // before the root stores the value.
        qmSetWorkspace(moc->parentContext(), std::move(workspace));
        return;
    }
    moc->setUserInfo(kWorkspaceKey, QVariant::fromValue(std::move(workspace)));
}

std::shared_ptr<QmLibraryEnvironment> qmLibraryEnvironment(const QmManagedObjectContext *moc)
{
    if (!moc)
        return nullptr;
    while (moc->parentContext())
        moc = moc->parentContext();
    const QVariant v = moc->userInfo(kLibraryKey);
    // An expired reference gives null without a warning; qmLibraryProvider() relies on that to
    // fall back.
    return v.metaType() == QMetaType::fromType<QmLibraryEnvironmentRef>() ? v.value<QmLibraryEnvironmentRef>().lock() : nullptr;
}

void qmSetLibraryEnvironment(QmManagedObjectContext *moc, const std::shared_ptr<QmLibraryEnvironment> &environment)
{
    while (moc && moc->parentContext())
        moc = moc->parentContext();
    if (moc)
        moc->setUserInfo(kLibraryKey, QVariant::fromValue(QmLibraryEnvironmentRef(environment)));
}

std::shared_ptr<const QmLibraryProvider> qmLibraryProvider(const QmManagedObjectContext *moc)
{
    // An existing environment's answer is final, even if null; the current provider is used only
    // when there is no environment.
    if (const auto environment = qmLibraryEnvironment(moc))
        return environment->libraryProvider();
    return qmCurrentLibraryProvider();
}
