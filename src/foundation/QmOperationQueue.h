#pragma once

#include <QObject>
#include <QString>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

// Operations and operation queues: units of background work with dependencies, a concurrency
// limit, suspension and cancellation.
//
// Ownership: operations are always held by std::shared_ptr (make them with std::make_shared). A
// queue keeps every operation it was given alive until the operation has finished. Dependencies
// are held strongly by the dependant.
//
// Threads: every member of QmOperation and QmOperationQueue may be called from any thread. A
// queue runs its operations on worker threads of its own; no operation runs on the GUI thread
// unless it moves work there itself (qmRunOnMainThread). No lock of the queue or of an operation
// is held while user code runs (main(), completion blocks, count handlers), so that code may call
// back into the queue freely.

namespace qmdetail
{
class QmOperationQueueState;
}

class QmOperation : public std::enable_shared_from_this<QmOperation>
{
public:
    // Among ready operations of one queue the higher priority starts first, then the earlier added.
    enum class QueuePriority : int { veryLow = -8, low = -4, normal = 0, high = 4, veryHigh = 8 };

    QmOperation();
    virtual ~QmOperation();
    QmOperation(const QmOperation &) = delete;
    QmOperation &operator=(const QmOperation &) = delete;

    // Runs the operation on the calling thread: a cancelled operation becomes finished without
    // running main(); otherwise it is executing while main() runs and finished afterwards. A
    // queue calls this itself; call it directly only for an operation in no queue. Calling it
    // on an operation that has already started does nothing (logged).
    virtual void start();
    // The work of a synchronous operation. The default does nothing. Exceptions escaping it are
    // logged and the operation finishes as usual.
    virtual void main();
    // Marks the operation cancelled. Work that has not started never runs; running work should
    // look at isCancelled() and return early. Cancelling never un-finishes anything.
    virtual void cancel();

    bool isCancelled() const noexcept { return m_cancelled.load(std::memory_order_acquire); }
    bool isExecuting() const;
    bool isFinished() const;
    // True when every dependency has finished (a cancelled dependency finishes too).
    virtual bool isReady() const;
    virtual bool isAsynchronous() const { return false; }

    // Dependencies must be added before the operation starts; cycles are the caller's fault
    // (they never become ready). An operation may depend on operations of other queues.
    void addDependency(const std::shared_ptr<QmOperation> &operation);
    void removeDependency(const std::shared_ptr<QmOperation> &operation);
    std::vector<std::shared_ptr<QmOperation>> dependencies() const;

    // Runs once, right after the operation became finished, on the thread that finished it and
    // before dependants are started. It is dropped afterwards, so it may capture the operation.
    void setCompletionBlock(std::function<void()> block);

    void setQueuePriority(QueuePriority priority);
    QueuePriority queuePriority() const;
    void setName(const QString &name);
    QString name() const;

    // Blocks until the operation has finished or timeoutMs (negative: no limit) has passed;
    // answers whether it finished. Never call it from the operation's own work.
    bool waitUntilFinished(int timeoutMs = -1) const;

protected:
    enum class State { ready, executing, finished };
    State state() const;
    // Moves the state forward (ready -> executing -> finished, or ready -> finished); any other
    // change is ignored. Becoming finished runs the completion block and wakes the queue.
    void setState(State newState);

private:
    friend class qmdetail::QmOperationQueueState;
    // Runs observer once when the operation finishes; answers false (and keeps nothing) when
    // it has finished already.
    bool addFinishObserver(std::function<void()> observer);
    // Reserves the operation for one queue; false when it is queued already or has started.
    bool claimForQueue(std::function<void()> cancelHook);

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_finishedCondition;
    State m_state = State::ready;
    std::atomic<bool> m_cancelled { false };
    bool m_claimed = false;
    std::vector<std::shared_ptr<QmOperation>> m_dependencies;
    std::vector<std::function<void()>> m_finishObservers;
    std::function<void()> m_cancelHook;
    std::function<void()> m_completionBlock;
    QueuePriority m_priority = QueuePriority::normal;
    QString m_name;
};

// An operation whose work is a function.
class QmBlockOperation : public QmOperation
{
public:
    explicit QmBlockOperation(std::function<void()> block)
        : m_block(std::move(block))
    {
    }
    static std::shared_ptr<QmBlockOperation> make(std::function<void()> block)
    {
        return std::make_shared<QmBlockOperation>(std::move(block));
    }
    void main() override;

private:
    std::function<void()> m_block;
};

