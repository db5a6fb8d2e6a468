#include "foundation/QmOperationQueue.h"

#include "foundation/QmLogger.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThreadPool>

#include <algorithm>
#include <chrono>
#include <exception>
#include <map>
#include <unordered_map>
#include <unordered_set>
#include <vector>

// ---- QmOperation ------------------------------------------------------------------------------

QmOperation::QmOperation() = default;
QmOperation::~QmOperation() = default;

void QmOperation::start()
{
    {
        std::lock_guard lock(m_mutex);
        if (m_state != State::ready) {
            qmLog().warning(
                QStringLiteral("#operation start of an operation that has already started: %1").arg(m_name));
            return;
        }
    }
    if (isCancelled()) {
        setState(State::finished);
        return;
    }
    setState(State::executing);
    try {
        main();
    } catch (const std::exception &e) {
        qmLog().error(QStringLiteral("#operation %1 failed: %2").arg(name(), QString::fromUtf8(e.what())));
    } catch (...) {
        qmLog().error(QStringLiteral("#operation %1 failed with an unknown exception").arg(name()));
    }
    setState(State::finished);
}

void QmOperation::main() { }

void QmOperation::cancel()
{
    if (m_cancelled.exchange(true, std::memory_order_acq_rel))
        return;
    std::function<void()> hook;
    {
        std::lock_guard lock(m_mutex);
        hook = m_cancelHook;
    }
    // The queue reconsiders the operation: a cancelled one need not wait for its dependencies.
    if (hook)
        hook();
}

bool QmOperation::isExecuting() const
{
    std::lock_guard lock(m_mutex);
    return m_state == State::executing;
}

bool QmOperation::isFinished() const
{
    std::lock_guard lock(m_mutex);
    return m_state == State::finished;
}

bool QmOperation::isReady() const
{
    std::vector<std::shared_ptr<QmOperation>> deps;
    {
        std::lock_guard lock(m_mutex);
        deps = m_dependencies;
    }
    return std::all_of(deps.begin(), deps.end(), [](const auto &d) { return d->isFinished(); });
}

void QmOperation::addDependency(const std::shared_ptr<QmOperation> &operation)
{
    if (!operation || operation.get() == this)
        return;
    std::lock_guard lock(m_mutex);
    if (std::find(m_dependencies.begin(), m_dependencies.end(), operation) == m_dependencies.end())
        m_dependencies.push_back(operation);
}

void QmOperation::removeDependency(const std::shared_ptr<QmOperation> &operation)
{
    std::lock_guard lock(m_mutex);
    std::erase(m_dependencies, operation);
}

std::vector<std::shared_ptr<QmOperation>> QmOperation::dependencies() const
{
    std::lock_guard lock(m_mutex);
    return m_dependencies;
}

void QmOperation::setCompletionBlock(std::function<void()> block)
{
    std::lock_guard lock(m_mutex);
    m_completionBlock = std::move(block);
}

void QmOperation::setQueuePriority(QueuePriority priority)
{
    std::lock_guard lock(m_mutex);
    m_priority = priority;
}

QmOperation::QueuePriority QmOperation::queuePriority() const
{
    std::lock_guard lock(m_mutex);
    return m_priority;
}

void QmOperation::setName(const QString &name)
{
    std::lock_guard lock(m_mutex);
    m_name = name;
}

QString QmOperation::name() const
{
    std::lock_guard lock(m_mutex);
    return m_name;
}

bool QmOperation::waitUntilFinished(int timeoutMs) const
{
    QmMainThreadWaitScope blocked;
    std::unique_lock lock(m_mutex);
    auto done = [this] { return m_state == State::finished; };
    if (timeoutMs < 0) {
        m_finishedCondition.wait(lock, done);
        return true;
    }
    return m_finishedCondition.wait_for(lock, std::chrono::milliseconds(timeoutMs), done);
}

QmOperation::State QmOperation::state() const
{
    std::lock_guard lock(m_mutex);
    return m_state;
}

void QmOperation::setState(State newState)
{
    std::function<void()> completion;
    std::vector<std::function<void()>> observers;
    {
        std::lock_guard lock(m_mutex);
        if (static_cast<int>(newState) <= static_cast<int>(m_state))
            return;
        m_state = newState;
        if (newState != State::finished)
            return;
        completion = std::move(m_completionBlock);
        m_completionBlock = nullptr;
        observers.swap(m_finishObservers);
        m_cancelHook = nullptr;
    }
    m_finishedCondition.notify_all();
    if (completion) {
        try {
            completion();
        } catch (const std::exception &e) {
            qmLog().error(QStringLiteral("#operation completion of %1 failed: %2")
                              .arg(name(), QString::fromUtf8(e.what())));
        } catch (...) {
            qmLog().error(QStringLiteral("#operation completion of %1 failed").arg(name()));
        }
    }
    for (auto &observer : observers)
        observer();
}

