/*
 * Drives QmHttpServer over real loopback sockets, using httplib for ordinary requests and plain
 * sockets where a client must be slow, silent or malformed. Each test sets routes and limits
 * before the start, mostly on port 0 so that the system picks a free port, and then connects to
 * the port that start returns. Together they check routing, whole and partial files, starting and
 * stopping, request deadlines, and which connection has to go when too many are open.
 */
#include "platform/httpserver/QmHttpServer.h"

#include <gtest/gtest.h>

#include <httplib.h>

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <atomic>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The timeouts turn a server that hangs into a failed request instead of a stuck test.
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
        // Puts all that the handler saw into one string for the table to compare. matches.at(0) is
        // the first captured group, not the whole match.
        response.body = request.method + " " + request.matches.at(0) + " " + request.queryValue("x").value_or("-") + " "
            + (request.hasQueryItem("flag") ? "flag" : "none") + " " + request.host;
        response.setHeader("X-Content-Type-Options", "nosniff");
    });
    QString error;
    // Port 0 asks for any free port; the result is the port actually bound.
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
    // With x=1&x=2 the last value wins. The path is decoded before matching, so a%62c is abc, and
    // a pattern must cover the whole path in the right letter case. HEAD uses the GET route
    // without sending the body, and other methods get 404 just like unknown paths.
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
        // A failed transfer leaves no response to dereference, so this has to stop the test.
        ASSERT_TRUE(result) << k.method << " " << k.path;
        EXPECT_EQ(result->status, k.status) << k.method << " " << k.path;
        EXPECT_EQ(result->body, k.body) << k.method << " " << k.path;
        if (k.status == 200)
            EXPECT_EQ(result->get_header_value("X-Content-Type-Options"), "nosniff");
        // Without this header browsers do not let scripts from other origins read the answers.
        EXPECT_FALSE(result->has_header("Access-Control-Allow-Origin"));
    }
}

TEST(QmHttpServer, FilesAreStreamedWholeAndTheNotFoundHandlerAnswersTheRest)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("big.bin"));
    QByteArray content;
    // Gives 1,165,780 bytes. The digits repeat every 38,782 bytes, which is no power of two, so a
    // block that is lost, doubled or swapped in streaming changes the content.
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
    // The handler sets no status, and after a failed setFile the client must get 404.
    server.get("/missing", [&](const QmHttpRequest &, QmHttpResponse &response) {
        EXPECT_FALSE(response.setFile(dir.filePath(QStringLiteral("nothing")), "application/pdf"));
    });
    // The status is left alone here as well: the answer stays a 404 and only gains a body.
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
    // Compared inside EXPECT_TRUE so that a mismatch does not print more than a megabyte.
    EXPECT_TRUE(whole->body == content.toStdString());
    const auto head = c.Head("/file");
    ASSERT_TRUE(head);
    // HEAD has to announce the length that GET would send.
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
    // A second start is refused while the first keeps listening; the taken port below depends on
    // that.
    EXPECT_EQ(first.start(0), -1);
    // The port is taken: a second server on it fails, and says why.
    QmHttpServer second;
    QString error;
    EXPECT_EQ(second.start(port, &error), -1);
    EXPECT_FALSE(error.isEmpty());
    QmHttpServer outOfRange;
    // Ports end at 65535. Cut down to 16 bits, 70000 would quietly become 4464.
    EXPECT_EQ(outOfRange.start(70000), -1);

    // IPv6 loopback on the same port where the system has one.
    httplib::Client v6("::1", port);
    v6.set_connection_timeout(2);
    // No answer means that the system has no IPv6 loopback, which is not a failure.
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
    // Stopping twice has to be harmless.
    first.stop();

    // A freed port can be asked for by number (once the stopped server has let go of it).
    std::unique_ptr<QmHttpServer> again;
    // Tries for about 5 seconds, 50 times 100 ms, with a new server object each time rather than a
    // second start on one that failed.
    for (int attempt = 0; attempt < 50; ++attempt) {
        again = std::make_unique<QmHttpServer>();
        again->get("/", [](const QmHttpRequest &, QmHttpResponse &response) { response.status = 200; });
        if (again->start(port) == port)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // Also catches the case where every attempt failed.
    ASSERT_EQ(again->port(), port);
    const auto answer = client(*again).Get("/");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
}

} // namespace

namespace {

// Returns a connected socket that the caller must close, or -1. It makes only system calls, so the
// forked child further down can use it too.
int connectTo(int port)
{
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        ::close(s);
        return -1;
    }
    return s;
}

