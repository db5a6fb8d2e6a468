#include "pdf/SmartPDFImageExtraction.h"

#include "foundation/QmLogger.h"
#include "pdf/SmartPDFDocument.h"

#include <cmath>
#include <memory>

namespace
{

constexpr qint64 kMaxSide = 65535;
const qint64 kMaxPixels = QmPdfRenderLimits {}.maxPixels;

struct ColorSpace {
    QString family;
    int components = 0;
    std::shared_ptr<ColorSpace> base; // Indexed, or an ICC alternate
    int highest = 0;
    QByteArray lookup;
    QByteArray profile;
    double white[3] = { 0, 0, 0 };
    double range[4] = { -100, 100, -100, 100 };
};

QList<double> numbers(const QmPdfValue *v)
{
    QList<double> out;
    if (!v || v->kind != QmPdfValue::Array)
        return out;
    for (const QmPdfValue &item : v->items)
        if (item.isNumber())
            out.append(item.number);
    return out;
}

[[noreturn]] void corrupt(const QString &why)
{
    throw RawDecodingError(RawDecodingError::corruptColorSpace, why);
}

ColorSpace parseColorSpace(const QmPdfValue &v, int depth = 0)
{
    if (depth > 4)
        corrupt(QStringLiteral("colour spaces nested too deep"));
    auto device = [](const QByteArray &name) -> std::optional<ColorSpace> {
        ColorSpace cs;
        cs.family = QString::fromLatin1(name);
        if (name == "DeviceGray" || name == "G")
            cs.components = 1;
        else if (name == "DeviceRGB" || name == "RGB")
            cs.components = 3;
        else if (name == "DeviceCMYK" || name == "CMYK")
            cs.components = 4;
        else
            return std::nullopt;
        return cs;
    };
    if (v.kind == QmPdfValue::Name) {
        if (auto cs = device(v.text))
            return *cs;
        throw RawDecodingError(RawDecodingError::unknownColorSpace,
            QStringLiteral("unknown colour space %1").arg(QString::fromLatin1(v.text)),
            { QString::fromLatin1(v.text) });
    }
    if (v.kind != QmPdfValue::Array || v.items.isEmpty() || v.items[0].kind != QmPdfValue::Name)
        corrupt(QStringLiteral("colour space is neither a name nor an array led by a name"));
    const QByteArray family = v.items[0].text;
    if (family == "Indexed" || family == "I") {
        if (v.items.size() < 2)
            corrupt(QStringLiteral("Indexed without base"));
        ColorSpace cs;
        cs.family = QStringLiteral("Indexed");
        cs.components = 1;
        cs.base = std::make_shared<ColorSpace>(parseColorSpace(v.items[1], depth + 1));
        if (cs.base->family == QLatin1String("Indexed"))
            corrupt(QStringLiteral("Indexed over Indexed"));
        if (v.items.size() < 3 || v.items[2].kind != QmPdfValue::Integer || v.items[2].number < 0
            || v.items[2].number > 255)
            corrupt(QStringLiteral("Indexed highest index missing or outside 0..255"));
        cs.highest = int(v.items[2].number);
        if (v.items.size() < 4)
            throw RawDecodingError(RawDecodingError::noLookupTable, QStringLiteral("no lookup table"));
        const QmPdfValue &table = v.items[3];
        if (table.kind == QmPdfValue::String)
            cs.lookup = table.text;
        else if (table.kind == QmPdfValue::Stream && table.streamDataOk)
            cs.lookup = table.streamData;
        else
            throw RawDecodingError(RawDecodingError::noLookupTable,
                QStringLiteral("lookup table is neither a string nor a stream"));
        // The table must hold every entry the index can name.
        if (cs.lookup.size() < qint64(cs.highest + 1) * cs.base->components)
            corrupt(QStringLiteral("lookup table of %1 bytes is too short").arg(cs.lookup.size()));
        return cs;
    }
    if (family == "ICCBased") {
        if (v.items.size() < 2 || v.items[1].kind != QmPdfValue::Stream)
            corrupt(QStringLiteral("ICCBased without profile stream"));
        const QmPdfValue &stream = v.items[1];
        const QmPdfValue *n = stream.get("N");
        if (!n || n->kind != QmPdfValue::Integer || !stream.streamDataOk || stream.streamData.isEmpty())
            corrupt(QStringLiteral("ICCBased profile incomplete"));
        ColorSpace cs;
        cs.family = QStringLiteral("ICCBased");
        cs.components = int(n->number);
        if (cs.components != 1 && cs.components != 3 && cs.components != 4)
            corrupt(QStringLiteral("ICCBased with %1 components").arg(cs.components));
        cs.profile = stream.streamData;
        if (const QmPdfValue *alternate = stream.get("Alternate"))
            cs.base = std::make_shared<ColorSpace>(parseColorSpace(*alternate, depth + 1));
        return cs;
    }
    if (family == "Lab") {
        if (v.items.size() < 2 || v.items[1].kind != QmPdfValue::Dictionary)
            corrupt(QStringLiteral("Lab without dictionary"));
        const QList<double> white = numbers(v.items[1].get("WhitePoint"));
        if (white.size() < 3 || white[1] <= 0)
            corrupt(QStringLiteral("Lab white point"));
        ColorSpace cs;
        cs.family = QStringLiteral("Lab");
        cs.components = 3;
        for (int i = 0; i < 3; ++i)
            cs.white[i] = white[i];
        const QList<double> range = numbers(v.items[1].get("Range"));
        if (v.items[1].get("Range") && range.size() < 4)
            corrupt(QStringLiteral("Lab range"));
        for (int i = 0; i < 4 && i < range.size(); ++i)
            cs.range[i] = range[i];
        return cs;
    }
    if (auto cs = device(family))
        return *cs;
    throw RawDecodingError(RawDecodingError::unknownColorSpace,
        QStringLiteral("unknown colour space %1").arg(QString::fromLatin1(family)),
        { QString::fromLatin1(family) });
}

// Samples of any depth to one byte per component, with the decode array applied.
QByteArray expandSamples(const QByteArray &data, qint64 w, qint64 h, int comps, int bpc, qint64 bytesPerRow,
    const QList<double> &decode, bool indexed)
{
    QByteArray out(w * h * comps, '\0');
    uchar *o = reinterpret_cast<uchar *>(out.data());
    const uchar *in = reinterpret_cast<const uchar *>(data.constData());
    const int maxValue = bpc == 16 ? 65535 : (1 << bpc) - 1;
    const bool useDecode = decode.size() >= 2 * comps;
    for (qint64 y = 0; y < h; ++y) {
        const uchar *row = in + y * bytesPerRow;
        for (qint64 i = 0; i < w * comps; ++i) {
            int value;
            if (bpc == 8) {
                value = row[i];
            } else if (bpc == 16) {
                value = (row[2 * i] << 8) | row[2 * i + 1];
            } else {
                const qint64 bit = i * bpc;
                value = (row[bit >> 3] >> (8 - bpc - (bit & 7))) & maxValue;
            }
            const int c = int(i % comps);
            double v = double(value) / maxValue; // 0..1
            if (useDecode) {
                const double dmin = decode[2 * c], dmax = decode[2 * c + 1];
                v = indexed ? dmin + value * (dmax - dmin) / maxValue : dmin + v * (dmax - dmin);
                if (indexed) {
                    o[y * w * comps + i] = uchar(std::clamp(std::lround(v), 0L, 255L));
                    continue;
                }
            } else if (indexed) {
                o[y * w * comps + i] = uchar(std::min(value, 255));
                continue;
            }
            o[y * w * comps + i] = uchar(std::clamp(std::lround(v * 255.0), 0L, 255L));
        }
    }
    return out;
}

QImage rgbImage(const QByteArray &rgb, qint64 w, qint64 h)
{
    QImage image(int(w), int(h), QImage::Format_RGB888);
    if (image.isNull())
        return image;
    for (qint64 y = 0; y < h; ++y)
        memcpy(image.scanLine(int(y)), rgb.constData() + y * w * 3, size_t(w * 3));
    return image;
}

std::optional<QByteArray> toRGB(const ColorSpace &cs, const QByteArray &samples, qint64 pixels)
{
    if (cs.family == QLatin1String("ICCBased")) {
        if (auto rgb = qmPdfConvertToRGB(cs.profile, cs.components, samples, pixels))
            return rgb;
        if (cs.base && cs.base->components == cs.components)
            return toRGB(*cs.base, samples, pixels);
        return qmPdfConvertToRGB({}, cs.components, samples, pixels);
    }
    if (cs.family == QLatin1String("Lab"))
        return qmPdfConvertLabToRGB(cs.white, cs.range, samples, pixels);
    return qmPdfConvertToRGB({}, cs.components, samples, pixels);
}

EmbeddedImage decodeRaw(QmPdfImageStream &stream, const ColorSpace &cs)
{
    const QmPdfValue &dict = stream.dictionary;
    const QmPdfValue *wv = dict.get("Width"), *hv = dict.get("Height");
    if (!wv || !hv || wv->kind != QmPdfValue::Integer || hv->kind != QmPdfValue::Integer)
        throw RawDecodingError(RawDecodingError::cannotReadSize, QStringLiteral("no Width or Height"));
    const qint64 w = qint64(wv->number), h = qint64(hv->number);
    if (w <= 0 || h <= 0 || w > kMaxSide || h > kMaxSide || w * h > kMaxPixels)
        throw RawDecodingError(
            RawDecodingError::cannotReadSize, QStringLiteral("size %1 x %2").arg(w).arg(h));
    const QmPdfValue *bv = dict.get("BitsPerComponent");
    if (!bv || bv->kind != QmPdfValue::Integer)
        throw RawDecodingError(
            RawDecodingError::cannotReadBitsPerComponent, QStringLiteral("no BitsPerComponent"));
    const int bpc = int(bv->number);
    if (bpc != 1 && bpc != 2 && bpc != 4 && bpc != 8 && bpc != 16)
        throw RawDecodingError(
            RawDecodingError::cannotReadBitsPerComponent, QStringLiteral("BitsPerComponent %1").arg(bpc));
    const QList<double> decode = numbers(dict.get("Decode"));
    const qint64 bitsPerPixel = qint64(cs.components) * bpc;
    const qint64 bytesPerRow = (w * bitsPerPixel + 7) / 8;
    if (!stream.dataOk)
        throw PDFReadError(PDFReadError::cannotCopyData, QString::fromUtf8(stream.dataError));
    if (qint64(stream.data.size()) < bytesPerRow * h)
        throw RawDecodingError(RawDecodingError::cannotConstructImage,
            QStringLiteral("%1 bytes of samples for %2 rows of %3")
                .arg(stream.data.size())
                .arg(h)
                .arg(bytesPerRow));

    EmbeddedImage image;
    image.kind = EmbeddedImage::raw;
    image.colorSpace = { cs.family, cs.components };
    image.bitsPerComponent = bpc;
    image.bytesPerRow = bytesPerRow;
    const bool indexed = cs.family == QLatin1String("Indexed");
    if (cs.family == QLatin1String("DeviceGray") && bpc == 1 && decode.isEmpty()) {
        QImage mono(int(w), int(h), QImage::Format_Mono);
        mono.setColorTable({ qRgb(0, 0, 0), qRgb(255, 255, 255) });
        for (qint64 y = 0; y < h; ++y)
            memcpy(mono.scanLine(int(y)), stream.data.constData() + y * bytesPerRow, size_t(bytesPerRow));
        image.bitmap = mono;
        return image;
    }
    // Device grey and RGB samples of 8 bits go into the bitmap as they are: one copy.
    const bool deviceGrey = cs.family == QLatin1String("DeviceGray"),
               deviceRGB = cs.family == QLatin1String("DeviceRGB");
    if (bpc == 8 && decode.isEmpty() && (deviceGrey || deviceRGB)) {
        QImage bitmap(int(w), int(h), deviceGrey ? QImage::Format_Grayscale8 : QImage::Format_RGB888);
        if (bitmap.isNull())
            throw RawDecodingError(RawDecodingError::cannotConstructImage, QStringLiteral("no bitmap"));
        for (qint64 y = 0; y < h; ++y)
            memcpy(bitmap.scanLine(int(y)), stream.data.constData() + y * bytesPerRow, size_t(bytesPerRow));
        stream.data.clear();
        image.bitmap = std::move(bitmap);
        return image;
    }
    QByteArray samples = expandSamples(stream.data, w, h, cs.components, bpc, bytesPerRow, decode, indexed);
    stream.data.clear();
    if (cs.family == QLatin1String("DeviceGray")
        || (cs.family == QLatin1String("ICCBased") && cs.components == 1)) {
        QImage grey(int(w), int(h), QImage::Format_Grayscale8);
        for (qint64 y = 0; y < h; ++y)
            memcpy(grey.scanLine(int(y)), samples.constData() + y * w, size_t(w));
        image.bitmap = grey;
        return image;
    }
    std::optional<QByteArray> rgb;
    if (indexed) {
        const ColorSpace &base = *cs.base;
        QByteArray expanded(w * h * base.components, '\0');
        for (qint64 i = 0; i < w * h; ++i) {
            const int index = std::min(int(uchar(samples[i])), cs.highest);
            memcpy(expanded.data() + i * base.components, cs.lookup.constData() + index * base.components,
                size_t(base.components));
        }
        samples.clear();
        rgb = toRGB(base, expanded, w * h);
    } else {
        rgb = toRGB(cs, samples, w * h);
    }
    samples.clear();
    if (!rgb)
        throw RawDecodingError(
            RawDecodingError::cannotConstructImage, QStringLiteral("colour conversion failed"));
    image.bitmap = rgbImage(*rgb, w, h);
    if (image.bitmap.isNull())
        throw RawDecodingError(RawDecodingError::cannotConstructImage, QStringLiteral("no bitmap"));
    return image;
}

} // namespace

