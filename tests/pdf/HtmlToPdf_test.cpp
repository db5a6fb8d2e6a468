/*
 * Tests the way from a mail or an HTML file to a PDF. The EmailHTML tests check the text stage
 * alone: choosing and escaping the body, putting attached pictures into the HTML as data URLs, and
 * adding a default style. The HtmlToPdf tests hand HTML to qmWebToPDF, wait for its callback and
 * read the resulting PDF back through SmartPDFDocument, looking at text, page size and coloured
 * pixels. A loopback server and temporary files serve as bait: their content must not show up in
 * the PDF, and the server counts requests. Most rendering tests skip themselves where Qt WebEngine
 * delivers no PDF.
 */
#include "pdf/SmartEmailHTML.h"
#include "pdf/SmartPDFDocument.h"
#include "pdf/SmartPDFImageExtraction.h"
#include "pdf/qmWebToPDF.h"

#include "LoopbackHttpServer.h"
#include "PdfTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QElapsedTimer>

#include <atomic>
#include <thread>

#include <unistd.h>

namespace
{

// One solid colour, so that a test can recognise the picture in a rendered page by counting pixels
// of that colour.
QByteArray pngBytes(QSize size, QColor color)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(color);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

// A null contentId or fileName leaves that field unset, which lets a test decide by which of the
// two an attachment can be found.
QmMailAttachment attachment(const char *contentId, const char *fileName, QByteArray data = "IMG")
{
    QmMailAttachment a;
    a.data = data;
    if (contentId)
        a.contentId = QString::fromLatin1(contentId);
    if (fileName)
        a.fileName = QString::fromLatin1(fileName);
    return a;
}

TEST(EmailHTML, PlainBodyIsEscapedIntoAPage)
{
    QmMailMessage mail;
    mail.bodyHTML = QString();
    // The HTML body above is a null string and must not win over the plain text.
    mail.bodyPlain = QStringLiteral("a < b & c\nsecond");
    const QString html = *htmlForPDFConversion(mail);
    EXPECT_TRUE(html.startsWith(QStringLiteral("<!DOCTYPE html>")));
    // Escaping has to come before the line breaks are marked, or the added <br> would itself be
    // escaped. The newline stays behind the <br>.
    EXPECT_TRUE(html.contains(QStringLiteral("a &lt; b &amp; c<br>\nsecond\n</body>\n</html>")));
    EXPECT_TRUE(html.contains(QStringLiteral("white-space: pre-wrap")));
    // A message without any body gives no value instead of an empty page.
    EXPECT_FALSE(htmlForPDFConversion(QmMailMessage()).has_value());
}

TEST(EmailHTML, InlineImagesReplaceExactReferencesOnly)
{
    QmMailMessage mail;
    // The first ID is stored in angle brackets, which a cid: reference does not carry; the third
    // attachment can be found by its file name only. The last one loses its data below, so its
    // reference has nothing to be replaced with.
    mail.attachments = QList<QmMailAttachment> { attachment("<img1@mail>", nullptr, "ONE"),
        attachment("img10@mail", nullptr, "TEN"), attachment(nullptr, "photo.png", "PHOTO"),
        attachment("nodata", nullptr) };
    (*mail.attachments)[3].data.reset();
    // The references differ in letter case and in quoting: double, single and none. cid:photo.png
    // and cid:photo both mean photo.png, with and without the extension, while cid:photos merely
    // begins like it and must stay untouched.
    const QString html
        = QStringLiteral("<img src=\"cid:IMG1@mail\"><img src=\"cid:img10@mail\"><img src='cid:photo.png'>"
                         "<img src=cid:photo><img src=\"cid:photos\"><img src=\"cid:nodata\">");
    const QString out = inlineEmailImages(html, mail);
    // With neither a MIME type nor a file name to go by, the data URL falls back to
    // application/octet-stream; photo.png below gets image/png from its extension.
    const QString one = QStringLiteral("data:application/octet-stream;base64,")
        + QString::fromLatin1(QByteArray("ONE").toBase64());
    const QString ten = QStringLiteral("data:application/octet-stream;base64,")
        + QString::fromLatin1(QByteArray("TEN").toBase64());
    const QString photo
        = QStringLiteral("data:image/png;base64,") + QString::fromLatin1(QByteArray("PHOTO").toBase64());
    EXPECT_TRUE(out.contains(QStringLiteral("\"") + one + QStringLiteral("\""))) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("\"") + ten + QStringLiteral("\""))) << out.toStdString();
    EXPECT_EQ(out.count(photo), 2);
    EXPECT_TRUE(out.contains(QStringLiteral("cid:photos")));
    EXPECT_TRUE(out.contains(QStringLiteral("cid:nodata")));
}

