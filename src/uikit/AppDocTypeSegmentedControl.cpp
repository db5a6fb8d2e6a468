/*
 * Paints a row of equal cells and turns mouse input into hover, press and a segmentSelected()
 * signal. Mouse handlers find the cell with segmentAt(), store its index and request a repaint;
 * paintEvent() then derives the colours from the selected, hovered and pressed indexes, where -1
 * means none. The selection changes only through setSelectedSegment(), so whoever receives the
 * signal has to call it.
 */
#include "uikit/AppDocTypeSegmentedControl.h"

#include "uikit/ZEDrawing.h"
#include "uikit/ZELocalization.h"

#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

std::optional<DoctypeSegment> qmDoctypeSegmentFromRaw(int raw)
{
    // Checked before the cast, since a cast alone would accept 3 or -1 and give a value with no
    // enumerator.
    if (raw < 0 || raw > 2)
        return std::nullopt;
    return DoctypeSegment(raw);
}

QList<DoctypeSegment> qmAllDoctypeSegments()
{
    // Each position equals the enum value, so the index a control emits can be read as a
    // DoctypeSegment.
    return { DoctypeSegment::debit, DoctypeSegment::credit, DoctypeSegment::document };
}

namespace
{

// Coordinates lie in the 14-point box with y growing downwards: the tip is at y 12 when pointing
// down and at y 2 when pointing up.
QPainterPath triangle(bool down)
{
    QPainterPath path;
    if (down) {
        path.moveTo(1, 3);
        path.lineTo(13, 3);
        path.lineTo(7, 12);
    } else {
        path.moveTo(1, 11);
        path.lineTo(13, 11);
        path.lineTo(7, 2);
    }
    path.closeSubpath();
    return path;
}

QPainterPath documentShape()
{
    QPainterPath path;
    path.moveTo(3, 1);
    path.lineTo(9, 1);
    // The slanted edge from (9, 1) to (12, 4) cuts off the page's top right corner.
    path.lineTo(12, 4);
    path.lineTo(12, 13);
    path.lineTo(3, 13);
    path.closeSubpath();
    return path;
}

QColor withAlpha(QColor color, double alpha)
{
    color.setAlphaF(float(alpha));
    return color;
}

} // namespace

CustomSegmentedControlSegment qmDoctypeSegmentLook(DoctypeSegment segment)
{
    switch (segment) {
    case DoctypeSegment::debit:
        return { qmLocalized(QStringLiteral("inout.debit")), triangle(true), belvoraDebitColor() };
    case DoctypeSegment::credit:
        return { qmLocalized(QStringLiteral("inout.credit")), triangle(false), belvoraCreditColor() };
    case DoctypeSegment::document:
        break;
    }
    return { qmLocalized(QStringLiteral("inout.document")), documentShape(), belvoraDocumentTypeColor() };
}

AppDocTypeSegmentedControl::AppDocTypeSegmentedControl(QWidget *parent)
    : QWidget(parent)
{
    // Without tracking, move events arrive only while a button is held and hovering would not
    // show.
    setMouseTracking(true);
    setFixedHeight(28);
}

AppDocTypeSegmentedControl *AppDocTypeSegmentedControl::makeDoctypeControl(QWidget *parent)
{
    auto *control = new AppDocTypeSegmentedControl(parent);
    QList<CustomSegmentedControlSegment> segments;
    for (DoctypeSegment s : qmAllDoctypeSegments())
        segments.append(qmDoctypeSegmentLook(s));
    control->setSegments(segments);
    return control;
}

void AppDocTypeSegmentedControl::setSegments(const QList<CustomSegmentedControlSegment> &segments)
{
    m_segments = segments;
    // Both indexes refer to the old list. The selected index is kept.
    m_hovered = m_pressed = -1;
    update();
}

void AppDocTypeSegmentedControl::setSelectedSegment(int index)
{
    // Emits nothing, so a slot of segmentSelected() can call it without looping. An index outside
    // the list leaves every cell unselected.
    m_selected = index;
    update();
}

QSize AppDocTypeSegmentedControl::sizeHint() const
{
    // Three segments give 108 by 28; an empty control still asks for one cell's width.
    return QSize(std::max<int>(1, int(m_segments.size())) * 36, 28);
}

