/*
 * Checks the scan that finds files not yet current in the cloud, and the sheet that requests them
 * and waits for them. The test and the sheet share one fake cloud: the test changes a file's state
 * there, and the sheet notices it while polling. Two counters record the completion and cancel
 * callbacks, to show that a run ends in just one of them.
 */
#include "library/ui/QmCloudDownloadViewController.h"

#include "TestSupport.h"
#include "library/ui/ZELibraryUi.h"
#include "platform/cloud/QmCloudDownloadScan.h"
#include "platform/cloud/QmFakeCloudItems.h"

#include <QApplication>
#include <QKeyEvent>

#include <gtest/gtest.h>

namespace
{
using Status = QmCloudDownloadStatus;

// A library folder together with the fake cloud that knows its files.
struct Package {
    testsupport::TempFolder tmp;
    std::shared_ptr<QmFakeCloudItems> items = std::make_shared<QmFakeCloudItems>();

    // Writes a real file and sets its cloud state under the full path. Without a status the fake
    // is told nothing, which stands for a file outside the cloud. The returned path is the key for
    // changing the state later.
    QString file(const QString &relative, std::optional<Status> status)
    {
        const QString path = tmp.write(relative, "x");
        if (status)
            items->setState(path, { *status, false });
        return path;
    }
};
} // namespace

TEST(CloudDownloadScan, CountsFilesThatAreNotCurrentOutsideAssetsAndHiddenEntries)
{
    struct Case {
        const char *name;
        QString relative;
        std::optional<Status> status;
        bool needsDownload;
    };
    const Case cases[] = {
        { "not downloaded", QStringLiteral("transactions/c1/1.json"), Status::notDownloaded, true },
        { "downloaded but outdated", QStringLiteral("info.json"), Status::downloaded, true },
        { "current", QStringLiteral("info.json"), Status::current, false },
        { "no cloud item", QStringLiteral("info.json"), std::nullopt, false },
        { "in assets", QStringLiteral("assets/a/1.pdf"), Status::notDownloaded, false },
        { "in Assets, other letter case", QStringLiteral("Assets/a/1.pdf"), Status::notDownloaded, false },
        { "in a deeper assets folder", QStringLiteral("x/ASSETS/1.pdf"), Status::notDownloaded, false },
        { "hidden file", QStringLiteral(".hidden.json"), Status::notDownloaded, false },
        { "in a hidden folder", QStringLiteral(".trash/1.json"), Status::notDownloaded, false },
    };
    for (const Case &c : cases) {
        // New for each case, so that no state carries over. The README that is current is always
        // there and must never be counted.
        Package package;
        package.file(QStringLiteral("README.md"), Status::current);
        package.file(c.relative, c.status);
        EXPECT_EQ(qmDirectoryNeedsCloudDownload(package.tmp.path(), *package.items), c.needsDownload)
            << c.name;
        // The yes-or-no scan and the list must agree: one file when a download is needed, none
        // otherwise.
        EXPECT_EQ(
            qmCollectFilesNeedingDownload(package.tmp.path(), *package.items).size(), c.needsDownload ? 1 : 0)
            << c.name;
    }
    // A folder that does not exist needs no download and raises no error.
    EXPECT_FALSE(qmDirectoryNeedsCloudDownload(QStringLiteral("/nonexistent/belvora"), QmFakeCloudItems()));
}

class CloudDownloadSheet : public ::testing::Test
{
protected:
    void SetUp() override
    {
        qmInstallLibraryUi();
        sheet = std::make_unique<QmCloudDownloadViewController>(package.items);
        // A short interval keeps the tests fast. It is set before startDownload, as are the
        // callbacks, because an empty scan completes inside that call.
        sheet->pollInterval = std::chrono::milliseconds(10);
        sheet->onComplete = [this] { ++completed; };
        sheet->onCancel = [this] { ++cancelled; };
    }

