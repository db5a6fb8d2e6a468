// Images-only compression: each image is brought to the mode's resolution at the size the page
// draws it (not the page's size), and to the size limit of 4 x dpi pixels a side.

#include "pdf/SmartPDFDocumentManagerGeneric.h"
#include "pdf/SmartPDFImageExtraction.h"

#include "PdfTestSupport.h"

#include <gtest/gtest.h>

namespace
{

using pdftest::handPdf;
using pdftest::streamObject;

QByteArray rgbSamples(QSize size)
{
    const QImage image = pdftest::noiseImage(size).convertToFormat(QImage::Format_RGB888);
    QByteArray samples;
    for (int y = 0; y < image.height(); ++y)
        samples.append(reinterpret_cast<const char *>(image.constScanLine(y)), qsizetype(image.width()) * 3);
    return samples;
}

// An A4 page drawing images /A (1000 x 1000 pixels) and /B (600 x 400) by `content`; /F is a form
// that draws /A in its unit square, scaled by its /Matrix.
QByteArray drawnImages(const QByteArray &content)
{
    QList<QByteArray> o;
    o << "<< /Type /Catalog /Pages 2 0 R >>";
    o << "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
    o << "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /XObject << /A 5 0 R /B 6 0 R "
         "/F 7 0 R >> >> /Contents 4 0 R >>";
    o << streamObject("", content);
    o << streamObject("/Type /XObject /Subtype /Image /Width 1000 /Height 1000 /ColorSpace /DeviceRGB "
                      "/BitsPerComponent 8",
        rgbSamples(QSize(1000, 1000)));
    o << streamObject(
        "/Type /XObject /Subtype /Image /Width 600 /Height 400 /ColorSpace /DeviceRGB /BitsPerComponent 8",
        rgbSamples(QSize(600, 400)));
    o << streamObject("/Type /XObject /Subtype /Form /BBox [0 0 1 1] /Matrix [50 0 0 50 0 0] /Resources << "
                      "/XObject << /A 5 0 R >> >>",
        "/A Do");
    return handPdf(o);
}

// The pixel sizes of the page's images after compression with a mode, by name.
QMap<QString, QSize> squeezed(const QByteArray &pdf, const QString &mode)
{
    SmartPDFDocumentManagerGeneric m;
    EXPECT_TRUE(m.load(pdf));
    SmartPDFPageMeta meta = *m.meta(0);
    meta.squeeze = SmartPDFSqueezeMode::mode(mode);
    m.update(meta);
    auto bytes = m.dataRepresentation();
    EXPECT_TRUE(bytes);
    QMap<QString, QSize> sizes;
    auto doc = SmartPDFDocument::fromData(bytes.value_or(QByteArray()));
    if (!doc)
        return sizes;
    extractImages(*doc->page(0),
        [&](const EmbeddedImage &image, const QString &name) { sizes.insert(name, image.bitmap.size()); });
    return sizes;
}

TEST(Compression, ImagesAreBroughtToTheModeAtTheSizeTheyAreDrawn)
{
    struct Case {
        const char *what;
        QByteArray content;
        QString mode;
        QSize a, b;
    };
    const QList<Case> cases = {
        // 1000 pixels over 100 points is 720 dpi: a fifth of it gives 144 dpi. Over the page it
        // would be 121 dpi and stay as it is. /B, at 144 dpi already, meets the limit of 576
        // pixels (4 x 144) a side, as every image does.
        { "drawn small", "q 100 0 0 100 50 50 cm /A Do Q q 300 0 0 200 200 400 cm /B Do Q", "medium",
            QSize(200, 200), QSize(576, 384) },
        // Drawn twice: the larger drawing (200 points, 360 dpi) decides.
        { "drawn twice", "q 100 0 0 100 0 0 cm /A Do Q q 200 0 0 200 300 300 cm /A Do Q", "medium",
            QSize(400, 400), QSize(576, 384) },
        // Through a form whose matrix scales its unit square to 50 points: 1440 dpi.
        { "inside a form", "q 2 0 0 2 100 100 cm /F Do Q", "medium", QSize(200, 200), QSize(576, 384) },
        // Drawn over the whole width at 72 dpi it is ~116 dpi; the size limit of 288 pixels
        // (4 x 72) still brings the 600-pixel side down.
        { "size limit", "q 595 0 0 396 0 0 cm /B Do Q", "strong", QSize(), QSize(288, 192) },
        // A turned drawing counts by the lengths of its sides: 1000 pixels on 250 points.
        { "rotated", "q 0 250 -250 0 400 100 cm /A Do Q", "medium", QSize(500, 500), QSize(576, 384) },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const QMap<QString, QSize> sizes = squeezed(drawnImages(c.content), c.mode);
        if (c.a.isValid())
            EXPECT_EQ(sizes.value("A"), c.a);
        EXPECT_EQ(sizes.value("B"), c.b);
    }
}

TEST(Compression, ImagesBeyondTheRenderLimitsAreLeftAlone)
{
    // 9000 x 9000 pixels (over the 80 million of the render limits) from 80 KB of data, beside
    // an image the mode brings down.
    QList<QByteArray> o;
    o << "<< /Type /Catalog /Pages 2 0 R >>";
    o << "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
    o << "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /XObject << /A 5 0 R /H 6 0 R >> "
         ">> /Contents 4 0 R >>";
    o << streamObject("", "q 100 0 0 100 50 50 cm /A Do Q q 500 0 0 500 0 300 cm /H Do Q");
    o << streamObject("/Type /XObject /Subtype /Image /Width 1000 /Height 1000 /ColorSpace /DeviceRGB "
                      "/BitsPerComponent 8",
        rgbSamples(QSize(1000, 1000)));
    o << streamObject("/Type /XObject /Subtype /Image /Width 9000 /Height 9000 /ColorSpace /DeviceGray "
                      "/BitsPerComponent 8 /Filter /FlateDecode",
        qCompress(QByteArray(9000 * 9000, '\0'), 9).mid(4));
    SmartPDFDocumentManagerGeneric m;
    ASSERT_TRUE(m.load(handPdf(o)));
    SmartPDFPageMeta meta = *m.meta(0);
    meta.squeeze = SmartPDFSqueezeMode::mode(QStringLiteral("medium"));
    m.update(meta);
    auto bytes = m.dataRepresentation();
    ASSERT_TRUE(bytes);
    auto source = QmPdfSource::fromBytes(*bytes);
    QMap<QString, QByteArray> widths;
    source->forEachImage(0, [&](QmPdfImageStream &image) {
        widths.insert(QString::fromLatin1(image.name), QByteArray::number(image.dictionary.get("Width")->number));
        return true;
    });
    EXPECT_EQ(widths.value("A"), "200");
    EXPECT_EQ(widths.value("H"), "9000");
}

} // namespace