// Whether the server has closed the socket: poll until it reads end of stream (or an error).
bool closedByPeer(int s, int milliseconds)
{
    // A timeout counts as still open; 0 milliseconds just looks at the present state.
    pollfd p { s, POLLIN, 0 };
    if (::poll(&p, 1, milliseconds) <= 0)
        return false;
    // recv gives 0 at the end of the stream and -1 after a reset. If the server has sent data, one
    // byte is consumed and the socket counts as open.
    char c;
    return ::recv(s, &c, 1, MSG_DONTWAIT) <= 0;
}

} // namespace

// Clients that send a byte now and then, and a crowd of connections that send nothing, neither keep a
// worker for long nor keep anyone who sends a request at once from an answer.
TEST(QmHttpServer, SlowAndIdleClientsDoNotStarveOthers)
{
    QmHttpServer server;
    QmHttpServerLimits limits;
    // A slow client sends one byte every 300 ms, so only about four bytes arrive before this
    // deadline.
    limits.requestHeadMilliseconds = 1000;
    // Far below the 204 connections that the test opens, so the bound is certain to be reached.
    limits.connections = 8;
    server.setLimits(limits);
    server.get("/ok", [](const QmHttpRequest &, QmHttpResponse &response) {
        response.status = 200;
        response.contentType = "text/plain";
        response.body = "ok";
    });
    const int port = server.start(0);
    ASSERT_GT(port, 0);

    std::vector<int> slow;
    for (int i = 0; i < 4; ++i) {
        slow.push_back(connectTo(port));
        ASSERT_GE(slow.back(), 0);
    }
    // Written by this thread and read by the dripping one, hence atomic.
    std::atomic<bool> stop { false };
    std::thread dripping([&] {
        // There is no closing blank line, so the request can never be complete. The loop sends at
        // most 40 of these 43 bytes and would take 12 seconds for them.
        const char request[] = "GET /ok HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";
        for (size_t i = 0; !stop && i < 40; ++i) {
            // MSG_NOSIGNAL keeps a send on a connection that the server has closed from ending the
            // test process with SIGPIPE.
            for (int s : slow)
                ::send(s, request + (i % (sizeof request - 1)), 1, MSG_NOSIGNAL);
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
    });
    // These may be refused or dropped at any time; only the pressure they cause matters.
    std::vector<int> idle;
    for (int i = 0; i < 200; ++i)
        if (const int s = connectTo(port); s >= 0)
            idle.push_back(s);

    int answered = 0;
    for (int i = 0; i < 50; ++i) {
        // A new client for each request, so every one has to win a connection against the crowd.
        auto c = client(server);
        if (const auto result = c.Get("/ok"); result && result->status == 200 && result->body == "ok")
            ++answered;
    }
    EXPECT_EQ(answered, 50);
    // The whole request has a deadline: the dripping clients are let go however often they send.
    for (int s : slow)
        EXPECT_TRUE(closedByPeer(s, 5000));
    // Set only after the checks, so the clients were still sending when they were let go. The join
    // comes before the sockets are closed, or the thread could send on a descriptor number already
    // reused.
    stop = true;
    dripping.join();
    for (int s : slow)
        ::close(s);
    for (int s : idle)
        ::close(s);
}

// A file answers one byte range with 206 and a range past its end with 416; several ranges get the
// whole file.
TEST(QmHttpServer, FilesAnswerByteRanges)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("f.bin"));
    QByteArray content;
    for (int i = 0; i < 100; ++i)
        content += char('a' + i % 26);
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    QmHttpServer server;
    server.get("/file", [&](const QmHttpRequest &, QmHttpResponse &response) {
        EXPECT_TRUE(response.setFile(path, "application/octet-stream"));
    });
    ASSERT_GT(server.start(0), 0);
    // The file has 100 bytes, so valid positions are 0 to 99. An end beyond that is clipped:
    // 95-200 gives the five bytes 95-99. A start at 100 or later has nothing to send and gets 416
    // with the size alone.
    const struct {
        const char *range;
        int status;
        std::string body;
        // An empty string stands for no header, because get_header_value returns an empty string
        // when there is none.
        const char *contentRange;
    } cases[] = {
        {"bytes=0-9", 206, content.left(10).toStdString(), "bytes 0-9/100"},
        {"bytes=90-", 206, content.mid(90).toStdString(), "bytes 90-99/100"},
        {"bytes=95-200", 206, content.mid(95).toStdString(), "bytes 95-99/100"},
        {"bytes=-5", 206, content.right(5).toStdString(), "bytes 95-99/100"},
        // A suffix longer than the file is the whole file, never a start before its first byte.
        {"bytes=-999999", 206, content.toStdString(), "bytes 0-99/100"},
        {"bytes=100-", 416, "", "bytes */100"},
        {"bytes=1000-2000", 416, "", "bytes */100"},
        {"bytes=0-1,5-6", 200, content.toStdString(), ""},
    };
    for (const auto &k : cases) {
        auto c = client(server);
        const auto result = c.Get("/file", {{"Range", k.range}});
        ASSERT_TRUE(result) << k.range;
        EXPECT_EQ(result->status, k.status) << k.range;
        EXPECT_EQ(result->body, k.body) << k.range;
        EXPECT_EQ(result->get_header_value("Content-Range"), k.contentRange) << k.range;
        EXPECT_EQ(result->get_header_value("Content-Length"), std::to_string(k.body.size())) << k.range;
        // get_header_value shows a single value, so a header sent twice is only noticed by
        // counting.
        EXPECT_LE(result->get_header_value_count("Content-Range"), 1u) << k.range;
    }
}

