#pragma once

// Images with a size in points beside their bitmap: the resolution of an image is never a field of
// its own, it is bitmap width x 72 / point width (smartDPI). Encoders write that resolution into
// PNG and JPEG data. Nothing here throws: encoders answer nothing, transforms answer their input,
// and each failure is logged as a warning.

#include <QByteArray>
#include <QImage>
#include <QSizeF>

#include <cstdint>
#include <limits>
#include <optional>

enum class SmartPDFSqueezeColors : std::uint8_t { colors = 0, graytones = 1, blackAndWhite = 2 };

class SmartImage
{
public:
    enum class Encoding { none, png, jpeg };

    SmartImage() = default;
    // A bitmap shown at a point size (a null bitmap makes an image without representation).
    SmartImage(QImage bitmap, QSizeF pointSize);

    // Decodes PNG, JPEG, TIFF, ... The point size follows the resolution stored in the data, or
    // 72 dpi when it has none. JPEG data is kept, so a page made of it embeds the bytes unchanged.
    // Answers an image without bitmap when the data cannot be decoded.
    static SmartImage fromData(const QByteArray &data);

    bool isNull() const { return m_size.isEmpty(); }
    bool hasBitmap() const { return !m_bitmap.isNull(); }
    const QImage &bitmap() const { return m_bitmap; }
    QSizeF size() const { return m_size; }
    void setSize(QSizeF size) { m_size = size; }
    // The encoded data this image was decoded from, when it still shows exactly that data.
    const QByteArray &encodedData() const { return m_encoded; }
    Encoding encoding() const { return m_encoding; }

    double smartDPI() const;
    std::optional<QByteArray> smartDataForPNG() const;
    // Quality 0 to 1; values outside (0, 1] are logged and used as given (clamped by the encoder).
    std::optional<QByteArray> smartDataForJPG(double quality) const;
    // Turned by a multiple of 90 degrees (truncated); 0 answers the image itself.
    SmartImage smartImageWithRotation(int degrees) const;
    // The same pixels at another point size.
    SmartImage imageToSize(QSizeF size) const;
    // Made smaller (never larger) in points to fit a paper size in millimetres.
    SmartImage imageFittedToPaperMM(double widthMM, double heightMM) const;

private:
    QImage m_bitmap;
    QSizeF m_size;
    QByteArray m_encoded;
    Encoding m_encoding = Encoding::none;
    friend SmartImage qmSmartImageWithEncoding(SmartImage, QByteArray, SmartImage::Encoding);
};

enum class SmartImageMetaMode : std::uint8_t { undefined = 0, png = 1, jpg = 2, jpg2000 = 3, tiff = 4 };

// The result of a re-encoding.
struct SmartImageMeta {
    SmartImage image;
    qint64 count = std::numeric_limits<qint64>::max(); // bytes of the chosen encoding
    SmartImageMetaMode mode = SmartImageMetaMode::undefined;
};

class SmartPDFSqueezeMode;

// Grey tones or one-bit black and white (grey >= 128 is white); `colors` answers the input.
SmartImage applyColorConversion(const SmartImage &image, SmartPDFSqueezeColors colors);
// Scaled to a resolution (never called to scale up by the re-encoder); the input on failure.
SmartImage smartImageTransform(const SmartImage &image, int dpi);
// Re-encodes for a compression mode: scaled down to its dpi when finer, colour-converted, and
// kept as the smaller of PNG and JPEG (PNG on a tie). Without a mode the image comes back as is.
SmartImageMeta optimizeImage(
    const SmartImage &image, const SmartPDFSqueezeMode *squeeze, QSizeF pageSize = {});

QSizeF sizeForRotation(int degrees, double width, double height);
QSizeF sizeScaled(QSizeF size, int from, int to);
QSizeF squareSize(double a, double b);

// Components of baseline/progressive JPEG data (1, 3 or 4), 0 when it cannot be read.
int qmJpegComponents(const QByteArray &data);
