#include "DocumentTestEnv.h"

#include "assets/AssetInfo.h"
#include "assets/QmAssetLoader.h"
#include "foundation/QmNotificationCenter.h"
#include "platform/cloud/QmFakeCloudItems.h"
#include "platform/cloud/QmPlaceholderCloudItems.h"

#include <QCoreApplication>
#include <QFile>

#include <gtest/gtest.h>

#include <cstdio>

namespace
{

struct CloudEnv : DocumentTestEnv {
    std::shared_ptr<QmFakeCloudItems> cloud = std::make_shared<QmFakeCloudItems>();
    DocumentSchema *doc = nullptr;
    QString url;
    QString file;
    QByteArray bytes = QByteArrayLiteral("%PDF-1.7 cloud bytes");

    CloudEnv()
    {
        QmCloudItems::setShared(cloud);
        doc = newDocument();
        url = library->qmAssetStoreInLibrary(
            bytes, QStringLiteral("c.pdf"), QStringLiteral("application/pdf"));
        library->assetCache().removeAll(); // as when another device stored it
        doc->setValue("asset", url);
        file = library->assetFilePath(assetInfoFromAssetUrl(url).value()).value();
    }
    ~CloudEnv()
    {
        stopDownloadWatcher(url);
        qmSetAssetDownloadTimeoutMs(30000);
    }
    void touch() const
    {
        // An attribute change, as when the cloud agent finishes a download.
        QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);
        QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner);
    }
};

} // namespace

TEST(AssetLoader, ReadsAreVerifiedAndFailuresToldToTheUser)
{
    DocumentTestEnv env;
    DocumentSchema *doc = env.newDocument();
    EXPECT_FALSE(qmAssetData(*doc).has_value()); // no asset
    const QByteArray bytes(3000, 'p');
    const QString url = env.library->qmAssetStoreInLibrary(bytes, QStringLiteral("p.pdf"));
    doc->setValue("asset", url);
    EXPECT_EQ(qmAssetData(*doc).value_or(QByteArray()), bytes); // from the cache
    env.library->assetCache().removeAll();
    EXPECT_EQ(qmAssetDataLazy(*doc).value_or(QByteArray()), bytes); // from the file, no cloud item

    const QString file = env.library->assetFilePath(assetInfoFromAssetUrl(url).value()).value();
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.resize(100)); // truncated
    f.close();
    struct Case {
        std::function<void()> damage;
        QString assetUrl;
        const char *message;
        const char *anchor;
    } cases[] = {
        { [] {}, url, "Checksum mismatch for asset: ", "errchecksum" },
        { [&] { QFile::remove(file); }, url, "Error reading data for asset: ", "errnotfound" },
        { [] {}, QStringLiteral("asset:///C?s=1&d=k"), "Invalid asset info for asset: ", nullptr },
        { [] {}, QStringLiteral("asset:///%2E%2E/0/n?s=1&d=k"),
            "Error reading asset data for asset: ", "errnotfound" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        c.damage();
        ScopedLogCapture log;
        EXPECT_FALSE(qmAssetToData(c.assetUrl, false).has_value());
        const auto record = log->find(c.message);
        ASSERT_TRUE(record.has_value());
        EXPECT_EQ(record->level, QmLogLevel_userWarn);
        if (c.anchor)
            EXPECT_TRUE(record->context.endsWith(QStringLiteral("#") + c.anchor))
                << record->context.toStdString();
        EXPECT_EQ(env.library->assetCache().count(), 0);
    }
    qmSetCurrentAssetLibrary(nullptr);
    EXPECT_FALSE(qmAssetToData(url, false).has_value());
}

