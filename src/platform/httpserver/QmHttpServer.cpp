#include "platform/httpserver/QmHttpServer.h"

#include <QFile>

#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <list>
#include <mutex>
#include <thread>

namespace {

constexpr size_t kPieceSize = 512 * 1024;

QByteArray bytes(const std::string &text)
{
    return QByteArray(text.data(), qsizetype(text.size()));
}

std::string text(const QByteArray &bytes)
{
    return std::string(bytes.constData(), size_t(bytes.size()));
}

} // namespace

std::optional<QByteArray> QmHttpRequest::queryValue(const QByteArray &name) const
{
    std::optional<QByteArray> value;
    for (const auto &[key, item] : query)
        if (key == name)
            value = item;
    return value;
}

bool QmHttpRequest::hasQueryItem(const QByteArray &name) const
{
    for (const auto &item : query)
        if (item.first == name)
            return true;
    return false;
}

struct QmHttpResponse::File {
    QFile file;
    qint64 size = 0;
    std::mutex lock;
};

bool QmHttpResponse::setFile(const QString &path, const QByteArray &type)
{
    auto opened = std::make_shared<File>();
    opened->file.setFileName(path);
    if (!opened->file.open(QIODevice::ReadOnly))
        return false;
    opened->size = opened->file.size();
    file = std::move(opened);
    status = 200;
    contentType = type;
    body.clear();
    return true;
}

struct QmHttpServer::State {
    struct Route {
        std::string pattern;
        Handler handler;
    };
    std::vector<Route> routes;
    Handler notFound;
    std::vector<std::unique_ptr<httplib::Server>> servers;
    std::vector<std::thread> threads;
    std::atomic<int> port{-1};
    std::atomic<bool> listening{false};
    bool started = false;
    QmHttpServerLimits limits;

    // The connections being served, on both addresses.
    struct Connection {
        int socket = -1;
        qint64 client = -1; // the user id owning the peer's socket, -1 when unknown
        bool answering = false; // its request has arrived: no longer evicted for a newcomer
        std::chrono::steady_clock::time_point accepted;
    };
    std::mutex connectionsLock;
    std::list<Connection> connections;
};

QmHttpServer::QmHttpServer()
    : m_state(std::make_shared<State>())
{
}

QmHttpServer::~QmHttpServer()
{
    stop();
}

void QmHttpServer::get(const QByteArray &pattern, Handler handler)
{
    m_state->routes.push_back({text(pattern), std::move(handler)});
}

void QmHttpServer::setNotFoundHandler(Handler handler)
{
    m_state->notFound = std::move(handler);
}