// Only this computer's loopback addresses are listened on; listening on every interface would pass
// every request test.
TEST(QmHttpServer, ListensOnLoopbackOnly)
{
    QmHttpServer server;
    const int port = server.start(0);
    ASSERT_GT(port, 0);
    char hexPort[8];
    // The kernel's tables print ports as four uppercase hex digits, for example 1F90 for 8080.
    std::snprintf(hexPort, sizeof hexPort, "%04X", port);
    QStringList listening;
    for (const char *table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        QFile file(QString::fromLatin1(table));
        // The IPv6 table is missing on a system without IPv6.
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
            continue;
        const QList<QByteArray> lines = QString::fromLatin1(file.readAll()).toLatin1().split('\n');
        for (const QByteArray &line : lines) {
            const QList<QByteArray> fields = line.simplified().split(' ');
            // Field 1 is the local address and field 3 the state, where 0A means listening. This
            // leaves out established connections on the same port.
            if (fields.size() > 3 && fields[3] == "0A" && fields[1].endsWith(QByteArray(":") + hexPort))
                listening << QString::fromLatin1(fields[1]);
        }
    }
    // Without an entry the loop below would pass without checking anything.
    ASSERT_FALSE(listening.isEmpty());
    const QString v4 = QStringLiteral("0100007F:") + QLatin1String(hexPort);
    const QString v6 = QStringLiteral("00000000000000000000000001000000:") + QLatin1String(hexPort);
    for (const QString &address : listening)
        EXPECT_TRUE(address == v4 || address == v6) << address.toStdString();
    // IPv4 is required, while the IPv6 address may be absent.
    EXPECT_TRUE(listening.contains(v4));
}

namespace {

// The status line's code of what the server answers to raw request bytes; 0 for no answer.
int rawStatus(int port, const QByteArray &request)
{
    const int s = connectTo(port);
    if (s < 0)
        return 0;
    ::send(s, request.constData(), size_t(request.size()), MSG_NOSIGNAL);
    QByteArray answer;
    char buffer[512];
    pollfd p { s, POLLIN, 0 };
    // Stops at the first line end, since only the status line is needed. Each wait for more data
    // is limited to 5 seconds.
    while (!answer.contains("\r\n") && ::poll(&p, 1, 5000) > 0) {
        const ssize_t n = ::recv(s, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        answer.append(buffer, qsizetype(n));
    }
    ::close(s);
    // "HTTP/1.1 " is nine characters long, so the code is the three from index 9.
    return answer.startsWith("HTTP/1.1 ") ? answer.mid(9, 3).toInt() : 0;
}

void answerOk(QmHttpServer &server)
{
    server.get("/ok", [](const QmHttpRequest &, QmHttpResponse &response) {
        response.status = 200;
        response.contentType = "text/plain";
        response.body = "ok";
    });
}

} // namespace

// The time a request has to arrive ends with its arrival: an answer that takes longer to make, a
// body or a file, is sent whole.
TEST(QmHttpServer, AnAnswerSlowerThanTheRequestDeadlineStillCompletes)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("f.bin"));
    // At 3 MiB the file takes many writes, so a deadline still running would have time to cut it
    // off.
    const QByteArray content(3 * 1024 * 1024, 'x');
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    QmHttpServer server;
    QmHttpServerLimits limits;
    // The handlers sleep for 900 ms, three times this limit, so the deadline has long passed when
    // the answer begins.
    limits.requestHeadMilliseconds = 300;
    server.setLimits(limits);
    const auto slowly = [] { std::this_thread::sleep_for(std::chrono::milliseconds(900)); };
    server.get("/body", [&](const QmHttpRequest &, QmHttpResponse &response) {
        slowly();
        response.status = 200;
        response.contentType = "text/plain";
        response.body = "made slowly";
    });
    server.get("/file", [&](const QmHttpRequest &, QmHttpResponse &response) {
        slowly();
        EXPECT_TRUE(response.setFile(path, "application/octet-stream"));
    });
    ASSERT_GT(server.start(0), 0);
    auto c = client(server);
    const auto body = c.Get("/body");
    ASSERT_TRUE(body);
    EXPECT_EQ(body->status, 200);
    EXPECT_EQ(body->body, "made slowly");
    const auto file = c.Get("/file");
    ASSERT_TRUE(file);
    EXPECT_EQ(file->status, 200);
    EXPECT_TRUE(file->body == content.toStdString());
}

