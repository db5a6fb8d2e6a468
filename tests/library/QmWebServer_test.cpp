#include "library/QmWebServer.h"

#include "LibraryTestSupport.h"
#include "TestSupport.h"
#include "assets/AssetInfo.h"
#include "foundation/QmDefaults.h"
#include "foundation/UserLogStore.h"
#include "library/ZELibraryModules.h"
#include "model/DocumentSchema.h"
#include "platform/objectstore/QmManagedObjectContext.h"

#include <gtest/gtest.h>

#include <httplib.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QUrlQuery>

#include <atomic>
#include <thread>

namespace {

struct ServedLibrary {
    testsupport::TempFolder tmp;
    QString path = tmp.filePath("Books.belvora-space");
    std::shared_ptr<ZEBelvoraLibrary> library;
    QByteArray pdf = QByteArray("%PDF-1.4\n") + QByteArray(300000, 'p') + "\n%%EOF\n";
    QByteArray original = QByteArray("<Invoice>") + QByteArray(1000, 'x') + "</Invoice>";
    QString withBoth, withoutOriginal, trashed;

    explicit ServedLibrary(const std::optional<QString> &password = std::nullopt)
    {
        qmCreateLibrary(path, password);
        library = ZEBelvoraLibrary::make(testDevice(tmp.filePath("support")));
        library->open(QUrl::fromLocalFile(path), [password](int attempt) {
            return attempt == 1 ? password : std::nullopt;
        });
        EXPECT_TRUE(testsupport::waitUntil([&] { return library->isReady(); }, 30000));
        const auto document = [&](const QString &title, bool withOriginal) {
            auto *doc = DocumentSchema::qmNewDocument(library->moc());
            doc->setValue(QStringLiteral("title"), title);
            doc->setValue(QStringLiteral("asset"), library->qmAssetStoreInLibrary(pdf, QStringLiteral("Receipt \"1\";.pdf"), QStringLiteral("application/pdf")));
            if (withOriginal)
                doc->setValue(QStringLiteral("assetOriginal"),
                    library->qmAssetStoreInLibrary(original, QStringLiteral("invoice.xml"), QStringLiteral("application/xml")));
            return doc;
        };
        withBoth = document(QStringLiteral("A"), true)->uid();
        withoutOriginal = document(QStringLiteral("B"), false)->uid();
        auto *gone = document(QStringLiteral("C"), false);
        trashed = gone->uid();
        gone->setQmIsDeleted(true);
        EXPECT_TRUE(library->saveDocument());
    }
    ~ServedLibrary() { library->close(); }

