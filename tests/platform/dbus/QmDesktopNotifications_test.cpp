/*
 * Plays the desktop's notification server on a private bus and checks both directions of the
 * exchange. Each post reaches the fake as a Notify call, and the id it returns comes back through
 * the callback given to post. That id then links the fake's signals to the stored user info, to
 * the count of shown notifications and to their withdrawal. A second test changes the fake's
 * capabilities to see when body text is escaped. Server and client work through the same event
 * loop, so results are awaited before they are compared.
 */
#include "platform/dbus/QmDesktopNotifications.h"

#include "PrivateBus.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QDBusAbstractAdaptor>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QImage>
#include <QDBusMessage>

namespace
{
// The desktop's notification server as far as the program uses it.
class FakeServer : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    explicit FakeServer(QObject *object) : QDBusAbstractAdaptor(object) {}
    struct Shown {
        QString summary, body;
        QStringList actions;
        QVariantMap hints;
    };
    // One entry for each Notify call in order of arrival, so index 0 belongs to a test's first
    // post.
    QList<Shown> shown;
    QList<uint> closed;
    // Incremented before use: the first notification gets 41 and the second 42. No id is 0, which
    // the tests use for "not answered yet".
    uint nextId = 40;
    // To take effect for a client, a change has to be made before that client asks.
    QStringList capabilities { QStringLiteral("actions"), QStringLiteral("body"), QStringLiteral("body-markup") };

public Q_SLOTS:
    QStringList GetCapabilities() { return capabilities; }
    // The unnamed arguments are dropped, the id to replace among them, so every call counts as a
    // new notification.
    uint Notify(const QString &, uint, const QString &, const QString &summary, const QString &body,
        const QStringList &actions, const QVariantMap &hints, int)
    {
        shown.append({ summary, body, actions, hints });
        return ++nextId;
    }
    // Only records the id. No NotificationClosed follows, so a test that needs that signal has to
    // emit it.
    void CloseNotification(uint id) { closed.append(id); }

Q_SIGNALS:
    // QtDBus relays an adaptor's signals to the bus, so emitting one here reaches the client as a
    // real D-Bus signal.
    void ActionInvoked(uint id, const QString &action_key);
    void NotificationClosed(uint id, uint reason);
};
} // namespace

TEST(DesktopNotifications, ActionsComeBackWithTheirUserInfo)
{
    testsupport::PrivateBus bus;
    if (bus.address.isEmpty())
        GTEST_SKIP() << "dbus-daemon is not installed";
    QDBusConnection serverBus = QDBusConnection::connectToBus(bus.address, QStringLiteral("server"));
    QObject serverObject;
    // Owned by serverObject; the pointer is kept to read what was recorded and to emit signals.
    auto *server = new FakeServer(&serverObject);
    // The object is registered before the name, because a client may call as soon as the name has
    // an owner.
    ASSERT_TRUE(serverBus.registerObject(QmDesktopNotifications::kPath, &serverObject, QDBusConnection::ExportAdaptors));
    ASSERT_TRUE(serverBus.registerService(QmDesktopNotifications::kService));

    QmDesktopNotifications notifications(bus.address);
    QList<QPair<QString, QVariantMap>> invoked;
    QObject::connect(&notifications, &QmDesktopNotifications::actionInvoked,
        [&](const QString &action, const QVariantMap &info) { invoked.append({ action, info }); });

    QmDesktopNotifications::Notification reminder;
    reminder.title = QStringLiteral("Belvora");
    reminder.subtitle = QStringLiteral("Are there receipts to be filed?");
    reminder.actions = { { QStringLiteral("BEGIN_ACTION"), QStringLiteral("Begin") } };
    reminder.userInfo = { { QStringLiteral("reminder"), true } };
    quint32 first = 0, second = 0;
    notifications.post(reminder, [&](quint32 id) { first = id; });
    QmDesktopNotifications::Notification imported;
    imported.title = QStringLiteral("Imported");
    imported.body = QStringLiteral("1 document");
    imported.userInfo = { { QStringLiteral("uid"), QStringLiteral("abc") } };
    // Twice as wide as high, so scaling to a width of 128 must give a height of 150 * 128 / 300 =
    // 64.
    imported.image = QImage(300, 150, QImage::Format_RGB32);
    imported.image.fill(Qt::red);
    notifications.post(imported, [&](quint32 id) { second = id; });
    // The two replies arrive independently, and the ids are needed for the events below.
    ASSERT_TRUE(testsupport::waitUntil([&] { return first != 0 && second != 0; }));
    ASSERT_EQ(server->shown.size(), 2);
    EXPECT_EQ(server->shown[0].summary, QStringLiteral("Belvora"));
    // With no body set, the subtitle alone becomes the body, without a stray line break.
    EXPECT_EQ(server->shown[0].body, QStringLiteral("Are there receipts to be filed?"));
    // The list alternates key and label. The "default" entry comes first with the title as its
    // label, followed by the notification's own actions.
    EXPECT_EQ(server->shown[0].actions,
        (QStringList { QStringLiteral("default"), QStringLiteral("Belvora"), QStringLiteral("BEGIN_ACTION"),
            QStringLiteral("Begin") }));
    EXPECT_EQ(server->shown[0].hints.value(QStringLiteral("desktop-entry")).toString(),
        QStringLiteral("app.belvora.Belvora"));
    EXPECT_EQ(server->shown[1].body, QStringLiteral("1 document"));
    // The thumbnail travels as pixels (never as a file): 128 wide at most, RGBA rows.
    EXPECT_FALSE(server->shown[0].hints.contains(QStringLiteral("image-data")));
    // A structure inside a variant map arrives still marshalled, so it has to be read field by
    // field in the order it was sent.
    const QDBusArgument pixels = server->shown[1].hints.value(QStringLiteral("image-data")).value<QDBusArgument>();
    int width = 0, height = 0, stride = 0, bits = 0, channels = 0;
    bool alpha = false;
    QByteArray bytes;
    pixels.beginStructure();
    pixels >> width >> height >> stride >> alpha >> bits >> channels >> bytes;
    pixels.endStructure();
    EXPECT_EQ(width, 128);
    EXPECT_EQ(height, 64);
    EXPECT_EQ(channels, 4);
    EXPECT_EQ(bits, 8);
    // The stride is taken from the message because rows may be padded. Without padding it is 128 *
    // 4 = 512, which makes 512 * 64 = 32768 bytes.
    ASSERT_EQ(bytes.size(), stride * height);
    // The length is explicit because the pixel contains zero bytes. Opaque red is ff 00 00 ff in
    // RGBA order; swapped red and blue would give 00 00 ff ff.
    EXPECT_EQ(QByteArray(bytes.constData(), 4), QByteArray("\xff\x00\x00\xff", 4));

    // By id: each action gets its own notification's user info; an id that is not ours is ignored.
    const struct {
        // Sent in another order than posted, 42 before 41, so that matching by position instead of
        // by id would show. The unknown 999 sits between them: once the last event has arrived, it
        // has been handled too, and a size of 2 proves that it was dropped.
        uint id;
        const char *action;
    } events[] = { { second, "default" }, { 999, "default" }, { first, "BEGIN_ACTION" } };
    for (const auto &e : events)
        Q_EMIT server->ActionInvoked(e.id, QString::fromLatin1(e.action));
    ASSERT_TRUE(testsupport::waitUntil([&] { return invoked.size() == 2; }));
    EXPECT_EQ(invoked[0].first, QStringLiteral("default"));
    EXPECT_EQ(invoked[0].second.value(QStringLiteral("uid")).toString(), QStringLiteral("abc"));
    EXPECT_EQ(invoked[1].first, QStringLiteral("BEGIN_ACTION"));
    EXPECT_TRUE(invoked[1].second.value(QStringLiteral("reminder")).toBool());

    // A closed notification is forgotten; the rest are withdrawn together.
    Q_EMIT server->NotificationClosed(second, 2);
    // closeAll must not run before the client has handled the signal, or 42 would be withdrawn
    // along with 41.
    ASSERT_TRUE(testsupport::waitUntil([&] { return notifications.shownCount() == 1; }));
    notifications.closeAll();
    ASSERT_TRUE(testsupport::waitUntil([&] { return server->closed == QList<uint> { first }; }));

    QDBusConnection::disconnectFromBus(QStringLiteral("server"));
    // The object is a temporary and nothing waits afterwards, so without a bus the callback has to
    // run before the statement ends, with id 0 for "not shown".
    bool answered = false;
    QmDesktopNotifications(QStringLiteral("unix:path=/nonexistent/bus")).post(reminder, [&](quint32 id) {
        answered = true;
        EXPECT_EQ(id, 0u);
    });
    EXPECT_TRUE(answered);
}

