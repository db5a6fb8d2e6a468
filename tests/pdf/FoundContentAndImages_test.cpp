/*
 * Tests how found page content travels to and from JSON, and how images keep their resolution
 * through encoding, turning and shrinking. The content tests build pages and documents in code or
 * decode them from literal JSON, then compare the two directions. The image tests rest on one
 * relation, dpi = pixels * 72 / points, which decides both the reported resolution and the pixel
 * size after scaling. The tests share no state, so their order does not matter.
 */
#include "pdf/SmartFoundContent.h"
#include "pdf/SmartImage.h"
#include "pdf/SmartPDFSqueezeMode.h"

#include "PdfTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{

TEST(SmartFoundContent, JsonRoundTripAndTypes)
{
    // Unset fields are left out of the JSON, so a page with nothing in it is exactly {} and
    // decodes to an equal value.
    EXPECT_EQ(SmartFoundPage().jsonString(), QStringLiteral("{}"));
    EXPECT_EQ(*SmartFoundPage::from("{}"), SmartFoundPage());

    auto halfSize = SmartFoundPage::from(R"({"size":{"w":612}})");
    ASSERT_TRUE(halfSize);
    EXPECT_EQ(halfSize->size->w, 612);
    EXPECT_FALSE(halfSize->size->h.has_value());

    // Decoding skips a key it does not know, so encoding the page again loses that key.
    auto item = SmartFoundPage::from(R"({"items":[{"text":"Summe","cf":0.93,"unknown":1}]})");
    ASSERT_TRUE(item);
    EXPECT_EQ(item->items->at(0).cf, 0.93);
    const QString again = item->jsonString();
    EXPECT_TRUE(again.contains(QStringLiteral("\"cf\":0.93")));
    EXPECT_FALSE(again.contains(QStringLiteral("unknown")));

    auto integer = SmartFoundPage::from(R"({"items":[{"box":{"x":12,"y":1,"w":2,"h":3}}]})");
    ASSERT_TRUE(integer);
    EXPECT_EQ(*integer->items->at(0).box->x, 12.0);

    // A wrong type, even deep inside an item, rejects the whole page: a string for a number, a
    // number for a bool, an array for an object, an object for an array. No partly filled page
    // comes back.
    const QList<QByteArray> wrong = { R"({"items":[{"box":{"x":"12"}}]})",
        R"({"items":[{"font":{"bold":1}}]})", R"({"size":[1,2]})", R"({"items":{}})", "not json" };
    for (const QByteArray &bad : wrong)
        EXPECT_FALSE(SmartFoundPage::from(bad)) << bad.constData();
    // null reads as an unset value, not as a wrong type.
    auto nullBold = SmartFoundPage::from(R"({"items":[{"font":{"bold":null}}]})");
    ASSERT_TRUE(nullBold);
    EXPECT_FALSE(nullBold->items->at(0).font->bold.has_value());
}

TEST(SmartFoundContent, NonFiniteNumbersCannotBeEncoded)
{
    SmartFoundPage page;
    page.dpi = std::nan("");
    EXPECT_FALSE(page.toData());
    // jsonString has no way to report a failure and falls back to {}, the text of an empty page;
    // only toData tells the two apart.
    EXPECT_EQ(page.jsonString(), QStringLiteral("{}"));
}

TEST(SmartFoundContent, PrettyOutputSortsKeysAndBoxesFlip)
{
    SmartFoundPage page;
    page.items = QList<SmartFoundItem> { SmartFoundItem(SmartFoundBox(1, 2, 3, 4), QStringLiteral("a/b")) };
    const QString pretty = page.jsonString(true);
    EXPECT_LT(pretty.indexOf("\"h\""), pretty.indexOf("\"w\""));
    EXPECT_LT(pretty.indexOf("\"w\""), pretty.indexOf("\"x\""));
    EXPECT_LT(pretty.indexOf("\"x\""), pretty.indexOf("\"y\""));
    EXPECT_TRUE(pretty.contains(QStringLiteral("a/b")));
    // Flipping measures from the other edge of the page to the far side of the box: 792 - (700 +
    // 12) = 80.
    EXPECT_EQ(SmartFoundBox(QRectF(10, 700, 50, 12), true, 792.0).y, 80.0);

    SmartFoundDocument doc;
    doc.source = QStringLiteral("pdf");
    doc.pages = QList<SmartFoundPage> { page };
    auto back = SmartFoundDocument::from(*doc.toData());
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, doc);
}

