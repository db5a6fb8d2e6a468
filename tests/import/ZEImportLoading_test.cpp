/*
 * Tests how files reach the import from web addresses and from cloud placeholders. Local HTTP
 * servers supply the downloads, and the fixture makes the library take one of them for its own web
 * server, since a download from any other port of this computer is refused. Each table row runs
 * through the real queue with a session of its own, and the outcome is read from that session's
 * count and messages and from the stored document. The cloud test replaces the shared provider
 * with a fake and changes a file's state from a second thread while the import waits.
 */
#include "ImportTestSupport.h"
#include "LoopbackHttpServer.h"
#include "assets/AssetInfo.h"
#include "assets/DocumentAssets.h"
#include "assets/QmAssetLibrary.h"
#include "assets/QmAssetLoader.h"
#include "import/ZEImportFiles.h"
#include "import/ZEImportOperation.h"
#include "library/ZEBelvoraLibrary.h"
#include "platform/cloud/QmFakeCloudItems.h"

#include <QCoreApplication>
#include <QImage>

namespace
{
using Answer = LoopbackHttpServer::Answer;

// Stands in for the library's web server by reporting a port. Stopping it does nothing, because
// the server that listens there belongs to the fixture.
class FakeWebServer : public QmWebServerModule
{
public:
    explicit FakeWebServer(int port) : m_port(port) { }
    int port() const override { return m_port; }
    void stop() override { }

private:
    int m_port;
};

// Encodes a 40 x 30 picture in memory, so the test has real PNG bytes that decode, unlike the
// digits served as junk.jpg.
QByteArray pngBytes()
{
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(Qt::darkGreen);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return buffer.data();
}

// The library's own server is the test server: the only place on this computer downloads may
// come from.
class ImportLoadingTest : public ImportTest
{
protected:
    // The factory is replaced before the base class sets up, so that a library made there already
    // gets the fake module. The lambda holds a copy of the port and no reference to the fixture.
    void SetUp() override
    {
        saved = qmLibraryModuleFactories();
        ZELibraryModuleFactories f = saved;
        const int port = server.port();
        f.webServer = [port](ZEBelvoraLibrary &) { return std::make_shared<FakeWebServer>(port); };
        qmSetLibraryModuleFactories(f);
        ImportTest::SetUp();
    }
    // Takes down in the reverse order: the original factories, which are process-wide, come back
    // once the base class is done.
    void TearDown() override
    {
        ImportTest::TearDown();
        qmSetLibraryModuleFactories(saved);
    }
    // Finds a document by the address it was imported from, which must match as text; null means
    // that the import stored nothing for it.
    DocumentSchema *documentWithLink(const QString &link)
    {
        for (DocumentSchema *d : documents())
            if (d->stringValue("urlString") == link)
                return d;
        return nullptr;
    }

    // A member, so it is constructed before SetUp asks for its port and destroyed after TearDown.
    LoopbackHttpServer server;
    ZELibraryModuleFactories saved;
};
} // namespace

TEST(ZEImportFiles, DownloadSignatures)
{
    // Known signatures count at any length, even the two bytes of "MM". Other bytes are judged by
    // length alone: 12 are refused and 13 pass, so a true result does not promise a picture that
    // decodes.
    struct Case {
        QByteArray bytes;
        bool image;
    } cases[] = {
        { QByteArray("\xFF\xD8\xFF\xE0", 4), true },
        { QByteArray("\x89PNG\r\n", 6), true },
        { "GIF89a", true },
        { "II*", true },
        { "MM", true },
        { "123456789012", false }, // 12 bytes of anything
        { "1234567890123", true }, // 13
        { "", false },
    };
    for (const Case &c : cases)
        EXPECT_EQ(qmLooksLikeImage(c.bytes), c.image) << c.bytes.toStdString();
    EXPECT_TRUE(qmLooksLikePDF("%PDF-1.7"));
    // The marker counts at the start of the data, not somewhere inside it, so a web page that
    // mentions it is no PDF.
    EXPECT_FALSE(qmLooksLikePDF("<html>%PDF</html>"));
}

