/*
 * Builds the library window's main view in one of two layouts, each pairing a sidebar with a
 * content pane. The sidebar holds the selection: the content pane gets a function that asks it for
 * the selected node, and the sidebar gets a callback that makes the content pane show a node. The
 * split layout also passes window commands on to its sidebar. qmMakeMainView() picks the layout.
 */
#include "tree/ui/ZEMainSplitViewController.h"

#include "foundation/QmDefaults.h"
#include "foundation/QmLogger.h"
#include "library/ZEBelvoraLibrary.h"
#include "tree/ui/ZEContentViewController.h"
#include "tree/ui/ZESidebarViewController.h"
#include "tree/ui/ZETreeController.h"
#include "uikit/ZESplitView.h"

#include <QHBoxLayout>
#include <QSplitter>

namespace
{
// Both panes ask the one sidebar which node is selected.
void connectPanes(ZESidebarViewController *sidebar, ZEContentViewController *content)
{
    // The callback is stored in the sidebar and may outlast the content pane; the pointer is then
    // null and the call does nothing.
    QPointer<ZEContentViewController> pane(content);
    sidebar->showViewControllerFor = [pane](const ZETreeObjectPtr &node) {
        if (pane)
            pane->doShowViewControllerFor(node);
    };
}

std::function<ZETreeObjectPtr()> selectedNodeOf(ZESidebarViewController *sidebar)
{
    // Held weakly for the same reason in the other direction: once the sidebar is gone, the
    // content pane is told that no node is selected.
    QPointer<ZESidebarViewController> s(sidebar);
    return [s]() -> ZETreeObjectPtr { return s ? s->treeController()->selectedNodePtr() : nullptr; };
}
} // namespace

ZEMainSplitViewController::ZEMainSplitViewController(
    ZEBelvoraLibrary *library, QmDefaults *defaults, QWidget *parent)
    : QmViewController(parent, library)
{
    setObjectName(QStringLiteral("mainSplitView"));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_split = new ZESplitView(Qt::Horizontal, this);
    layout->addWidget(m_split);
    // Without a library no panes are made and m_sidebar stays null, which is why the forwarders
    // and validateAction() test it.
    if (!library) {
        qmLog().error(QStringLiteral("#split viewDidLoad: Library is nil"));
        return;
    }
    // The sidebar has to come first, as the content pane's constructor takes a function bound to
    // it.
    m_sidebar = new ZESidebarViewController(library, false, defaults);
    m_content = new ZEContentViewController(library, selectedNodeOf(m_sidebar), defaults);
    connectPanes(m_sidebar, m_content);
    m_split->addWidget(m_sidebar);
    m_split->addWidget(m_content);
    m_split->setLimits(200, 400, 400, 0);
    m_sidebar->setMinimumWidth(200);
    m_sidebar->setMaximumWidth(400);
    m_content->setMinimumWidth(400);
    m_split->setSizes({ 240, 760 });
    m_split->setAutosaveName(QStringLiteral("ZEMainViewController"), defaults);
}

ZEMainSplitViewController::~ZEMainSplitViewController()
{
    qmLog().debug(QStringLiteral("#deinit ZEMainSplitViewController"));
}

// Passes the sender on unchanged, because the sidebar's doUpdateViewMode() tells a tab bar, an
// action group and an action apart by type.
#define FORWARD(name)                                                                                        \
    void ZEMainSplitViewController::name(QObject *sender)                                                    \
    {                                                                                                        \
        if (m_sidebar)                                                                                       \
            m_sidebar->name(sender);                                                                         \
    }
FORWARD(doUpdateViewMode)
FORWARD(doShowLibrarySettings)
FORWARD(doAddSender)
FORWARD(doAddCategory)
FORWARD(doAddTag)
FORWARD(paste)
FORWARD(doToggleArchiveVisibility)
#undef FORWARD

bool ZEMainSplitViewController::validateAction(const QByteArray &action) const
{
    // Without a sidebar the answer is false, in line with the forwarders, which then do nothing.
    return m_sidebar && m_sidebar->validateAction(action);
}

ZEMainViewController::ZEMainViewController(ZEBelvoraLibrary *library, QmDefaults *defaults, QWidget *parent)
    : QmViewController(parent, library)
{
    setObjectName(QStringLiteral("mainvc"));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *split = new QSplitter(Qt::Horizontal, this);
    split->setChildrenCollapsible(false);
    layout->addWidget(split);
    // Unlike in the split layout, the panes are made even for a null library; each logs the lack
    // of one when it is shown.
    m_sidebar = new ZESidebarViewController(library, true, defaults);
    m_sidebar->setMinimumWidth(180);
    m_content = new ZEContentViewController(library, selectedNodeOf(m_sidebar), defaults);
    connectPanes(m_sidebar, m_content);
    split->addWidget(m_sidebar);
    split->addWidget(m_content);
    // Index 1 is the content pane, so extra window width goes to it and not to the sidebar.
    split->setStretchFactor(1, 1);
    split->setSizes({ 220, 780 });
}

bool qmUsesClassicMainView(QmDefaults *defaults)
{
    // The first call settles the value; defaults passed to later calls are not looked at.
    static const bool classic
        = (defaults ? defaults : &QmDefaults::standard())->boolValue(QStringLiteral("ZEClassicMainView"));
    return classic;
}

QmViewController *qmMakeMainView(ZEBelvoraLibrary *library, QmDefaults *defaults)
{
    if (qmUsesClassicMainView(defaults))
        return new ZEMainViewController(library, defaults);
    return new ZEMainSplitViewController(library, defaults);
}