QRectF AppDocTypeSegmentedControl::cellRect(int index) const
{
    // Fractional widths let the cells fill the control exactly: at 100 pixels, three cells are
    // 33.33 wide each. The empty case avoids a division by zero.
    const double w = m_segments.isEmpty() ? width() : double(width()) / m_segments.size();
    return QRectF(index * w, 0, w, height());
}

int AppDocTypeSegmentedControl::segmentAt(const QPoint &pos) const
{
    // QRectF includes its edges, so a point on a shared border belongs to the left cell: x 36 of
    // 108 gives segment 0.
    for (int i = 0; i < m_segments.size(); ++i)
        if (cellRect(i).contains(pos))
            return i;
    return -1;
}

QColor AppDocTypeSegmentedControl::backgroundColorForSegment(int index) const
{
    if (index < 0 || index >= m_segments.size())
        return Qt::transparent;
    const QColor color = m_segments.at(index).color;
    const bool selected = index == m_selected;
    // Tested before hover because a pressed cell is usually hovered too. A selected cell fades to
    // 0.5 when pressed and 0.9 when hovered; others go from clear to 0.35 or 0.1.
    if (index == m_pressed)
        return withAlpha(color, selected ? 0.5 : 0.35);
    if (index == m_hovered)
        return withAlpha(color, selected ? 0.9 : 0.1);
    return selected ? color : QColor(Qt::transparent);
}

QColor AppDocTypeSegmentedControl::foregroundColorForSegment(int index) const
{
    if (index == m_selected)
        return Qt::white;
    return index >= 0 && index < m_segments.size() ? m_segments.at(index).color : QColor(Qt::black);
}

void AppDocTypeSegmentedControl::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Inset by half the 0.5 border pen, so the whole stroke stays inside the widget.
    const QRectF frame = QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25);
    QPainterPath clip;
    clip.addRoundedRect(frame, 6, 6);
    // Makes the fills of the outer cells follow the rounded corners.
    painter.setClipPath(clip);
    painter.fillRect(rect(), palette().color(QPalette::Base));
    for (int i = 0; i < m_segments.size(); ++i) {
        const QRectF cell = cellRect(i);
        painter.fillRect(cell, backgroundColorForSegment(i));
        // Centres the shape's box: for the middle cell of a 108 by 28 control it starts at (47,
        // 7). Save and restore keep the translation from adding up over the cells.
        const QRectF box(cell.center().x() - 7, cell.center().y() - 7, 14, 14);
        painter.save();
        painter.translate(box.topLeft());
        painter.fillPath(m_segments.at(i).image, foregroundColorForSegment(i));
        painter.restore();
        if (i + 1 < m_segments.size()) {
            painter.setPen(QPen(palette().color(QPalette::Mid), 1));
            painter.drawLine(QPointF(cell.right(), 4), QPointF(cell.right(), height() - 4));
        }
    }
    // The clip runs along the middle of the border and would cut off its outer half.
    painter.setClipping(false);
    painter.setPen(QPen(palette().color(QPalette::Mid), 0.5));
    painter.drawRoundedRect(frame, 6, 6);
}

void AppDocTypeSegmentedControl::mousePressEvent(QMouseEvent *event)
{
    m_pressed = segmentAt(event->position().toPoint());
    update();
}

void AppDocTypeSegmentedControl::mouseReleaseEvent(QMouseEvent *)
{
    // Cleared before the signal, so a slot already sees the released state.
    const int pressed = m_pressed;
    m_pressed = -1;
    update();
    if (pressed >= 0)
        Q_EMIT segmentSelected(pressed); // also when released outside the cell
}

void AppDocTypeSegmentedControl::mouseMoveEvent(QMouseEvent *event)
{
    const int hovered = segmentAt(event->position().toPoint());
    if (hovered != m_hovered) {
        m_hovered = hovered;
        update();
    }
}

void AppDocTypeSegmentedControl::leaveEvent(QEvent *)
{
    // The pressed index stays, so a release outside still emits.
    m_hovered = -1;
    update();
}

bool AppDocTypeSegmentedControl::event(QEvent *event)
{
    if (event->type() == QEvent::ToolTip) {
        auto *help = static_cast<QHelpEvent *>(event);
        const int index = segmentAt(help->pos());
        if (index >= 0)
            QToolTip::showText(help->globalPos(), m_segments.at(index).title, this);
        else
            QToolTip::hideText();
        // Handled here for the gaps as well, so the base class does not show a tooltip of its own.
        return true;
    }
    return QWidget::event(event);
}