bool QmOperation::addFinishObserver(std::function<void()> observer)
{
    std::lock_guard lock(m_mutex);
    if (m_state == State::finished)
        return false;
    m_finishObservers.push_back(std::move(observer));
    return true;
}

bool QmOperation::claimForQueue(std::function<void()> cancelHook)
{
    std::lock_guard lock(m_mutex);
    if (m_claimed || m_state != State::ready)
        return false;
    m_claimed = true;
    m_cancelHook = std::move(cancelHook);
    return true;
}

void QmBlockOperation::main()
{
    if (m_block)
        m_block();
}

// ---- The queue's shared state -------------------------------------------------------------------

namespace qmdetail
{

// Lock order: this state's mutex may be held while an operation's mutex is taken, never the
// other way round (operations call back into the queue only after releasing their own lock).
class QmOperationQueueState : public std::enable_shared_from_this<QmOperationQueueState>
{
public:
    struct Entry {
        std::shared_ptr<QmOperation> operation;
        quint64 sequence = 0;
        bool dispatched = false;
        // The priority under which it waits in `waiting`.
        int priority = 0;
        // Dependencies on whose finishing this queue already waits, and how many of them have not
        // finished yet: a blocked entry is looked at again only when that count reaches zero.
        std::unordered_set<QmOperation *> watched;
        int unfinishedWatched = 0;
        bool blocked = false;
    };

    mutable std::mutex mutex;
    mutable std::condition_variable idleCondition;
    // Every operation until it finishes, in the order added; `waiting` holds those not yet started
    // in the order they start (priority, then the earlier added). A schedule looks at the waiting
    // ones in that order and stops at the first it cannot start for want of a worker, so queueing
    // and finishing cost what one operation costs, however many wait.
    std::map<quint64, Entry> entries;
    std::unordered_map<const QmOperation *, quint64> sequenceOf;
    std::map<std::pair<int, quint64>, quint64> waiting;
    // Operations cancelled while waiting: they finish at the next schedule without a worker.
    std::vector<const QmOperation *> cancelledWaiting;
    quint64 nextSequence = 0;
    int dispatched = 0;
    int maxConcurrent = QmOperationQueue::defaultMaxConcurrentOperationCount;
    bool suspended = false;
    // Callbacks into the queue object running outside the lock; the queue's destructor waits for
    // them to end.
    int callbacksInFlight = 0;
    QThreadPool *pool = nullptr;
    bool publishing = false;
    int publishedCount = 0;
    std::function<void(int)> countHandler;
    // Posts a queued check of the count to the queue object.
    std::function<void()> countSignal;
    QString name;

    bool idle() const { return entries.empty() && callbacksInFlight == 0; }

    static std::pair<int, quint64> waitingKey(const Entry &entry) { return { -entry.priority, entry.sequence }; }

    Entry *entryOf(const QmOperation *operation)
    {
        const auto it = sequenceOf.find(operation);
        return it == sequenceOf.end() ? nullptr : &entries.at(it->second);
    }

    void enqueue(const std::shared_ptr<QmOperation> &operation)
    {
        std::weak_ptr<QmOperationQueueState> weakSelf = weak_from_this();
        const QmOperation *raw = operation.get();
        if (!operation->claimForQueue([weakSelf, raw] {
                if (auto self = weakSelf.lock()) {
                    {
                        std::lock_guard lock(self->mutex);
                        self->cancelledWaiting.push_back(raw);
                    }
                    self->schedule();
                }
            })) {
            qmLog().error(QStringLiteral("#operation %1 cannot be added to queue %2: it is queued or started")
                              .arg(operation->name(), currentName()));
            return;
        }
        // A claimed operation that has not started cannot be finished yet, so this always holds.
        operation->addFinishObserver([weakSelf, raw] {
            if (auto self = weakSelf.lock())
                self->operationFinished(raw);
        });
        const int priority = static_cast<int>(operation->queuePriority());
        {
            std::lock_guard lock(mutex);
            const quint64 sequence = nextSequence++;
            Entry &entry = entries[sequence];
            entry.operation = operation;
            entry.sequence = sequence;
            entry.priority = priority;
            sequenceOf.emplace(raw, sequence);
            waiting.emplace(waitingKey(entry), sequence);
        }
        publishCount();
        schedule();
    }

