#pragma once

#include "uikit/ZEMenuDelegate.h"

#include <QFont>
#include <QHeaderView>
#include <QIcon>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTreeView>

class QAction;
class QMenu;

// Header roles a model may answer for ZETableView / ZETreeView columns.
namespace ZETableColumn
{
// Name in the show/hide column menu when the header title is unsuitable (e.g. an icon header).
inline constexpr int AltTitleRole = Qt::UserRole + 0x5A01;
// Name of an image shown in the header in place of the title: a resource path (":/...") or a
// theme icon name. A name that finds no image leaves the normal header.
inline constexpr int ImageNameRole = Qt::UserRole + 0x5A02;
} // namespace ZETableColumn

// Header that draws the image a model names under ZETableColumn::ImageNameRole, 14 × 14.
class ZEHeaderView : public QHeaderView
{
    Q_OBJECT
public:
    explicit ZEHeaderView(Qt::Orientation orientation, QWidget *parent = nullptr);
    // The image of a section's header, or a null icon.
    QIcon sectionImage(int logicalIndex) const;

protected:
    void paintSection(QPainter *painter, const QRect &rect, int logicalIndex) const override;
};

// A font like `font` whose digits all have the same advance, so amounts line up in columns.
// Keeps `font` when its digits already are tabular; otherwise the first installed family with
// tabular digits among Liberation Sans, DejaVu Sans, Noto Sans, then the monospace family.
QFont qmTabularDigitsFont(const QFont &font);
bool qmHasTabularDigits(const QFont &font);

// Item delegate that draws its cells with qmTabularDigitsFont() of the view's font.
class ZETabularDigitsDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override;
};

// Behaviour shared by the table and the tree: the delegate's context menu, the header menu that
// shows and hides columns, and moving the selection while the user types in another field.
// Thread: GUI thread only.
class ZEItemViewSupport
{
public:
    explicit ZEItemViewSupport(QAbstractItemView *view, QHeaderView *header);

    void setMenuDelegate(ZEMenuDelegate *delegate);
    ZEMenuDelegate *menuDelegate() const;
    // The header's show/hide menu, rebuilt from the model's columns (alt titles where given).
    QMenu *columnMenu();
    // The context menu for a point of the view (the delegate's answer, or the menu it gave last),
    // prepared by the delegate's updateMenuVisibility; nullptr for none.
    QMenu *menuAt(const QPoint &pos);
    // menuAt(), shown at globalPos; the delegate hears when it closed.
    void contextMenu(const QPoint &pos, const QPoint &globalPos);
    // Select the row above/below; with none selected the first. Commits the edit in progress
    // first and gives the focus back afterwards to the view with the same "tag" property (the
    // nearest tagged ancestor of the focus widget, else the view tagged 1001).
    void moveSelection(int delta);
    // Tabular digits in these columns.
    void setTabularColumns(const QList<int> &columns);

private:
    void rebuildColumnMenu();
    QAbstractItemView *m_view;
    QHeaderView *m_header;
    ZEMenuDelegate *m_delegate = nullptr;
    QPointer<QObject> m_delegateGuard;
    bool m_delegateIsObject = false;
    QMenu *m_columnMenu = nullptr;
    QPointer<QMenu> m_lastMenu;
};

class ZETableView : public QTableView
{
    Q_OBJECT

public:
    explicit ZETableView(QWidget *parent = nullptr);

    void setMenuDelegate(ZEMenuDelegate *delegate) { m_support.setMenuDelegate(delegate); }
    ZEMenuDelegate *menuDelegate() const { return m_support.menuDelegate(); }
    QMenu *columnMenu() { return m_support.columnMenu(); }
    QMenu *contextMenuAt(const QPoint &pos) { return m_support.menuAt(pos); }
    void setTabularColumns(const QList<int> &columns) { m_support.setTabularColumns(columns); }
    // The menu the delegate gave last (kept when a later answer is "no menu").
    QMenu *currentContextMenu() const { return m_menu; }

    // Actions with Alt+Up / Alt+Down for the window's menu; owned by the table.
    QAction *moveUpAction() const { return m_moveUp; }
    QAction *moveDownAction() const { return m_moveDown; }

public Q_SLOTS:
    void doMoveUp() { m_support.moveSelection(-1); }
    void doMoveDown() { m_support.moveSelection(1); }

protected:
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    friend class ZEItemViewSupport;
    ZEItemViewSupport m_support;
    QPointer<QMenu> m_menu;
    QAction *m_moveUp = nullptr;
    QAction *m_moveDown = nullptr;
};

class ZETreeView : public QTreeView
{
    Q_OBJECT

public:
    explicit ZETreeView(QWidget *parent = nullptr);

    void setMenuDelegate(ZEMenuDelegate *delegate) { m_support.setMenuDelegate(delegate); }
    ZEMenuDelegate *menuDelegate() const { return m_support.menuDelegate(); }
    QMenu *columnMenu() { return m_support.columnMenu(); }
    void setTabularColumns(const QList<int> &columns) { m_support.setTabularColumns(columns); }

public Q_SLOTS:
    void doMoveUp() { m_support.moveSelection(-1); }
    void doMoveDown() { m_support.moveSelection(1); }

protected:
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    ZEItemViewSupport m_support;
};
