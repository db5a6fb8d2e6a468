#include "AssetTestLibrary.h"

#include "assets/AssetInfo.h"
#include "assets/QmAssetCache.h"
#include "foundation/QmCrypto.h"
#include "foundation/QmError.h"
#include "foundation/QmFiles.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <thread>

namespace
{

const QByteArray kAbc = QByteArrayLiteral("abc");
const QString kAbcSum = QStringLiteral("ungWv48Bz-pBQUDeXa4iI7ADYaOWF3qctBD_YfIAFa0");

QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

mode_t modeOf(const QString &path)
{
    struct stat st {
    };
    ::lstat(QFile::encodeName(path).constData(), &st);
    return st.st_mode & 07777;
}

QString folderOf(const QUrl &url)
{
    QString p = url.toLocalFile();
    if (p.endsWith('/'))
        p.chop(1);
    return p;
}

} // namespace

// The first asset of a device, in a plain and an encrypted library: file, number, URL and cache.
TEST(AssetStore, StoresNumberedFilePlainAndSealed)
{
    for (const bool encrypted : { false, true }) {
        SCOPED_TRACE(encrypted ? "encrypted" : "plain");
        testsupport::TempFolder tmp;
        TestAssetLibrary lib(tmp.path(), encrypted ? std::optional<QString>("pw") : std::nullopt);
        const QString url
            = lib.qmAssetStoreInLibrary(kAbc, QStringLiteral("a.pdf"), QStringLiteral("application/pdf"));
        EXPECT_EQ(url, "asset:///" + lib.clientId + "/0/a.pdf?t=application%2Fpdf&s=3&d=" + kAbcSum);
        EXPECT_EQ(lib.assetIndex(), 1);
        const QString file = lib.packagePath("assets/" + lib.clientId + "/1/0.dat");
        const QByteArray stored = fileBytes(file);
        if (encrypted) {
            EXPECT_EQ(stored.size(), 3 + 28);
            EXPECT_EQ(lib.storage()->open(stored), kAbc);
        } else {
            EXPECT_EQ(stored, kAbc);
        }
        EXPECT_EQ(lib.assetCache().data(url).value_or(QByteArray()), kAbc);
    }
}

TEST(AssetStore, SameChecksumAsCurrentStoresNothing)
{
    testsupport::TempFolder tmp;
    TestAssetLibrary lib(tmp.path());
    const QString first
        = lib.qmAssetStoreInLibrary(kAbc, QStringLiteral("a.pdf"), QStringLiteral("application/pdf"));
    // Name and type of the second call do not matter.
    EXPECT_EQ(lib.qmAssetStoreInLibrary(kAbc, QStringLiteral("other"), std::nullopt, first), first);
    EXPECT_EQ(lib.assetIndex(), 1);
    const QString other = lib.qmAssetStoreInLibrary(kAbc, QStringLiteral("a.pdf"), std::nullopt,
        QStringLiteral("asset:///%1/9/x?s=1&d=zz").arg(lib.clientId));
    EXPECT_EQ(assetInfoFromAssetUrl(other)->index, 1);
    EXPECT_EQ(assetInfoFromAssetUrl(other)->type, QStringLiteral("application/octet-stream"));
    EXPECT_TRUE(QFileInfo::exists(lib.packagePath("assets/" + lib.clientId + "/1/1.dat")));
}

// A caller that hashed the bytes already gets the URL the store would make itself, and the same
// shortcut for bytes equal to the current asset.
TEST(AssetStore, KnownChecksumGivesTheSameUrl)
{
    testsupport::TempFolder tmp;
    TestAssetLibrary lib(tmp.path());
    const QString hashed = lib.qmAssetStoreInLibrary(kAbc, QStringLiteral("a.pdf"), QStringLiteral("application/pdf"));
    const QString known = lib.qmAssetStoreInLibrary(kAbc + "d", QStringLiteral("a.pdf"),
        QStringLiteral("application/pdf"), hashed, qmHashString(kAbc + "d"));
    const QString plain = lib.qmAssetStoreInLibrary(kAbc + "d", QStringLiteral("a.pdf"), QStringLiteral("application/pdf"));
    EXPECT_EQ(assetInfoFromAssetUrl(known)->checksum, assetInfoFromAssetUrl(plain)->checksum);
    EXPECT_EQ(assetInfoFromAssetUrl(known)->size, 4);
    EXPECT_EQ(known.section(QLatin1Char('?'), 1), plain.section(QLatin1Char('?'), 1));
    EXPECT_EQ(lib.qmAssetStoreInLibrary(kAbc + "d", std::nullopt, std::nullopt, known, qmHashString(kAbc + "d")), known);
    EXPECT_EQ(lib.assetIndex(), 3);
}

