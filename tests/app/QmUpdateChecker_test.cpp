#include "app/QmCrashReporting.h"
#include "app/QmUpdateChecker.h"

#include "LoopbackHttpServer.h"
#include "TestSupport.h"
#include "foundation/QmDefaults.h"

#include <QUrlQuery>

#include <gtest/gtest.h>

namespace
{
QmUpdateEnvironment environment()
{
    QmUpdateEnvironment e;
    e.releaseID = QStringLiteral("app.belvora.Belvora@2.4+512");
    e.osVersion = QStringLiteral("12");
    e.languages = { QStringLiteral("de-DE"), QStringLiteral("en-US") };
    e.localeName = QStringLiteral("de_DE");
    e.region = QStringLiteral("DE");
    e.model = QStringLiteral("LENOVO 20XW");
    e.version = QStringLiteral("2.4");
    e.build = QStringLiteral("512");
    e.userID = QStringLiteral("u1");
    return e;
}

QStringList keys(const QList<QPair<QString, QString>> &parameters)
{
    QStringList result;
    for (const auto &p : parameters)
        result.append(p.first);
    return result;
}

const QByteArray kAppcast = R"(<?xml version="1.0"?>
<rss version="2.0" xmlns:sparkle="http://www.andymatuschak.org/xml-namespaces/sparkle">
<channel><title>Belvora</title>
<item><title>2.5</title><sparkle:releaseNotesLink>https://belvora.app/notes/2.5</sparkle:releaseNotesLink>
<enclosure url="https://belvora.app/x.zip" sparkle:version="530" sparkle:shortVersionString="2.5"/></item>
<item><title>2.10</title><link>https://belvora.app/notes/2.10</link>
<sparkle:version>600</sparkle:version><sparkle:shortVersionString>2.10</sparkle:shortVersionString></item>
<item><title>2.3</title><sparkle:version>400</sparkle:version><sparkle:shortVersionString>2.3</sparkle:shortVersionString></item>
</channel></rss>)";
} // namespace

TEST(QmUpdateChecker, ParametersInOrderWithTheirFallbacks)
{
    QmUpdateEnvironment e = environment();
    const QStringList nine { "rn", "os", "lang", "locale", "regio", "model", "version", "build", "aid" };
    EXPECT_EQ(keys(QmUpdateChecker::feedParameters(e)), nine);
    e.clientID = QStringLiteral("c1");
    const QStringList ten { "rn", "os", "lang", "locale", "regio", "model", "version", "build", "cid", "aid" };
    EXPECT_EQ(keys(QmUpdateChecker::feedParameters(e)), ten);

    e.languages.clear();
    e.region.clear();
    e.version.clear();
    e.build.clear();
    const QUrl url = QmUpdateChecker::requestURL(QUrl(QStringLiteral("https://updates.example.org/feed")), e);
    const QUrlQuery query(url);
    EXPECT_EQ(query.queryItemValue(QStringLiteral("lang")), QStringLiteral("en"));
    EXPECT_EQ(query.queryItemValue(QStringLiteral("regio")), QStringLiteral("XX"));
    EXPECT_EQ(query.queryItemValue(QStringLiteral("version")), QStringLiteral("0.0"));
    EXPECT_EQ(query.queryItemValue(QStringLiteral("build")), QStringLiteral("0"));
    EXPECT_EQ(query.queryItemValue(QStringLiteral("cid")), QStringLiteral("c1"));
    EXPECT_EQ(query.queryItemValue(QStringLiteral("rn"), QUrl::FullyDecoded), QStringLiteral("app.belvora.Belvora@2.4+512"));
}

TEST(QmUpdateChecker, NewestNewerItemOfTheAppcast)
{
    const QList<QmAppcastItem> items = QmUpdateChecker::parseAppcast(kAppcast);
    ASSERT_EQ(items.size(), 3);
    EXPECT_EQ(items[0].version, QStringLiteral("530"));
    EXPECT_EQ(items[0].link, QUrl(QStringLiteral("https://belvora.app/notes/2.5")));
    const auto newer = QmUpdateChecker::newerItem(items, QStringLiteral("2.4"), QStringLiteral("512"));
    ASSERT_TRUE(newer.has_value());
    EXPECT_EQ(newer->shortVersion, QStringLiteral("2.10"));
    EXPECT_FALSE(QmUpdateChecker::newerItem(items, QStringLiteral("2.10"), QStringLiteral("600")).has_value());
    EXPECT_EQ(QmUpdateChecker::compareVersions(QStringLiteral("2.10"), QStringLiteral("2.9")), 1);
    EXPECT_TRUE(QmUpdateChecker::parseAppcast("<rss><channel><item>").isEmpty());
}