TEST_F(ImportLoadingTest, WebAddressesLoadAsTheTypeTheirNameSays)
{
    const QByteArray pdf = makePdf("download");
    const QByteArray png = pngBytes();
    server.answer("/doc.pdf", Answer::content(200, "application/pdf", pdf));
    server.answer("/login.pdf", Answer::content(200, "text/html", "<html>please log in</html>"));
    server.answer("/empty.pdf", Answer::content(200, "application/pdf", ""));
    server.answer("/gone.pdf", Answer::content(404, "text/html", "gone"));
    server.answer("/scan.png", Answer::content(200, "image/png", png));
    server.answer("/tiny.jpg", Answer::content(200, "image/jpeg", "123456789012"));
    server.answer("/junk.jpg", Answer::content(200, "image/jpeg", "1234567890123"));
    server.answer("/asset/page.html", Answer::content(200, "application/pdf", pdf));
    server.answer("/asset/login.html", Answer::content(200, "text/html", "<html>no</html>"));
    // Serves the same valid PDF as the library's server, so a failure for its address can only
    // come from where it is.
    LoopbackHttpServer stranger; // another program on this computer
    stranger.answer("/doc.pdf", Answer::content(200, "application/pdf", pdf));
    const QString localhost = QString("http://localhost:%1").arg(server.port());
    const QString unexpected = ZEImportError::messageFor(ZEImportError::unexpectedContentType);
    // A row with a message expects no document. Otherwise content is compared byte for byte when
    // it is given, and an empty original means that the document must have none.
    struct Case {
        QString address;
        QString message; // empty: a document
        QByteArray content;
        QByteArray original;
    } cases[] = {
        { server.url("/doc.pdf"), {}, pdf, {} },
        { server.url("/login.pdf"), unexpected, {}, {} },
        { server.url("/empty.pdf"), "File has no content", {}, {} },
        { server.url("/gone.pdf"), "Data missing", {}, {} },
        { server.url("/scan.png"), {}, {}, png },
        { server.url("/tiny.jpg"), unexpected, {}, {} },
        { server.url("/junk.jpg"), unexpected, {}, {} }, // passes the signature test, decodes to nothing
        { localhost + "/asset/page.html", {}, pdf, {} }, // the library's server: a PDF whatever the name
        { localhost + "/asset/login.html", unexpected, {}, {} },
        { stranger.url("/doc.pdf"), "Data missing", {}, {} },
    };
    for (const Case &c : cases) {
        auto session = std::make_shared<ZEImportSession>();
        importer->addImportURL(QUrl(c.address), session);
        ASSERT_TRUE(waitForQueue());
        QCoreApplication::processEvents();
        DocumentSchema *doc = documentWithLink(c.address);
        if (!c.message.isEmpty()) {
            EXPECT_EQ(doc, nullptr) << c.address.toStdString();
            // Messages can arrive after the queue has run empty, so they are waited for.
            ASSERT_TRUE(testsupport::waitUntil([&] { return !session->errorMessages.isEmpty(); })) << c.address.toStdString();
            // Only the end is compared, because a title and a colon stand before the reason.
            EXPECT_TRUE(session->errorMessages.front().endsWith(": " + c.message))
                << c.address.toStdString() << " " << session->errorMessages.front().toStdString();
            continue;
        }
        ASSERT_NE(doc, nullptr) << c.address.toStdString() << " " << session->errorMessages.join("|").toStdString();
        EXPECT_EQ(session->importCount, 1);
        const std::optional<QByteArray> content = qmAssetData(*doc);
        ASSERT_TRUE(content.has_value());
        // Holds for scan.png too: its content is a PDF made from the picture, and the PNG itself
        // is kept as the original.
        EXPECT_TRUE(qmLooksLikePDF(*content)) << c.address.toStdString();
        if (!c.content.isEmpty()) {
            EXPECT_EQ(*content, c.content);
        }
        if (c.original.isEmpty()) {
            EXPECT_FALSE(qmAssetOriginal(*doc).has_value()) << c.address.toStdString();
        } else {
            EXPECT_EQ(qmAssetToData(qmAssetOriginal(*doc), false, qmAssetLibraryOf(*doc).get()), c.original);
            EXPECT_EQ(assetInfoFromAssetUrl(qmAssetOriginal(*doc))->type, "image/png");
        }
    }
    // No request reached the other server, so the address was refused before a download and not
    // after it.
    EXPECT_EQ(stranger.hits("/doc.pdf"), 0);
}

