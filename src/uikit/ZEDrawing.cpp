/*
 * Computes rectangles, tints images, arranges widgets and shortens text. The two fitted and tiled
 * drawing functions only paint what qmProportionalRect() and qmTiledPieces() work out, so the
 * geometry can be checked without a painter. The ZEView functions act on a widget at once, and the
 * packing ones look at direct children only. The tint cache is the one changing state kept between
 * calls, and its mutex guards each access.
 */
#include "uikit/ZEDrawing.h"

#include <QComboBox>
#include <QFontMetrics>
#include <QHash>
#include <QLineEdit>
#include <QPainter>

#include <cmath>
#include <mutex>

QRectF qmProportionalRect(const QSizeF &imageSize, const QRectF &rect, bool scaleUp)
{
    if (imageSize.isEmpty() || rect.isEmpty())
        return {};
    const float imageRatio = float(imageSize.width() / imageSize.height());
    const float rectRatio = float(rect.width() / rect.height());
    // The side that runs out first decides: a 200 x 100 image in a 100 x 100 rectangle has ratio 2
    // against 1, so it takes the full width and becomes 100 x 50.
    QSizeF fitted = rectRatio < imageRatio ? QSizeF(rect.width(), rect.width() / imageRatio)
                                           : QSizeF(imageRatio * rect.height(), rect.height());
    if (!scaleUp)
        fitted = fitted.boundedTo(imageSize);
    QRectF result(rect.x() + (rect.width() - fitted.width()) / 2,
        rect.y() + (rect.height() - fitted.height()) / 2, fitted.width(), fitted.height());
    // Integral: the smallest whole-point rectangle holding it.
    const double left = std::floor(result.left()), top = std::floor(result.top());
    // The edges are rounded outwards, not the size: a 100 x 49 image centred in 100 x 100 spans
    // 25.5 to 74.5 vertically and gets 25 to 75, a height of 50.
    return QRectF(left, top, std::ceil(result.right()) - left, std::ceil(result.bottom()) - top);
}

void qmDrawProportional(QPainter &painter, const QImage &image, const QRectF &rect, bool scaleUp)
{
    const QRectF target = qmProportionalRect(image.size(), rect, scaleUp);
    if (!target.isEmpty())
        painter.drawImage(target, image);
}

QList<QPair<QRectF, QRectF>> qmTiledPieces(const QSizeF &imageSize, const QRectF &rect, double cap)
{
    QList<QPair<QRectF, QRectF>> pieces;
    const double w = imageSize.width(), h = imageSize.height();
    // Without a middle part in the image, or without room for both caps, nothing is drawn. This
    // also keeps imageMiddle above zero for the division below.
    if (w <= 2 * cap || rect.width() < 2 * cap)
        return pieces;
    pieces.append({ QRectF(0, 0, cap, h), QRectF(rect.x(), rect.y(), cap, rect.height()) });
    const double imageMiddle = w - 2 * cap, rectMiddle = rect.width() - 2 * cap;
    // Example: an image 30 wide with caps of 12 has a middle of 6. A rectangle 40 wide leaves 16
    // between the caps, so the middle is drawn twice and a rest of 4 follows.
    const int n = int(rectMiddle / imageMiddle);
    double x = rect.x() + cap;
    for (int i = 0; i < n; ++i, x += imageMiddle)
        pieces.append({ QRectF(cap, 0, imageMiddle, h), QRectF(x, rect.y(), imageMiddle, rect.height()) });
    const double rest = rectMiddle - n * imageMiddle;
    // The remainder takes only the first part of the middle at its natural width, so the pattern
    // is cut off rather than squeezed.
    if (rest > 0)
        pieces.append({ QRectF(cap, 0, rest, h), QRectF(x, rect.y(), rest, rect.height()) });
    pieces.append(
        { QRectF(w - cap, 0, cap, h), QRectF(rect.x() + rect.width() - cap, rect.y(), cap, rect.height()) });
    return pieces;
}

