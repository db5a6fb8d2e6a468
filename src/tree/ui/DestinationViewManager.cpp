/*
 * Decides which screen fills the destination view for a selected tree node: the placeholder, the
 * settings or a document list. showViewController() chooses, setDestinationViewController() swaps
 * the widget in, and dispose() ends what is no longer needed. setupManager() must run first, as it
 * makes the placeholder and settings screens that are reused until cleanup(). The list is made on
 * demand and kept from node to node while the view mode stays the same. Lists and the settings
 * screen come from process-wide factories, with built-in fallbacks.
 */
#include "tree/ui/DestinationViewManager.h"

#include "foundation/QmDefaults.h"
#include "foundation/QmLogger.h"
#include "library/ZEBelvoraLibrary.h"
#include "library/ui/ZEPlaceholderViewController.h"
#include "list/ui/ZEDocumentListViewController.h"
#include "uikit/QmView.h"
#include "uikit/QmViewController.h"
#include "uikit/ZELocalization.h"

#include <QGuiApplication>
#include <QLabel>
#include <QVBoxLayout>

namespace
{
// A function-local static is built at first use, so a factory can be installed during static
// initialisation whatever the order. All managers share it.
DestinationViewManager::ListFactory &listFactory()
{
    static DestinationViewManager::ListFactory factory;
    return factory;
}

DestinationViewManager::ScreenFactory &settingsFactory()
{
    static DestinationViewManager::ScreenFactory factory;
    return factory;
}

// Stands in for a screen whose folder installed no factory.
class ZEEmptyScreen : public QmViewController
{
public:
    ZEEmptyScreen(const QString &title, QObject *library)
        : QmViewController(nullptr, library)
    {
        auto *layout = new QVBoxLayout(this);
        auto *label = new QLabel(title, this);
        label->setAlignment(Qt::AlignCenter);
        label->setForegroundRole(QPalette::PlaceholderText);
        layout->addWidget(label);
    }
};
} // namespace

void DestinationViewManager::setListFactory(ListFactory factory)
{
    // Affects lists made from now on; one already in use stays until it is replaced.
    listFactory() = std::move(factory);
}

void DestinationViewManager::setSettingsFactory(ScreenFactory factory)
{
    // Read only in setupManager(), so it has to be installed before that call.
    settingsFactory() = std::move(factory);
}

DestinationViewManager::DestinationViewManager(
    QmView *destinationView, QObject *library, std::function<qint64()> count, QmDefaults *defaults)
    : m_count(std::move(count))
    , m_defaults(defaults ? defaults : &QmDefaults::standard())
{
    // On either early return m_view and m_library both stay unset, and the later methods test for
    // that.
    if (!library) {
        qmLog().warning(QStringLiteral("#tm DestinationViewManager: library is missing"));
        return;
    }
    if (!destinationView) {
        qmLog().warning(QStringLiteral("#tm DestinationViewManager: destination view is missing"));
        return;
    }
    m_view = destinationView;
    m_library = library;
    // Used only when the caller gave no counter. The guarded pointer makes the count 0 once the
    // library is destroyed.
    if (!m_count)
        m_count = [lib = QPointer<QObject>(library)]() -> qint64 {
            auto *library = qobject_cast<ZEBelvoraLibrary *>(lib.data());
            return library ? library->count() : 0;
        };
}

DestinationViewManager::~DestinationViewManager()
{
    cleanup();
}

void DestinationViewManager::setupManager()
{
    if (!m_library) {
        qmLog().warning(QStringLiteral("#tm setupManager: library is missing"));
        return;
    }
    // Both screens are made without a parent widget, so the manager must free them itself in
    // cleanup().
    m_placeholder = new ZEPlaceholderViewController(nullptr, m_library);
    m_settings = settingsFactory()
        ? settingsFactory()(m_library)
        : new ZEEmptyScreen(qmLocalized(QStringLiteral("Library Settings")), m_library);
}

bool DestinationViewManager::hasDocuments() const
{
    return m_library && m_count && m_count() >= 1;
}

