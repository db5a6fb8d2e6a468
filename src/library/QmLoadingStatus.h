#pragma once

#include <QObject>
#include <QString>

#include <atomic>
#include <functional>

// The one loading status of the process: the line under the spinner of the loading overlay and the
// password form. The opening steps set it; the sync engine counts every transaction it applies into
// it, which turns the running count into the text "overlay.loading.transactions" at most once per
// updateInterval.
//
// Threads: shared() from any thread; countTransaction() from any thread (the sync engine's); the
// message, reset() and setClock() on the GUI thread only, and messageChanged is emitted there.
// The count and the time of the last refresh are atomics, so a reset on the GUI thread and counting
// on the sync thread never tear them.
class QmLoadingStatus : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString message READ message WRITE setMessage NOTIFY messageChanged)
public:
    // Seconds of a monotonic clock; the default is the process's steady clock.
    using Clock = std::function<double()>;
    static constexpr double updateInterval = 0.5;

    // Made on first use, never released. The GUI thread should touch it first (at start-up), so
    // that it lives there; it is moved to the application's thread otherwise.
    static QmLoadingStatus &shared();

    QString message() const { return m_message; }
    void setMessage(const QString &message);
    // Sets the message to the text of "overlay.loading", the count to 0 and the last refresh to now.
    // Called before the start-up round is requested, so nothing counts into a stale count.
    void reset();

    // One more applied transaction. When updateInterval has passed since the last refresh, queues
    // one refresh of the message on the GUI thread; the refresh shows the count when it runs.
    // Costs an increment, a clock read and a comparison otherwise.
    void countTransaction();
    qint64 transactionCount() const { return m_count.load(); }
    // The changes are read and the search index is being built: queues the text of
    // "overlay.loading.textIndex" on the GUI thread, after any refresh of the count. Any thread.
    void showTextIndexBuild();
    double lastUpdateTime() const { return m_lastUpdate.load(); }

    // Tests drive the throttle with a clock of their own; an empty function restores the default.
    void setClock(Clock clock);
    double now() const;

    explicit QmLoadingStatus(QObject *parent = nullptr); // tests make their own; the program uses shared()

Q_SIGNALS:
    void messageChanged(const QString &message);

private:
    QString m_message;
    std::atomic<qint64> m_count { 0 };
    std::atomic<double> m_lastUpdate { 0 };
    Clock m_clock;
};
