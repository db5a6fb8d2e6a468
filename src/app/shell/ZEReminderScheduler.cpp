/*
 * Keeps a persistent list of reminder dates and one alarm for the earliest of them. install()
 * reports a missed reminder, rebuilds the list from the settings, stores it and arms the alarm;
 * fire() then takes one date off the front at a time and calls install() again when the list is
 * empty. The stored schedule and the stamp of the last shown reminder together tell the next
 * install() what was missed.
 */
#include "app/shell/ZEReminderScheduler.h"

#include "app/shell/ZEReminderSchedule.h"
#include "foundation/QmDefaults.h"
#include "foundation/QmLogger.h"
#include "foundation/QmWaitClock.h"

#include <QStringList>

#include <chrono>

namespace
{
QString stamp(const QDateTime &date)
{
    return date.toUTC().toString(Qt::ISODateWithMs);
}

// A missing or malformed stamp gives an invalid date, which install() treats as nothing due or
// nothing shown yet.
QDateTime fromStamp(const QString &text)
{
    QDateTime date = QDateTime::fromString(text, Qt::ISODateWithMs);
    return date.isValid() ? date.toLocalTime() : QDateTime();
}
} // namespace

ZEReminderScheduler::ZEReminderScheduler(QmDefaults &defaults, std::shared_ptr<QmWaitClock> clock,
    std::function<QDateTime()> wallClock, std::function<void(const QDateTime &)> show)
    : m_defaults(defaults)
    , m_clock(std::move(clock))
    , m_wallClock(std::move(wallClock))
    , m_show(std::move(show))
{
    m_alarm = m_clock->makeAlarm([this] { fire(); });
}

// Defined here because the unique_ptr needs the complete QmWaitAlarm type to delete it, and the
// header only declares that type.
ZEReminderScheduler::~ZEReminderScheduler() = default;

QDateTime ZEReminderScheduler::now() const
{
    return m_wallClock ? m_wallClock() : QDateTime::currentDateTime();
}

void ZEReminderScheduler::install()
{
    m_alarm->disarm();
    const QDateTime current = now();
    const QDateTime lastShown = fromStamp(m_defaults.stringValue(kShownKey));
    QDateTime missed;
    // The stored list is in ascending order, so the last match is the latest missed date.
    for (const QString &text : m_defaults.stringListValue(kScheduleKey)) {
        const QDateTime due = fromStamp(text);
        if (due.isValid() && due <= current && (!lastShown.isValid() || due > lastShown))
            missed = due;
    }
    if (missed.isValid()) {
        qmLog().info(QStringLiteral("#reminder due while not running: %1").arg(stamp(missed)));
        // Recorded before the callback runs, so another install() does not show the same reminder
        // again.
        m_defaults.setString(kShownKey, stamp(missed));
        if (m_show)
            m_show(missed);
    }
    m_dates.clear();
    if (!m_defaults.boolValue(QStringLiteral("ReminderActive"))) {
        m_defaults.remove(kScheduleKey);
        return;
    }
    const int period = int(m_defaults.intValue(QStringLiteral("ReminderPeriod")));
    const int endOf = int(m_defaults.intValue(QStringLiteral("ReminderEndOf")));
    for (const QDateTime &due : qmReminderDates(current, period, endOf))
        if (due > current) // one that has passed already does not fire
            m_dates.append(due);
    QStringList texts;
    for (const QDateTime &due : std::as_const(m_dates))
        texts.append(stamp(due));
    m_defaults.setValue(kScheduleKey, texts);
    qmLog().info(QStringLiteral("#reminder %1 reminder(s), the next at %2")
                     .arg(m_dates.size())
                     .arg(m_dates.isEmpty() ? QStringLiteral("-") : stamp(m_dates.constFirst())));
    armNext();
}

void ZEReminderScheduler::armNext()
{
    if (m_dates.isEmpty())
        return;
    // A date that passed in the meantime gives a negative distance; clamping it to 0 makes the
    // alarm due at once.
    const qint64 ms = std::max<qint64>(0, now().msecsTo(m_dates.constFirst()));
    m_alarm->arm(m_clock->now() + std::chrono::milliseconds(ms));
}

void ZEReminderScheduler::fire()
{
    if (m_dates.isEmpty())
        return;
    // Being up to 1000 ms early still counts as due, so small clock differences do not cause
    // another wait.
    const QDateTime due = m_dates.constFirst();
    // The wall clock was set back meanwhile: wait for the rest.
    if (now().msecsTo(due) > 1000) {
        armNext();
        return;
    }
    m_dates.removeFirst();
    // The stored schedule still contains this date; the shown stamp is what keeps install() from
    // reporting it as missed.
    m_defaults.setString(kShownKey, stamp(due));
    if (m_show)
        m_show(due);
    if (m_dates.isEmpty())
        install(); // the next six
    else
        armNext();
}
