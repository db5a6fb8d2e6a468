/*
 * Runs operations through QmOperationQueue and checks their order, the concurrency limit,
 * cancelling, the reported counts and how asynchronous operations end. A block operation is over
 * when its function returns, an asynchronous one only when finish() is called. Bodies may run on
 * other threads, so they hand results back through atomics or data guarded by a mutex. They also
 * capture locals of the test by reference, so each test waits for its work before those locals go
 * away. The waits have time limits, which turns a hang into a failure.
 */
#include "foundation/QmAsyncOperation.h"
#include "foundation/QmOperationQueue.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QThread>

#include <atomic>
#include <mutex>
#include <vector>

namespace
{

// Records the order in which operations ran, from any thread.
struct Journal {
    std::mutex mutex;
    std::vector<int> order;
    void add(int value)
    {
        std::lock_guard lock(mutex);
        order.push_back(value);
    }
    std::vector<int> snapshot()
    {
        // Copies under the lock, so the caller can compare the result while operations may still
        // be adding.
        std::lock_guard lock(mutex);
        return order;
    }
};

// An operation that blocks in main() until released, so tests control when it ends.
class GateOperation : public QmOperation
{
public:
    void main() override
    {
        // Set before blocking, so a test that sees it knows that the operation now occupies its
        // slot in the queue.
        started = true;
        std::unique_lock lock(mutex);
        // The predicate covers spurious wake-ups and a release() that came before the wait; in
        // that case main() returns at once.
        condition.wait(lock, [this] { return released; });
    }
    void release()
    {
        {
            std::lock_guard lock(mutex);
            released = true;
        }
        // Notified after the lock is given up, so the woken thread does not have to wait for the
        // mutex again.
        condition.notify_all();
    }
    std::atomic<bool> started { false };

private:
    std::mutex mutex;
    std::condition_variable condition;
    bool released = false;
};

} // namespace

TEST(QmOperationQueue, DependenciesRunFirstAcrossQueues)
{
    QmOperationQueue first(QStringLiteral("first"));
    QmOperationQueue second(QStringLiteral("second"));
    Journal journal;
    auto a = QmBlockOperation::make([&] {
        // The delay gives the other two time to overtake if the dependencies were not respected.
        QThread::msleep(20);
        journal.add(1);
    });
    auto b = QmBlockOperation::make([&] { journal.add(2); });
    auto c = QmBlockOperation::make([&] { journal.add(3); });
    b->addDependency(a);
    c->addDependency(b);
    // Added in reverse and to different queues: only the dependencies order them.
    second.addOperation(c);
    first.addOperation(b);
    second.addOperation(a);
    ASSERT_TRUE(first.waitUntilAllOperationsAreFinished(5000));
    // The first queue being empty proves only that 1 and 2 have run; operation c belongs to the
    // second queue and needs its own wait.
    ASSERT_TRUE(second.waitUntilAllOperationsAreFinished(5000));
    EXPECT_EQ(journal.snapshot(), (std::vector<int> { 1, 2, 3 }));
}

TEST(QmOperationQueue, ConcurrencyLimitIsHonoured)
{
    for (int limit : { 1, 2, 3 }) {
        QmOperationQueue queue;
        queue.setMaxConcurrentOperationCount(limit);
        std::atomic<int> running { 0 };
        std::atomic<int> peak { 0 };
        std::atomic<int> done { 0 };
        for (int i = 0; i < 12; ++i) {
            queue.addOperation([&] {
                int now = ++running;
                int seen = peak.load();
                // Raises peak to now unless it is already as high. A failed exchange reloads seen:
                // with now at 2 and another thread having just stored 3, seen becomes 3 and the
                // loop ends.
                while (now > seen && !peak.compare_exchange_weak(seen, now)) { }
                // Holds the slot for a moment, so that operations really overlap and a broken
                // limit would show in peak.
                QThread::msleep(5);
                --running;
                ++done;
            });
        }
        ASSERT_TRUE(queue.waitUntilAllOperationsAreFinished(10000));
        EXPECT_EQ(done.load(), 12);
        // An upper bound only, because the scheduler need not ever bring the full number of
        // operations together.
        EXPECT_LE(peak.load(), limit) << "limit " << limit;
        EXPECT_EQ(queue.operationCount(), 0);
    }
}

