// A request to the local server from any program of this computer: the bytes are sent as they are
// on a fresh connection, and the answer is read until the server closes it.
#include "FuzzDriver.h"

#include "platform/httpserver/QmHttpServer.h"

#include <QTemporaryDir>
#include <QFile>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int serverPort()
{
    static QTemporaryDir dir;
    static QmHttpServer server;
    static const int port = [] {
        const QString path = dir.filePath(QStringLiteral("f.pdf"));
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write(QByteArray(5000, 'x'));
        file.close();
        QmHttpServerLimits limits;
        limits.requestHeadMilliseconds = 300;
        server.setLimits(limits);
        server.get("/asset/([^/]+)", [path](const QmHttpRequest &request, QmHttpResponse &response) {
            if (request.queryValue("token") == QByteArray("t"))
                response.setFile(path, "application/pdf");
        });
        server.get("/", [](const QmHttpRequest &, QmHttpResponse &response) {
            response.status = 200;
            response.contentType = "text/html";
            response.body = "<p>here</p>";
        });
        return server.start(0);
    }();
    return port;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const int port = serverPort();
    if (port <= 0)
        return 0;
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0) {
        size_t sent = 0;
        while (sent < size) {
            const ssize_t n = ::send(s, data + sent, size - sent, MSG_NOSIGNAL);
            if (n <= 0)
                break;
            sent += size_t(n);
        }
        ::shutdown(s, SHUT_WR);
        char buffer[4096];
        pollfd p { s, POLLIN, 0 };
        while (::poll(&p, 1, 2000) > 0 && ::recv(s, buffer, sizeof buffer, 0) > 0) {
        }
    }
    ::close(s);
    return 0;
}