    void operationFinished(const QmOperation *operation)
    {
        // Released after the lock: the operation's destructor may run user code.
        std::shared_ptr<QmOperation> keep;
        {
            std::lock_guard lock(mutex);
            Entry *entry = entryOf(operation);
            if (!entry)
                return;
            if (entry->dispatched)
                --dispatched;
            else
                waiting.erase(waitingKey(*entry));
            keep = std::move(entry->operation);
            sequenceOf.erase(operation);
            entries.erase(entry->sequence);
            // Counted before the lock is released, so the queue never looks idle in between.
            ++callbacksInFlight;
        }
        publishCount();
        schedule();
        std::lock_guard lock(mutex);
        --callbacksInFlight;
        if (idle())
            idleCondition.notify_all();
    }

    // Reports count changes one at a time and in order: one thread at a time reports, outside
    // the lock, until the reported count is the current one; other threads leave it to that one.
    void publishCount()
    {
        std::unique_lock lock(mutex);
        if (publishing)
            return;
        publishing = true;
        ++callbacksInFlight;
        for (;;) {
            const int count = static_cast<int>(entries.size());
            if (count == publishedCount)
                break;
            publishedCount = count;
            auto handler = countHandler;
            auto signal = countSignal;
            lock.unlock();
            if (handler)
                handler(count);
            if (signal)
                signal();
            lock.lock();
        }
        publishing = false;
        --callbacksInFlight;
        if (idle())
            idleCondition.notify_all();
    }

    // Starts every operation that may start now.
    void schedule()
    {
        // Cancelled operations only need to be marked finished; that happens here, after the
        // lock is released, so they never wait for a free worker.
        std::vector<std::shared_ptr<QmOperation>> cancelled;
        {
            std::lock_guard lock(mutex);
            if (!pool)
                return;
            const auto takeOut = [&](Entry &entry) {
                waiting.erase(waitingKey(entry));
                entry.dispatched = true;
                ++dispatched;
            };
            for (const QmOperation *operation : cancelledWaiting) {
                Entry *entry = entryOf(operation);
                if (entry && !entry->dispatched) {
                    takeOut(*entry);
                    cancelled.push_back(entry->operation);
                }
            }
            cancelledWaiting.clear();
            auto it = waiting.begin();
            while (!suspended && (maxConcurrent <= 0 || dispatched < maxConcurrent) && it != waiting.end()) {
                Entry &entry = entries.at(it->second);
                ++it;
                if (entry.operation->isCancelled()) {
                    takeOut(entry);
                    cancelled.push_back(entry.operation);
                    continue;
                }
                if (const int priority = static_cast<int>(entry.operation->queuePriority());
                    priority != entry.priority) {
                    // Changed while waiting: it waits again under its new priority (and may be
                    // met again further on in this same pass).
                    waiting.erase(waitingKey(entry));
                    entry.priority = priority;
                    it = waiting.emplace(waitingKey(entry), entry.sequence).first;
                    continue;
                }
                if (entry.blocked && entry.unfinishedWatched > 0)
                    continue;
                if (!entry.operation->isReady()) {
                    watchDependencies(entry);
                    continue;
                }
                takeOut(entry);
                std::shared_ptr<QmOperation> operation = entry.operation;
                // QThreadPool::start never runs the task on this thread, so holding the lock is safe.
                pool->start([operation] { operation->start(); });
            }
        }
        for (const auto &operation : cancelled)
            operation->start();
    }

    // Asks each unfinished dependency to wake this queue when it finishes; the entry is looked at
    // again once all of them have. Called with the lock held.
    void watchDependencies(Entry &entry)
    {
        std::weak_ptr<QmOperationQueueState> weakSelf = weak_from_this();
        const QmOperation *waiter = entry.operation.get();
        entry.blocked = true;
        for (const auto &dependency : entry.operation->dependencies()) {
            if (entry.watched.count(dependency.get()))
                continue;
            if (dependency->addFinishObserver([weakSelf, waiter] {
                    auto self = weakSelf.lock();
                    if (!self)
                        return;
                    {
                        std::lock_guard lock(self->mutex);
                        if (Entry *e = self->entryOf(waiter); e && e->unfinishedWatched > 0)
                            --e->unfinishedWatched;
                    }
                    self->schedule();
                })) {
                entry.watched.insert(dependency.get());
                ++entry.unfinishedWatched;
            }
        }
    }

