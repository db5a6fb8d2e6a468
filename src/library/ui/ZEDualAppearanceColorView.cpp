#include "library/ui/ZEDualAppearanceColorView.h"

#include <QEvent>
#include <QPainter>

ZEDualAppearanceColorView::ZEDualAppearanceColorView(QWidget *parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent, false);
}

void ZEDualAppearanceColorView::setLightColor(const QColor &color)
{
    m_lightColor = color;
    update();
}

void ZEDualAppearanceColorView::setDarkColor(const QColor &color)
{
    m_darkColor = color;
    update();
}

void ZEDualAppearanceColorView::setAppliesBackgroundColor(bool applies)
{
    m_appliesBackgroundColor = applies;
    update();
}

QColor ZEDualAppearanceColorView::resolvedColor() const
{
    return palette().color(QPalette::Window);
}

void ZEDualAppearanceColorView::paintEvent(QPaintEvent *)
{
    if (!m_appliesBackgroundColor) {
        m_retained = Qt::transparent;
        return;
    }
    m_retained = resolvedColor();
    QPainter(this).fillRect(rect(), m_retained);
}

void ZEDualAppearanceColorView::changeEvent(QEvent *event)
{
    // A theme switch arrives as a palette or style change: repaint with the new colour.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
        update();
    QWidget::changeEvent(event);
}
