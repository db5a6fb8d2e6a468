#include "QmInfoSidebarDock.h"

#include "library/ZEBelvoraLibrary.h"
#include "list/ZEDocumentArrayController.h"
#include "list/ui/ZEDocumentListViewController.h"
#include "model/DocumentSchema.h"
#include "tree/ui/DestinationViewManager.h"
#include "viewer/info/QmInfoPanel.h"
#include "viewer/info/ZEInfoViewController.h"

#include <QDockWidget>
#include <QMainWindow>
#include <QPointer>

namespace
{
ZEInfoViewController *sidebarFor(ZEDocumentListViewController *list)
{
    auto *window = qobject_cast<QMainWindow *>(list->window());
    if (!window)
        return nullptr;
    auto *dock = window->findChild<QDockWidget *>(QStringLiteral("infoDock"), Qt::FindDirectChildrenOnly);
    if (!dock) {
        dock = new QDockWidget(window);
        dock->setObjectName(QStringLiteral("infoDock"));
        dock->setWindowTitle(QObject::tr("Info"));
        dock->setFeatures(QDockWidget::DockWidgetMovable | QDockWidget::DockWidgetClosable);
        dock->setWidget(new ZEInfoViewController(dock, nullptr));
        window->addDockWidget(Qt::RightDockWidgetArea, dock);
    }
    return qobject_cast<ZEInfoViewController *>(dock->widget());
}

void showSelection(ZEDocumentListViewController *list)
{
    ZEInfoViewController *sidebar = sidebarFor(list);
    if (!sidebar)
        return;
    QPointer<ZEDocumentListViewController> guard(list);
    sidebar->setConfirmHandler([guard](DocumentSchema *, bool paid) {
        if (!guard)
            return;
        if (paid)
            guard->doConfirmAndPaid(nullptr);
        else
            guard->doConfirm(nullptr);
    });
    const QList<DocumentSchema *> docs = list->selectedDocs();
    sidebar->setRepresentedObject(docs.size() == 1 ? qmDocumentVariant(docs.first()) : QVariant());
}
} // namespace

void qmConnectInfoSidebar(ZEDocumentListViewController *list)
{
    QObject::connect(list->arrayController(), &ZEDocumentArrayController::selectionDidUpdate, list,
        [list] { showSelection(list); });
}

void qmInstallInfoSidebarDock()
{
    DestinationViewManager::setListFactory([](bool, QObject *libraryObject) -> QWidget * {
        auto *library = qobject_cast<ZEBelvoraLibrary *>(libraryObject);
        if (!library || !library->moc())
            return nullptr;
        auto *list = new ZEDocumentListViewController(library->shared_from_this());
        qmConnectInfoSidebar(list);
        return list;
    });
}