void qmDrawTiled(QPainter &painter, const QImage &image, const QRectF &rect, double cap)
{
    for (const auto &[source, target] : qmTiledPieces(image.size(), rect, cap))
        painter.drawImage(target, image, source);
}

QString qmColorKey(const QColor &color)
{
    const QColor c = color.toRgb();
    // Truncation, not rounding, decides the digits: a component of 0.5 gives 127.5, then 127,
    // written 7f. The padding keeps two digits per component.
    auto part = [](float v) { return QStringLiteral("%1").arg(int(v * 255), 2, 16, QLatin1Char('0')); };
    return QLatin1Char('#') + part(c.redF()) + part(c.greenF()) + part(c.blueF()) + part(c.alphaF());
}

namespace
{

struct TintCache {
    std::mutex lock;
    // Image name first, then colour and size. Nothing here removes entries, and the pixels are not
    // part of the key, so a name must stand for the same picture throughout: changed pixels under
    // an old name and size would still get the old tint.
    QHash<QString, QHash<QString, QImage>> byName;
};

TintCache &tintCache()
{
    static TintCache cache;
    return cache;
}

} // namespace

QImage qmImageWithColor(const QImage &image, const QColor &color, const QString &name)
{
    // Opaque red at 16 x 16 gives "#ff0000ff-{16, 16}".
    const QString key
        = QStringLiteral("%1-{%2, %3}").arg(qmColorKey(color)).arg(image.width()).arg(image.height());
    if (!name.isEmpty()) {
        TintCache &cache = tintCache();
        std::lock_guard guard(cache.lock);
        auto byName = cache.byName.constFind(name);
        if (byName != cache.byName.cend()) {
            auto hit = byName->constFind(key);
            if (hit != byName->cend())
                return *hit;
        }
    }
    QImage tinted(image.size(), QImage::Format_ARGB32_Premultiplied);
    tinted.fill(color);
    {
        // The block ends the painter before the image is copied into the cache or returned.
        QPainter painter(&tinted);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        // DestinationIn keeps the fill colour and multiplies it by the alpha of the drawn image.
        // The image's own colours are lost; a half transparent pixel becomes the tint at half
        // strength.
        painter.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        painter.drawImage(0, 0, image);
    }
    // The lock was free during the tinting, so two threads may both make the same image. The later
    // insert then replaces an equal one.
    if (!name.isEmpty()) {
        TintCache &cache = tintCache();
        std::lock_guard guard(cache.lock);
        cache.byName[name].insert(key, tinted);
    }
    return tinted;
}

int qmTintCacheSize()
{
    TintCache &cache = tintCache();
    std::lock_guard guard(cache.lock);
    int n = 0;
    for (const auto &entries : std::as_const(cache.byName))
        n += int(entries.size());
    return n;
}

QImage qmImageWithAlpha(const QImage &image, double alpha)
{
    QImage result(image.size(), QImage::Format_ARGB32_Premultiplied);
    result.fill(Qt::transparent);
    QPainter painter(&result);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // The opacity multiplies the alpha already there: 0.5 on a half transparent pixel leaves a
    // quarter.
    painter.setOpacity(alpha);
    painter.drawImage(0, 0, image);
    return result;
}

QRectF qmNormalizedFrame(const QRectF &frame)
{
    return QRectF(std::round(frame.x()), std::round(frame.y()), std::round(frame.width()), std::round(frame.height()));
}

