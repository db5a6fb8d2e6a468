#pragma once

#include <QPoint>

#include <optional>

class QMenu;
class QWidget;

// Supplies context menus to views and tables. Every operation is optional: the defaults say
// "not implemented", and a view skips an operation its delegate does not implement.
// Thread: GUI thread. The delegate is held weakly by views: when it is also a QObject, a view
// notices its destruction; otherwise whoever sets it clears it before it goes away.
class ZEMenuDelegate
{
public:
    virtual ~ZEMenuDelegate() = default;
    // The context menu for view at pos (view coordinates). nullopt: not implemented; nullptr: no
    // menu. The menu stays owned by the delegate.
    virtual std::optional<QMenu *> menuForView(QWidget *view, const QPoint &pos)
    {
        Q_UNUSED(view);
        Q_UNUSED(pos);
        return std::nullopt;
    }
    // Show, hide or enable items before the menu opens.
    virtual void updateMenuVisibility(QMenu *menu) { Q_UNUSED(menu); }
    // The context menu has closed.
    virtual void didCloseMenu(QMenu *menu) { Q_UNUSED(menu); }
};
