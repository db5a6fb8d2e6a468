/*
 * Runs DirectoryObserver on real folders in a temporary tree and checks which paths its callback
 * hands over, and how often. The fixture wires the callback to Reports; a test then calls observe,
 * changes files on disk and lets the event loop deliver what happened. Arrivals are awaited with
 * waitUntil, while settle gives an unwanted or second report time to show up before a count is
 * checked. Tests with other options build a new observer and have to set its callback again. Tests
 * with virtual files install a shared QmCloudItems and reset it to null at the end.
 */
#include "import/DirectoryObserver.h"

#include "TestSupport.h"
#include "foundation/QmFiles.h"
#include "platform/cloud/QmPlaceholderCloudItems.h"
#include "platform/files/QmFileWatcher.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QThread>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

namespace
{
// Creates missing folders and replaces an existing file. ASSERT_TRUE needs a void function and on
// failure leaves only this helper, so the calling test would run on.
void write(const QString &path, const QByteArray &bytes = "%PDF-1.4 content")
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    // Closed by its destructor, so the file is complete when the helper returns.
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// Every batch the observer hands over, in order.
struct Reports {
    QList<QStringList> batches;
    // Joins the batches without removing duplicates, so count can tell a path reported once from
    // one reported twice.
    QStringList all() const
    {
        QStringList out;
        for (const auto &b : batches)
            out += b;
        return out;
    }
    int count(const QString &path) const { return int(all().count(path)); }
};

DirectoryObserver::Options fastOptions()
{
    DirectoryObserver::Options o;
    // Well below the 400 ms that settle waits by default, so a report held back by the latency
    // still falls inside that wait.
    o.latency = std::chrono::milliseconds(100);
    o.cloudRetry = std::chrono::milliseconds(100);
    return o;
}

// Unlike waitUntil it has no condition to end it early. processEvents returns as soon as nothing
// is pending, so the loop repeats it until the time is up.
void settle(int ms = 400)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

class DirectoryObserverTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A subfolder rather than the temporary folder itself, so tests can move trees in and out
        // beside it and delete it whole.
        root = QDir(tmp.path()).filePath(QStringLiteral("watched"));
        QDir().mkpath(root);
        observer = std::make_unique<DirectoryObserver>(fastOptions());
        observer->callback = [this](const QStringList &paths) { reports.batches.append(paths); };
    }
    // Declared before the observer and so destroyed after it: the watched folder outlives its
    // watcher.
    testsupport::TempFolder tmp;
    QString root;
    std::unique_ptr<DirectoryObserver> observer;
    Reports reports;
};
} // namespace

TEST_F(DirectoryObserverTest, PresentFilesAreReportedBeforeObserveReturnsWithoutDotFiles)
{
    write(root + "/a.pdf");
    write(root + "/sub/b.pdf");
    write(root + "/.hidden.pdf");
    // The file's own name has no dot; it is left out because of its folder.
    write(root + "/.cache/c.pdf");
    observer->observe({ root });
    // No event loop has run since observe, so this batch was handed over inside the call.
    ASSERT_EQ(reports.batches.size(), 1);
    QStringList got = reports.batches.first();
    got.sort();
    EXPECT_EQ(got, QStringList({ root + "/a.pdf", root + "/sub/b.pdf" }));

    // A dot file written later is never reported either.
    write(root + "/.partial");
    // Written after the dot file as a sign that the observer has got this far. Without it, the
    // missing report could just mean that nothing had been handled yet.
    write(root + "/later.pdf");
    ASSERT_TRUE(testsupport::waitUntil([&] { return reports.count(root + "/later.pdf") == 1; }));
    settle();
    EXPECT_EQ(reports.count(root + "/.partial"), 0);
}

TEST_F(DirectoryObserverTest, NothingToObserveStaysIdle)
{
    observer->observe({});
    // A list holding just an empty path counts as nothing to observe, the same as an empty list.
    observer->observe({ QString() });
    EXPECT_TRUE(observer->observedDirectories().isEmpty());
    EXPECT_TRUE(reports.batches.isEmpty());
}

