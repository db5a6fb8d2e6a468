/*
 * Checks the dates on which reminders fall and the calendar helpers from vel. A table gives a day,
 * a period and a choice of start or end, and compares the six dates that come back; a second test
 * fixes how the helpers treat weekdays, impossible dates and short months.
 */
#include "app/shell/ZEReminderSchedule.h"

#include "foundation/VelKit.h"

#include <gtest/gtest.h>

namespace
{

TEST(Reminders, SixDatesPerPeriodAtTenLocal)
{
    struct Case {
        const char *name;
        QDate today;
        int period;
        int endOf;
        QStringList days;
    };
    // Period 0 is weekly, 1 monthly and 2 quarterly. Dates falling on a weekend move inward: a
    // start goes forward to Monday (1 September 2024, a Sunday, gives the 2nd), an end goes back
    // to Friday (31 March 2024 gives the 29th).
    const Case cases[] = {
        {"weekly start, tomorrow a Monday", {2024, 6, 2}, 0, 0,
         {"2024-06-03", "2024-06-10", "2024-06-17", "2024-06-24", "2024-07-01", "2024-07-08"}},
        {"weekly end", {2024, 6, 1}, 0, 1,
         {"2024-06-07", "2024-06-14", "2024-06-21", "2024-06-28", "2024-07-05", "2024-07-12"}},
        {"monthly start, months starting on a weekend", {2024, 5, 31}, 1, 0,
         {"2024-07-01", "2024-08-01", "2024-09-02", "2024-10-01", "2024-11-01", "2024-12-02"}},
        {"monthly end", {2024, 1, 30}, 1, 1,
         {"2024-01-31", "2024-02-29", "2024-03-29", "2024-04-30", "2024-05-31", "2024-06-28"}},
        {"quarterly end across a year", {2024, 11, 20}, 2, 1,
         {"2024-12-31", "2025-03-31", "2025-06-30", "2025-09-30", "2025-12-31", "2026-03-31"}},
        {"quarterly start from new year's eve", {2024, 12, 31}, 2, 0,
         {"2025-04-01", "2025-07-01", "2025-10-01", "2026-01-01", "2026-04-01", "2026-07-01"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // At 23:30 ten o'clock has already passed, so today cannot be the first date.
        const QDateTime now(c.today, QTime(23, 30), Qt::LocalTime);
        const QList<QDateTime> dates = qmReminderDates(now, c.period, c.endOf);
        QStringList days;
        for (const QDateTime &d : dates) {
            days.append(d.date().toString(Qt::ISODate));
            EXPECT_EQ(d.time(), QTime(10, 0));
            EXPECT_EQ(d.timeSpec(), Qt::LocalTime);
        }
        EXPECT_EQ(days, c.days);
    }
}

TEST(Reminders, CalendarHelpers)
{
    const QDateTime wednesday(QDate(2024, 6, 5), QTime(15, 0), Qt::LocalTime);
    // Day 4 is Wednesday. The same day is returned although 9:00 is already over at 15:00.
    EXPECT_EQ(vel::nextWeekDay(wednesday, 4, 9), QDateTime(QDate(2024, 6, 5), QTime(9, 0), Qt::LocalTime));
    EXPECT_EQ(vel::nextWeekDay(wednesday, 1, 9).date(), QDate(2024, 6, 9)); // 1 is Sunday
    // An impossible date gives an invalid value and does not roll over into March.
    EXPECT_EQ(vel::dateWithYear(2024, 2, 30), QDateTime());
    EXPECT_EQ(vel::dateWithYear(2024, 3, 1).time(), QTime(0, 0));
    // The middle argument adds months; 31 January plus one is held to the last day of February.
    EXPECT_EQ(vel::dateByAddingDays(QDateTime(QDate(2024, 1, 31), QTime(10, 0), Qt::LocalTime), 0, 1, 0).date(),
              QDate(2024, 2, 29));
}

} // namespace
