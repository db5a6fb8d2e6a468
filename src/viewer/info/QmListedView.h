#pragma once

#include <QList>
#include <QPoint>
#include <QPointer>
#include <QScrollArea>

class QmViewControllerBase;
class QVBoxLayout;

// The vertical stack of the info sidebar's panels in a scroll area: panels run from the top down
// in the order they were added, each as tall as it makes itself, and a panel that changes its
// height moves the panels below it. The view owns its panels and deletes them when they are
// removed. No horizontal scrolling; the vertical scroll bar shows only when needed.
// GUI thread only.
class QmListedView : public QScrollArea
{
    Q_OBJECT

public:
    explicit QmListedView(QWidget *parent = nullptr);
    ~QmListedView() override;

    const QList<QPointer<QmViewControllerBase>> &viewControllers() const { return m_controllers; }

    // Empties the stack: every panel loses its represented object and is deleted.
    void removeAllViewControllers();
    // Appends the panels (the view takes them over) in order.
    void addViewControllers(const QList<QmViewControllerBase *> &controllers);
    // Lays the stack out now (sizes known before the next paint).
    void layoutStack();
    // Scrolls to (x, y), y kept between 0 and the stack's height less the visible height.
    void restoreScrollPosition(int x, int y);
    // The origin of the visible part of the stack.
    QPoint visibleOrigin() const;
    // The stack's height (the panels' heights summed).
    int stackHeight() const;

private:
    QWidget *m_background = nullptr;
    QVBoxLayout *m_layout = nullptr;
    QList<QPointer<QmViewControllerBase>> m_controllers;
};
