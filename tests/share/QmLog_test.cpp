#include "share/QmLog.h"

#include "TestSupport.h"
#include "foundation/QmDefaults.h"

#include <QFile>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

using testsupport::TempFolder;

struct Settings {
    TempFolder dir;
    QmDefaults defaults{dir.filePath("share.ini")};
};

QByteArray currentLines(QmLog &log)
{
    return log.dataOfCurrentLogFile().value_or(QByteArray());
}

// Standard error of this process while `work` runs.
QByteArray stderrOf(const std::function<void()> &work)
{
    TempFolder dir;
    const QString path = dir.filePath("stderr");
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    const int saved = ::dup(STDERR_FILENO);
    ::dup2(file.handle(), STDERR_FILENO);
    work();
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    file.close();
    return dir.read("stderr");
}

TEST(ShareLog, LevelsSettingsAndTheConsole)
{
    struct Case {
        const char *what;
        const char *setting;
        QList<QmLogLevel> written;
        bool console;
    };
    const Case cases[] = {
        {"default", nullptr, {1, 3, 7, 15, 31}, false},
        {"LogVerbose", "LogVerbose", {1, 3, 7, 15, 31, 63, 127}, false},
        {"Debug", "Debug", {1, 3, 7, 15, 31, 63, 127}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder logs;
        Settings settings;
        if (c.setting)
            settings.defaults.setBool(QString::fromLatin1(c.setting), true);
        QByteArray console;
        QByteArray file;
        console = stderrOf([&] {
            QmLog log(logs.path(), &settings.defaults);
            for (QmLogLevel level : {1, 3, 7, 15, 31, 63, 127})
                log.log(level, "src/share/SharePackage.cpp", "f", 12, QString(), QStringLiteral("line %1").arg(level), {});
            file = currentLines(log);
        });
        for (QmLogLevel level : {1, 3, 7, 15, 31, 63, 127}) {
            const QByteArray line = "[share] line " + QByteArray::number(level) + "\n";
            EXPECT_EQ(file.contains(line), c.written.contains(level)) << int(level);
        }
        EXPECT_EQ(!console.isEmpty(), c.console);
        if (c.console) {
            EXPECT_TRUE(console.contains(QString::fromUtf8("\U0001F6D1 E|*** ").toUtf8()));
            EXPECT_TRUE(console.contains("<SharePackage.cpp:12>"));
            // Errors and warnings carry the call stack, each frame indented by seven spaces.
            EXPECT_TRUE(console.contains("line 1\n       ")) << console.constData();
        }
    }
    TempFolder logs;
    Settings settings;
    QmLog off(logs.path(), &settings.defaults);
    off.setLevel(QmLogLevel_off);
    off.log(1, "a/b/c.cpp", "f", 1, QString(), QStringLiteral("never"), {});
    EXPECT_FALSE(currentLines(off).contains("never"));
}

TEST(ShareLog, PrefixesTagsAndRedaction)
{
    EXPECT_EQ(QmLog::levelPrefix(255), "?|    ");
    EXPECT_EQ(QmLog::levelPrefix(2), "?|    ");
    EXPECT_EQ(QmLog::levelPrefix(31), "I|*   ");
    EXPECT_EQ(QmLog::tag("/src/Share/Controller", QString()), "[Share]");
    EXPECT_EQ(QmLog::tag("Module/File", QString()), "[*]");
    EXPECT_EQ(QmLog::tag("/src/Share/Controller", QStringLiteral("ctx")), "[ctx]");

    const QString home = QStringLiteral("/home/ann");
    struct Case {
        QString in;
        QString out;
    };
    const Case cases[] = {
        {"mail ann.b+x@shop.example.com now", "mail <email> now"},
        {"jwt eyJhbGciOiJIUzI1.eyJzdWIiOiIxMjM0.SflKxwRJSMeKKF2QT4f", "jwt <token>"},
        {"Authorization: Bearer eyJhbGciOiJIUzI1.eyJzdWIiOiIxMjM0.SflKxwRJSMeKKF2QT4f", "Authorization: Bearer=<redacted>"},
        {"PASSWORD=hunter2 and api_key: 'abc'", "PASSWORD=<redacted> and api_key=<redacted>"},
        {"secret\"x\" token=1", "secret=<redacted> token=<redacted>"},
        {"/Users/ann/Documents/a.pdf", "/Users/<user>/Documents/a.pdf"},
        {"/home/ann/Documents/a.pdf and /home/anna/x", "/home/<user>/Documents/a.pdf and /home/anna/x"},
        {"nothing to hide", "nothing to hide"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(QmLog::redact(c.in, home), c.out) << c.in.toStdString();

    // The file is redacted, the console is not.
    TempFolder logs;
    Settings settings;
    settings.defaults.setBool("Debug", true);
    QByteArray file;
    const QByteArray console = stderrOf([&] {
        QmLog log(logs.path(), &settings.defaults);
        log.log(31, "x", "f", 1, QString(), QStringLiteral("to a@b.example"), {});
        file = currentLines(log);
    });
    EXPECT_TRUE(file.contains("I|*    ") && file.contains("[*] to <email>\n")) << file.constData();
    EXPECT_TRUE(console.contains("to a@b.example"));
}

TEST(ShareLog, EachRunKeepsTheRunBeforeAndNoFolderIsNoFailure)
{
    TempFolder logs;
    Settings settings;
    const QString folder = logs.filePath("deep/Logs");
    {
        QmLog first(folder, &settings.defaults);
        first.log(31, "a/b/c", "f", 1, QString(), QStringLiteral("first run"), {});
        EXPECT_FALSE(first.dataOfPreviousLogFile());
    }
    QmLog second(folder, &settings.defaults);
    second.log(31, "a/b/c", "f", 1, QString(), QStringLiteral("second run"), {});
    EXPECT_TRUE(second.currentFilePath().endsWith("/app_belvora_Belvora_Share.log"));
    EXPECT_TRUE(second.previousFilePath().endsWith("/app_belvora_Belvora_Share-prev.log"));
    EXPECT_TRUE(second.dataOfPreviousLogFile().value_or("").contains("first run"));
    EXPECT_FALSE(second.dataOfPreviousLogFile().value_or("").contains("second run"));
    EXPECT_TRUE(currentLines(second).contains("second run"));

    QmLog nowhere(QString(), &settings.defaults);
    nowhere.log(1, "a/b/c", "f", 1, QString(), QStringLiteral("goes nowhere"), {});
    EXPECT_FALSE(nowhere.dataOfCurrentLogFile());
    QFile blocker(logs.filePath("file"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    QmLog unusable(logs.filePath("file/Logs"), &settings.defaults);
    unusable.log(1, "a/b/c", "f", 1, QString(), QStringLiteral("still fine"), {});
    EXPECT_FALSE(unusable.dataOfCurrentLogFile());
}

} // namespace
