/*
 * Wires the PDF viewer into the document list by registering factories that the list and the
 * viewer call later, when they need a detail view or an info sidebar. Confirming in the sidebar
 * travels back up the widget tree to the list around it.
 */
#include "QmViewerInstall.h"

#include "library/ZEBelvoraLibrary.h"
#include "list/ui/DocumentListDestinationManager.h"
#include "list/ui/ZEDocumentListViewController.h"
#include "model/DocumentSchema.h"
#include "viewer/ZEPDFDetailViewController.h"
#include "viewer/ZEViewerTexts.h"
#include "viewer/info/ZEBankPayment.h"
#include "viewer/info/ZEInfoViewController.h"

#include <QPointer>

void qmInstallViewer()
{
    qmInstallViewerTexts();
    // Known before the first document is shown, as a rule.
    (void)qmPaymentMethodsOrLater();
    ZEPDFDetailViewController::setInfoSidebarFactory([](QObject *library, QWidget *parent) -> QWidget * {
        auto *info = new ZEInfoViewController(parent, library);
        // The handler may be called after the sidebar is gone; guard is then null and the loop
        // below does nothing.
        QPointer<ZEInfoViewController> guard(info);
        // The sidebar sits inside the list's pane: the list it is shown in confirms and moves on.
        info->setConfirmHandler([guard](DocumentSchema *, bool paid) {
            // Searched on each confirmation rather than once at creation, so the list around the
            // sidebar at that moment is used. The nearest one wins; without one nothing happens.
            for (QWidget *w = guard; w; w = w->parentWidget())
                if (auto *list = qobject_cast<ZEDocumentListViewController *>(w)) {
                    if (paid)
                        list->doConfirmAndPaid(nullptr);
                    else
                        list->doConfirm(nullptr);
                    return;
                }
        });
        return info;
    });
    // Changes a copy and sets it back, so factories other than these two keep their values.
    DocumentListDestinationManager::Factories factories = DocumentListDestinationManager::factories();
    // Created without a parent: the caller has to place the widget and take ownership.
    factories.detail = [](const std::shared_ptr<ZEBelvoraLibrary> &library) -> QWidget * {
        return new ZEPDFDetailViewController(nullptr, library.get());
    };
    // No document becomes an invalid QVariant, not one holding a null pointer. Other kinds of
    // detail widget are ignored.
    factories.show = [](QWidget *detail, DocumentSchema *document) {
        if (auto *controller = qobject_cast<ZEPDFDetailViewController *>(detail))
            controller->setRepresentedObject(document ? QVariant::fromValue<QmManagedObject *>(document) : QVariant());
    };
    DocumentListDestinationManager::setFactories(std::move(factories));
}
