/*
 * Paints one document as a card of fixed height and answers the tool tips of its status marks.
 * paint() and helpEvent() both get the marks from marksForIndex() and their rectangles from
 * places(), so the area that shows a tip follows what was drawn. marksForIndex() gathers the
 * model's roles and the three optional callbacks into one input and leaves the decision to
 * qmDocumentCellMarks(). A change to the mark layout belongs in places(), or drawing and hit test
 * drift apart.
 */
#include "list/ui/ZEDocumentCellDelegate.h"

#include "foundation/Decimal.h"
#include "list/ZEDocumentArrayController.h"
#include "uikit/ZEDrawing.h"
#include "uikit/ZELocalization.h"
#include "uikit/ZEValueTransformer.h"

#include <QAbstractItemView>
#include <QHelpEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>

namespace
{
// sizeHint() returns this height for every row, which the uniform item sizes of the card list rely
// on.
constexpr int kHeight = 46;
constexpr int kMarkX = 8; // the marks' column, left of the texts (which start at 28)
constexpr int kTextX = 28;

QColor unpaidColor(ZEDocumentCellMarks::Unpaid unpaid)
{
    switch (unpaid) {
    case ZEDocumentCellMarks::Unpaid::Orange: return QColor(0xF0, 0x8A, 0x24);
    case ZEDocumentCellMarks::Unpaid::Red: return QColor(0xD9, 0x30, 0x25);
    default: return QColor(0x8E, 0x8E, 0x93);
    }
}

void drawStar(QPainter *painter, const QPointF &centre, double radius)
{
    QPainterPath path;
    // Ten points, 36 degrees apart, alternate between the outer radius and 0.45 of it. Point 0
    // lies at -90 degrees, straight up as y grows downwards; point 1 is an inner corner at -54
    // degrees.
    for (int i = 0; i < 10; ++i) {
        const double r = i % 2 == 0 ? radius : radius * 0.45;
        const double angle = -M_PI / 2 + i * M_PI / 5;
        const QPointF p(centre.x() + r * std::cos(angle), centre.y() + r * std::sin(angle));
        if (i == 0)
            path.moveTo(p);
        else
            path.lineTo(p);
    }
    path.closeSubpath();
    painter->fillPath(path, QColor(0xF5, 0xB3, 0x00));
}

// The marks' places, as the cell lays them out: one mark in the middle, two stacked.
struct MarkPlaces {
    QRectF star, status;
};
MarkPlaces places(const QRect &rect, const ZEDocumentCellMarks &marks)
{
    const bool status = marks.unconfirmed || marks.duplicate || marks.unpaid != ZEDocumentCellMarks::Unpaid::None;
    const double size = 10;
    const double x = rect.left() + kMarkX;
    // For a card 46 high at top 0 this gives 23 - 5 = 18, so a single mark covers 18 to 28.
    const double middle = rect.top() + rect.height() / 2.0 - size / 2;
    MarkPlaces p;
    if (marks.star && status) {
        p.star = QRectF(x, rect.top() + 8, size, size);
        // QRect::bottom() is top + height - 1. For a card 46 high at top 0 the star covers 8 to 18
        // and the status mark starts at 45 - 8 - 10 = 27, so the two do not touch.
        p.status = QRectF(x, rect.bottom() - 8 - size, size, size);
    } else {
        p.star = QRectF(x, middle, size, size);
        p.status = QRectF(x, middle, size, size);
    }
    return p;
}
} // namespace

ZEDocumentCellDelegate::ZEDocumentCellDelegate(QObject *parent)
    : QStyledItemDelegate(parent)
{
}

ZEDocumentCellMarks ZEDocumentCellDelegate::marksForIndex(const QModelIndex &index) const
{
    ZEDocumentCellInput input;
    input.nodeUid = nodeUid ? nodeUid() : QString();
    input.confirmed = index.data(ZEDocumentArrayController::ConfirmedRole).toBool();
    input.star = index.data(ZEDocumentArrayController::StarRole).toBool();
    const QVariant status = index.data(ZEDocumentArrayController::StatusCodeRole);
    // An invalid variant means the row has no status code. The input then keeps its default
    // instead of a 0 that toInt() would give.
    if (status.isValid())
        input.statusCode = status.toInt();
    input.hasDoctype = !index.data(ZEDocumentArrayController::DoctypeRole).toString().isEmpty();
    input.hasPaymentDate = index.data(ZEDocumentArrayController::PaymentDateRole).toDateTime().isValid();
    input.date = index.data(ZEDocumentArrayController::DateRole).toDateTime();
    // An unset callback counts as payment switched off.
    input.showPayment = showPayment && showPayment();
    return qmDocumentCellMarks(input, now ? now() : QDateTime::currentDateTime());
}

QSize ZEDocumentCellDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const
{
    // The list stretches each card to its own width; a width given here would be kept by the
    // list's uniform item size and outlast a narrower list, pushing the amount out of view.
    return QSize(1, kHeight);
}

void ZEDocumentCellDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    // The style draws just the background and selection panel from this copy. Text and icon are
    // cleared in it because both lines are drawn by hand below.
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    opt.text.clear();
    opt.icon = QIcon();
    QStyle *style = opt.widget ? opt.widget->style() : nullptr;
    if (style)
        style->drawPrimitive(QStyle::PE_PanelItemViewItem, &opt, painter, opt.widget);

    // Font, pen, brush and render hint all change below; without the matching restore() they would
    // leak into the next row the view paints.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const QRect r = option.rect;
    const bool selected = option.state & QStyle::State_Selected;
    const QPalette::ColorGroup group = option.state & QStyle::State_Active ? QPalette::Active : QPalette::Inactive;
    const QColor text = option.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text);
    // On a selected row the second line takes the highlighted text colour too, as the placeholder
    // grey is meant for the normal background.
    const QColor secondary = selected ? text : option.palette.color(group, QPalette::PlaceholderText);

    // Texts: contact and amount, then date and title.
    const QVariant gross = index.data(ZEDocumentArrayController::GrossRole);
    QString amount;
    // Validity decides, not the value: a gross of 0 is still written out, a missing one leaves the
    // amount empty.
    if (gross.isValid())
        amount = ZEValueTransformer::transform<ZEAmountTransformer>(gross).toString() + QLatin1Char(' ')
            + index.data(ZEDocumentArrayController::CurrencyRole).toString();
    QFont bold = option.font;
    bold.setBold(true);
    const QFontMetrics boldMetrics(bold);
    // The 12 extra pixels keep the elided contact clear of the amount. Without an amount the
    // contact gets the whole line.
    const int amountWidth = amount.isEmpty() ? 0 : boldMetrics.horizontalAdvance(amount) + 12;
    // A card 300 wide leaves 300 - 28 - 8 = 264 pixels for the texts.
    const QRect first(r.left() + kTextX, r.top() + 5, r.width() - kTextX - 8, boldMetrics.height());
    painter->setFont(bold);
    painter->setPen(text);
    QString contact = index.data(ZEDocumentArrayController::ContactTitleRole).toString();
    // A document without contact shows its title here as well as on the second line.
    if (contact.isEmpty())
        contact = index.data(ZEDocumentArrayController::TitleRole).toString();
    painter->drawText(first.adjusted(0, 0, -amountWidth, 0), Qt::AlignLeft | Qt::AlignVCenter,
        qmElidedText(boldMetrics, contact, Qt::ElideRight, first.width() - amountWidth));
    painter->drawText(first, Qt::AlignRight | Qt::AlignVCenter, amount);

    painter->setFont(option.font);
    painter->setPen(secondary);
    const QFontMetrics metrics(option.font);
    const QRect second(first.left(), first.bottom() + 3, first.width(), metrics.height());
    const QString date = ZEValueTransformer::transform<ZEShortDateTransformer>(
        index.data(ZEDocumentArrayController::DateRole)).toString();
    const QString title = index.data(ZEDocumentArrayController::TitleRole).toString();
    // The two spaces appear only between a date and a title that both exist.
    const QString line = date.isEmpty() ? title : title.isEmpty() ? date : date + QStringLiteral("  ") + title;
    painter->drawText(second, Qt::AlignLeft | Qt::AlignVCenter, qmElidedText(metrics, line, Qt::ElideRight, second.width()));

    // Marks.
    const ZEDocumentCellMarks marks = marksForIndex(index);
    const MarkPlaces at = places(r, marks);
    if (marks.star)
        drawStar(painter, at.star.center(), at.star.width() / 2 + 1);
    // One status mark is drawn per card, in the order duplicate, unconfirmed, unpaid. helpEvent()
    // gives duplicate the same precedence in its text.
    if (marks.duplicate) {
        painter->setPen(QPen(QColor(0xF0, 0x8A, 0x24), 1.5));
        painter->setBrush(Qt::NoBrush);
        // Two outlines of 6 by 6, shifted by 2 pixels, fill the 10 pixel mark: one from 1 to 7,
        // the other from 3 to 9.
        painter->drawRect(at.status.adjusted(1, 1, -3, -3));
        painter->drawRect(at.status.adjusted(3, 3, -1, -1));
    } else if (marks.unconfirmed) {
        painter->setPen(Qt::NoPen);
        painter->setBrush(QColor(0x0A, 0x84, 0xFF));
        painter->drawEllipse(at.status);
    } else if (marks.unpaid != ZEDocumentCellMarks::Unpaid::None) {
        painter->setPen(QPen(unpaidColor(marks.unpaid), 2));
        painter->setBrush(Qt::NoBrush);
        painter->drawEllipse(at.status.adjusted(1, 1, -1, -1));
    }
    if (marks.dueDays) {
        QFont small = option.font;
        // The floor of 6 also covers a font set in pixels, for which pointSizeF() returns -1.
        small.setPointSizeF(std::max(6.0, small.pointSizeF() - 2));
        painter->setFont(small);
        painter->setPen(selected ? text : unpaidColor(marks.unpaid));
        painter->drawText(QRectF(r.left(), r.top() + 4, kTextX - 2, 12), Qt::AlignCenter,
            qmLocalized(QStringLiteral("%d")).replace(QLatin1String("%d"), QString::number(*marks.dueDays)));
    }
    painter->restore();
}

bool ZEDocumentCellDelegate::helpEvent(
    QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option, const QModelIndex &index)
{
    if (event && event->type() == QEvent::ToolTip && index.isValid()) {
        const ZEDocumentCellMarks marks = marksForIndex(index);
        const MarkPlaces at = places(option.rect, marks);
        // The 10 pixel mark is widened by 4 on each side, so the pointer has 18 by 18 to hit. A
        // card whose status mark is just the unpaid ring has no tip of its own and goes on to the
        // base class.
        if ((marks.duplicate || marks.unconfirmed) && at.status.adjusted(-4, -4, 4, 4).contains(event->pos())) {
            QToolTip::showText(event->globalPos(),
                qmLocalized(marks.duplicate ? QStringLiteral("list.tooltipDuplicate") : QStringLiteral("Unconfirmed")),
                view);
            return true;
        }
    }
    return QStyledItemDelegate::helpEvent(event, view, option, index);
}