TEST(QmUpdateChecker, NoRequestBeforeConsentAndOneADayAtMost)
{
    qmInstallSupportTexts();
    LoopbackHttpServer server;
    server.answer(QStringLiteral("/feed"), LoopbackHttpServer::Answer::content(200, "application/rss+xml", kAppcast));
    const auto run = [&](QmUpdateChecker &checker, int expectedHits) {
        int finished = 0;
        const auto connection = QObject::connect(&checker, &QmUpdateChecker::checkFinished, [&](bool, bool) { ++finished; });
        checker.checkInBackgroundIfDue();
        testsupport::waitUntil([&] { return finished > 0; }, 2000);
        QObject::disconnect(connection);
        EXPECT_EQ(server.hits(QStringLiteral("/feed")), expectedHits);
    };
    {
        testsupport::TempFolder temp;
        QmDefaults defaults(temp.filePath(QStringLiteral("s.ini")));
        QmUpdateChecker checker(defaults);
        checker.userID = [] { return QStringLiteral("u1"); };
        checker.releaseFeed = QUrl(server.url(QStringLiteral("/feed")));
        int asked = 0;
        checker.askConsent = [&] {
            ++asked;
            return false;
        };
        run(checker, 0);
        run(checker, 0);
        EXPECT_EQ(asked, 1); // asked once, the answer remembered
    }
    testsupport::TempFolder temp;
    QmDefaults defaults(temp.filePath(QStringLiteral("s.ini")));
    QmUpdateChecker checker(defaults);
    checker.userID = [] { return QStringLiteral("u1"); };
    checker.releaseFeed = QUrl(server.url(QStringLiteral("/feed")));
    checker.askConsent = [] { return true; };
    int announced = 0;
    checker.announce = [&](const QmAppcastItem &, bool) { ++announced; };
    run(checker, 1);
    run(checker, 1); // the same day
    defaults.setString(QmUpdateKey::UpdateLastCheck,
        QDateTime::currentDateTimeUtc().addSecs(-25 * 3600).toString(Qt::ISODate));
    run(checker, 2);
    EXPECT_EQ(announced, 2); // our build is older than the feed's newest
}

TEST(QmUpdateChecker, MenuCheckAsksAtOnceAndWithoutFeedSaysSo)
{
    qmInstallSupportTexts();
    testsupport::TempFolder temp;
    QmDefaults defaults(temp.filePath(QStringLiteral("s.ini")));
    QmUpdateChecker checker(defaults);
    checker.userID = [] { return QStringLiteral("u1"); };
    QStringList answers;
    checker.showAnswer = [&](const QString &message) { answers.append(message); };
    checker.check(false);
    ASSERT_EQ(answers.size(), 1); // no feed set up: said, nothing requested
    LoopbackHttpServer server;
    server.answer(QStringLiteral("/beta"), LoopbackHttpServer::Answer::content(500, "text/plain", "down"));
    checker.betaFeed = QUrl(server.url(QStringLiteral("/beta")));
    bool done = false;
    QObject::connect(&checker, &QmUpdateChecker::checkFinished, [&](bool ok, bool) {
        done = true;
        EXPECT_FALSE(ok);
    });
    checker.check(true); // no consent needed for a check the user asked for
    ASSERT_TRUE(testsupport::waitUntil([&] { return done; }));
    EXPECT_EQ(server.hits(QStringLiteral("/beta")), 1);
    EXPECT_EQ(answers.size(), 2);
}

// The program's own build number and, under the C locale, the language the feed falls back to.
TEST(QmUpdateChecker, TheEnvironmentNamesTheBuildAndARealLanguage)
{
    testsupport::TempFolder temp;
    QmDefaults defaults(temp.filePath(QStringLiteral("u.ini")));
    const QLocale saved = QLocale::system();
    const QmUpdateEnvironment e = QmUpdateEnvironment::current(defaults, QStringLiteral("u1"));
    EXPECT_EQ(e.build, QString::number(BELVORA_BUILD_NUMBER));
    EXPECT_NE(e.build, QStringLiteral("0"));
    const QUrlQuery query(QmUpdateChecker::requestURL(QUrl(QStringLiteral("https://updates.example.org/feed")), e));
    const QString lang = query.queryItemValue(QStringLiteral("lang"));
    EXPECT_NE(lang, QStringLiteral("C"));
    EXPECT_FALSE(lang.isEmpty());
    if (saved.language() == QLocale::C)
        EXPECT_EQ(lang, QStringLiteral("en"));
}
