#include "uikit/QmSymbols.h"

#include <QApplication>
#include <QFileInfo>
#include <QIconEngine>
#include <QPainter>
#include <QPalette>

static void initSymbolResources()
{
    Q_INIT_RESOURCE(uikit);
}

namespace
{
// The shape of the SVG, filled with the palette's colour for the mode at each size asked for.
class SymbolEngine final : public QIconEngine
{
public:
    SymbolEngine(const QString &path, const QColor &colour)
        : m_path(path)
        , m_colour(colour)
        , m_shape(path)
    {
    }
    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state) override
    {
        const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        QPixmap drawn = scaledPixmap(rect.size(), mode, state, ratio);
        painter->drawPixmap(rect, drawn);
    }
    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        return scaledPixmap(size, mode, state, 1.0);
    }
    QPixmap scaledPixmap(const QSize &size, QIcon::Mode mode, QIcon::State, qreal scale) override
    {
        QPixmap shape = m_shape.pixmap(size, scale);
        if (shape.isNull())
            return shape;
        const QPalette palette = QApplication::palette();
        const QColor colour = m_colour.isValid() ? m_colour
            : mode == QIcon::Disabled ? palette.color(QPalette::Disabled, QPalette::ButtonText)
            : mode == QIcon::Selected                ? palette.color(QPalette::HighlightedText)
                                                     : palette.color(QPalette::ButtonText);
        QPainter tint(&shape);
        tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
        tint.fillRect(shape.rect(), colour);
        tint.end();
        return shape;
    }
    QSize actualSize(const QSize &size, QIcon::Mode, QIcon::State) override { return size; }
    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override { return { QSize(16, 16), QSize(32, 32) }; }
    QString key() const override { return QStringLiteral("QmSymbol"); }
    QIconEngine *clone() const override { return new SymbolEngine(m_path, m_colour); }
    QString iconName() override { return QFileInfo(m_path).completeBaseName(); }

private:
    QString m_path;
    QColor m_colour;
    QIcon m_shape;
};
} // namespace

QIcon qmSymbol(const QString &name, const QColor &colour)
{
    initSymbolResources();
    const QString path = QStringLiteral(":/uikit/symbols/%1.svg").arg(name);
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || !QFileInfo::exists(path))
        return {};
    return QIcon(new SymbolEngine(path, colour));
}
