/*
 * Turns refresh notifications into whole-tree rebuilds and badge recounts. Both take the same
 * path: a debouncer starts the job, a pool thread does the slow work, and a call queued to the GUI
 * thread applies the result and then calls done. Members are read and changed on the GUI thread
 * only, so the workers are given captured copies. Jobs hold m_alive weakly, which keeps a late
 * result from touching a destroyed updater.
 */
#include "tree/ZETreeUpdater.h"

#include "foundation/QmDebouncer.h"
#include "foundation/QmNotificationCenter.h"
#include "foundation/QmNotificationNames.h"
#include "foundation/UserLogStore.h"
#include "library/ZEBelvoraLibrary.h"
#include "platform/objectstore/QmManagedObjectContext.h"

#include <QCoreApplication>
#include <QThreadPool>

using namespace std::chrono_literals;

namespace
{
// Runs fn on the GUI thread unless the updater is gone by then.
void onGuiThread(const std::weak_ptr<bool> &alive, std::function<void()> fn)
{
    // The application object receives the call because the updater may be gone when a worker posts
    // it. The token is tested when the call runs, on the thread the updater lives on, so
    // destruction can't fall between the test and fn.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [alive, fn = std::move(fn)] {
            if (alive.lock())
                fn();
        },
        Qt::QueuedConnection);
}
} // namespace

ZETreeUpdater::ZETreeUpdater(std::shared_ptr<ZETreeFactory> factory, QObject *parent)
    : ZETreeUpdater(factory, Source {}, nullptr, parent)
{
    // The closures are set after delegation because they need m_factory. They look the library up
    // at each call and cope with there being none.
    ZETreeFactory *f = m_factory.get();
    m_source.build = [f] { return f->generateContent(); };
    m_source.mainContext
        = [f]() -> QmManagedObjectContext * { return f->library() ? f->library()->moc() : nullptr; };
    m_source.closing = [f] { return f->library() && f->library()->isClosingOrClosed(); };
    m_source.userLogWarnings = [f] {
        return f->library() && f->library()->userLog() ? f->library()->userLog()->warningAndErrorCount() : 0;
    };
    // Returned as a shared pointer so that a worker can go on reading these counts after the state
    // has moved to newer ones.
    m_source.knownCounts = [f]() -> std::shared_ptr<const ZEState::Counts> {
        return f->library() ? f->library()->state()->listUnconfirmedCounts : nullptr;
    };
}

ZETreeUpdater::ZETreeUpdater(std::shared_ptr<ZETreeFactory> factory, Source source,
    std::shared_ptr<QmWaitClock> clock, QObject *parent)
    : QObject(parent)
    , m_factory(std::move(factory))
    , m_source(std::move(source))
    , m_clock(std::move(clock))
{
}

ZETreeUpdater::~ZETreeUpdater()
{
    stop();
}

void ZETreeUpdater::start()
{
    // The debouncer doubles as the running flag. A second start() would otherwise register every
    // observer twice.
    if (m_renderDebouncer)
        return;
    m_renderDebouncer = std::make_unique<QmDebouncerAsync>(300ms, m_clock);
    m_badgeDebouncer = std::make_unique<QmDebouncerAsync>(500ms, m_clock);
    auto &center = QmNotificationCenter::defaultCenter();
    m_observers.push_back(center.addObserver(
        qm_shouldUpdateTree, this, [this](const QmNotification &) { handleUpdateTreeLazy(); }));
    m_observers.push_back(center.addObserver(
        qm_shouldUpdateView, this, [this](const QmNotification &) { handleUpdateTreeImmediate(); }));
    m_observers.push_back(center.addObserver(
        qm_shouldUpdateBadge, this, [this](const QmNotification &) { handleUpdateBadges(); }));
    // Comes after the observers are registered, so a change posted during the first build is still
    // noticed.
    handleUpdateTreeImmediate();
}

void ZETreeUpdater::stop()
{
    // Everything here tolerates a repeated call, which happens when the destructor follows an
    // earlier stop().
    for (const quint64 token : m_observers)
        QmNotificationCenter::defaultCenter().removeObserver(token);
    m_observers.clear();
    if (m_renderDebouncer)
        m_renderDebouncer->dispose();
    if (m_badgeDebouncer)
        m_badgeDebouncer->dispose();
    m_renderDebouncer.reset();
    m_badgeDebouncer.reset();
}

void ZETreeUpdater::handleUpdateTreeLazy()
{
    if (!m_renderDebouncer)
        return;
    m_renderDebouncer->schedule(
        QmDebouncerAsync::AsyncAction([this](QmDebouncerAsync::Done done) { rebuild(done); }));
}

