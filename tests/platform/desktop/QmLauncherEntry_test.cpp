/*
 * Listens on a private bus while QmLauncherEntry sends its counts, then compares the recorded
 * Update signals with the calls in order. Each call has to give one signal, with negative counts
 * raised to 0 and the badge visible only above 0.
 */
#include "platform/desktop/QmLauncherEntry.h"

#include "PrivateBus.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>

namespace
{
using testsupport::PrivateBus;

class Receiver : public QObject
{
    Q_OBJECT
public:
    QList<QDBusMessage> messages;
public Q_SLOTS:
    void update(const QDBusMessage &message) { messages.append(message); }
};
} // namespace

TEST(LauncherEntry, CountsReachTheBus)
{
    PrivateBus bus;
    if (bus.address.isEmpty())
        GTEST_SKIP() << "dbus-daemon is not installed";
    QDBusConnection listener = QDBusConnection::connectToBus(bus.address, QStringLiteral("listener"));
    ASSERT_TRUE(listener.isConnected());
    Receiver receiver;
    // Empty service and path match any sender and object. The subscription comes before the first
    // count because D-Bus keeps no signals for late listeners.
    ASSERT_TRUE(listener.connect(QString(), QString(), QStringLiteral("com.canonical.Unity.LauncherEntry"),
        QStringLiteral("Update"), &receiver, SLOT(update(QDBusMessage))));
    {
        QmLauncherEntry entry(bus.address);
        // 3000000000 does not fit a signed 32-bit integer, so it shows whether the count stays 64
        // bits wide; -2 must arrive as 0 and hidden.
        const qint64 counts[] = { 7, 0, -2, 3000000000 };
        for (const qint64 n : counts)
            ASSERT_TRUE(entry.setCount(n));
        ASSERT_TRUE(testsupport::waitUntil([&] { return receiver.messages.size() == 4; }));
    }
    const struct {
        qint64 count;
        bool visible;
    } expected[] = { { 7, true }, { 0, false }, { 0, false }, { 3000000000, true } };
    for (int i = 0; i < 4; ++i) {
        const QList<QVariant> args = receiver.messages.at(i).arguments();
        ASSERT_EQ(args.size(), 2);
        EXPECT_EQ(args.at(0).toString(), QmLauncherEntry::kAppUri);
        // The nested map arrives marshalled inside the argument, and qdbus_cast unpacks it.
        const QVariantMap props = qdbus_cast<QVariantMap>(args.at(1));
        EXPECT_EQ(props.value(QStringLiteral("count")).toLongLong(), expected[i].count) << i;
        EXPECT_EQ(props.value(QStringLiteral("count-visible")).toBool(), expected[i].visible) << i;
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("listener"));
    // Without a bus the call has to report failure.
    EXPECT_FALSE(QmLauncherEntry(QStringLiteral("unix:path=/nonexistent/bus")).setCount(1));
}

#include "QmLauncherEntry_test.moc"
