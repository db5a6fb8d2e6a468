/*
 * Keeps titles by uid in one hash per kind and drops entries when an observed context reports a
 * change of title or state. A reader that misses must take generation() before it looks the record
 * up, then pass that number to insert(); invalidations raise the counter, so a title read before a
 * change is not stored after it. Tags have no hash here: updates to them are passed on to the tag
 * cache of their workspace.
 */
#include "model/QmTitleCache.h"

#include "model/AppWorkspace.h"
#include "model/CategorySchema.h"
#include "model/ContactSchema.h"
#include "model/TagSchema.h"
#include "platform/objectstore/QmManagedObjectContext.h"

QmTitleCache &QmTitleCache::shared()
{
    static QmTitleCache cache;
    return cache;
}

std::optional<QString> QmTitleCache::cached(Kind kind, const QString &uid) const
{
    QMutexLocker locker(&m_lock);
    const auto &titles = m_titles[int(kind)];
    auto it = titles.constFind(uid);
    if (it == titles.constEnd())
        return std::nullopt;
    return *it;
}

void QmTitleCache::insert(Kind kind, const QString &uid, const QString &title, quint64 generation)
{
    QMutexLocker locker(&m_lock);
    // If the caller read 4 and an invalidation made it 5 during the lookup, the title is dropped.
    // The counter covers the whole kind, so a change to another uid drops it too; that costs only
    // a later lookup.
    if (m_generation[int(kind)] != generation)
        return;
    m_titles[int(kind)].insert(uid, title);
}

quint64 QmTitleCache::generation(Kind kind) const
{
    QMutexLocker locker(&m_lock);
    return m_generation[int(kind)];
}

void QmTitleCache::invalidate(Kind kind, const QString &uid)
{
    if (uid.isNull())
        return;
    QMutexLocker locker(&m_lock);
    m_titles[int(kind)].remove(uid);
    // Raised even when the uid had no entry, because another thread may be looking that record up
    // right now.
    ++m_generation[int(kind)];
}

void QmTitleCache::invalidateAll()
{
    QMutexLocker locker(&m_lock);
    // The bound must match the number of Kind values and the size of both arrays.
    for (int k = 0; k < 2; ++k) {
        m_titles[k].clear();
        ++m_generation[k];
    }
}

void QmTitleCache::observe(QmManagedObjectContext *moc)
{
    if (!moc)
        return;
    // The direct connection runs the handler inside the emit, so stale entries are gone before the
    // emitting code goes on. Each call adds a connection, so a context observed twice handles its
    // changes twice.
    QObject::connect(
        moc, &QmManagedObjectContext::objectsDidChange, moc,
        [](const QmObjectsDidChange &changes) { QmTitleCache::shared().contextObjectsDidChange(changes); },
        Qt::DirectConnection);
}

void QmTitleCache::contextObjectsDidChange(const QmObjectsDidChange &changes)
{
    auto kindOf = [](const QmManagedObject *o) -> std::optional<Kind> {
        if (dynamic_cast<const ContactSchema *>(o))
            return Kind::Contact;
        if (dynamic_cast<const CategorySchema *>(o))
            return Kind::Category;
        return std::nullopt;
    };
    // A record whose title changed, or that was archived, deleted or brought back, leaves the caches.
    auto titleOrStateChanged = [](const QVariantHash &old) {
        return old.contains(QStringLiteral("title")) || old.contains(QStringLiteral("deleted_"))
            || old.contains(QStringLiteral("archived"));
    };
    for (const QmManagedObject *o : changes.updated) {
        if (const auto *tag = dynamic_cast<const TagSchema *>(o)) {
            if (titleOrStateChanged(changes.oldValues(o)))
                if (const AppWorkspacePtr ws = tag->context() ? qmWorkspace(tag->context()) : nullptr)
                    ws->removeCachedTagUID(tag->stringValue(QStringLiteral("uid")));
            continue;
        }
        const auto kind = kindOf(o);
        if (!kind)
            continue;
        if (titleOrStateChanged(changes.oldValues(o)))
            invalidate(*kind, o->stringValue(QStringLiteral("uid")));
    }
    for (const QmManagedObject *o : changes.deleted) {
        if (const auto kind = kindOf(o)) {
            QString uid = changes.oldValues(o).value(QStringLiteral("uid")).toString();
            if (uid.isEmpty())
                uid = o->stringValue(QStringLiteral("uid"));
            invalidate(*kind, uid);
        }
    }
}
