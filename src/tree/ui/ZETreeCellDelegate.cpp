/*
 * Paints the rows of the sidebar's outline by hand and handles the pointer over them. The style
 * draws just the background and selection, and paint() adds image, title, badge or action button,
 * and the drop frame on top. The event filter on the viewport keeps the hovered index. paint()
 * uses it to swap the badge for the action button, and editorEvent() tests clicks against the same
 * button rectangle that paint() drew. Titles changed elsewhere arrive by notification in
 * updateCell(), which copies them from the record into the node and repaints.
 */
#include "tree/ui/ZETreeCellDelegate.h"

#include "foundation/QmNotificationCenter.h"
#include "foundation/QmNotificationNames.h"
#include "model/BaseSchema.h"
#include "tree/ZETreeModel.h"
#include "uikit/ZEDrawing.h"
#include "uikit/ZELocalization.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>

namespace
{
// The tree controller computes scroll positions from its own row height constant of 20, so the two
// must change together. The title starts at 23, which is the 18 px image plus a gap of 5.
constexpr int kRowHeight = 20;
constexpr int kIcon = 18;
constexpr int kTitleX = 23;

// Record titles as they are; the fixed nodes' titles are keys of the key tables.
QString shownTitle(const ZETreeObject &node)
{
    return node.editableTitle ? node.title() : ZELocalization::localize(node.title());
}

// The cast is unchecked: an index must come from a model that keeps a ZETreeObject pointer in it.
// An invalid index gives null, which callers test.
ZETreeObject *nodeOf(const QModelIndex &index)
{
    return index.isValid() ? static_cast<ZETreeObject *>(index.internalPointer()) : nullptr;
}
} // namespace

ZETreeCellDelegate::ZETreeCellDelegate(QAbstractItemView *view)
    : QStyledItemDelegate(view)
    , m_view(view)
    , m_viewObject(view)
    , m_viewport(view->viewport())
{
    // Without tracking, moves arrive just while a button is held, and the hovered row would not
    // follow the pointer.
    view->setMouseTracking(true);
    m_viewport->installEventFilter(this);
    QmNotificationCenter::defaultCenter().addObserver(qm_shouldUpdateTreeCell, this,
        [this](const QmNotification &n) { updateCell(n.userInfo.value(QStringLiteral("uid")).toString()); });
}

// The viewport can be gone before this delegate, which is a child of the view, hence the guarded
// pointer. The observer is removed first because its lambda captures this.
ZETreeCellDelegate::~ZETreeCellDelegate()
{
    QmNotificationCenter::defaultCenter().removeObservers(this);
    if (m_viewport)
        m_viewport->removeEventFilter(this);
}

// The test is isNull(), so an empty but non-null badge also takes the wide inset. In a row 200 px
// wide the title gets 200 - 23 - 46 = 131 px with a badge and 161 px without.
int ZETreeCellDelegate::rightInset(const ZETreeObject &node, bool inside)
{
    return !node.badge().isNull() || (inside && node.editableTitle) ? 46 : 16;
}

// QRect::right() is left + width - 1. A row at 0, 0 of 200 x 20 therefore gives a button at x =
// 199 - 22 = 177 and y = (20 - 16) / 2 = 2, covering x 177 to 192.
QRect ZETreeCellDelegate::actionButtonRect(const QRect &row)
{
    return QRect(row.right() - 22, row.top() + (row.height() - 16) / 2, 16, 16);
}

QIcon ZETreeCellDelegate::iconForImageName(const QString &name)
{
    struct Entry {
        const char *image;
        const char *theme;
        QStyle::StandardPixmap fallback;
    };
    static const Entry table[] = {
        { "HomeTemplate", "go-home", QStyle::SP_DirHomeIcon },
        { "UnconfirmedTemplate", "mail-unread", QStyle::SP_MessageBoxQuestion },
        { "UnpaidTemplate", "appointment-soon", QStyle::SP_MessageBoxWarning },
        { "StarMarkTemplate", "starred", QStyle::SP_DialogYesButton },
        { "EmptyTemplate", "document-new", QStyle::SP_FileIcon },
        { "RecentTemplate", "document-open-recent", QStyle::SP_BrowserReload },
        { "TrashTemplate", "user-trash", QStyle::SP_TrashIcon },
        { "folder.badge.gearshape", "preferences-system", QStyle::SP_FileDialogDetailedView },
        { "FolderTemplate", "folder", QStyle::SP_DirIcon },
        { "ProviderTemplate", "avatar-default", QStyle::SP_DirLinkIcon },
        { "CategoryTemplate", "folder", QStyle::SP_DirClosedIcon },
        { "TagTemplate", "bookmark-new", QStyle::SP_FileLinkIcon },
    };
    // The style's standard icon stands in when the icon theme lacks the name. An image name that
    // is not in the table ends at the plain file icon below.
    for (const Entry &e : table)
        if (name == QLatin1String(e.image))
            return QIcon::fromTheme(
                QString::fromLatin1(e.theme), QApplication::style()->standardIcon(e.fallback));
    return QApplication::style()->standardIcon(QStyle::SP_FileIcon);
}