namespace {

QmHttpRequest requestFrom(const httplib::Request &from)
{
    QmHttpRequest request;
    request.method = bytes(from.method);
    request.path = bytes(from.path);
    for (size_t i = 1; i < from.matches.size(); ++i)
        request.matches.push_back(bytes(from.matches[i].str()));
    // httplib keeps the query in a multimap ordered by name; the order among equal names is kept.
    for (const auto &[key, value] : from.params)
        request.query.emplace_back(bytes(key), bytes(value));
    request.host = bytes(from.get_header_value("Host"));
    request.remoteAddress = bytes(from.remote_addr);
    return request;
}

// A single byte range of a file of `size` bytes ("bytes=a-b", "bytes=a-", "bytes=-n"): [first, last],
// none for a range that cannot be served (416), the whole file for no or several ranges.
struct ByteRange {
    bool partial = false;
    bool satisfiable = true;
    qint64 first = 0;
    qint64 last = -1;
};

// The ranges of the request this thread answers: taken from httplib's request before it routes, so
// that httplib does not cut the answer a second time (it does that wrongly past the end).
thread_local httplib::Ranges t_ranges;

ByteRange byteRange(qint64 size)
{
    ByteRange range;
    range.last = size - 1;
    if (t_ranges.size() != 1)
        return range;
    const auto [from, to] = t_ranges.front();
    if (from < 0 && to < 0)
        return range;
    range.partial = true;
    if (from < 0) { // the last `to` bytes
        if (to <= 0 || size == 0) {
            range.satisfiable = false;
            return range;
        }
        range.first = std::max<qint64>(0, size - qint64(to));
        return range;
    }
    range.first = qint64(from);
    if (to >= 0)
        range.last = std::min<qint64>(qint64(to), size - 1);
    if (range.first >= size || range.last < range.first)
        range.satisfiable = false;
    return range;
}

void answer(const QmHttpResponse &from, httplib::Response &to)
{
    to.status = from.status;
    // A route's 404 comes here a second time through the not-found handler: what it answers replaces
    // the first answer's headers (httplib's set_header adds one more of the same name).
    for (const auto &[name, value] : from.headers)
        to.headers.erase(text(name));
    for (const auto &[name, value] : from.headers)
        to.set_header(text(name), text(value));
    if (from.file) {
        auto file = from.file;
        const ByteRange range = from.status == 200 ? byteRange(file->size) : ByteRange();
        if (!range.satisfiable) {
            to.status = 416;
            to.set_header("Content-Range", "bytes */" + std::to_string(file->size));
            to.set_content(std::string(), "text/plain");
            return;
        }
        if (range.partial) {
            to.status = 206;
            to.set_header("Content-Range", "bytes " + std::to_string(range.first) + "-" + std::to_string(range.last)
                    + "/" + std::to_string(file->size));
        }
        to.set_header("Accept-Ranges", "bytes");
        const qint64 start = range.first;
        to.set_content_provider(size_t(range.last - range.first + 1), text(from.contentType),
            [file, start](size_t offset, size_t length, httplib::DataSink &sink) {
                std::lock_guard guard(file->lock);
                QByteArray piece(qsizetype(std::min(length, kPieceSize)), Qt::Uninitialized);
                if (!file->file.seek(start + qint64(offset)))
                    return false;
                const qint64 n = file->file.read(piece.data(), piece.size());
                if (n <= 0)
                    return false; // shorter than it was: the connection is dropped
                return sink.write(piece.constData(), size_t(n));
            });
    } else if (!from.body.isEmpty() || !from.contentType.isEmpty()) {
        to.set_content(from.body.constData(), size_t(from.body.size()), text(from.contentType));
    }
}

// The user id that owns the peer's end of a loopback connection, from the kernel's socket tables;
// -1 when it cannot be told.
qint64 peerUser(int socket)
{
    sockaddr_storage peer {}, local {};
    socklen_t peerLength = sizeof peer, localLength = sizeof local;
    if (::getpeername(socket, reinterpret_cast<sockaddr *>(&peer), &peerLength) != 0
        || ::getsockname(socket, reinterpret_cast<sockaddr *>(&local), &localLength) != 0)
        return -1;
    const auto portOf = [](const sockaddr_storage &a) {
        return a.ss_family == AF_INET6 ? ntohs(reinterpret_cast<const sockaddr_in6 &>(a).sin6_port)
                                        : ntohs(reinterpret_cast<const sockaddr_in &>(a).sin_port);
    };
    const unsigned peerPort = portOf(peer), localPort = portOf(local);
    // The peer's socket has the peer's port as its local one and ours as its remote one.
    for (const char *table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        FILE *f = std::fopen(table, "re");
        if (!f)
            continue;
        char line[512];
        qint64 found = -1;
        while (found < 0 && std::fgets(line, sizeof line, f)) {
            char localAddress[64], remoteAddress[64];
            unsigned state = 0;
            long uid = -1;
            if (std::sscanf(line, " %*d: %63s %63s %x %*s %*s %*s %ld", localAddress, remoteAddress, &state, &uid) != 4)
                continue;
            const char *lp = std::strrchr(localAddress, ':'), *rp = std::strrchr(remoteAddress, ':');
            if (lp && rp && std::strtoul(lp + 1, nullptr, 16) == peerPort && std::strtoul(rp + 1, nullptr, 16) == localPort)
                found = uid;
        }
        std::fclose(f);
        if (found >= 0)
            return found;
    }
    return -1;
}

// One request on one connection, read and answered within its deadlines: the request must have
// arrived whole within the head time after the connection was taken, and its answer must be written
// within the answer time. A byte every few seconds never keeps a worker.
class DeadlineStream final : public httplib::Stream
{
public:
    DeadlineStream(int socket, const QmHttpServerLimits &limits)
        : m_socket(socket)
        , m_limits(limits)
        , m_deadline(std::chrono::steady_clock::now() + std::chrono::milliseconds(limits.requestHeadMilliseconds))
    {
    }
    void startAnswer()
    {
        m_deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_limits.answerMilliseconds);
    }
    bool is_readable() const override { return m_buffered > m_offset || wait(POLLIN, m_limits.readMilliseconds); }
    bool is_writable() const override { return wait(POLLOUT, m_limits.writeMilliseconds); }
    ssize_t read(char *ptr, size_t size) override
    {
        if (m_offset >= m_buffered) {
            if (!wait(POLLIN, m_limits.readMilliseconds))
                return -1;
            ssize_t n;
            do
                n = ::recv(m_socket, m_buffer, sizeof m_buffer, 0);
            while (n < 0 && errno == EINTR);
            if (n <= 0)
                return n;
            m_buffered = size_t(n);
            m_offset = 0;
        }
        const size_t n = std::min(size, m_buffered - m_offset);
        std::memcpy(ptr, m_buffer + m_offset, n);
        m_offset += n;
        return ssize_t(n);
    }
    ssize_t write(const char *ptr, size_t size) override
    {
        if (!wait(POLLOUT, m_limits.writeMilliseconds))
            return -1;
        ssize_t n;
        do
            n = ::send(m_socket, ptr, size, MSG_NOSIGNAL);
        while (n < 0 && errno == EINTR);
        return n;
    }
    void get_remote_ip_and_port(std::string &ip, int &port) const override { address(true, ip, port); }
    void get_local_ip_and_port(std::string &ip, int &port) const override { address(false, ip, port); }
    socket_t socket() const override { return m_socket; }

private:
    bool wait(short events, int milliseconds) const
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(m_deadline - std::chrono::steady_clock::now());
        const int timeout = int(std::min<qint64>(milliseconds, left.count()));
        if (timeout <= 0)
            return false;
        pollfd p { m_socket, events, 0 };
        int n;
        do
            n = ::poll(&p, 1, timeout);
        while (n < 0 && errno == EINTR);
        return n > 0 && (p.revents & events);
    }
    void address(bool remote, std::string &ip, int &port) const
    {
        sockaddr_storage a {};
        socklen_t length = sizeof a;
        const int r = remote ? ::getpeername(m_socket, reinterpret_cast<sockaddr *>(&a), &length)
                             : ::getsockname(m_socket, reinterpret_cast<sockaddr *>(&a), &length);
        char text[INET6_ADDRSTRLEN] = {};
        port = -1;
        if (r != 0)
            return;
        if (a.ss_family == AF_INET6) {
            const auto &v6 = reinterpret_cast<const sockaddr_in6 &>(a);
            ::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
            port = ntohs(v6.sin6_port);
        } else {
            const auto &v4 = reinterpret_cast<const sockaddr_in &>(a);
            ::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
            port = ntohs(v4.sin_port);
        }
        ip = text;
    }

    int m_socket;
    QmHttpServerLimits m_limits;
    std::chrono::steady_clock::time_point m_deadline;
    char m_buffer[4096];
    size_t m_buffered = 0;
    size_t m_offset = 0;
};

