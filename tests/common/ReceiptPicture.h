#pragma once

// A supermarket receipt as a picture of an A4 page at 150 pixels an inch, saved without a resolution of its
// own: scanned (white, straight) or photographed (grey paper, turned 1.5 degrees, noisy). Its amounts stand
// right of a wide gap, which a page layout told the wrong resolution drops whole.
//   total 10,77 EUR, VAT 0,70 at 7 %, dated 04.01.2024, VAT id DE812871812

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QStringList>

#include <algorithm>

namespace testsupport
{
inline QImage receiptPicture(bool photographed)
{
    const QStringList lines{QStringLiteral("REWE Markt GmbH"), QStringLiteral("Musterstr. 1, 12345 Musterstadt"),
        QStringLiteral("UID Nr.: DE812871812"), QStringLiteral("                         EUR"),
        QStringLiteral("MILCH 1,5%              1,29 B"), QStringLiteral("BROT                    2,49 B"),
        QStringLiteral("KAFFEE                  6,99 B"), QStringLiteral("--------------------------------"),
        QStringLiteral("SUMME          EUR     10,77"), QStringLiteral("================================"),
        QStringLiteral("BAR            EUR     20,00"), QStringLiteral("RUECKGELD      EUR      9,23"),
        QStringLiteral("Steuer %     Netto   Steuer  Brutto"), QStringLiteral("B=  7,0%     10,07    0,70   10,77"),
        QStringLiteral("Gesamtbetrag 10,07    0,70   10,77"), QStringLiteral("04.01.2024   14:00   Bon-Nr.:2750")};
    QImage page(1240, 1754, QImage::Format_RGB32);
    page.fill(photographed ? QColor(214, 209, 198) : QColor(Qt::white));
    {
        QPainter p(&page);
        p.setRenderHint(QPainter::Antialiasing);
        if (photographed) {
            p.translate(620, 877);
            p.rotate(1.5);
            p.translate(-620, -877);
        }
        QFont font(QStringLiteral("DejaVu Sans Mono"));
        font.setPixelSize(34);
        p.setFont(font);
        p.setPen(photographed ? QColor(55, 52, 60) : QColor(Qt::black));
        for (int i = 0; i < lines.size(); ++i)
            p.drawText(180, 200 + i * 56, lines[i]);
    }
    if (photographed) {
        quint32 seed = 7;
        for (int y = 0; y < page.height(); ++y) {
            auto *row = reinterpret_cast<QRgb *>(page.scanLine(y));
            for (int x = 0; x < page.width(); ++x) {
                seed = seed * 1664525u + 1013904223u;
                const int n = int(seed >> 27) - 16;
                const auto c = [&](int v) { return std::clamp(v + n, 0, 255); };
                row[x] = qRgb(c(qRed(row[x])), c(qGreen(row[x])), c(qBlue(row[x])));
            }
        }
    }
    return page;
}
} // namespace testsupport
