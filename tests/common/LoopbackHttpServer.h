#pragma once

// A small HTTP/1.1 server on 127.0.0.1 for tests of downloads: fixed answers by path, each
// connection on its own thread, closed after one answer.

#include <QByteArray>
#include <QHash>
#include <QString>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

class LoopbackHttpServer
{
public:
    struct Answer {
        int status = 200;
        QByteArray contentType = "application/octet-stream";
        QByteArray body;
        qint64 generatedSize = -1; // >= 0: that many 'x' bytes instead of body
        bool sendLength = true;
        QByteArray location; // a redirect's target
        bool stall = false; // accept, read the request, never answer (until the server stops)

        static Answer content(int status, const QByteArray &type, const QByteArray &body)
        {
            Answer a;
            a.status = status;
            a.contentType = type;
            a.body = body;
            return a;
        }
        static Answer generated(qint64 size, bool sendLength = true)
        {
            Answer a;
            a.generatedSize = size;
            a.sendLength = sendLength;
            return a;
        }
        static Answer redirect(const QString &target)
        {
            Answer a;
            a.status = 302;
            a.location = target.toUtf8();
            return a;
        }
        static Answer stalled()
        {
            Answer a;
            a.stall = true;
            return a;
        }
    };

    LoopbackHttpServer()
    {
        m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr {};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = 0;
        ::bind(m_listen, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
        ::listen(m_listen, 16);
        socklen_t len = sizeof addr;
        ::getsockname(m_listen, reinterpret_cast<sockaddr *>(&addr), &len);
        m_port = ntohs(addr.sin_port);
        m_acceptor = std::thread([this] { acceptLoop(); });
    }
    ~LoopbackHttpServer()
    {
        {
            std::lock_guard lock(m_lock);
            m_stopping = true;
        }
        m_wake.notify_all();
        ::shutdown(m_listen, SHUT_RDWR);
        ::close(m_listen);
        m_acceptor.join();
        for (auto &t : m_workers)
            t.join();
    }

    int port() const { return m_port; }
    QString url(const QString &path) const { return QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path); }
    void answer(const QString &path, Answer a)
    {
        std::lock_guard lock(m_lock);
        m_answers.insert(path.toUtf8(), std::move(a));
    }
    int hits(const QString &path) const
    {
        std::lock_guard lock(m_lock);
        return m_hits.value(path.toUtf8());
    }
    // The body of the last request to the path (as far as its Content-Length names it).
    QByteArray lastBody(const QString &path) const
    {
        std::lock_guard lock(m_lock);
        return m_bodies.value(path.toUtf8());
    }

private:
    void acceptLoop()
    {
        for (;;) {
            const int fd = ::accept(m_listen, nullptr, nullptr);
            if (fd < 0)
                return;
            std::lock_guard lock(m_lock);
            if (m_stopping) {
                ::close(fd);
                return;
            }
            m_workers.emplace_back([this, fd] { serve(fd); });
        }
    }
    void serve(int fd)
    {
        QByteArray request;
        char buffer[4096];
        while (!request.contains("\r\n\r\n")) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            request.append(buffer, n);
        }
        // A request body is read whole, so closing never resets a client still sending it.
        const qsizetype headEnd = request.indexOf("\r\n\r\n");
        qint64 bodyLength = 0;
        for (const QByteArray &header : request.left(headEnd).split('\n'))
            if (header.toLower().startsWith("content-length:"))
                bodyLength = header.mid(15).trimmed().toLongLong();
        QByteArray body = headEnd >= 0 ? request.mid(headEnd + 4) : QByteArray();
        while (body.size() < bodyLength) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            body.append(buffer, n);
        }
        const QList<QByteArray> line = request.left(request.indexOf("\r\n")).split(' ');
        QByteArray path = line.size() > 1 ? line[1] : QByteArray("/");
        if (const qsizetype q = path.indexOf('?'); q >= 0)
            path.truncate(q);
        Answer a;
        bool known = false;
        {
            std::unique_lock lock(m_lock);
            m_hits[path] += 1;
            m_bodies[path] = body;
            known = m_answers.contains(path);
            if (known)
                a = m_answers.value(path);
            if (known && a.stall) {
                m_wake.wait(lock, [this] { return m_stopping; });
                ::close(fd);
                return;
            }
        }
        if (!known) {
            a.status = 404;
            a.body = "not found";
        }
        const qint64 size = a.generatedSize >= 0 ? a.generatedSize : a.body.size();
        QByteArray head = "HTTP/1.1 " + QByteArray::number(a.status) + " Answer\r\nContent-Type: " + a.contentType
            + "\r\nConnection: close\r\n";
        if (a.sendLength)
            head += "Content-Length: " + QByteArray::number(size) + "\r\n";
        if (!a.location.isEmpty())
            head += "Location: " + a.location + "\r\n";
        head += "\r\n";
        bool ok = sendAll(fd, head);
        if (a.generatedSize >= 0) {
            const QByteArray chunk(64 * 1024, 'x');
            for (qint64 sent = 0; ok && sent < size; sent += chunk.size())
                ok = sendAll(fd, chunk.left(qsizetype(std::min<qint64>(chunk.size(), size - sent))));
        } else if (ok) {
            sendAll(fd, a.body);
        }
        ::shutdown(fd, SHUT_WR);
        ::close(fd);
    }
    static bool sendAll(int fd, const QByteArray &bytes)
    {
        for (qsizetype off = 0; off < bytes.size();) {
            const ssize_t n = ::send(fd, bytes.constData() + off, size_t(bytes.size() - off), MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            off += n;
        }
        return true;
    }

    int m_listen = -1;
    int m_port = 0;
    std::thread m_acceptor;
    std::vector<std::thread> m_workers;
    mutable std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_stopping = false;
    QHash<QByteArray, Answer> m_answers;
    QHash<QByteArray, int> m_hits;
    QHash<QByteArray, QByteArray> m_bodies;
};
