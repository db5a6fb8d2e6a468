/*
 * Builds a small TrueType font whose glyphs draw nothing, and turns 8-bit image samples into
 * packed RGB bytes through Little CMS. The font is assembled table by table with big-endian
 * writers, then given a directory and checksums; it is built on first request and kept. The two
 * conversions share one pattern: check the sample count, open source and sRGB profiles, create a
 * transform, run it over the pixels. They return nothing when the input is too short or a profile
 * or transform cannot be made, and small owner structs release the Little CMS handles on each
 * return path.
 */
#include "platform/pdf/QmPdfSource.h"

#include "platform/pdf/QmPdfSourceImpl.h"

#include <lcms2.h>

#include <cmath>

namespace
{

// Writes the low 16 bits, high byte first. Negative values come out in two's complement, as the
// signed font fields need: -200 is written as FF 38.
void put16(QByteArray &b, int v)
{
    b.append(char((v >> 8) & 0xFF));
    b.append(char(v & 0xFF));
}

void put32(QByteArray &b, quint32 v)
{
    put16(b, int(v >> 16));
    put16(b, int(v & 0xFFFF));
}

// Sums the table as big-endian 32-bit words, wrapping modulo 2^32. The zero padding goes on a
// copy, so the caller's table keeps the true length that its directory entry records.
quint32 checksum(const QByteArray &t)
{
    QByteArray padded = t;
    while (padded.size() % 4)
        padded.append('\0');
    quint32 sum = 0;
    for (qsizetype i = 0; i < padded.size(); i += 4)
        sum += (quint32(uchar(padded[i])) << 24) | (quint32(uchar(padded[i + 1])) << 16)
            | (quint32(uchar(padded[i + 2])) << 8) | quint32(uchar(padded[i + 3]));
    return sum;
}

QByteArray buildGlyphlessFont()
{
    // Two glyphs (.notdef and one blank glyph), both without outlines, half an em wide.
    QByteArray head;
    put32(head, 0x00010000);
    put32(head, 0x00010000);
    put32(head, 0); // checkSumAdjustment, set below
    put32(head, 0x5F0F3CF5);
    put16(head, 0x000B);
    put16(head, 1000);
    for (int i = 0; i < 4; ++i)
        put32(head, 0); // created, modified
    put16(head, 0);
    put16(head, -200); // yMin
    put16(head, 500);
    put16(head, 800); // yMax
    put16(head, 0); // macStyle
    put16(head, 8); // lowestRecPPEM
    put16(head, 2); // fontDirectionHint
    put16(head, 0); // short loca
    put16(head, 0);

    QByteArray hhea;
    put32(hhea, 0x00010000);
    put16(hhea, 800); // ascender
    put16(hhea, -200); // descender
    put16(hhea, 0);
    put16(hhea, 500);
    put16(hhea, 0);
    put16(hhea, 0);
    put16(hhea, 500);
    put16(hhea, 1);
    put16(hhea, 0);
    put16(hhea, 0);
    for (int i = 0; i < 4; ++i)
        put16(hhea, 0);
    put16(hhea, 0);
    put16(hhea, 2);

    QByteArray maxp;
    put32(maxp, 0x00010000);
    put16(maxp, 2);
    for (int i = 0; i < 13; ++i)
        put16(maxp, i == 4 ? 2 : 0); // maxZones 2

    QByteArray hmtx;
    for (int i = 0; i < 2; ++i) {
        put16(hmtx, 500);
        put16(hmtx, 0);
    }
    // Glyph i spans loca[i] to loca[i + 1]. Three equal offsets for two glyphs make both spans
    // empty, which is what leaves them without outlines.
    QByteArray loca;
    for (int i = 0; i < 3; ++i)
        put16(loca, 0);
    QByteArray glyf(4, '\0');

    QByteArray cmap;
    put16(cmap, 0);
    put16(cmap, 1);
    put16(cmap, 3);
    put16(cmap, 1);
    put32(cmap, 12);
    put16(cmap, 4);
    put16(cmap, 24);
    put16(cmap, 0);
    put16(cmap, 2);
    put16(cmap, 2);
    put16(cmap, 0);
    put16(cmap, 0);
    // The single segment covers just 0xFFFF, and its delta of 1 wraps that to glyph 0. No
    // character therefore reaches the blank glyph through this table.
    put16(cmap, 0xFFFF);
    put16(cmap, 0);
    put16(cmap, 0xFFFF);
    put16(cmap, 1);
    put16(cmap, 0);

    QByteArray post;
    put32(post, 0x00030000);
    for (int i = 0; i < 7; ++i)
        put32(post, 0);

    const QString family = QStringLiteral("GlyphLessFont");
    QByteArray nameString;
    for (QChar c : family)
        put16(nameString, c.unicode());
    QByteArray name;
    put16(name, 0);
    put16(name, 2);
    // The strings start after the 6-byte header and two 12-byte records, at byte 30. Both records
    // point at offset 0 there, sharing one UTF-16 string of 26 bytes.
    put16(name, 6 + 2 * 12);
    for (int id : { 1, 6 }) {
        put16(name, 3);
        put16(name, 1);
        put16(name, 0x409);
        put16(name, id);
        put16(name, int(nameString.size()));
        put16(name, 0);
    }
    name += nameString;

    QByteArray os2;
    put16(os2, 0); // version
    put16(os2, 500); // xAvgCharWidth
    put16(os2, 400); // weight
    put16(os2, 5); // width class
    put16(os2, 0); // fsType: installable
    for (int i = 0; i < 10; ++i)
        put16(os2, 0);
    put16(os2, 0); // family class
    os2.append(QByteArray(10, '\0'));
    for (int i = 0; i < 4; ++i)
        put32(os2, 0);
    os2.append("NONE");
    put16(os2, 0x40); // regular
    put16(os2, 0);
    put16(os2, 0xFFFF);
    put16(os2, 800); // typo ascender
    put16(os2, -200); // typo descender
    put16(os2, 0);
    put16(os2, 800); // win ascent
    put16(os2, 200); // win descent

    // Directory entries must be sorted by tag in byte order, which puts the capitals of OS/2
    // first. A new table has to be inserted at its sorted place.
    const std::vector<std::pair<const char *, QByteArray *>> tables
        = { { "OS/2", &os2 }, { "cmap", &cmap }, { "glyf", &glyf }, { "head", &head }, { "hhea", &hhea },
              { "hmtx", &hmtx }, { "loca", &loca }, { "maxp", &maxp }, { "name", &name }, { "post", &post } };
    QByteArray font;
    put32(font, 0x00010000);
    put16(font, int(tables.size()));
    // These search fields follow from the table count: the largest power of two within 10 is 8,
    // giving 8 * 16 = 128, log2 8 = 3 and 160 - 128 = 32. The first two hold for 8 to 15 tables.
    put16(font, 128);
    put16(font, 3);
    put16(font, int(tables.size()) * 16 - 128);
    // Table data begins after the 12-byte header and 16 bytes per entry, at 172 for ten tables.
    // Each body is padded to four bytes so that the next offset stays aligned.
    quint32 offset = 12 + 16 * quint32(tables.size());
    QByteArray bodies;
    qsizetype headOffset = 0;
    for (const auto &[tag, data] : tables) {
        font.append(tag, 4);
        put32(font, checksum(*data));
        put32(font, offset);
        put32(font, quint32(data->size()));
        if (QByteArray(tag) == "head")
            headOffset = offset;
        QByteArray padded = *data;
        while (padded.size() % 4)
            padded.append('\0');
        bodies += padded;
        offset += quint32(padded.size());
    }
    font += bodies;
    // Computed while the adjustment field is still zero, and written 8 bytes into head, after its
    // two version words. The whole font then sums to 0xB1B0AFBA; any later change to a byte would
    // break that.
    const quint32 adjustment = 0xB1B0AFBA - checksum(font);
    for (int i = 0; i < 4; ++i)
        font[headOffset + 8 + i] = char((adjustment >> (24 - 8 * i)) & 0xFF);
    return font;
}

struct Transform {
    cmsHTRANSFORM t = nullptr;
    ~Transform()
    {
        if (t)
            cmsDeleteTransform(t);
    }
};

struct Profile {
    cmsHPROFILE p = nullptr;
    ~Profile()
    {
        if (p)
            cmsCloseProfile(p);
    }
};

} // namespace

