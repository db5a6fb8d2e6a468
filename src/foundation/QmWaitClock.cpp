#include "foundation/QmWaitClock.h"

#include "foundation/QmLogger.h"

#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <sys/timerfd.h>
#include <unistd.h>

QmWaitAlarm::~QmWaitAlarm() = default;
QmWaitClock::~QmWaitClock() = default;

namespace
{

std::chrono::nanoseconds bootNow()
{
    timespec ts {};
    if (::clock_gettime(CLOCK_BOOTTIME, &ts) != 0)
        ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

// A timerfd of the boot-time clock, watched by the thread's event loop.
class BootAlarm final : public QmWaitAlarm
{
public:
    BootAlarm(int fd, std::function<void()> fire)
        : m_fd(fd)
        , m_fire(std::move(fire))
        , m_notifier(fd, QSocketNotifier::Read)
    {
        QObject::connect(&m_notifier, &QSocketNotifier::activated, &m_notifier, [this] {
            std::uint64_t expirations = 0;
            if (::read(m_fd, &expirations, sizeof expirations) != sizeof expirations)
                return; // disarmed in between (EAGAIN)
            m_fire();
        });
    }
    ~BootAlarm() override { ::close(m_fd); }

    void arm(std::chrono::nanoseconds deadline) override
    {
        // An absolute time of zero would disarm.
        deadline = std::max(deadline, std::chrono::nanoseconds(1));
        itimerspec spec {};
        spec.it_value.tv_sec = time_t(deadline.count() / 1000000000);
        spec.it_value.tv_nsec = long(deadline.count() % 1000000000);
        if (::timerfd_settime(m_fd, TFD_TIMER_ABSTIME, &spec, nullptr) != 0)
            qmLog().error(QStringLiteral("#debouncer cannot arm the boot-time timer: errno %1").arg(errno));
    }

    void disarm() override
    {
        itimerspec spec {};
        ::timerfd_settime(m_fd, TFD_TIMER_ABSTIME, &spec, nullptr);
    }

private:
    int m_fd;
    std::function<void()> m_fire;
    QSocketNotifier m_notifier;
};

// The event loop's timer, for kernels without boot-time timers.
class TimerAlarm final : public QmWaitAlarm
{
public:
    explicit TimerAlarm(std::function<void()> fire)
    {
        m_timer.setSingleShot(true);
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, std::move(fire));
    }
    void arm(std::chrono::nanoseconds deadline) override
    {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - bootNow());
        m_timer.start(std::max(left, std::chrono::milliseconds(0)));
    }
    void disarm() override { m_timer.stop(); }

private:
    QTimer m_timer;
};

class BootTimeClock final : public QmWaitClock
{
public:
    std::chrono::nanoseconds now() const override { return bootNow(); }
    std::unique_ptr<QmWaitAlarm> makeAlarm(std::function<void()> fire) override
    {
        const int fd = ::timerfd_create(CLOCK_BOOTTIME, TFD_NONBLOCK | TFD_CLOEXEC);
        if (fd >= 0)
            return std::make_unique<BootAlarm>(fd, std::move(fire));
        static const bool warned = [] {
            qmLog().warning(QStringLiteral("#debouncer no boot-time timer (errno %1): waits stop during a suspend").arg(errno));
            return true;
        }();
        (void)warned;
        return std::make_unique<TimerAlarm>(std::move(fire));
    }
};

} // namespace

std::shared_ptr<QmWaitClock> QmWaitClock::bootTime()
{
    static const std::shared_ptr<QmWaitClock> clock = std::make_shared<BootTimeClock>();
    return clock;
}