TEST(QmOperationQueue, SuspendedQueueStartsNothingUntilResumed)
{
    QmOperationQueue queue;
    queue.setSuspended(true);
    std::atomic<int> ran { 0 };
    for (int i = 0; i < 3; ++i)
        queue.addOperation([&] { ++ran; });
    // Expected to time out: the three operations still count as unfinished while the queue is
    // suspended.
    EXPECT_FALSE(queue.waitUntilAllOperationsAreFinished(50));
    EXPECT_EQ(ran.load(), 0);
    EXPECT_EQ(queue.operationCount(), 3);
    queue.setSuspended(false);
    ASSERT_TRUE(queue.waitUntilAllOperationsAreFinished(5000));
    EXPECT_EQ(ran.load(), 3);
}

TEST(QmOperationQueue, CancelledBeforeStartFinishesWithoutRunningAndReleasesDependants)
{
    QmOperationQueue queue;
    // With a single slot held by the gate, the operations added after it cannot start by
    // themselves.
    queue.setMaxConcurrentOperationCount(1);
    auto gate = std::make_shared<GateOperation>();
    std::atomic<bool> cancelledRan { false };
    std::atomic<bool> dependantRan { false };
    std::atomic<bool> completionRan { false };
    auto cancelled = QmBlockOperation::make([&] { cancelledRan = true; });
    cancelled->setCompletionBlock([&] { completionRan = true; });
    auto dependant = QmBlockOperation::make([&] { dependantRan = true; });
    dependant->addDependency(cancelled);
    queue.addOperation(gate);
    queue.addOperation(cancelled);
    queue.addOperation(dependant);
    // Cancelling must wait for this, since only then is it certain that the gate has the slot and
    // the other operation has not begun.
    ASSERT_TRUE(testsupport::waitUntil([&] { return gate->started.load(); }));
    cancelled->cancel();
    // The cancelled operation leaves even though the only slot is taken.
    EXPECT_TRUE(cancelled->waitUntilFinished(5000));
    gate->release();
    ASSERT_TRUE(queue.waitUntilAllOperationsAreFinished(5000));
    EXPECT_FALSE(cancelledRan.load());
    // The completion block runs for a cancelled operation too, though its body never did.
    EXPECT_TRUE(completionRan.load());
    EXPECT_TRUE(dependantRan.load());
    EXPECT_TRUE(cancelled->isCancelled());
    EXPECT_TRUE(cancelled->isFinished());
}

TEST(QmOperationQueue, CancelAllOnSuspendedQueueEmptiesIt)
{
    QmOperationQueue queue;
    queue.setSuspended(true);
    std::atomic<int> ran { 0 };
    for (int i = 0; i < 5; ++i)
        queue.addOperation([&] { ++ran; });
    // The queue is never resumed, so the wait below succeeds only if cancelled operations leave a
    // suspended queue.
    queue.cancelAllOperations();
    ASSERT_TRUE(queue.waitUntilAllOperationsAreFinished(5000));
    EXPECT_EQ(ran.load(), 0);
}

TEST(QmOperationQueue, CountSignalAndHandlerEndAtZero)
{
    QmOperationQueue queue;
    std::vector<int> signalled;
    std::mutex handledMutex;
    std::vector<int> handled;
    // The queue is also the context object, so Qt calls this in the thread the queue lives in, and
    // signalled needs no mutex. The handler below takes one, so it can be called from any thread.
    QObject::connect(&queue, &QmOperationQueue::operationCountChanged, &queue,
        [&](int count) { signalled.push_back(count); });
    queue.setOperationCountHandler([&](int count) {
        std::lock_guard lock(handledMutex);
        handled.push_back(count);
    });
    queue.setSuspended(true);
    for (int i = 0; i < 4; ++i)
        queue.addOperation([] { QThread::msleep(2); });
    // Looks at the last value only, so the test does not depend on how many signals come before
    // it.
    ASSERT_TRUE(testsupport::waitUntil([&] { return !signalled.empty() && signalled.back() == 4; }));
    queue.setSuspended(false);
    ASSERT_TRUE(queue.waitUntilAllOperationsAreFinished(5000));
    {
        std::lock_guard lock(handledMutex);
        ASSERT_FALSE(handled.empty());
        EXPECT_EQ(handled.front(), 1);
        // Read straight after the wait without polling: the handler must have reported 0 by the
        // time the wait returns. The signal is given extra time below, as it may arrive through
        // the event loop.
        EXPECT_EQ(handled.back(), 0);
    }
    ASSERT_TRUE(testsupport::waitUntil([&] { return !signalled.empty() && signalled.back() == 0; }));
    EXPECT_EQ(queue.operationCount(), 0);
}

