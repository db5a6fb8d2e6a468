#pragma once

#include <QHash>
#include <QMutex>
#include <QObject>
#include <QString>

#include <optional>

class QmManagedObjectContext;
struct QmObjectsDidChange;

// The process-wide cache of contact and category titles by uid, read by the document list for every
// row. Thread-safe: its lock guards only the two dictionaries and is never held across a fetch or
// a wait (a miss looks the record up outside the lock and inserts under it, unless the entry was
// invalidated meanwhile).
//
// An entry leaves the cache when the record's title, `archived` or `deleted_` changes in an
// observed context (or the record is deleted from it), when the contact or category is deleted
// through its setQmIsDeleted(), and when a library closes (invalidateAll()). The same changes of a
// tag drop its entries from its library's tag title cache (AppWorkspace).
class QmTitleCache
{
public:
    enum class Kind { Contact, Category };

    static QmTitleCache &shared();

    std::optional<QString> cached(Kind kind, const QString &uid) const;
    // Caches the title only when no invalidation of that kind happened since `generation` was read.
    void insert(Kind kind, const QString &uid, const QString &title, quint64 generation);
    quint64 generation(Kind kind) const;
    void invalidate(Kind kind, const QString &uid);
    void invalidateAll();

    // Follows the context's objects-did-change (child merges included). The stack observes the main
    // context; callers may add others. Connections end with the context.
    void observe(QmManagedObjectContext *moc);
    void contextObjectsDidChange(const QmObjectsDidChange &changes);

private:
    mutable QMutex m_lock;
    QHash<QString, QString> m_titles[2];
    quint64 m_generation[2] = { 0, 0 };
};
