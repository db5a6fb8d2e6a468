#include "platform/httpserver/QmHttpServer.h"

#include <QFile>

#include <httplib.h>

#include <sys/socket.h>

#include <atomic>
#include <chrono>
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

void answer(const QmHttpResponse &from, httplib::Response &to)
{
    to.status = from.status;
    for (const auto &[name, value] : from.headers)
        to.set_header(text(name), text(value));
    if (from.file) {
        auto file = from.file;
        to.set_content_provider(size_t(file->size), text(from.contentType),
            [file](size_t offset, size_t length, httplib::DataSink &sink) {
                std::lock_guard guard(file->lock);
                QByteArray piece(qsizetype(std::min(length, kPieceSize)), Qt::Uninitialized);
                if (!file->file.seek(qint64(offset)))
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

void configure(httplib::Server &server, const std::shared_ptr<QmHttpServer::State> &state)
{
    server.new_task_queue = [] { return new httplib::ThreadPool(4); };
    server.set_read_timeout(5, 0);
    server.set_write_timeout(5, 0);
    server.set_keep_alive_max_count(8);
    server.set_keep_alive_timeout(2);
    server.set_payload_max_length(1024);
    // SO_REUSEADDR only: httplib's default would let another socket share the port.
    server.set_socket_options([](socket_t sock) {
        int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    server.set_pre_routing_handler([](const httplib::Request &request, httplib::Response &response) {
        if (request.method == "GET" || request.method == "HEAD")
            return httplib::Server::HandlerResponse::Unhandled;
        response.status = 404;
        return httplib::Server::HandlerResponse::Handled;
    });
    std::weak_ptr<QmHttpServer::State> weak = state;
    for (const auto &route : state->routes) {
        auto handler = route.handler;
        server.Get(route.pattern, [handler](const httplib::Request &request, httplib::Response &response) {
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

    auto v4 = std::make_unique<httplib::Server>();
    configure(*v4, m_state);
    int bound = port;
    if (port == 0)
        bound = v4->bind_to_any_port("127.0.0.1");
    else if (!v4->bind_to_port("127.0.0.1", port))
        bound = -1;
    if (bound <= 0)
        return fail(port == 0 ? QStringLiteral("no free port on 127.0.0.1")
                              : QStringLiteral("port %1 on 127.0.0.1 cannot be bound").arg(port));
    m_state->servers.push_back(std::move(v4));

    // IPv6 on the same port where there is one; IPv4 alone serves every caller otherwise.
    auto v6 = std::make_unique<httplib::Server>();
    configure(*v6, m_state);
    if (v6->bind_to_port("::1", bound))
        m_state->servers.push_back(std::move(v6));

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
