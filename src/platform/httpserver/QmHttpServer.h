#pragma once

// A small HTTP server on the loopback interface (over cpp-httplib), for answering other programs of
// this computer. It listens on 127.0.0.1 on a port the system picks (or the one asked for) and on
// ::1 on the same port where the system has IPv6. Routes answer GET and HEAD only; anything else,
// and any path no route matches, answers 404; a request with two Host headers answers 400.
//
//   QmHttpServer server;
//   server.get("/asset/([^/]+)", [](const QmHttpRequest &request, QmHttpResponse &response) {
//       response.setFile(path, "application/pdf");
//   });
//   const int port = server.start(0, &error);   // -1 on failure
//
// Handlers run on the server's own threads, several at a time; they must never wait for the GUI
// thread. Requests are bounded (headers 8 KiB, no body, one request per connection, the whole request
// within a few seconds of the connection, its answer within minutes, QmHttpServerLimits); so are the
// connections, in all and per client (the user owning the peer's socket); when all are taken a newcomer
// replaces the oldest connection whose request has not arrived. A file answers single byte ranges
// (206, 416 past its end). stop() closes the listening sockets at once and lets running answers end on
// their own; it never blocks.

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

struct QmHttpRequest {
    QByteArray method; // "GET" or "HEAD"
    QByteArray path; // as sent, without the query
    std::vector<QByteArray> matches; // the route pattern's capture groups, decoded
    std::vector<std::pair<QByteArray, QByteArray>> query; // decoded, in order
    QByteArray host; // the Host header, empty when missing
    QByteArray remoteAddress;

    // The value of the last query item with that name; none without one.
    std::optional<QByteArray> queryValue(const QByteArray &name) const;
    bool hasQueryItem(const QByteArray &name) const;
};

class QmHttpResponse
{
public:
    int status = 404;
    QByteArray contentType;
    QByteArray body;
    std::vector<std::pair<QByteArray, QByteArray>> headers;

    // Replaces a header of the same name (in any case).
    void setHeader(const QByteArray &name, const QByteArray &value)
    {
        for (auto &header : headers)
            if (header.first.compare(name, Qt::CaseInsensitive) == 0) {
                header.second = value;
                return;
            }
        headers.emplace_back(name, value);
    }
    // Answers 200 with the file's bytes, read in pieces while they are sent (never the whole file in
    // memory). The file is opened here: false (and nothing changed) when it cannot be.
    bool setFile(const QString &path, const QByteArray &type);

    // The opened file, for the adapter.
    struct File;
    std::shared_ptr<File> file;
};

struct QmHttpServerLimits {
    int requestHeadMilliseconds = 5000; // from the connection to the whole request
    int answerMilliseconds = 300000; // from the request to the answer's last byte
    int readMilliseconds = 5000; // per read and per write
    int writeMilliseconds = 5000;
    int connections = 32; // served at once, on both addresses
    int connectionsPerClient = 8; // of one other user of this computer
};

class QmHttpServer
{
public:
    using Handler = std::function<void(const QmHttpRequest &, QmHttpResponse &)>;

    QmHttpServer();
    ~QmHttpServer(); // stop()
    QmHttpServer(const QmHttpServer &) = delete;
    QmHttpServer &operator=(const QmHttpServer &) = delete;

    // A route for GET and HEAD: `pattern` is an ECMAScript regular expression matched against the
    // whole path. Before start() only.
    void get(const QByteArray &pattern, Handler handler);
    // Answers for paths no route matches (404 without a body otherwise).
    void setNotFoundHandler(Handler handler);
    // Before start() only.
    void setLimits(const QmHttpServerLimits &limits);

    // Binds and starts listening; answers the port, or -1 with *error set. `port` 0 lets the system
    // pick; a port that cannot be bound fails (the caller may try again with 0). Once only.
    int start(int port, QString *error = nullptr);
    int port() const;
    bool isListening() const;
    void stop();

    struct State;

private:
    std::shared_ptr<State> m_state;
};
