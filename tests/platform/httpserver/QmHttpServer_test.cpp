#include "platform/httpserver/QmHttpServer.h"

#include <gtest/gtest.h>

#include <httplib.h>

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <memory>
#include <thread>

namespace {

httplib::Client client(const QmHttpServer &server, const char *host = "127.0.0.1")
{
    httplib::Client c(host, server.port());
    c.set_connection_timeout(5);
    c.set_read_timeout(5);
    return c;
}

TEST(QmHttpServer, RoutesAnswerGetAndHeadWithTheirCapturesAndQuery)
{
    QmHttpServer server;
    server.get("/item/([a-z0-9]+)", [](const QmHttpRequest &request, QmHttpResponse &response) {
        response.status = 200;
        response.contentType = "text/plain";
        response.body = request.method + " " + request.matches.at(0) + " " + request.queryValue("x").value_or("-") + " "
            + (request.hasQueryItem("flag") ? "flag" : "none") + " " + request.host;
        response.setHeader("X-Content-Type-Options", "nosniff");
    });
    QString error;
    const int port = server.start(0, &error);
    ASSERT_GT(port, 0) << error.toStdString();
    EXPECT_TRUE(server.isListening());
    auto c = client(server);

    struct Case {
        const char *method;
        const char *path;
        int status;
        std::string body;
    };
    const std::string host = "127.0.0.1:" + std::to_string(port);
    const Case cases[] = {
        {"GET", "/item/abc?x=1&x=2&flag", 200, "GET abc 2 flag " + host},
        {"GET", "/item/a%62c", 200, "GET abc - none " + host},
        {"HEAD", "/item/abc", 200, ""},
        {"GET", "/item/ABC", 404, ""},
        {"GET", "/item/abc/more", 404, ""},
        {"GET", "/", 404, ""},
        {"POST", "/item/abc", 404, ""},
        {"PUT", "/item/abc", 404, ""},
        {"DELETE", "/item/abc", 404, ""},
        {"OPTIONS", "/item/abc", 404, ""},
    };
    for (const Case &k : cases) {
        httplib::Request request;
        request.method = k.method;
        request.path = k.path;
        const auto result = c.send(request);
        ASSERT_TRUE(result) << k.method << " " << k.path;
        EXPECT_EQ(result->status, k.status) << k.method << " " << k.path;
        EXPECT_EQ(result->body, k.body) << k.method << " " << k.path;
        if (k.status == 200)
            EXPECT_EQ(result->get_header_value("X-Content-Type-Options"), "nosniff");
        EXPECT_FALSE(result->has_header("Access-Control-Allow-Origin"));
    }
}

TEST(QmHttpServer, FilesAreStreamedWholeAndTheNotFoundHandlerAnswersTheRest)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("big.bin"));
    QByteArray content;
    for (int i = 0; i < 300000; ++i)
        content += QByteArray::number(i % 9973);
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    QmHttpServer server;
    server.get("/file", [&](const QmHttpRequest &, QmHttpResponse &response) {
        EXPECT_TRUE(response.setFile(path, "application/octet-stream"));
    });
    server.get("/missing", [&](const QmHttpRequest &, QmHttpResponse &response) {
        EXPECT_FALSE(response.setFile(dir.filePath(QStringLiteral("nothing")), "application/pdf"));
    });
    server.setNotFoundHandler([](const QmHttpRequest &, QmHttpResponse &response) {
        response.contentType = "text/plain";
        response.body = "nothing here";
    });
    ASSERT_GT(server.start(0), 0);
    auto c = client(server);
    const auto whole = c.Get("/file");
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->status, 200);
    EXPECT_EQ(whole->body.size(), size_t(content.size()));
    EXPECT_TRUE(whole->body == content.toStdString());
    const auto head = c.Head("/file");
    ASSERT_TRUE(head);
    EXPECT_EQ(head->get_header_value("Content-Length"), std::to_string(content.size()));
    EXPECT_TRUE(head->body.empty());
    const auto missing = c.Get("/missing");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404);
    const auto other = c.Get("/elsewhere");
    ASSERT_TRUE(other);
    EXPECT_EQ(other->status, 404);
    EXPECT_EQ(other->body, "nothing here");
}

TEST(QmHttpServer, PortsStopAndOneStartOnly)
{
    QmHttpServer first;
    const int port = first.start(0);
    ASSERT_GT(port, 0);
    EXPECT_EQ(first.start(0), -1);
    // The port is taken: a second server on it fails, and says why.
    QmHttpServer second;
    QString error;
    EXPECT_EQ(second.start(port, &error), -1);
    EXPECT_FALSE(error.isEmpty());
    QmHttpServer outOfRange;
    EXPECT_EQ(outOfRange.start(70000), -1);

    // IPv6 loopback on the same port where the system has one.
    httplib::Client v6("::1", port);
    v6.set_connection_timeout(2);
    if (const auto answer = v6.Get("/"))
        EXPECT_EQ(answer->status, 404);

    QElapsedTimer clock;
    clock.start();
    first.stop();
    EXPECT_LT(clock.elapsed(), 2000);
    EXPECT_FALSE(first.isListening());
    auto c = client(first);
    c.set_connection_timeout(1);
    EXPECT_FALSE(c.Get("/"));
    first.stop();

    // A freed port can be asked for by number (once the stopped server has let go of it).
    std::unique_ptr<QmHttpServer> again;
    for (int attempt = 0; attempt < 50; ++attempt) {
        again = std::make_unique<QmHttpServer>();
        again->get("/", [](const QmHttpRequest &, QmHttpResponse &response) { response.status = 200; });
        if (again->start(port) == port)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_EQ(again->port(), port);
    const auto answer = client(*again).Get("/");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
}

} // namespace
