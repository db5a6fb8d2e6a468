/*
 * Covers three helpers for a library folder: a watcher that reports changes made by others, a test
 * for names of sync conflict copies, and a lock that admits one holder. The watcher tests change
 * real files in a temporary folder and poll a Recorder until the expected event has arrived.
 */
#include "platform/files/QmFileVersions.h"
#include "platform/files/QmFileWatcher.h"
#include "platform/files/QmLibraryLock.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <QThread>

#include <mutex>

namespace {
// The mutex guards every access to the list, so events can be added while the test thread polls.
// It also makes the type impossible to copy, which is why the watchers get a lambda that refers to
// it.
struct Recorder {
    std::mutex mutex;
    QList<std::pair<QmFileWatcher::Event, QString>> events;
    void operator()(QmFileWatcher::Event e, const QString &path)
    {
        std::lock_guard lock(mutex);
        events.append({e, path});
    }
    // Paths are compared as plain strings, so a test must spell a path the way the watcher reports
    // it.
    bool has(QmFileWatcher::Event e, const QString &path)
    {
        std::lock_guard lock(mutex);
        return events.contains(std::pair{e, path});
    }
    int count()
    {
        std::lock_guard lock(mutex);
        return int(events.size());
    }
};
} // namespace

TEST(QmFileWatcher, ReportsOtherWritersAndNewFoldersButNotOwnOrHiddenWrites)
{
    testsupport::TempFolder tmp;
    QDir().mkpath(tmp.filePath("transactions"));
    Recorder rec;
    // The recorder is declared first and so outlives the watcher that calls it.
    QmFileWatcher watcher(tmp.path(), [&](QmFileWatcher::Event e, const QString &p) { rec(e, p); });
    ASSERT_TRUE(watcher.start());

    const QString nested = tmp.filePath("transactions/c2/1/3.dat");
    // Two levels are created after the start, so the watcher has to pick up folders that it did
    // not know at first.
    QDir().mkpath(tmp.filePath("transactions/c2/1"));
    tmp.write("transactions/c2/1/3.dat", "x");
    // Depending on how fast the watch of the new folders is set up, the file is seen being
    // written or found when the folder is scanned.
    EXPECT_TRUE(testsupport::waitUntil([&] {
        return rec.has(QmFileWatcher::Event::SubitemChanged, nested) || rec.has(QmFileWatcher::Event::SubitemAppeared, nested);
    }));

    // A change directly in the root is reported with the root's path, not the file's.
    tmp.write("info.json", "{}");
    EXPECT_TRUE(testsupport::waitUntil([&] { return rec.has(QmFileWatcher::Event::FolderChanged, tmp.path()); }));

    const QString own = tmp.filePath("transactions/own.dat");
    // Announced before the rename, since the event could otherwise be handled before the watcher
    // knows the path. The write itself goes to a hidden file that is then renamed into place.
    watcher.ignoreOwnWrite(own);
    tmp.write("transactions/.hidden.tmp", "y");
    QFile::rename(tmp.filePath("transactions/.hidden.tmp"), own);
    tmp.write("transactions/marker", "z"); // events arrive in order: after this, own would have been seen
    EXPECT_TRUE(testsupport::waitUntil([&] { return rec.has(QmFileWatcher::Event::SubitemChanged, tmp.filePath("transactions/marker")); }));
    EXPECT_FALSE(rec.has(QmFileWatcher::Event::SubitemChanged, own));
    EXPECT_FALSE(rec.has(QmFileWatcher::Event::SubitemAppeared, tmp.filePath("transactions/.hidden.tmp")));

    watcher.stop();
    const int before = rec.count();
    tmp.write("transactions/after", "z");
    // That nothing arrives can only be seen by waiting a little.
    QThread::msleep(50);
    EXPECT_EQ(rec.count(), before);
}

TEST(QmFileWatcher, ReportsDeletionOfTheRoot)
{
    testsupport::TempFolder tmp;
    // A folder inside the temporary one is watched, so it can be deleted while its parent stays.
    const QString root = tmp.filePath("lib");
    QDir().mkpath(root);
    Recorder rec;
    QmFileWatcher watcher(root, [&](QmFileWatcher::Event e, const QString &p) { rec(e, p); });
    ASSERT_TRUE(watcher.start());
    QDir(root).removeRecursively();
    EXPECT_TRUE(testsupport::waitUntil([&] { return rec.has(QmFileWatcher::Event::RootDeleted, root); }));
}

TEST(QmFileVersions, ConflictCopyNames)
{
    // The samples mix brackets, underscores, hyphens and dots as separators, and the marker must
    // be found in both .dat and .json names.
    for (const char *name : {"3 (conflicted copy 2024-05-01).dat", "3.sync-conflict-20240501-101010-ABCDEFG.dat",
                             "3 (Case Conflict).dat", "3_conflict-20240501-101010.dat", "3-DESKTOP-1A2B3C4.dat",
                             "info (Jane's conflicted copy 2024-05-01).json", "info (DESKTOP-AB12's conflicted copy).json",
                             "status-20 (conflicted copy 2024-05-01 101010).json", "info_conflict-20240501-101010.json"})
        EXPECT_TRUE(qmIsCloudConflictCopyName(name)) << name;
    // Plain numbers, with or without an extension, must not be taken for copies.
    for (const char *name : {"3.dat", "345", "0.dat", "info.json"})
        EXPECT_FALSE(qmIsCloudConflictCopyName(name)) << name;
}

TEST(QmLibraryLock, SecondHolderIsRefused)
{
    testsupport::TempFolder tmp;
    // The test does not create the "device" folder itself, yet the lock has to be taken.
    QmLibraryLock first(tmp.filePath("device/lock"));
    ASSERT_TRUE(first.tryLock());
    QmLibraryLock second(tmp.filePath("device/lock"));
    // Both holders are in one process, so a lock that only shuts out other processes would fail
    // here.
    EXPECT_FALSE(second.tryLock());
    first.unlock();
    EXPECT_TRUE(second.tryLock());
}
