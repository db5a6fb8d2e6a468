#pragma once

#include <QDateTime>
#include <QList>

// The reminder times that ask the user to file receipts: six periods ahead at 10:00 local time.
// period: 0 weekly, 1 monthly, 2 quarterly (calendar quarters), any other positive value that
// many months; endOf 0 reminds at the start of each period (the next six periods, from the one
// after tomorrow's), any other value at its end (from the period that holds tomorrow).
// Weekly: Mondays (start) or Fridays (end); monthly and longer: the period's first or last
// working day (Monday to Friday). Pure; any thread.
QList<QDateTime> qmReminderDates(const QDateTime &now, int period, int endOf);
