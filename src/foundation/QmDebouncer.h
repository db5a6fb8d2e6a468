#pragma once

#include <chrono>
#include <functional>
#include <memory>

// Debouncers turn a burst of requests into one run of the latest request, once a quiet interval
// has passed since the last one (trailing edge: nothing runs at the first request, the last action
// given wins). A request that arrives while an action runs waits and runs one full interval after
// that action has finished.
//
// Both need a QCoreApplication: the wait is an alarm watched by the GUI thread's event loop, and
// the actions start on the GUI thread. No thread is blocked while waiting. Intervals are measured
// on the boot-time clock (QmWaitClock::bootTime()), which counts while the computer is suspended:
// a wait that should have ended during a suspend ends at wake. Tests may give a clock of their own. The owner keeps the
// debouncer for its own lifetime; destroying it (from any thread) drops the pending action, which
// then never runs.

class QmWaitClock;

namespace qmdetail
{
class QmDebounceCore;
}

// For synchronous work that must run on the GUI thread (sync triggers, refreshes).
// call(), cancel() and dispose() may come from any thread; an action may call call() on its own
// debouncer (that request runs a full interval after the action returns).
class QmDebouncer
{
public:
    // Without a clock: the boot-time clock.
    explicit QmDebouncer(std::chrono::milliseconds interval, std::shared_ptr<QmWaitClock> clock = nullptr);
    explicit QmDebouncer(double intervalSeconds, std::shared_ptr<QmWaitClock> clock = nullptr);
    ~QmDebouncer();
    QmDebouncer(const QmDebouncer &) = delete;
    QmDebouncer &operator=(const QmDebouncer &) = delete;

    // Requests a run of action one interval from now (replacing any pending action).
    void call(std::function<void()> action);
    // Forgets the pending action and stops the wait; the debouncer stays usable.
    void cancel();
    // Like cancel(), and ignores every later request.
    void dispose();

    std::chrono::milliseconds interval() const;

private:
    std::shared_ptr<qmdetail::QmDebounceCore> d;
};

// For asynchronous work: the action receives a completion function and calls it (from any
// thread, once) when its work is over; until then the debouncer counts as running. Actions start
// on the GUI thread. All members may be called from any thread and return at once.
class QmDebouncerAsync
{
public:
    using Done = std::function<void()>;
    using AsyncAction = std::function<void(Done done)>;

    // Without a clock: the boot-time clock.
    explicit QmDebouncerAsync(std::chrono::milliseconds interval, std::shared_ptr<QmWaitClock> clock = nullptr);
    explicit QmDebouncerAsync(double intervalSeconds, std::shared_ptr<QmWaitClock> clock = nullptr);
    ~QmDebouncerAsync();
    QmDebouncerAsync(const QmDebouncerAsync &) = delete;
    QmDebouncerAsync &operator=(const QmDebouncerAsync &) = delete;

    // Requests a run after the interval. While an action runs the request is only stored and runs
    // one interval after that action has finished.
    void schedule(AsyncAction action);
    void schedule(std::function<void()> action); // synchronous work, finished when it returns
    // Makes the action the pending one and runs it at once (on the GUI thread: inline when called
    // there), cancelling a wait. It does not wait for a running action, so two may run together.
    // After dispose() nothing runs.
    void runNow(AsyncAction action);
    void runNow(std::function<void()> action);
    // Forgets the pending action, stops the wait and ignores every later request.
    void dispose();

private:
    std::shared_ptr<qmdetail::QmDebounceCore> d;
};