// When every connection is taken, a newcomer takes the place of the connection that has waited
// longest without a request; the later idle ones stay.
TEST(QmHttpServer, AtTheConnectionBoundTheOldestIdleConnectionGivesWay)
{
    QmHttpServer server;
    QmHttpServerLimits limits;
    limits.connections = 4;
    // Much longer than the test takes, so a connection that closes has made room for another and
    // has not timed out.
    limits.requestHeadMilliseconds = limits.readMilliseconds = 20000;
    server.setLimits(limits);
    answerOk(server);
    const int port = server.start(0);
    ASSERT_GT(port, 0);
    std::vector<int> idle;
    for (int i = 0; i < limits.connections; ++i) {
        idle.push_back(connectTo(port));
        ASSERT_GE(idle.back(), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(150)); // taken in this order
    }
    // Sockets 0 to 3 fill the bound, and the first request displaces 0. Its client then closes,
    // and socket 4 takes the free place. The second request displaces 1, while 2, 3 and 4 stay.
    for (size_t newcomer = 0; newcomer < 2; ++newcomer) {
        SCOPED_TRACE(newcomer);
        if (newcomer > 0) { // all taken again, by a connection newer than the rest
            idle.push_back(connectTo(port));
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
        }
        const auto result = client(server).Get("/ok");
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, 200);
        EXPECT_TRUE(closedByPeer(idle[newcomer], 5000)) << "the oldest idle connection went";
        // An open connection costs the full 300 ms here, as the absence of a close can only be
        // waited for.
        for (size_t later = newcomer + 1; later < idle.size(); ++later)
            EXPECT_FALSE(closedByPeer(idle[later], 300)) << "connection " << later << " stays";
    }
    for (int s : idle)
        ::close(s);
}

// Another user of this computer is served on exactly connectionsPerClient connections at once; the
// next one is turned away.
TEST(QmHttpServer, AnotherUserIsAdmittedExactlyItsNumberOfConnections)
{
    if (::getuid() != 0)
        GTEST_SKIP() << "acting as another user needs root";
    QmHttpServer server;
    QmHttpServerLimits limits;
    limits.connectionsPerClient = 3;
    limits.requestHeadMilliseconds = limits.readMilliseconds = 20000;
    server.setLimits(limits);
    answerOk(server);
    const int port = server.start(0);
    ASSERT_GT(port, 0);
    int answer[2];
    ASSERT_EQ(::pipe(answer), 0);
    // Forked after the start, so the child inherits the port number and the pipe but connects as a
    // separate process.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The group is changed first, because without root it could no longer be changed.
    if (child == 0) {
        // Only system calls here: the parent has threads.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(2);
        // Two more than the limit of 3, so both the admitted and the rejected connections are
        // seen.
        int sockets[5];
        for (int &s : sockets) {
            s = connectTo(port);
            ::usleep(150000);
        }
        ::usleep(500000);
        // The kernel can complete a connect that the server then drops, so a successful connect
        // proves nothing. The count is taken after a pause, from the sockets still open, and fits
        // in one byte for the pipe.
        char open = 0;
        for (int s : sockets)
            if (s >= 0 && !closedByPeer(s, 0))
                ++open;
        (void)!::write(answer[1], &open, 1);
        ::_exit(0);
    }
    ::close(answer[1]);
    // The parent has closed its own writing end, so a child that exits without writing makes the
    // read return 0 instead of blocking.
    char open = -1;
    EXPECT_EQ(::read(answer[0], &open, 1), 1);
    ::close(answer[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the other user could not connect";
    EXPECT_EQ(int(open), limits.connectionsPerClient);
}

// A request that names its host twice is malformed (RFC 9112, 3.2): 400, whichever host comes first.
TEST(QmHttpServer, ARequestWithTwoHostHeadersIsABadRequest)
{
    QmHttpServer server;
    answerOk(server);
    const int port = server.start(0);
    ASSERT_GT(port, 0);
    // The control case: with one Host header the same request succeeds, so the 400s below come
    // from the second header.
    EXPECT_EQ(rawStatus(port, "GET /ok HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"), 200);
    EXPECT_EQ(rawStatus(port, "GET /ok HTTP/1.1\r\nHost: 127.0.0.1\r\nHost: evil.example\r\n\r\n"), 400);
    // Header names ignore letter case, so "host" and "HOST" have to count as the same header given
    // twice.
    EXPECT_EQ(rawStatus(port, "GET /ok HTTP/1.1\r\nhost: evil.example\r\nHOST: 127.0.0.1\r\n\r\n"), 400);
}
