#pragma once

#include "foundation/QmWaitClock.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace testsupport {

// A clock moved by hand: advance() is a suspend of that length (no running time passes), after
// which the alarms whose deadline passed fire, as the kernel's boot-time timers do at wake.
class ManualClock : public QmWaitClock
{
public:
    class Alarm : public QmWaitAlarm
    {
    public:
        Alarm(ManualClock *clock, std::function<void()> fire)
            : clock(clock)
            , fire(std::move(fire))
        {
            clock->alarms.push_back(this);
        }
        ~Alarm() override { std::erase(clock->alarms, this); }
        void arm(std::chrono::nanoseconds at) override { deadline = at; }
        void disarm() override { deadline.reset(); }
        ManualClock *clock;
        std::function<void()> fire;
        std::optional<std::chrono::nanoseconds> deadline;
    };

    std::chrono::nanoseconds now() const override { return current; }
    std::unique_ptr<QmWaitAlarm> makeAlarm(std::function<void()> fire) override
    {
        return std::make_unique<Alarm>(this, std::move(fire));
    }
    void advance(std::chrono::nanoseconds by)
    {
        current += by;
        std::vector<Alarm *> due;
        for (Alarm *alarm : alarms)
            if (alarm->deadline && *alarm->deadline <= current)
                due.push_back(alarm);
        for (Alarm *alarm : due) {
            alarm->deadline.reset();
            alarm->fire();
        }
    }
    int armed() const
    {
        return int(std::count_if(alarms.begin(), alarms.end(), [](Alarm *a) { return a->deadline.has_value(); }));
    }

    std::chrono::nanoseconds current { std::chrono::hours(1) };
    std::vector<Alarm *> alarms;
};

} // namespace testsupport