// The stream of the request this thread is answering, so that a route can start the answer's time.
thread_local DeadlineStream *t_stream = nullptr;

// httplib's server, one request per connection, each within its deadlines, with a bound on the
// connections in all and per client (the user owning the peer's socket). When all are taken, a
// newcomer takes the place of the oldest connection whose request has not arrived yet: idle
// connections cannot keep the program's own screens (and anyone who sends a request at once) out.
class BoundedServer final : public httplib::Server
{
public:
    explicit BoundedServer(std::weak_ptr<QmHttpServer::State> state)
        : m_state(std::move(state))
    {
    }

    // httplib listens with a backlog of 5: a burst of connections would have the system drop the
    // connects of everyone else, who retry only a second later. Called after binding.
    void widenBacklog() { ::listen(svr_sock_, SOMAXCONN); }

private:
    bool process_and_close_socket(socket_t sock) override
    {
        auto state = m_state.lock();
        bool served = false;
        if (state) {
            const qint64 client = peerUser(sock);
            std::list<QmHttpServer::State::Connection>::iterator entry;
            if (admit(*state, sock, client, entry)) {
                DeadlineStream stream(sock, state->limits);
                t_stream = &stream;
                bool closed = false;
                served = process_request(stream, true, closed, [&state, &entry](httplib::Request &request) {
                    t_ranges = std::move(request.ranges);
                    request.ranges.clear();
                    std::lock_guard lock(state->connectionsLock);
                    entry->answering = true;
                });
                t_stream = nullptr;
                t_ranges.clear();
                std::lock_guard lock(state->connectionsLock);
                state->connections.erase(entry);
            }
        }
        ::shutdown(sock, SHUT_RDWR);
        ::close(sock);
        return served;
    }

