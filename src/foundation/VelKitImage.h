#pragma once

// Image helpers of the utility kit (Qt Gui).

#include <QColor>
#include <QImage>

namespace vel
{
// The image drawn over a plain colour (transparent parts show the colour), same size; opaque.
QImage imageOnColor(const QImage &image, const QColor &color);
} // namespace vel