TEST(SmartImage, ResolutionAndEncoders)
{
    EXPECT_EQ(SmartImage().smartDPI(), 72);
    // 2480 pixels on 595 points are 2480 * 72 / 595 = 300.1 dpi, reported as 300.
    SmartImage scan(pdftest::noiseImage(QSize(2480, 3508)), QSizeF(595, 842));
    EXPECT_EQ(scan.smartDPI(), 300);

    SmartImage small(pdftest::noiseImage(QSize(300, 150)), QSizeF(144, 72));
    auto png = small.smartDataForPNG();
    auto jpg = small.smartDataForJPG(0.5);
    ASSERT_TRUE(png && jpg);
    for (const QByteArray &data : { *png, *jpg }) {
        SmartImage decoded = SmartImage::fromData(data);
        EXPECT_EQ(decoded.bitmap().size(), QSize(300, 150));
        EXPECT_NEAR(decoded.size().width(), 144, 0.5); // the resolution travels in the data
    }
    EXPECT_TRUE(small.smartDataForJPG(0).has_value());
    EXPECT_TRUE(small.smartDataForJPG(1.5).has_value());
    EXPECT_FALSE(SmartImage::fromData("garbage").hasBitmap());
}

TEST(SmartImage, RotationLevels)
{
    SmartImage image(pdftest::noiseImage(QSize(40, 20)), QSizeF(40, 20));
    struct Case {
        int degrees;
        QSize pixels;
    };
    // Only quarter turns swap the sides: 45 degrees leaves the size as it is, and -270 gives the
    // same size as 90.
    for (const Case &c : QList<Case> { { 45, { 40, 20 } }, { 90, { 20, 40 } }, { -270, { 20, 40 } },
             { 180, { 40, 20 } }, { -90, { 20, 40 } }, { 360, { 40, 20 } } })
        EXPECT_EQ(image.smartImageWithRotation(c.degrees).bitmap().size(), c.pixels) << c.degrees;
    const QImage right = image.smartImageWithRotation(90).bitmap();
    const QImage left = image.smartImageWithRotation(-90).bitmap();
    // A right turn puts the top-left pixel at the top-right.
    EXPECT_EQ(right.pixel(19, 0), image.bitmap().pixel(0, 0));
    EXPECT_EQ(left.pixel(0, 39), image.bitmap().pixel(0, 0));
}

TEST(SmartImage, OptimizeScalesDownAndConverts)
{
    SmartImage scan(pdftest::noiseImage(QSize(2480, 3508)), QSizeF(595, 842));
    SmartPDFSqueezeMode medium(
        QStringLiteral("m"), QStringLiteral("M"), 144, 50, SmartPDFSqueezeMethod::imagesOnly);
    // 144 dpi is two pixels a point, so 595 x 842 points become 1190 x 1684 pixels. The size in
    // points has to stay, since only the resolution may change.
    SmartImageMeta result = optimizeImage(scan, &medium);
    EXPECT_EQ(result.image.bitmap().size(), QSize(1190, 1684));
    EXPECT_EQ(result.image.size(), QSizeF(595, 842));
    EXPECT_NE(result.mode, SmartImageMetaMode::undefined);

    SmartImageMeta none = optimizeImage(scan, nullptr);
    EXPECT_EQ(none.count, std::numeric_limits<qint64>::max());
    EXPECT_EQ(none.mode, SmartImageMetaMode::undefined);

    // A low-resolution image is never scaled up.
    SmartImage low(pdftest::noiseImage(QSize(100, 100)), QSizeF(100, 100));
    // 100 pixels on 100 points are 72 dpi, already below the 144 of the mode.
    EXPECT_EQ(optimizeImage(low, &medium).image.bitmap().size(), QSize(100, 100));

    // The two greys lie on either side of the black and white threshold: 127 turns black, 128
    // white.
    QImage greys(2, 1, QImage::Format_RGB32);
    greys.setPixel(0, 0, qRgb(127, 127, 127));
    greys.setPixel(1, 0, qRgb(128, 128, 128));
    SmartImage bw
        = applyColorConversion(SmartImage(greys, QSizeF(2, 1)), SmartPDFSqueezeColors::blackAndWhite);
    EXPECT_EQ(bw.bitmap().format(), QImage::Format_Mono);
    EXPECT_EQ(bw.bitmap().pixelColor(0, 0), QColor(Qt::black));
    EXPECT_EQ(bw.bitmap().pixelColor(1, 0), QColor(Qt::white));
    EXPECT_EQ(applyColorConversion(SmartImage(greys, QSizeF(2, 1)), SmartPDFSqueezeColors::graytones)
                  .bitmap()
                  .format(),
        QImage::Format_Grayscale8);
}

} // namespace
