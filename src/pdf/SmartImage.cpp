#include "pdf/SmartImage.h"

#include "foundation/QmLogger.h"
#include "pdf/SmartPDFSqueezeMode.h"

#include <QBuffer>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>

#include <cmath>

namespace
{

constexpr double kInchesPerMetre = 39.3700787;

bool dataHasResolution(const QByteArray &data)
{
    if (data.startsWith("\x89PNG")) {
        const qsizetype idat = data.indexOf("IDAT");
        const qsizetype phys = data.indexOf("pHYs");
        return phys > 0 && (idat < 0 || phys < idat);
    }
    if (data.startsWith("\xFF\xD8")) {
        const qsizetype jfif = data.indexOf("JFIF");
        if (jfif > 0 && jfif < 64 && data.size() > jfif + 7)
            return data[jfif + 7] == 1 || data[jfif + 7] == 2;
        return false;
    }
    return data.startsWith("II*") || data.startsWith("MM\0*");
}

QImage withoutAlpha(const QImage &image)
{
    if (!image.hasAlphaChannel())
        return image;
    QImage flat(image.size(), QImage::Format_RGB32);
    flat.fill(Qt::white);
    QPainter p(&flat);
    p.drawImage(0, 0, image);
    p.end();
    return flat;
}

void setDPI(QImage &image, double dpi)
{
    if (!std::isfinite(dpi) || dpi <= 0)
        return;
    const int dpm = int(std::lround(dpi * kInchesPerMetre));
    image.setDotsPerMeterX(dpm);
    image.setDotsPerMeterY(dpm);
}

} // namespace

SmartImage qmSmartImageWithEncoding(SmartImage image, QByteArray data, SmartImage::Encoding encoding)
{
    image.m_encoded = std::move(data);
    image.m_encoding = encoding;
    return image;
}

SmartImage::SmartImage(QImage bitmap, QSizeF pointSize)
    : m_bitmap(std::move(bitmap))
    , m_size(pointSize)
{
}

SmartImage SmartImage::fromData(const QByteArray &data)
{
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // Refuse absurd sizes before decoding anything.
    const QSize declared = reader.size();
    if (declared.isValid() && qint64(declared.width()) * declared.height() > 200'000'000LL) {
        qmLog().warning(QStringLiteral("#pdf image of %1 x %2 pixels refused")
                            .arg(declared.width())
                            .arg(declared.height()));
        return {};
    }
    const QByteArray format = reader.format();
    QImage image = reader.read();
    if (image.isNull())
        return {};
    double dpi = 72;
    if (dataHasResolution(data) && image.dotsPerMeterX() > 0)
        dpi = image.dotsPerMeterX() / kInchesPerMetre;
    if (!std::isfinite(dpi) || dpi < 1 || dpi > 100000)
        dpi = 72;
    SmartImage result(image, QSizeF(image.width() * 72.0 / dpi, image.height() * 72.0 / dpi));
    if (format == "jpeg" || format == "jpg")
        return qmSmartImageWithEncoding(result, data, Encoding::jpeg);
    if (format == "png")
        return qmSmartImageWithEncoding(result, data, Encoding::png);
    return result;
}

double SmartImage::smartDPI() const
{
    if (m_bitmap.isNull() || m_size.width() <= 0)
        return 72;
    return std::round(m_bitmap.width() * 72.0 / m_size.width());
}

std::optional<QByteArray> SmartImage::smartDataForPNG() const
{
    if (m_bitmap.isNull())
        return std::nullopt;
    if (m_encoding == Encoding::png)
        return m_encoded;
    QImage image = m_bitmap;
    setDPI(image, smartDPI());
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    writer.setCompression(9);
    if (!writer.write(image))
        return std::nullopt;
    return out;
}

