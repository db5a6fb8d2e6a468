/*
 * Binds the tree model to the outline view and keeps selection, expansion and scroll position
 * alive while the nodes are replaced. setContent() swaps in a new tree, finds the old or requested
 * node by uid, reopens the stored nodes and then restores the scroll position. A selection made in
 * the view passes through selectionDidChange() to setSelectedNode(), which announces real changes
 * by notification. m_replacing mutes that path while the controller itself changes model or
 * selection. Drags over the viewport are taken by the event filter, which picks the action and
 * hands the drop to the model.
 */
#include "tree/ui/ZETreeController.h"

#include "foundation/QmDefaults.h"
#include "foundation/QmLogger.h"
#include "foundation/QmNotificationCenter.h"
#include "foundation/QmNotificationNames.h"
#include "foundation/QmHelpers.h"
#include "foundation/QmTypeIdentifiers.h"
#include "tree/ZETreeDrops.h"
#include "tree/ZETreeModel.h"
#include "tree/ui/ZETreeCellDelegate.h"
#include "uikit/ZETableView.h"

#include <QDropEvent>
#include <QHeaderView>
#include <QMenu>
#include <QScrollBar>
#include <QTimer>

namespace
{
const QString kSelection = QStringLiteral("ZEOutlineSelection");
// A prefix completed by the node's uid. The value says collapsed, so "ZEOutlineCollapsed-tags" =
// false means that the tags node is open.
const QString kCollapsed = QStringLiteral("ZEOutlineCollapsed-");
const QString kFirstLaunch = QStringLiteral("ZEOutlineFirstLaunchCompleted");
// Must equal the fixed row height of ZETreeCellDelegate, or restored scroll positions drift.
constexpr int kRowHeight = 20;
} // namespace

ZETreeController::ZETreeController(ZETreeView *view, QmDefaults *defaults, QObject *parent)
    : QObject(parent)
    , m_view(view)
    , m_model(new ZETreeModel(this))
    , m_defaults(defaults ? defaults : &QmDefaults::standard())
{
    // The selection waits here until setContent() brings nodes to look it up in. A stored
    // "settings" is not reopened: it starts at "all", as does a missing value.
    const QString stored = m_defaults->stringValue(kSelection);
    nextUIDToBeSelected
        = stored.isEmpty() || stored == QLatin1String("settings") ? QStringLiteral("all") : stored;
    if (!m_view) {
        qmLog().warning(QStringLiteral("addObservers: treeView outlet not connected yet"));
        return;
    }
    // setModel() gives the view a new selection model, so the selectionChanged connection below
    // must come after it.
    m_view->setModel(m_model);
    m_cells = new ZETreeCellDelegate(m_view);
    m_view->setItemDelegate(m_cells);
    m_view->setHeaderHidden(true);
    m_view->header()->setStretchLastSection(true);
    m_view->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    m_view->setUniformRowHeights(true);
    // Per-pixel scrolling makes the scroll bar's value a pixel offset, which
    // restoreScrollPosition() depends on.
    m_view->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_view->setSelectionMode(QAbstractItemView::SingleSelection);
    // A click does not start renaming. Editing begins with the platform's edit key or through
    // editSelectedRow().
    m_view->setEditTriggers(QAbstractItemView::EditKeyPressed);
    m_view->setDragDropMode(QAbstractItemView::DropOnly);
    m_view->setAcceptDrops(true);
    m_view->setDropIndicatorShown(true);
    m_viewObject = m_view.data();
    m_viewport = m_view->viewport();
    // Qt runs the filter installed last first, so drag events reach this one before the cell
    // delegate's filter.
    m_viewport->installEventFilter(this);
    connect(m_view->selectionModel(), &QItemSelectionModel::selectionChanged, this,
        &ZETreeController::selectionDidChange);
    connect(m_view, &QTreeView::expanded, this, [this](const QModelIndex &i) { storeExpansion(i, false); });
    connect(m_view, &QTreeView::collapsed, this, [this](const QModelIndex &i) { storeExpansion(i, true); });
}

ZETreeController::~ZETreeController()
{
    qmLog().debug(QStringLiteral("#deinit ZETreeController"));
    if (m_viewport)
        m_viewport->removeEventFilter(this);
    // The view may already be gone or partly destroyed, and the cast is null in both cases. A
    // living view is detached because the model is a child of this controller and is deleted with
    // it.
    if (qobject_cast<ZETreeView *>(m_viewObject.data())) {
        m_view->setAcceptDrops(false);
        m_view->setModel(nullptr);
    }
}

ZETreeView *ZETreeController::treeView() const
{
    return m_view;
}

const QList<ZETreeObjectPtr> &ZETreeController::content() const
{
    return m_model->treeContent();
}

