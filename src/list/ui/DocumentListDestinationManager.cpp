/*
 * Picks the widget for the pane beside the list and swaps it into the view. Screens come from one
 * static set of factories, which must be installed before setupManager() runs, since the children
 * are made there. Each later selection change enters at showSelectedViewController(), which turns
 * row count and selection into one child and passes it to host(). tearDown() undoes the setup, so
 * the same manager can be set up again.
 */
#include "list/ui/DocumentListDestinationManager.h"

#include "foundation/QmLogger.h"
#include "library/ZEBelvoraLibrary.h"
#include "library/ui/ZEPlaceholderViewController.h"
#include "list/ZEDocumentArrayController.h"
#include "model/DocumentSchema.h"
#include "platform/objectstore/QmManagedObjectContext.h"
#include "uikit/QmView.h"

namespace
{
DocumentListDestinationManager::Factories &installed()
{
    // A function-local static is built on first use, so setFactories() works however early it is
    // called.
    static DocumentListDestinationManager::Factories f;
    return f;
}
} // namespace

void DocumentListDestinationManager::setFactories(Factories factories)
{
    installed() = std::move(factories);
}

const DocumentListDestinationManager::Factories &DocumentListDestinationManager::factories()
{
    return installed();
}

bool DocumentListDestinationManager::hasScreens()
{
    // An installed `show` alone does not count, because it makes no widget.
    return bool(installed().detail) || bool(installed().dashboard);
}

DocumentListDestinationManager::DocumentListDestinationManager(QmView *destinationView,
    std::shared_ptr<ZEBelvoraLibrary> library, ZEDocumentArrayController *arrayController, QObject *parent)
    : QObject(parent)
{
    // The members are assigned after all three checks. One missing argument therefore leaves the
    // manager without library and array, and setupManager() stops at its own library check.
    if (!library) {
        qmLog().warning(QStringLiteral("#lm DocumentListDestinationManager.init: Library is nil"));
        return;
    }
    if (!arrayController) {
        qmLog().warning(QStringLiteral("#lm DocumentListDestinationManager.init: arrayController is nil"));
        return;
    }
    if (!destinationView) {
        qmLog().warning(QStringLiteral("#lm DocumentListDestinationManager.init: destinationView is nil"));
        return;
    }
    m_view = destinationView;
    m_library = library;
    m_array = arrayController;
}

DocumentListDestinationManager::~DocumentListDestinationManager()
{
    tearDown();
}

void DocumentListDestinationManager::setupManager()
{
    const auto library = m_library.lock();
    if (!library) {
        qmLog().warning(QStringLiteral("#lm DocumentListDestinationManager.setup: Library is nil"));
        return;
    }
    // A second call without tearDown() in between makes no new children and just refreshes what is
    // shown.
    if (!m_setUp) {
        m_setUp = true;
        const Factories &f = installed();
        if (f.detail)
            m_detail = f.detail(library);
        m_placeholder = new ZEPlaceholderViewController(nullptr, library.get());
        if (f.dashboard)
            m_dashboard = f.dashboard(library, m_array);
        m_blank = new QWidget;
    }
    showSelectedViewController();
}

void DocumentListDestinationManager::showSelectedViewController()
{
    if (!m_array) {
        qmLog().warning(QStringLiteral("#lm arrayController?.activeRecords.count is nil"));
        return;
    }
    if (!m_setUp)
        return;
    const int rows = m_array->rowCount();
    const QStringList selected = m_array->selectedUids();
    // The row count is tested first, so an empty list shows the placeholder whatever the selection
    // says.
    if (rows == 0) {
        // The import hint is for a library without documents, not for an empty trash or filter.
        if (auto *placeholder = qobject_cast<ZEPlaceholderViewController *>(m_placeholder.data())) {
            const auto library = m_library.lock();
            QmManagedObjectContext *moc = library ? library->moc() : nullptr;
            placeholder->setLibraryEmpty(!moc || moc->qmCount(DocumentSchema::kEntity, QmKey("deleted_").isNotTrue()) == 0);
        }
        host(m_placeholder, Shown::EmptyState);
    } else if (selected.size() == 1) {
        const QList<DocumentSchema *> docs = m_array->records(selected);
        if (!m_detail || docs.isEmpty()) {
            if (!m_detail)
                host(m_blank, Shown::Detail);
            else
                qmLog().warning(QStringLiteral("#lm detailViewController is nil or no selected document"));
            return;
        }
        host(m_detail, Shown::Detail);
        // After hosting, so a detail view already on screen switches to the new document.
        if (installed().show)
            installed().show(m_detail, docs.first());
    } else {
        host(m_dashboard ? m_dashboard.data() : m_blank.data(), Shown::Dashboard);
    }
}

void DocumentListDestinationManager::host(QWidget *controller, Shown what)
{
    // Set before the early return, because the wanted state can change while the widget stays.
    // Without factories, going from one to two selected rows keeps m_blank but turns Detail into
    // Dashboard.
    m_shown = what;
    if (!m_view || !controller || m_view->viewController() == controller)
        return;
    QWidget *previous = m_view->setViewController(controller);
    // A detail view out of sight lets go of its document.
    if (previous && previous == m_detail && installed().show)
        installed().show(m_detail, nullptr);
    Q_UNUSED(previous); // the manager keeps owning its children
}

void DocumentListDestinationManager::tearDown()
{
    // The view is emptied first, so it no longer points at a child that is about to go.
    if (m_view)
        m_view->setViewController(nullptr);
    // The document is released now, since deleteLater() destroys the detail view only when control
    // is back in the event loop.
    if (m_detail && installed().show)
        installed().show(m_detail, nullptr);
    // Clearing the parent takes the child out of the view's ownership, so the view's own
    // destruction cannot delete it first.
    for (QPointer<QWidget> *child : { &m_detail, &m_placeholder, &m_dashboard, &m_blank }) {
        if (*child) {
            (*child)->hide();
            (*child)->setParent(nullptr);
            (*child)->deleteLater();
        }
        *child = nullptr;
    }
    m_setUp = false;
    m_shown = Shown::Nothing;
}
