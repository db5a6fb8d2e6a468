#pragma once

#include "library/ZETreeObject.h"

#include <QObject>
#include <QPointer>

#include <optional>

class QmDefaults;
class QmManagedObjectContext;
class ZETreeCellDelegate;
class ZETreeModel;
class QDropEvent;
class ZETreeView;

// Drives the sidebar outline: the kit's ZETreeView over a ZETreeModel of our nodes. It keeps the
// selected node (every change posted as qm_didUpdateTreeNodeSelection with the node, or with none),
// selects nodes by uid, and survives a complete replacement of the content: the selected node (by
// uid), the expansion of every node and the scroll position are carried over. Selection and
// expansion are stored in the defaults:
//   "ZEOutlineSelection"            uid of the node selected last (removed when none)
//   "ZEOutlineCollapsed-<uid>"      true: collapsed, false: expanded
//   "ZEOutlineFirstLaunchCompleted" the journal and the three groups start expanded once
//
// The controller does not own the view; it owns the model it sets on it. Rows are 20 px high; the
// row numbers of rowForIndex()/indexForRow() count the visible rows from the top (0 is the first).
// GUI thread.
class ZETreeController : public QObject
{
    Q_OBJECT
public:
    // Reads the stored selection now: the first content selects it ("all" when none is stored; a
    // stored "settings" also gives "all"). `defaults` (the application's when null) must outlive it.
    explicit ZETreeController(ZETreeView *view, QmDefaults *defaults = nullptr, QObject *parent = nullptr);
    ~ZETreeController() override;

    ZETreeView *treeView() const;
    ZETreeModel *model() const { return m_model; }
    ZETreeCellDelegate *cells() const { return m_cells; }
    const QList<ZETreeObjectPtr> &content() const;

    // Replaces the root nodes: remembers the scroll position and the selected uid, swaps the model,
    // selects nextUIDToBeSelected (else the remembered uid; a pending uid that is not in the tree
    // stays pending and nothing is selected), restores the expansion and the scroll position
    // (clamped to the new height). Callers swap only trees that differ (ZETreeUpdater).
    void setContent(const QList<ZETreeObjectPtr> &roots);

    ZETreeObject *selectedNode() const { return m_selected.get(); }
    ZETreeObjectPtr selectedNodePtr() const { return m_selected; }
    // A node with uid "top" counts as none. A node equal to the previous one (by uid, as a rebuild
    // gives) changes nothing and posts nothing.
    void setSelectedNode(const ZETreeObjectPtr &node);

    std::optional<QString> nextUIDToBeSelected;
    // The node the next setContent() selects gets its title into editing (then cleared).
    bool nextActivateEditing = false;

    // Selects the node with that uid through the view; a uid not in the tree changes nothing.
    void selectNodeByUID(const QString &uid);
    // The node's item, or invalid.
    QModelIndex itemForUID(const QString &uid) const;
    // Selects the row and puts its title into editing (when the node's title is editable).
    void becomeFirstResponderAtRow(int row);
    int rowForIndex(const QModelIndex &index) const;
    QModelIndex indexForRow(int row) const;
    // Posts qm_didChangeDocumentCount without object.
    void doUpdatePlaceholder();

    // Where dropped documents are changed (the library's main context and uid); null refuses drops.
    void setDropTarget(QmManagedObjectContext *moc, const QString &libraryUid);

    std::optional<int> savedScrollPosition() const { return m_savedScroll; }
    void saveScrollPosition();
    // Back to the saved position, clamped to 0 .. content height - visible height; clears it.
    void restoreScrollPosition();
    void restoreTreeExpansionState();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool handleDrag(QDropEvent *event);
    void selectionDidChange();
    void storeExpansion(const QModelIndex &index, bool collapsed);
    void editSelectedRow(bool select, int row);

    QPointer<ZETreeView> m_view;
    // See eventFilter(): compared without a call into the view, which may be half destroyed.
    QPointer<QObject> m_viewObject;
    QPointer<QWidget> m_viewport;
    ZETreeModel *m_model = nullptr;
    ZETreeCellDelegate *m_cells = nullptr;
    QmDefaults *m_defaults = nullptr;
    ZETreeObjectPtr m_selected;
    std::optional<int> m_savedScroll;
    bool m_replacing = false;
};