TEST(EmailHTML, MimeTypes)
{
    // The extension counts regardless of letter case. Without a name the generic type is the
    // fallback, and a type given by the mail is returned as it stands.
    QmMailAttachment a;
    a.fileName = QStringLiteral("SCAN.JPG");
    EXPECT_EQ(mimeType(a), QStringLiteral("image/jpeg"));
    a.fileName.reset();
    EXPECT_EQ(mimeType(a), QStringLiteral("application/octet-stream"));
    a.mimeType = QStringLiteral("image/gif");
    EXPECT_EQ(mimeType(a), QStringLiteral("image/gif"));
}

TEST(EmailHTML, DefaultStyleFindsItsPlace)
{
    const QString style = QStringLiteral("<style>");
    struct Case {
        QString html;
        QString expectedStart;
    };
    // The style goes first inside the head. A bare head tag is found in any letter case and comes
    // out in lower case, one with attributes keeps them, a missing head is created right after
    // <html>, and a fragment gets the whole frame around it.
    const QList<Case> cases = {
        { QStringLiteral("<HTML><HEAD></HEAD><body>x</body></HTML>"), QStringLiteral("<HTML><head><style>") },
        { QStringLiteral("<html><head lang=\"de\"><title>t</title></head></html>"),
            QStringLiteral("<html><head lang=\"de\"><style>") },
        { QStringLiteral("<html><body>x</body></html>"), QStringLiteral("<html><head><style>") },
        { QStringLiteral("just <b>text</b>"), QStringLiteral("<html><head><style>") },
    };
    for (const Case &c : cases) {
        const QString out = addDefaultStyle(c.html);
        EXPECT_TRUE(out.startsWith(c.expectedStart)) << out.toStdString();
        EXPECT_EQ(out.count(style), 1);
    }
    EXPECT_TRUE(addDefaultStyle(QStringLiteral("frag")).endsWith(QStringLiteral("<body>frag</body></html>")));
}

// Shared set-up for the tests that render with Qt WebEngine. The environment is prepared once
// before the first of them, because Chromium reads its flags when it starts and later changes
// would have no effect.
class HtmlToPdf : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // Chromium's sandbox cannot run as root; tests only, never the shipped program.
        if (geteuid() == 0) {
            qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
            qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox --disable-gpu");
        }
    }

    void SetUp() override
    {
#if defined(__SANITIZE_ADDRESS__)
        // A skip in SetUp keeps the test body from running, so the engine is not started by these
        // tests in such a build.
        GTEST_SKIP()
            << "Chromium inside Qt WebEngine reports its own allocator mismatches under AddressSanitizer";
#endif
    }

    // Turns the callback of start into a return value by waiting up to 40 seconds. An empty result
    // has two meanings that *finished separates: false is a time-out, true a conversion that ended
    // without a PDF. The callback writes to locals by reference, so the converter must not outlive
    // this call.
    std::optional<QByteArray> convert(const qmWebToPDF::LoadAction &action, bool *finished)
    {
        qmWebToPDF converter;
        std::optional<QByteArray> result;
        *finished = false;
        converter.start(action, [&](std::optional<QByteArray> data) {
            result = std::move(data);
            *finished = true;
        });
        testsupport::waitUntil([&] { return *finished; }, 40000);
        return result;
    }
};

