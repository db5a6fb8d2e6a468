#include "foundation/QmDebouncer.h"

#include "foundation/QmLogger.h"
#include "foundation/QmWaitClock.h"

#include <QCoreApplication>
#include <QObject>
#include <QThread>

#include <atomic>
#include <mutex>

namespace qmdetail
{

// The state of one debouncer. It lives on the GUI thread (its timer does); requests from other
// threads reach it queued. Every wait carries a generation number: a request, a cancellation or
// the end of an action starts a new generation, so a timer armed for an older one fires in vain.
class QmDebounceCore : public QObject
{
public:
    using Done = QmDebouncerAsync::Done;
    using AsyncAction = QmDebouncerAsync::AsyncAction;

    QmDebounceCore(std::chrono::milliseconds interval, std::shared_ptr<QmWaitClock> clock)
        : m_interval(interval)
        , m_clock(clock ? std::move(clock) : QmWaitClock::bootTime())
    {
        if (auto *app = QCoreApplication::instance(); app && thread() != app->thread())
            moveToThread(app->thread());
    }

    std::chrono::milliseconds interval() const { return m_interval; }

    // call() / schedule(): store the action; start a fresh wait unless an action is running.
    void request(AsyncAction action)
    {
        std::unique_lock lock(m_mutex);
        if (m_disposed)
            return;
        m_lastAction = std::move(action);
        if (!m_running)
            armLocked(lock);
    }

    void cancel()
    {
        std::lock_guard lock(m_mutex);
        ++m_generation;
        m_lastAction = nullptr;
    }

    void dispose()
    {
        std::lock_guard lock(m_mutex);
        m_disposed = true;
        ++m_generation;
        m_lastAction = nullptr;
    }

    void runNow(AsyncAction action)
    {
        {
            std::lock_guard lock(m_mutex);
            if (!m_disposed) {
                m_lastAction = std::move(action);
                if (!m_running)
                    ++m_generation; // stops the wait
            }
        }
        if (onOwnThread()) {
            fire();
        } else {
            std::weak_ptr<QmDebounceCore> weak = self();
            QMetaObject::invokeMethod(
                this,
                [weak] {
                    if (auto core = weak.lock())
                        core->fire();
                },
                Qt::QueuedConnection);
        }
    }

    void setSelf(const std::shared_ptr<QmDebounceCore> &self) { m_self = self; }

private:
    std::shared_ptr<QmDebounceCore> self() const { return m_self.lock(); }

    bool onOwnThread() const { return QThread::currentThread() == thread(); }

    // Starts a new generation and arms the timer for it (queued when not on the GUI thread).
    void armLocked(std::unique_lock<std::mutex> &lock)
    {
        const quint64 generation = ++m_generation;
        lock.unlock();
        if (onOwnThread()) {
            armNow(generation);
            return;
        }
        std::weak_ptr<QmDebounceCore> weak = self();
        QMetaObject::invokeMethod(
            this,
            [weak, generation] {
                if (auto core = weak.lock())
                    core->armNow(generation);
            },
            Qt::QueuedConnection);
    }

    void armNow(quint64 generation)
    {
        {
            std::lock_guard lock(m_mutex);
            if (generation != m_generation || m_disposed)
                return;
            m_armedGeneration = generation;
        }
        if (!m_alarm)
            m_alarm = m_clock->makeAlarm([this] { timeout(); });
        // On the boot-time clock: a wait that should have ended during a suspend ends at wake.
        m_deadline = m_clock->now() + m_interval;
        m_alarm->arm(m_deadline);
    }

    void timeout()
    {
        if (m_clock->now() < m_deadline) {
            m_alarm->arm(m_deadline); // early (a clock that jumps back in a test)
            return;
        }
        {
            std::lock_guard lock(m_mutex);
            if (m_armedGeneration != m_generation)
                return;
        }
        fire();
    }

    // Takes the pending action and runs it; afterwards a request that came in meanwhile gets a
    // full interval of its own.
    void fire()
    {
        // The owner may drop the debouncer from inside its action.
        const std::shared_ptr<QmDebounceCore> keep = self();
        AsyncAction action;
        {
            std::lock_guard lock(m_mutex);
            if (m_disposed || !m_lastAction)
                return;
            action = std::move(m_lastAction);
            m_lastAction = nullptr;
            m_running = true;
        }
        std::weak_ptr<QmDebounceCore> weak = self();
        auto finished = std::make_shared<std::atomic<bool>>(false);
        Done done = [weak, finished] {
            if (finished->exchange(true))
                return;
            if (auto core = weak.lock())
                core->actionFinished();
        };
        try {
            action(done);
        } catch (const std::exception &e) {
            qmLog().error(QStringLiteral("#debouncer action failed: %1").arg(QString::fromUtf8(e.what())));
            done();
        }
    }

