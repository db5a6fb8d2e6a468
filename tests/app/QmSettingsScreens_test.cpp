#include "app/QmSettingsScreens.h"

#include "SyncHarness.h"
#include "TestSupport.h"
#include "settings/app/QmSettingsWindow.h"
#include "settings/library/LibrarySettingsView.h"
#include "tree/ui/DestinationViewManager.h"
#include "foundation/QmDefaults.h"
#include "foundation/QmNotificationCenter.h"
#include "foundation/QmNotificationNames.h"
#include "model/ContactSchema.h"
#include "model/DocumentSchema.h"
#include "platform/objectstore/QmManagedObjectContext.h"
#include "uikit/QmView.h"
#include "uikit/ZELocalization.h"
#include "viewer/info/QmInfoPanel.h"
#include "viewer/info/ZEInfoBank.h"

#include <QMenu>
#include <QMessageBox>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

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

// The SEPA set-up alert's one button leads to the banking tab of the library settings.
TEST(SettingsScreens, TheSepaSetupAlertOpensTheBankingSettings)
{
    qmInstallSettingsScreens();
    testsupport::TempFolder tmp;
    const QString path = tmp.filePath("Books.belvora");
    createLibrary(path);
    auto device = SimDevice::make("screens", QUrl::fromLocalFile(path + "/"), tmp.filePath("support"));
    ASSERT_TRUE(device->open());
    QmDefaults defaults(tmp.filePath("defaults.ini"));
    ZEInfoBank::setDefaults(&defaults);
    QmManagedObjectContext *moc = device->context();
    auto *contact = BaseSchema::qmCreateRecord(moc, ContactSchema::kEntity, {}, QStringLiteral("Payee"));
    contact->setValue(QStringLiteral("iban"), QStringLiteral("DE89370400440532013000"));
    auto *doc = DocumentSchema::qmNewDocument(moc);
    doc->qmSetContact(contact->uid());
    doc->setGross(Decimal(42));
    ASSERT_TRUE(moc->qmSaveAndHandleError());

    QStringList asked;
    QObject observer;
    QmNotificationCenter::defaultCenter().addObserver(qm_shouldSelectTreeNode, &observer,
        [&](const QmNotification &n) { asked << n.userInfo.value(QStringLiteral("node")).toString(); });
    {
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        auto *bank = new ZEInfoBank(&window, device->library());
        layout->addWidget(bank);
        bank->setRepresentedObject(qmDocumentVariant(doc));
        bank->chooseMethod(QStringLiteral("sepa"));
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        QTest::mouseClick(bank->payButton(), Qt::LeftButton);
        auto *alert = window.findChild<QMessageBox *>(QStringLiteral("sepaSetupAlert"));
        ASSERT_NE(alert, nullptr);
        ASSERT_EQ(alert->buttons().size(), 1);
        QAbstractButton *open = alert->buttons().first();
        EXPECT_EQ(open->text(), qmLocalized(QStringLiteral("Open settings")));
        QTest::mouseClick(open, Qt::LeftButton);
        EXPECT_EQ(asked, QStringList { QStringLiteral("settings") });

        // What the sidebar does for the node: the settings view starts on the banking tab.
        QmView destination;
        DestinationViewManager manager(&destination, device->library(), [] { return qint64(0); });
        manager.setupManager();
        manager.showViewController(ZETreeObject::make(QStringLiteral("settings")));
        auto *controller = qobject_cast<LibrarySettingsViewController *>(manager.settingsViewController());
        ASSERT_NE(controller, nullptr);
        controller->loadView();
        ASSERT_NE(controller->settingsView(), nullptr);
        EXPECT_EQ(controller->settingsView()->selectedTab(), LibrarySettingsTab::banking);
        manager.cleanup();
    }
    QmNotificationCenter::defaultCenter().removeObservers(&observer);
    ZEInfoBank::setDefaults(nullptr);
    device->close();
}