TEST(AssetStore, DistributedPathOfLargeIndex)
{
    testsupport::TempFolder tmp;
    TestAssetLibrary lib(tmp.path());
    lib.localAssetIndex = 12345;
    const QString url = lib.qmAssetStoreInLibrary(kAbc);
    EXPECT_EQ(assetInfoFromAssetUrl(url)->index, 12345);
    EXPECT_EQ(fileBytes(lib.packagePath("assets/" + lib.clientId + "/2/12/345.dat")), kAbc);
}

TEST(AssetStore, MissingSyncOrStorageThrows)
{
    testsupport::TempFolder tmp;
    TestAssetLibrary lib(tmp.path());
    lib.hasStorage = false;
    try {
        (void)lib.qmAssetStoreInLibrary(kAbc);
        FAIL() << "no throw";
    } catch (const QmThrowException &e) {
        EXPECT_EQ(e.message(), QStringLiteral("Storage not available"));
    }
    EXPECT_EQ(lib.assetIndex(), 1); // the number stays used
    lib.hasStorage = true;
    lib.hasSync = false;
    try {
        (void)lib.qmAssetStoreInLibrary(kAbc);
        FAIL() << "no throw";
    } catch (const QmThrowException &e) {
        EXPECT_EQ(e.message(), QStringLiteral("Sync not available"));
    }
    EXPECT_EQ(lib.localAssetIndex, 1);
}

// A stale status that points at a number in use never replaces that file.
TEST(AssetStore, ExistingFileIsNeverReplaced)
{
    testsupport::TempFolder tmp;
    TestAssetLibrary lib(tmp.path());
    const QString taken = lib.packagePath("assets/" + lib.clientId + "/1/0.dat");
    QDir().mkpath(QFileInfo(taken).path());
    QFile f(taken);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("older asset");
    f.close();
    ScopedLogCapture log;
    const QString url = lib.qmAssetStoreInLibrary(kAbc);
    EXPECT_EQ(fileBytes(taken), QByteArray("older asset"));
    EXPECT_EQ(assetInfoFromAssetUrl(url)->index, 1);
    EXPECT_EQ(fileBytes(lib.packagePath("assets/" + lib.clientId + "/1/1.dat")), kAbc);
    EXPECT_TRUE(log->find("#assets asset 0 of").has_value());
}

TEST(AssetStore, ParallelStoresGetDistinctNumbers)
{
    testsupport::TempFolder tmp;
    TestAssetLibrary lib(tmp.path(), QStringLiteral("pw"));
    std::vector<std::thread> threads;
    std::mutex lock;
    QSet<QString> urls;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 15; ++i) {
                const QString url = lib.qmAssetStoreInLibrary(QByteArray::number(t * 100 + i));
                std::lock_guard g(lock);
                urls.insert(url);
            }
        });
    }
    for (auto &th : threads)
        th.join();
    EXPECT_EQ(urls.size(), 90);
    EXPECT_EQ(lib.assetIndex(), 90);
    TestAssetLibrary *p = &lib;
    for (const QString &url : urls) {
        const auto info = assetInfoFromAssetUrl(url).value();
        p->assetCache().removeAll();
        EXPECT_TRUE(p->qmAssetDataForUrl(url).has_value()) << url.toStdString();
    }
}