std::optional<QByteArray> SmartImage::smartDataForJPG(double quality) const
{
    if (!(quality > 0 && quality <= 1))
        qmLog().warning(QStringLiteral("Only values between >0 and <=1 allowed, received %1").arg(quality));
    if (m_bitmap.isNull())
        return std::nullopt;
    QImage image = withoutAlpha(m_bitmap);
    if (image.format() == QImage::Format_Mono || image.format() == QImage::Format_MonoLSB)
        image = image.convertToFormat(QImage::Format_Grayscale8);
    setDPI(image, smartDPI());
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(std::clamp(int(std::lround(quality * 100)), 0, 100));
    if (!writer.write(image))
        return std::nullopt;
    return out;
}

SmartImage SmartImage::smartImageWithRotation(int degrees) const
{
    const int level = (degrees % 360) / 90;
    if (level == 0 || m_bitmap.isNull())
        return *this;
    int quarter = level < 0 ? level + 4 : level; // clockwise quarter turns
    QTransform t;
    t.rotate(90.0 * quarter);
    QImage turned = m_bitmap.transformed(t);
    qmLog().debug(QStringLiteral("level %1 %2")
                      .arg(level)
                      .arg(quarter == 1      ? "right"
                              : quarter == 2 ? "down"
                                             : "left"));
    const QSizeF size = quarter == 2 ? m_size : m_size.transposed();
    return SmartImage(turned, size);
}

SmartImage SmartImage::imageToSize(QSizeF size) const
{
    if (m_bitmap.isNull()) {
        qmLog().warning(QStringLiteral("No representation found"));
        return *this;
    }
    SmartImage copy = *this;
    copy.m_size = size;
    return copy;
}

SmartImage SmartImage::imageFittedToPaperMM(double widthMM, double heightMM) const
{
    QSizeF box(widthMM * 72 / 25.4, heightMM * 72 / 25.4);
    if (m_size.width() >= m_size.height())
        box.transpose();
    if (m_size.width() <= 0 || m_size.height() <= 0)
        return *this;
    const double scale = std::min(box.width() / m_size.width(), box.height() / m_size.height());
    if (std::round(scale * 100) / 100 >= 1.0)
        return *this;
    return imageToSize(m_size * scale);
}

SmartImage applyColorConversion(const SmartImage &image, SmartPDFSqueezeColors colors)
{
    if (colors == SmartPDFSqueezeColors::colors)
        return image;
    const QImage &bitmap = image.bitmap();
    if (bitmap.isNull() || bitmap.width() == 0 || bitmap.height() == 0)
        return image;
    QImage grey = withoutAlpha(bitmap).convertToFormat(QImage::Format_Grayscale8);
    if (grey.isNull()) {
        qmLog().warning(QStringLiteral("applyColorConversion: failed to create grayscale context"));
        return image;
    }
    if (colors == SmartPDFSqueezeColors::graytones)
        return SmartImage(grey, image.size());
    QImage mono(grey.size(), QImage::Format_Mono);
    if (mono.isNull()) {
        qmLog().warning(QStringLiteral("applyColorConversion: failed to build 1-bit CGImage"));
        return image;
    }
    mono.setColorTable({ qRgb(0, 0, 0), qRgb(255, 255, 255) });
    mono.fill(0);
    for (int y = 0; y < grey.height(); ++y) {
        const uchar *in = grey.constScanLine(y);
        uchar *out = mono.scanLine(y);
        for (int x = 0; x < grey.width(); ++x)
            if (in[x] >= 128)
                out[x >> 3] |= uchar(0x80 >> (x & 7));
    }
    return SmartImage(mono, image.size());
}

