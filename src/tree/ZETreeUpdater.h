#pragma once

#include "library/ZETreeObject.h"
#include "tree/ZETreeFactory.h"

#include <QObject>

#include <functional>
#include <memory>

class QmDebouncerAsync;
class QmWaitClock;
class QmManagedObjectContext;

// Keeps a main view's tree content current. The tree is never edited node by node: refresh
// notifications rebuild it whole on a worker (qm_shouldUpdateTree: after 0.3 s of quiet;
// qm_shouldUpdateView: at once, cancelling a waiting rebuild, and a recount 0.5 s later) and the new
// tree replaces the shown one only when it differs by node equality, so an unchanged tree keeps its
// selection, expansion, scroll position and badges. Badges are recounted on qm_shouldUpdateBadge
// after 0.5 s of quiet, in a private child context on a worker; the recount then sets the badge
// texts, posts qm_shouldUpdateTreeCell and reports the unconfirmed count (the launcher's number).
//
// GUI thread. Nothing happens while stopped (hidden); work already running when it stops, or when
// the updater is destroyed, ends without effect.
class ZETreeUpdater : public QObject
{
    Q_OBJECT
public:
    // Where the trees come from; by default the factory's library-based build and the library's
    // main context. Tests and benchmarks give a main context of their own.
    struct Source {
        std::function<QList<ZETreeObjectPtr>()> build; // any thread
        std::function<QmManagedObjectContext *()> mainContext; // GUI thread; null: no recount
        std::function<bool()> closing; // GUI thread; true: results dropped
        std::function<int()> userLogWarnings; // GUI thread
        // GUI thread; none: every count is read from the store.
        std::function<std::shared_ptr<const ZEState::Counts>()> knownCounts;
    };

    explicit ZETreeUpdater(std::shared_ptr<ZETreeFactory> factory, QObject *parent = nullptr);
    ZETreeUpdater(std::shared_ptr<ZETreeFactory> factory, Source source,
        std::shared_ptr<QmWaitClock> clock = nullptr, QObject *parent = nullptr);
    ~ZETreeUpdater() override;

    // Shown: makes the debouncers, observes the notifications and rebuilds at once.
    void start();
    // Hidden: drops waiting work and stops observing.
    void stop();

    const QList<ZETreeObjectPtr> &treeContent() const { return m_content; }
    ZETreeFactory &factory() const { return *m_factory; }
    int rebuildCount() const { return m_rebuilds; } // builds finished (swapped or not)

    void handleUpdateTreeLazy();
    void handleUpdateTreeImmediate();
    void handleUpdateBadges();

    // True when both lists have the same length and pairwise equal nodes.
    static bool contentEqual(const QList<ZETreeObjectPtr> &a, const QList<ZETreeObjectPtr> &b);

Q_SIGNALS:
    // The shown tree was replaced (not emitted for an equal rebuild).
    void treeContentChanged();
    // A recount finished: badge texts are set; the number of unconfirmed documents.
    void badgesUpdated(qint64 unconfirmed);

private:
    void rebuild(std::function<void()> done);
    void recount(std::function<void()> done);

    std::shared_ptr<ZETreeFactory> m_factory;
    Source m_source;
    std::shared_ptr<QmWaitClock> m_clock;
    std::unique_ptr<QmDebouncerAsync> m_renderDebouncer;
    std::unique_ptr<QmDebouncerAsync> m_badgeDebouncer;
    std::vector<quint64> m_observers;
    QList<ZETreeObjectPtr> m_content;
    int m_rebuilds = 0;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
