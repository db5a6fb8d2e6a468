#pragma once

#include "platform/objectstore/QmManagedObjectContext.h"
#include "platform/objectstore/QmPredicate.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>

// The list of one entity's records behind menus, pop-ups and token fields (tags, categories,
// contacts), without widgets: a fetch of not-deleted records from the main context, a filter for
// what is shown, and a refusal of every fetch once the library closes.
//
// Blocked (isInvalidated(), or no context): fetch() and prepareContent() do nothing (a debug line),
// defaultFetchRequest() answers a request that matches nothing; the content keeps its last records.
// Invalidation is one-way. GUI thread only.
class QmSafeArrayController : public QObject
{
    Q_OBJECT

public:
    explicit QmSafeArrayController(QObject *parent = nullptr);
    ~QmSafeArrayController() override;

    void setManagedObjectContext(QmManagedObjectContext *moc) { m_moc = moc; }
    QmManagedObjectContext *managedObjectContext() const { return m_moc; }
    void setEntityName(const QString &name) { m_entityName = name; }
    QString entityName() const { return m_entityName; }
    void setFetchPredicate(const QmPredicate &p) { m_fetchPredicate = p; }
    void setFilterPredicate(const QmPredicate &p);
    void setSortDescriptors(const QList<QmSortDescriptor> &s) { m_sort = s; }
    // Content prepared on the next event-loop turn after a context change (see prepareContent()).
    void setAutomaticallyPreparesContent(bool on);

    bool isInvalidated() const { return m_invalidated; }
    bool isBlocked() const { return m_invalidated || !m_moc; }

    // Every fetched record, and those the filter lets through.
    const QList<QmManagedObject *> &content() const { return m_content; }
    QList<QmManagedObject *> arrangedObjects() const;

    // A delayed fetch (next event-loop turn), like a binding's request.
    void fetch();
    // Fetches now with the fetch predicate.
    void prepareContent();
    QmFetchRequest defaultFetchRequest() const;
    // Loads at once: not-deleted records with the current sort; nothing without an entity name or
    // context; a failed fetch keeps the content (warning "Failed to fetch data: ...").
    void qmForceLoad();

    // The close sequence: blocks the controller, cancels its delayed fetch, stops observing and drops
    // the context. A second call does nothing.
    void invalidate();

Q_SIGNALS:
    void contentChanged();

private:
    void load(const QmFetchRequest &request);

    QPointer<QmManagedObjectContext> m_moc;
    QMetaObject::Connection m_observation;
    QString m_entityName;
    QmPredicate m_fetchPredicate;
    QmPredicate m_filterPredicate;
    QList<QmSortDescriptor> m_sort;
    QList<QmManagedObject *> m_content;
    QTimer m_delayedFetch;
    bool m_invalidated = false;
    bool m_autoPrepare = false;
};
