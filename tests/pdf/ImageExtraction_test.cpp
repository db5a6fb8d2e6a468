/*
 * Checks which images of a PDF page are handed out, in what form and colour, and which are
 * refused. A table pairs image dictionaries and data with the expected outcome, and a builder
 * turns the whole table into one hand-written page. A single extraction run then covers every row,
 * with results matched back by resource name, so a refused image also must not stop the ones
 * beside it. Two further tests cover the size and resolution of a scanned page, and pages that
 * have no resources or no images.
 */
#include "pdf/SmartPDFDocument.h"
#include "pdf/SmartPDFImageExtraction.h"

#include "PdfTestSupport.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QColorSpace>

namespace
{

using pdftest::handPdf;
using pdftest::streamObject;

// Encodes a plain one-colour image. JPEG is lossy, so decoded pixels may differ slightly from the
// given colour even at quality 95; compare them with a tolerance.
QByteArray jpegBytes(QSize size, QColor color)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(color);
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG", 95);
    return jpeg;
}

// One row of the table. The fields after delivered have defaults, so a refused case can stop
// there, and a case delivered as jpg can stop after kind.
struct ImageCase {
    // Serves as the resource name in the PDF and as the key of the result, so it must be unique
    // and need no escaping in a PDF name.
    QByteArray name;
    QByteArray dictionary; // entries besides /Type /XObject /Subtype /Image
    QByteArray data;
    bool delivered;
    EmbeddedImage::Kind kind = EmbeddedImage::raw;
    QString family;
    QSize pixels;
    QColor firstPixel; // invalid: not checked
    // Length of one row of samples, bits rounded up to whole bytes but without the four-byte
    // alignment QImage uses: 10 pixels of 1 bit give 2, 3 RGB pixels give 9.
    qint64 bytesPerRow = 0;
};

QList<ImageCase> imageCases()
{
    const QByteArray icc = QColorSpace(QColorSpace::SRgb).iccProfile();
    Q_UNUSED(icc);
    // Most refused rows break one rule each. IdxTooHigh has 256 as its highest index, where 255 is
    // the limit. IdxShortTable promises indexes 0 to 3, which takes 4 * 3 = 12 table bytes, but
    // has 6. ShortSamples needs 4 * 4 * 3 = 48 bytes and has 10. JpgRGB and JpgBare carry the same
    // JPEG: with a colour space it is expected decoded, without one as JPEG data.
    return {
        { "RGB", "/Width 3 /Height 2 /ColorSpace /DeviceRGB /BitsPerComponent 8",
            QByteArray("\xFF\x00\x00", 3).repeated(6), true, EmbeddedImage::raw, "DeviceRGB", { 3, 2 },
            Qt::red, 9 },
        { "Gray1", "/Width 10 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 1",
            QByteArray("\x00\xC0", 2), true, EmbeddedImage::raw, "DeviceGray", { 10, 1 }, Qt::black, 2 },
        { "Gray4", "/Width 2 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 4", QByteArray("\xF0", 1),
            true, EmbeddedImage::raw, "DeviceGray", { 2, 1 }, Qt::white, 1 },
        { "Idx", "/Width 2 /Height 1 /ColorSpace [/Indexed /DeviceRGB 1 <FF000000FF00>] /BitsPerComponent 8",
            QByteArray("\x00\x01", 2), true, EmbeddedImage::raw, "Indexed", { 2, 1 }, Qt::red, 2 },
        { "IdxStream", "/Width 1 /Height 1 /ColorSpace [/Indexed /DeviceRGB 0 30 0 R] /BitsPerComponent 8",
            QByteArray("\x00", 1), true, EmbeddedImage::raw, "Indexed", { 1, 1 }, Qt::blue, 1 },
        { "IdxTooHigh",
            "/Width 2 /Height 1 /ColorSpace [/Indexed /DeviceRGB 256 <FF0000>] /BitsPerComponent 8",
            QByteArray("\x00\x01", 2), false },
        { "IdxShortTable",
            "/Width 2 /Height 1 /ColorSpace [/Indexed /DeviceRGB 3 <FF000000FF00>] /BitsPerComponent 8",
            QByteArray("\x00\x03", 2), false },
        { "IdxNoTable", "/Width 2 /Height 1 /ColorSpace [/Indexed /DeviceRGB 1 5] /BitsPerComponent 8",
            QByteArray("\x00\x01", 2), false },
        { "ICC", "/Width 1 /Height 1 /ColorSpace [/ICCBased 31 0 R] /BitsPerComponent 8",
            QByteArray("\x00\x00\xFF", 3), true, EmbeddedImage::raw, "ICCBased", { 1, 1 }, Qt::blue, 3 },
        { "Lab",
            "/Width 1 /Height 1 /ColorSpace [/Lab << /WhitePoint [0.9505 1 1.089] /Range [-128 127 -128 127] "
            ">>] /BitsPerComponent 8",
            QByteArray("\xFF\x80\x80", 3), true, EmbeddedImage::raw, "Lab", { 1, 1 }, QColor(), 3 },
        { "LabNoWhite", "/Width 1 /Height 1 /ColorSpace [/Lab << >>] /BitsPerComponent 8",
            QByteArray("\xFF\x80\x80", 3), false },
        { "CMYK", "/Width 1 /Height 1 /ColorSpace /DeviceCMYK /BitsPerComponent 8",
            QByteArray("\x00\x00\x00\xFF", 4), true, EmbeddedImage::raw, "DeviceCMYK", { 1, 1 }, Qt::black,
            4 },
        { "Separation",
            "/Width 1 /Height 1 /ColorSpace [/Separation /Spot /DeviceCMYK 32 0 R] /BitsPerComponent 8",
            QByteArray("\x80", 1), false },
        { "JpgRGB", "/Width 16 /Height 8 /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode",
            jpegBytes({ 16, 8 }, Qt::green), true, EmbeddedImage::raw, "DeviceRGB", { 16, 8 }, Qt::green,
            48 },
        // A declared size whose pixel count does not fit 64 bits: refused, not multiplied out.
        { "JpgHuge",
            "/Width 4294967296 /Height 4294967296 /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode",
            jpegBytes({ 16, 8 }, Qt::green), false },
        { "JpgBare", "/Width 16 /Height 8 /BitsPerComponent 8 /Filter /DCTDecode",
            jpegBytes({ 16, 8 }, Qt::green), true, EmbeddedImage::jpg },
        // A JPEG behind a general filter, as some manuals have it ([/ASCII85Decode /DCTDecode]).
        { "JpgHex",
            "/Width 16 /Height 8 /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter [/ASCIIHexDecode /DCTDecode]",
            jpegBytes({ 16, 8 }, Qt::green).toHex() + ">", true, EmbeddedImage::raw, "DeviceRGB", { 16, 8 },
            Qt::green, 48 },
        { "Mask", "/Width 8 /Height 8 /ImageMask true /BitsPerComponent 1 /Filter /CCITTFaxDecode",
            QByteArray(8, '\0'), false },
        { "ShortSamples", "/Width 4 /Height 4 /ColorSpace /DeviceRGB /BitsPerComponent 8",
            QByteArray(10, '\0'), false },
        { "Huge", "/Width 100000 /Height 100000 /ColorSpace /DeviceRGB /BitsPerComponent 8",
            QByteArray(10, '\0'), false },
        { "NoSize", "/Height 1 /ColorSpace /DeviceRGB /BitsPerComponent 8", QByteArray(3, '\0'), false },
        { "OddBits", "/Width 1 /Height 1 /ColorSpace /DeviceRGB /BitsPerComponent 7", QByteArray(3, '\0'),
            false },
    };
}

