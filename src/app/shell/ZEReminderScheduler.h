#pragma once

#include <QDateTime>
#include <QList>

#include <functional>
#include <memory>

class QmDefaults;
class QmWaitAlarm;
class QmWaitClock;

// Shows the reminders to file receipts while the program runs: the dates of qmReminderDates()
// from the settings "ReminderActive", "ReminderPeriod" and "ReminderEndOf", one alarm for the next
// date on a clock that counts a suspend (a reminder due while the computer slept shows at wake).
// The schedule is kept under "ZEReminderSchedule", so a reminder that fell due while the program
// was not running shows (once, the latest of them) at the next install(). When the six dates
// have passed, the next six are computed. GUI thread (the alarms fire there).
class ZEReminderScheduler
{
public:
    static inline const QString kScheduleKey = QStringLiteral("ZEReminderSchedule");
    static inline const QString kShownKey = QStringLiteral("ZEReminderShown");

    // wallClock: the current date (QDateTime::currentDateTime when empty); show: posts one reminder.
    ZEReminderScheduler(QmDefaults &defaults, std::shared_ptr<QmWaitClock> clock,
        std::function<QDateTime()> wallClock, std::function<void(const QDateTime &due)> show);
    ~ZEReminderScheduler();

    // Replaces the schedule from the settings (inactive: none), after showing a missed reminder.
    void install();
    // The dates still to come, in order.
    QList<QDateTime> scheduled() const { return m_dates; }

private:
    void armNext();
    void fire();
    QDateTime now() const;

    QmDefaults &m_defaults;
    std::shared_ptr<QmWaitClock> m_clock;
    std::function<QDateTime()> m_wallClock;
    std::function<void(const QDateTime &)> m_show;
    std::unique_ptr<QmWaitAlarm> m_alarm;
    QList<QDateTime> m_dates;
};
