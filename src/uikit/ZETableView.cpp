/*
 * Gives table and tree views headers that can show images, a header menu that hides columns,
 * delegate-supplied context menus, and a selection that can move while another field is being
 * edited. Each view installs its own header first, then hands it to a ZEItemViewSupport, which
 * holds the state behind the menus: the delegate, the column menu and the last context menu.
 * Context menu events go through menuPlace() to that object, which asks the delegate, shows the
 * menu and reports its closing. Equal-width digits are a separate path, applied to chosen columns
 * through an item delegate.
 */
#include "uikit/ZETableView.h"

#include "uikit/ZELocalization.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMenu>
#include <QPainter>
#include <QStyleOptionHeader>
#include <QTimer>

#include <map>
#include <mutex>

// Measures '1' to '9' against '0' and stops at the first advance that differs. The comparison is
// fuzzy because the advances are floating-point numbers.
bool qmHasTabularDigits(const QFont &font)
{
    const QFontMetricsF metrics(font);
    const qreal zero = metrics.horizontalAdvance(QLatin1Char('0'));
    for (char c = '1'; c <= '9'; ++c)
        if (!qFuzzyCompare(metrics.horizontalAdvance(QLatin1Char(c)), zero))
            return false;
    return true;
}

// The substitute family is chosen once per process, so one installed later is not noticed. Only
// the family is replaced: a bold 9-point font comes back bold and 9-point.
QFont qmTabularDigitsFont(const QFont &font)
{
    if (qmHasTabularDigits(font))
        return font;
    static std::mutex lock;
    static QString chosen;
    std::lock_guard guard(lock);
    if (chosen.isNull()) {
        // The fixed-width family is the fallback; the loop overwrites it only when a candidate
        // passes.
        chosen = QFontDatabase::systemFont(QFontDatabase::FixedFont).family();
        const QStringList installed = QFontDatabase::families();
        for (const char *family : { "Liberation Sans", "DejaVu Sans", "Noto Sans" }) {
            const QString name = QString::fromLatin1(family);
            // The installed check comes first because QFont resolves an unknown family to some
            // other font, whose digits would then be measured instead.
            if (installed.contains(name) && qmHasTabularDigits(QFont(name))) {
                chosen = name;
                break;
            }
        }
    }
    QFont result = font;
    result.setFamilies({ chosen });
    return result;
}

void ZETabularDigitsDelegate::initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const
{
    QStyledItemDelegate::initStyleOption(option, index);
    // Must follow the base call, which fills in the font from the view and the model and would
    // otherwise overwrite this one.
    option->font = qmTabularDigitsFont(option->font);
}

ZEHeaderView::ZEHeaderView(Qt::Orientation orientation, QWidget *parent)
    : QHeaderView(orientation, parent)
{
    // A plain QHeaderView has clickable sections switched off, so a header that replaces the
    // view's built-in one has to enable them itself.
    setSectionsClickable(true);
    setHighlightSections(true);
}

// The model is asked on every call, so a changed image name shows at the next repaint.
QIcon ZEHeaderView::sectionImage(int logicalIndex) const
{
    if (!model())
        return {};
    const QString name
        = model()->headerData(logicalIndex, orientation(), ZETableColumn::ImageNameRole).toString();
    if (name.isEmpty())
        return {};
    QIcon icon = name.startsWith(QLatin1Char(':')) || name.startsWith(QLatin1Char('/'))
        ? QIcon(name)
        : QIcon::fromTheme(name);
    // An icon made from a missing file is not null by itself, so the icon is tried out. The pixmap
    // test keeps scalable images, which may list no sizes.
    return icon.availableSizes().isEmpty() && icon.pixmap(14, 14).isNull() ? QIcon() : icon;
}

// With an image the base painting is skipped, as it would draw the title too.
void ZEHeaderView::paintSection(QPainter *painter, const QRect &rect, int logicalIndex) const
{
    const QIcon icon = sectionImage(logicalIndex);
    if (icon.isNull()) {
        QHeaderView::paintSection(painter, rect, logicalIndex);
        return;
    }
    QStyleOptionHeader option;
    initStyleOption(&option);
    option.rect = rect;
    option.section = logicalIndex;
    option.text.clear();
    option.icon = icon;
    option.iconAlignment = Qt::AlignCenter;
    style()->drawControl(QStyle::CE_Header, &option, painter, this);
}

// --- shared behaviour ----------------------------------------------------------------------------

ZEItemViewSupport::ZEItemViewSupport(QAbstractItemView *view, QHeaderView *header)
    : m_view(view)
    , m_header(header)
{
    m_header->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(m_header, &QWidget::customContextMenuRequested, m_header,
        [this](const QPoint &pos) { columnMenu()->exec(m_header->mapToGlobal(pos)); });
}

void ZEItemViewSupport::setMenuDelegate(ZEMenuDelegate *delegate)
{
    m_delegate = delegate;
    // A delegate need not be a QObject. If it is one, the guard notices its deletion; if not, the
    // caller must reset the delegate before destroying it.
    auto *object = dynamic_cast<QObject *>(delegate);
    m_delegateGuard = object;
    m_delegateIsObject = object != nullptr;
}

