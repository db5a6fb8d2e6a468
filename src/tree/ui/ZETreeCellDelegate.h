#pragma once

#include <QPersistentModelIndex>
#include <QPointer>
#include <QStyledItemDelegate>

class ZETreeObject;

// Draws a sidebar row: the node's image (18 × 18), its title (dimmed nodes in the disabled text
// colour, any node in the highlight text colour on a selected row), the badge at the right edge,
// and, while the pointer is over a node whose title can be edited, an action button in the badge's
// place. Group headings are drawn as small headings without image or badge. Clicking the action
// button of a drop-destination node posts qm_showTreeItemPopover with the node and the user info
// {"sender": the view, "rect": the button in global coordinates}. Rows are 20 px high.
//
// On qm_shouldUpdateTreeCell the view redraws; with {"uid": ...} (another device changed a title)
// the node of that uid takes the stored title of its record from `mocProvider` (the node stores a
// title back only when it differs, ZETreeActions::storeTitle). GUI thread.
class ZETreeCellDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    explicit ZETreeCellDelegate(QAbstractItemView *view);
    ~ZETreeCellDelegate() override;

    // The main context whose records give changed titles; null: titles stay.
    void setContextProvider(std::function<class QmManagedObjectContext *()> provider)
    {
        m_context = std::move(provider);
    }

    // The title's right inset: 46 with a badge or the action button, 16 otherwise.
    static int rightInset(const ZETreeObject &node, bool inside);
    // The action button's rectangle in a row's rectangle.
    static QRect actionButtonRect(const QRect &row);
    QPersistentModelIndex hoveredIndex() const { return m_hovered; }
    // The node a drag is over and would be dropped on (framed); invalid: none.
    void setDropTarget(const QModelIndex &index);
    QPersistentModelIndex dropTarget() const { return m_dropTarget; }

    void paint(
        QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    void updateEditorGeometry(
        QWidget *editor, const QStyleOptionViewItem &option, const QModelIndex &index) const override;

    // The image of a node's image name ("HomeTemplate", "TrashTemplate", ...): a theme icon, else a
    // standard icon of the style.
    static QIcon iconForImageName(const QString &name);

protected:
    bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
        const QModelIndex &index) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void updateCell(const QString &uid);

    QAbstractItemView *m_view;
    // The filter compares against these and never calls into a view that is being destroyed:
    // its viewport still sends events from the view's base destructors.
    QPointer<QObject> m_viewObject;
    QPointer<QWidget> m_viewport;
    QPersistentModelIndex m_hovered;
    QPersistentModelIndex m_dropTarget;
    std::function<class QmManagedObjectContext *()> m_context;
};