// A cloud placeholder is downloaded before it is read: a download is started only when none runs, the
// file is read once it is current, and a download that never ends gives up with the time-out message;
// a refused download ends the import with the provider's reason.
TEST_F(ImportTest, CloudPlaceholdersAreDownloadedBeforeTheyAreRead)
{
    auto cloud = std::make_shared<QmFakeCloudItems>();
    QmCloudItems::setShared(cloud);
    // Three seconds keep the case that never ends short, yet leave ample room for the downloads
    // that arrive after 600 ms.
    ZEImportOperation::setCloudDownloadLimit(std::chrono::milliseconds(3000));
    // The last field tells whether the import itself had to ask for the download: running.pdf and
    // never.pdf are already downloading, so no request may be recorded for them.
    struct Case {
        const char *file;
        bool downloading;
        int currentAfterMs; // -1: never
        bool refuse;
        const char *error; // nullptr: imported
        bool requested;
    } cases[] = {
        { "arrives.pdf", false, 600, false, nullptr, true },
        { "running.pdf", true, 600, false, nullptr, false },
        { "never.pdf", true, -1, false, "never.pdf: iCloud download timeout", false },
        { "refused.pdf", false, -1, true, "refused.pdf: download refused", true },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        const QString path = files + "/" + c.file;
        writeFile(path, makePdf(QString::fromLatin1(c.file)));
        // The fake is keyed by the path with links resolved. The file is written first, because
        // canonicalFilePath gives an empty string for a file that does not exist.
        const QString normal = QFileInfo(path).canonicalFilePath();
        cloud->setState(normal, { QmCloudDownloadStatus::notDownloaded, c.downloading });
        // Set for each row, so the refusal of one case does not carry over to the next.
        cloud->setRefuseDownloads(c.refuse);
        std::thread arrival;
        // Plays the provider finishing its download while the import is waiting; rows with -1
        // start no thread.
        if (c.currentAfterMs >= 0)
            arrival = std::thread([&, normal] {
                std::this_thread::sleep_for(std::chrono::milliseconds(c.currentAfterMs));
                cloud->setState(normal, { QmCloudDownloadStatus::current, false });
            });
        auto session = std::make_shared<ZEImportSession>();
        importer->addImportURL(QUrl::fromLocalFile(path), session);
        ASSERT_TRUE(waitForQueue());
        // A std::thread that is destroyed while still joinable ends the program, and the fake's
        // state must not change under the next row.
        if (arrival.joinable())
            arrival.join();
        QCoreApplication::processEvents();
        ASSERT_TRUE(testsupport::waitUntil([&] { return session->importCount == 1 || !session->errorMessages.isEmpty(); }));
        if (c.error) {
            EXPECT_EQ(session->errorMessages.value(0), QString::fromLatin1(c.error));
        } else {
            EXPECT_EQ(session->importCount, 1) << session->errorMessages.join("|").toStdString();
        }
        EXPECT_EQ(cloud->downloadRequests().contains(normal), c.requested);
    }
    // The limit and the provider are shared by the whole process, so later tests get a limit of 60
    // seconds and no fake.
    ZEImportOperation::setCloudDownloadLimit(std::chrono::milliseconds(60000));
    QmCloudItems::setShared(nullptr);
}
