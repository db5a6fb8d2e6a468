#pragma once

// The local HTTP server of one open library: other programs of this computer fetch a document's
// file by its uid, as written into the document records that leave the application:
//
//   http://localhost:<port>/asset/<uid>?token=<token>[&original=true]
//
// Only this computer's loopback addresses are served, only with the right Host header (a web page
// cannot reach the server through a name it controls) and only with the per-run token, so that
// other users' processes and pages cannot fetch decrypted files by guessing uids. Files are
// streamed from a verified copy, never held in memory whole.
//
// "WebserverEnabled" set to false means no server (port -1); a "WebserverPort" is tried first, any
// free port after it. Requests are answered on the server's threads and never wait for the GUI
// thread: a document is looked up in a root context of the store made for the request.

#include "library/ZELibraryModules.h"

#include <QByteArray>
#include <QString>

#include <memory>

class ZEBelvoraLibrary;
class QmDefaults;
class QmHttpServer;
struct QmHttpRequest;
class QmHttpResponse;

class QmWebServer : public QmWebServerModule
{
public:
    // settings: where "WebserverEnabled" and "WebserverPort" are read (none: the application's).
    explicit QmWebServer(ZEBelvoraLibrary &library, QmDefaults *settings = nullptr);
    ~QmWebServer() override;

    int port() const override;
    QString token() const override;
    void stop() override;

    struct Core;

    // The answers, on the server's threads (also called by tests).
    static void answerAsset(const std::shared_ptr<Core> &core, const QmHttpRequest &request, QmHttpResponse &response);
    static void answerWelcome(const std::shared_ptr<Core> &core, const QmHttpRequest &request, QmHttpResponse &response);

private:
    std::shared_ptr<Core> m_core;
    std::unique_ptr<QmHttpServer> m_server;
};