QSize ZETreeCellDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    // The height ignores font and content, which the view's uniform row heights and the
    // controller's scroll arithmetic rely on.
    return QSize(QStyledItemDelegate::sizeHint(option, index).width(), kRowHeight);
}

void ZETreeCellDelegate::paint(
    QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const ZETreeObject *node = nodeOf(index);
    if (!node)
        return;
    QStyleOptionViewItem opt = option;
    // initStyleOption() fills in the model's text and icon. Both are cleared again so that the
    // style does not draw them under the ones painted below.
    initStyleOption(&opt, index);
    opt.text.clear();
    opt.icon = QIcon();
    QStyle *style = opt.widget ? opt.widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, opt.widget);

    painter->save();
    const QRect r = option.rect;
    const bool selected = option.state & QStyle::State_Selected;
    // Headings return here, so they get no hover button, badge or drop frame. This exit needs its
    // own restore() to balance the save() above.
    if (node->sourceGroup) {
        QFont font = option.font;
        font.setBold(true);
        font.setPointSizeF(font.pointSizeF() * 0.85);
        painter->setFont(font);
        painter->setPen(option.palette.color(QPalette::Disabled, QPalette::WindowText));
        painter->drawText(r.adjusted(2, 0, -4, 0), Qt::AlignVCenter | Qt::AlignLeft,
            qmElidedText(option.fontMetrics, shownTitle(*node), Qt::ElideRight, r.width()));
        painter->restore();
        return;
    }
    const bool inside = m_hovered == index;
    const QIcon icon = iconForImageName(node->imageName);
    icon.paint(painter, QRect(r.left(), r.top() + (r.height() - kIcon) / 2, kIcon, kIcon));

    // Selection is applied last and so wins over dimming. The resulting colour is used again for
    // the action dots and the badge text.
    QColor text = node->dimmed ? option.palette.color(QPalette::Disabled, QPalette::Text)
                               : option.palette.color(QPalette::Active, QPalette::Text);
    if (selected)
        text = option.palette.color(QPalette::Active, QPalette::HighlightedText);
    painter->setPen(text);
    painter->setFont(option.font);
    // The width is held at zero for narrow columns: 60 px with a badge would give 60 - 23 - 46 =
    // -9.
    const QRect title(r.left() + kTitleX, r.top(),
        std::max(0, r.width() - kTitleX - rightInset(*node, inside)), r.height());
    painter->drawText(title, Qt::AlignVCenter | Qt::AlignLeft,
        qmElidedText(option.fontMetrics, shownTitle(*node), Qt::ElideRight, title.width()));

    if (inside && node->editableTitle) {
        const QRect button = actionButtonRect(r);
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(Qt::NoPen);
        painter->setBrush(text);
        // Three dots 4.5 px apart around the centre. For a button covering x 177 to 192 the
        // integer centre is 184, so they sit at 179.5, 184 and 188.5.
        for (int i = -1; i <= 1; ++i)
            painter->drawEllipse(QPointF(button.center().x() + i * 4.5, button.center().y() + 0.5), 1.6, 1.6);
    } else if (!node->badge().isNull()) {
        QFont small = option.font;
        small.setPointSizeF(small.pointSizeF() * 0.85);
        painter->setFont(small);
        const QFontMetrics fm(small);
        // Text gets 5 px on either side, but the pill is at least 20 px wide so that one digit
        // still looks round: 7 px of text gives 20, 24 px gives 34. It ends about where the action
        // button does, so the swap on hover stays in place.
        const int w = std::max(fm.horizontalAdvance(node->badge()) + 10, 20);
        const QRect pill(r.right() - 6 - w, r.top() + 3, w, r.height() - 6);
        painter->setRenderHint(QPainter::Antialiasing);
        QColor fill = selected ? option.palette.color(QPalette::HighlightedText)
                               : option.palette.color(QPalette::Active, QPalette::Text);
        fill.setAlphaF(0.14);
        painter->setPen(Qt::NoPen);
        painter->setBrush(fill);
        painter->drawRoundedRect(pill, pill.height() / 2.0, pill.height() / 2.0);
        painter->setPen(text);
        painter->drawText(pill, Qt::AlignCenter, node->badge());
    }
    // The 2 px pen is centred on the outline, so an inset of 1 px keeps the whole frame inside the
    // row.
    if (m_dropTarget == index) {
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(QPen(option.palette.color(QPalette::Active, QPalette::Highlight), 2));
        painter->setBrush(Qt::NoBrush);
        painter->drawRoundedRect(QRectF(r).adjusted(1, 1, -1, -1), 4, 4);
    }
    painter->restore();
}

