/*
 * Presents a tree of shared nodes to Qt item views as a one-column model. Replacing the tree
 * rebuilds two hashes inside a model reset: one leads from uid to node, the other from node to its
 * parent and row. Indexes carry the raw node pointer, so reading a role goes straight to the node,
 * while parent() and indexForUid() use the hashes instead of searching. The shared pointers
 * reachable from m_roots keep those raw pointers valid until the next replacement.
 */
#include "tree/ZETreeModel.h"

#include "foundation/QmHelpers.h"
#include "foundation/QmTypeIdentifiers.h"
#include "tree/ZETreeDrops.h"

ZETreeModel::ZETreeModel(QObject *parent)
    : QAbstractItemModel(parent)
{
}

// Records each node before its children. For roots A and D, where A holds B and C, the places are
// A {null, 0}, B {A, 0}, C {A, 1} and D {null, 1}.
void ZETreeModel::index(const QList<ZETreeObjectPtr> &nodes, ZETreeObject *parent)
{
    for (int row = 0; row < nodes.size(); ++row) {
        ZETreeObject *node = nodes.at(row).get();
        m_place.insert(node, { parent, row });
        // Pre-order: the first node with a uid keeps it.
        const QString uid = node->uid();
        // A later node with the same uid can't be found by uid, but it still has its place, so
        // parent() works for it.
        if (!m_byUid.contains(uid))
            m_byUid.insert(uid, node);
        index(node->children, node);
    }
}

void ZETreeModel::setTreeContent(const QList<ZETreeObjectPtr> &roots)
{
    // Must precede the assignment to m_roots, which may free the old nodes while views still hold
    // indexes pointing at them.
    beginResetModel();
    m_roots = roots;
    // Counting first lets both hashes allocate once. With repeated uids m_byUid ends up smaller
    // than the count.
    qsizetype count = 0;
    const std::function<void(const QList<ZETreeObjectPtr> &)> countNodes
        = [&](const QList<ZETreeObjectPtr> &nodes) {
              count += nodes.size();
              for (const ZETreeObjectPtr &n : nodes)
                  if (!n->children.isEmpty())
                      countNodes(n->children);
          };
    countNodes(m_roots);
    // Both hashes must be empty before index() runs: it keeps a uid entry that is already there,
    // so an old one would win and point into the replaced tree.
    m_byUid.clear();
    m_place.clear();
    m_byUid.reserve(count);
    m_place.reserve(count);
    index(m_roots, nullptr);
    endResetModel();
}

QModelIndex ZETreeModel::indexForUid(const QString &uid) const
{
    ZETreeObject *node = m_byUid.value(uid);
    return node ? createIndex(m_place.value(node).row, 0, node) : QModelIndex();
}

ZETreeObject *ZETreeModel::nodeForIndex(const QModelIndex &index) const
{
    // Null stands for the invisible root, which is how childrenOf() comes to return m_roots.
    return index.isValid() ? static_cast<ZETreeObject *>(index.internalPointer()) : nullptr;
}

void ZETreeModel::badgesChanged()
{
    // Emits one dataChanged per group of siblings, because both corners of the signal must share a
    // parent. Three roots, the second with two children, give rows 0 to 2 and then rows 0 to 1
    // under the second.
    const std::function<void(const QModelIndex &)> each = [&](const QModelIndex &parent) {
        const int rows = rowCount(parent);
        if (rows == 0)
            return;
        Q_EMIT dataChanged(index(0, 0, parent), index(rows - 1, 0, parent), { BadgeRole });
        for (int r = 0; r < rows; ++r)
            each(index(r, 0, parent));
    };
    each({});
}

void ZETreeModel::setDropTarget(QmManagedObjectContext *moc, const QString &libraryUid)
{
    // Held as a plain pointer and not owned, so the context must outlive its use here or be
    // replaced by null first.
    m_moc = moc;
    m_libraryUid = libraryUid;
}

QModelIndex ZETreeModel::index(int row, int column, const QModelIndex &parent) const
{
    if (column != 0 || row < 0)
        return {};
    const QList<ZETreeObjectPtr> &list = childrenOf(nodeForIndex(parent));
    return row < list.size() ? createIndex(row, 0, list.at(row).get()) : QModelIndex();
}

QModelIndex ZETreeModel::parent(const QModelIndex &child) const
{
    // A root, and an index without a node, both yield a null parent here: value() returns a
    // default Place for an unknown key.
    ZETreeObject *parent = m_place.value(nodeForIndex(child)).parent;
    return parent ? createIndex(m_place.value(parent).row, 0, parent) : QModelIndex();
}

int ZETreeModel::rowCount(const QModelIndex &parent) const
{
    // Only column 0 has children. The invalid root index has column -1 and passes.
    if (parent.column() > 0)
        return 0;
    return int(childrenOf(nodeForIndex(parent)).size());
}

int ZETreeModel::columnCount(const QModelIndex &) const
{
    return 1;
}

QVariant ZETreeModel::data(const QModelIndex &index, int role) const
{
    const ZETreeObject *node = nodeForIndex(index);
    if (!node)
        return {};
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
        return node->title();
    case UidRole:
        return node->uid();
    case BadgeRole:
        return node->badge();
    case DimmedRole:
        return node->dimmed;
    case GroupRole:
        return node->sourceGroup;
    case ImageNameRole:
        return node->imageName;
    default:
        return {};
    }
}

bool ZETreeModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    ZETreeObject *node = nodeForIndex(index);
    if (!node || role != Qt::EditRole || !node->editableTitle)
        return false;
    node->setTitle(value.toString());
    // Both roles are named because data() answers both from title().
    Q_EMIT dataChanged(index, index, { Qt::DisplayRole, Qt::EditRole });
    return true;
}

Qt::ItemFlags ZETreeModel::flags(const QModelIndex &index) const
{
    const ZETreeObject *node = nodeForIndex(index);
    if (!node)
        return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled;
    if (!node->sourceGroup)
        f |= Qt::ItemIsSelectable;
    if (node->editableTitle)
        f |= Qt::ItemIsEditable;
    if (node->isDropDestination())
        f |= Qt::ItemIsDropEnabled;
    return f;
}

QStringList ZETreeModel::mimeTypes() const
{
    return { QmMimeType::ownPasteboard3 };
}

Qt::DropActions ZETreeModel::supportedDropActions() const
{
    return Qt::LinkAction | Qt::MoveAction;
}

bool ZETreeModel::canDropMimeData(
    const QMimeData *data, Qt::DropAction, int, int, const QModelIndex &parent) const
{
    const ZETreeObject *node = nodeForIndex(parent);
    // Action, row and column are ignored: the node under the pointer and the Option key decide.
    // The null checks come first because node is dereferenced.
    return m_moc && node && ZETreeDrops::acceptsDrop(*node, data, qmIsOptionKeyDown()) != Qt::IgnoreAction;
}

bool ZETreeModel::dropMimeData(
    const QMimeData *data, Qt::DropAction action, int row, int column, const QModelIndex &parent)
{
    // Checked again at the drop, since the Option key is read anew each time. It also ensures that
    // the node dereferenced below isn't null.
    if (!canDropMimeData(data, action, row, column, parent))
        return false;
    return ZETreeDrops::performDrop(*nodeForIndex(parent), data, m_moc, m_libraryUid, qmIsOptionKeyDown());
}