TEST_F(HtmlToPdf, HtmlWithAnImageBecomesOneA4Page)
{
    QmMailMessage mail;
    mail.bodyHTML = QStringLiteral("<html><body><h1>Rechnung 2024-117</h1><p>Betrag 12,50 EUR</p>"
                                   "<img src=\"cid:logo\" width=\"200\" height=\"100\"></body></html>");
    // The converter receives only the HTML text, no attachments, so the picture can reach the page
    // only if htmlForPDFConversion has put it into the text for cid:logo.
    QmMailAttachment logo;
    logo.data = pngBytes(QSize(200, 100), Qt::red);
    logo.contentId = QStringLiteral("logo");
    logo.mimeType = QStringLiteral("image/png");
    mail.attachments = QList<QmMailAttachment> { logo };
    const QString html = *htmlForPDFConversion(mail);

    bool finished = false;
    std::optional<QByteArray> pdf = convert(qmWebToPDF::loadHTMLString(html), &finished);
    if (!finished || !pdf)
        GTEST_SKIP()
            << "Qt WebEngine cannot render here (no PDF within the time-out); HTML to PDF not checked";
    auto doc = SmartPDFDocument::fromData(*pdf);
    ASSERT_NE(doc, nullptr);
    ASSERT_EQ(doc->pageCount(), 1);
    // A4 is 210 x 297 mm, which is 595.3 x 841.9 points.
    EXPECT_NEAR(doc->page(0)->mediaBox().width(), 595.3, 1.0);
    EXPECT_NEAR(doc->page(0)->mediaBox().height(), 841.9, 1.0);
    EXPECT_TRUE(doc->page(0)->string().contains(QStringLiteral("Rechnung 2024-117")));
    // The image is on the page: red pixels in the rendering.
    const QImage page = doc->page(0)->renderedImage(36).bitmap().convertToFormat(QImage::Format_RGB32);
    // At 96 CSS pixels an inch the picture measures 150 x 75 points, about 75 x 37 pixels at 36
    // dpi, or some 2800 red ones. The limit of 100 leaves room for a smaller scale and blended
    // edges.
    int red = 0;
    for (int y = 0; y < page.height(); ++y)
        for (int x = 0; x < page.width(); ++x) {
            const QColor c = page.pixelColor(x, y);
            red += c.red() > 200 && c.green() < 60 && c.blue() < 60;
        }
    EXPECT_GT(red, 100);
}

TEST_F(HtmlToPdf, LocalFilesAreNotReachable)
{
    testsupport::TempFolder folder;
    // The file exists and holds a valid red picture, so a page without red shows that it was not
    // loaded, not that it was missing.
    const QString secret = folder.write("secret.png", pngBytes(QSize(200, 100), Qt::red));
    const QString html
        = QStringLiteral("<html><body><p>x</p><img src=\"file://%1\" width=200 height=100></body></html>")
              .arg(secret);
    bool finished = false;
    std::optional<QByteArray> pdf = convert(qmWebToPDF::loadHTMLData(html.toUtf8()), &finished);
    if (!finished || !pdf)
        GTEST_SKIP()
            << "Qt WebEngine cannot render here (no PDF within the time-out); HTML to PDF not checked";
    auto doc = SmartPDFDocument::fromData(*pdf);
    ASSERT_NE(doc, nullptr);
    const QImage page = doc->page(0)->renderedImage(36).bitmap().convertToFormat(QImage::Format_RGB32);
    int red = 0;
    for (int y = 0; y < page.height(); ++y)
        for (int x = 0; x < page.width(); ++x) {
            const QColor c = page.pixelColor(x, y);
            red += c.red() > 200 && c.green() < 60 && c.blue() < 60;
        }
    EXPECT_EQ(red, 0);
}

// Drawing a mail or an HTML file loads none of its images, style sheets or frames from the network: no
// tracking pixel tells the sender, and no service of this computer is called. The page still becomes a
// PDF without waiting for them.
TEST_F(HtmlToPdf, ImportedContentRequestsNothing)
{
    // Each path gets a proper answer, so a count of zero means that nothing asked for it. The last
    // picture in the HTML names localhost and the port itself, whatever form server.url uses; it
    // shares the path /pixel.png, so one counter covers both pictures.
    LoopbackHttpServer server;
    server.answer("/pixel.png", LoopbackHttpServer::Answer::content(200, "image/png", pngBytes(QSize(200, 100), Qt::red)));
    server.answer("/style.css", LoopbackHttpServer::Answer::content(200, "text/css", "body{background:red}"));
    server.answer("/frame.html", LoopbackHttpServer::Answer::content(200, "text/html", "<p>frame</p>"));
    const QString html = QStringLiteral("<html><head><link rel=stylesheet href=\"%1\"></head><body><p>Rechnung</p>"
                                        "<img src=\"%2\" width=200 height=100><iframe src=\"%3\"></iframe>"
                                        "<img src=\"http://localhost:%4/pixel.png\"></body></html>")
                             .arg(server.url("/style.css"), server.url("/pixel.png"), server.url("/frame.html"))
                             .arg(server.port());
    bool finished = false;
    QElapsedTimer clock;
    clock.start();
    std::optional<QByteArray> pdf = convert(qmWebToPDF::loadHTMLData(html.toUtf8()), &finished);
    if (!finished || !pdf)
        GTEST_SKIP() << "Qt WebEngine cannot render here (no PDF within the time-out); HTML to PDF not checked";
    EXPECT_EQ(server.hits("/pixel.png"), 0);
    EXPECT_EQ(server.hits("/style.css"), 0);
    EXPECT_EQ(server.hits("/frame.html"), 0);
    auto doc = SmartPDFDocument::fromData(*pdf);
    ASSERT_NE(doc, nullptr);
    EXPECT_TRUE(doc->page(0)->string().contains(QStringLiteral("Rechnung")));
    // The clock started before the conversion, so this includes starting the engine if no earlier
    // test did.
    EXPECT_LT(clock.elapsed(), qint64(qmWebToPDF::timeoutSeconds * 1000)) << "blocked images are not waited for";
}