// Drag moves call this repeatedly with the same row, so an unchanged target returns early.
// Otherwise just the row losing the frame and the row gaining it are repainted.
void ZETreeCellDelegate::setDropTarget(const QModelIndex &index)
{
    if (QModelIndex(m_dropTarget) == index)
        return;
    const QModelIndex old = m_dropTarget;
    m_dropTarget = index;
    if (old.isValid())
        m_view->update(old);
    if (index.isValid())
        m_view->update(index);
}

void ZETreeCellDelegate::updateEditorGeometry(
    QWidget *editor, const QStyleOptionViewItem &option, const QModelIndex &) const
{
    // The editor starts 3 px left of the title to leave room for its own frame, and runs on over
    // the badge area: in a row 200 px wide it covers 200 - 20 - 16 = 164 px.
    editor->setGeometry(option.rect.adjusted(kTitleX - 3, 0, -16, 0));
}

bool ZETreeCellDelegate::editorEvent(
    QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option, const QModelIndex &index)
{
    ZETreeObject *node = nodeOf(index);
    // The press is left to the base class, and the release decides. Both the mouse position and
    // option.rect are in viewport coordinates, so they compare directly.
    if (node && event->type() == QEvent::MouseButtonRelease && node->editableTitle) {
        auto *mouse = static_cast<QMouseEvent *>(event);
        const QRect button = actionButtonRect(option.rect);
        if (mouse->button() == Qt::LeftButton && button.contains(mouse->position().toPoint())) {
            if (node->isDropDestination()) {
                const QRect global(m_view->viewport()->mapToGlobal(button.topLeft()), button.size());
                QmNotificationCenter::defaultCenter().post(qm_showTreeItemPopover, node,
                    { { QStringLiteral("sender"), QVariant::fromValue<QObject *>(m_view) },
                        { QStringLiteral("rect"), global } });
            }
            // The click is consumed even when the node is no drop destination and nothing is
            // posted, so the base class does not handle it as well.
            return true;
        }
    }
    return QStyledItemDelegate::editorEvent(event, model, option, index);
}

bool ZETreeCellDelegate::eventFilter(QObject *watched, QEvent *event)
{
    // While a view is destroyed its dynamic type falls back to its base classes, so the cast fails
    // once the QAbstractItemView part is gone. This must come before any use of m_view.
    if (watched == m_viewport.data() && !qobject_cast<QAbstractItemView *>(m_viewObject.data())) {
        m_viewport->removeEventFilter(this); // the view is being destroyed
        return false;
    }
    if (watched == m_viewport.data()) {
        if (event->type() == QEvent::MouseMove || event->type() == QEvent::Leave) {
            // A position below the last row also gives an invalid index, which ends the hover just
            // as leaving the viewport does.
            const QModelIndex now = event->type() == QEvent::Leave
                ? QModelIndex()
                : m_view->indexAt(static_cast<QMouseEvent *>(event)->position().toPoint());
            if (now != QModelIndex(m_hovered)) {
                const QModelIndex old = m_hovered;
                m_hovered = now;
                if (old.isValid())
                    m_view->update(old);
                if (now.isValid())
                    m_view->update(now);
            }
        }
    }
    // Open editors are filtered by this delegate too. The base class must see their events to
    // commit or close them on Enter, Tab, Escape or loss of focus.
    return QStyledItemDelegate::eventFilter(watched, event);
}

void ZETreeCellDelegate::updateCell(const QString &uid)
{
    auto *model = qobject_cast<ZETreeModel *>(m_view->model());
    if (!uid.isEmpty() && model && m_context) {
        const QModelIndex index = model->indexForUid(uid);
        ZETreeObject *node = model->nodeForIndex(index);
        QmManagedObjectContext *moc = m_context();
        if (node && moc) {
            BaseSchema *record = BaseSchema::qmGetRecord(moc, uid);
            // A missing record or an empty stored title leaves the node as it is, and an equal
            // title sends no dataChanged.
            if (record && !record->title().isEmpty() && record->title() != node->title()) {
                node->setTitle(record->title());
                Q_EMIT model->dataChanged(index, index, { Qt::DisplayRole });
            }
        }
    }
    // This repaint runs in every case, so a notification without a uid still redraws the visible
    // rows.
    m_view->viewport()->update();
}