QByteArray qmPdfGlyphlessFont()
{
    static const QByteArray font = buildGlyphlessFont();
    return font;
}

std::optional<QByteArray> qmPdfConvertToRGB(
    const QByteArray &iccProfile, int components, const QByteArray &samples, qint64 pixelCount)
{
    // Dividing the size instead of multiplying the pixel count avoids overflow. Ten bytes of three
    // components hold three whole pixels; the spare byte is ignored.
    if (pixelCount <= 0 || (components != 1 && components != 3 && components != 4)
        || samples.size() / components < pixelCount)
        return std::nullopt;
    QByteArray out(pixelCount * 3, '\0');
    const uchar *in = reinterpret_cast<const uchar *>(samples.constData());
    uchar *o = reinterpret_cast<uchar *>(out.data());
    if (iccProfile.isEmpty()) {
        for (qint64 i = 0; i < pixelCount; ++i) {
            if (components == 1) {
                o[3 * i] = o[3 * i + 1] = o[3 * i + 2] = in[i];
            } else if (components == 3) {
                o[3 * i] = in[3 * i];
                o[3 * i + 1] = in[3 * i + 1];
                o[3 * i + 2] = in[3 * i + 2];
            } else {
                // Ink values count up to 255 for full ink, so they are inverted and then scaled by
                // what black leaves. C 0 with K 128 gives 255 * 127 / 255 = 127.
                const int k = 255 - in[4 * i + 3];
                for (int c = 0; c < 3; ++c)
                    o[3 * i + c] = uchar((255 - in[4 * i + c]) * k / 255);
            }
        }
        return out;
    }
    // Declared before the transform, so that on return the transform is deleted first and the
    // profiles are closed after it.
    Profile profile, srgb;
    profile.p = cmsOpenProfileFromMem(iccProfile.constData(), cmsUInt32Number(iccProfile.size()));
    srgb.p = cmsCreate_sRGBProfile();
    if (!profile.p || !srgb.p)
        return std::nullopt;
    // The profile's colour space must agree with the component count, or the transform would read
    // pixels at the wrong stride. A mismatch returns nothing; it does not fall back to the plain
    // formulas above.
    const cmsColorSpaceSignature space = cmsGetColorSpace(profile.p);
    cmsUInt32Number format = 0;
    if (components == 1 && space == cmsSigGrayData)
        format = TYPE_GRAY_8;
    else if (components == 3 && space == cmsSigRgbData)
        format = TYPE_RGB_8;
    else if (components == 4 && space == cmsSigCmykData)
        format = TYPE_CMYK_8;
    else
        return std::nullopt;
    Transform transform;
    transform.t = cmsCreateTransform(profile.p, format, srgb.p, TYPE_RGB_8, INTENT_PERCEPTUAL, 0);
    if (!transform.t)
        return std::nullopt;
    // Little CMS takes a 32-bit pixel count, so large images go through in runs of 1048576 pixels.
    // For 2500000 pixels the last run is 402848.
    constexpr qint64 chunk = 1 << 20;
    for (qint64 i = 0; i < pixelCount; i += chunk) {
        const qint64 n = std::min(chunk, pixelCount - i);
        cmsDoTransform(transform.t, in + i * components, o + i * 3, cmsUInt32Number(n));
    }
    return out;
}

