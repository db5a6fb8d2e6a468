#include "library/ZEBelvoraLibrary.h"

#include "LibraryTestSupport.h"
#include "TestSupport.h"
#include "model/BaseSchema.h"
#include "platform/objectstore/QmManagedObjectContext.h"
#include "storage/SyncStatus.h"
#include "sync/QmSyncCommands.h"
#include "sync/QmSyncManager.h"

#include <QDir>
#include <QStandardPaths>

#include <gtest/gtest.h>

namespace
{
bool waitReady(ZEBelvoraLibrary &library)
{
    return testsupport::waitUntil([&] { return library.isReady(); }, 30000);
}
} // namespace

TEST(ZEBelvoraLibrary, OpensBecomesReadyWritesChangesAndReopensWithoutRebuild)
{
    testsupport::TempFolder tmp;
    const QString path = tmp.filePath("Books.belvora-space");
    qmCreateLibrary(path);
    EXPECT_THROW(qmCreateLibrary(path), QmError) << "an existing library is never overwritten";

    QString clientId;
    {
        auto library = ZEBelvoraLibrary::make();
        library->open(QUrl::fromLocalFile(path));
        ASSERT_TRUE(waitReady(*library));
        EXPECT_EQ(currentLibrary(), library);
        auto *doc = BaseSchema::qmCreateRecord(library->moc(), "DocumentSchema", {}, "Invoice");
        doc->setValue("gross", QVariant::fromValue(Decimal(42)));
        ASSERT_TRUE(library->moc()->qmSaveAndHandleError());
        library->moc()->processPendingChanges();
        clientId = library->sync()->localClientId();
        library->close();
        EXPECT_EQ(library->libraryState(), LibraryState::closed);
        EXPECT_EQ(currentLibrary(), nullptr);
    }
    EXPECT_TRUE(QDir(path + "/transactions/" + clientId).exists());

    auto again = ZEBelvoraLibrary::make();
    again->open(QUrl::fromLocalFile(path));
    ASSERT_TRUE(waitReady(*again));
    EXPECT_EQ(again->sync()->localClientId(), clientId) << "a clean close keeps the database: no rebuild";
    EXPECT_EQ(again->moc()->qmCount("DocumentSchema", QmPredicate::truePredicate()), 1);

    // A second program (here: a second object) cannot open the same library on this device.
    auto second = ZEBelvoraLibrary::make();
    try {
        second->open(QUrl::fromLocalFile(path));
        ADD_FAILURE() << "opened twice";
    } catch (const DocumentReadException &e) {
        EXPECT_EQ(e.readError(), DocumentReadError::shouldNotOpen);
    }
    again->close();
}

TEST(ZEBelvoraLibrary, EncryptedLibrariesAskUntilThePasswordIsRightOrCancelled)
{
    testsupport::TempFolder tmp;
    const QString path = tmp.filePath("Secret.belvora-space");
    qmCreateLibrary(path, QStringLiteral("right"));

    auto cancelled = ZEBelvoraLibrary::make();
    int asked = 0;
    EXPECT_THROW(cancelled->open(QUrl::fromLocalFile(path),
                     [&](int attempt) -> std::optional<QString> {
                         asked = attempt;
                         return attempt < 3 ? std::optional<QString>("wrong") : std::nullopt;
                     }),
        DocumentReadException);
    EXPECT_EQ(asked, 3);
    EXPECT_EQ(QDir(path + "/transactions").entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), 1);
    cancelled->close();

    auto library = ZEBelvoraLibrary::make();
    library->open(QUrl::fromLocalFile(path),
        [](int attempt) { return std::optional<QString>(attempt == 1 ? "wrong" : "right"); });
    ASSERT_TRUE(waitReady(*library));
    library->close();
}