TEST_F(DirectoryObserverTest, FileCopiedIntoNewNestedFoldersInOneBurstIsReported)
{
    observer->observe({ root });
    // mkdir -p a/b && cp f a/b/: the file may be complete before the new folders are watched.
    QDir().mkpath(root + "/a/b");
    write(root + "/a/b/f.pdf");
    // Any first report will do here. The exact count after settle catches a file found twice, by
    // looking into the new folder and by its own event.
    ASSERT_TRUE(testsupport::waitUntil([&] { return reports.count(root + "/a/b/f.pdf") >= 1; }));
    settle();
    EXPECT_EQ(reports.count(root + "/a/b/f.pdf"), 1) << "one batch holds a path once";
    EXPECT_EQ(reports.count(root + "/a"), 0) << "folders themselves are not reported";
}

TEST_F(DirectoryObserverTest, TreeMovedInReportsItsFiles)
{
    const QString outside = QDir(tmp.path()).filePath("outside");
    write(outside + "/tree/x.pdf");
    write(outside + "/tree/deep/y.pdf");
    observer->observe({ root });
    // The rename writes and closes none of the files inside, so they can be found only by looking
    // through the folder that arrived.
    ASSERT_TRUE(QFile::rename(outside + "/tree", root + "/tree"));
    ASSERT_TRUE(testsupport::waitUntil([&] {
        return reports.count(root + "/tree/x.pdf") == 1 && reports.count(root + "/tree/deep/y.pdf") == 1;
    }));
}

TEST_F(DirectoryObserverTest, FileWrittenInThreePartsIsReportedOnceAfterItsClose)
{
    observer->observe({ root });
    const QString path = root + "/slow.pdf";
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    for (int i = 0; i < 3; ++i) {
        f.write("%PDF part ");
        // Hands the part to the system, so the file really grows on disk while it is still open.
        f.flush();
        // Longer than the 100 ms latency, so an observer that went by quiet time alone would
        // report the unfinished file here.
        settle(250);
        EXPECT_EQ(reports.count(path), 0) << "reported while still open, after part " << i;
    }
    f.close();
    ASSERT_TRUE(testsupport::waitUntil([&] { return reports.count(path) == 1; }));
    settle();
    EXPECT_EQ(reports.count(path), 1);
}

TEST_F(DirectoryObserverTest, FolderMovedOutIsNoLongerReportedUnderItsOldPath)
{
    write(root + "/gone/old.pdf");
    observer->observe({ root });
    const QString outside = QDir(tmp.path()).filePath("elsewhere");
    ASSERT_TRUE(QFile::rename(root + "/gone", outside));
    // Lets the move be handled before the next write, so that the write meets an observer that
    // already knows the folder is gone.
    settle();
    reports.batches.clear();
    // A watch can follow a moved folder. If it were kept, this file would show up as gone/new.pdf
    // under the root.
    write(outside + "/new.pdf");
    write(root + "/marker.pdf");
    ASSERT_TRUE(testsupport::waitUntil([&] { return reports.count(root + "/marker.pdf") == 1; }));
    settle();
    EXPECT_EQ(reports.count(root + "/gone/new.pdf"), 0);
}

TEST_F(DirectoryObserverTest, LostEventsRunTheForcedCheck)
{
    observer->observe({ root });
    reports.batches.clear();
    // What arrived while the kernel's queue overflowed is found by looking again.
    write(root + "/missed.pdf");
    settle();
    // Throws away the ordinary report of the file, so the count of 1 below can come only from the
    // forced check, which names files already reported as well.
    reports.batches.clear();
    // Called directly because a real overflow is hard to bring about. The check runs inside the
    // call, so no waiting is needed.
    observer->handleWatcherEvent(root, QmFileWatcher::Event::Overflow, root);
    EXPECT_EQ(reports.count(root + "/missed.pdf"), 1);
}

