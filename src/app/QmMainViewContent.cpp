#include "QmMainViewContent.h"
#include "QmWebInstall.h"
#include "web/ui/QmWebScreenView.h"

#include "library/ZEBelvoraLibrary.h"
#include "library/ui/ZEBelvoraWindowController.h"
#include "list/ui/ZEDocumentListViewController.h"
#include "tree/ui/DestinationViewManager.h"
#include "tree/ui/ZEMainSplitViewController.h"

void qmInstallMainViewContent()
{
    ZEBelvoraWindowController::setContentFactory([](const std::shared_ptr<ZEBelvoraLibrary> &library,
                                                     ZEBelvoraWindowController *) -> QWidget * {
        if (!library->moc())
            return nullptr;
        if (qmWebAppReplacesContent())
            return qmMakeWebAppView(library);
        return qmMakeMainView(library.get());
    });
    // The list in the form the "ViewMode" default asks for: 1 the table, otherwise the cards.
    DestinationViewManager::setListFactory([](bool table, QObject *object) -> QWidget * {
        auto *library = qobject_cast<ZEBelvoraLibrary *>(object);
        if (!library || !library->moc())
            return new QWidget;
        auto *list = new ZEDocumentListViewController(library->shared_from_this());
        list->setTableForm(table);
        return list;
    });
}