SmartImage smartImageTransform(const SmartImage &image, int dpi)
{
    if (!image.hasBitmap()) {
        qmLog().warning(QStringLiteral("smartImageTransform: source image has no CGImage"));
        return image;
    }
    const qint64 w = qint64(image.size().width() * dpi / 72.0);
    const qint64 h = qint64(image.size().height() * dpi / 72.0);
    if (w < 1 || h < 1 || w > 65535 || h > 65535) {
        qmLog().warning(QStringLiteral("smartImageTransform: failed to rescale, returning original"));
        return image;
    }
    QImage scaled = withoutAlpha(image.bitmap())
                        .scaled(int(w), int(h), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (scaled.isNull()) {
        qmLog().warning(QStringLiteral("smartImageTransform: failed to rescale, returning original"));
        return image;
    }
    return SmartImage(scaled, image.size());
}

SmartImageMeta optimizeImage(const SmartImage &image, const SmartPDFSqueezeMode *squeeze, QSizeF)
{
    if (!squeeze)
        return { image, std::numeric_limits<qint64>::max(), SmartImageMetaMode::undefined };
    const double dpi = image.smartDPI();
    qmLog().info(QStringLiteral("DPI %1 > %2").arg(dpi).arg(squeeze->dpi()));
    SmartImage scaled = image;
    if (dpi > double(squeeze->dpi()) && squeeze->dpi() > 0) {
        scaled = smartImageTransform(image, int(squeeze->dpi()));
    } else if (dpi <= 72 && image.hasBitmap() && image.bitmap().width() > int(image.size().width())) {
        qmLog().warning(QStringLiteral(
            "Image has dpi=%1 but pixelsWide=%2 >> size.width=%3 — DPI metadata may be missing, "
            "no downscaling applied")
                            .arg(dpi)
                            .arg(image.bitmap().width())
                            .arg(int(image.size().width())));
    }
    const SmartImage converted = applyColorConversion(scaled, squeeze->colors());
    const std::optional<QByteArray> png = converted.smartDataForPNG();
    const std::optional<QByteArray> jpg = converted.smartDataForJPG(double(squeeze->quality()) / 100.0);
    if (!png || !jpg)
        return { converted, std::numeric_limits<qint64>::max(), SmartImageMetaMode::undefined };
    qmLog().debug(QStringLiteral("Size png = %1").arg(png->size()));
    qmLog().debug(QStringLiteral("Size jpg = %1").arg(jpg->size()));
    // A one-bit image stays one-bit: JPEG would turn it into lossy grey tones.
    const bool usePNG
        = png->size() <= jpg->size() || squeeze->colors() == SmartPDFSqueezeColors::blackAndWhite;
    const QByteArray &chosen = usePNG ? *png : *jpg;
    SmartImage decoded = SmartImage::fromData(chosen);
    SmartImage result = converted;
    if (decoded.hasBitmap()) {
        QImage bitmap = decoded.bitmap();
        // Keep 1-bit images 1-bit (the PNG decoder may widen them).
        if (converted.bitmap().format() == QImage::Format_Mono && bitmap.format() != QImage::Format_Mono)
            bitmap = converted.bitmap();
        result = qmSmartImageWithEncoding(SmartImage(bitmap, converted.size()), chosen,
            usePNG ? SmartImage::Encoding::png : SmartImage::Encoding::jpeg);
    }
    return { result, chosen.size(), usePNG ? SmartImageMetaMode::png : SmartImageMetaMode::jpg };
}

QSizeF sizeForRotation(int degrees, double width, double height)
{
    return degrees % 180 == 0 ? QSizeF(width, height) : QSizeF(height, width);
}

QSizeF sizeScaled(QSizeF size, int from, int to)
{
    if (from == 0)
        return size;
    return size * (double(to) / double(from));
}

QSizeF squareSize(double a, double b)
{
    const double s = std::max(a, b);
    return QSizeF(s, s);
}

int qmJpegComponents(const QByteArray &data)
{
    const uchar *p = reinterpret_cast<const uchar *>(data.constData());
    const qsizetype n = data.size();
    if (n < 4 || p[0] != 0xFF || p[1] != 0xD8)
        return 0;
    qsizetype i = 2;
    while (i + 4 <= n) {
        if (p[i] != 0xFF)
            return 0;
        const uchar marker = p[i + 1];
        if (marker == 0xFF) {
            ++i;
            continue;
        }
        const int length = (p[i + 2] << 8) | p[i + 3];
        if (length < 2)
            return 0;
        const bool sof
            = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (sof) {
            if (i + 9 >= n)
                return 0;
            return p[i + 9];
        }
        i += 2 + length;
    }
    return 0;
}