    static bool admit(QmHttpServer::State &state, int sock, qint64 client,
        std::list<QmHttpServer::State::Connection>::iterator &entry)
    {
        const QmHttpServerLimits &limits = state.limits;
        std::lock_guard lock(state.connectionsLock);
        if (client != qint64(::getuid())) {
            const auto same = std::count_if(state.connections.begin(), state.connections.end(),
                [client](const auto &c) { return c.client == client; });
            if (same >= limits.connectionsPerClient)
                return false;
        }
        if (qsizetype(state.connections.size()) >= limits.connections) {
            auto oldest = state.connections.end();
            for (auto it = state.connections.begin(); it != state.connections.end(); ++it)
                if (!it->answering && it->socket >= 0 && (oldest == state.connections.end() || it->accepted < oldest->accepted))
                    oldest = it;
            if (oldest == state.connections.end())
                return false;
            // Its worker sees the end of the stream and lets it go; the socket is closed only there.
            ::shutdown(oldest->socket, SHUT_RDWR);
            oldest->socket = -1;
        }
        entry = state.connections.insert(state.connections.end(),
            QmHttpServer::State::Connection { sock, client, false, std::chrono::steady_clock::now() });
        return true;
    }

    std::weak_ptr<QmHttpServer::State> m_state;
};