namespace ZEView
{

namespace
{
// 10.5 gives 11 and -0.5 gives -1.
int roundAway(double v)
{
    return int(std::lround(v));
}
// 10.2 gives 11, so a fractional size never cuts off content.
int roundUp(double v)
{
    return int(std::ceil(v));
}
} // namespace

QWidget *normalizeFrame(QWidget *view, const QRectF &frame)
{
    if (view)
        view->setGeometry(qmNormalizedFrame(frame).toRect());
    return view;
}

// Unlike normalizeFrame(), the setters from here on use view without a null check; the caller must
// pass a widget.
void setX(QWidget *view, double x)
{
    view->move(roundAway(x), view->y());
}

void setY(QWidget *view, double y)
{
    view->move(view->x(), roundAway(y));
}

void setRight(QWidget *view, double right)
{
    // Uses the current width, so a new width has to be set first: right 200 with width 50 puts x
    // at 150, and a later resize moves the right edge.
    view->move(roundAway(right) - view->width(), view->y());
}

void setWidth(QWidget *view, double width)
{
    view->resize(roundUp(width), view->height());
}

void setHeight(QWidget *view, double height)
{
    view->resize(view->width(), roundUp(height));
}

void setSize(QWidget *view, const QSizeF &size)
{
    view->resize(roundUp(size.width()), roundUp(size.height()));
}

void setCenter(QWidget *view, const QPointF &center)
{
    view->move(int(center.x() - view->width() / 2.0), int(center.y() - view->height() / 2.0));
}

void setSizeWithAspectFit(QWidget *view, const QSizeF &size)
{
    const QSizeF current = view->size();
    if (current.width() <= size.width() && current.height() <= size.height())
        return;
    // The tighter side sets one scale for both: 200 x 100 into 100 x 80 compares 0.5 with 0.8 and
    // gives 100 x 50.
    const double scale = std::min(size.width() / current.width(), size.height() / current.height());
    setSize(view, current * scale);
}

void fitInSize(QWidget *view, const QSizeF &size)
{
    QSizeF current = view->size();
    if (size.height() != 0 && current.height() > size.height())
        current *= size.height() / current.height();
    // Works on the size the height step has already reduced: 400 x 200 into 100 x 100 becomes 200
    // x 100, then 100 x 50.
    if (size.width() != 0 && current.width() >= size.width())
        current *= size.width() / current.width();
    setSize(view, current);
}

double packVertically(QWidget *view, double gap, double top, double bottom)
{
    const auto children = view->findChildren<QWidget *>(Qt::FindDirectChildrenOnly);
    // Example: heights 20 and 30 with gap 5, top 3 and bottom 2 add up to 62. The view becomes 3 +
    // 62 - 5 = 60 high, the children sit at 2 and 27, and 3 stay free below.
    double total = bottom;
    for (QWidget *child : children)
        if (!child->isHidden())
            total += std::lround(child->height() + gap);
    setHeight(view, std::lround(top + total - gap));
    double offset = bottom;
    for (QWidget *child : children) {
        if (child->isHidden())
            continue;
        setY(child, offset); // widgets are top-down: the first child is the uppermost
        offset += std::lround(child->height() + gap);
    }
    return view->height();
}

double packHorizontally(QWidget *view, double gap, double left)
{
    const auto children = view->findChildren<QWidget *>(Qt::FindDirectChildrenOnly);
    double x = left;
    for (QWidget *child : children) {
        if (child->isHidden())
            continue;
        setX(child, x);
        x += std::lround(child->width() + gap);
    }
    // The gap after the last child is left out of the width but stays in the returned value:
    // widths 40 and 60 with gap 10 set a width of 110 and return 120. The max covers a view
    // without visible children.
    setWidth(view, std::lround(std::max(x - gap, 0.0)));
    return x;
}

QWidget *findSubViewByClassName(QWidget *view, const QString &className)
{
    if (!view)
        return nullptr;
    // Compares the exact class name, so a subclass does not match. The search goes down each
    // child's whole subtree before its next sibling.
    if (QString::fromLatin1(view->metaObject()->className()) == className)
        return view;
    const auto children = view->findChildren<QWidget *>(Qt::FindDirectChildrenOnly);
    for (QWidget *child : children)
        if (QWidget *found = findSubViewByClassName(child, className))
            return found;
    return nullptr;
}

void removeAllSubviews(QWidget *view)
{
    // The children are deleted at once, last one first, from a list taken beforehand. Pointers to
    // them are invalid on return, so this must not run from inside an event handler of one of
    // them.
    const auto children = view->findChildren<QWidget *>(Qt::FindDirectChildrenOnly);
    for (auto it = children.rbegin(); it != children.rend(); ++it)
        delete *it;
}

bool isFirstResponder(const QWidget *view)
{
    return view && view->hasFocus();
}

QString dumpView(const QWidget *view, int indent)
{
    if (!view)
        return {};
    const bool hidden = view->isHidden() || view->windowOpacity() <= 0;
    // The mark is repeated once per level, so the outermost view, at indent 0, shows none.
    QString out = QString(hidden ? QStringLiteral("**") : QStringLiteral("--")).repeated(indent);
    const QRect g = view->geometry();
    out += QStringLiteral("[%1] %2 {{%3, %4}, {%5, %6}}\n")
               .arg(indent, 2)
               .arg(QString::fromLatin1(view->metaObject()->className()))
               .arg(g.x())
               .arg(g.y())
               .arg(g.width())
               .arg(g.height());
    const auto children = view->findChildren<QWidget *>(Qt::FindDirectChildrenOnly);
    for (const QWidget *child : children)
        out += dumpView(child, indent + 1);
    return out;
}

QString showSubviews(const QWidget *view, const QString &tabs)
{
    if (!view)
        return {};
    QString out = tabs + QString::fromLatin1(view->metaObject()->className()) + QLatin1Char('\n');
    const auto children = view->findChildren<QWidget *>(Qt::FindDirectChildrenOnly);
    for (const QWidget *child : children)
        out += showSubviews(child, tabs + QLatin1Char('\t'));
    return out;
}

void setDynamicPlaceholderString(QLineEdit *field, const QString &text)
{
    field->setPlaceholderText(text.isNull() ? QString() : text);
}

void setDynamicPlaceholderString(QComboBox *box, const QString &text)
{
    box->setPlaceholderText(text.isNull() ? QString() : text);
}

} // namespace ZEView