TEST(QmOperationQueue, PriorityOrdersReadyOperations)
{
    QmOperationQueue queue;
    queue.setMaxConcurrentOperationCount(1);
    // Suspended until all three are in, otherwise the first one added could start before the
    // others compete with it. They are added from low to high, so plain insertion order would give
    // 1, 2, 3.
    queue.setSuspended(true);
    Journal journal;
    auto low = QmBlockOperation::make([&] { journal.add(1); });
    low->setQueuePriority(QmOperation::QueuePriority::low);
    auto normal = QmBlockOperation::make([&] { journal.add(2); });
    auto high = QmBlockOperation::make([&] { journal.add(3); });
    high->setQueuePriority(QmOperation::QueuePriority::veryHigh);
    queue.addOperation(low);
    queue.addOperation(normal);
    queue.addOperation(high);
    queue.setSuspended(false);
    ASSERT_TRUE(queue.waitUntilAllOperationsAreFinished(5000));
    EXPECT_EQ(journal.snapshot(), (std::vector<int> { 3, 2, 1 }));
}

TEST(QmOperationQueue, AddingAnOperationTwiceIsIgnored)
{
    QmOperationQueue queue;
    std::atomic<int> ran { 0 };
    auto op = QmBlockOperation::make([&] { ++ran; });
    queue.setSuspended(true);
    queue.addOperation(op);
    queue.addOperation(op);
    EXPECT_EQ(queue.operationCount(), 1);
    queue.setSuspended(false);
    ASSERT_TRUE(queue.waitUntilAllOperationsAreFinished(5000));
    EXPECT_EQ(ran.load(), 1);
}

TEST(QmOperationQueue, ExceptionInMainIsContained)
{
    QmOperationQueue queue;
    auto failing = QmBlockOperation::make([] { throw std::runtime_error("boom"); });
    std::atomic<bool> after { false };
    auto next = QmBlockOperation::make([&] { after = true; });
    // A dependency that ended by throwing still counts as finished, so this operation must run.
    next->addDependency(failing);
    queue.addOperation(failing);
    queue.addOperation(next);
    ASSERT_TRUE(queue.waitUntilAllOperationsAreFinished(5000));
    EXPECT_TRUE(failing->isFinished());
    EXPECT_TRUE(after.load());
}

// ---- Asynchronous operations ------------------------------------------------------------------

TEST(QmAsyncOperation, ExecutingUntilBodyCallsFinish)
{
    QmOperationQueue queue;
    std::shared_ptr<QmAsyncBlockOperation> pending;
    std::mutex mutex;
    QmAsyncBlockOperation *started = nullptr;
    auto op = QmAsyncBlockOperation::make([&](QmAsyncBlockOperation &self) {
        std::lock_guard lock(mutex);
        started = &self;
    });
    queue.addOperation(op);
    ASSERT_TRUE(testsupport::waitUntil([&] {
        std::lock_guard lock(mutex);
        return started != nullptr;
    }));
    // The body returned, but the operation goes on until finish().
    EXPECT_TRUE(op->isExecuting());
    EXPECT_FALSE(op->isFinished());
    EXPECT_EQ(queue.operationCount(), 1);
    std::thread([op] { op->finish(); }).join();
    ASSERT_TRUE(queue.waitUntilAllOperationsAreFinished(5000));
    EXPECT_TRUE(op->isFinished());
    EXPECT_FALSE(op->isExecuting());
    op->finish(); // a second call does nothing
}

