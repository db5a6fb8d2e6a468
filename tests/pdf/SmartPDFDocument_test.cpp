#include "pdf/SmartPDFDocument.h"

#include "foundation/QmLogger.h"

#include "LogCapture.h"
#include "PdfTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QMutex>
#include <QRegularExpression>

namespace
{

using pdftest::runTool;
using pdftest::textPdf;

QString writeTemp(const testsupport::TempFolder &folder, const QString &name, const QByteArray &bytes)
{
    return folder.write(name, bytes);
}

TEST(SmartPDFDocument, RefusesBytesThatAreNoPdf)
{
    for (const QByteArray &bytes : { QByteArray(), QByteArray("hello"), QByteArray("%PDF-1.4\n%%EOF\n") })
        EXPECT_EQ(SmartPDFDocument::fromData(bytes), nullptr) << bytes.constData();
}

TEST(SmartPDFDocument, ReadsPagesWithInitialFields)
{
    auto doc = SmartPDFDocument::fromData(textPdf({ { "one" }, { "two" }, { "three" } }));
    ASSERT_NE(doc, nullptr);
    ASSERT_EQ(doc->pageCount(), 3);
    for (const auto &page : doc->smartPages()) {
        EXPECT_EQ(page->textRotation, 0);
        EXPECT_FALSE(page->foundPage.has_value());
        EXPECT_FALSE(page->watermarkText.has_value());
        EXPECT_EQ(page->document(), doc.get());
    }
    EXPECT_EQ(doc->page(-1), nullptr);
    EXPECT_EQ(doc->page(3), nullptr);
}

TEST(SmartPDFDocument, AttributesKeepEachOther)
{
    auto doc = SmartPDFDocument::fromData(textPdf({ { "x" } }));
    ASSERT_NE(doc, nullptr);
    doc->setTitle(QStringLiteral("Rechnung 42"));
    doc->setProducer(QStringLiteral("Belvora/1"));
    auto again = SmartPDFDocument::fromData(*doc->dataRepresentation());
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->title(), QStringLiteral("Rechnung 42"));
    EXPECT_EQ(again->producer(), QStringLiteral("Belvora/1"));
    EXPECT_EQ(SmartPDFDocument::create()->title(), QString());
}

TEST(SmartPDFDocument, WordsComeWithBoxesInTopDownPoints)
{
    auto doc = SmartPDFDocument::fromData(
        textPdf({ { "Invoice 2024-07 total", "second line" } }, QSizeF(612, 792)));
    ASSERT_NE(doc, nullptr);
    SmartFoundPage words = doc->page(0)->extractFoundWords();
    ASSERT_TRUE(words.size && words.items);
    EXPECT_DOUBLE_EQ(*words.size->w, 612);
    EXPECT_DOUBLE_EQ(*words.size->h, 792);
    ASSERT_EQ(words.items->size(), 5);
    EXPECT_EQ(*words.items->at(0).text, QStringLiteral("Invoice"));
    const auto box = *words.items->at(0).box->rect();
    // Baseline at y = 72 from the top, 12 pt text: the box ends near the baseline.
    EXPECT_NEAR(box.x(), 72, 1.5);
    EXPECT_GT(box.y(), 55);
    EXPECT_LT(box.y() + box.height(), 76);
    EXPECT_FALSE(words.items->at(0).cf.has_value());

    SmartFoundPage lines = doc->page(0)->extractFoundPage();
    ASSERT_EQ(lines.items->size(), 2);
    EXPECT_EQ(*lines.items->at(0).text, QStringLiteral("Invoice 2024-07 total"));
    EXPECT_EQ(*lines.items->at(1).text, QStringLiteral("second line"));
    EXPECT_GT(lines.items->at(1).box->y.value(), lines.items->at(0).box->y.value());
}

