#include "PrivateBus.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QThread>

#include <gtest/gtest.h>

namespace
{
// An X server of the test's own: the alerts the test needs are shown only on a real display.
struct VirtualDisplay {
    QProcess server;
    QString display;
    VirtualDisplay()
    {
        const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        if (xvfb.isEmpty())
            return;
        server.start(xvfb, { QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                               QStringLiteral("0"), QStringLiteral("1024x768x24"), QStringLiteral("-nolisten"),
                               QStringLiteral("tcp") });
        if (!server.waitForStarted(10000))
            return;
        QByteArray number;
        for (int i = 0; i < 100 && !number.contains('\n'); ++i) {
            server.waitForReadyRead(100);
            number += server.readAllStandardOutput();
        }
        if (!number.trimmed().isEmpty())
            display = QStringLiteral(":") + QString::fromLatin1(number.trimmed());
    }
    ~VirtualDisplay()
    {
        server.terminate();
        server.waitForFinished(5000);
    }
};
} // namespace

// A session's end or `kill` during an alert (here: a library that cannot be opened) ends the
// program through its quit sequence instead of leaving it running behind the alert.
TEST(Terminate, ATermEndsTheProgramWhileAnAlertIsOpen)
{
    testsupport::PrivateBus bus;
    if (bus.address.isEmpty())
        GTEST_SKIP() << "dbus-daemon is not installed";
    VirtualDisplay screen;
    if (screen.display.isEmpty())
        GTEST_SKIP() << "Xvfb is not installed";
    testsupport::TempFolder home;
    const QString library = home.write(QStringLiteral("Broken.belvora-space/info.json"), "{");
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address);
    environment.insert(QStringLiteral("DISPLAY"), screen.display);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    QProcess program;
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(BELVORA_EXECUTABLE), { QFileInfo(library).absolutePath() });
    const QString log = home.filePath(QStringLiteral("data/Belvora/Logs/belvora.log"));
    ASSERT_TRUE(testsupport::waitUntil(
        [&] {
            QFile file(log);
            return file.open(QIODevice::ReadOnly) && file.readAll().contains("qmPresenError");
        },
        60000))
        << "the program showed no alert";
    QThread::msleep(1500); // the alert's own loop is running by now
    ASSERT_EQ(program.state(), QProcess::Running);
    program.terminate();
    EXPECT_TRUE(testsupport::waitUntil([&] { return program.state() == QProcess::NotRunning; }, 30000))
        << "the program kept running behind its alert";
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    if (program.state() != QProcess::NotRunning) {
        program.kill();
        program.waitForFinished(5000);
    }
}
