#pragma once

#include "library/ZETreeObject.h"

#include <QAbstractItemModel>
#include <QHash>

class QmManagedObjectContext;

// The sidebar's nodes for the outline view: one column, the title (edited in place for record
// nodes, which posts qm_setTreeNodeTitle), the uid, badge, dimmed and group flags as roles. Group
// headings are not selectable. Documents dragged onto drop-destination nodes are handed to
// ZETreeDrops with the library's main context. GUI thread.
class ZETreeModel : public QAbstractItemModel
{
    Q_OBJECT
public:
    enum Role { UidRole = Qt::UserRole + 1, BadgeRole, DimmedRole, GroupRole, ImageNameRole };

    explicit ZETreeModel(QObject *parent = nullptr);

    // Replaces the shown tree (a model reset); callers swap only trees that differ.
    void setTreeContent(const QList<ZETreeObjectPtr> &roots);
    const QList<ZETreeObjectPtr> &treeContent() const { return m_roots; }
    // The first node with the uid in pre-order; invalid when none.
    QModelIndex indexForUid(const QString &uid) const;
    ZETreeObject *nodeForIndex(const QModelIndex &index) const;
    // Badges changed: the rows redraw without a reset.
    void badgesChanged();
    // Where drops change documents; without a context every drop is refused.
    void setDropTarget(QmManagedObjectContext *moc, const QString &libraryUid);

    QModelIndex index(int row, int column, const QModelIndex &parent = {}) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    QStringList mimeTypes() const override;
    Qt::DropActions supportedDropActions() const override;
    bool canDropMimeData(const QMimeData *data, Qt::DropAction action, int row, int column,
        const QModelIndex &parent) const override;
    bool dropMimeData(const QMimeData *data, Qt::DropAction action, int row, int column,
        const QModelIndex &parent) override;

private:
    const QList<ZETreeObjectPtr> &childrenOf(const ZETreeObject *node) const
    {
        return node ? node->children : m_roots;
    }
    void index(const QList<ZETreeObjectPtr> &nodes, ZETreeObject *parent);

    QList<ZETreeObjectPtr> m_roots;
    QHash<QString, ZETreeObject *> m_byUid; // pre-order, first wins
    struct Place {
        ZETreeObject *parent = nullptr; // null for roots
        int row = 0;
    };
    QHash<const ZETreeObject *, Place> m_place;
    QmManagedObjectContext *m_moc = nullptr;
    QString m_libraryUid;
};