TEST(QmAsyncOperation, LimitOfOneRunsBodiesStrictlyInSequence)
{
    QmOperationQueue queue;
    queue.setMaxConcurrentOperationCount(1);
    std::atomic<int> active { 0 };
    std::atomic<bool> overlapped { false };
    std::vector<std::thread> threads;
    std::mutex threadsMutex;
    for (int i = 0; i < 3; ++i) {
        queue.addOperation(QmAsyncBlockOperation::make([&](QmAsyncBlockOperation &self) {
            if (++active > 1)
                overlapped = true;
            // Bodies and the test thread share the vector, so each access is locked.
            std::lock_guard lock(threadsMutex);
            // Finishes later, from another thread.
            threads.emplace_back([&active, &self] {
                QThread::msleep(10);
                // Must come before finish(), which frees the slot: the next body could otherwise
                // start while active is still 1 and report a false overlap.
                --active;
                self.finish();
            });
        }));
    }
    ASSERT_TRUE(queue.waitUntilAllOperationsAreFinished(5000));
    // The queue can become empty before the last body has left emplace_back; taking the mutex
    // waits for that, so no thread is missed in the join.
    std::lock_guard lock(threadsMutex);
    for (auto &t : threads)
        t.join();
    EXPECT_FALSE(overlapped.load());
}

namespace
{
// Its body returns without calling finish(), so the operation keeps executing until a cancel ends
// it.
class CancellableWait : public QmAsyncOperation
{
public:
    std::atomic<bool> bodyRan { false };
    std::atomic<bool> cancelSeen { false };

protected:
    void mainAsync() override { bodyRan = true; }
    void cancelExecution() override
    {
        cancelSeen = true;
        // Without this the operation would never end and the queue would never become empty.
        finish();
    }
};
} // namespace

TEST(QmAsyncOperation, CancelWhileRunningReachesTheBody)
{
    QmOperationQueue queue;
    auto op = std::make_shared<CancellableWait>();
    queue.addOperation(op);
    ASSERT_TRUE(testsupport::waitUntil([&] { return op->isExecuting(); }));
    op->cancel();
    ASSERT_TRUE(queue.waitUntilAllOperationsAreFinished(5000));
    EXPECT_TRUE(op->bodyRan.load());
    EXPECT_TRUE(op->cancelSeen.load());
}

TEST(QmAsyncOperation, CancelledBeforeStartNeverRunsBody)
{
    QmOperationQueue queue;
    queue.setSuspended(true);
    auto op = std::make_shared<CancellableWait>();
    std::atomic<bool> dependantRan { false };
    auto dependant = QmBlockOperation::make([&] { dependantRan = true; });
    dependant->addDependency(op);
    queue.addOperation(op);
    queue.addOperation(dependant);
    op->cancel();
    queue.setSuspended(false);
    ASSERT_TRUE(queue.waitUntilAllOperationsAreFinished(5000));
    EXPECT_FALSE(op->bodyRan.load());
    // cancelExecution() is meant for a running body, so a cancel before the start must not reach
    // it.
    EXPECT_FALSE(op->cancelSeen.load());
    EXPECT_TRUE(dependantRan.load());
}

TEST(QmOperationQueue, RunOnMainThreadIsQueuedToTheGuiThread)
{
    std::atomic<bool> ranOnMain { false };
    std::atomic<bool> done { false };
    QmOperationQueue queue;
    queue.addOperation([&] {
        qmRunOnMainThread([&] {
            ranOnMain = qmIsMainThread();
            // Set last, so that whoever sees done also sees the final ranOnMain.
            done = true;
        });
    });
    ASSERT_TRUE(testsupport::waitUntil([&] { return done.load(); }));
    EXPECT_TRUE(ranOnMain.load());

    bool later = false;
    qmRunOnMainThread([&] { later = true; });
    EXPECT_FALSE(later); // never inline, even on the GUI thread
    // Also keeps the local alive until the queued function, which refers to it, has run.
    ASSERT_TRUE(testsupport::waitUntil([&] { return later; }));
}