    // Declared before the sheet, so the folder is still there while the sheet is being destroyed.
    Package package;
    std::unique_ptr<QmCloudDownloadViewController> sheet;
    int completed = 0;
    int cancelled = 0;
};

TEST_F(CloudDownloadSheet, DownloadsWhatIsNotCurrentAndCompletesWhenAllAre)
{
    const QString a = package.file(QStringLiteral("transactions/c1/1.json"), Status::notDownloaded);
    const QString b = package.file(QStringLiteral("info.json"), Status::downloaded);
    package.file(QStringLiteral("assets/x.pdf"), Status::notDownloaded);
    sheet->startDownload(package.tmp.path());
    // Two of the three files count: one not downloaded, one outdated. The one in assets is left
    // out although it is missing too.
    EXPECT_EQ(sheet->progress().totalFiles, 2);
    QStringList requested = package.items->downloadRequests();
    // The order of the requests is not part of the contract, so both lists are sorted before they
    // are compared.
    requested.sort();
    QStringList expected { a, b };
    expected.sort();
    EXPECT_EQ(requested, expected) << "the assets folder is never looked at";

    package.items->setState(a, { Status::current, false });
    // One of two files has arrived, which moves the progress but must not complete the sheet yet.
    ASSERT_TRUE(testsupport::waitUntil([&] { return sheet->progress().downloadedFiles == 1; }));
    EXPECT_EQ(completed, 0);
    package.items->setState(b, { Status::current, false });
    ASSERT_TRUE(testsupport::waitUntil([&] { return completed == 1; }));
    EXPECT_EQ(sheet->progress().downloadedFiles, 2);
    EXPECT_EQ(cancelled, 0);
    sheet->cancelDownload();
    EXPECT_EQ(cancelled, 0) << "a finished download cannot be cancelled any more";
}

TEST_F(CloudDownloadSheet, AnEmptyScanCompletesAtOnce)
{
    package.file(QStringLiteral("info.json"), Status::current);
    sheet->startDownload(package.tmp.path());
    // Checked with no wait in between: completion is called from within startDownload.
    EXPECT_EQ(completed, 1);
    EXPECT_EQ(sheet->progress().totalFiles, 0);
}

TEST_F(CloudDownloadSheet, FilesThatNeverArriveTimeOutAndTheOpeningGoesOn)
{
    package.items->setRefuseDownloads(true); // a refused request leaves the file pending too
    package.file(QStringLiteral("info.json"), Status::notDownloaded);
    // Allows about 20 polls at 10 ms each before the sheet gives up.
    sheet->timeout = std::chrono::milliseconds(200);
    sheet->startDownload(package.tmp.path());
    // Running out of time counts as completion and not as a cancel, so the opening continues with
    // 0 files downloaded.
    ASSERT_TRUE(testsupport::waitUntil([&] { return completed == 1; }, 10000));
    EXPECT_EQ(sheet->progress().downloadedFiles, 0);
    EXPECT_EQ(cancelled, 0);
}

TEST_F(CloudDownloadSheet, EscapeOrCancelDuringTheWaitCancelsOnceAndNeverCompletes)
{
    const QString a = package.file(QStringLiteral("info.json"), Status::notDownloaded);
    sheet->startDownload(package.tmp.path());
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    // sendEvent delivers the key before it returns, so the cancel can be checked without waiting.
    QApplication::sendEvent(sheet.get(), &escape);
    EXPECT_EQ(cancelled, 1);
    EXPECT_TRUE(sheet->progress().isCancelled);
    // Further cancels, by call or by key, must leave the counter at 1.
    sheet->cancelDownload();
    QApplication::sendEvent(sheet.get(), &escape);
    package.items->setState(a, { Status::current, false });
    // Time for about ten polls. A poll still running after the cancel would find the file current
    // by now and wrongly complete.
    testsupport::waitUntil([] { return false; }, 100);
    EXPECT_EQ(cancelled, 1);
    EXPECT_EQ(completed, 0);
}