    void actionFinished()
    {
        std::unique_lock lock(m_mutex);
        m_running = false;
        ++m_generation; // the wait, if any, is over
        if (m_lastAction && !m_disposed)
            armLocked(lock);
    }

    const std::chrono::milliseconds m_interval;
    std::weak_ptr<QmDebounceCore> m_self;
    std::mutex m_mutex;
    quint64 m_generation = 0;
    quint64 m_armedGeneration = 0;
    bool m_running = false;
    bool m_disposed = false;
    AsyncAction m_lastAction;
    const std::shared_ptr<QmWaitClock> m_clock;
    std::unique_ptr<QmWaitAlarm> m_alarm; // GUI thread only
    std::chrono::nanoseconds m_deadline { 0 }; // GUI thread only
};

} // namespace qmdetail

using qmdetail::QmDebounceCore;

namespace
{

std::shared_ptr<QmDebounceCore> makeCore(std::chrono::milliseconds interval, std::shared_ptr<QmWaitClock> clock)
{
    // Deleted later on its own thread, whichever thread drops the last reference (possibly from
    // inside its own timer's signal).
    std::shared_ptr<QmDebounceCore> core(new QmDebounceCore(interval, std::move(clock)), [](QmDebounceCore *c) {
        if (QCoreApplication::instance())
            c->deleteLater();
        else
            delete c;
    });
    core->setSelf(core);
    return core;
}

std::chrono::milliseconds fromSeconds(double seconds)
{
    return std::chrono::milliseconds(static_cast<qint64>(seconds * 1000.0 + 0.5));
}

QmDebounceCore::AsyncAction wrap(std::function<void()> action)
{
    return [action = std::move(action)](const QmDebouncerAsync::Done &done) {
        // done() runs even when the action throws, so the debouncer never stays "running".
        struct Finally {
            const QmDebouncerAsync::Done &done;
            ~Finally() { done(); }
        } finally { done };
        if (action)
            action();
    };
}

} // namespace

QmDebouncer::QmDebouncer(std::chrono::milliseconds interval, std::shared_ptr<QmWaitClock> clock)
    : d(makeCore(interval, std::move(clock)))
{
}
QmDebouncer::QmDebouncer(double intervalSeconds, std::shared_ptr<QmWaitClock> clock)
    : d(makeCore(fromSeconds(intervalSeconds), std::move(clock)))
{
}

QmDebouncer::~QmDebouncer()
{
    qmLog().debug(QStringLiteral("#deinit qmDebouncer"));
    d->dispose();
}

void QmDebouncer::call(std::function<void()> action)
{
    d->request(wrap(std::move(action)));
}
void QmDebouncer::cancel()
{
    d->cancel();
}
void QmDebouncer::dispose()
{
    d->dispose();
}
std::chrono::milliseconds QmDebouncer::interval() const
{
    return d->interval();
}

QmDebouncerAsync::QmDebouncerAsync(std::chrono::milliseconds interval, std::shared_ptr<QmWaitClock> clock)
    : d(makeCore(interval, std::move(clock)))
{
}
QmDebouncerAsync::QmDebouncerAsync(double intervalSeconds, std::shared_ptr<QmWaitClock> clock)
    : d(makeCore(fromSeconds(intervalSeconds), std::move(clock)))
{
}

QmDebouncerAsync::~QmDebouncerAsync()
{
    qmLog().debug(QStringLiteral("#deinit qmDebouncer"));
    d->dispose();
}

void QmDebouncerAsync::schedule(AsyncAction action)
{
    d->request(std::move(action));
}
void QmDebouncerAsync::schedule(std::function<void()> action)
{
    d->request(wrap(std::move(action)));
}
void QmDebouncerAsync::runNow(AsyncAction action)
{
    d->runNow(std::move(action));
}
void QmDebouncerAsync::runNow(std::function<void()> action)
{
    d->runNow(wrap(std::move(action)));
}
void QmDebouncerAsync::dispose()
{
    d->dispose();
}