TEST(SmartPDFDocument, ScannedPageHasSizeAndNoItems)
{
    auto doc = SmartPDFDocument::fromData(pdftest::scannedPdf(1, QSize(100, 140)));
    ASSERT_NE(doc, nullptr);
    for (const SmartFoundPage &p : { doc->page(0)->extractFoundWords(), doc->page(0)->extractFoundPage() }) {
        ASSERT_TRUE(p.items.has_value());
        EXPECT_TRUE(p.items->isEmpty());
        EXPECT_DOUBLE_EQ(*p.size->w, 595);
    }
}

TEST(SmartPDFDocument, FoundDocumentLimitsPages)
{
    auto doc = SmartPDFDocument::fromData(textPdf({ { "alpha" }, { "beta" }, { "gamma" } }));
    ASSERT_NE(doc, nullptr);
    SmartFoundDocument none = doc->foundDocument(0);
    EXPECT_EQ(none.pages->size(), 0);
    EXPECT_EQ(*none.source, QStringLiteral("pdf"));
    EXPECT_TRUE(none.text->contains(QStringLiteral("gamma")));
    EXPECT_TRUE(none.author.has_value());
    EXPECT_EQ(doc->foundDocument(10).pages->size(), 3);
    EXPECT_EQ(*doc->foundDocument(2).pages->at(1).items->at(0).text, QStringLiteral("beta"));
}

TEST(SmartPDFDocument, FoundTextJoinsWordsLinesAndPages)
{
    auto doc = SmartPDFDocument::fromData(textPdf(
        { { QStringLiteral("Rechnung Nr. 17"), QStringLiteral("Größe 12,50 €") }, {}, { QStringLiteral("Seite drei") } }));
    ASSERT_NE(doc, nullptr);
    const SmartFoundDocument found = doc->foundDocument(doc->pageCount());
    const QString expected = QStringLiteral("Rechnung Nr. 17\nGröße 12,50 €\n\nSeite drei");
    ASSERT_TRUE(found.text.has_value());
    EXPECT_EQ(found.text->toStdString(), expected.toStdString());
    EXPECT_EQ(doc->string().toStdString(), expected.toStdString());
    ASSERT_EQ(found.pages->size(), 3);
    QStringList words;
    for (const SmartFoundItem &item : *found.pages->at(0).items)
        words << *item.text;
    EXPECT_EQ(words.join(QLatin1Char('|')).toStdString(), "Rechnung|Nr.|17|Größe|12,50|€");
    EXPECT_TRUE(found.pages->at(1).items->isEmpty());
    EXPECT_EQ(found.pages->at(2), doc->page(2)->extractFoundWords());
}

TEST(SmartPDFDocument, WordsOfRotatedPageStayInUnrotatedSpace)
{
    auto doc = SmartPDFDocument::fromData(textPdf({ { "Rotated words" } }, QSizeF(612, 792)));
    ASSERT_NE(doc, nullptr);
    const auto before = *doc->page(0)->extractFoundWords().items->at(0).box->rect();
    doc->page(0)->setRotation(90);
    auto turned = SmartPDFDocument::fromData(*doc->dataRepresentation());
    ASSERT_NE(turned, nullptr);
    EXPECT_EQ(turned->page(0)->rotation(), 90);
    const auto after = *turned->page(0)->extractFoundWords().items->at(0).box->rect();
    EXPECT_NEAR(after.x(), before.x(), 0.5);
    EXPECT_NEAR(after.y(), before.y(), 0.5);
    EXPECT_NEAR(after.width(), before.width(), 0.5);
}

