/*
 * Broadcasts the count as a D-Bus signal, over the shared session connection or a private one that
 * the destructor closes.
 */
#include "platform/desktop/QmLauncherEntry.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QVariantMap>

struct QmLauncherEntry::Bus {
    QDBusConnection connection;
    QString name; // a private connection of ours, closed with it
};

QmLauncherEntry::QmLauncherEntry(const QString &busAddress)
{
    if (busAddress.isEmpty()) {
        m_bus.reset(new Bus { QDBusConnection::sessionBus(), {} });
    } else {
        const QString name = QStringLiteral("belvora-launcher-%1").arg(quintptr(this));
        m_bus.reset(new Bus { QDBusConnection::connectToBus(busAddress, name), name });
    }
}

QmLauncherEntry::~QmLauncherEntry()
{
    if (!m_bus->name.isEmpty())
        QDBusConnection::disconnectFromBus(m_bus->name);
}

bool QmLauncherEntry::setCount(qint64 count)
{
    if (!m_bus->connection.isConnected())
        return false;
    QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/app/belvora/Belvora"),
        QStringLiteral("com.canonical.Unity.LauncherEntry"), QStringLiteral("Update"));
    // Negative counts are treated as 0: -3 sends count 0 and hidden, 5 sends 5 and visible. The
    // count travels as a 64-bit integer.
    const qint64 shown = std::max<qint64>(count, 0);
    signal << kAppUri
           << QVariantMap { { QStringLiteral("count"), QVariant::fromValue(shown) },
                  { QStringLiteral("count-visible"), shown >= 1 } };
    // True means the message was queued for sending, not that a dock received it, as a signal has
    // no reply.
    return m_bus->connection.send(signal);
}
