/*
 * Fills the main area while the view is visible and keeps it in step with the sidebar's selection.
 * setupViewVisible() builds a DestinationViewManager, subscribes to two notifications and shows
 * the current node; removeObservers() undoes all of it, on hiding and on destruction. A node
 * arrives by notification or by a direct call to doShowViewControllerFor(), and both paths end in
 * the manager. While the view is hidden there is no manager, and such calls do nothing.
 */
#include "tree/ui/ZEContentViewController.h"

#include "foundation/QmLogger.h"
#include "foundation/QmNotificationCenter.h"
#include "foundation/QmNotificationNames.h"
#include "tree/ui/DestinationViewManager.h"
#include "uikit/QmView.h"

#include <QHideEvent>
#include <QTimer>
#include <QVBoxLayout>

ZEContentViewController::ZEContentViewController(
    QObject *library, std::function<ZETreeObjectPtr()> selectedNode, QmDefaults *defaults, QWidget *parent)
    : QmViewController(parent, library)
    , m_selectedNode(std::move(selectedNode))
    , m_defaults(defaults)
{
    setObjectName(QStringLiteral("content-vc"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_destinationView = new QmView(this);
    m_destinationView->setObjectName(QStringLiteral("destinationView"));
    layout->addWidget(m_destinationView);
}

ZEContentViewController::~ZEContentViewController()
{
    // Called here because a base class destructor can no longer reach this class's overrides.
    removeObservers();
    qmLog().debug(QStringLiteral("#deinit ZEContentViewController"));
}

void ZEContentViewController::setupViewVisible()
{
    if (!library()) {
        qmLog().warning(QStringLiteral("addObservers: Library is nil"));
        return;
    }
    // m_count is handed over at this point, so a provider set later takes effect the next time the
    // view is shown.
    m_manager = std::make_unique<DestinationViewManager>(m_destinationView, library(), m_count, m_defaults);
    m_manager->setupManager();
    auto &center = QmNotificationCenter::defaultCenter();
    center.addObserver(qm_didUpdateTreeNodeSelection, this, [this](const QmNotification &n) {
        auto *node = qobject_cast<ZETreeObject *>(n.object.data());
        const ZETreeObjectPtr selected = m_selectedNode ? m_selectedNode() : nullptr;
        // Another window's sidebar, or a lost selection: the main area keeps what it shows.
        if (node && selected.get() == node)
            doShowViewControllerFor(selected);
    });
    center.addObserver(qm_didChangeDocumentCount, this, [this](const QmNotification &) {
        // The library recounts on the same check that led to this post; decide once it has.
        QTimer::singleShot(0, this, [this] { doUpdatePlaceholder(); });
    });
    // Catches up with a selection made before anything was observed here. Without a selected node
    // the manager gets null and shows its placeholder.
    doShowViewControllerFor(m_selectedNode ? m_selectedNode() : nullptr);
}

void ZEContentViewController::cleanupViewVisible()
{
    removeObservers();
}

void ZEContentViewController::hideEvent(QHideEvent *event)
{
    if (event->spontaneous())
        return; // a minimised window keeps its main area
    QmViewController::hideEvent(event);
}

void ZEContentViewController::removeObservers()
{
    // The observers go first, so no notification can reach a manager that is being emptied. A
    // second call finds no manager and changes nothing.
    QmNotificationCenter::defaultCenter().removeObservers(this);
    if (m_manager)
        m_manager->cleanup();
    m_manager.reset();
}

void ZEContentViewController::doShowViewControllerFor(const ZETreeObjectPtr &node)
{
    if (m_manager)
        m_manager->showViewController(node);
}

void ZEContentViewController::doUpdatePlaceholder()
{
    if (m_manager)
        m_manager->updatePlaceholder(m_selectedNode ? m_selectedNode() : nullptr);
}
