/*
 * Paints the tinted box of one found value and forwards pointer events, together with that value,
 * to the detail view controller. The controller is looked up at each event, so a button that
 * outlives it stays inert. The colours and the highlight are set from outside and only read while
 * painting.
 */
#include "viewer/ZEPDFButton.h"

#include "viewer/ZEPDFController.h"
#include "viewer/ZEPDFDetailViewController.h"
#include "viewer/ZEPDFView.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>

ZEPDFButton::ZEPDFButton(QWidget *parent, ZEPDFDetailViewController *delegate, ZEFoundElementPtr element)
    : QAbstractButton(parent)
    , m_delegate(delegate)
    , m_element(std::move(element))
{
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (ZEPDFDetailViewController *d = this->delegate())
            d->didClick(m_element);
    });
}

ZEPDFDetailViewController *ZEPDFButton::delegate() const
{
    // While the controller is being destroyed the guarded pointer may still be set, but the cast
    // already fails, so no event reaches a half-destroyed object.
    return qobject_cast<ZEPDFDetailViewController *>(m_delegate.data());
}

void ZEPDFButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // Half a unit inwards, so the border, one unit wide and centred on the path, is not cut off at
    // the edges.
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
    if (retainedBackgroundColor.isValid())
        p.fillPath(path, retainedBackgroundColor);
    if (highlighted && retainedBorderColor.isValid()) {
        p.setPen(QPen(retainedBorderColor, 1));
        p.drawPath(path);
    }
}

void ZEPDFButton::enterEvent(QEnterEvent *event)
{
    QAbstractButton::enterEvent(event);
    if (ZEPDFDetailViewController *d = delegate())
        d->didMouseEnter(m_element);
}

void ZEPDFButton::leaveEvent(QEvent *event)
{
    QAbstractButton::leaveEvent(event);
    if (ZEPDFDetailViewController *d = delegate())
        d->didMouseExit(m_element);
}

void ZEPDFButton::contextMenuEvent(QContextMenuEvent *event)
{
    ZEPDFDetailViewController *d = delegate();
    if (!d)
        return;
    ZEPDFView *view = d->pdfView();
    QMenu *menu = view->menuForPoint(view->viewport()->mapFromGlobal(event->globalPos()));
    if (!menu)
        return;
    // popup() returns at once, so the menu has to delete itself when it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}
