#pragma once

// The web engine under the web screens (Qt WebEngine Core and WebChannel; no widgets): the two
// private schemes, a page that keeps navigation inside the web application's origin, a request
// interceptor, the script channel, and one off-the-record profile per screen holding all of it.
//
// qmRegisterWebSchemes() must run in main() before the application object exists. Everything else
// is for the GUI thread, except QmWebRequest::reply()/fail(), which may come from any thread.

#include "platform/webview/QmWebPolicy.h"

#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QVariant>
#include <QWebEnginePage>

#include <functional>
#include <memory>
#include <optional>

class QWebEngineProfile;
class QWebEngineUrlRequestJob;
class QWebChannel;

// Registers "app-http" and "app-rest" (host and port, default port 8080, secure, CORS-enabled).
void qmRegisterWebSchemes();

// One request of a page on a private scheme. The job may go at any time (the page aborted it):
// answers are then dropped and `gone` runs once.
class QmWebRequest : public QObject
{
    Q_OBJECT
public:
    explicit QmWebRequest(QWebEngineUrlRequestJob *job);
    ~QmWebRequest() override;

    QByteArray method() const { return m_method; }
    QUrl url() const { return m_url; }
    QUrl initiator() const { return m_initiator; }
    // Any thread; the answer is handed to the job on the GUI thread.
    void reply(const QByteArray &contentType, const QByteArray &data);
    // 404: not found; anything else: a failed request.
    void fail(int status);
    bool isGone() const;
    std::function<void()> gone;

private:
    QPointer<QWebEngineUrlRequestJob> m_job;
    QByteArray m_method;
    QUrl m_url;
    QUrl m_initiator;
};

// What the engine of one screen does with requests, messages and links.
struct QmWebEngineHandlers {
    QString contentFolder; // the web application's files (app-http)
    bool devOrigin = false; // the debug-only development server counts as the app's origin
    // A request on app-rest, or on app-http below /__rest/ (the path then starts after "/__rest").
    std::function<void(std::shared_ptr<QmWebRequest> request, const QUrl &restUrl)> rest;
    // A message of the page's script channel, with the origin of the page that sent it.
    std::function<void(const QVariant &body, const QUrl &origin)> message;
    // A link that leaves the application (http, https, mailto).
    std::function<void(const QUrl &url)> openExternally;
    // A file input's panel; none: no selection.
    std::function<QStringList(bool multiple, const QStringList &accept)> chooseFiles;
};

class QmWebPage : public QWebEnginePage
{
    Q_OBJECT
public:
    QmWebPage(QWebEngineProfile *profile, const QmWebEngineHandlers &handlers, QObject *parent = nullptr);
    // Tests: what acceptNavigationRequest would answer, and what it sent out.
    bool decideNavigation(const QUrl &url, bool isMainFrame);
    // Shows the built-in error page (used when there is no start address).
    void loadFallback();

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override;
    QStringList chooseFiles(FileSelectionMode mode, const QStringList &oldFiles, const QStringList &acceptedMimeTypes) override;
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString &message, int lineNumber,
        const QString &sourceID) override;
    QWebEnginePage *createWindow(WebWindowType type) override;

private:
    QmWebEngineHandlers m_handlers;
    bool m_loadingFallback = false;
};

// One screen's engine: an off-the-record profile with both scheme handlers and the interceptor,
// the page, and the script channel object "qmAppInterface" with its injected client script (it
// defines window.qmAppInterfacePost(message) for the page).
class QmWebEngineHost : public QObject
{
    Q_OBJECT
public:
    explicit QmWebEngineHost(const QmWebEngineHandlers &handlers, QObject *parent = nullptr);
    ~QmWebEngineHost() override;

    QmWebPage *page() const { return m_page; }
    QWebEngineProfile *profile() const { return m_profile; }
    void load(const std::optional<QUrl> &url);
    // Runs a script in the page; dropped after the page went.
    void runJavaScript(const QString &script);
    // The page as PDF on A4 with 36-point margins; done gets the bytes, empty on failure.
    void printToPdf(std::function<void(const QByteArray &pdf)> done);
    // The page's developer tools, made on first use: a page in an off-the-record profile of its
    // own (outside the schemes, the interceptor and the navigation rules of the inspected page).
    // Owned by the host; the caller decides whether they are offered (debug mode only).
    QWebEnginePage *devToolsPage();

private:
    QWebEngineProfile *m_profile = nullptr;
    QmWebPage *m_page = nullptr;
    QWebEngineProfile *m_devToolsProfile = nullptr;
    QWebEnginePage *m_devToolsPage = nullptr;
    QWebChannel *m_channel = nullptr;
};
