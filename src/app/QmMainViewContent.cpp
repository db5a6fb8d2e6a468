#include "QmMainViewContent.h"

#include "library/ZEBelvoraLibrary.h"
#include "library/ui/ZEBelvoraWindowController.h"
#include "tree/ui/ZEMainSplitViewController.h"

void qmInstallMainViewContent()
{
    ZEBelvoraWindowController::setContentFactory([](const std::shared_ptr<ZEBelvoraLibrary> &library,
                                                     ZEBelvoraWindowController *) -> QWidget * {
        if (!library->moc())
            return nullptr;
        return qmMakeMainView(library.get());
    });
}