void extractImages(const SmartPDFPage &page, const SmartPDFImageExtractor &extractor)
{
    if (!page.source())
        throw PDFReadError(PDFReadError::couldNotGetPageReference, QStringLiteral("page without file"));
    auto one = [&](QmPdfImageStream &stream) {
        try {
            EmbeddedImage image;
            const QmPdfValue *csValue = stream.dictionary.get("ColorSpace");
            if (stream.format != QmPdfImageStream::Raw) {
                if (!stream.dataOk)
                    throw PDFReadError(PDFReadError::cannotCopyData, QString::fromUtf8(stream.dataError));
                image.kind = EmbeddedImage::jpg;
                image.jpgData = stream.data;
                if (csValue && stream.format == QmPdfImageStream::Jpeg) {
                    try {
                        const ColorSpace cs = parseColorSpace(*csValue);
                        QImage decoded = QImage::fromData(stream.data, "JPEG");
                        if (!decoded.isNull() && qint64(decoded.width()) * decoded.height() <= kMaxPixels) {
                            image.kind = EmbeddedImage::raw;
                            image.bitmap = std::move(decoded);
                            image.colorSpace = { cs.family, cs.components };
                            image.bitsPerComponent = 8;
                            image.bytesPerRow = qint64(image.bitmap.width()) * cs.components;
                            image.jpgData.clear();
                        }
                    } catch (const QmError &) {
                        // A colour space that cannot be built leaves the JPEG as data.
                    }
                }
                stream.data.clear();
            } else {
                if (!csValue) {
                    throw RawDecodingError(
                        RawDecodingError::noColorSpace, QStringLiteral("no ColorSpace"), stream.filters);
                }
                image = decodeRaw(stream, parseColorSpace(*csValue));
            }
            extractor(image, QString::fromLatin1(stream.name));
        } catch (const QmError &e) {
            qmLog().warning(QStringLiteral("Error %1").arg(QString::fromUtf8(e.what())));
        }
        return true;
    };
    try {
        page.source()->forEachImage(page.sourceIndex(), one);
    } catch (const QmPdfError &e) {
        throw PDFReadError(e.message() == QLatin1String("couldNotReadResources")
                ? PDFReadError::couldNotReadResources
                : PDFReadError::couldNotOpenPageDictionary,
            e.message());
    }
}