ZEMenuDelegate *ZEItemViewSupport::menuDelegate() const
{
    // The flag tells the two null guards apart: a QObject delegate that has died, and a delegate
    // that never was a QObject and is still valid.
    if (m_delegateIsObject && !m_delegateGuard)
        return nullptr;
    return m_delegate;
}

// Creates the menu once, as a child of the header, and refills it on every call so that a caller
// can read its actions without showing it. Showing it refills it again, before the delegate
// adjusts it.
QMenu *ZEItemViewSupport::columnMenu()
{
    if (!m_columnMenu) {
        m_columnMenu = new QMenu(m_header);
        QObject::connect(m_columnMenu, &QMenu::aboutToShow, m_header, [this] {
            rebuildColumnMenu();
            if (ZEMenuDelegate *d = menuDelegate())
                d->updateMenuVisibility(m_columnMenu);
        });
        QObject::connect(m_columnMenu, &QMenu::aboutToHide, m_header, [this] {
            if (ZEMenuDelegate *d = menuDelegate())
                d->didCloseMenu(m_columnMenu);
        });
    }
    rebuildColumnMenu();
    return m_columnMenu;
}

// Clearing deletes the old actions, which the menu owns, so pointers to them must not be kept
// across a rebuild. Without a model the menu stays empty.
void ZEItemViewSupport::rebuildColumnMenu()
{
    m_columnMenu->clear();
    QAbstractItemModel *model = m_view->model();
    if (!model)
        return;
    for (int column = 0; column < model->columnCount(); ++column) {
        QString title = model->headerData(column, Qt::Horizontal, ZETableColumn::AltTitleRole).toString();
        if (title.isEmpty())
            title = model->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString();
        QAction *action = m_columnMenu->addAction(ZELocalization::localize(title));
        action->setCheckable(true);
        action->setChecked(!m_header->isSectionHidden(column));
        action->setData(column);
        // Uses triggered(), which setChecked() does not emit, so filling the menu never changes a
        // column. Ticking the entry for column 2 calls setSectionHidden(2, false).
        QObject::connect(action, &QAction::triggered, m_header,
            [header = m_header, column](bool on) { header->setSectionHidden(column, !on); });
    }
}

// Starts from the last menu, so that one is also returned when there is no delegate. The guarded
// pointer turns null if that menu was deleted.
QMenu *ZEItemViewSupport::menuAt(const QPoint &pos)
{
    ZEMenuDelegate *delegate = menuDelegate();
    QMenu *menu = m_lastMenu;
    if (delegate) {
        // A delegate that gives no menu leaves the one the view had.
        if (const std::optional<QMenu *> answer = delegate->menuForView(m_view, pos); answer && *answer)
            menu = *answer;
    }
    m_lastMenu = menu;
    // Keeps the table's currentContextMenu() in step; the tree has no such accessor.
    if (auto *table = qobject_cast<ZETableView *>(m_view))
        table->m_menu = menu;
    if (menu && delegate)
        delegate->updateMenuVisibility(menu);
    return menu;
}

void ZEItemViewSupport::contextMenu(const QPoint &pos, const QPoint &globalPos)
{
    QMenu *menu = menuAt(pos);
    if (!menu)
        return;
    menu->exec(globalPos);
    // exec() runs its own event loop until the menu closes, and the delegate may be deleted or
    // replaced meanwhile, so it is looked up again.
    if (ZEMenuDelegate *still = menuDelegate())
        still->didCloseMenu(menu);
}

namespace
{

constexpr int kDefaultFocusTag = 1001;

// A missing property or one that is no number gives 0, which callers treat as untagged.
int tagOf(const QObject *object)
{
    bool ok = false;
    const int tag = object->property("tag").toInt(&ok);
    return ok ? tag : 0;
}

QWidget *findTagged(QWidget *root, int tag)
{
    if (tagOf(root) == tag)
        return root;
    const auto all = root->findChildren<QWidget *>();
    for (QWidget *w : all)
        if (tagOf(w) == tag)
            return w;
    return nullptr;
}

} // namespace