    // A request off the GUI thread, as another program sends it.
    httplib::Result get(const QString &url, const std::string &host = {}, const std::string &range = {}) const
    {
        const QUrl parsed(url);
        httplib::Client client("127.0.0.1", parsed.port());
        client.set_connection_timeout(5);
        client.set_read_timeout(10);
        httplib::Headers headers;
        if (!host.empty())
            headers.emplace("Host", host);
        if (!range.empty())
            headers.emplace("Range", range);
        return client.Get(parsed.toString(QUrl::RemoveScheme | QUrl::RemoveAuthority).toStdString(), headers);
    }
};

TEST(QmWebServer, AssetsOnlyWithTheTokenAndAnOwnHost)
{
    ServedLibrary served;
    auto &library = *served.library;
    const int port = library.webserverPort();
    ASSERT_GT(port, 0);
    EXPECT_EQ(library.webserverPort(), port) << "one server per library";
    const QString token = library.webserverToken();
    EXPECT_EQ(token.size(), 32);
    const QString url = library.webserverAssetUrl(served.withBoth);
    EXPECT_EQ(url, QStringLiteral("http://localhost:%1/asset/%2?token=%3").arg(port).arg(served.withBoth, token));

    const auto main = served.get(url);
    ASSERT_TRUE(main);
    EXPECT_EQ(main->status, 200);
    EXPECT_TRUE(main->body == served.pdf.toStdString());
    EXPECT_EQ(main->get_header_value("Content-Type"), "application/pdf");
    // The test client decodes percent escapes in header values: the name went out encoded.
    EXPECT_EQ(main->get_header_value("Content-Disposition"), "inline; filename*=UTF-8''Receipt \"1\";.pdf");
    EXPECT_EQ(main->get_header_value("X-Content-Type-Options"), "nosniff");
    EXPECT_NE(main->get_header_value("Content-Security-Policy").find("sandbox"), std::string::npos);
    EXPECT_FALSE(main->has_header("Access-Control-Allow-Origin"));

    const std::string p = std::to_string(port);
    struct Case {
        const char *what;
        QString url;
        std::string host;
        int status;
        std::string range = {};
    };
    const QString base = QStringLiteral("http://localhost:%1/asset/%2").arg(port);
    const Case cases[] = {
        {"localhost", url, "localhost:" + p, 200},
        {"LOCALHOST", url, "LOCALHOST:" + p, 200},
        {"IPv6 name", url, "[::1]:" + p, 200},
        {"rebinding name", url, "evil.example:" + p, 404},
        {"without the port", url, "localhost", 404},
        {"other port", url, "127.0.0.1:1", 404},
        {"no token", base.arg(served.withBoth), {}, 404},
        {"wrong token", base.arg(served.withBoth) + "?token=" + QString(token).replace(0, 1, token[0] == u'0' ? u'1' : u'0'), {}, 404},
        {"short token", base.arg(served.withBoth) + "?token=" + token.left(31), {}, 404},
        {"empty token", base.arg(served.withBoth) + "?token=", {}, 404},
        {"trashed", library.webserverAssetUrl(served.trashed), {}, 404},
        {"unknown uid", base.arg(QStringLiteral("nosuchdocument")) + "?token=" + token, {}, 404},
        {"uid with quote", base.arg(QStringLiteral("x'%20OR%201=1")) + "?token=" + token, {}, 404},
        {"no original", library.webserverAssetUrl(served.withoutOriginal, true), {}, 404},
        {"main without original", library.webserverAssetUrl(served.withoutOriginal), {}, 200},
        {"original by name only", url + "&original", {}, 200},
        {"original=false counts too", url + "&original=false", {}, 200},
        {"a range", url, {}, 206, "bytes=0-99"},
        {"a range past the end", url, {}, 416, "bytes=999999999-"},
    };
    for (const Case &c : cases) {
        const auto answer = served.get(c.url, c.host, c.range);
        ASSERT_TRUE(answer) << c.what;
        EXPECT_EQ(answer->status, c.status) << c.what;
        if (c.status == 404)
            EXPECT_TRUE(answer->body.empty()) << c.what;
        for (const char *header : {"X-Content-Type-Options", "Content-Security-Policy", "Referrer-Policy", "Cache-Control"})
            EXPECT_EQ(answer->get_header_value_count(header), 1u) << c.what << ": " << header << " is sent once";
    }
    // What a sender gets wrong stays out of the user's log.
    QCoreApplication::processEvents();
    for (const UserLogEntry &entry : library.userLog()->entries())
        EXPECT_FALSE(entry.message.contains(QStringLiteral("nosuchdocument")) || entry.message.contains(QStringLiteral("OR")))
            << entry.message.toStdString();
    // "original" by its name alone: the XML comes as a download, never shown as a page.
    const auto original = served.get(url + "&original=anything");
    ASSERT_TRUE(original);
    EXPECT_TRUE(original->body == served.original.toStdString());
    EXPECT_EQ(original->get_header_value("Content-Type"), "application/octet-stream");
    EXPECT_EQ(original->get_header_value("Content-Disposition"), "attachment; filename*=UTF-8''invoice.xml");

    // The welcome page echoes nothing of the request.
    const auto welcome = served.get(QStringLiteral("http://localhost:%1/?--><script>x</script>").arg(port));
    ASSERT_TRUE(welcome);
    EXPECT_EQ(welcome->status, 200);
    EXPECT_EQ(welcome->body.find("script"), std::string::npos);
    EXPECT_NE(welcome->body.find("Belvora"), std::string::npos);
    // Other methods answer nothing.
    httplib::Client client("127.0.0.1", port);
    const auto post = client.Post(url.mid(url.indexOf(QStringLiteral("/asset"))).toStdString(), "x", "text/plain");
    ASSERT_TRUE(post);
    EXPECT_EQ(post->status, 404);
}

TEST(QmWebServer, AnEncryptedLibraryServesItsPlainBytesAndADamagedFileNothing)
{
    ServedLibrary served(QStringLiteral("a long enough password"));
    auto &library = *served.library;
    const auto answer = served.get(library.webserverAssetUrl(served.withBoth));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    EXPECT_TRUE(answer->body == served.pdf.toStdString());

    // A stored file that no longer matches its checksum is not handed out.
    ServedLibrary plain;
    auto *doc = qmGetRecord<DocumentSchema>(plain.library->moc(), plain.withoutOriginal);
    ASSERT_TRUE(doc);
    const auto info = assetInfoFromAssetUrl(doc->value(QStringLiteral("asset")).toString());
    ASSERT_TRUE(info);
    const auto file = plain.library->assetFilePath(*info);
    ASSERT_TRUE(file);
    QFile damaged(*file);
    ASSERT_TRUE(damaged.open(QIODevice::ReadWrite));
    damaged.seek(100);
    damaged.write("damage");
    damaged.close();
    const auto refused = plain.get(plain.library->webserverAssetUrl(plain.withoutOriginal));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 404);
}

