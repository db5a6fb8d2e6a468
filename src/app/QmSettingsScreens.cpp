#include "app/QmSettingsScreens.h"

#include "settings/library/LibrarySettingsView.h"
#include "settings/library/QmSettingsTexts.h"
#include "tree/ui/DestinationViewManager.h"
#include "uikit/ZELocalization.h"

#include <QMenu>

void qmInstallSettingsScreens()
{
    qmInstallSettingsTexts();
    DestinationViewManager::setSettingsFactory(
        [](QObject *library) -> QWidget * { return new LibrarySettingsViewController(library); });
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
    return nullptr;
}
