#include "app/ZELibraryController.h"

#include "TestSupport.h"
#include "foundation/QmDefaults.h"
#include "foundation/QmOperationQueue.h"
#include "library/ZEBelvoraLibrary.h"
#include "library/ZELibraryModules.h"
#include "library/ui/ZELibraryUi.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QThread>

#include <atomic>

namespace
{
struct Outcome {
    std::shared_ptr<ZEBelvoraLibrary> library;
    std::optional<ZELibraryOpenError> error;
    int calls = 0;
};

class LibraryControllerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        qmInstallLibraryUi();
        a = makeLibrary(QStringLiteral("A.belvora-space"));
        b = makeLibrary(QStringLiteral("B.belvora-space"));
        controller = std::make_unique<ZELibraryController>(&defaults);
        controller->showWelcome = [this] { ++welcomes; };
    }
    void TearDown() override
    {
        release = true;
        controller.reset();
    }
    QUrl makeLibrary(const QString &name)
    {
        const QString path = dir.filePath(name);
        qmCreateLibrary(path);
        return QUrl::fromLocalFile(path);
    }
    Outcome open(const QUrl &url)
    {
        Outcome outcome;
        controller->openDocument(url, false,
            [&outcome](const std::shared_ptr<ZEBelvoraLibrary> &library, bool,
                const std::optional<ZELibraryOpenError> &error) {
                outcome.library = library;
                outcome.error = error;
                ++outcome.calls;
            });
        return outcome;
    }
    QUrl stored() const { return QUrl(defaults.stringValue(ZELibraryController::kLastOpenKey)); }
    bool waitForModules()
    {
        return testsupport::waitUntil([&] {
            const auto library = controller->currentDocument();
            return library && library->importModule();
        }, 30000);
    }

    testsupport::TempFolder dir;
    QmDefaults defaults { dir.filePath(QStringLiteral("settings.ini")) };
    QUrl a, b;
    std::unique_ptr<ZELibraryController> controller;
    int welcomes = 0;
    std::atomic<bool> release { false };
};
} // namespace

TEST_F(LibraryControllerTest, OneLibraryAtATime)
{
    using Code = ZELibraryOpenError::Code;
    const QUrl missing = QUrl::fromLocalFile(dir.filePath(QStringLiteral("gone.belvora-space")));

    Outcome first = open(a);
    ASSERT_TRUE(first.library);
    EXPECT_EQ(first.calls, 1);
    EXPECT_FALSE(first.error);
    EXPECT_EQ(controller->currentlyOpening(), 0);
    EXPECT_EQ(stored(), a);

    // The open library again: closed and read anew.
    Outcome again = open(a);
    ASSERT_TRUE(again.library);
    EXPECT_NE(again.library, first.library);
    EXPECT_EQ(first.library->libraryState(), LibraryState::closed);

    // A folder that cannot be read: the URL stays stored for the next start, nothing is open.
    Outcome failed = open(missing);
    EXPECT_EQ(failed.calls, 1);
    EXPECT_FALSE(failed.library);
    ASSERT_TRUE(failed.error);
    EXPECT_EQ(failed.error->code, Code::failed);
    EXPECT_TRUE(failed.error->cause);
    EXPECT_EQ(stored(), missing);
    EXPECT_FALSE(controller->currentDocument());
    EXPECT_EQ(controller->currentlyOpening(), 0);
    EXPECT_EQ(welcomes, 1); // the program keeps a window

    // A request made while another is under way (here while its window is made; a save alert of the
    // close runs the event loop too) is refused as busy, and an action handed over meanwhile waits
    // for the library that is being opened.
    ASSERT_TRUE(open(b).library);
    std::optional<Outcome> nested;
    std::shared_ptr<ZEBelvoraLibrary> actionRanIn;
    controller->addMenuItems = [&](QMenu *, ZEBelvoraWindowController *) {
        if (nested)
            return;
        nested = open(b);
        EXPECT_EQ(controller->currentlyOpening(), 1);
        controller->openDefaultDocumentAndDisplay(false, [&] { actionRanIn = controller->currentDocument(); });
    };
    Outcome outer = open(a);
    ASSERT_TRUE(outer.library);
    ASSERT_TRUE(nested);
    EXPECT_EQ(nested->calls, 1);
    EXPECT_FALSE(nested->library);
    ASSERT_TRUE(nested->error);
    EXPECT_EQ(nested->error->code, Code::busy);
    EXPECT_EQ(stored(), a);
    EXPECT_FALSE(actionRanIn); // not before the new library has its modules
    ASSERT_TRUE(testsupport::waitUntil([&] { return actionRanIn != nullptr; }, 30000));
    EXPECT_EQ(actionRanIn, outer.library);

    // A library that refuses to close (an import runs) stays the only one open.
    ASSERT_TRUE(waitForModules());
    const auto kept = controller->currentDocument();
    kept->importModule()->importQueue().addOperation([this] {
        while (!release)
            QThread::msleep(5);
    });
    Outcome cancelled = open(b);
    EXPECT_EQ(cancelled.calls, 1);
    EXPECT_FALSE(cancelled.library);
    ASSERT_TRUE(cancelled.error);
    EXPECT_EQ(cancelled.error->code, Code::cancelled);
    EXPECT_EQ(controller->currentDocument(), kept);
    EXPECT_FALSE(kept->isClosingOrClosed());
    EXPECT_EQ(controller->currentlyOpening(), 0);
    EXPECT_EQ(stored(), a);
    EXPECT_FALSE(controller->presentError(*cancelled.error)); // nothing more to show
    release = true;
    EXPECT_TRUE(testsupport::waitUntil([&] { return kept->importModule()->importQueue().operationCount() == 0; }, 30000));

    // Newest first, each library once, the failed one not among them.
    EXPECT_EQ(controller->recentDocumentURLs(), (QList<QUrl> { a, b }));
}