void DestinationViewManager::showViewController(const ZETreeObjectPtr &node)
{
    qmLog().debug(QStringLiteral("#mainvc doShowViewController %1")
                      .arg(node ? node->description() : QStringLiteral("nil")));
    if (!node) {
        setDestinationViewController(m_placeholder, true);
        return;
    }
    const QString uid = node->uid();
    // Tested before the document count so that the settings open in an empty library too.
    if (uid == QLatin1String("settings")) {
        setDestinationViewController(m_settings, true);
        return;
    }
    // With no documents, "trash" and "filter/recent" still get a list, while any other uid gets
    // the placeholder.
    if (!hasDocuments() && uid != QLatin1String("trash") && uid != QLatin1String("filter/recent")) {
        setDestinationViewController(m_placeholder, true);
        return;
    }
    if (!m_library) {
        qmLog().warning(QStringLiteral("DestinationViewManager.showViewController: Library is nil"));
        return;
    }
    // Read at each selection, so a changed view mode takes effect with the next node shown.
    const bool table = m_defaults->intValue(QStringLiteral("ViewMode")) == 1;
    if (m_list && m_listIsTable == table) {
        // Passing false keeps m_list set; clearing it would leave nothing to receive the node
        // below.
        setDestinationViewController(m_list, false);
    } else {
        QWidget *list = makeList(table);
        // Must come before m_list is assigned: the call disposes of whatever m_list holds, which
        // has to be the old list and not the new one.
        setDestinationViewController(list, true);
        m_list = list;
        m_listIsTable = table;
    }
    if (auto *documents = qobject_cast<ZEDocumentListViewController *>(m_list.data()))
        documents->setRepresentedObject(node, QGuiApplication::keyboardModifiers());
    else if (auto *screen = qobject_cast<QmViewControllerBase *>(m_list.data()))
        screen->setRepresentedObject(QVariant::fromValue(node));
}

QWidget *DestinationViewManager::makeList(bool table) const
{
    // An installed factory takes precedence. The built-in list needs a library with a context;
    // failing that, a plain titled screen is shown.
    if (listFactory())
        return listFactory()(table, m_library);
    auto *library = qobject_cast<ZEBelvoraLibrary *>(m_library.data());
    if (library && library->moc())
        return new ZEDocumentListViewController(library->shared_from_this());
    return new ZEEmptyScreen(qmLocalized(QStringLiteral("Documents")), m_library);
}

void DestinationViewManager::updatePlaceholder(const ZETreeObjectPtr &node)
{
    const bool placeholderShown = m_destination == m_placeholder;
    // Acts only when the screen contradicts the count. Placeholder shown with 3 documents is true
    // == true, so the node is shown; placeholder with 0 is true == false, and nothing happens.
    if (placeholderShown == hasDocuments())
        showViewController(node);
}

void DestinationViewManager::setDestinationViewController(QWidget *controller, bool clearDocumentListVC)
{
    if (!m_view) {
        qmLog().warning(QStringLiteral("#tm setDestinationViewController: destination view is missing"));
        return;
    }
    if (controller == m_destination)
        return;
    // Remembered before m_list is cleared, as the old list is needed again after the swap.
    QPointer<QWidget> previousList = m_list;
    if (clearDocumentListVC)
        m_list = nullptr;
    // The view hands back what it hosted; the manager keeps owning it.
    m_view->setViewController(controller);
    m_destination = controller;
    // Disposal waits until the view hosts the new controller, so the view isn't left holding a
    // widget that is being torn down.
    if (clearDocumentListVC && previousList && previousList != controller)
        dispose(previousList);
}

void DestinationViewManager::dispose(QWidget *controller)
{
    if (!controller)
        return;
    // Each kind of screen has its own shutdown call, and at most one of them runs.
    if (auto *documents = qobject_cast<ZEDocumentListViewController *>(controller))
        documents->performDeinit();
    else if (auto *screen = qobject_cast<QmViewControllerBase *>(controller))
        screen->endLifecycle();
    // deleteLater() keeps the widget alive until control returns to the event loop, so it is
    // hidden and detached at once. Handlers of its own that are still running can finish.
    controller->hide();
    controller->setParent(nullptr);
    controller->deleteLater();
}

void DestinationViewManager::cleanup()
{
    // The view lets go first, so that nothing disposed of below is still hosted.
    if (m_view)
        m_view->setViewController(nullptr);
    dispose(m_list);
    m_list = nullptr;
    if (m_placeholder)
        m_placeholder->invalidate();
    dispose(m_placeholder);
    dispose(m_settings);
    // Cleared so that a second cleanup(), such as the destructor's, finds nothing left to dispose
    // of.
    m_placeholder = nullptr;
    m_settings = nullptr;
    m_destination = nullptr;
}