// One page whose resources hold every case as an image XObject, plus a form with an image inside.
QByteArray imagesPdf(const QList<ImageCase> &cases)
{
    // 1 catalog, 2 pages, 3 page, 4 contents, 5.. images; 30 lookup stream, 31 ICC, 32 function, 33 form, 34
    // nested image.
    QList<QByteArray> objects(34);
    objects[0] = "<< /Type /Catalog /Pages 2 0 R >>";
    objects[1] = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
    QByteArray xobjects;
    for (qsizetype i = 0; i < cases.size(); ++i) {
        // Object numbers start at 1 and the list at 0, hence number - 1. The slots 5 to 29 hold at
        // most 25 cases; a 26th would get number 30 and be overwritten by the lookup stream below.
        const int number = int(5 + i);
        xobjects += "/" + cases[i].name + " " + QByteArray::number(number) + " 0 R ";
        objects[number - 1]
            = streamObject("/Type /XObject /Subtype /Image " + cases[i].dictionary, cases[i].data);
    }
    xobjects += "/Form 33 0 R";
    objects[2] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources << /XObject << " + xobjects
        + " >> >> /Contents 4 0 R >>";
    // Only RGB is painted, yet the table expects many others to be delivered: being listed in the
    // resources is what counts, not being drawn.
    objects[3] = streamObject("", "q 100 0 0 100 0 0 cm /RGB Do Q");
    // Fills the numbers between the last case and object 30, so that the fixed numbers used in the
    // dictionaries stay right however many cases there are.
    for (int i = 4; i < 29; ++i)
        if (objects[i].isEmpty())
            objects[i] = "null";
    // A colour table with the single entry blue; sample 0 of IdxStream selects it.
    objects[29] = streamObject("", QByteArray("\x00\x00\xFF", 3));
    const QByteArray icc = QColorSpace(QColorSpace::SRgb).iccProfile();
    objects[30] = streamObject("/N 3", icc);
    // A complete linear tint function, so that Separation is not refused merely for a dangling
    // reference.
    objects[31] = "<< /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [1 0 0 0] /N 1 >>";
    objects[32] = streamObject(
        "/Type /XObject /Subtype /Form /BBox [0 0 10 10] /Resources << /XObject << /Inner 34 0 R >> >>",
        "/Inner Do");
    // An ordinary grey pixel with valid size and enough data, so its absence from the result comes
    // from its place inside the form.
    objects[33] = streamObject(
        "/Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8",
        QByteArray(1, '\0'));
    return handPdf(objects);
}