TEST(QmWebServer, TurnedOffItHasNoPortAndClosingStopsIt)
{
    {
        // Settings of the test's own: other test processes read the shared ones at the same time.
        testsupport::TempFolder folder;
        QmDefaults settings(folder.filePath("settings.ini"));
        settings.setBool(QmDefaultsKey::WebserverEnabled, false);
        ZELibraryModuleFactories factories = qmLibraryModuleFactories();
        factories.webServer = [&settings](ZEBelvoraLibrary &library) {
            return std::make_shared<QmWebServer>(library, &settings);
        };
        qmSetLibraryModuleFactories(factories);
        ServedLibrary served;
        EXPECT_EQ(served.library->webserverPort(), -1);
        EXPECT_TRUE(served.library->webserverAssetUrl(served.withBoth).isEmpty());
        served.library->close();
        factories.webServer = nullptr;
        qmSetLibraryModuleFactories(factories);
    }
    ServedLibrary served;
    const QString url = served.library->webserverAssetUrl(served.withBoth);
    ASSERT_FALSE(url.isEmpty());
    served.library->close();
    EXPECT_EQ(served.library->webserverPort(), 0) << "no new server for a closed library";
    httplib::Client client("127.0.0.1", QUrl(url).port());
    client.set_connection_timeout(1);
    EXPECT_FALSE(client.Get("/"));
}

TEST(QmWebServer, ClosingDuringADownloadNeitherWaitsForItNorBreaksIt)
{
    ServedLibrary served;
    const QString url = served.library->webserverAssetUrl(served.withBoth);
    ASSERT_FALSE(url.isEmpty());
    const QUrl parsed(url);
    std::atomic<bool> started{false};
    std::atomic<bool> closed{false};
    std::thread reader([&] {
        httplib::Client client("127.0.0.1", parsed.port());
        client.set_read_timeout(10);
        (void)client.Get(parsed.toString(QUrl::RemoveScheme | QUrl::RemoveAuthority).toStdString(),
            [&](const char *, size_t) {
                started = true;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                return !closed.load(); // a slow reader that gives up once the library is gone
            });
    });
    ASSERT_TRUE(testsupport::waitUntil([&] { return started.load(); }, 10000));
    QElapsedTimer clock;
    clock.start();
    served.library->close();
    EXPECT_LT(clock.elapsed(), 3000);
    closed = true;
    reader.join();
}

} // namespace
