#include "QmSupportActions.h"

#include "QmAboutWindow.h"
#include "QmCrashReporting.h"
#include "foundation/QmLogger.h"
#include "foundation/QmURL.h"
#include "library/ui/ZEBelvoraWindowController.h"
#include "platform/appearance/QmSystemColors.h"
#include "uikit/ZELocalization.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QFileInfo>
#include <QMenu>
#include <QUrl>

void qmShowLogFiles()
{
    const QString current = QmFileLogHandler::shared()->currentFilePath();
    if (current.isEmpty() || !QFileInfo::exists(current))
        return;
    // The file manager selects the file; without one the folder opens.
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"),
        QStringLiteral("/org/freedesktop/FileManager1"), QStringLiteral("org.freedesktop.FileManager1"),
        QStringLiteral("ShowItems"));
    call << QStringList { QUrl::fromLocalFile(current).toString() } << QString();
    const QDBusMessage answer = QDBusConnection::sessionBus().call(call, QDBus::Block, 3000);
    if (answer.type() != QDBusMessage::ReplyMessage)
        qmOpenLocalFile(QFileInfo(current).absolutePath());
}

void qmInstallSupportActions(const QmSupportMenuActions &actions)
{
    qmInstallSupportTexts();
    QmAppearanceMonitor::shared();
    ZEBelvoraWindowController::setMenuExtension([actions](QMenu *help, QWidget *) {
        help->addSeparator();
        const auto add = [help](const QString &key, const QString &name, std::function<void()> run) {
            if (!run)
                return;
            QAction *item = help->addAction(qmLocalized(key));
            item->setObjectName(name);
            QObject::connect(item, &QAction::triggered, help, [run] { run(); });
        };
        add(QStringLiteral("app.menu.support"), QStringLiteral("doShowSupportForm"), actions.showSupportForm);
        add(QStringLiteral("app.menu.openLog"), QStringLiteral("doOpenLogFile"), qmShowLogFiles);
        help->addSeparator();
        add(QStringLiteral("app.menu.checkUpdates"), QStringLiteral("checkForUpdates"), actions.checkForUpdates);
        add(QStringLiteral("app.menu.checkBetaUpdates"), QStringLiteral("checkForBetaUpdates"), actions.checkForBetaUpdates);
        help->addSeparator();
        add(QStringLiteral("app.menu.about"), QStringLiteral("doShowAboutWindow"), [] { QmAboutWindow::showAboutWindow(); });
    });
}