TEST(ZEBelvoraLibrary, RejectsFoldersThatAreNoLibrary)
{
    testsupport::TempFolder tmp;
    const struct {
        const char *name;
        QByteArray info;
        DocumentReadError error;
    } cases[] = {
        { "empty", QByteArray(), DocumentReadError::invalidFormat },
        { "foreign", R"({"apiVersion":5,"createDate":1,"workspaceId":"w","workspaceType":"other"})",
            DocumentReadError::invalidFormat },
        { "newer", R"({"apiVersion":6,"createDate":1,"workspaceId":"w","workspaceType":"belvora2"})",
            DocumentReadError::newerVersionRequired },
    };
    for (const auto &c : cases) {
        const QString path = tmp.filePath(c.name);
        QDir().mkpath(path);
        if (!c.info.isEmpty())
            tmp.write(QString(c.name) + "/info.json", c.info);
        auto library = ZEBelvoraLibrary::make();
        try {
            library->open(QUrl::fromLocalFile(path));
            ADD_FAILURE() << c.name;
        } catch (const DocumentReadException &e) {
            EXPECT_EQ(e.readError(), c.error) << c.name;
        } catch (const QmError &e) {
            // Without info.json the storage's own error is the read's error.
            EXPECT_TRUE(c.info.isEmpty()) << c.name << ": " << e.what();
        }
        library->close();
    }
}

TEST(ZEBelvoraLibrary, FullRebuildClosesDeletesLocalDataAndReopensUnderANewClientId)
{
    testsupport::TempFolder tmp;
    const QString path = tmp.filePath("Rebuild.belvora-space");
    qmCreateLibrary(path);
    auto library = ZEBelvoraLibrary::make();
    library->open(QUrl::fromLocalFile(path));
    ASSERT_TRUE(waitReady(*library));
    BaseSchema::qmCreateRecord(library->moc(), "DocumentSchema", {}, "Kept")
        ->setValue("gross", QVariant::fromValue(Decimal(1)));
    ASSERT_TRUE(library->moc()->qmSaveAndHandleError());
    library->moc()->processPendingChanges();
    const QString before = library->sync()->localClientId();

    std::shared_ptr<ZEBelvoraLibrary> reopened;
    qmSetLibraryOpenHook([&](const QUrl &url) {
        reopened = ZEBelvoraLibrary::make();
        reopened->open(url);
    });
    library->doSyncFull();
    EXPECT_EQ(library->libraryState(), LibraryState::closed);
    ASSERT_TRUE(testsupport::waitUntil([&] { return reopened && reopened->isReady(); }, 30000));
    EXPECT_NE(reopened->sync()->localClientId(), before);
    EXPECT_EQ(reopened->moc()->qmCount("DocumentSchema", QmPredicate::truePredicate()), 1)
        << "rebuilt from the log";
    reopened->close();
    qmSetLibraryOpenHook({});
}

TEST(ZEBelvoraLibrary, ARebuildOutlivesTheWindowThatHeldTheLastReference)
{
    testsupport::TempFolder tmp;
    const QString path = tmp.filePath("Held.belvora-space");
    qmCreateLibrary(path);
    auto library = ZEBelvoraLibrary::make();
    library->open(QUrl::fromLocalFile(path));
    ASSERT_TRUE(waitReady(*library));
    // As in the program: the window holds the library and lets go of it when it closes.
    struct HoldingWindow : FakeWindow {
        std::shared_ptr<ZEBelvoraLibrary> held;
        void closeWindow() override { held.reset(); }
    };
    auto window = std::make_shared<HoldingWindow>();
    window->held = library;
    library->addWindowController(window);
    const std::weak_ptr<ZEBelvoraLibrary> weak = library;
    ZEBelvoraLibrary *raw = library.get();
    library.reset();

    std::shared_ptr<ZEBelvoraLibrary> reopened;
    qmSetLibraryOpenHook([&](const QUrl &url) {
        reopened = ZEBelvoraLibrary::make();
        reopened->open(url);
    });
    // Before, the library ended inside its own close and went on there (a crash in the program).
    raw->doSyncFull();
    EXPECT_TRUE(weak.expired()) << "the window's reference was the last one";
    EXPECT_EQ(window->held, nullptr);
    ASSERT_TRUE(testsupport::waitUntil([&] { return reopened && reopened->isReady(); }, 30000));
    reopened->close();
    qmSetLibraryOpenHook({});
}
