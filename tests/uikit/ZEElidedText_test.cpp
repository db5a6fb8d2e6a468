#include "uikit/ZEDrawing.h"

#include <QFont>
#include <QFontMetrics>

#include <gtest/gtest.h>

// Only the part of a text that can show is laid out; what is drawn is what Qt's own eliding draws for
// texts that fit or nearly fit, and for longer ones the same start (or end) elided to the same width.
TEST(ElidedText, AHugeTextIsElidedLikeItsVisiblePart)
{
    const QFontMetrics metrics{QFont()};
    const int width = 300;
    const QString huge = QStringLiteral("Rechnung ") + QString(2 * 1024 * 1024, QLatin1Char('x'));
    const struct {
        Qt::TextElideMode mode;
        QString text;
    } cases[] = {
        {Qt::ElideRight, QStringLiteral("Receipt")},
        {Qt::ElideRight, QString(200, QLatin1Char('w'))},
        {Qt::ElideRight, huge},
        {Qt::ElideLeft, huge},
        {Qt::ElideMiddle, huge + QStringLiteral("Ende")},
    };
    for (const auto &c : cases) {
        const QString shown = qmElidedText(metrics, c.text, c.mode, width);
        EXPECT_LE(metrics.horizontalAdvance(shown), width) << int(c.mode);
        if (c.text.size() < 1000) {
            EXPECT_EQ(shown, metrics.elidedText(c.text, c.mode, width));
            continue;
        }
        EXPECT_TRUE(shown.contains(QChar(0x2026))) << int(c.mode);
        EXPECT_GT(shown.size(), 10) << int(c.mode);
        if (c.mode != Qt::ElideLeft)
            EXPECT_TRUE(shown.startsWith(QStringLiteral("Rechnung xx")));
        if (c.mode == Qt::ElideMiddle)
            EXPECT_TRUE(shown.endsWith(QStringLiteral("xEnde")));
    }
}