// Reads verify the checksum; damaged files are reported and never cached; paths stay inside.
TEST(AssetStore, ReadsVerifyAndNeverCache)
{
    for (const bool encrypted : { false, true }) {
        SCOPED_TRACE(encrypted ? "encrypted" : "plain");
        testsupport::TempFolder tmp;
        TestAssetLibrary lib(tmp.path(), encrypted ? std::optional<QString>("pw") : std::nullopt);
        const QByteArray content = QByteArray(5000, 'x') + "end";
        const QString url = lib.qmAssetStoreInLibrary(content, QStringLiteral("doc.pdf"));
        const QString file = lib.packagePath("assets/" + lib.clientId + "/1/0.dat");

        lib.assetCache().removeAll();
        EXPECT_EQ(lib.qmAssetDataForUrl(url).value_or(QByteArray()), content);
        EXPECT_EQ(lib.assetCache().count(), 0); // reading never adds

        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.resize(f.size() - 10));
        f.close();
        ScopedLogCapture log;
        EXPECT_FALSE(lib.qmAssetDataForUrl(url).has_value());
        EXPECT_EQ(lib.assetCache().count(), 0);
        const auto read = lib.readAssetFile(assetInfoFromAssetUrl(url).value());
        EXPECT_EQ(
            read.failure, encrypted ? QmAssetReadFailure::readFailed : QmAssetReadFailure::checksumMismatch);
        EXPECT_TRUE(log->find(encrypted ? "qmAssetDataForUrl: Error reading asset data for: "
                                        : "qmAssetDataForUrl: Checksum mismatch for: ")
                        .has_value());
    }
}

TEST(AssetStore, CachedBytesWinOverDamagedFile)
{
    testsupport::TempFolder tmp;
    TestAssetLibrary lib(tmp.path());
    const QString url = lib.qmAssetStoreInLibrary(kAbc);
    QFile::remove(lib.packagePath("assets/" + lib.clientId + "/1/0.dat"));
    EXPECT_EQ(lib.qmAssetDataForUrl(url).value_or(QByteArray()), kAbc);
}

TEST(AssetStore, UnstorableUrlsResolveToNoFile)
{
    testsupport::TempFolder tmp;
    TestAssetLibrary lib(tmp.path());
    // A file the URL must never reach, just outside the client folders.
    const QString secret = lib.packagePath("assets/x.dat");
    QDir().mkpath(QFileInfo(secret).path());
    QFile f(secret);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(kAbc);
    f.close();
    for (const QString &url : { QStringLiteral("asset:///%2E%2E/1/n?s=3&d=") + kAbcSum,
             QStringLiteral("asset:///") + lib.clientId + QStringLiteral("/-3/n?s=3&d=") + kAbcSum,
             QStringLiteral("asset:///C/0/n?s=3&d=") + kAbcSum }) {
        SCOPED_TRACE(url.toStdString());
        const auto info = assetInfoFromAssetUrl(url);
        ASSERT_TRUE(info.has_value());
        EXPECT_FALSE(lib.assetFilePath(*info).has_value());
        EXPECT_EQ(lib.readAssetFile(*info).failure, QmAssetReadFailure::notStorable);
        EXPECT_FALSE(lib.qmAssetDataForUrl(url).has_value());
        EXPECT_FALSE(lib.tmpAssetFolderUrl(info->clientId, info->index).has_value());
    }
}

TEST(AssetCache, EvictsLeastRecentlyUsedByCountAndCost)
{
    QmAssetCache byCount(3, 1000);
    for (int i = 0; i < 4; ++i)
        byCount.insert(QString::number(i), "x");
    EXPECT_EQ(byCount.count(), 3);
    EXPECT_FALSE(byCount.data("0").has_value());
    (void)byCount.data("1"); // used: survives the next insert
    byCount.insert("4", "x");
    EXPECT_TRUE(byCount.data("1").has_value());
    EXPECT_FALSE(byCount.data("2").has_value());

    QmAssetCache byCost(100, 10);
    byCost.insert("a", QByteArray(6, 'a'));
    byCost.insert("b", QByteArray(6, 'b'));
    EXPECT_FALSE(byCost.data("a").has_value());
    EXPECT_EQ(byCost.totalCost(), 6);
    byCost.insert("huge", QByteArray(11, 'h'));
    EXPECT_FALSE(byCost.data("huge").has_value());
    byCost.insert("b", QByteArray(2, 'b')); // replacing updates the cost
    EXPECT_EQ(byCost.totalCost(), 2);

    const QmAssetCache library;
    EXPECT_EQ(library.countLimit(), 100);
    EXPECT_EQ(library.totalCostLimit(), 209715200);
}

