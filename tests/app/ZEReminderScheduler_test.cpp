#include "app/shell/ZEReminderScheduler.h"

#include "ManualClock.h"
#include "TestSupport.h"
#include "foundation/QmDefaults.h"

#include <gtest/gtest.h>

#include <chrono>

namespace
{
// A wall clock and a suspend-counting clock moved together.
struct Clocks {
    std::shared_ptr<testsupport::ManualClock> boot = std::make_shared<testsupport::ManualClock>();
    QDateTime wall = QDateTime(QDate(2026, 3, 30), QTime(9, 0)); // a Monday
    void advance(qint64 ms, bool wallToo = true)
    {
        if (wallToo)
            wall = wall.addMSecs(ms);
        boot->advance(std::chrono::milliseconds(ms));
    }
};
} // namespace

TEST(ReminderScheduler, ShowsEachDateOnceAlsoAfterASuspendOrAQuit)
{
    testsupport::TempFolder dir;
    const QString file = dir.filePath(QStringLiteral("settings.ini"));
    QmDefaults defaults(file);
    defaults.registerDefaults({ { QStringLiteral("ReminderActive"), true }, { QStringLiteral("ReminderPeriod"), 1 },
        { QStringLiteral("ReminderEndOf"), 0 } });
    Clocks clocks;
    QList<QDateTime> shown;
    auto scheduler = std::make_unique<ZEReminderScheduler>(
        defaults, clocks.boot, [&] { return clocks.wall; }, [&](const QDateTime &due) { shown.append(due); });
    scheduler->install();
    // Monthly at the start: the first working days of April to September at 10:00.
    const QList<QDateTime> dates = scheduler->scheduled();
    ASSERT_EQ(dates.size(), 6);
    EXPECT_EQ(dates.front(), QDateTime(QDate(2026, 4, 1), QTime(10, 0)));
    EXPECT_TRUE(shown.isEmpty());

    // A suspend over the first date: it shows at wake, once.
    clocks.advance(clocks.wall.msecsTo(dates[0]) + 3600 * 1000);
    EXPECT_EQ(shown, (QList<QDateTime> { dates[0] }));
    // The wall clock set back a day before the second date: the alarm waits for the rest.
    clocks.advance(clocks.wall.msecsTo(dates[1]), false);
    EXPECT_EQ(shown.size(), 1);
    clocks.advance(clocks.wall.msecsTo(dates[1]));
    EXPECT_EQ(shown, (QList<QDateTime> { dates[0], dates[1] }));

    // Quit, and start again after the third date has passed: it shows at the start, once.
    scheduler.reset();
    clocks.wall = dates[2].addDays(3);
    QmDefaults later(file);
    later.registerDefaults(defaults.registeredDefaults());
    ZEReminderScheduler next(later, clocks.boot, [&] { return clocks.wall; },
        [&](const QDateTime &due) { shown.append(due); });
    next.install();
    EXPECT_EQ(shown, (QList<QDateTime> { dates[0], dates[1], dates[2] }));
    next.install();
    EXPECT_EQ(shown.size(), 3);
    ASSERT_FALSE(next.scheduled().isEmpty());
    EXPECT_GT(next.scheduled().front(), clocks.wall);

    // Reminders off: nothing scheduled, nothing stored.
    later.setBool(QStringLiteral("ReminderActive"), false);
    next.install();
    EXPECT_TRUE(next.scheduled().isEmpty());
    EXPECT_FALSE(later.contains(ZEReminderScheduler::kScheduleKey));
    EXPECT_EQ(clocks.boot->armed(), 0);
}
