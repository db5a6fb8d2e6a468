// Page geometry against poppler's own tools: rendered sizes against pdftoppm, word boxes and the
// written text layer against pdftotext -bbox, also on pages whose crop box is not the media box.

#include "pdf/SmartPDFDocument.h"
#include "pdf/SmartPDFDocumentManagerGeneric.h"
#include "platform/pdf/QmPdfSource.h"

#include "PdfTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

namespace
{

using pdftest::handPdf;
using pdftest::runTool;
using pdftest::streamObject;

QByteArray box(QRectF r)
{
    return "[" + QByteArray::number(r.left()) + " " + QByteArray::number(r.top()) + " "
        + QByteArray::number(r.right()) + " " + QByteArray::number(r.bottom()) + "]";
}

// One page with Helvetica (F1) and Courier (F2), the given boxes (PDF space) and content.
QByteArray onePage(QRectF media, std::optional<QRectF> crop, const QByteArray &content, int rotate = 0)
{
    QByteArray page = "<< /Type /Page /Parent 2 0 R /MediaBox " + box(media);
    if (crop)
        page += " /CropBox " + box(*crop);
    if (rotate)
        page += " /Rotate " + QByteArray::number(rotate);
    page += " /Resources << /Font << /F1 5 0 R /F2 6 0 R >> >> /Contents 4 0 R >>";
    return handPdf({ "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>", page,
        streamObject("", content),
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Courier /Encoding /WinAnsiEncoding >>" });
}

struct ToolWord {
    QString text;
    QRectF box; // top-down points of the page as the tool reports it
};

struct ToolPage {
    QSizeF size;
    QList<ToolWord> words;
};

ToolPage pdftotextBbox(const QString &path)
{
    QByteArray html;
    EXPECT_EQ(runTool("pdftotext", { "-bbox", path, "-" }, &html), QString());
    ToolPage page;
    const QString text = QString::fromUtf8(html);
    const QRegularExpression pageRe(QStringLiteral("<page width=\"([\\d.]+)\" height=\"([\\d.]+)\""));
    if (auto m = pageRe.match(text); m.hasMatch())
        page.size = QSizeF(m.captured(1).toDouble(), m.captured(2).toDouble());
    const QRegularExpression wordRe(QStringLiteral(
        "<word xMin=\"([-\\d.]+)\" yMin=\"([-\\d.]+)\" xMax=\"([-\\d.]+)\" yMax=\"([-\\d.]+)\">([^<]*)</word>"));
    for (auto it = wordRe.globalMatch(text); it.hasNext();) {
        const auto m = it.next();
        const double x0 = m.captured(1).toDouble(), y0 = m.captured(2).toDouble();
        page.words.append({ m.captured(5).replace(QStringLiteral("&amp;"), QStringLiteral("&")),
            QRectF(x0, y0, m.captured(3).toDouble() - x0, m.captured(4).toDouble() - y0) });
    }
    return page;
}

QSize ppmSize(const QByteArray &ppm)
{
    // "P6\n<w> <h>\n255\n"
    const QList<QByteArray> fields = ppm.left(64).simplified().split(' ');
    return fields.size() >= 3 ? QSize(fields[1].toInt(), fields[2].toInt()) : QSize();
}

TEST(PageGeometry, RenderedSizesMatchPdftoppm)
{
    testsupport::TempFolder folder;
    struct Case {
        QRectF media;
        std::optional<QRectF> crop;
        int rotate;
    };
    const QList<Case> pages = {
        { QRectF(0, 0, 595.28, 841.89), std::nullopt, 0 }, // A4 as most producers write it
        { QRectF(0, 0, 612, 792), std::nullopt, 0 },
        { QRectF(0, 0, 595.25, 841.86), std::nullopt, 90 },
        { QRectF(10.3, 20.6, 300.4, 200.2), std::nullopt, 0 },
        { QRectF(0, 0, 612, 792), QRectF(30.5, 40.25, 500.3, 700.7), 0 },
    };
    for (const Case &c : pages) {
        const QString path = folder.write("page.pdf", onePage(c.media, c.crop, "", c.rotate));
        auto doc = SmartPDFDocument::fromURL(path);
        ASSERT_NE(doc, nullptr);
        for (int dpi : { 36, 72, 100, 150, 200, 300 }) {
            QByteArray ppm;
            ASSERT_EQ(runTool("pdftoppm", { "-cropbox", "-r", QString::number(dpi), path }, &ppm), QString());
            const QSize expected = ppmSize(ppm);
            ASSERT_TRUE(expected.isValid());
            EXPECT_EQ(doc->page(0)->renderedImage(dpi).bitmap().size(), expected)
                << c.media.width() << " x " << c.media.height() << " at " << dpi << " dpi";
        }
    }
}

// Tool words of the media-box frame moved into the crop box's frame, those wholly inside it.
QList<ToolWord> inCropFrame(const ToolPage &page, QRectF media, QRectF crop)
{
    QList<ToolWord> out;
    const QPointF offset(crop.left() - media.left(), media.bottom() - crop.bottom());
    const QRectF inside(QPointF(0, 0), crop.size());
    for (ToolWord w : page.words) {
        w.box.translate(-offset);
        if (inside.contains(w.box))
            out.append(w);
    }
    return out;
}

// Every expected word has a word of the same text whose edges are within `tolerance` points.
void expectWordsAt(const QList<ToolWord> &expected, const QList<std::pair<QString, QRectF>> &found,
    double tolerance, const char *what)
{
    int matched = 0;
    for (const ToolWord &w : expected) {
        double best = 1e9;
        for (const auto &[text, r] : found)
            if (text == w.text)
                best = std::min(best,
                    std::max({ std::fabs(r.left() - w.box.left()), std::fabs(r.top() - w.box.top()),
                        std::fabs(r.right() - w.box.right()), std::fabs(r.bottom() - w.box.bottom()) }));
        EXPECT_LE(best, tolerance) << what << ": " << w.text.toStdString() << " at " << w.box.x() << ", "
                                   << w.box.y();
        matched += best <= tolerance;
    }
    EXPECT_GT(matched, 50) << what;
}

QList<std::pair<QString, QRectF>> items(const SmartFoundPage &page)
{
    QList<std::pair<QString, QRectF>> out;
    for (const SmartFoundItem &item : *page.items)
        out.append({ *item.text, *item.box->rect() });
    return out;
}

// The renderer scales an image to the size it is drawn at before clipping it to the page: a page
// that draws one through an absurd matrix (directly, in a form, inline) is refused at once instead
// of keeping a thread busy for good; one drawn past the page as real pages do still renders.
TEST(PageGeometry, AnImageDrawnThroughAnAbsurdMatrixIsRefusedAndOthersRender)
{
    struct Case {
        const char *name;
        QByteArray content;
        bool renders;
    };
    const Case cases[] = {
        { "skewed by 2^63", "q 595 9223372036854775807 0 842 0 0 cm /Im1 Do Q", false },
        { "in a form, scaled by 10^12", "q 1000000000000 0 0 1000000000000 0 0 cm /Fm1 Do Q", false },
        { "inline, scaled by 10^15", "q 1000000000000000 0 0 1000000000000000 0 0 cm BI /W 1 /H 1 /CS /G /BPC 8 ID \x80 EI Q",
            false },
        { "three times the page", "q 1800 0 0 2500 -600 -800 cm /Im1 Do Q", true },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray pdf = handPdf({
            "<< /Type /Catalog /Pages 2 0 R >>",
            "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R "
            "/Resources << /XObject << /Im1 5 0 R /Fm1 6 0 R >> >> >>",
            streamObject("", c.content),
            streamObject("/Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8",
                "\x80"),
            streamObject("/Type /XObject /Subtype /Form /BBox [0 0 1 1] /Resources << /XObject << /Im1 5 0 R >> >>",
                "/Im1 Do"),
        });
        const std::shared_ptr<QmPdfSource> source = QmPdfSource::fromBytes(pdf);
        if (c.renders) {
            EXPECT_FALSE(source->render(0, 24).isNull());
        } else {
            EXPECT_THROW(source->render(0, 24), QmPdfError);
            EXPECT_THROW(source->render(0, 300), QmPdfError);
        }
    }
}

TEST(PageGeometry, CroppedPageWordsAndTextLayerStandWherePdftotextSeesThem)
{
    testsupport::TempFolder folder;
    const QString path = testsupport::fixturePath(QStringLiteral("pdf/cropped-invoice.pdf"));
    auto doc = SmartPDFDocument::fromURL(path);
    ASSERT_NE(doc, nullptr);
    SmartPDFPage::Ptr page = doc->page(0);
    const QRectF media = page->mediaBox(), crop = page->bounds();
    ASSERT_NE(media, crop);
    const QList<ToolWord> expected = inCropFrame(pdftotextBbox(path), media, crop);
    ASSERT_GT(expected.size(), 50);

    // The words, in the frame of the displayed (crop) box.
    const SmartFoundPage words = page->extractFoundWords();
    EXPECT_DOUBLE_EQ(*words.size->w, crop.width());
    EXPECT_DOUBLE_EQ(*words.size->h, crop.height());
    expectWordsAt(expected, items(words), 2, "words");

    // A raster of the page (crop-sized, as compression makes it) carrying the words as its text
    // layer: the invisible words stand on the words of the picture.
    SmartImage raster = page->renderedImage(100);
    EXPECT_EQ(raster.size(), crop.size());
    SmartPDFPage::Ptr image = SmartPDFPage::fromImage(raster);
    ASSERT_NE(image, nullptr);
    image->foundPage = words;
    auto bytes = image->singlePageDocument()->dataRepresentation();
    ASSERT_TRUE(bytes);
    const ToolPage layer = pdftotextBbox(folder.write("layer.pdf", *bytes));
    QList<std::pair<QString, QRectF>> layerWords;
    for (const ToolWord &w : layer.words)
        layerWords.append({ w.text, w.box });
    expectWordsAt(expected, layerWords, 2, "text layer");
}

TEST(PageGeometry, WatermarkOfACroppedPageSitsOnTheCropBox)
{
    auto doc = SmartPDFDocument::fromURL(testsupport::fixturePath(QStringLiteral("pdf/cropped-invoice.pdf")));
    ASSERT_NE(doc, nullptr);
    doc->page(0)->watermarkText = QStringLiteral("Kopie");
    auto written = SmartPDFDocument::fromData(*doc->dataRepresentation());
    ASSERT_NE(written, nullptr);
    const QImage image = written->page(0)->renderedImage(36).bitmap().convertToFormat(QImage::Format_RGB32);
    // The badge's red, one font size (crop height / 60) above the bottom of the crop box, centred.
    QRect red;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb c = image.pixel(x, y);
            if (qRed(c) > 120 && qGreen(c) < 60 && qBlue(c) < 60)
                red = red.united(QRect(x, y, 1, 1));
        }
    ASSERT_FALSE(red.isEmpty());
    const double scale = 36.0 / 72.0, fs = 718.0 / 60;
    EXPECT_NEAR(red.bottom() + 1, image.height() - (fs - fs / 4) * scale, 2);
    EXPECT_NEAR(red.center().x(), image.width() / 2.0, 2);
}

// The text engine splits where font or size change, as in TeX manuals ("(" roman, "XTS" typewriter).
TEST(PageGeometry, WordsAreRunsOfNonSpaceCharactersAcrossFontChanges)
{
    auto doc = SmartPDFDocument::fromData(onePage(QRectF(0, 0, 612, 792), std::nullopt,
        "BT /F1 12 Tf 72 700 Td (int) Tj ( ) Tj /F2 10 Tf (*) Tj /F1 12 Tf (ctx, a) Tj /F2 10 Tf (_b) Tj ET"));
    ASSERT_NE(doc, nullptr);
    const SmartFoundPage words = doc->page(0)->extractFoundWords();
    QStringList texts;
    for (const SmartFoundItem &item : *words.items)
        texts << *item.text;
    EXPECT_EQ(texts, QStringList({ "int", "*ctx,", "a_b" }));
    EXPECT_EQ(doc->page(0)->string(), QStringLiteral("int *ctx, a_b"));
    // The joined word spans both pieces.
    const QRectF star = *words.items->at(1).box->rect();
    EXPECT_NEAR(star.width(), 6 + 18.67, 1); // Courier 10 pt "*" and Helvetica 12 pt "ctx,"
}

} // namespace

// Boxes, rotation and resources a page inherits from its page tree are its own: when it is read,
// and when it is copied into a file of other pages.
TEST(PageGeometry, InheritedBoxesRotationAndResourcesGoWithThePage)
{
    const QByteArray inherited = handPdf({ "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 300 400] /CropBox [10 10 290 390] /Rotate 90 "
        "/Resources << /Font << /F1 5 0 R >> >> >>",
        "<< /Type /Page /Parent 2 0 R /Contents 4 0 R >>", streamObject("", "BT /F1 24 Tf 20 200 Td (Inherited) Tj ET"),
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>" });
    auto doc = SmartPDFDocument::fromData(inherited);
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(doc->page(0)->mediaBox(), QRectF(0, 0, 300, 400));
    EXPECT_EQ(doc->page(0)->bounds(), QRectF(10, 10, 280, 380));
    EXPECT_EQ(doc->page(0)->rotation(), 90);

    auto other = SmartPDFDocument::fromData(onePage(QRectF(0, 0, 595, 842), std::nullopt, "BT ET"));
    ASSERT_NE(other, nullptr);
    other->insertPage(doc->page(0), 1);
    const std::optional<QByteArray> merged = other->dataRepresentation();
    ASSERT_TRUE(merged);
    auto read = SmartPDFDocument::fromData(*merged);
    ASSERT_NE(read, nullptr);
    ASSERT_EQ(read->pageCount(), 2);
    EXPECT_EQ(read->page(1)->mediaBox(), QRectF(0, 0, 300, 400));
    EXPECT_EQ(read->page(1)->bounds(), QRectF(10, 10, 280, 380));
    EXPECT_EQ(read->page(1)->rotation(), 90);
    EXPECT_TRUE(read->page(1)->string().contains(QStringLiteral("Inherited")));
}

TEST(PageGeometry, FractionalBoxesReadTheSameInEveryLocale)
{
    const QByteArray pdf = onePage(QRectF(0, 0, 595.28, 841.89), QRectF(10.5, 20.25, 500.75, 700.5), "");
    for (const char *name : { "de_DE.UTF-8", "fr_FR.UTF-8", "ar_EG.UTF-8" }) {
        SCOPED_TRACE(name);
        testsupport::ProcessLocale locale(name);
        ASSERT_TRUE(locale.isValid());
        const auto source = QmPdfSource::fromBytes(pdf);
        ASSERT_TRUE(source);
        EXPECT_EQ(source->pageInfo(0).mediaBox, QRectF(0, 0, 595.28, 841.89));
        EXPECT_EQ(source->pageInfo(0).cropBox, QRectF(10.5, 20.25, 500.75, 700.5));
    }
}

// A page tree four levels deep whose nodes carry boxes and rotations for their pages; with
// `rightCounts` false, its /Count entries are wrong. Its pages, in order, are objects 6, 7, 5, 8.
QByteArray deepTree(bool rightCounts)
{
    return handPdf({ "<< /Type /Catalog /Pages 2 0 R >>",
        // 2: the root
        "<< /Type /Pages /Kids [3 0 R 8 0 R] /Count " + QByteArray(rightCounts ? "4" : "99")
            + " /MediaBox [0 0 300 400] /Rotate 90 >>",
        // 3: a node whose /Kids is written with an escape
        "<< /Type /Pages /Parent 2 0 R /K#69ds [4 0 R 5 0 R] /Count 3 /CropBox [10 10 290 390] >>",
        // 4: a node
        "<< /Type /Pages /Parent 3 0 R /Kids [6 0 R 7 0 R] /Count " + QByteArray(rightCounts ? "2" : "1")
            + " /Rotate 180 >>",
        "<< /Type /Page /Parent 3 0 R /MediaBox [0 0 500 600] /Note (a /Kids [6 0 R] >> \\) \\( ) >>",
        "<< /Type/Page/Parent 4 0 R % /Kids [5 0 R]\n /Resources << /Type /Pages /Kids [] >> >>",
        "<< /Type /Page /Parent 4 0 R /Rotate 0 /Hex <2F4B696473> /Refs [5 0 R 6 0 R] >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 250] /CropBox [0 0 200 250] >>" });
}

// A long file's page list is read without parsing each page; the pages found must still be the
// tree's pages in order, whatever its /Count entries say and whatever text the pages carry.
TEST(PageGeometry, PagesOfADeepTreeAreCountedInOrderAndKeepWhatTheyInherit)
{
    const QByteArray pdf = deepTree(false);
    struct Expected {
        QRectF media, crop;
        int rotation;
    };
    const QList<Expected> expected {
        { QRectF(0, 0, 300, 400), QRectF(10, 10, 280, 380), 180 }, // object 6
        { QRectF(0, 0, 300, 400), QRectF(10, 10, 280, 380), 0 }, // object 7
        { QRectF(0, 0, 500, 600), QRectF(10, 10, 280, 380), 90 }, // object 5
        { QRectF(0, 0, 200, 250), QRectF(0, 0, 200, 250), 90 }, // object 8
    };
    auto doc = SmartPDFDocument::fromData(pdf);
    ASSERT_NE(doc, nullptr);
    ASSERT_EQ(doc->pageCount(), expected.size());
    for (int i = 0; i < doc->pageCount(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(doc->page(i)->mediaBox(), expected[i].media);
        EXPECT_EQ(doc->page(i)->bounds(), expected[i].crop);
        EXPECT_EQ(doc->page(i)->rotation(), expected[i].rotation);
    }
    // Written out, the four pages keep what they inherited, as qpdf reads the file.
    const std::optional<QByteArray> written = doc->dataRepresentation();
    ASSERT_TRUE(written);
    testsupport::TempFolder dir;
    const QString path = dir.write(QStringLiteral("written.pdf"), *written);
    QByteArray json;
    ASSERT_EQ(runTool(QStringLiteral("qpdf"), { "--json=2", "--json-key=pages", path }, &json), QString());
    EXPECT_EQ(json.count("\"object\""), 4);
    auto read = SmartPDFDocument::fromData(*written);
    ASSERT_NE(read, nullptr);
    ASSERT_EQ(read->pageCount(), expected.size());
    for (int i = 0; i < read->pageCount(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(read->page(i)->mediaBox(), expected[i].media);
        EXPECT_EQ(read->page(i)->bounds(), expected[i].crop);
        EXPECT_EQ(read->page(i)->rotation(), expected[i].rotation);
    }

    // Every page turned right and stored: poppler's pdfinfo sees each page turned from what it
    // inherited.
    // (poppler trusts /Count, and reads nothing of a file whose count is wrong.)
    SmartPDFDocumentManagerGeneric manager;
    ASSERT_TRUE(manager.load(deepTree(true)));
    for (qint64 i = 0; i < manager.pagesMeta().size(); ++i)
        manager.rotate(i, false);
    const std::optional<QByteArray> turned = manager.editedDataRepresentation();
    ASSERT_TRUE(turned);
    const QString turnedPath = dir.write(QStringLiteral("turned.pdf"), *turned);
    QByteArray info;
    ASSERT_EQ(runTool(QStringLiteral("pdfinfo"), { "-f", "1", "-l", "4", turnedPath }, &info), QString());
    const QRegularExpression rotation(QStringLiteral("Page +(\\d+) rot: +(\\d+)"));
    QList<int> rotations;
    for (auto it = rotation.globalMatch(QString::fromUtf8(info)); it.hasNext();)
        rotations << it.next().captured(2).toInt();
    EXPECT_EQ(rotations, QList<int>({ 270, 90, 180, 180 }));
    auto reread = SmartPDFDocument::fromData(*turned);
    ASSERT_NE(reread, nullptr);
    ASSERT_EQ(reread->pageCount(), expected.size());
    for (int i = 0; i < reread->pageCount(); ++i)
        EXPECT_EQ(reread->page(i)->rotation(), rotations.value(i)) << "page " << i;
}

// Damaged page trees give the pages qpdf's own walk finds (it repairs what it can), or no
// document where it gives up.
TEST(PageGeometry, DamagedPageTreesGiveThePagesQpdfFinds)
{
    // Object n's page is n x 10 points wide.
    auto page = [](int n, const QByteArray &extra = {}) {
        return "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + QByteArray::number(n * 10) + " 500] " + extra
            + " >>";
    };
    const struct {
        const char *name;
        QList<QByteArray> objects;
    } cases[] = {
        { "a kid that is not in the file",
            { "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R 9 0 R 4 0 R] /Count 3 >>",
                page(3), page(4) } },
        { "a kid that is a number", { "<< /Type /Catalog /Pages 2 0 R >>",
                                        "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>", page(3), "42",
                                        page(5) } },
        { "a page listed twice", { "<< /Type /Catalog /Pages 2 0 R >>",
                                     "<< /Type /Pages /Kids [3 0 R 4 0 R 3 0 R] /Count 3 >>", page(3), page(4) } },
        { "a node that lists its parent",
            { "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>", page(3),
                "<< /Type /Pages /Parent 2 0 R /Kids [2 0 R] /Count 1 >>" } },
        { "a page without /Type", { "<< /Type /Catalog /Pages 2 0 R >>",
                                      "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>", page(3),
                                      "<< /Parent 2 0 R /MediaBox [0 0 40 500] >>" } },
        { "a /Count of zero", { "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 0 >>",
                                  page(3), page(4) } },
        { "a kid that is a stream", { "<< /Type /Catalog /Pages 2 0 R >>",
                                        "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>", page(3),
                                        streamObject("/Type /Page /Parent 2 0 R /MediaBox [0 0 40 500]", "x") } },
        { "a page cut off before its end", { "<< /Type /Catalog /Pages 2 0 R >>",
                                               "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>", page(3),
                                               "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 40 500] (" } },
    };
    testsupport::TempFolder dir;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray pdf = handPdf(c.objects);
        const QString path = dir.write(QStringLiteral("damaged.pdf"), pdf);
        QByteArray json;
        runTool(QStringLiteral("qpdf"), { "--json=2", "--json-key=pages", path }, &json);
        auto doc = SmartPDFDocument::fromData(pdf);
        // Where qpdf gives up, its JSON breaks off.
        const QJsonDocument read = QJsonDocument::fromJson(json);
        if (!read.isObject()) {
            EXPECT_EQ(doc, nullptr);
            continue;
        }
        const QJsonArray pages = read.object().value(QStringLiteral("pages")).toArray();
        ASSERT_NE(doc, nullptr);
        ASSERT_EQ(doc->pageCount(), pages.size());
        for (int i = 0; i < pages.size(); ++i) {
            const int n = pages[i].toObject().value(QStringLiteral("object")).toString().split(' ').value(0).toInt();
            if (n >= 1 && n <= c.objects.size() && c.objects[n - 1] == page(n))
                EXPECT_EQ(doc->page(i)->mediaBox().width(), n * 10) << "page " << i;
        }
    }
}
