#include "platform/dbus/QmApplicationService.h"

#include "PrivateBus.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>

// A start of the program while another instance owns the name hands its request over and ends.
TEST(SecondStart, HandsFilesURLsAndOptionsToTheRunningInstance)
{
    testsupport::PrivateBus bus;
    if (bus.address.isEmpty())
        GTEST_SKIP() << "dbus-daemon is not installed";
    QmApplicationService running(bus.address);
    ASSERT_EQ(running.start({}), QmApplicationService::Role::primary);
    QList<QmLaunchRequest> received;
    QObject::connect(&running, &QmApplicationService::requested,
        [&](const QmLaunchRequest &request) { received.append(request); });

    testsupport::TempFolder home;
    const QString work = home.filePath(QStringLiteral("work dir"));
    ASSERT_TRUE(QDir().mkpath(work));
    const struct {
        QStringList arguments;
        QStringList uris;
        QStringList options;
    } cases[] = {
        { { QStringLiteral("a.pdf"), QStringLiteral("belvora://import?content=JVBERi0") },
            { QUrl::fromLocalFile(QDir(work).filePath(QStringLiteral("a.pdf"))).toString(QUrl::FullyEncoded),
                QStringLiteral("belvora://import?content=JVBERi0") },
            {} },
        { { QStringLiteral("--no-watched-folders"), QStringLiteral("--new"), QStringLiteral("/x/New Library") },
            { QStringLiteral("file:///x/New%20Library") }, { QStringLiteral("no-watched-folders"), QStringLiteral("new") } },
        { {}, {}, {} }, // a launcher's click
    };
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_ACTIVATION_TOKEN"), QStringLiteral("token-7"));
    for (const auto &c : cases) {
        QProcess second;
        second.setProcessEnvironment(environment);
        second.setWorkingDirectory(work);
        second.start(QStringLiteral(BELVORA_EXECUTABLE), c.arguments);
        ASSERT_TRUE(testsupport::waitUntil([&] { return second.state() == QProcess::NotRunning; }, 60000));
        EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().toStdString();
    }
    ASSERT_TRUE(testsupport::waitUntil([&] { return received.size() == 3; }));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(received[i].uris, cases[i].uris) << i;
        EXPECT_EQ(received[i].options, cases[i].options) << i;
        EXPECT_EQ(received[i].activationToken, QStringLiteral("token-7")) << i;
    }
    // The second start wrote nothing of its own: no log file, no library.
    EXPECT_FALSE(QFileInfo::exists(home.filePath(QStringLiteral("data/Belvora"))));
}
