#include "app/QmSettingsScreens.h"

#include "app/QmSupportActions.h"
#include "foundation/QmDefaults.h"
#include "foundation/QmNotificationCenter.h"
#include "foundation/QmNotificationNames.h"
#include "foundation/QmTypeIdentifiers.h"
#include "platform/ocr/QmTextRecognizer.h"
#include "settings/app/GeneralScreen.h"
#include "settings/app/OcrScreen.h"
#include "settings/app/QmSettingsWindow.h"
#include "settings/library/LibrarySettingsPanes.h"
#include "settings/library/LibrarySettingsView.h"
#include "settings/library/QmSettingsTexts.h"
#include "tree/ui/DestinationViewManager.h"
#include "uikit/ZELocalization.h"
#include "viewer/info/ZEInfoBank.h"

#include <QMenu>
#include <QPointer>

void qmInstallSettingsScreens()
{
    qmInstallSettingsTexts();
    DestinationViewManager::setSettingsFactory(
        [](QObject *library) -> QWidget * { return new LibrarySettingsViewController(library); });
    // The SEPA set-up alert leads to the banking tab, where the debtor's name and IBAN are set.
    ZEInfoBank::setOpenSettingsHandler([](QWidget *) {
        LibrarySettingsView::requestTab(LibrarySettingsTab::banking);
        QmNotificationCenter::defaultCenter().post(
            qm_shouldSelectTreeNode, nullptr, { { QStringLiteral("node"), QStringLiteral("settings") } });
    });
    // The log tab's support button sends the logs along.
    LogSettingsView::setSupportHandler([] { qmShowSupportForm(QmSupportVariant::withLogs); });
    // The updates row (check and beta switch) only while there is a feed to check.
    if (!qmUpdateFeedURL(QmUpdateChannel::release).isEmpty() || !qmUpdateFeedURL(QmUpdateChannel::beta).isEmpty())
        GeneralScreen::setUpdateCheck([](bool beta) { qmCheckForUpdates(beta); });
}

void qmAddSettingsMenuItem(QMenu *menu)
{
    QAction *action = menu->addAction(qmLocalized(QStringLiteral("library.menu.settings")), [] { qmShowAppSettings(); });
    action->setObjectName(QStringLiteral("doShowAppSettings"));
    action->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    action->setMenuRole(QAction::PreferencesRole);
}

QWidget *qmShowAppSettings()
{
    // Made on the first request and kept for the life of the program.
    static QPointer<QmSettingsWindow> window;
    if (!window) {
        window = new QmSettingsWindow(
            makeSettingsPanes(QmDefaults::standard(), qmAvailableRecognitionLanguages()), QmDefaults::standard());
        window->setAttribute(Qt::WA_DeleteOnClose, false);
    }
    window->showSettings();
    return window;
}
