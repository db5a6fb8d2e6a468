/*
 * Exercises QmApplicationService over real D-Bus connections, with several service objects in one
 * process standing in for separate starts of the program. The first start on a bus and name
 * becomes primary; later ones hand their request over, and the primary emits it as a signal. An
 * owner that serves nothing leads to the failed role, and an unreachable bus to alone. Calls made
 * through a separately named connection show what other programs on the bus get. Hand-over results
 * are awaited, since they reach the primary through the event loop.
 */
#include "platform/dbus/QmApplicationService.h"

#include "PrivateBus.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>

#include <memory>

namespace
{
// Shared by all services here, so that starts on one bus compete for the same name.
const QString kName = QStringLiteral("app.belvora.Test");

// An interface another part of the program adds to the service's object.
class ExtraAdaptor : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "app.belvora.Test.Extra")
public:
    // QtDBus finds adaptors among the children of an exported object, so passing the object as
    // parent is all the registration this needs.
    explicit ExtraAdaptor(QObject *object) : QDBusAbstractAdaptor(object) {}
public Q_SLOTS:
    // The added mark tells a reply made by this slot from a mere copy of the argument.
    QString Echo(const QString &text) { return text + QStringLiteral("!"); }
};

class ApplicationServiceTest : public ::testing::Test
{
protected:
    // A skip in SetUp also keeps the test body from running, so the tests can use the address
    // without checking it.
    void SetUp() override
    {
        if (bus.address.isEmpty())
            GTEST_SKIP() << "dbus-daemon is not installed";
    }
    // Returns a service that has not started; its role is decided only by the caller's start().
    std::unique_ptr<QmApplicationService> service()
    {
        return std::make_unique<QmApplicationService>(bus.address, kName);
    }
    testsupport::PrivateBus bus;
};
} // namespace

TEST_F(ApplicationServiceTest, LaterStartsHandTheirRequestToTheFirst)
{
    auto first = service();
    // The signal is connected after this call, so nothing emitted during the primary's own start
    // is recorded.
    ASSERT_EQ(first->start({ { QStringLiteral("ignored") }, {}, {} }), QmApplicationService::Role::primary);
    QList<QmLaunchRequest> received;
    QObject::connect(first.get(), &QmApplicationService::requested,
        [&](const QmLaunchRequest &request) { received.append(request); });

    // The three shapes are a full request, an empty one and one with an option alone. The %20 must
    // arrive still encoded.
    const struct {
        QmLaunchRequest request;
    } cases[] = {
        { { { QStringLiteral("file:///tmp/a%20b.pdf"), QStringLiteral("belvora://import?content=JVBERi0") },
            { QStringLiteral("no-watched-folders") }, QStringLiteral("token-1") } },
        { { {}, {}, {} } }, // Activate
        { { {}, { QStringLiteral("choose-library") }, {} } },
    };
    for (const auto &c : cases) {
        // Destroyed at the end of each round, like a process that exits once it has forwarded its
        // request.
        auto later = service();
        EXPECT_EQ(later->start(c.request), QmApplicationService::Role::forwarded);
    }
    ASSERT_TRUE(testsupport::waitUntil([&] { return received.size() == 3; }));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(received[i].uris, cases[i].request.uris) << i;
        EXPECT_EQ(received[i].options, cases[i].request.options) << i;
        EXPECT_EQ(received[i].activationToken, cases[i].request.activationToken) << i;
    }

    // A launcher's ActivateAction reaches the program as an action.
    QString action;
    QObject::connect(first.get(), &QmApplicationService::actionRequested,
        [&](const QString &name, const QVariantList &, const QmLaunchRequest &) { action = name; });
    QDBusConnection caller = QDBusConnection::connectToBus(bus.address, QStringLiteral("caller"));
    QDBusMessage call = QDBusMessage::createMethodCall(
        kName, QmApplicationService::kObjectPath, QmApplicationService::kInterface, QStringLiteral("ActivateAction"));
    // The empty containers are still needed: they give the call its full signature of string,
    // variant array and string-to-variant map.
    call << QStringLiteral("new-library") << QVariantList {} << QVariantMap {};
    // BlockWithGui runs an event loop during the wait. The primary lives in this same thread, so a
    // plain blocking call would keep it from answering.
    EXPECT_EQ(caller.call(call, QDBus::BlockWithGui).type(), QDBusMessage::ReplyMessage);
    EXPECT_TRUE(testsupport::waitUntil([&] { return action == QStringLiteral("new-library"); }));
    // Connection names are process-wide, and connectToBus returns an existing connection for a
    // known name. Left open, "caller" would tie the next user of that name to this test's bus.
    QDBusConnection::disconnectFromBus(QStringLiteral("caller"));
}

TEST_F(ApplicationServiceTest, NameWithoutAnsweringOwnerFailsAndAGoneOwnerIsReplaced)
{
    {
        auto first = service();
        ASSERT_EQ(first->start({}), QmApplicationService::Role::primary);
    }
    // The first process has gone: the next start owns the name.
    auto second = service();
    EXPECT_EQ(second->start({}), QmApplicationService::Role::primary);
    // Gives the name up, without which the squatter's registration below would be refused.
    second.reset();

    // A process that holds the name but serves nothing does not take the request.
    QDBusConnection squatter = QDBusConnection::connectToBus(bus.address, QStringLiteral("squatter"));
    ASSERT_TRUE(squatter.registerService(kName));
    auto third = service();
    // No object is registered on the squatter's connection, so owning the name alone must not
    // count as forwarded.
    EXPECT_EQ(third->start({ { QStringLiteral("file:///x.pdf") }, {}, {} }, 2000), QmApplicationService::Role::failed);
    third.reset();
    QDBusConnection::disconnectFromBus(QStringLiteral("squatter"));

    QmApplicationService noBus(QStringLiteral("unix:path=/nonexistent/bus"), kName);
    EXPECT_EQ(noBus.start({}), QmApplicationService::Role::alone);
}

TEST_F(ApplicationServiceTest, OtherInterfacesShareTheObjectAndName)
{
    auto first = service();
    ASSERT_EQ(first->start({}), QmApplicationService::Role::primary);
    // The bus object is the parent and therefore deletes the adaptor.
    new ExtraAdaptor(first->busObject()); // added after the name was taken

    QDBusConnection caller = QDBusConnection::connectToBus(bus.address, QStringLiteral("caller"));
    QDBusMessage echo = QDBusMessage::createMethodCall(
        kName, QmApplicationService::kObjectPath, QStringLiteral("app.belvora.Test.Extra"), QStringLiteral("Echo"));
    echo << QStringLiteral("hi");
    const QDBusMessage reply = caller.call(echo, QDBus::BlockWithGui);
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    // value(0) gives an invalid variant for an empty list, so a reply without arguments fails the
    // comparison instead of reading out of bounds.
    EXPECT_EQ(reply.arguments().value(0).toString(), QStringLiteral("hi!"));

    const QDBusMessage introspect = caller.call(QDBusMessage::createMethodCall(kName,
                                                    QmApplicationService::kObjectPath,
                                                    QStringLiteral("org.freedesktop.DBus.Introspectable"),
                                                    QStringLiteral("Introspect")),
        QDBus::BlockWithGui);
    const QString xml = introspect.arguments().value(0).toString();
    EXPECT_TRUE(xml.contains(QStringLiteral("org.freedesktop.Application")));
    EXPECT_TRUE(xml.contains(QStringLiteral("app.belvora.Test.Extra")));
    QDBusConnection::disconnectFromBus(QStringLiteral("caller"));
}

#include "QmApplicationService_test.moc"