void ZEItemViewSupport::moveSelection(int delta)
{
    int focusTag = kDefaultFocusTag;
    // The tag has to be read before the focus is cleared below, because afterwards there is no
    // focus widget to start from.
    for (QWidget *w = QApplication::focusWidget(); w; w = w->parentWidget()) {
        if (tagOf(w) > 0) {
            focusTag = tagOf(w);
            break;
        }
    }
    QAbstractItemModel *model = m_view->model();
    QItemSelectionModel *selection = m_view->selectionModel();
    const QModelIndex root = m_view->rootIndex();
    int current = -1;
    if (selection && selection->hasSelection()) {
        const QModelIndexList rows = selection->selectedRows();
        current = rows.isEmpty() ? selection->selectedIndexes().value(0).row() : rows.first().row();
    }

    // Store the edit typed for the old row before the selection changes.
    if (QWidget *window = m_view->window()) {
        if (QWidget *focus = QApplication::focusWidget(); focus && window->isAncestorOf(focus))
            focus->clearFocus();
    }

    // Counted after the focus was cleared, since storing the edit may have changed the rows. With
    // 5 rows, going up from row 2 gives 1, while going down from row 4 leaves next at -1 and the
    // selection as it is. With nothing selected either direction gives row 0.
    const int count = model ? model->rowCount(root) : 0;
    int next = -1;
    if (count > 0) {
        if (current < 0)
            next = 0;
        else if (delta < 0 && current > 0)
            next = current - 1;
        else if (delta > 0 && current < count - 1)
            next = current + 1;
    }
    if (next >= 0 && selection) {
        const QModelIndex index = model->index(next, 0, root);
        selection->select(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        // The row is already selected, so NoUpdate moves only the current index and leaves the
        // selection alone.
        selection->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
        m_view->scrollTo(index);
    }

    QPointer<QAbstractItemView> view(m_view);
    // Runs once control is back in the event loop, after whatever the selection change triggered
    // directly, so the focus set here comes last. It also runs when the selection could not move,
    // because the focus was cleared in that case too.
    QTimer::singleShot(0, m_view, [view, focusTag] {
        if (!view || focusTag < 1 || !view->window())
            return;
        QWidget *target = findTagged(view->window(), focusTag);
        // A tagged container hands the focus to its first field that takes it.
        if (target && target->focusPolicy() == Qt::NoFocus) {
            const auto fields = target->findChildren<QWidget *>();
            auto it = std::find_if(fields.begin(), fields.end(), [](QWidget *w) {
                return w->focusPolicy() != Qt::NoFocus && w->isVisible() && w->isEnabled();
            });
            target = it != fields.end() ? *it : target;
        }
        if (target)
            target->setFocus(Qt::OtherFocusReason);
    });
}

// The view does not own its column delegates, so each gets the view as parent. Columns left out of
// the list keep the delegate they had.
void ZEItemViewSupport::setTabularColumns(const QList<int> &columns)
{
    for (int column : columns)
        m_view->setItemDelegateForColumn(column, new ZETabularDigitsDelegate(m_view));
}

// --- views ---------------------------------------------------------------------------------------

namespace
{
// Where a context menu was asked for, in the viewport's coordinates, and on the screen. A click
// arrives in the viewport's coordinates already (the scroll area hands it on); the menu key comes
// to the view itself and means the current row.
std::pair<QPoint, QPoint> menuPlace(QAbstractItemView *view, QContextMenuEvent *event)
{
    if (event->reason() != QContextMenuEvent::Keyboard)
        return { event->pos(), event->globalPos() };
    const QModelIndex current = view->currentIndex();
    // Without a current row the menu opens near the viewport's top left corner.
    const QPoint pos = current.isValid() ? view->visualRect(current).center() : QPoint(1, 1);
    return { pos, view->viewport()->mapToGlobal(pos) };
}
} // namespace

ZETableView::ZETableView(QWidget *parent)
    : QTableView(parent)
    , m_support(this, [this] {
        // Runs while m_support is being built, since its constructor connects to the header at
        // once; replacing the header later would leave it holding the old one. Members declared
        // after m_support are not yet initialised here.
        setHorizontalHeader(new ZEHeaderView(Qt::Horizontal, this));
        return horizontalHeader();
    }())
{
    horizontalHeader()->setIconSize(QSize(14, 14));
    setSelectionBehavior(QAbstractItemView::SelectRows);
    m_moveUp = new QAction(qmLocalized(QStringLiteral("table.moveUp")), this);
    m_moveUp->setShortcut(QKeySequence(Qt::ALT | Qt::Key_Up));
    // Window scope lets the shortcut work while the user types in another field of the window, the
    // case moveSelection() restores the focus for.
    m_moveUp->setShortcutContext(Qt::WindowShortcut);
    connect(m_moveUp, &QAction::triggered, this, &ZETableView::doMoveUp);
    m_moveDown = new QAction(qmLocalized(QStringLiteral("table.moveDown")), this);
    m_moveDown->setShortcut(QKeySequence(Qt::ALT | Qt::Key_Down));
    m_moveDown->setShortcutContext(Qt::WindowShortcut);
    connect(m_moveDown, &QAction::triggered, this, &ZETableView::doMoveDown);
    addAction(m_moveUp);
    addAction(m_moveDown);
}

void ZETableView::contextMenuEvent(QContextMenuEvent *event)
{
    const auto [pos, global] = menuPlace(this, event);
    m_support.contextMenu(pos, global);
    event->accept();
}

// Installs the header in the same order as the table does, but creates no move actions; doMoveUp()
// and doMoveDown() have to be connected from outside.
ZETreeView::ZETreeView(QWidget *parent)
    : QTreeView(parent)
    , m_support(this, [this] {
        setHeader(new ZEHeaderView(Qt::Horizontal, this));
        return header();
    }())
{
    setSelectionBehavior(QAbstractItemView::SelectRows);
}

void ZETreeView::contextMenuEvent(QContextMenuEvent *event)
{
    const auto [pos, global] = menuPlace(this, event);
    m_support.contextMenu(pos, global);
    // Accepting the event keeps it from going on to the parent widget.
    event->accept();
}