// The order matters: the scroll position is read before the model is replaced, and it is restored
// after the expansion, since the height of the content depends on which nodes are open.
void ZETreeController::setContent(const QList<ZETreeObjectPtr> &roots)
{
    saveScrollPosition();
    const QString previousUid = m_selected ? m_selected->uid() : QString();
    // Replacing the nodes can clear the view's selection. Muted, that neither announces an empty
    // selection nor removes the stored uid.
    m_replacing = true;
    m_model->setTreeContent(roots);
    m_replacing = false;
    // A requested uid takes precedence over the previous selection. If the new tree does not
    // contain it, it stays pending for the next content.
    const QString uid = nextUIDToBeSelected ? *nextUIDToBeSelected : previousUid;
    if (!uid.isEmpty()) {
        const QModelIndex item = itemForUID(uid);
        if (item.isValid()) {
            qmLog().debug(QStringLiteral("#tree nextUIDToBeSelected %1").arg(uid));
            nextUIDToBeSelected.reset();
            if (m_view) {
                // Muted again, because setSelectedNode() is called directly below. A selection
                // restored here is therefore not written to the settings.
                m_replacing = true;
                m_view->selectionModel()->setCurrentIndex(item, QItemSelectionModel::ClearAndSelect);
                m_replacing = false;
            }
            if (nextActivateEditing) {
                QPointer<ZETreeController> self(this);
                // Editing waits for the next turn of the event loop, when expansion and scroll
                // position are restored. The row is taken from the current index at that time, not
                // from the one found above.
                QTimer::singleShot(0, this, [self] {
                    if (!self)
                        return;
                    self->nextActivateEditing = false;
                    const QModelIndex current = self->m_view ? self->m_view->currentIndex() : QModelIndex();
                    qmLog().debug(QStringLiteral("#tree nextActivateEditing %1")
                                      .arg(current.data(ZETreeModel::UidRole).toString()));
                    self->editSelectedRow(false, self->rowForIndex(current));
                });
            }
            ZETreeObject *node = m_model->nodeForIndex(item);
            setSelectedNode(node->shared_from_this());
        }
    }
    restoreTreeExpansionState();
    restoreScrollPosition();
}

void ZETreeController::setSelectedNode(const ZETreeObjectPtr &newNode)
{
    // The node with uid "top" counts as no selection.
    const ZETreeObjectPtr node = newNode && newNode->uid() == QLatin1String("top") ? nullptr : newNode;
    if (node) {
        if (m_selected
            && (m_selected == node
                || (m_selected->uid() == node->uid() && m_selected->predicate == node->predicate))) {
            // A rebuilt node with the same uid is the same selection. One whose documents changed
            // (the journal switched to payment dates) is announced, so the list filters anew.
            m_selected = node;
            qmLog().debug(QStringLiteral("#tree selectedNode ignored"));
            return;
        }
        // The member is set before the post, so an observer that asks the controller already gets
        // the new node.
        m_selected = node;
        qmLog().debug(QStringLiteral("#tree selectedNode %1").arg(node->description()));
        QmNotificationCenter::defaultCenter().post(qm_didUpdateTreeNodeSelection, node.get());
        return;
    }
    // Clearing an empty selection posts nothing. A real clearing posts the same notification
    // without a node.
    if (!m_selected) {
        qmLog().debug(QStringLiteral("#tree selectedNode ignored"));
        return;
    }
    m_selected.reset();
    qmLog().debug(QStringLiteral("#tree selectedNode nil"));
    QmNotificationCenter::defaultCenter().post(qm_didUpdateTreeNodeSelection);
}

void ZETreeController::selectionDidChange()
{
    if (m_replacing || !m_view)
        return;
    qmLog().debug(QStringLiteral("#tree outlineViewSelectionDidChange"));
    // Selection changes in a view that was explicitly hidden are neither announced nor stored.
    if (m_view->isHidden())
        return;
    const QModelIndexList rows = m_view->selectionModel()->selectedRows();
    ZETreeObject *node = rows.isEmpty() ? nullptr : m_model->nodeForIndex(rows.last());
    setSelectedNode(node ? node->shared_from_this() : nullptr);
    // The constructor reads this value at the next start. Selecting "tags" brings back "tags",
    // while an empty selection removes the key and leads to "all".
    if (m_selected && !m_selected->uid().isEmpty())
        m_defaults->setString(kSelection, m_selected->uid());
    else
        m_defaults->remove(kSelection);
}

QModelIndex ZETreeController::itemForUID(const QString &uid) const
{
    return uid.isEmpty() ? QModelIndex() : m_model->indexForUid(uid);
}