void configure(httplib::Server &server, const std::shared_ptr<QmHttpServer::State> &state)
{
    // A worker for every connection that may be served, and a few for turning newcomers away.
    const int workers = state->limits.connections + 4;
    server.new_task_queue = [workers] { return new httplib::ThreadPool(size_t(workers)); };
    server.set_payload_max_length(1024);
    // SO_REUSEADDR only: httplib's default would let another socket share the port.
    server.set_socket_options([](socket_t sock) {
        int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    server.set_pre_routing_handler([](const httplib::Request &request, httplib::Response &response) {
        // Two hosts make the request ambiguous to whoever reads it after us (RFC 9112, 3.2).
        if (request.get_header_value_count("Host") > 1) {
            response.status = 400;
            return httplib::Server::HandlerResponse::Handled;
        }
        if (request.method == "GET" || request.method == "HEAD")
            return httplib::Server::HandlerResponse::Unhandled;
        response.status = 404;
        return httplib::Server::HandlerResponse::Handled;
    });
    std::weak_ptr<QmHttpServer::State> weak = state;
    for (const auto &route : state->routes) {
        auto handler = route.handler;
        server.Get(route.pattern, [handler](const httplib::Request &request, httplib::Response &response) {
            if (t_stream)
                t_stream->startAnswer();
            QmHttpResponse ours;
            try {
                handler(requestFrom(request), ours);
            } catch (...) {
                ours = QmHttpResponse();
            }
            answer(ours, response);
        });
    }
    server.set_error_handler([weak](const httplib::Request &request, httplib::Response &response) {
        auto state = weak.lock();
        if (response.status != 404 || !state || !state->notFound || !response.body.empty())
            return;
        QmHttpResponse ours;
        try {
            state->notFound(requestFrom(request), ours);
        } catch (...) {
            ours = QmHttpResponse();
        }
        answer(ours, response);
    });
    server.set_exception_handler([](const httplib::Request &, httplib::Response &response, std::exception_ptr) {
        response.status = 404;
        response.body.clear();
    });
}

// Waits until the accept loop runs, so that a stop() right after start() reaches it.
bool waitUntilRunning(const httplib::Server &server)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!server.is_running()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace

int QmHttpServer::start(int port, QString *error)
{
    const auto fail = [error](const QString &why) {
        if (error)
            *error = why;
        return -1;
    };
    if (m_state->started)
        return fail(QStringLiteral("the server was started before"));
    m_state->started = true;
    if (port < 0 || port > 65535)
        return fail(QStringLiteral("port %1 is out of range").arg(port));

    auto v4 = std::make_unique<BoundedServer>(m_state);
    configure(*v4, m_state);
    int bound = port;
    if (port == 0)
        bound = v4->bind_to_any_port("127.0.0.1");
    else if (!v4->bind_to_port("127.0.0.1", port))
        bound = -1;
    if (bound <= 0)
        return fail(port == 0 ? QStringLiteral("no free port on 127.0.0.1")
                              : QStringLiteral("port %1 on 127.0.0.1 cannot be bound").arg(port));
    v4->widenBacklog();
    m_state->servers.push_back(std::move(v4));

    // IPv6 on the same port where there is one; IPv4 alone serves every caller otherwise.
    auto v6 = std::make_unique<BoundedServer>(m_state);
    configure(*v6, m_state);
    if (v6->bind_to_port("::1", bound)) {
        v6->widenBacklog();
        m_state->servers.push_back(std::move(v6));
    }

    for (auto &server : m_state->servers) {
        httplib::Server *raw = server.get();
        m_state->threads.emplace_back([raw] { raw->listen_after_bind(); });
    }
    for (auto &server : m_state->servers) {
        if (!waitUntilRunning(*server)) {
            stop();
            return fail(QStringLiteral("the server did not start listening"));
        }
    }
    m_state->port = bound;
    m_state->listening = true;
    return bound;
}

void QmHttpServer::setLimits(const QmHttpServerLimits &limits)
{
    m_state->limits = limits;
}

int QmHttpServer::port() const
{
    return m_state->port.load();
}

bool QmHttpServer::isListening() const
{
    return m_state->listening.load();
}

void QmHttpServer::stop()
{
    auto state = m_state;
    if (state->servers.empty() && state->threads.empty())
        return;
    state->listening = false;
    for (auto &server : state->servers)
        server->stop();
    // Answers still being sent end on their own (bounded by the write time-out); whoever waits for
    // them is a thread of its own, never the caller.
    std::vector<std::thread> threads;
    threads.swap(state->threads);
    std::vector<std::unique_ptr<httplib::Server>> servers;
    servers.swap(state->servers);
    std::thread([threads = std::move(threads), servers = std::move(servers)]() mutable {
        for (auto &thread : threads)
            thread.join();
        servers.clear();
    }).detach();
}