TEST(AssetLoader, PlaceholderDownloadsAndBecomesAvailable)
{
    CloudEnv env;
    env.cloud->setState(env.file, { QmCloudDownloadStatus::notDownloaded, false });
    // An eager read starts nothing and reads the file as usual.
    EXPECT_EQ(qmAssetData(*env.doc).value_or(QByteArray()), env.bytes);
    EXPECT_TRUE(env.cloud->downloadRequests().isEmpty());

    int changes = 0;
    QObject context;
    QmNotificationCenter::defaultCenter().addObserver(
        qm_assetDidChange, &context, [&](const QmNotification &n) {
            if (n.userInfo.value("assetUrl").toString() == env.url)
                ++changes;
        });
    ScopedLogCapture log;
    EXPECT_FALSE(qmAssetDataLazy(*env.doc).has_value());
    EXPECT_EQ(qmAssetLoadingState(*env.doc), QmAssetLoadingState::loading);
    EXPECT_EQ(env.cloud->downloadRequests(), QStringList { env.file });
    EXPECT_TRUE(log->find("Asset needs iCloud download: " + env.url).has_value());
    EXPECT_TRUE(log->find("Started iCloud download for: ").has_value());
    EXPECT_TRUE(qmIsDownloadWatched(env.url));

    env.touch(); // still downloading: the watch goes on
    QCoreApplication::processEvents();
    EXPECT_EQ(qmAssetLoadingState(*env.doc), QmAssetLoadingState::loading);

    // The agent replaces the placeholder by a new file: the watch follows the path.
    const QByteArray stored = [&] {
        QFile f(env.file);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    {
        QFile part(env.file + ".part");
        ASSERT_TRUE(part.open(QIODevice::WriteOnly));
        part.write(stored);
    }
    ASSERT_EQ(::rename(QFile::encodeName(env.file + ".part").constData(), QFile::encodeName(env.file).constData()), 0);
    testsupport::waitUntil([] { return false; }, 100);
    EXPECT_EQ(qmAssetLoadingState(*env.doc), QmAssetLoadingState::loading);

    env.cloud->setState(env.file, { QmCloudDownloadStatus::current, false });
    env.touch();
    ASSERT_TRUE(
        testsupport::waitUntil([&] { return qmAssetLoadingState(*env.doc) == QmAssetLoadingState::idle; }));
    EXPECT_EQ(changes, 1);
    EXPECT_FALSE(qmIsDownloadWatched(env.url));
    EXPECT_EQ(qmAssetDataLazy(*env.doc).value_or(QByteArray()), env.bytes);
}

TEST(AssetLoader, RunningDownloadIsWatchedAndTimesOut)
{
    CloudEnv env;
    qmSetAssetDownloadTimeoutMs(150);
    env.cloud->setState(env.file, { QmCloudDownloadStatus::downloaded, true });
    EXPECT_FALSE(qmAssetDataLazy(*env.doc).has_value());
    EXPECT_TRUE(env.cloud->downloadRequests().isEmpty()); // already running: not started again
    EXPECT_TRUE(qmIsDownloadWatched(env.url));
    EXPECT_FALSE(qmAssetDataLazy(*env.doc).has_value()); // replaces the watch
    ScopedLogCapture log;
    ASSERT_TRUE(
        testsupport::waitUntil([&] { return qmAssetLoadingState(*env.doc) == QmAssetLoadingState::failed; }));
    EXPECT_TRUE(log->find("iCloud download timeout for asset: " + env.url).has_value());
    EXPECT_FALSE(qmIsDownloadWatched(env.url));
    // A retry starts over.
    EXPECT_FALSE(qmAssetDataLazy(*env.doc).has_value());
    EXPECT_EQ(qmAssetLoadingState(*env.doc), QmAssetLoadingState::loading);
    // A completed download is not failed by its timer afterwards.
    env.cloud->setState(env.file, { QmCloudDownloadStatus::current, false });
    checkDownloadComplete(env.file, env.url);
    testsupport::waitUntil([] { return false; }, 400);
    EXPECT_EQ(qmAssetLoadingState(*env.doc), QmAssetLoadingState::idle);
}

TEST(AssetLoader, StatesBelongToTheUrlText)
{
    CloudEnv env;
    DocumentSchema *none = env.newDocument();
    setQmAssetLoadingState(*none, QmAssetLoadingState::failed);
    EXPECT_EQ(qmAssetLoadingState(*none), QmAssetLoadingState::idle);
    DocumentSchema *twin = env.newDocument();
    twin->setValue("asset", env.url);
    setQmAssetLoadingState(*env.doc, QmAssetLoadingState::failed);
    EXPECT_EQ(qmAssetLoadingState(*twin), QmAssetLoadingState::failed);
    // A successful read ends the failed state.
    EXPECT_TRUE(qmAssetData(*twin).has_value());
    EXPECT_EQ(qmAssetLoadingState(*env.doc), QmAssetLoadingState::idle);
}

TEST(AssetLoader, ProviderErrorsFallBackToAnOrdinaryRead)
{
    CloudEnv env;
    env.cloud->setStateError(env.file, "no provider");
    ScopedLogCapture log;
    EXPECT_EQ(qmAssetDataLazy(*env.doc).value_or(QByteArray()), env.bytes);
    EXPECT_TRUE(log->find("Not an iCloud file or error checking status: no provider").has_value());
    env.cloud->removeItem(env.file);
    env.cloud->setState(env.file, { QmCloudDownloadStatus::notDownloaded, false });
    env.cloud->setRefuseDownloads(true);
    EXPECT_EQ(qmAssetDataLazy(*env.doc).value_or(QByteArray()), env.bytes);
    EXPECT_EQ(qmAssetLoadingState(*env.doc), QmAssetLoadingState::idle);
}

TEST(AssetLoader, AVirtualFileOfASyncClientIsShownOnceItsOriginalArrives)
{
    CloudEnv env;
    QStringList asked;
    QmCloudItems::setShared(std::make_shared<QmPlaceholderCloudItems>([&](const QString &file, QmCloudError *) {
        asked << file;
        return true;
    }));
    const QByteArray stored = [&] {
        QFile f(env.file);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    ASSERT_TRUE(QFile::rename(env.file, env.file + ".nextcloud"));
    int changes = 0;
    QObject context;
    QmNotificationCenter::defaultCenter().addObserver(
        qm_assetDidChange, &context, [&](const QmNotification &n) {
            if (n.userInfo.value("assetUrl").toString() == env.url)
                ++changes;
        });
    EXPECT_FALSE(qmAssetDataLazy(*env.doc).has_value());
    EXPECT_EQ(qmAssetLoadingState(*env.doc), QmAssetLoadingState::loading);
    EXPECT_FALSE(qmAssetDataLazy(*env.doc).has_value());
    EXPECT_EQ(asked, QStringList { env.file + ".nextcloud" }) << "the client is asked once";

    {
        QFile arrived(env.file);
        ASSERT_TRUE(arrived.open(QIODevice::WriteOnly));
        arrived.write(stored);
    }
    ASSERT_TRUE(QFile::remove(env.file + ".nextcloud"));
    ASSERT_TRUE(
        testsupport::waitUntil([&] { return qmAssetLoadingState(*env.doc) == QmAssetLoadingState::idle; }));
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(qmAssetDataLazy(*env.doc).value_or(QByteArray()), env.bytes);
}