// Unlike the reselection in setContent(), this one is not muted, so a changed selection is
// announced and stored. An unknown uid does nothing and is not kept for later.
void ZETreeController::selectNodeByUID(const QString &uid)
{
    if (uid.isEmpty() || !m_view)
        return;
    qmLog().debug(QStringLiteral("#tree selectNodeByUID %1").arg(uid));
    const QModelIndex item = itemForUID(uid);
    if (!item.isValid())
        return;
    // All ancestors are opened so that the row is visible and can be scrolled to. Each one that
    // was closed is also stored as open through the expanded signal.
    for (QModelIndex p = item.parent(); p.isValid(); p = p.parent())
        m_view->expand(p);
    m_view->selectionModel()->setCurrentIndex(item, QItemSelectionModel::ClearAndSelect);
    m_view->scrollTo(item);
}

// Counts rows as shown, across levels: with a first root that has two open children, the second
// root is row 3. A node below a collapsed parent is not reached and gives -1. The walk is linear
// in the visible rows.
int ZETreeController::rowForIndex(const QModelIndex &index) const
{
    if (!m_view || !index.isValid())
        return -1;
    int row = 0;
    for (QModelIndex i = m_model->index(0, 0); i.isValid(); i = m_view->indexBelow(i), ++row)
        if (i == index)
            return row;
    return -1;
}

// The inverse of rowForIndex(), with the same numbering. A row past the end gives an invalid
// index, because indexBelow() of the last row is invalid.
QModelIndex ZETreeController::indexForRow(int row) const
{
    if (!m_view || row < 0)
        return {};
    QModelIndex i = m_model->index(0, 0);
    for (int r = 0; i.isValid() && r < row; ++r)
        i = m_view->indexBelow(i);
    return i;
}

void ZETreeController::becomeFirstResponderAtRow(int row)
{
    qmLog().debug(QStringLiteral("#tree becomeFirstResponderAtRow %1").arg(row));
    editSelectedRow(true, row);
}

void ZETreeController::editSelectedRow(bool select, int row)
{
    const QModelIndex index = indexForRow(row);
    if (!index.isValid() || !m_view) {
        if (!select)
            qmLog().warning(QStringLiteral("#tree Treeview not found %1").arg(row));
        return;
    }
    if (select)
        m_view->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
    // A node with a fixed title can be selected this way but opens no editor.
    if (index.flags() & Qt::ItemIsEditable)
        m_view->edit(index);
}

void ZETreeController::doUpdatePlaceholder()
{
    QmNotificationCenter::defaultCenter().post(qm_didChangeDocumentCount);
}

void ZETreeController::setDropTarget(QmManagedObjectContext *moc, const QString &libraryUid)
{
    m_model->setDropTarget(moc, libraryUid);
}

void ZETreeController::storeExpansion(const QModelIndex &index, bool collapsed)
{
    const ZETreeObject *node = m_model->nodeForIndex(index);
    if (!node || node->uid().isEmpty())
        return;
    // Each write replaces the settings file: only a changed state is written (restoring the
    // expansion after a rebuild reports every open node again).
    const QString key = kCollapsed + node->uid();
    // The contains() test makes the first report of a node create its key, even if the value
    // equals what boolValue() gives for a missing one. Restoring looks at existing keys only.
    if (!m_defaults->contains(key) || m_defaults->boolValue(key) != collapsed)
        m_defaults->setBool(key, collapsed);
}

void ZETreeController::restoreTreeExpansionState()
{
    if (!m_view)
        return;
    // The four default groups are set open just once. After that the flag keeps a group the user
    // closed from being opened again.
    if (!m_defaults->boolValue(kFirstLaunch)) {
        qmLog().debug(QStringLiteral("#tree First launch - setting default expansion states"));
        for (const char *uid : { "journal", "contacts", "categories", "tags" })
            m_defaults->setBool(kCollapsed + QLatin1String(uid), false);
        m_defaults->setBool(kFirstLaunch, true);
    }
    // The uids are collected before anything is expanded, because expanding a node can write to
    // these same settings through storeExpansion().
    QList<QString> uids;
    for (const QString &key : m_defaults->allKeys())
        if (key.startsWith(kCollapsed) && !m_defaults->boolValue(key))
            uids << key.mid(kCollapsed.size());
    // Parents first, so that a child stored as expanded reopens a collapsed parent.
    for (const QString &uid : uids) {
        // Opening a parent emits expanded, so a parent stored as collapsed is stored as open from
        // then on. Keys whose node is not in the current tree are skipped but kept.
        const QModelIndex item = itemForUID(uid);
        if (item.isValid() && item.parent().isValid())
            m_view->expand(item.parent());
    }
    for (const QString &uid : uids) {
        const QModelIndex item = itemForUID(uid);
        if (item.isValid()) {
            m_view->expand(item);
            qmLog().debug(QStringLiteral("#tree Expanded item with UID: %1").arg(uid));
        }
    }
}

