#include "app/ZEAppDelegate.h"

#include "TestSupport.h"
#include "app/ZELibraryController.h"
#include "foundation/QmDefaults.h"
#include "foundation/QmFiles.h"
#include "foundation/QmNotificationCenter.h"
#include "foundation/QmNotificationNames.h"
#include "foundation/QmTypeIdentifiers.h"
#include "library/ZEBelvoraLibrary.h"
#include "library/ui/ZELibraryUi.h"
#include "model/BaseSchema.h"
#include "platform/objectstore/QmManagedObjectContext.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QMimeData>


namespace
{
class AppDelegateTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A support folder of this process alone: quitting removes its "data" and "tmp", which
        // other test processes must keep.
        // Settings of this process alone too: test processes run side by side, and one that turns on
        // the clean-up at quitting or stores a last library must not reach another.
        const QString organisation = QCoreApplication::organizationName();
        QCoreApplication::setOrganizationName(QStringLiteral("%1-delegate").arg(organisation));
        settingsFile = QmDefaults::standardFilePath();
        QmDefaults::standard();
        QCoreApplication::setOrganizationName(organisation);
        applicationName = QCoreApplication::applicationName();
        QCoreApplication::setApplicationName(
            QStringLiteral("%1-delegate-%2").arg(applicationName).arg(QCoreApplication::applicationPid()));
        qmInstallLibraryUi();
        path = dir.filePath(QStringLiteral("Books.belvora-space"));
        qmCreateLibrary(path);
        delegate = std::make_unique<ZEAppDelegate>(service);
        delegate->endProgram = [this] { ++ended; };
    }
    void TearDown() override
    {
        delegate.reset();
        QmDefaults::standard().remove(QStringLiteral("TempFolderCleanup"));
        QmDefaults::standard().remove(ZELibraryController::kLastOpenKey);
        QmDefaults::standard().remove(ZELibraryController::kRecentsKey);
        QDir(qmAppSupportFolder()).removeRecursively();
        QCoreApplication::setApplicationName(applicationName);
        QDir(QFileInfo(settingsFile).path()).removeRecursively();
    }
    std::shared_ptr<ZEBelvoraLibrary> openReady()
    {
        EXPECT_TRUE(delegate->libraryController().openLibrary(path));
        const auto library = delegate->libraryController().currentDocument();
        EXPECT_TRUE(library && testsupport::waitUntil([&] { return library->isReady(); }, 30000));
        return library;
    }

    testsupport::TempFolder dir;
    QString path;
    QmApplicationService service { QStringLiteral("unix:path=/nonexistent/bus") }; // runs alone
    std::unique_ptr<ZEAppDelegate> delegate;
    int ended = 0;
    QString applicationName;
    QString settingsFile;
};
} // namespace

TEST_F(AppDelegateTest, ANotificationClickSelectsItsDocumentOrTheRecentDocuments)
{
    QList<QmNotification> posted;
    QObject observer;
    for (const QString &name : { qm_shouldSelectDocumentByUID, qm_shouldSelectTreeNode })
        QmNotificationCenter::defaultCenter().addObserver(
            name, &observer, [&](const QmNotification &n) { posted.append(n); });

    // The library opens first (the stored one), the selection follows once it is ready.
    QmDefaults::standard().setString(ZELibraryController::kLastOpenKey, QUrl::fromLocalFile(path).toString());
    delegate->handleNotificationResponse({ { QStringLiteral("uid"), QStringLiteral("doc-1") } });
    ASSERT_TRUE(delegate->libraryController().currentDocument());
    ASSERT_TRUE(testsupport::waitUntil([&] { return !posted.isEmpty(); }, 30000));
    EXPECT_TRUE(delegate->libraryController().currentDocument()->isReady());
    EXPECT_EQ(posted[0].name, qm_shouldSelectDocumentByUID);
    EXPECT_EQ(posted[0].userInfo.value(QStringLiteral("uid")).toString(), QStringLiteral("doc-1"));

    // A reminder carries no uid.
    delegate->handleNotificationResponse({ { QStringLiteral("reminder"), true } });
    ASSERT_TRUE(testsupport::waitUntil([&] { return posted.size() == 2; }));
    EXPECT_EQ(posted[1].name, qm_shouldSelectTreeNode);
    EXPECT_EQ(posted[1].userInfo.value(QStringLiteral("node")).toString(), QStringLiteral("filter/recent"));
}

TEST_F(AppDelegateTest, QuittingSavesClosesThenRemovesOwnClipboardDataAndLocalData)
{
    const auto library = openReady();
    ASSERT_TRUE(library);
    // Changed and not saved yet, right before quitting.
    BaseSchema::qmCreateRecord(library->moc(), QStringLiteral("DocumentSchema"), {}, QStringLiteral("Last one"));
    QmDefaults::standard().setBool(QStringLiteral("TempFolderCleanup"), true);
    auto *own = new QMimeData;
    own->setData(QmMimeType::ownPasteboard, "[]");
    QGuiApplication::clipboard()->setMimeData(own);
    const QString data = QDir(qmAppSupportFolder()).filePath(QStringLiteral("data"));
    ASSERT_TRUE(QFileInfo(data).isDir());

    EXPECT_TRUE(delegate->quit(false));
    EXPECT_EQ(ended, 1);
    EXPECT_TRUE(delegate->quit(true)); // once only
    EXPECT_EQ(ended, 1);
    EXPECT_EQ(library->libraryState(), LibraryState::closed);
    EXPECT_FALSE(QFileInfo::exists(data));
    const QMimeData *after = QGuiApplication::clipboard()->mimeData();
    EXPECT_TRUE(!after || !after->hasFormat(QmMimeType::ownPasteboard));

    // The change reached the library's log: a fresh local database is rebuilt with it.
    auto again = ZEBelvoraLibrary::make();
    again->open(QUrl::fromLocalFile(path));
    ASSERT_TRUE(testsupport::waitUntil([&] { return again->isReady(); }, 30000));
    EXPECT_EQ(again->moc()->qmCount(QStringLiteral("DocumentSchema"), QmPredicate::truePredicate()), 1);
    again->close();
}

TEST_F(AppDelegateTest, QuittingLeavesOtherProgramsClipboardAndLocalDataWithoutCleanup)
{
    ASSERT_TRUE(openReady());
    auto *foreign = new QMimeData;
    foreign->setText(QStringLiteral("someone else's"));
    QGuiApplication::clipboard()->setMimeData(foreign);
    EXPECT_TRUE(delegate->quit(false));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("someone else's"));
    EXPECT_TRUE(QFileInfo(QDir(qmAppSupportFolder()).filePath(QStringLiteral("data"))).isDir());
}

TEST_F(AppDelegateTest, ALaterStartWithoutFilesBringsTheLibraryWindowForward)
{
    ASSERT_TRUE(openReady());
    QWidget *window = delegate->libraryController().windowController()->window();
    window->setWindowState(window->windowState() | Qt::WindowMinimized);
    ASSERT_FALSE(delegate->libraryController().hasVisibleLibraryWindow());
    const auto library = delegate->libraryController().currentDocument();
    delegate->handleRequest({}); // Activate
    EXPECT_TRUE(delegate->libraryController().hasVisibleLibraryWindow());
    EXPECT_FALSE(window->isMinimized());
    EXPECT_EQ(delegate->libraryController().currentDocument(), library); // the same library, not reopened
}