TEST_F(DirectoryObserverTest, WatchLimitFallsBackToPolling)
{
    auto options = fastOptions();
    // The root and its five subfolders would need six watches.
    options.maxWatches = 2;
    observer = std::make_unique<DirectoryObserver>(options);
    observer->callback = [this](const QStringList &paths) { reports.batches.append(paths); };
    for (int i = 0; i < 5; ++i)
        QDir().mkpath(root + QStringLiteral("/d%1").arg(i));
    observer->observe({ root });
    ASSERT_TRUE(testsupport::waitUntil([&] { return observer->isPolling(root); }));
    reports.batches.clear();
    write(root + "/d4/late.pdf");
    // Looks at once instead of waiting for the next polling turn, and reports before it returns.
    observer->pollNow();
    EXPECT_EQ(reports.count(root + "/d4/late.pdf"), 1);
    observer->pollNow();
    EXPECT_EQ(reports.count(root + "/d4/late.pdf"), 1) << "an unchanged file is not reported again";
}

TEST_F(DirectoryObserverTest, EventlessMountsArePolledByPathSizeAndTime)
{
    auto options = fastOptions();
    // Answers true for every path, so the root is polled from the start and not after running out
    // of watches.
    options.isPolled = [](const QString &) { return true; };
    observer = std::make_unique<DirectoryObserver>(options);
    observer->callback = [this](const QStringList &paths) { reports.batches.append(paths); };
    write(root + "/old.pdf");
    observer->observe({ root });
    EXPECT_TRUE(observer->isPolling(root));
    reports.batches.clear();
    write(root + "/new.pdf");
    observer->pollNow();
    // old.pdf was taken in when observe began, so the poll finds it unchanged and names the new
    // file alone.
    EXPECT_EQ(reports.all(), QStringList({ root + "/new.pdf" }));
}

TEST_F(DirectoryObserverTest, DeletedRootIsReportedAndDroppedWithoutCrash)
{
    QStringList lost;
    observer->rootLost = [&](const QString &folder) { lost.append(folder); };
    write(root + "/a.pdf");
    observer->observe({ root });
    ASSERT_TRUE(QDir(root).removeRecursively());
    ASSERT_TRUE(testsupport::waitUntil([&] { return !lost.isEmpty(); }));
    // Compares the whole list, so a second report of the same loss would fail too.
    EXPECT_EQ(lost, QStringList({ root }));
    EXPECT_FALSE(observer->observedDirectories().contains(root));
    observer->refresh(); // nothing left to watch, nothing to crash on
    // rootLost holds a reference to the local list, so the observer is destroyed here, while that
    // list still exists.
    observer.reset();
}

TEST_F(DirectoryObserverTest, ASyncClientsVirtualFileIsNeverReportedItsOriginalIs)
{
    QStringList asked;
    // The closure records each path it is asked for. It refers to a local list, so the shared
    // object must be reset before the test ends.
    QmCloudItems::setShared(std::make_shared<QmPlaceholderCloudItems>([&](const QString &file, QmCloudError *) {
        asked << file;
        return true;
    }));
    write(root + "/scan.pdf.nextcloud", "");
    observer->observe({ root });
    settle();
    EXPECT_EQ(reports.count(root + "/scan.pdf.nextcloud"), 0);
    // One request in all, although settle lasts longer than the 100 ms cloudRetry.
    EXPECT_EQ(asked, QStringList { root + "/scan.pdf.nextcloud" });

    // The client brings the original and removes its virtual file.
    write(root + "/scan.pdf");
    // Removed after the original was written, so for a moment both exist. The original must still
    // come exactly once.
    QFile::remove(root + "/scan.pdf.nextcloud");
    ASSERT_TRUE(testsupport::waitUntil([&] { return reports.count(root + "/scan.pdf") == 1; }));
    settle();
    EXPECT_EQ(reports.count(root + "/scan.pdf.nextcloud"), 0);
    EXPECT_EQ(reports.count(root + "/scan.pdf"), 1);
    QmCloudItems::setShared(nullptr);
}

