#pragma once

#include <QColor>
#include <QImage>
#include <QList>
#include <QPair>
#include <QRectF>
#include <QString>
#include <QWidget>

class QComboBox;
class QFontMetrics;
class QLineEdit;
class QPainter;

// Drawing, colour and view helpers. GUI thread only unless said otherwise.

// The rectangle an image of imageSize takes when fitted proportionally into rect, centred and
// made integral; without scaleUp never larger than the image itself.
QRectF qmProportionalRect(const QSizeF &imageSize, const QRectF &rect, bool scaleUp);
void qmDrawProportional(QPainter &painter, const QImage &image, const QRectF &rect, bool scaleUp);
// Three-part horizontal drawing: left cap, the middle repeated (and a remainder), right cap.
void qmDrawTiled(QPainter &painter, const QImage &image, const QRectF &rect, double capWidth = 12);
// The pieces qmDrawTiled draws: (source in the image, target in rect), left to right.
QList<QPair<QRectF, QRectF>> qmTiledPieces(const QSizeF &imageSize, const QRectF &rect, double capWidth = 12);

// The image tinted with colour where it is opaque. Named images (key non-empty) are cached
// process-wide by name, colour and size; unnamed ones are tinted every time. Any thread.
QImage qmImageWithColor(const QImage &image, const QColor &color, const QString &name = QString());
// Number of tinted images in the cache (for tests and diagnostics).
int qmTintCacheSize();
// The image at the given opacity.
QImage qmImageWithAlpha(const QImage &image, double alpha);

// The text elided to width. Only the start that can show is laid out: eliding lays out the whole text,
// and a title of megabytes would hold the GUI thread for seconds on every paint.
QString qmElidedText(const QFontMetrics &metrics, const QString &text, Qt::TextElideMode mode, int width);

// "#rrggbbaa" of the colour in sRGB, each component × 255 truncated: opaque red is #ff0000ff.
QString qmColorKey(const QColor &color);

// The frame with its four values (x, y, width, height) each rounded to the nearest whole
// number, halves away from zero: (10.5, -0.5, 99.5, 20.4) gives (11, -1, 100, 20).
QRectF qmNormalizedFrame(const QRectF &frame);

// Frame shortcuts: positions rounded half away from zero, sizes rounded up to whole points.
namespace ZEView
{
// Gives the view the frame with its four values rounded (qmNormalizedFrame); answers the view.
QWidget *normalizeFrame(QWidget *view, const QRectF &frame);
void setX(QWidget *view, double x);
void setY(QWidget *view, double y);
void setRight(QWidget *view, double right);
void setWidth(QWidget *view, double width);
void setHeight(QWidget *view, double height);
void setSize(QWidget *view, const QSizeF &size);
void setCenter(QWidget *view, const QPointF &center);
// Scales the size down uniformly to fit; a size that fits stays.
void setSizeWithAspectFit(QWidget *view, const QSizeF &size);
// Scales the size so the height is at most size's height (unless 0), then the width at most
// size's width (unless 0); the position stays.
void fitInSize(QWidget *view, const QSizeF &size);
// Stacks the visible children top to bottom (gap between, top free below the last, bottom above
// the first) and sets the view's height; answers it.
double packVertically(QWidget *view, double gap = 0, double top = 0, double bottom = 0);
// Lines the visible children up left to right and sets the width; answers the end position.
double packHorizontally(QWidget *view, double gap = 0, double left = 0);
// Nearest view of the class, the view itself included.
template <class T> T *ancestorOrSelf(QWidget *view)
{
    for (QWidget *w = view; w; w = w->parentWidget())
        if (auto *match = qobject_cast<T *>(w))
            return match;
    return nullptr;
}
// The view itself or the first match of a depth-first search of its children in order.
template <class T> T *descendantOrSelf(QWidget *view)
{
    if (!view)
        return nullptr;
    if (auto *match = qobject_cast<T *>(view))
        return match;
    const auto children = view->findChildren<QWidget *>(Qt::FindDirectChildrenOnly);
    for (QWidget *child : children)
        if (T *found = descendantOrSelf<T>(child))
            return found;
    return nullptr;
}
QWidget *findSubViewByClassName(QWidget *view, const QString &className);
void removeAllSubviews(QWidget *view);
bool isFirstResponder(const QWidget *view);
// Debugging outline: "**" marks hidden views, "--" visible ones, one level per indent.
QString dumpView(const QWidget *view, int indent = 0);
// Debugging outline of class names, one more tab per level.
QString showSubviews(const QWidget *view, const QString &tabs = QString());
// Placeholder text that tolerates a null text.
void setDynamicPlaceholderString(QLineEdit *field, const QString &text);
void setDynamicPlaceholderString(QComboBox *box, const QString &text);
} // namespace ZEView

// The colours of incoming and outgoing documents (made once, the same every time).
const QColor &belvoraCreditColor();
const QColor &belvoraDebitColor();
const QColor &belvoraDocumentTypeColor();
