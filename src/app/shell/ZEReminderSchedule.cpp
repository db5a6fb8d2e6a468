/*
 * Computes six consecutive reminder times by moving a cursor date forward from tomorrow, with a
 * weekday search for weekly reminders and month arithmetic for longer periods.
 */
#include "app/shell/ZEReminderSchedule.h"

#include "foundation/VelKit.h"

QList<QDateTime> qmReminderDates(const QDateTime &now, int period, int endOf)
{
    const int months = period == 2 ? 3 : period;
    const int hour = 10;
    QDateTime d = vel::dateByAddingDays(now, 1, 0, 0);
    // Skips the running period: from 16 May, quarterly, d becomes 1 August, which the loop brings
    // back to 1 July.
    if (endOf == 0 && period > 0)
        d = vel::dateByAddingDays(vel::dateWithYear(vel::yearOfCommonEra(d), vel::monthOfYear(d), 1), 0, months, 0);
    QList<QDateTime> result;
    for (int i = 0; i < 6; ++i) {
        if (months < 1) {
            const QDateTime r = vel::nextWeekDay(d, endOf == 0 ? 2 : 6, hour);
            result.append(r);
            d = vel::dateByAddingDays(r, 1, 0, 0);
        } else {
            const int m = vel::monthOfYear(d);
            // Goes back to the period's first month: with 3 months, August gives 8 - (7 % 3) = 7,
            // July.
            const QDateTime start = vel::dateWithYear(vel::yearOfCommonEra(d), m - ((m - 1) % months), 1);
            const QDateTime r = endOf == 0
                ? vel::firstWorkingDayInMonthWithHourOfDay(start, hour)
                : vel::lastWorkingDayInMonthWithHourOfDay(vel::dateByAddingDays(start, -1, months, 0), hour);
            result.append(r);
            d = vel::dateByAddingDays(start, 0, months, 0);
        }
    }
    return result;
}
