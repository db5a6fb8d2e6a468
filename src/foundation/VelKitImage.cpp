#include "foundation/VelKitImage.h"

#include <QPainter>

namespace vel
{
QImage imageOnColor(const QImage &image, const QColor &color)
{
    if (image.isNull())
        return {};
    QImage out(image.size(), QImage::Format_RGB32);
    out.setDevicePixelRatio(image.devicePixelRatio());
    out.fill(color);
    QPainter painter(&out);
    painter.drawImage(0, 0, image);
    return out;
}
} // namespace vel