#include "QmDesktopNotifications_test.moc"

// Texts from outside (a watched folder's name, a contact) reach a server that reads markup as the
// text they are; a server without markup gets them unchanged.
TEST(DesktopNotifications, BodiesAreEscapedForServersThatReadMarkup)
{
    testsupport::PrivateBus bus;
    if (bus.address.isEmpty())
        GTEST_SKIP() << "dbus-daemon is not installed";
    // Both rounds use one bus, so each needs its own connection name and has to give the service
    // name back at its end.
    for (const bool markup : { true, false }) {
        SCOPED_TRACE(markup ? "markup" : "plain");
        const QString name = QStringLiteral("server-%1").arg(markup);
        QDBusConnection serverBus = QDBusConnection::connectToBus(bus.address, name);
        QObject serverObject;
        auto *server = new FakeServer(&serverObject);
        // Done before the client exists, so that the client can only ever read the shortened list.
        if (!markup)
            server->capabilities.removeAll(QStringLiteral("body-markup"));
        ASSERT_TRUE(serverBus.registerObject(QmDesktopNotifications::kPath, &serverObject, QDBusConnection::ExportAdaptors));
        ASSERT_TRUE(serverBus.registerService(QmDesktopNotifications::kService));
        {
            // The inner scope ends the client before its server leaves the bus.
            QmDesktopNotifications notifications(bus.address);
            // Whether to escape depends on the server's answer, so posting earlier would leave the
            // expected text undecided.
            ASSERT_TRUE(testsupport::waitUntil([&] { return notifications.capabilitiesRead(); }));
            QmDesktopNotifications::Notification n;
            n.title = QStringLiteral("Imported");
            n.subtitle = QStringLiteral("From tracker: Bills & <Co>");
            n.body = QStringLiteral("1 < 2 documents");
            quint32 id = 0;
            notifications.post(n, [&](quint32 shown) { id = shown; });
            ASSERT_TRUE(testsupport::waitUntil([&] { return id != 0; }));
            ASSERT_EQ(server->shown.size(), 1);
            // Subtitle and body are joined by a line break. Each special character is escaped
            // exactly once: "<" becomes "&lt;", not "&amp;lt;".
            EXPECT_EQ(server->shown[0].body, markup
                    ? QStringLiteral("From tracker: Bills &amp; &lt;Co&gt;\n1 &lt; 2 documents")
                    : QStringLiteral("From tracker: Bills & <Co>\n1 < 2 documents"));
        }
        // The next round's registerService succeeds only if the name is free again.
        serverBus.unregisterService(QmDesktopNotifications::kService);
        serverBus.unregisterObject(QmDesktopNotifications::kPath);
        QDBusConnection::disconnectFromBus(name);
    }
}