    QString currentName() const
    {
        std::lock_guard lock(mutex);
        return name;
    }
};

} // namespace qmdetail

// ---- QmOperationQueue ---------------------------------------------------------------------------

using qmdetail::QmOperationQueueState;

namespace
{

int poolSizeFor(int maxConcurrent)
{
    if (maxConcurrent > 0)
        return maxConcurrent;
    return std::max(4, QThread::idealThreadCount() * 2);
}

} // namespace

QmOperationQueue::QmOperationQueue(const QString &name, QObject *parent)
    : QObject(parent)
    , m_state(std::make_shared<QmOperationQueueState>())
{
    auto *pool = new QThreadPool(this);
    pool->setMaxThreadCount(poolSizeFor(m_state->maxConcurrent));
    pool->setObjectName(name.isEmpty() ? QStringLiteral("QmOperationQueue") : name);
    m_state->pool = pool;
    m_state->name = name;
    // The signal is always emitted on the queue object's thread, with the count of that moment, so
    // receivers see the changes in order and the last one they see is the current count.
    m_state->countSignal = [this] {
        QMetaObject::invokeMethod(
            this,
            [this] {
                const int count = operationCount();
                if (count != m_emittedCount) {
                    m_emittedCount = count;
                    Q_EMIT operationCountChanged(count);
                }
            },
            Qt::QueuedConnection);
    };
}

QmOperationQueue::~QmOperationQueue()
{
    for (const auto &operation : operations()) {
        if (!operation->isExecuting())
            operation->cancel();
    }
    m_state->schedule();
    waitUntilAllOperationsAreFinished();
    QThreadPool *pool = nullptr;
    {
        std::lock_guard lock(m_state->mutex);
        pool = m_state->pool;
        m_state->pool = nullptr;
        m_state->countHandler = nullptr;
        m_state->countSignal = nullptr;
    }
    pool->waitForDone();
}

void QmOperationQueue::addOperation(const std::shared_ptr<QmOperation> &operation)
{
    if (!operation)
        return;
    m_state->enqueue(operation);
}

std::shared_ptr<QmBlockOperation> QmOperationQueue::addOperation(std::function<void()> block)
{
    auto operation = QmBlockOperation::make(std::move(block));
    addOperation(operation);
    return operation;
}

void QmOperationQueue::addOperations(const std::vector<std::shared_ptr<QmOperation>> &operations, bool wait)
{
    for (const auto &operation : operations)
        addOperation(operation);
    if (wait) {
        for (const auto &operation : operations) {
            if (operation)
                operation->waitUntilFinished();
        }
    }
}

std::vector<std::shared_ptr<QmOperation>> QmOperationQueue::operations() const
{
    std::lock_guard lock(m_state->mutex);
    std::vector<std::shared_ptr<QmOperation>> result;
    result.reserve(m_state->entries.size());
    for (const auto &[sequence, entry] : m_state->entries)
        result.push_back(entry.operation);
    return result;
}

int QmOperationQueue::operationCount() const
{
    std::lock_guard lock(m_state->mutex);
    return static_cast<int>(m_state->entries.size());
}

void QmOperationQueue::setMaxConcurrentOperationCount(int count)
{
    if (count == 0 || count < -1)
        count = 1;
    {
        std::lock_guard lock(m_state->mutex);
        m_state->maxConcurrent = count;
        if (m_state->pool)
            m_state->pool->setMaxThreadCount(poolSizeFor(count));
    }
    m_state->schedule();
}

int QmOperationQueue::maxConcurrentOperationCount() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->maxConcurrent;
}

void QmOperationQueue::setSuspended(bool suspended)
{
    {
        std::lock_guard lock(m_state->mutex);
        m_state->suspended = suspended;
    }
    m_state->schedule();
}

bool QmOperationQueue::isSuspended() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->suspended;
}

void QmOperationQueue::cancelAllOperations()
{
    for (const auto &operation : operations())
        operation->cancel();
    m_state->schedule();
}

