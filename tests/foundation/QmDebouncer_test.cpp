#include "foundation/QmDebouncer.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>

#include <atomic>
#include <memory>
#include <thread>

using namespace std::chrono_literals;
using testsupport::waitUntil;

namespace
{

// Runs the event loop for a while so that any (wrong) late run would have happened.
void settle(int ms = 100)
{
    waitUntil([] { return false; }, ms);
}

} // namespace

TEST(QmDebouncer, BurstRunsOnlyTheLastActionOnce)
{
    QmDebouncer debouncer(20ms);
    std::vector<int> runs;
    for (int i = 1; i <= 3; ++i)
        debouncer.call([&runs, i] { runs.push_back(i); });
    EXPECT_TRUE(runs.empty()); // trailing edge: nothing at the first request
    ASSERT_TRUE(waitUntil([&] { return !runs.empty(); }));
    settle();
    EXPECT_EQ(runs, std::vector<int> { 3 });
}

TEST(QmDebouncer, RequestsFromWorkersRunOnTheGuiThread)
{
    QmDebouncer debouncer(10ms);
    std::atomic<int> runs { 0 };
    std::atomic<bool> onGui { false };
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 10; ++i)
                debouncer.call([&] {
                    onGui = QThread::currentThread() == QCoreApplication::instance()->thread();
                    ++runs;
                });
        });
    }
    for (auto &t : threads)
        t.join();
    ASSERT_TRUE(waitUntil([&] { return runs.load() > 0; }));
    settle();
    EXPECT_EQ(runs.load(), 1);
    EXPECT_TRUE(onGui.load());
}

TEST(QmDebouncer, CallDuringActionRunsAfterIt)
{
    QmDebouncer debouncer(10ms);
    int first = 0;
    int second = 0;
    debouncer.call([&] {
        ++first;
        // A request from inside the action waits for the action to end, then a full interval.
        debouncer.call([&] { ++second; });
        EXPECT_EQ(second, 0);
    });
    ASSERT_TRUE(waitUntil([&] { return second == 1; }));
    settle();
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 1);
}

TEST(QmDebouncer, CancelDisposeAndDestructionDropThePendingAction)
{
    int runs = 0;
    {
        QmDebouncer debouncer(10ms);
        debouncer.call([&] { ++runs; });
        debouncer.cancel();
        settle(50);
        EXPECT_EQ(runs, 0);
        debouncer.call([&] { ++runs; }); // still usable after cancel
        ASSERT_TRUE(waitUntil([&] { return runs == 1; }));
        debouncer.dispose();
        debouncer.call([&] { ++runs; });
        settle(50);
        EXPECT_EQ(runs, 1);
    }
    {
        auto debouncer = std::make_unique<QmDebouncer>(10ms);
        debouncer->call([&] { ++runs; });
        debouncer.reset();
        settle(50);
        EXPECT_EQ(runs, 1);
    }
}

TEST(QmDebouncerAsync, ScheduleCoalescesAndWaitsForRunningAction)
{
    QmDebouncerAsync debouncer(10ms);
    std::vector<int> runs;
    QmDebouncerAsync::Done pendingDone;
    debouncer.schedule([&](QmDebouncerAsync::Done done) {
        runs.push_back(1);
        pendingDone = std::move(done); // still running until done() is called
    });
    debouncer.schedule([&](QmDebouncerAsync::Done done) {
        runs.push_back(2);
        pendingDone = std::move(done);
    });
    ASSERT_TRUE(waitUntil([&] { return !runs.empty(); }));
    EXPECT_EQ(runs, std::vector<int> { 2 });
    // While the action runs, a request is only stored.
    debouncer.schedule([&] { runs.push_back(3); });
    settle(50);
    EXPECT_EQ(runs, std::vector<int> { 2 });
    // Finished from another thread; the stored request follows one interval later.
    std::thread([done = std::move(pendingDone)] { done(); }).join();
    ASSERT_TRUE(waitUntil([&] { return runs.size() == 2; }));
    settle();
    EXPECT_EQ(runs, (std::vector<int> { 2, 3 }));
}

TEST(QmDebouncerAsync, RunNowRunsAtOnceAndCancelsTheWait)
{
    QmDebouncerAsync debouncer(30ms);
    std::vector<int> runs;
    debouncer.runNow([&] { runs.push_back(1); });
    EXPECT_EQ(runs, std::vector<int> { 1 }); // inline on the GUI thread
    debouncer.schedule([&] { runs.push_back(2); });
    debouncer.runNow([&] { runs.push_back(3); });
    EXPECT_EQ(runs, (std::vector<int> { 1, 3 }));
    settle();
    EXPECT_EQ(runs, (std::vector<int> { 1, 3 })); // no delayed run follows

    debouncer.dispose();
    debouncer.runNow([&] { runs.push_back(4); });
    debouncer.schedule([&] { runs.push_back(5); });
    settle(60);
    EXPECT_EQ(runs, (std::vector<int> { 1, 3 }));
}
