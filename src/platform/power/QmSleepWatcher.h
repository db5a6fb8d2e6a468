#pragma once

#include <QObject>

// Tells when the computer is about to sleep and when it woke up: logind's PrepareForSleep(bool)
// signal on the system bus (true before sleep, false after wake). Without a system bus (containers,
// tests) it logs one line and never signals.
//
// Made and used on the GUI thread; the signals arrive there.
class QmSleepWatcher : public QObject
{
    Q_OBJECT
public:
    explicit QmSleepWatcher(QObject *parent = nullptr);
    ~QmSleepWatcher() override;

    // Whether the watcher is connected to logind.
    bool isConnected() const { return m_connected; }
    // Delivers a PrepareForSleep as logind would (also what the bus connection calls).
    void prepareForSleep(bool sleeping);

Q_SIGNALS:
    void willSleep();
    void didWake();

private Q_SLOTS:
    void onPrepareForSleep(bool sleeping);

private:
    bool m_connected = false;
};