bool QmOperationQueue::waitUntilAllOperationsAreFinished(int timeoutMs) const
{
    QmMainThreadWaitScope blocked;
    std::unique_lock lock(m_state->mutex);
    auto idle = [this] { return m_state->idle(); };
    if (timeoutMs < 0) {
        m_state->idleCondition.wait(lock, idle);
        return true;
    }
    return m_state->idleCondition.wait_for(lock, std::chrono::milliseconds(timeoutMs), idle);
}

void QmOperationQueue::setName(const QString &name)
{
    std::lock_guard lock(m_state->mutex);
    m_state->name = name;
}

QString QmOperationQueue::name() const
{
    return m_state->currentName();
}

void QmOperationQueue::setThreadPriority(QThread::Priority priority)
{
    std::lock_guard lock(m_state->mutex);
    if (m_state->pool)
        m_state->pool->setThreadPriority(priority);
}

void QmOperationQueue::setOperationCountHandler(std::function<void(int)> handler)
{
    std::lock_guard lock(m_state->mutex);
    m_state->countHandler = std::move(handler);
}

// ---- The GUI thread ---------------------------------------------------------------------------

bool qmIsMainThread()
{
    auto *app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

void qmRunOnMainThread(std::function<void()> fn)
{
    auto *app = QCoreApplication::instance();
    if (!app) {
        fn();
        return;
    }
    QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
}

void qmRunOnMainThread(QObject *context, std::function<void()> fn)
{
    if (!context)
        return;
    auto *app = QCoreApplication::instance();
    if (!app) {
        fn();
        return;
    }
    // Delivered through the application object's thread; the guard drops it once context is gone.
    QPointer<QObject> guard(context);
    QMetaObject::invokeMethod(
        app,
        [guard, fn = std::move(fn)] {
            if (guard)
                fn();
        },
        Qt::QueuedConnection);
}

void qmRunOnMainThreadAndWait(const std::function<void()> &fn)
{
    auto *app = QCoreApplication::instance();
    if (!app || qmIsMainThread()) {
        fn();
        return;
    }
    QMetaObject::invokeMethod(app, fn, Qt::BlockingQueuedConnection);
}

namespace
{

std::atomic<int> g_mainThreadWaits { 0 };
std::atomic<bool> g_quitting { false };

// The end of the event loop is the last moment the GUI thread answers queued calls.
void watchForQuit(QCoreApplication *app)
{
    static std::once_flag once;
    std::call_once(once, [app] {
        QObject::connect(app, &QCoreApplication::aboutToQuit, app, [] { g_quitting = true; }, Qt::DirectConnection);
    });
}

struct MainThreadHop {
    enum class State { pending, started, done, dropped };
    std::mutex mutex;
    std::condition_variable changed;
    State state = State::pending;
};

} // namespace

QmMainThreadWaitScope::QmMainThreadWaitScope()
    : m_active(QCoreApplication::instance() && qmIsMainThread())
{
    if (m_active)
        ++g_mainThreadWaits;
}

QmMainThreadWaitScope::~QmMainThreadWaitScope()
{
    if (m_active)
        --g_mainThreadWaits;
}

bool qmIsMainThreadWaiting()
{
    return g_mainThreadWaits.load() > 0;
}

bool qmRunOnMainThreadAndWaitUnlessBlocked(const std::function<void()> &fn)
{
    auto *app = QCoreApplication::instance();
    if (!app || qmIsMainThread()) {
        fn();
        return true;
    }
    watchForQuit(app);
    auto hop = std::make_shared<MainThreadHop>();
    QMetaObject::invokeMethod(
        app,
        [hop, fn] {
            {
                std::lock_guard lock(hop->mutex);
                if (hop->state == MainThreadHop::State::dropped)
                    return;
                hop->state = MainThreadHop::State::started;
            }
            // The caller waits for the end even when fn throws.
            struct Finish {
                MainThreadHop &hop;
                ~Finish()
                {
                    std::lock_guard lock(hop.mutex);
                    hop.state = MainThreadHop::State::done;
                    hop.changed.notify_all();
                }
            } finish { *hop };
            fn();
        },
        Qt::QueuedConnection);
    std::unique_lock lock(hop->mutex);
    while (hop->state != MainThreadHop::State::done) {
        if (hop->state == MainThreadHop::State::pending
            && (qmIsMainThreadWaiting() || g_quitting.load() || QCoreApplication::closingDown())) {
            hop->state = MainThreadHop::State::dropped;
            return false;
        }
        // Short steps: the GUI thread may start waiting for us after the call was queued.
        hop->changed.wait_for(lock, std::chrono::milliseconds(50));
    }
    return true;
}