// A page is printed as its document stands: a refresh or a move to another page is refused, so the
// document's text is what the PDF shows. A page that shows nothing is no PDF, with the reason, never a
// blank page taken for the document.
TEST_F(HtmlToPdf, ThePageIsPrintedAsItsDocumentStands)
{
    // Each forbidden target carries a text of its own, "Weitergeleitet" on the server and "Andere
    // Datei" in the file. If a refresh, script or frame got through, that text would appear in the
    // PDF.
    LoopbackHttpServer server;
    server.answer("/next.html", LoopbackHttpServer::Answer::content(200, "text/html", "<p>Weitergeleitet</p>"));
    testsupport::TempFolder folder;
    const QString file = folder.write("other.html", "<p>Andere Datei</p>");
    // The entity must come out as a real ü in the PDF text, which the check in the loop compares.
    const QString text = QStringLiteral("<p>Rechnung 4711 &uuml;ber 12,50 EUR</p>");
    struct Case {
        const char *what;
        QString head;
        QString body;
        bool mail; // as a mail's HTML text rather than a file's bytes
    };
    // The refreshes vary in delay, letter case and quoting, and in their target: another site,
    // this computer, the page itself, a file. The script case goes in as file bytes, because
    // through loadHTMLString, where scripts do not run, it would prove nothing.
    const Case cases[] = {
        {"a refresh to another site", QStringLiteral("<meta http-equiv=\"refresh\" content=\"0; url=https://example.com/r\">"), text, false},
        {"a refresh to this computer", QStringLiteral("<meta http-equiv=\"Refresh\" content=\"0;URL='%1'\">").arg(server.url("/next.html")), text, false},
        {"a refresh of the page itself", QStringLiteral("<meta http-equiv=\"refresh\" content=\"0\">"), text, false},
        {"a refresh to a file", QStringLiteral("<meta http-equiv=\"refresh\" content=\"1; url=file://%1\">").arg(file), text, false},
        {"a mail with a refresh", QStringLiteral("<meta http-equiv=\"refresh\" content=\"0; url=https://example.com/r\">"), text, true},
        {"a script that navigates", QString(), text + QStringLiteral("<script>location.href='%1';</script>").arg(server.url("/next.html")), false},
        {"a frame of a file", QString(), text + QStringLiteral("<iframe src=\"file://%1\"></iframe>").arg(file), false},
        {"a style sheet and a picture from a server", QStringLiteral("<link rel=stylesheet href=\"%1\">").arg(server.url("/style.css")),
            text + QStringLiteral("<img src=\"%1\">").arg(server.url("/pixel.png")), true},
    };
    for (const Case &c : cases) {
        const QString html = QStringLiteral("<html><head>") + c.head + QStringLiteral("</head><body>") + c.body
            + QStringLiteral("</body></html>");
        bool finished = false;
        // The converter is made here instead of through convert(), since its failureReason() is
        // needed after the callback. Each case gets a fresh one, so no state carries over.
        qmWebToPDF converter;
        std::optional<QByteArray> pdf;
        converter.start(c.mail ? qmWebToPDF::loadHTMLString(html) : qmWebToPDF::loadHTMLData(html.toUtf8()),
            [&](std::optional<QByteArray> data) {
                pdf = std::move(data);
                finished = true;
            });
        // A time-out fails this test instead of skipping it, and so does an empty result.
        ASSERT_TRUE(testsupport::waitUntil([&] { return finished; }, 40000)) << c.what;
        ASSERT_TRUE(pdf) << c.what << ": " << converter.failureReason().toStdString();
        auto doc = SmartPDFDocument::fromData(*pdf);
        ASSERT_NE(doc, nullptr) << c.what;
        EXPECT_TRUE(doc->string().contains(QString::fromUtf8("Rechnung 4711 über 12,50 EUR"))) << c.what << ": " << doc->string().toStdString();
        EXPECT_FALSE(doc->string().contains(QStringLiteral("Weitergeleitet"))) << c.what;
        EXPECT_FALSE(doc->string().contains(QStringLiteral("Andere Datei"))) << c.what;
    }
    // The server lives through all cases, so this one count covers every refresh and script above.
    EXPECT_EQ(server.hits("/next.html"), 0);
    // Nothing to show: a mail of one picture that is not loaded, a page that did not load.
    for (const QString &html : {QStringLiteral("<html><body><img src=\"%1\"></body></html>").arg(server.url("/pixel.png")),
             QStringLiteral("<html><head><meta http-equiv=\"refresh\" content=\"0; url=https://example.com/r\"></head></html>")}) {
        bool finished = false;
        qmWebToPDF converter;
        std::optional<QByteArray> pdf;
        converter.start(qmWebToPDF::loadHTMLString(html), [&](std::optional<QByteArray> data) {
            pdf = std::move(data);
            finished = true;
        });
        ASSERT_TRUE(testsupport::waitUntil([&] { return finished; }, 40000)) << html.toStdString();
        // The callback still comes when there is nothing to print, with an empty value; a caller
        // learns why from failureReason(). Waiting for data alone would therefore not end.
        EXPECT_FALSE(pdf) << html.toStdString();
        EXPECT_FALSE(converter.failureReason().isEmpty()) << html.toStdString();
    }
}

