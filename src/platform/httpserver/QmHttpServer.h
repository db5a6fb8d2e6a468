#pragma once

// A small HTTP server on the loopback interface (over cpp-httplib), for answering other programs of
// this computer. It listens on 127.0.0.1 on a port the system picks (or the one asked for) and on
// ::1 on the same port where the system has IPv6. Routes answer GET and HEAD only; anything else,
// and any path no route matches, answers 404.
//
//   QmHttpServer server;
//   server.get("/asset/([^/]+)", [](const QmHttpRequest &request, QmHttpResponse &response) {
//       response.setFile(path, "application/pdf");
//   });
//   const int port = server.start(0, &error);   // -1 on failure
//
// Handlers run on the server's own threads, several at a time; they must never wait for the GUI
// thread. Requests are bounded (headers 8 KiB, no body, 5 s to read and per write, a few requests
// per connection). stop() closes the listening sockets at once and lets running answers end on their
// own; it never blocks.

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

    void setHeader(const QByteArray &name, const QByteArray &value) { headers.emplace_back(name, value); }
    // Answers 200 with the file's bytes, read in pieces while they are sent (never the whole file in
    // memory). The file is opened here: false (and nothing changed) when it cannot be.
    bool setFile(const QString &path, const QByteArray &type);

    // The opened file, for the adapter.
    struct File;
    std::shared_ptr<File> file;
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