TEST(ImageExtraction, ColourSpacesAndLimitsTable)
{
    const QList<ImageCase> cases = imageCases();
    auto doc = SmartPDFDocument::fromData(imagesPdf(cases));
    ASSERT_NE(doc, nullptr);
    QMap<QString, EmbeddedImage> delivered;
    extractImages(*doc->page(0),
        [&](const EmbeddedImage &image, const QString &name) { delivered.insert(name, image); });
    // The form is no image itself, and extraction does not descend into its resources.
    EXPECT_FALSE(delivered.contains(QStringLiteral("Form")));
    EXPECT_FALSE(delivered.contains(QStringLiteral("Inner")));
    for (const ImageCase &c : cases) {
        const QString name = QString::fromLatin1(c.name);
        SCOPED_TRACE(name.toStdString());
        // Has to come before delivered[name] below, which would insert an empty image for a
        // missing key. It also catches a refused case that was delivered after all.
        ASSERT_EQ(delivered.contains(name), c.delivered);
        if (!c.delivered)
            continue;
        const EmbeddedImage &image = delivered[name];
        EXPECT_EQ(image.kind, c.kind);
        // Data passed on as JPEG is only checked for its start marker FF D8; such rows give no
        // family, size or row length to compare.
        if (c.kind == EmbeddedImage::jpg) {
            EXPECT_TRUE(image.jpgData.startsWith("\xFF\xD8"));
            continue;
        }
        EXPECT_EQ(image.colorSpace.family, c.family);
        EXPECT_EQ(image.bitmap.size(), c.pixels);
        EXPECT_EQ(image.bytesPerRow, c.bytesPerRow);
        if (c.firstPixel.isValid()) {
            const QColor p = image.bitmap.pixelColor(0, 0);
            // The margin of 12 per channel leaves room for JPEG loss and for rounding in colour
            // conversion.
            EXPECT_NEAR(p.red(), c.firstPixel.red(), 12);
            EXPECT_NEAR(p.green(), c.firstPixel.green(), 12);
            EXPECT_NEAR(p.blue(), c.firstPixel.blue(), 12);
        }
    }
    // The second sample of Idx is 1 and picks the second table entry, 00FF00.
    EXPECT_EQ(delivered.value("Idx").bitmap.pixelColor(1, 0), QColor(Qt::green));
    // The second byte of Gray1 is C0, binary 11000000, so pixels 8 and 9 are white after eight
    // black ones. This fails if bits are read from the wrong end or the second byte is skipped.
    EXPECT_EQ(delivered.value("Gray1").bitmap.pixelColor(8, 0), QColor(Qt::white));
    EXPECT_EQ(delivered.value("Gray1").bitmap.format(), QImage::Format_Mono);
    const QColor lab = delivered.value("Lab").bitmap.pixelColor(0, 0);
    // Byte FF gives L = 100, and 80 gives -128 + 128 * 255 / 255 = 0 for a and b, which is white.
    // The bound is loose because the white point conversion may shift it a little.
    EXPECT_GT(lab.lightness(), 230);
}

TEST(ImageExtraction, EmbeddedImagesAre300Dpi)
{
    auto doc = SmartPDFDocument::fromData(pdftest::scannedPdf(1, QSize(2480, 3508)));
    ASSERT_NE(doc, nullptr);
    const QList<SmartImage> images = extractEmbeddedImages(*doc->page(0));
    ASSERT_EQ(images.size(), 1);
    EXPECT_EQ(images[0].bitmap().size(), QSize(2480, 3508));
    // Sizes are in points, 72 to the inch: 2480 / 300 * 72 = 595.2 and 3508 / 300 * 72 = 841.92,
    // an A4 page.
    EXPECT_NEAR(images[0].size().width(), 595.2, 0.01);
    EXPECT_NEAR(images[0].size().height(), 841.92, 0.01);
    EXPECT_EQ(images[0].smartDPI(), 300);
}

TEST(ImageExtraction, PageWithoutResources)
{
    // Neither the page nor its parent has /Resources, so there is nothing to inherit either.
    const QByteArray pdf
        = handPdf({ "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] >>" });
    auto doc = SmartPDFDocument::fromData(pdf);
    ASSERT_NE(doc, nullptr);
    try {
        // FAIL inside the lambda only leaves the lambda; the FAIL after the call is what reports a
        // missing exception.
        extractImages(*doc->page(0), [](const EmbeddedImage &, const QString &) { FAIL(); });
        FAIL() << "no error";
    } catch (const PDFReadError &e) {
        EXPECT_EQ(e.code(), PDFReadError::couldNotReadResources);
    }
    // The same page that makes extractImages throw gives an empty list here.
    EXPECT_TRUE(extractEmbeddedImages(*doc->page(0)).isEmpty());
    // Resources without XObjects: no images, no error.
    auto text = SmartPDFDocument::fromData(pdftest::textPdf({ { "x" } }));
    EXPECT_TRUE(extractEmbeddedImages(*text->page(0)).isEmpty());
}

} // namespace
