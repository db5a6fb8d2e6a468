#pragma once

#include "library/ZETreeObject.h"
#include "uikit/QmViewController.h"
#include "uikit/ZEMenuDelegate.h"

#include <QPointer>

#include <memory>

class QMenu;
class QProgressBar;
class QToolButton;
class QmDefaults;
class QmManagedObjectContext;
class ZEBelvoraLibrary;
class ZETreeController;
class ZETreeFactory;
class ZETreeItemPopover;
class ZETreeUpdater;
class ZETreeView;

// The sidebar of a library window, shared by both layouts: the outline of the library's nodes with
// its tree controller, the rebuilds and badge recounts (ZETreeUpdater, with the launcher count),
// the import progress with stop-import and the archive-visibility button below it, the node
// actions with their context menu and validation, and the item popover of contact, category and
// tag nodes.
//
// While visible it observes qm_shouldSelectTreeNode ({"node": uid}), qm_shouldUpdateProgressUI,
// qm_setTreeNodeTitle and qm_showTreeItemPopover, and its updater the three refresh notifications;
// hiding drops them and any waiting rebuild. Node actions are invokable methods taking the sender
// (menus, the window's action router as a supplemental target); record changes are saved at once
// and the tree follows through the refresh notifications.
//
// `classic`: the classic layout's variant, whose archive-visibility toggle only flips the setting
// (the tree follows the save) and whose log lines say "#mainvc". GUI thread.
class ZESidebarViewController : public QmViewController, public ZEMenuDelegate
{
    Q_OBJECT
public:
    ZESidebarViewController(ZEBelvoraLibrary *library, bool classic = false, QmDefaults *defaults = nullptr,
        QWidget *parent = nullptr);
    ~ZESidebarViewController() override;

    ZETreeController *treeController() const { return m_treeController; }
    ZETreeView *treeView() const { return m_view; }
    ZETreeUpdater *updater() const { return m_updater; }
    ZETreeFactory &treeFactory() const { return *m_factory; }
    const QList<ZETreeObjectPtr> &treeContent() const;
    QProgressBar *progressIndicator() const { return m_progress; }
    QToolButton *progressStop() const { return m_stop; }
    QToolButton *archivedButton() const { return m_archived; }
    bool cancelled() const { return m_cancelled; }
    ZETreeItemPopover *treeItemPopover() const;

    ZEBelvoraLibrary *belvoraLibrary() const;
    QmManagedObjectContext *moc() const;

    // The node a main view shows: called with the node when the main area must be shown again (a
    // changed view mode).
    std::function<void(const ZETreeObjectPtr &)> showViewControllerFor;

    // Context menu of the outline (ZEMenuDelegate): selects the row under the pointer, remembers
    // node and row, and builds the node's items (ZETreeActions::contextMenu).
    std::optional<QMenu *> menuForView(QWidget *view, const QPoint &pos) override;
    void updateMenuVisibility(QMenu *menu) override;
    ZETreeObjectPtr selectedNodeFromContextMenu() const { return m_contextNode.lock(); }
    int selectedRowFromContextMenu() const { return m_contextRow; }
    // Enables and checks one item by its action name (property "action") and tag (data()).
    void validateMenuItem(QAction *item) const;

    // Import progress {"max", "value"} as the import module posts it.
    void handleProgress(const QVariantMap &progress);
    void handleSelectTreeNodeWithUID(const QString &uid);
    void handleSetTreeNodeTitle(ZETreeObject *node);
    // Opens the popover for a node (a rectangle in global coordinates to point at; null: near the
    // right edge) or, without node, closes it.
    void handleShowTreeItemPopover(ZETreeObject *node, const QRect &anchor);

    Q_INVOKABLE void doStopImport(QObject *sender);
    Q_INVOKABLE void doEmptyTrash(QObject *sender);
    Q_INVOKABLE void doResetRecentList(QObject *sender);
    Q_INVOKABLE void doResetRecentList24h(QObject *sender);
    Q_INVOKABLE void doToggleArchive(QObject *sender);
    Q_INVOKABLE void doRenameFromMenu(QObject *sender);
    Q_INVOKABLE void doDeleteFromContextMenu(QObject *sender);
    Q_INVOKABLE void doAddSender(QObject *sender);
    Q_INVOKABLE void doAddCategory(QObject *sender);
    Q_INVOKABLE void doAddTag(QObject *sender);
    Q_INVOKABLE void doArchiveContacts(QObject *sender);
    Q_INVOKABLE void doArchiveCategories(QObject *sender);
    Q_INVOKABLE void doArchiveTags(QObject *sender);
    Q_INVOKABLE void doShowByDocumentDate(QObject *sender);
    Q_INVOKABLE void doShowByPaymentDate(QObject *sender);
    // The period from the sender's tag (a QAction's data(), or its "tag" property).
    Q_INVOKABLE void doJournalView(QObject *sender);
    // The list form from the sender: a QActionGroup's or QAction's tag, a tab bar's current index.
    Q_INVOKABLE void doUpdateViewMode(QObject *sender);
    Q_INVOKABLE void doToggleArchiveVisibility(QObject *sender);
    Q_INVOKABLE void doShowLibrarySettings(QObject *sender);
    Q_INVOKABLE void paste(QObject *sender);
    // The Delete command stops here, disabled: with the sidebar focused it must not reach the
    // documents of the list (a node is deleted from its own context menu).
    Q_INVOKABLE void doDelete(QObject *) { }
    Q_INVOKABLE bool validateAction(const QByteArray &action) const;

    // Asks before deleting; tests answer it. None (the default): a warning message box.
    static void setDeleteConfirmation(std::function<bool(QWidget *parent, const QString &title)> confirm);
    static bool confirmDelete(QWidget *parent, const QString &title);

protected:
    void setupViewVisible() override;
    void cleanupViewVisible() override;
    void hideEvent(QHideEvent *event) override;

private:
    void addObservers();
    void removeObservers();
    void addRecord(int kind);
    void archiveUnused(int kind);

    QmDefaults *m_defaults;
    bool m_classic;
    ZETreeView *m_view = nullptr;
    ZETreeController *m_treeController = nullptr;
    std::shared_ptr<ZETreeFactory> m_factory;
    ZETreeUpdater *m_updater = nullptr;
    QProgressBar *m_progress = nullptr;
    QToolButton *m_stop = nullptr;
    QToolButton *m_archived = nullptr;
    QPointer<QMenu> m_menu;
    std::weak_ptr<ZETreeObject> m_contextNode;
    int m_contextRow = -1;
    bool m_cancelled = false;
    bool m_observing = false;
    QPointer<ZETreeItemPopover> m_popover;
};
