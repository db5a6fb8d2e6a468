#pragma once

#include <chrono>
#include <functional>
#include <memory>

// The clock that waits which must count a suspend (debouncers) measure on, and its alarms.
//
// A wait of 8 s that began before the lid was closed has to end when the computer wakes, not 8 s
// of running time later: the monotonic clock behind QTimer stops during a suspend, the boot-time
// clock (CLOCK_BOOTTIME) does not. Tests inject a clock of their own to move time by hand.

class QmWaitAlarm
{
public:
    virtual ~QmWaitAlarm();
    // Fires once when the clock reaches `deadline` (soon when it has already passed). Arming again
    // replaces the deadline.
    virtual void arm(std::chrono::nanoseconds deadline) = 0;
    virtual void disarm() = 0;
};

class QmWaitClock
{
public:
    virtual ~QmWaitClock();
    // Time since an arbitrary start; never goes back.
    virtual std::chrono::nanoseconds now() const = 0;
    // An alarm that calls `fire` on the calling thread, which must run a Qt event loop; create,
    // arm and destroy it on that thread.
    virtual std::unique_ptr<QmWaitAlarm> makeAlarm(std::function<void()> fire) = 0;

    // The boot-time clock: counts while the computer is suspended, and its alarms (timerfds of
    // that clock) fire at wake when their deadline passed during the suspend. Where the kernel
    // has no such timer, alarms fall back to the event loop's timer (not counting a suspend).
    // Shared; any thread.
    static std::shared_ptr<QmWaitClock> bootTime();
};