void ZETreeController::saveScrollPosition()
{
    if (m_view)
        m_savedScroll = m_view->verticalScrollBar()->value();
}

// A saved position is used once: without a new save, a second call does nothing.
void ZETreeController::restoreScrollPosition()
{
    if (!m_savedScroll || !m_view)
        return;
    // Rows shown: the roots and the children of every open node (no layout pass needed).
    const std::function<int(const QModelIndex &)> shown = [&](const QModelIndex &parent) {
        // Counts recursively: five roots, one of them open with three children, give 5 + 3 = 8
        // rows. Closed nodes count as one row, whatever they contain.
        const int n = m_model->rowCount(parent);
        int rows = n;
        for (int r = 0; r < n; ++r) {
            const QModelIndex child = m_model->index(r, 0, parent);
            if (m_model->rowCount(child) > 0 && m_view->isExpanded(child))
                rows += shown(child);
        }
        return rows;
    };
    const int documentHeight = shown(QModelIndex()) * kRowHeight;
    const int visible = m_view->viewport()->height();
    // With 8 rows the content is 160 px high. In a viewport of 100 px the largest offset is 60, so
    // a saved 90 becomes 60, and content that fits entirely gives 0.
    const int y = std::clamp(*m_savedScroll, 0, std::max(0, documentHeight - visible));
    m_savedScroll.reset();
    QScrollBar *bar = m_view->verticalScrollBar();
    // The view lays its rows out later; the range must already hold the position.
    bar->setRange(0, std::max(bar->maximum(), std::max(0, documentHeight - visible)));
    bar->setValue(y);
}

bool ZETreeController::eventFilter(QObject *watched, QEvent *event)
{
    if (!m_viewport || watched != m_viewport.data())
        return QObject::eventFilter(watched, event);
    // The viewport outlives the view's own destructor: stop once the view is no tree view any more.
    if (!qobject_cast<ZETreeView *>(m_viewObject.data())) {
        m_viewport->removeEventFilter(this);
        return false;
    }
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
        // The drop rules choose the action (link, or move for Alt on a tag) whatever the drag
        // proposes: a drag from the list proposes copy, which the view alone would refuse.
        return handleDrag(static_cast<QDropEvent *>(event));
    case QEvent::DragLeave:
        // The frame is cleared here, but the event is passed on so that the view can end its own
        // drag state.
        m_cells->setDropTarget({});
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

// Returns true on every path, so the view's own handling does not see these events and cannot
// override the chosen action. Accepting or ignoring the event is what tells the drag source the
// outcome.
bool ZETreeController::handleDrag(QDropEvent *event)
{
    const QModelIndex index = m_view->indexAt(event->position().toPoint());
    const ZETreeObject *node = m_model ? m_model->nodeForIndex(index) : nullptr;
    const bool option = qmIsOptionKeyDown();
    Qt::DropAction action = node ? ZETreeDrops::acceptsDrop(*node, event->mimeData(), option) : Qt::IgnoreAction;
    // If the source does not offer the wanted action, its proposed one is used: when a link is
    // wanted but the drag offers just copy, the model is asked about copy.
    if (action != Qt::IgnoreAction && !(event->possibleActions() & action))
        action = event->proposedAction();
    // Row and column -1 mean a drop on the node itself, not between two rows.
    if (action == Qt::IgnoreAction || !m_model->canDropMimeData(event->mimeData(), action, -1, -1, index)) {
        m_cells->setDropTarget({});
        if (event->type() == QEvent::DragEnter && event->mimeData()->hasFormat(QmMimeType::ownPasteboard3)) {
            // Entered over a row that takes nothing: later moves may reach one that does.
            event->acceptProposedAction();
            return true;
        }
        event->ignore();
        return true;
    }
    // Must be set before accept(), so that the source is told this action and not the one it
    // proposed.
    event->setDropAction(action);
    if (event->type() != QEvent::Drop) {
        m_cells->setDropTarget(index);
        event->accept();
        return true;
    }
    m_cells->setDropTarget({});
    // The drop saves records; the tree follows through a rebuild, which keeps this position.
    saveScrollPosition();
    if (m_model->dropMimeData(event->mimeData(), action, -1, -1, index))
        event->accept();
    else
        event->ignore();
    QPointer<ZETreeController> self(this);
    // Runs once the drop has returned. If a rebuild came first, setContent() has already used the
    // saved position and this call does nothing.
    QTimer::singleShot(0, this, [self] {
        if (self)
            self->restoreScrollPosition();
    });
    return true;
}