std::optional<QByteArray> qmPdfConvertLabToRGB(
    const double whitePoint[3], const double range[4], const QByteArray &samples, qint64 pixelCount)
{
    if (pixelCount <= 0 || samples.size() / 3 < pixelCount)
        return std::nullopt;
    for (int i = 0; i < 3; ++i)
        if (!std::isfinite(whitePoint[i]))
            return std::nullopt;
    if (whitePoint[1] <= 0)
        return std::nullopt;
    // The Lab profile takes its white as chromaticity and luminance, hence the conversion from
    // XYZ.
    cmsCIEXYZ xyz { whitePoint[0], whitePoint[1], whitePoint[2] };
    cmsCIExyY white;
    cmsXYZ2xyY(&white, &xyz);
    Profile lab, srgb;
    lab.p = cmsCreateLab4Profile(&white);
    srgb.p = cmsCreate_sRGBProfile();
    if (!lab.p || !srgb.p)
        return std::nullopt;
    Transform transform;
    transform.t = cmsCreateTransform(lab.p, TYPE_Lab_DBL, srgb.p, TYPE_RGB_8, INTENT_PERCEPTUAL, 0);
    if (!transform.t)
        return std::nullopt;
    QByteArray out(pixelCount * 3, '\0');
    const uchar *in = reinterpret_cast<const uchar *>(samples.constData());
    uchar *o = reinterpret_cast<uchar *>(out.data());
    for (qint64 i = 0; i < pixelCount; ++i) {
        // Bytes are stretched to real Lab values: L to 0..100, a and b to their own minimum and
        // maximum. With a range of -100 to 100, byte 255 gives 100 and byte 128 about 0.39.
        // Converting pixel by pixel avoids a buffer of three doubles for each.
        cmsCIELab v { in[3 * i] * 100.0 / 255.0, range[0] + in[3 * i + 1] * (range[1] - range[0]) / 255.0,
            range[2] + in[3 * i + 2] * (range[3] - range[2]) / 255.0 };
        cmsDoTransform(transform.t, &v, o + 3 * i, 1);
    }
    return out;
}