// The invisible text layer: written into the file, found again by poppler and by pdftotext, at the
// boxes it was given, and not visible.
TEST(SmartPDFDocument, InvisibleTextLayerIsFoundWhereItWasPut)
{
    auto doc = SmartPDFDocument::fromData(pdftest::scannedPdf(1, QSize(200, 283)));
    ASSERT_NE(doc, nullptr);
    const QImage plain = doc->page(0)->renderedImage(36).bitmap();

    // Recognised text of a 1000 x 1414 pixel image on a 595 x 842 point page.
    SmartFoundPage found(SmartFoundSize(QSizeF(1000, 1414)));
    found.items = QList<SmartFoundItem> {
        SmartFoundItem(SmartFoundBox(100, 100, 200, 50), QStringLiteral("Rechnung")),
        SmartFoundItem(SmartFoundBox(400, 100, 150, 50), QStringLiteral("Grüße")),
        SmartFoundItem(SmartFoundBox(100, 300, 300, 40), QStringLiteral("Summe €12,50 😀")),
        SmartFoundItem(SmartFoundBox(100, 500, 0, 40), QStringLiteral("zerowidth")),
        SmartFoundItem(SmartFoundBox(100, 600, 100, 40), QStringLiteral("   ")),
    };
    doc->page(0)->foundPage = found;

    const QList<QmPdfTextRun> runs = doc->page(0)->invisibleTextRuns();
    ASSERT_EQ(runs.size(), 3); // the zero-width and the blank item are skipped
    EXPECT_NEAR(runs[0].rect.x(), 59.5, 0.01);
    EXPECT_NEAR(runs[0].rect.y(), 752.68, 0.01);
    EXPECT_NEAR(runs[0].rect.width(), 119, 0.01);
    EXPECT_NEAR(runs[0].rect.height(), 29.77, 0.01);

    auto bytes = doc->dataRepresentation();
    ASSERT_TRUE(bytes);
    EXPECT_FALSE(bytes->contains("inf"));
    EXPECT_FALSE(bytes->contains("nan"));
    auto written = SmartPDFDocument::fromData(*bytes);
    ASSERT_NE(written, nullptr);
    SmartFoundPage words = written->page(0)->extractFoundWords();
    QMap<QString, QRectF> boxes;
    for (const auto &item : *words.items)
        boxes.insert(*item.text, *item.box->rect());
    EXPECT_EQ(boxes.keys(), (QStringList { "Grüße", "Rechnung", "Summe", "€12,50", "😀" }));
    // Found box (100,100,200,50) of 1000 x 1414 on 595 x 842: x 59.5, top 59.55, 119 x 29.77.
    const QRectF box = boxes.value("Rechnung");
    EXPECT_NEAR(box.x(), 59.5, 1.0);
    EXPECT_NEAR(box.width(), 119, 2.0);
    EXPECT_NEAR(box.y(), 59.55, 2.0);
    EXPECT_NEAR(box.height(), 29.77, 2.0);
    EXPECT_NEAR(boxes.value("Grüße").x(), 400 * 0.595, 1.0);
    EXPECT_NEAR(boxes.value("Grüße").width(), 150 * 0.595, 2.0);
    // "Summe €12,50 😀" spreads over its box: the last word ends at the box's right edge.
    EXPECT_NEAR(boxes.value("😀").right(), 400 * 0.595, 2.0);

    // Rendering is unchanged: the text is invisible.
    const QImage layered = written->page(0)->renderedImage(36).bitmap();
    EXPECT_EQ(plain.convertToFormat(QImage::Format_RGB32), layered.convertToFormat(QImage::Format_RGB32));

    testsupport::TempFolder folder;
    const QString path = writeTemp(folder, "layer.pdf", *bytes);
    QByteArray out;
    ASSERT_EQ(runTool("pdftotext", { "-layout", path, "-" }, &out), QString());
    const QString text = QString::fromUtf8(out);
    EXPECT_TRUE(text.contains(QStringLiteral("Rechnung"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Grüße"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("€12,50"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("😀"))) << text.toStdString();
    EXPECT_EQ(runTool("qpdf", { "--check", path }), QString());

    // pdftotext puts the word where the layer put it (top-down points).
    QByteArray html;
    ASSERT_EQ(runTool("pdftotext", { "-bbox", path, "-" }, &html), QString());
    const QRegularExpression word(
        QStringLiteral("<word xMin=\"([0-9.]+)\" yMin=\"([0-9.]+)\" xMax=\"([0-9.]+)\" "
                       "yMax=\"([0-9.]+)\">Rechnung</word>"));
    const QRegularExpressionMatch m = word.match(QString::fromUtf8(html));
    ASSERT_TRUE(m.hasMatch()) << html.constData();
    EXPECT_NEAR(m.captured(1).toDouble(), 59.5, 1.0);
    EXPECT_NEAR(m.captured(3).toDouble(), 59.5 + 119, 2.0);
    EXPECT_NEAR(m.captured(4).toDouble(), 59.55 + 29.77, 3.0);
}

TEST(SmartPDFDocument, TextRotationTurnsTheLayer)
{
    auto doc = SmartPDFDocument::fromData(textPdf({ { "" } }, QSizeF(600, 800)));
    ASSERT_NE(doc, nullptr);
    auto page = doc->page(0);
    QTransform t0, t360, tMinus90, t270;
    page->invisibleTextRuns(&t0);
    page->textRotation = 360;
    page->invisibleTextRuns(&t360);
    page->textRotation = -90;
    page->invisibleTextRuns(&tMinus90);
    page->textRotation = 270;
    page->invisibleTextRuns(&t270);
    EXPECT_TRUE(t0.isIdentity());
    EXPECT_TRUE(t360.isIdentity());
    const QPointF p(100, 100);
    EXPECT_NEAR(tMinus90.map(p).x(), t270.map(p).x(), 1e-9);
    EXPECT_NEAR(tMinus90.map(p).y(), t270.map(p).y(), 1e-9);
    // The centre stays, the corners of the stretched layer land on the box.
    EXPECT_NEAR(t270.map(QPointF(300, 400)).x(), 300, 1e-9);
}

TEST(SmartPDFDocument, WatermarkIsDrawnIntoTheFile)
{
    auto doc = SmartPDFDocument::fromData(textPdf({ { "Body text" } }));
    ASSERT_NE(doc, nullptr);
    const QImage before = doc->page(0)->renderedImage(36).bitmap();
    doc->page(0)->watermarkText = QStringLiteral("PAID");
    auto bytes = doc->dataRepresentation();
    ASSERT_TRUE(bytes);
    auto written = SmartPDFDocument::fromData(*bytes);
    ASSERT_NE(written, nullptr);
    const QImage after = written->page(0)->renderedImage(36).bitmap().convertToFormat(QImage::Format_RGB32);
    // The badge is red, centred near the bottom: 14.03 pt font, bottom edge 10.53 pt up.
    const int y = after.height() - int(17.0 * 36 / 72);
    int red = 0;
    for (int x = after.width() / 2 - 30; x < after.width() / 2 + 30; ++x) {
        const QColor c = after.pixelColor(x, y);
        if (c.red() > 120 && c.green() < 60 && c.blue() < 60)
            ++red;
    }
    EXPECT_GT(red, 5);
    // Far from the centre line the page is untouched.
    EXPECT_EQ(after.pixelColor(5, y), before.convertToFormat(QImage::Format_RGB32).pixelColor(5, y));
    EXPECT_TRUE(written->page(0)->string().contains(QStringLiteral("PAID")));
    // An empty text draws nothing.
    doc->page(0)->watermarkText = QString();
    EXPECT_EQ(doc->page(0)->outputPage().stamp, nullptr);
}

TEST(SmartPDFDocument, CloneCopiesFieldsButNotId)
{
    auto doc = SmartPDFDocument::fromData(textPdf({ { "x" } }));
    auto page = doc->page(0);
    page->id = QStringLiteral("p1");
    page->watermarkText = QStringLiteral("W");
    page->textRotation = 90;
    page->foundPage = SmartFoundPage(SmartFoundSize(QSizeF(10, 10)));
    auto copy = page->clone();
    EXPECT_NE(copy, page);
    EXPECT_FALSE(copy->id.has_value());
    EXPECT_EQ(copy->watermarkText, page->watermarkText);
    EXPECT_EQ(copy->textRotation, 90);
    EXPECT_EQ(copy->foundPage, page->foundPage);
    EXPECT_EQ(copy->document(), nullptr);
}

TEST(SmartPDFDocument, RenderedImageHasDpiAndRotatedSize)
{
    auto doc = SmartPDFDocument::fromData(textPdf({ { "x" } }, QSizeF(612, 792)));
    SmartImage image = doc->page(0)->renderedImage(150);
    EXPECT_EQ(image.size(), QSizeF(612, 792));
    EXPECT_EQ(image.bitmap().size(), QSize(1275, 1650));
    EXPECT_EQ(image.smartDPI(), 150);
    doc->page(0)->setRotation(90);
    image = doc->page(0)->renderedImage(150);
    EXPECT_EQ(image.size(), QSizeF(792, 612));
    EXPECT_EQ(image.bitmap().size(), QSize(1650, 1275));
}

TEST(SmartPDFDocument, EncryptedFilesOpenWithoutPasswordAndAreWrittenPlain)
{
    testsupport::TempFolder folder;
    const QString plain = folder.write("plain.pdf", textPdf({ { "Geheim aber lesbar" } }));
    const QString locked = folder.filePath("locked.pdf");
    ASSERT_EQ(
        runTool("qpdf", { "--encrypt", "", "owner", "256", "--print=none", "--", plain, locked }), QString());
    QFile file(locked);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    auto doc = SmartPDFDocument::fromData(file.readAll());
    ASSERT_NE(doc, nullptr);
    EXPECT_TRUE(doc->isEncrypted());
    EXPECT_TRUE(doc->page(0)->string().contains(QStringLiteral("Geheim")));
    auto bytes = doc->dataRepresentation();
    ASSERT_TRUE(bytes);
    auto written = SmartPDFDocument::fromData(*bytes);
    EXPECT_FALSE(written->isEncrypted());
    EXPECT_TRUE(written->page(0)->string().contains(QStringLiteral("Geheim")));

    const QString needsPassword = folder.filePath("password.pdf");
    ASSERT_EQ(
        runTool("qpdf", { "--encrypt", "user", "owner", "256", "--", plain, needsPassword }), QString());
    QFile second(needsPassword);
    ASSERT_TRUE(second.open(QIODevice::ReadOnly));
    EXPECT_EQ(SmartPDFDocument::fromData(second.readAll()), nullptr);
}

TEST(SmartPDFDocument, ThumbnailFitsOnePixelPerPoint)
{
    auto doc = SmartPDFDocument::fromData(textPdf({ { "x" } }, QSizeF(500, 500)));
    SmartImage thumb = doc->page(0)->thumbnail72DPI(QSize(1024, 1024));
    EXPECT_EQ(thumb.bitmap().size(), QSize(1024, 1024));
    EXPECT_EQ(thumb.size(), QSizeF(1024, 1024));
    auto a4 = SmartPDFDocument::fromData(textPdf({ { "x" } }));
    SmartImage tall = a4->page(0)->thumbnail72DPI(QSize(400, 400));
    EXPECT_EQ(tall.bitmap().height(), 400);
    EXPECT_NEAR(tall.bitmap().width(), 283, 1);
}

TEST(SmartPDFDocument, HugePagesRenderWithinLimits)
{
    // A 200 x 200 inch page at 600 dpi would be 120000 pixels a side.
    auto doc = SmartPDFDocument::fromData(textPdf({ { "big" } }, QSizeF(14400, 14400)));
    ASSERT_NE(doc, nullptr);
    SmartImage image = doc->page(0)->renderedImage(600);
    EXPECT_LE(image.bitmap().width(), 20000);
    EXPECT_LE(qint64(image.bitmap().width()) * image.bitmap().height(), 80'000'000LL);
    EXPECT_EQ(image.size(), QSizeF(14400, 14400));
}

} // namespace

// Damage the reader repairs is kept as warnings on the document and logged, not dropped.
TEST(SmartPDFDocument, RepairedDamageIsKeptAsWarnings)
{
    const QByteArray good = textPdf({ { "Rechnung" }, { "Seite 2" } });
    auto sound = SmartPDFDocument::fromData(good);
    ASSERT_NE(sound, nullptr);
    EXPECT_TRUE(sound->warnings().isEmpty());

    // Bytes put in after the header move every object away from its place in the xref table.
    QByteArray shifted = good;
    shifted.insert(shifted.indexOf('\n') + 1, QByteArray("% moved\n% moved again\n"));
    auto captured = std::make_shared<CapturedLines>();
    QmLogHub::shared().addHandler(captured);
    auto repaired = SmartPDFDocument::fromData(shifted);
    QmLogHub::shared().removeHandler(captured);
    ASSERT_NE(repaired, nullptr);
    EXPECT_EQ(repaired->pageCount(), 2);
    EXPECT_TRUE(repaired->page(1)->string().contains(QStringLiteral("Seite 2")));
    ASSERT_FALSE(repaired->warnings().isEmpty());
    EXPECT_TRUE(repaired->warnings().join(' ').contains(QStringLiteral("damaged")))
        << repaired->warnings().join('\n').toStdString();
    EXPECT_EQ(captured->count(QStringLiteral("#pdf the file is damaged")), 1);
}

// A trailer that lost its /Size is repaired while reading; what is written from such a file must
// read sound again, also with object streams (as the compression writes it): qpdf alone leaves the
// written trailer without /Size, and a file ending in an xref stream is then unreadable.
TEST(SmartPDFDocument, FileWithoutTrailerSizeIsWrittenReadable)
{
    QByteArray damaged = textPdf({ { "Rechnung" }, { "Seite 2" } });
    const qsizetype size = damaged.lastIndexOf("/Size");
    ASSERT_GT(size, 0);
    damaged.replace(size, 5, "/Sise");
    auto doc = SmartPDFDocument::fromData(damaged);
    ASSERT_NE(doc, nullptr);
    ASSERT_FALSE(doc->warnings().isEmpty());
    QmPdfWriteOptions streams;
    streams.generateObjectStreams = true;
    QmPdfWriteOptions incremental;
    incremental.incrementalUpdate = true;
    const std::pair<const char *, QmPdfWriteOptions> cases[]
        = { { "plain", {} }, { "object streams", streams }, { "incremental update", incremental } };
    for (const auto &[name, options] : cases) {
        SCOPED_TRACE(name);
        const std::optional<QByteArray> bytes = doc->dataRepresentation(options);
        ASSERT_TRUE(bytes);
        auto back = SmartPDFDocument::fromData(*bytes);
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(back->pageCount(), 2);
        EXPECT_TRUE(back->page(1)->string().contains(QStringLiteral("Seite 2")));
        EXPECT_TRUE(back->warnings().isEmpty()) << back->warnings().join('\n').toStdString();
    }
}

// A source page written twice, from the base file and from another file, gives pages of their own.
TEST(SmartPDFDocument, PagesTakenTwiceAreWrittenTwice)
{
    auto doc = SmartPDFDocument::fromData(textPdf({ { "Erste" }, { "Zweite" } }));
    auto other = SmartPDFDocument::fromData(textPdf({ { "Fremd" } }));
    ASSERT_TRUE(doc && other);
    SmartPDFPage::Ptr again = doc->page(0)->clone();
    again->setRotation(90);
    doc->insertPage(again, 2);
    SmartPDFPage::Ptr foreign = other->page(0);
    SmartPDFPage::Ptr foreignAgain = foreign->clone();
    foreignAgain->setRotation(180);
    doc->insertPage(foreign, 3);
    doc->insertPage(foreignAgain, 4);
    auto bytes = doc->dataRepresentation();
    ASSERT_TRUE(bytes);
    auto written = SmartPDFDocument::fromData(*bytes);
    ASSERT_EQ(written->pageCount(), 5);
    QStringList texts;
    QList<int> rotations;
    for (const auto &page : written->smartPages()) {
        texts << page->string().trimmed();
        rotations << page->rotation();
    }
    EXPECT_EQ(texts, (QStringList { "Erste", "Zweite", "Erste", "Fremd", "Fremd" }));
    EXPECT_EQ(rotations, (QList<int> { 0, 0, 90, 0, 180 }));
    testsupport::TempFolder folder;
    EXPECT_EQ(runTool("qpdf", { "--check", folder.write("twice.pdf", *bytes) }), QString());
}