void extractEmbeddedImages(const SmartPDFPage &page, const std::function<void(SmartImage &&image)> &consumer)
{
    auto at300 = [](const QImage &bitmap) {
        return SmartImage(bitmap, QSizeF(bitmap.width() * 72.0 / 300.0, bitmap.height() * 72.0 / 300.0));
    };
    try {
        extractImages(page, [&](const EmbeddedImage &image, const QString &) {
            if (image.kind == EmbeddedImage::raw) {
                SmartImage result = at300(image.bitmap);
                qmLog().debug(QStringLiteral("extractEmbeddedImages raw pixels=(%1, %2) size=(%3, %4) dpi=%5")
                                  .arg(image.bitmap.width())
                                  .arg(image.bitmap.height())
                                  .arg(result.size().width())
                                  .arg(result.size().height())
                                  .arg(result.smartDPI()));
                consumer(std::move(result));
                return;
            }
            SmartImage decoded = SmartImage::fromData(image.jpgData);
            if (!decoded.hasBitmap())
                return;
            SmartImage result = at300(decoded.bitmap());
            qmLog().debug(QStringLiteral("extractEmbeddedImages jpg pixels=(%1, %2) size=(%3, %4) dpi=%5")
                              .arg(decoded.bitmap().width())
                              .arg(decoded.bitmap().height())
                              .arg(result.size().width())
                              .arg(result.size().height())
                              .arg(result.smartDPI()));
            consumer(std::move(result));
        });
    } catch (const QmError &e) {
        qmLog().warning(QStringLiteral("Error %1").arg(QString::fromUtf8(e.what())));
    }
}

QList<SmartImage> extractEmbeddedImages(const SmartPDFPage &page)
{
    QList<SmartImage> images;
    extractEmbeddedImages(page, [&](SmartImage &&image) { images.append(std::move(image)); });
    return images;
}