// Found by the start's look at the whole tree: a file whose virtual file is still beside it is
// being written by the client and comes once the client has removed its virtual file; a file
// beside it comes at once.
TEST_F(DirectoryObserverTest, AFileTheClientStillWritesWaitsForItAtTheStartToo)
{
    QStringList asked;
    QmCloudItems::setShared(std::make_shared<QmPlaceholderCloudItems>([&](const QString &file, QmCloudError *) {
        asked << file;
        return true;
    }));
    write(root + "/scan.pdf");
    write(root + "/scan.pdf.owncloud", "");
    write(root + "/sub/other.pdf");
    observer->observe({ root });
    // Checked without waiting: the start's batch already holds this file and leaves out the one
    // whose virtual file exists.
    EXPECT_EQ(reports.count(root + "/sub/other.pdf"), 1);
    EXPECT_EQ(reports.count(root + "/scan.pdf"), 0);
    EXPECT_EQ(reports.count(root + "/scan.pdf.owncloud"), 0);
    EXPECT_EQ(asked, QStringList { root + "/scan.pdf.owncloud" });

    // The removal is what releases scan.pdf, which is not written again.
    QFile::remove(root + "/scan.pdf.owncloud");
    ASSERT_TRUE(testsupport::waitUntil([&] { return reports.count(root + "/scan.pdf") == 1; }));
    settle();
    EXPECT_EQ(reports.count(root + "/scan.pdf"), 1);
    QmCloudItems::setShared(nullptr);
}

// The start's look lists the tree itself: odd names, deep folders and links come as the library's
// own listing gives them, and a virtual file is matched to its original in any folder.
TEST_F(DirectoryObserverTest, TheStartsLookReportsWhatTheFolderListingHolds)
{
    QStringList asked;
    QmCloudItems::setShared(
        std::make_shared<QmPlaceholderCloudItems>([&](const QString &file, QmCloudError *) {
            asked << file;
            return true;
        }));
    write(root + "/Rechnung März.pdf");
    const QString receipt = root + "/Größe/Beleg € 12.pdf";
    write(receipt);
    write(root + "/Icon");
    write(root + "/a.belvora-space/inside.pdf");
    QString deep = root;
    // Builds sixty folders, one inside the other, named 0 to 59. The link to folder 0 further down
    // leads into the same chain, so following it would list deep.pdf twice.
    for (int i = 0; i < 60; ++i)
        deep += QStringLiteral("/%1").arg(i);
    write(deep + "/deep.pdf");
    // A name that is not UTF-8 (Latin-1 "ä"), as an old archive leaves it.
    const QByteArray latin1 = QFile::encodeName(root) + "/Kassenbon-\xe4.pdf";
    // Opened through the system call, which takes the name as raw bytes; QFile would take it as a
    // QString.
    const int fd = ::open(latin1.constData(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
    ASSERT_TRUE(QFile::link(root + "/Rechnung März.pdf", root + "/link.pdf"));
    ASSERT_TRUE(QFile::link(root + "/0", root + "/linked-folder"));
    write(root + "/März/scan.pdf");
    write(root + "/März/scan.pdf.nextcloud", "");
    write(root + "/März/scan-2.pdf");

    observer->observe({ root });
    ASSERT_EQ(reports.batches.size(), 1);
    QStringList got = reports.batches.first();
    got.sort();
    QStringList listed = qmListAllVisibleFiles(root);
    // The observer holds back both the virtual file and the original beside it, so they are taken
    // out of the plain listing before comparing.
    listed.removeAll(root + "/März/scan.pdf");
    listed.removeAll(root + "/März/scan.pdf.nextcloud");
    listed.sort();
    EXPECT_EQ(got, listed);
    // The four files named below and the Latin-1 one make five. Icon, the file inside
    // a.belvora-space and both links are therefore in neither list.
    EXPECT_EQ(got.size(), 5);
    for (const QString &file :
        { root + "/Rechnung März.pdf", deep + "/deep.pdf", root + "/März/scan-2.pdf", receipt })
        EXPECT_EQ(got.count(file), 1) << file.toStdString();
    // decodeName turns the raw bytes into a QString the way Qt does for file names, so the two can
    // be compared.
    EXPECT_EQ(got.count(QFile::decodeName(latin1)), 1);
    EXPECT_EQ(asked, QStringList { root + "/März/scan.pdf.nextcloud" });
    QmCloudItems::setShared(nullptr);
}
