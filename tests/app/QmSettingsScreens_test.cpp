#include "app/QmSettingsScreens.h"

#include "SyncHarness.h"
#include "TestSupport.h"
#include "settings/app/QmSettingsWindow.h"
#include "settings/library/LibrarySettingsView.h"
#include "tree/ui/DestinationViewManager.h"
#include "uikit/QmView.h"

#include <QMenu>

#include <gtest/gtest.h>

// The program's sidebar node "settings" shows the library settings of its library, and the menu
// command that opens the application settings window has Ctrl+, (the window itself: settings tests).
TEST(SettingsScreens, TheSettingsNodeShowsTheLibrarySettingsAndTheMenuHasItsShortcut)
{
    qmInstallSettingsScreens();
    testsupport::TempFolder tmp;
    const QString path = tmp.filePath("Books.belvora");
    createLibrary(path);
    auto device = SimDevice::make("screens", QUrl::fromLocalFile(path + "/"), tmp.filePath("support"));
    ASSERT_TRUE(device->open());
    {
        QmView destination;
        DestinationViewManager manager(&destination, device->library(), [] { return qint64(0); });
        manager.setupManager();
        manager.showViewController(ZETreeObject::make(QStringLiteral("settings")));
        auto *controller = qobject_cast<LibrarySettingsViewController *>(manager.settingsViewController());
        ASSERT_NE(controller, nullptr);
        controller->loadView();
        ASSERT_NE(controller->settingsView(), nullptr);
        EXPECT_EQ(controller->settingsView()->selectedTab(), LibrarySettingsTab::general);
        EXPECT_NE(controller->settingsView()->pane(), nullptr);
        manager.cleanup();
    }
    QMenu menu;
    qmAddSettingsMenuItem(&menu);
    ASSERT_EQ(menu.actions().size(), 1);
    EXPECT_EQ(menu.actions().first()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Comma));
    device->close();
}