void ZETreeUpdater::handleUpdateTreeImmediate()
{
    if (!m_renderDebouncer)
        return;
    m_renderDebouncer->runNow(QmDebouncerAsync::AsyncAction([this](QmDebouncerAsync::Done done) {
        // The recount waits for the rebuild because it works on m_content and would otherwise
        // count the old tree. It follows an equal rebuild too, and does nothing if the updater was
        // stopped meanwhile.
        rebuild([this, done] {
            done();
            handleUpdateBadges();
        });
    }));
}

void ZETreeUpdater::handleUpdateBadges()
{
    if (!m_badgeDebouncer)
        return;
    m_badgeDebouncer->schedule(
        QmDebouncerAsync::AsyncAction([this](QmDebouncerAsync::Done done) { recount(done); }));
}

bool ZETreeUpdater::contentEqual(const QList<ZETreeObjectPtr> &a, const QList<ZETreeObjectPtr> &b)
{
    if (a.size() != b.size())
        return false;
    // Nodes are compared by position, so a changed order counts as a difference. The size check
    // above keeps b.at(i) in range.
    for (qsizetype i = 0; i < a.size(); ++i)
        if (!qmTreesEqual(a.at(i), b.at(i)))
            return false;
    return true;
}

void ZETreeUpdater::rebuild(std::function<void()> done)
{
    const std::weak_ptr<bool> alive = m_alive;
    auto build = m_source.build;
    QThreadPool::globalInstance()->start([this, alive, build, done] {
        QList<ZETreeObjectPtr> fresh = build ? build() : QList<ZETreeObjectPtr> {};
        onGuiThread(alive, [this, fresh, done] {
            // Counted before the comparison, so rebuilds that change nothing are included.
            ++m_rebuilds;
            if (!contentEqual(fresh, m_content)) {
                // Runs before the swap and the signal, so listeners read nodes that applyBadges
                // has already handled.
                m_factory->applyBadges(fresh, m_source.userLogWarnings ? m_source.userLogWarnings() : 0);
                m_content = fresh;
                Q_EMIT treeContentChanged();
            }
            done();
        });
    });
}

void ZETreeUpdater::recount(std::function<void()> done)
{
    QmManagedObjectContext *main = m_source.mainContext ? m_source.mainContext() : nullptr;
    // An early exit still has to call done, or the debouncer would never learn that its action
    // ended.
    if (!main || (m_source.closing && m_source.closing())) {
        done();
        return;
    }
    const std::weak_ptr<bool> alive = m_alive;
    // The copied list shares ownership of its nodes, so they survive a tree swap while the worker
    // is counting.
    const QList<ZETreeObjectPtr> counted = m_content;
    const std::shared_ptr<ZETreeFactory> factory = m_factory;
    // The list's rows, when it holds every active document, give the grouped counts without a read.
    const std::shared_ptr<const ZEState::Counts> known
        = m_source.knownCounts ? m_source.knownCounts() : nullptr;
    QThreadPool::globalInstance()->start([this, alive, main, counted, factory, known, done] {
        qint64 unconfirmed = 0;
        {
            // The inner scope destroys the private context on this worker before the result is
            // posted.
            ZEPrivateManagedObjectContext moc(main);
            // Known rows are simply added up: counts of 3, 0 and 2 give 5 without a query. An
            // entry that is present but empty gives 0, and only a missing one leads to the store.
            if (known && known->contains(QStringLiteral("contact"))) {
                for (const qint64 n : known->value(QStringLiteral("contact")))
                    unconfirmed += n;
            } else {
                unconfirmed = ZETreeFactory::unconfirmedCount(&moc);
            }
            factory->countBadges(counted, &moc, known.get());
            moc.performAndWait([&] { moc.reset(); });
        }
        onGuiThread(alive, [this, unconfirmed, done] {
            // Asked again because closing may have begun during the count. The result is then
            // dropped, but done is still called.
            if (!(m_source.closing && m_source.closing())) {
                // Uses m_content rather than the counted list, since a rebuild may have replaced
                // the tree meanwhile. The texts must be set before the notification and the signal
                // announce them.
                m_factory->applyBadges(m_content, m_source.userLogWarnings ? m_source.userLogWarnings() : 0);
                QmNotificationCenter::defaultCenter().post(qm_shouldUpdateTreeCell);
                Q_EMIT badgesUpdated(unconfirmed);
            }
            done();
        });
    });
}
