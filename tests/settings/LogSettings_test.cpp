#include "SettingsFixture.h"

#include "foundation/QmLogger.h"
#include "foundation/QmOperationQueue.h"
#include "foundation/UserLogStore.h"
#include "library/ZELibraryModules.h"

namespace
{
UserLogEntry entry(UserLogLevel level, const QString &message, const QDateTime &date, const QVariant &userInfo = {})
{
    UserLogEntry e;
    e.id = QUuid::createUuid();
    e.level = level;
    e.message = message;
    e.date = date;
    e.userInfo = userInfo;
    return e;
}

bool isTimeOnly(const QString &stamp)
{
    return QRegularExpression(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d$")).match(stamp).hasMatch();
}
} // namespace

TEST(LogTimeStamps, DateOnTheFirstRowAndWhereTheDayChangesAgainstTheShownNeighbour)
{
    const QDateTime day(QDate(2026, 3, 14), QTime(23, 58, 0), Qt::LocalTime);
    const std::vector<UserLogEntry> all = {
        entry(UserLogLevel::error, "a", day),
        entry(UserLogLevel::info, "b", day.addSecs(30)),
        entry(UserLogLevel::info, "c", day.addSecs(240)), // after midnight
        entry(UserLogLevel::error, "d", day.addSecs(300)),
    };
    EXPECT_FALSE(isTimeOnly(LogSettingsView::timeStamp(all, 0)));
    EXPECT_TRUE(isTimeOnly(LogSettingsView::timeStamp(all, 1))) << "same day as the row above";
    EXPECT_FALSE(isTimeOnly(LogSettingsView::timeStamp(all, 2))) << "the first row after midnight";
    EXPECT_TRUE(isTimeOnly(LogSettingsView::timeStamp(all, 3)));
    // Filtered to errors: "d" sits under "a", from the day before, so it shows its date.
    const std::vector<UserLogEntry> errors = { all[0], all[3] };
    EXPECT_FALSE(isTimeOnly(LogSettingsView::timeStamp(errors, 1)));
}

TEST(LogFilter, RawValuesAndLevels)
{
    EXPECT_EQ(userLogFilterFromRaw("all"), UserLogFilter::all);
    EXPECT_EQ(userLogFilterFromRaw("warnAndError"), UserLogFilter::warnAndError);
    EXPECT_EQ(userLogFilterFromRaw("errorOnly"), UserLogFilter::errorOnly);
    EXPECT_EQ(userLogFilterFromRaw("error"), std::nullopt);
    EXPECT_EQ(userLogFilterMinimumLevel(UserLogFilter::all), std::nullopt);
    EXPECT_EQ(userLogFilterMinimumLevel(UserLogFilter::errorOnly), int(UserLogLevel::error));
}

TEST_F(SettingsTest, LogViewerFiltersClearsAndLinks)
{
    UserLogStore *log = a->library()->userLog();
    log->clear();
    show(LibrarySettingsTab::log);
    auto *logView = qobject_cast<LogSettingsView *>(view->pane());
    ASSERT_NE(logView, nullptr);
    EXPECT_TRUE(logView->showsEmptyText());
    EXPECT_FALSE(logView->clearButton()->isEnabled()) << "an empty log cannot be cleared";

    log->info("#import one", QUrl("https://belvora.app/help#import"));
    log->info("#import two", QStringLiteral("https://not.a.url.object"));
    EXPECT_EQ(logView->shownMessages(), QStringList({ "#import one", "#import two" }));
    EXPECT_EQ(logView->shownLinks(), QList<QUrl>({ QUrl("https://belvora.app/help#import"), QUrl() }))
        << "only a URL value makes a link";
    logView->setFilter(UserLogFilter::errorOnly);
    EXPECT_TRUE(logView->showsEmptyText()) << "info entries only";
    EXPECT_TRUE(logView->clearButton()->isEnabled()) << "the log holds entries all the same";
    log->error("#sync broken");
    EXPECT_EQ(logView->shownMessages(), QStringList({ "#sync broken" }));
    logView->clearButton()->click();
    EXPECT_TRUE(log->entries().empty()) << "clear empties every level";
    EXPECT_EQ(logView->filter(), UserLogFilter::errorOnly);
    EXPECT_TRUE(logView->showsEmptyText());
}

TEST_F(SettingsTest, VerifyQueuesChecksWhoseLinesArrive)
{
    UserLogStore *log = a->library()->userLog();
    log->clear();
    show(LibrarySettingsTab::log);
    auto *logView = qobject_cast<LogSettingsView *>(view->pane());
    ASSERT_NE(logView, nullptr);
    ASSERT_NE(a->library()->importModule(), nullptr);
    const auto starts = [&] {
        int n = 0;
        for (const QString &message : logView->shownMessages())
            n += message.contains(QLatin1String("Verify: Starting library integrity check"));
        return n;
    };
    logView->verify();
    logView->verify();
    EXPECT_TRUE(testsupport::waitUntil([&] { return starts() == 2; }, 20000)) << logView->shownMessages().join("\n").toStdString();
    // Both run to their end (a library closing under a running check waits for it).
    EXPECT_TRUE(testsupport::waitUntil([&] { return logView->shownMessages().count("Verify: Library integrity check completed") == 2; }, 20000));
}