TEST_F(HtmlToPdf, MailScriptsDoNotRun)
{
    // The script follows the paragraph it changes, so the element would already exist if it ran,
    // and "Replaced" would stand in place of "Original".
    const QString html = QStringLiteral(
        "<html><body><p id=\"p\">Original</p>"
        "<script>document.getElementById('p').textContent='Replaced';</script></body></html>");
    bool finished = false;
    std::optional<QByteArray> pdf = convert(qmWebToPDF::loadHTMLString(html), &finished);
    if (!finished || !pdf)
        GTEST_SKIP() << "Qt WebEngine cannot render here; HTML to PDF not checked";
    auto doc = SmartPDFDocument::fromData(*pdf);
    ASSERT_NE(doc, nullptr);
    EXPECT_TRUE(doc->page(0)->string().contains(QStringLiteral("Original")));
    EXPECT_FALSE(doc->page(0)->string().contains(QStringLiteral("Replaced")));
}

TEST_F(HtmlToPdf, LongPagesContinueOnMoreA4Pages)
{
    // Even at 16 CSS pixels a paragraph, without margins, 150 of them need 2400 pixels, while an
    // A4 page is about 1123 high.
    QString html = QStringLiteral("<html><body>");
    for (int i = 0; i < 150; ++i)
        html += QStringLiteral("<p>Zeile %1</p>").arg(i);
    html += QStringLiteral("</body></html>");
    bool finished = false;
    std::optional<QByteArray> pdf = convert(qmWebToPDF::loadHTMLData(html.toUtf8()), &finished);
    if (!finished || !pdf)
        GTEST_SKIP() << "Qt WebEngine cannot render here; HTML to PDF not checked";
    auto doc = SmartPDFDocument::fromData(*pdf);
    ASSERT_NE(doc, nullptr);
    EXPECT_GT(doc->pageCount(), 1);
    // The last line proves that the text goes on to the end and is not cut off after some page.
    EXPECT_TRUE(doc->string().contains(QStringLiteral("Zeile 149")))
        << doc->page(doc->pageCount() - 1)->string().toStdString();
}

TEST_F(HtmlToPdf, PerformSyncBlocksAWorkerThread)
{
    // pdf needs no lock: the worker writes it before setting done, and the main thread reads it
    // only after join.
    std::optional<QByteArray> pdf;
    std::atomic<bool> done = false;
    std::thread worker([&] {
        qmWebToPDF converter; // made on the worker, as the import does
        pdf = converter.performSync(qmWebToPDF::loadHTMLString(QStringLiteral("<p>Kontoauszug</p>")));
        done = true;
    });
    // The main thread waits here before it joins, because Qt WebEngine does its work on the main
    // thread; going straight to join would block it while the worker waits for the result. The
    // join still waits for performSync to return if the 40 seconds run out.
    testsupport::waitUntil([&] { return done.load(); }, 40000);
    worker.join();
    if (!pdf)
        GTEST_SKIP() << "Qt WebEngine cannot render here; HTML to PDF not checked";
    auto doc = SmartPDFDocument::fromData(*pdf);
    ASSERT_NE(doc, nullptr);
    EXPECT_TRUE(doc->page(0)->string().contains(QStringLiteral("Kontoauszug")));
}

TEST_F(HtmlToPdf, PerformSyncRefusesTheMainThread)
{
    // Blocking the main thread would hold up the very event loop that has to deliver the PDF, so
    // performSync returns an empty value there.
    qmWebToPDF converter;
    EXPECT_FALSE(converter.performSync(qmWebToPDF::loadHTMLString(QStringLiteral("<p>x</p>"))).has_value());
}

} // namespace
