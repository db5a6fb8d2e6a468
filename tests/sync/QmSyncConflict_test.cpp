#include "SyncHarness.h"

#include "TestSupport.h"

#include <QCoreApplication>
#include <QDir>

#include <gtest/gtest.h>

// The conflict rule decides per attribute: a higher version wins, a lower one loses, equal
// versions go to the client id that sorts first; an entry without a client id counts as this
// device's. Checked on a real manager, whose own client id is fixed by its status.
TEST(QmSyncConflict, RuleTable)
{
    testsupport::TempFolder tmp;
    createLibrary(tmp.filePath("lib"));
    auto device = SimDevice::make("d", QUrl::fromLocalFile(tmp.filePath("lib") + "/"), tmp.filePath("support"));
    ASSERT_TRUE(device->open());
    QmSyncManager *m = device->manager();
    ASSERT_GT(m->localClientId(), QString("00000000000000000000000000"));

    struct Case {
        const char *name;
        QVariant stored; // history entry, invalid when none
        qint64 vtRemote;
        QString remoteClient;
        bool applied;
    } cases[] = {
        {"no history", QVariant(), 1, "b0000000000000000000000000", true},
        {"older remote", QVariantList{7, "a0000000000000000000000000"}, 6, "a0000000000000000000000000", false},
        {"newer remote", QVariantList{7, "a0000000000000000000000000"}, 8, "z0000000000000000000000000", true},
        {"equal, stored sorts first", QVariantList{7, "b0000000000000000000000000"}, 7, "c0000000000000000000000000", false},
        {"equal, remote sorts first", QVariantList{7, "b0000000000000000000000000"}, 7, "a0000000000000000000000000", true},
        {"equal, same client", QVariantList{7, "b0000000000000000000000000"}, 7, "b0000000000000000000000000", true},
        {"bare version, remote before own", QVariant(qint64(7)), 7, "00000000000000000000000000", true},
        {"bare version, remote after own", QVariant(qint64(7)), 7, "zzzzzzzzzzzzzzzzzzzzzzzzzz", false},
    };
    for (const Case &c : cases) {
        SyncEntryHistory entry;
        if (c.stored.isValid())
            entry.history.insert("title", c.stored);
        QSet<QString> affected;
        const bool applied = m->changeNewerAsHistory("title", entry, c.vtRemote, "DocumentSchema", {}, "uid", c.remoteClient, affected);
        EXPECT_EQ(applied, c.applied) << c.name;
        EXPECT_EQ(affected.contains("title"), c.applied) << c.name;
        if (c.applied)
            EXPECT_EQ(entry.history.value("title").toList(), (QVariantList{c.vtRemote, c.remoteClient})) << c.name;
        else
            EXPECT_EQ(entry.history.value("title"), c.stored) << c.name << " a losing value leaves no trace";
    }
}

TEST(QmSyncTriggers, ReportsInOtherDevicesFoldersStartOneDebouncedRound)
{
    testsupport::TempFolder tmp;
    createLibrary(tmp.filePath("lib"));
    const QUrl url = QUrl::fromLocalFile(tmp.filePath("lib") + "/");
    auto device = SimDevice::make("d", url, tmp.filePath("support"));
    ASSERT_TRUE(device->open());
    QmSyncManager *m = device->manager();
    int rounds = 0;
    QObject::connect(m, &QmSyncManager::roundFinished, [&] { ++rounds; });
    const QString other = tmp.filePath("lib/transactions/0000000000000000000000000z/1/0.dat");
    const QString own = tmp.filePath("lib/transactions/" + m->localClientId() + "/1/0.dat");
    m->presenterDidChange("presentedSubitemDidChange", QUrl::fromLocalFile(own));
    m->presenterDidChange("presentedSubitemDidChange", QUrl::fromLocalFile(tmp.filePath("lib/assets/x/1/0.dat")));
    m->presenterDidChange("presentedItemDidChange", url);
    QCoreApplication::processEvents();
    EXPECT_FALSE(testsupport::waitUntil([&] { return rounds > 0; }, 1200)) << "own folder, assets and the package start nothing";
    for (int i = 0; i < 5; ++i)
        m->presenterDidChange("presentedSubitemDidAppear", QUrl::fromLocalFile(other));
    EXPECT_TRUE(testsupport::waitUntil([&] { return rounds > 0; }, 5000));
    EXPECT_FALSE(testsupport::waitUntil([&] { return rounds > 1; }, 1000)) << "a burst gives one round";
}
