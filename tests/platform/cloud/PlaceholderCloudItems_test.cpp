#include "platform/cloud/QmCloudDownloadScan.h"
#include "platform/cloud/QmPlaceholderCloudItems.h"

#include "TestSupport.h"

#include <QFile>

#include <gtest/gtest.h>

namespace
{
using Status = QmCloudDownloadStatus;

// A file with a size and no block on the disk, as a FUSE client shows one it has not fetched.
QString unallocated(const testsupport::TempFolder &tmp, const QString &name, qint64 size)
{
    const QString path = tmp.filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    EXPECT_TRUE(file.resize(size));
    return path;
}

std::optional<Status> statusOf(const QString &path)
{
    QmCloudError error;
    const auto state = QmPlaceholderCloudItems().itemState(path, &error);
    return state ? std::optional(state->status) : std::nullopt;
}
} // namespace

TEST(PlaceholderCloudItems, KnowsVirtualFilesAndUnallocatedFilesAndNothingElse)
{
    testsupport::TempFolder tmp;
    tmp.write(QStringLiteral("here.json"), "{}");
    tmp.write(QStringLiteral("away.pdf.nextcloud"), "");
    tmp.write(QStringLiteral("other.json.owncloud"), "x");
    tmp.write(QStringLiteral("empty.json"), "");
    const QString big = unallocated(tmp, QStringLiteral("big.pdf"), 1 << 20);
    const QString inlineSized = unallocated(tmp, QStringLiteral("tiny.json"), 60);
    struct Case {
        const char *name;
        QString path;
        std::optional<Status> status;
    };
    const Case cases[] = {
        { "a file with its bytes", tmp.filePath(QStringLiteral("here.json")), Status::current },
        { "an empty file", tmp.filePath(QStringLiteral("empty.json")), Status::current },
        { "the virtual file", tmp.filePath(QStringLiteral("away.pdf.nextcloud")), Status::notDownloaded },
        { "the original of a virtual file", tmp.filePath(QStringLiteral("away.pdf")), Status::notDownloaded },
        { "the other client's suffix", tmp.filePath(QStringLiteral("other.json")), Status::notDownloaded },
        { "unallocated bytes", big, Status::notDownloaded },
        { "few bytes without a block (inline data)", inlineSized, Status::current },
        { "nothing there", tmp.filePath(QStringLiteral("gone.json")), std::nullopt },
        { "a folder", tmp.path(), std::nullopt },
    };
    for (const Case &c : cases)
        EXPECT_EQ(statusOf(c.path), c.status) << c.name;

    // The client writes the original, then removes its virtual file.
    tmp.write(QStringLiteral("away.pdf"), "%PDF-1.4");
    EXPECT_EQ(statusOf(tmp.filePath(QStringLiteral("away.pdf"))), Status::notDownloaded);
    ASSERT_TRUE(QFile::remove(tmp.filePath(QStringLiteral("away.pdf.nextcloud"))));
    EXPECT_EQ(statusOf(tmp.filePath(QStringLiteral("away.pdf"))), Status::current);
    EXPECT_EQ(statusOf(tmp.filePath(QStringLiteral("away.pdf.nextcloud"))), Status::current);
}

TEST(PlaceholderCloudItems, AreWhatTheProgramAsksAboutByDefault)
{
    QmCloudItems::setShared(nullptr);
    testsupport::TempFolder tmp;
    tmp.write(QStringLiteral("info.json"), "{}");
    tmp.write(QStringLiteral("assets/a/1.dat.nextcloud"), "");
    EXPECT_FALSE(qmDirectoryNeedsCloudDownload(tmp.path())) << "assets are fetched when shown";
    tmp.write(QStringLiteral("transactions/c/1/0.dat.nextcloud"), "");
    EXPECT_TRUE(qmDirectoryNeedsCloudDownload(tmp.path()));
    EXPECT_EQ(qmCollectFilesNeedingDownload(tmp.path(), *QmCloudItems::shared()),
        QStringList { tmp.filePath(QStringLiteral("transactions/c/1/0.dat.nextcloud")) });
}

TEST(PlaceholderCloudItems, StartsADownloadOnlyForAPlaceholder)
{
    testsupport::TempFolder tmp;
    tmp.write(QStringLiteral("here.json"), "{}");
    const QString big = unallocated(tmp, QStringLiteral("big.pdf"), 1 << 20);
    QmPlaceholderCloudItems items;
    QmCloudError error;
    EXPECT_FALSE(items.startDownloading(tmp.filePath(QStringLiteral("here.json")), &error));
    EXPECT_FALSE(error.message.isEmpty());
    EXPECT_FALSE(items.startDownloading(tmp.filePath(QStringLiteral("gone.json")), &error));
    EXPECT_TRUE(items.startDownloading(big, &error)) << "read once, so that a FUSE client fetches it";

    tmp.write(QStringLiteral("away.pdf.nextcloud"), "");
    QStringList asked;
    bool clientThere = false;
    QmPlaceholderCloudItems withClient([&](const QString &file, QmCloudError *e) {
        asked << file;
        if (!clientThere && e)
            e->message = QStringLiteral("no sync client");
        return clientThere;
    });
    EXPECT_FALSE(withClient.startDownloading(tmp.filePath(QStringLiteral("away.pdf")), &error));
    clientThere = true;
    EXPECT_TRUE(withClient.startDownloading(tmp.filePath(QStringLiteral("away.pdf")), &error));
    EXPECT_TRUE(withClient.startDownloading(tmp.filePath(QStringLiteral("away.pdf.nextcloud")), &error));
    EXPECT_EQ(asked.size(), 2) << "a refused request is asked again, a granted one not at once";
}
