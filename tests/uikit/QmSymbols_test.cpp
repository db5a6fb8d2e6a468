#include "uikit/QmSymbols.h"

#include <QApplication>
#include <QImage>
#include <QPalette>
#include <QPixmap>

#include <gtest/gtest.h>

namespace
{
// The colours a symbol is drawn in (its opaque pixels), at 16 px.
QSet<QRgb> inks(const QIcon &icon, QIcon::Mode mode)
{
    const QImage image = icon.pixmap(16, 16, mode).toImage().convertToFormat(QImage::Format_ARGB32);
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) == 255)
                colours.insert(image.pixel(x, y) | 0xff000000u);
    return colours;
}
} // namespace

// Every symbol the screens name is shipped and drawn in the colour of the text beside it (the
// palette's, so light and dark both show it), or in the one asked for; other names give nothing.
TEST(QmSymbols, ShippedSymbolsAreDrawnInTheTextColour)
{
    const QPalette palette = QApplication::palette();
    for (const char *name : { "info.circle", "clock.arrow.circlepath", "lock.fill", "lock.open.fill" }) {
        const QIcon symbol = qmSymbol(QString::fromLatin1(name));
        ASSERT_FALSE(symbol.isNull()) << name;
        EXPECT_EQ(inks(symbol, QIcon::Normal), QSet<QRgb> { palette.color(QPalette::ButtonText).rgb() }) << name;
        EXPECT_EQ(inks(symbol, QIcon::Disabled), QSet<QRgb> { palette.color(QPalette::Disabled, QPalette::ButtonText).rgb() })
            << name;
        EXPECT_EQ(inks(qmSymbol(QString::fromLatin1(name), Qt::white), QIcon::Disabled), QSet<QRgb> { QColor(Qt::white).rgb() })
            << name;
    }
    for (const char *name : { "", "no.such.symbol", "../translations/en.json" })
        EXPECT_TRUE(qmSymbol(QString::fromLatin1(name)).isNull()) << name;
}