TEST(AssetTmp, FoldersArePrivateAndNamed)
{
    testsupport::TempFolder tmp;
    TestAssetLibrary lib(tmp.path(), QStringLiteral("pw"));
    const QUrl base = lib.computeTmpFolderUrl().value();
    EXPECT_EQ(base.toLocalFile(),
        localTmpFolderUrl().toLocalFile() + localWorkspaceHash(lib.workspaceId, lib.fileURL()) + "/");
    EXPECT_FALSE(QFileInfo::exists(base.toLocalFile()));
    const QUrl folder = lib.createTmpAssetFolder(lib.clientId, 7).value();
    EXPECT_EQ(QFileInfo(folderOf(folder)).fileName(), lib.clientId + "-7");
    for (const QString &p : { folderOf(localTmpFolderUrl()), folderOf(base), folderOf(folder) })
        EXPECT_EQ(modeOf(p), 0700u) << p.toStdString();
    lib.hasSync = false;
    EXPECT_FALSE(lib.computeTmpFolderUrl().has_value());
    EXPECT_FALSE(
        lib.qmAssetLocalFileUrl(QStringLiteral("asset:///%1/0/a?s=1&d=k").arg(lib.clientId)).has_value());
}

TEST(AssetTmp, LocalCopiesNamedPrivateAndReused)
{
    testsupport::TempFolder tmp;
    TestAssetLibrary lib(tmp.path(), QStringLiteral("pw"));
    struct Case {
        QString name, type, expected;
    } cases[] = {
        { "", "application/pdf", "%1.pdf" },
        { "scan.pdf", "application/pdf", "scan.pdf.pdf" },
        { "x/y.txt", "text/plain", "y.txt.txt" },
        { "n", "application/x-belvora-unknown", "n.bin" },
        { "../../evil", "application/pdf", "evil.pdf" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        const QString url = lib.qmAssetStoreInLibrary(kAbc + c.name.toUtf8(), c.name, c.type);
        const auto info = assetInfoFromAssetUrl(url).value();
        const QString copy = lib.qmAssetLocalFileUrl(url).value().toLocalFile();
        EXPECT_EQ(QFileInfo(copy).fileName(), c.expected.arg(info.index));
        EXPECT_EQ(QFileInfo(copy).path(), folderOf(lib.tmpAssetFolderUrl(lib.clientId, info.index).value()));
        EXPECT_EQ(fileBytes(copy), kAbc + c.name.toUtf8());
        EXPECT_EQ(modeOf(copy), 0600u);
    }
    // An existing copy is answered as it is, without reading the library.
    const QString url = lib.qmAssetStoreInLibrary("reuse", "r.pdf", "application/pdf");
    const QString copy = lib.qmAssetLocalFileUrl(url)->toLocalFile();
    QFile f(copy);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("changed");
    f.close();
    lib.hasStorage = false;
    lib.assetCache().removeAll();
    EXPECT_EQ(lib.qmAssetLocalFileUrl(url)->toLocalFile(), copy);
    EXPECT_EQ(fileBytes(copy), QByteArray("changed"));
    lib.hasStorage = true;

    // Emptied on request (the library does so when it opens and closes).
    EXPECT_TRUE(lib.removeTmpFolder());
    EXPECT_FALSE(QFileInfo::exists(copy));
    EXPECT_TRUE(lib.qmAssetLocalFileUrl(url).has_value());
    EXPECT_TRUE(qmRemoveAssetTmpBase());
    EXPECT_FALSE(QFileInfo::exists(localTmpFolderUrl().toLocalFile()));
    EXPECT_TRUE(lib.qmAssetLocalFileUrl(url).has_value()); // made again on demand
}

TEST(AssetTmp, DamagedAssetMakesNoCopy)
{
    testsupport::TempFolder tmp;
    TestAssetLibrary lib(tmp.path());
    const QString url = lib.qmAssetStoreInLibrary(kAbc, "a.pdf", "application/pdf");
    lib.assetCache().removeAll();
    QFile f(lib.packagePath("assets/" + lib.clientId + "/1/0.dat"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("ab");
    f.close();
    EXPECT_FALSE(lib.qmAssetLocalFileUrl(url).has_value());
    QDirIterator it(folderOf(lib.computeTmpFolderUrl().value()), QDir::Files, QDirIterator::Subdirectories);
    EXPECT_FALSE(it.hasNext());
}