const QColor &belvoraCreditColor()
{
    // Made on the first call and kept until the program ends, so callers may hold the reference.
    static const QColor color = QColor::fromRgbF(0.4223f, 0.8185f, 0.0f, 1.0f);
    return color;
}

const QColor &belvoraDebitColor()
{
    static const QColor color = QColor::fromRgbF(0.7743f, 0.0f, 0.0529f, 1.0f);
    return color;
}

const QColor &belvoraDocumentTypeColor()
{
    static const QColor color = QColor::fromRgbF(0.36f, 0.47f, 0.62f, 1.0f);
    return color;
}

QString qmElidedText(const QFontMetrics &metrics, const QString &text, Qt::TextElideMode mode, int width)
{
    // A glyph is rarely narrower than a quarter of the average one: four times what fits fills the
    // width with room to spare (for the middle and the start, so does the same cut from each end).
    const qsizetype fits = qsizetype(qMax(1, width)) * 4 / qMax(1, metrics.averageCharWidth()) + 8;
    QString shown = text;
    // Only text longer than twice that is cut, here over 116, so the two ends taken for the middle
    // mode cannot overlap.
    if (text.size() > 2 * fits) {
        const auto cut = [](const QString &t, qsizetype from, qsizetype n) {
            // A cut may fall inside a surrogate pair. The half left over at either end is dropped,
            // since alone it is not a valid character.
            if (from > 0 && t.at(from).isLowSurrogate())
                ++from;
            qsizetype end = qMin(t.size(), from + n);
            if (end < t.size() && end > 0 && t.at(end - 1).isHighSurrogate())
                --end;
            return t.mid(from, end - from);
        };
        // Added by hand so the elision still shows when the shortened text would fit the width.
        const QString ellipsis(QChar(0x2026));
        if (mode == Qt::ElideLeft)
            shown = ellipsis + cut(text, text.size() - fits, fits);
        else if (mode == Qt::ElideMiddle)
            shown = cut(text, 0, fits) + ellipsis + cut(text, text.size() - fits, fits);
        else
            shown = cut(text, 0, fits) + ellipsis;
    }
    return metrics.elidedText(shown, mode, width);
}
