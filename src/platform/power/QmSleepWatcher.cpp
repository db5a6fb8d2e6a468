/*
 * Relays logind's sleep announcements from the system bus as two Qt signals. The constructor
 * subscribes and the destructor unsubscribes, both guided by m_connected. Bus deliveries and
 * direct prepareForSleep calls meet in onPrepareForSleep, which picks the signal to emit.
 */
#include "platform/power/QmSleepWatcher.h"

#include "foundation/QmLogger.h"

#include <QDBusConnection>

#include <atomic>

QmSleepWatcher::QmSleepWatcher(QObject *parent)
    : QObject(parent)
{
    QDBusConnection bus = QDBusConnection::systemBus();
    if (bus.isConnected())
        m_connected = bus.connect(QStringLiteral("org.freedesktop.login1"),
            QStringLiteral("/org/freedesktop/login1"), QStringLiteral("org.freedesktop.login1.Manager"),
            QStringLiteral("PrepareForSleep"), this, SLOT(onPrepareForSleep(bool)));
    if (!m_connected) {
        // Once per process: every library makes a watcher.
        static std::atomic<bool> logged { false };
        // exchange returns the earlier value, so just the first caller sees false and logs, even
        // if several watchers are made at once.
        if (!logged.exchange(true))
            qmLog().info(QStringLiteral("#power no system bus: sleep and wake are not observed"));
    }
}

QmSleepWatcher::~QmSleepWatcher()
{
    // These arguments must match the constructor's connect, or the subscription is not removed.
    if (m_connected)
        QDBusConnection::systemBus().disconnect(QStringLiteral("org.freedesktop.login1"),
            QStringLiteral("/org/freedesktop/login1"), QStringLiteral("org.freedesktop.login1.Manager"),
            QStringLiteral("PrepareForSleep"), this, SLOT(onPrepareForSleep(bool)));
}

void QmSleepWatcher::prepareForSleep(bool sleeping)
{
    onPrepareForSleep(sleeping);
}

void QmSleepWatcher::onPrepareForSleep(bool sleeping)
{
    if (sleeping)
        Q_EMIT willSleep();
    else
        Q_EMIT didWake();
}
