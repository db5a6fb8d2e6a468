#include "foundation/QmDebouncer.h"
#include "foundation/QmWaitClock.h"

#include "ManualClock.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <memory>
#include <thread>

using namespace std::chrono_literals;
using testsupport::ManualClock;
using testsupport::waitUntil;

namespace
{

// Runs the event loop for a while so that any (wrong) late run would have happened.
void settle(int ms = 100)
{
    waitUntil([] { return false; }, ms);
}

} // namespace

// The lid closes during the 8 s wait of the periodic sync round; 20 minutes later the computer
// wakes. The wait is measured on the boot-time clock, so the round runs at wake and not 8 s of
// running time later.
TEST(QmDebouncer, AWaitThatEndedDuringASuspendEndsAtWake)
{
    auto clock = std::make_shared<ManualClock>();
    QmDebouncer debouncer(8s, clock);
    int runs = 0;
    debouncer.call([&] { ++runs; });
    QCoreApplication::processEvents(); // arms the alarm
    ASSERT_EQ(clock->armed(), 1);
    clock->advance(7s);
    EXPECT_EQ(runs, 0);
    clock->advance(20min);
    EXPECT_EQ(runs, 1);

    // Each request restarts the wait from its own time on that clock.
    debouncer.call([&] { runs += 10; });
    QCoreApplication::processEvents();
    clock->advance(5s);
    debouncer.call([&] { runs += 100; });
    QCoreApplication::processEvents();
    clock->advance(5s);
    EXPECT_EQ(runs, 1);
    clock->advance(3s);
    EXPECT_EQ(runs, 101);

    QmDebouncerAsync async(300ms, clock);
    bool asyncRan = false;
    async.schedule([&] { asyncRan = true; });
    QCoreApplication::processEvents();
    clock->advance(1h);
    EXPECT_TRUE(asyncRan);
}

// The real clock: the boot-time clock is at least the monotonic one (it adds the time spent
// suspended), and its alarms fire through the event loop, also for a deadline already past.
TEST(QmDebouncer, BootTimeAlarmsFireThroughTheEventLoop)
{
    const auto clock = QmWaitClock::bootTime();
    timespec mono {};
    ::clock_gettime(CLOCK_MONOTONIC, &mono);
    EXPECT_GE(clock->now(), std::chrono::seconds(mono.tv_sec) + std::chrono::nanoseconds(mono.tv_nsec));

    int fired = 0;
    auto alarm = clock->makeAlarm([&] { ++fired; });
    alarm->arm(clock->now() + 30ms);
    ASSERT_TRUE(waitUntil([&] { return fired == 1; }));
    alarm->arm(clock->now() - 1s);
    ASSERT_TRUE(waitUntil([&] { return fired == 2; }));
    alarm->arm(clock->now() + 20ms);
    alarm->disarm();
    settle(80);
    EXPECT_EQ(fired, 2);
}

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