TEST_F(LibraryControllerTest, DefaultLibrary)
{
    // Nothing opened ever: the welcome window, and the action is dropped.
    bool ran = false;
    controller->openDefaultDocumentAndDisplay(true, [&] { ran = true; });
    EXPECT_EQ(welcomes, 1);
    EXPECT_FALSE(controller->currentDocument());

    const struct {
        QList<QUrl> recents; // oldest first
        std::optional<QUrl> stored;
        QUrl opened;
    } cases[] = {
        { {}, a, a },
        { { b }, a, b }, // the recent list beats the stored URL
        { { b, a }, b, a },
    };
    for (const auto &c : cases) {
        controller->closeLibrary(false);
        controller->clearRecentDocuments();
        for (const QUrl &url : c.recents)
            controller->noteNewRecentDocumentURL(url);
        if (c.stored)
            defaults.setString(ZELibraryController::kLastOpenKey, c.stored->toString());
        ran = false;
        std::shared_ptr<ZEBelvoraLibrary> ranIn;
        controller->openDefaultDocumentAndDisplay(false, [&] { ranIn = controller->currentDocument(); });
        ASSERT_TRUE(controller->currentDocument()) << c.opened.toString().toStdString();
        EXPECT_EQ(controller->currentDocument()->fileURL().adjusted(QUrl::StripTrailingSlash), c.opened);
        ASSERT_TRUE(testsupport::waitUntil([&] { return ranIn != nullptr; }, 30000));
        EXPECT_EQ(ranIn, controller->currentDocument());
    }
    EXPECT_EQ(welcomes, 1);

    // With a library open the action runs at once.
    ran = false;
    controller->openDefaultDocumentAndDisplay(false, [&] { ran = true; });
    EXPECT_TRUE(ran);

    // A default library that cannot be opened: the welcome window again, the action dropped.
    controller->closeLibrary(false);
    QDir(a.toLocalFile()).removeRecursively();
    QDir(b.toLocalFile()).removeRecursively();
    defaults.setString(ZELibraryController::kLastOpenKey, a.toString());
    ran = false;
    controller->openDefaultDocumentAndDisplay(false, [&] { ran = true; });
    EXPECT_EQ(welcomes, 2);
    EXPECT_FALSE(ran);
    EXPECT_TRUE(controller->recentDocumentURLs().isEmpty()); // folders that went are not offered
}
