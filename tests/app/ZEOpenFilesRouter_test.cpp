/*
 * Sorts opened files and URLs and checks where each kind ends up: libraries at the opener,
 * own-scheme URLs at the scheme handler, and packages, GrandTotal files and other items at the
 * import target. Files lays out one sample of each kind on disk, and Harness wires a router to
 * recorders in place of a real library. A test calls openFiles or openURLs and then compares what
 * the recorders hold. The harness callbacks answer synchronously, so a result that needs waitUntil
 * was deferred on the router's side of them.
 */
#include "app/shell/ZEOpenFilesRouter.h"
#include "app/shell/ZEURLSchemeHandler.h"

#include "AppShellTestSupport.h"
#include "TestSupport.h"

#include <QDir>

#include <gtest/gtest.h>

namespace
{

using testsupport::TempFolder;

// Sample paths all lie inside dir, so a test keeps its Files object alive for as long as the
// router may still read them.
struct Files {
    TempFolder dir;
    QString library1, library2, pdf, package, grandTotal, handOff, handOffFolder, userHandOff;
    QString oldLibrary, oldPackage, plainFolder, storeFolder;
    Files()
    {
        // The marker file is written first and its parent folder taken as the path, because a
        // library or package is opened by its folder and not by the file inside.
        library1 = QFileInfo(dir.write(QStringLiteral("One.belvora-space/info.json"), "{}")).absolutePath();
        library2 = QFileInfo(dir.write(QStringLiteral("Two/info.json"), "{}")).absolutePath();
        pdf = dir.write(QStringLiteral("a.pdf"), "%PDF-1.4");
        package = QFileInfo(dir.write(QStringLiteral("s.belvora-package/Info.json"), R"({"files":[]})")).absolutePath();
        grandTotal = dir.write(QStringLiteral("g.belvora-import"), "<plist version=\"1.0\"><array/></plist>");
        // This copy and userHandOff carry the same name prefix but lie in different folders, which
        // lets a test show that the name alone does not decide.
        handOff = dir.write(QStringLiteral("handoff/BelvoraMove-1.pdf"), "%PDF-1.4");
        handOffFolder = dir.filePath(QStringLiteral("BelvoraMove-x"));
        QDir().mkpath(handOffFolder);
        userHandOff = dir.write(QStringLiteral("mine/BelvoraMove-2.pdf"), "%PDF-1.4");
        // A version-1 library is known by its store file at the top, whatever its name.
        oldLibrary = QFileInfo(dir.write(QStringLiteral("Old/Database.sqlite"), "SQLite format 3")).absolutePath();
        dir.write(QStringLiteral("Old/Settings.plist"), "<plist/>");
        oldPackage = QFileInfo(dir.write(QStringLiteral("Older.belvora/Database.sqlite"), "SQLite format 3")).absolutePath();
        plainFolder = QFileInfo(dir.write(QStringLiteral("Receipts/b.pdf"), "%PDF-1.4")).absolutePath();
        // Database.sqlite is made as a folder here, so a test for the mere existence of that name
        // would wrongly count Backup as a library.
        storeFolder = dir.filePath(QStringLiteral("Backup"));
        QDir().mkpath(storeFolder + QStringLiteral("/Database.sqlite"));
    }
};

// In this table display is false only for a package alone and for a hand-off copy alone; adding a
// GrandTotal file to the package turns it true.
TEST(OpenFiles, Classification)
{
    Files f;
    struct Case {
        const char *name;
        QStringList paths;
        int libraries;
        int items;
        bool display;
    };
    const Case cases[] = {
        {"two libraries", {f.library1, f.library2}, 2, 0, true},
        {"a package alone", {f.package}, 0, 1, false},
        {"a GrandTotal file after a package", {f.package, f.grandTotal}, 0, 2, true},
        {"a hand-off copy", {f.handOff}, 0, 1, false},
        {"a hand-off folder", {f.handOffFolder}, 0, 1, true},
        {"library and pdf", {f.library1, f.pdf}, 1, 1, true},
        {"a version-1 library without the extension", {f.oldLibrary}, 1, 0, true},
        {"a version-1 library package", {f.oldPackage}, 1, 0, true},
        {"an ordinary folder", {f.plainFolder}, 0, 1, true},
        {"a folder whose Database.sqlite is a folder", {f.storeFolder}, 0, 1, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const ZEOpenClassification sorted = classifyOpenedFiles(c.paths);
        EXPECT_EQ(sorted.libraries.size(), c.libraries);
        EXPECT_EQ(sorted.items.size(), c.items);
        EXPECT_EQ(sorted.display, c.display);
    }
}

// The callbacks capture this, so a Harness must stay where it was built and not be copied. The
// router is declared after target and schemes and is therefore destroyed before the objects it
// points to.
struct Harness {
    FakeImportTarget target;
    ZEURLSchemeHandler schemes;
    ZEOpenFilesRouter router;
    QList<QUrl> opened;
    QList<bool> defaultDisplays;
    QStringList supportShown;
    Harness()
    {
        router.urlSchemes = &schemes;
        schemes.presentSupportForm = [this](const ZESupportRequest &r) { supportShown.append(r.initialBody); };
        router.importTarget = [this]() -> ZEAppImportTarget * { return &target; };
        // Success is reported before openLibrary returns, so the router's follow-up starts while
        // openFiles is still on the stack.
        router.openLibrary = [this](const QUrl &url, bool, std::function<void(bool)> done) {
            opened.append(url);
            done(true);
        };
        // The action runs at once, which is why tests without a library can check the batches
        // straight after the call.
        router.openDefaultLibrary = [this](bool display, std::function<void()> action) {
            defaultDisplays.append(display);
            action();
        };
    }
};

// The last library in the list wins: of One and Two only Two is opened, and the pdf follows as a
// single batch.
TEST(OpenFiles, TwoLibrariesOpenTheSecondAndItemsFollow)
{
    Files f;
    Harness h;
    h.router.openFiles({f.library1, f.library2, f.pdf});
    ASSERT_EQ(h.opened.size(), 1);
    EXPECT_EQ(h.opened[0], QUrl::fromLocalFile(f.library2));
    EXPECT_TRUE(h.target.batches.isEmpty()); // the items come in a later turn
    ASSERT_TRUE(testsupport::waitUntil([&] { return !h.target.batches.isEmpty(); }));
    EXPECT_EQ(h.target.batches[0], QList<QUrl>{QUrl::fromLocalFile(f.pdf)});
}

// The first own-scheme URL takes the whole request: the pdf before it and the second support URL
// after it both have no effect.
TEST(OpenFiles, OwnSchemeURLWinsOverEarlierFiles)
{
    Files f;
    Harness h;
    h.router.openURLs({QUrl::fromLocalFile(f.pdf).toString(), QStringLiteral("belvora://support?body=hi"),
                       QStringLiteral("belvora://support?body=later")});
    EXPECT_EQ(h.supportShown, QStringList{QStringLiteral("hi")});
    EXPECT_TRUE(h.defaultDisplays.isEmpty());
    EXPECT_TRUE(h.target.batches.isEmpty());
}

// Web addresses from the command line or the desktop are imported into the library on screen (the
// import downloads them); other schemes are not opened.
TEST(OpenFiles, WebAddressesAreImported)
{
    Harness h;
    h.router.openURLs({QStringLiteral("https://example.com/a.pdf"), QStringLiteral("ftp://example.com/b.pdf"),
                       QStringLiteral("javascript:alert(1)"), QStringLiteral("http://example.org/bill")});
    // Both accepted addresses share one request for the default library and one batch, in the
    // order given.
    EXPECT_EQ(h.defaultDisplays, QList<bool>{true});
    ASSERT_EQ(h.target.batches.size(), 1);
    EXPECT_EQ(h.target.batches[0], (QList<QUrl>{QUrl(QStringLiteral("https://example.com/a.pdf")),
                                       QUrl(QStringLiteral("http://example.org/bill"))}));
    EXPECT_TRUE(h.target.batchSessions[0].isManualMode);
}

TEST(OpenFiles, OnlyOurHandOffCopiesAreTrashed)
{
    Files f;
    Harness h;
    // Has to be set before openFiles. With handoff listed and mine not, BelvoraMove-1.pdf is
    // marked for the trash, while BelvoraMove-2.pdf is imported but left alone.
    h.router.handOffFolders = {QFileInfo(f.handOff).absolutePath()};
    h.router.openFiles({f.pdf, f.handOff, f.userHandOff, f.handOffFolder});
    ASSERT_EQ(h.target.batches.size(), 1);
    EXPECT_EQ(h.target.batches[0].size(), 4);
    EXPECT_EQ(h.target.batchSessions[0].trashAfterImport, QList<QUrl>{QUrl::fromLocalFile(f.handOff)});
    // One hand-off copy is enough to keep display false, although the hand-off folder alone gives
    // true in Classification.
    EXPECT_EQ(h.defaultDisplays, QList<bool>{false});
}

TEST(OpenFiles, PackagesAndGrandTotalFilesTakeTheirOwnRoute)
{
    Files f;
    Harness h;
    h.router.openFiles({f.package, f.grandTotal, f.pdf});
    // The sample plist holds an empty array, so this 1 counts files handed over, not records.
    EXPECT_EQ(h.target.grandTotal.size(), 1);
    ASSERT_EQ(h.target.batches.size(), 1);
    EXPECT_EQ(h.target.batches[0], QList<QUrl>{QUrl::fromLocalFile(f.pdf)});
    // The three routes share one request for the default library instead of making one each.
    EXPECT_EQ(h.defaultDisplays, QList<bool>{true});
}

// A package's manifest is read on a worker: the GUI thread goes on at once and the items are queued
// on it once the manifest has been checked.
TEST(OpenFiles, APackageIsReadOffTheGuiThreadAndQueuedOnIt)
{
    Files f;
    // Replaces the empty manifest that Files wrote, so that there is one entry to queue.
    f.dir.write(QStringLiteral("s.belvora-package/Info.json"), R"({"note":"n","files":[{"filename":"a.pdf"}]})");
    f.dir.write(QStringLiteral("s.belvora-package/Files/a.pdf"), "%PDF-1.4");
    Harness h;
    h.router.openFiles({f.package});
    EXPECT_TRUE(h.target.singles.isEmpty()) << "nothing is read on the GUI thread";
    ASSERT_TRUE(testsupport::waitUntil([&] { return !h.target.singles.isEmpty(); }, 10000));
    EXPECT_EQ(h.target.singles.size(), 1);
    EXPECT_EQ(h.target.singles[0].url, QUrl::fromLocalFile(f.package + QStringLiteral("/Files/a.pdf")));
    EXPECT_EQ(h.target.singles[0].notes, QStringLiteral("n"));
}

} // namespace
