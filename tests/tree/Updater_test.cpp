/*
 * Tests when the updater rebuilds the tree and recounts the badges, with time moved by hand.
 * Notifications ask for a rebuild, at once or after a wait; source.build makes the nodes and
 * counts its calls, and the updater's signals raise swaps and recounts. A test posts, advances the
 * clock and compares these counters.
 */
#include "tree/ZETreeUpdater.h"

#include "foundation/QmNotificationCenter.h"
#include "foundation/QmNotificationNames.h"
#include "foundation/QmWaitClock.h"

#include "ManualClock.h"
#include "TreeFixture.h"

#include <QCoreApplication>

#include <algorithm>
#include <atomic>

using namespace std::chrono_literals;
using testsupport::waitUntil;

namespace
{
// A clock moved by hand, so the debounce intervals are exact and nothing depends on load; queued
// events are handled before and after each move.
class EventClock : public testsupport::ManualClock
{
public:
    // The first pass lets queued work run at the old time, the second handles what the move has
    // made due.
    void advance(std::chrono::nanoseconds by)
    {
        QCoreApplication::processEvents();
        ManualClock::advance(by);
        QCoreApplication::processEvents();
    }
};

// The condition never holds, so this waits the full time. An unwanted rebuild or recount gets the
// chance to show up before a test checks that none happened.
void settle(int ms = 150)
{
    waitUntil([] { return false; }, ms);
}

class UpdaterTest : public TreeFixture
{
protected:
    void SetUp() override
    {
        TreeFixture::SetUp();
        for (const char *key : { "sShowContact", "sShowCategory", "sShowTag" })
            settings()->setValue(QString::fromLatin1(key), true);
        save();
        clock = std::make_shared<EventClock>();
        ZETreeUpdater::Source source;
        QmManagedObjectContext *main = moc;
        // The counter is atomic, so the build function can raise it from another thread while the
        // test reads it.
        std::atomic<int> *builds = &this->builds;
        source.build = [main, builds] {
            ++*builds;
            return ZETreeFactory::generateContent(main);
        };
        source.mainContext = [main] { return main; };
        // Read through this at each call, so a test can switch closing on after the updater
        // exists.
        source.closing = [this] { return closing; };
        updater = std::make_unique<ZETreeUpdater>(std::make_shared<ZETreeFactory>(), source, clock);
        QObject::connect(updater.get(), &ZETreeUpdater::treeContentChanged, [this] { ++swaps; });
        QObject::connect(updater.get(), &ZETreeUpdater::badgesUpdated, [this](qint64 n) {
            ++recounts;
            unconfirmed = n;
        });
    }
    // The updater goes first, because its source and signal handlers use moc and members of this
    // fixture.
    void TearDown() override
    {
        updater.reset();
        TreeFixture::TearDown();
    }
    bool waitForRebuilds(int n)
    {
        return waitUntil([&] { return updater->rebuildCount() >= n; });
    }

    std::shared_ptr<EventClock> clock;
    std::unique_ptr<ZETreeUpdater> updater;
    std::atomic<int> builds { 0 };
    int swaps = 0;
    int recounts = 0;
    qint64 unconfirmed = -1;
    bool closing = false;
};
} // namespace

// Showing builds at once, then recounts 0.5 s later; a rebuild with equal nodes swaps nothing.
TEST_F(UpdaterTest, FirstShowRebuildsAndRecounts)
{
    document(QDate(2025, 1, 1));
    save();
    updater->start();
    ASSERT_TRUE(waitForRebuilds(1));
    EXPECT_EQ(swaps, 1);
    // 400 ms is short of the 0.5 s wait; the 100 ms further down complete it.
    clock->advance(400ms);
    settle();
    EXPECT_EQ(recounts, 0);
    clock->advance(100ms);
    ASSERT_TRUE(waitUntil([&] { return recounts == 1; }));
    EXPECT_EQ(unconfirmed, 1);
    // Index 1 is filter/inbox, the node after all.
    EXPECT_EQ(ZETreeFactory().badgeText(1), updater->treeContent().at(1)->badge()) << "Unconfirmed shows 1";

    QmNotificationCenter::defaultCenter().post(qm_shouldUpdateView);
    ASSERT_TRUE(waitForRebuilds(2));
    EXPECT_EQ(swaps, 1) << "same nodes: the shown tree stays";

    BaseSchema::qmCreateRecord(
        moc, QStringLiteral("ContactSchema"), QStringLiteral("c1"), QStringLiteral("ACME"));
    save();
    QmNotificationCenter::defaultCenter().post(qm_shouldUpdateView);
    ASSERT_TRUE(waitForRebuilds(3));
    EXPECT_EQ(swaps, 2);
}

// Ten lazy requests 0.1 s apart: one rebuild, 0.3 s after the last.
TEST_F(UpdaterTest, LazyRequestsCoalesce)
{
    updater->start();
    ASSERT_TRUE(waitForRebuilds(1));
    const int before = builds;
    for (int i = 0; i < 10; ++i) {
        QmNotificationCenter::defaultCenter().post(qm_shouldUpdateTree);
        clock->advance(100ms);
    }
    // The last request is 100 ms old at this point, so nothing may have been built yet; 200 ms
    // more complete its 0.3 s.
    settle();
    EXPECT_EQ(builds, before);
    clock->advance(200ms);
    ASSERT_TRUE(waitForRebuilds(2));
    clock->advance(1s);
    settle();
    EXPECT_EQ(builds, before + 1);
}

// Run now replaces a waiting lazy rebuild: it runs at once and the waiting one never does.
TEST_F(UpdaterTest, RunNowCancelsTheWait)
{
    updater->start();
    ASSERT_TRUE(waitForRebuilds(1));
    const int before = builds;
    QmNotificationCenter::defaultCenter().post(qm_shouldUpdateTree);
    clock->advance(100ms);
    QmNotificationCenter::defaultCenter().post(qm_shouldUpdateView);
    ASSERT_TRUE(waitForRebuilds(2));
    // Far past the 0.3 s of the lazy request: had it survived, one more build would be counted.
    clock->advance(1s);
    settle();
    EXPECT_EQ(builds, before + 1);
}

// Hidden: notifications do nothing; a closing library keeps its badges.
TEST_F(UpdaterTest, StoppedOrClosingDoesNothing)
{
    updater->start();
    ASSERT_TRUE(waitForRebuilds(1));
    // This also drops the recount still due 0.5 s after the first rebuild, so recounts stays 0
    // over the next second.
    updater->stop();
    const int before = builds;
    QmNotificationCenter::defaultCenter().post(qm_shouldUpdateView);
    QmNotificationCenter::defaultCenter().post(qm_shouldUpdateBadge);
    clock->advance(1s);
    settle();
    EXPECT_EQ(builds, before);
    EXPECT_EQ(recounts, 0);

    updater->start();
    // rebuildCount goes on from before the stop, so the restart brings it to 2.
    ASSERT_TRUE(waitForRebuilds(2));
    closing = true;
    clock->advance(1s);
    settle();
    EXPECT_EQ(recounts, 0);
}