class QmOperationQueue : public QObject
{
    Q_OBJECT
public:
    // Unlimited: as many operations as are ready run at once (bounded by a pool of workers).
    static constexpr int defaultMaxConcurrentOperationCount = -1;

    explicit QmOperationQueue(const QString &name = QString(), QObject *parent = nullptr);
    // Cancels the operations that have not started and waits for the running ones to finish
    // (asynchronous ones until they call finish()). Do not destroy a queue from one of its own
    // operations, nor on the GUI thread while its operations wait for the GUI thread.
    ~QmOperationQueue() override;

    // Adds an operation that is in no queue and has not started; anything else is logged and
    // ignored. The operation starts once the queue is not suspended, a slot of the limit is free
    // and it is ready. A cancelled operation leaves the queue at once, even when suspended.
    void addOperation(const std::shared_ptr<QmOperation> &operation);
    std::shared_ptr<QmBlockOperation> addOperation(std::function<void()> block);
    // With wait true, blocks until all of the given operations have finished.
    void addOperations(const std::vector<std::shared_ptr<QmOperation>> &operations, bool wait);

    // Operations that have not finished yet, in the order they were added.
    std::vector<std::shared_ptr<QmOperation>> operations() const;
    int operationCount() const;

    // A value of 0 or below other than -1 is taken as 1.
    void setMaxConcurrentOperationCount(int count);
    int maxConcurrentOperationCount() const;

    // A suspended queue starts no new operations; running ones go on.
    void setSuspended(bool suspended);
    bool isSuspended() const;

    // Cancels every operation in the queue (running ones are asked to stop).
    void cancelAllOperations();
    // Blocks until the queue is empty or timeoutMs (negative: no limit) has passed; answers
    // whether it became empty. A suspended queue with waiting operations never becomes empty.
    // Never call it from an operation of this queue, nor on the GUI thread while operations
    // wait for the GUI thread.
    bool waitUntilAllOperationsAreFinished(int timeoutMs = -1) const;

    void setName(const QString &name);
    QString name() const;

    // Priority of the worker threads (e.g. QThread::LowPriority for utility work).
    void setThreadPriority(QThread::Priority priority);

    // Called whenever the operation count changes, on a thread that changed it, never two calls at
    // once, in order, the last call giving the current count (quick changes may be merged). It
    // must not block on the queue (no waitUntilAllOperationsAreFinished inside).
    void setOperationCountHandler(std::function<void(int)> handler);

Q_SIGNALS:
    // Emitted on the thread of this object (via its event loop) with the count at that moment;
    // quick changes are merged, the last emission gives the current count.
    void operationCountChanged(int count);

private:
    std::shared_ptr<qmdetail::QmOperationQueueState> m_state;
    int m_emittedCount = 0;
};

// ---- The GUI thread ---------------------------------------------------------------------------

// True on the thread of the application object (the GUI thread).
bool qmIsMainThread();
// Queues fn to run on the GUI thread, always later, even when called there. Without an application
// object fn runs on the calling thread at once.
void qmRunOnMainThread(std::function<void()> fn);
// The same, but fn is dropped when context is destroyed before it runs.
void qmRunOnMainThread(QObject *context, std::function<void()> fn);
// Runs fn on the GUI thread and waits for it (directly when called there). Never call it while
// holding a lock the GUI thread may take.
void qmRunOnMainThreadAndWait(const std::function<void()> &fn);

// While one lives on the GUI thread, the GUI thread counts as blocked waiting for other threads.
// The waits of operations and queues above hold one when they are called on the GUI thread; hold
// one around any other wait of the GUI thread for a worker. Nestable; has no effect elsewhere.
class QmMainThreadWaitScope
{
public:
    QmMainThreadWaitScope();
    ~QmMainThreadWaitScope();
    QmMainThreadWaitScope(const QmMainThreadWaitScope &) = delete;
    QmMainThreadWaitScope &operator=(const QmMainThreadWaitScope &) = delete;

private:
    bool m_active;
};
// True while the GUI thread holds a QmMainThreadWaitScope. Any thread.
bool qmIsMainThreadWaiting();

// Runs fn on the GUI thread and waits for it, like qmRunOnMainThreadAndWait(), but never deadlocks
// on a GUI thread that cannot come: when the GUI thread is waiting for other threads
// (QmMainThreadWaitScope), or its event loop has ended (the application is quitting), before fn
// started, fn is dropped and the answer is false. Once fn has started the call waits for it to end
// (an alert waits for the user). True when fn ran. Directly on the GUI thread or without an
// application object fn runs at once.
bool qmRunOnMainThreadAndWaitUnlessBlocked(const std::function<void()> &fn);
