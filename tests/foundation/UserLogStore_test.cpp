/*
 * Checks the log of messages meant for the user, from recording and filtering to delivery through
 * the logger. The fixture gives the store a notification center of its own and counts the badge
 * updates posted there. Tests either write to the store directly, where entries show at once, or
 * log through a UserLogHandler, which queues its work for the main thread. After the latter,
 * drain() has to run before the entries are read.
 */
#include "foundation/UserLogStore.h"

#include "foundation/QmNotificationCenter.h"
#include "foundation/QmNotificationNames.h"

#include "TestSupport.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <thread>

namespace
{

class UserLogStoreTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Registered after the store has been built, so the count starts with what the test itself
        // does.
        center.addObserver(qm_shouldUpdateBadge, nullptr, [this](const QmNotification &n) {
            EXPECT_TRUE(n.object.isNull());
            ++badgeUpdates;
        });
    }
    // Without a minimum level the texts of all entries are returned, oldest first.
    QStringList messages(std::optional<UserLogLevel> minimum = std::nullopt) const
    {
        QStringList list;
        for (const auto &e : store->entries(minimum))
            list << e.message;
        return list;
    }
    // Runs queued main-thread work until none is left.
    static void drain() { QCoreApplication::processEvents(); }

    // Declared before the store, which is given a pointer to it, so the center is built first and
    // destroyed last.
    QmNotificationCenter center;
    int badgeUpdates = 0;
    std::unique_ptr<UserLogStore> store = std::make_unique<UserLogStore>(&center);
};

} // namespace

TEST_F(UserLogStoreTest, repeatedAndEmptyMessagesAreRecordedOnce)
{
    store->info(QStringLiteral("#import a"));
    store->error(QStringLiteral("#import a"), 5); // same message at once: dropped whatever its level
    store->warn(QStringLiteral("b"));
    // Recorded again, because a message is compared with the one directly before it and b now lies
    // between.
    store->info(QStringLiteral("#import a"));
    store->info(QString());
    EXPECT_EQ(messages(),
        (QStringList { QStringLiteral("#import a"), QStringLiteral("b"), QStringLiteral("#import a") }));
    // One update for each stored entry; the dropped repeat and the empty message post none.
    EXPECT_EQ(badgeUpdates, 3);
    EXPECT_EQ(store->entries()[0].level, UserLogLevel::info);
    // Entries with equal text still get different ids, so the id can tell them apart.
    EXPECT_NE(store->entries()[0].id, store->entries()[2].id);
    EXPECT_TRUE(store->entries()[0].date.isValid());
}

TEST_F(UserLogStoreTest, filtersByMinimumLevelAndClears)
{
    EXPECT_FALSE(store->hasWarningsOrErrors());
    store->info(QStringLiteral("i"), QStringLiteral("extra"));
    EXPECT_FALSE(store->hasWarningsOrErrors());
    store->warn(QStringLiteral("w"));
    store->error(QStringLiteral("e"));
    EXPECT_TRUE(store->hasWarningsOrErrors());
    EXPECT_EQ(store->entries()[0].userInfo, QVariant(QStringLiteral("extra")));
    // The minimum is inclusive, and levels rise from info over warn to error.
    EXPECT_EQ(messages(UserLogLevel::warn), (QStringList { QStringLiteral("w"), QStringLiteral("e") }));
    EXPECT_EQ(messages(UserLogLevel::error), (QStringList { QStringLiteral("e") }));
    EXPECT_EQ(messages(UserLogLevel::info).size(), 3);
    EXPECT_EQ(store->warningAndErrorCount(), 2);

    // Set back to zero so that the one update counted below belongs to clear().
    badgeUpdates = 0;
    store->clear();
    EXPECT_EQ(store->warningAndErrorCount(), 0);
    EXPECT_FALSE(store->hasWarningsOrErrors());
    EXPECT_TRUE(store->entries().empty());
    EXPECT_EQ(badgeUpdates, 1);
}

TEST_F(UserLogStoreTest, handlerMapsLevelsAndDeliversOnTheMainThread)
{
    auto handler = std::make_shared<UserLogHandler>(store.get());
    QmLogHub hub;
    hub.addHandler(handler);
    QmLogger logger(hub);
    // Of these four calls just the error reaches the user's log. Developer warnings, progress and
    // debug records are left out, whereas userWarn() and user() below are meant for it.
    logger.error(QStringLiteral("#sync e"));
    logger.warning(QStringLiteral("#sync developer warning"));
    logger.info(QStringLiteral("#sync progress"));
    logger.debug(QStringLiteral("#sync trace"));
    std::thread worker([&] {
        logger.userWarn(QStringLiteral("#import w"));
        logger.user(QStringLiteral("#import u"), 3);
    });
    // Joined before the check, so the worker's records are already queued behind the main thread's
    // error. This fixes the order expected below.
    worker.join();
    EXPECT_TRUE(store->entries().empty()); // nothing happens before the main thread runs the tasks
    drain();
    EXPECT_EQ(messages(),
        (QStringList {
            QStringLiteral("#sync e"), QStringLiteral("#import w"), QStringLiteral("#import u") }));
    EXPECT_EQ(store->entries()[0].level, UserLogLevel::error);
    EXPECT_EQ(store->entries()[1].level, UserLogLevel::warn);
    EXPECT_EQ(store->entries()[2].level, UserLogLevel::info);
    // The extra argument of user() arrives as the entry's userInfo.
    EXPECT_EQ(store->entries()[2].userInfo, QVariant(3));
}

TEST_F(UserLogStoreTest, recordArrivingAfterTheStoreIsGoneChangesNothing)
{
    auto handler = std::make_shared<UserLogHandler>(store.get());
    // The record is queued while the store still exists, and the store is released before the
    // queue runs. The handler outlives the store it was made for, so its queued work must notice
    // that the store is gone.
    handler->log(QmLogLevel_error, "", "", 0, QString(), QStringLiteral("late"), {});
    store.reset();
    drain(); // must not touch the released store
    EXPECT_EQ(badgeUpdates, 0);
}
