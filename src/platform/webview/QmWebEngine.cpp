#include "platform/webview/QmWebEngine.h"

#include "foundation/QmLogger.h"
#include "platform/webview/QmWebContentFiles.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QMetaObject>
#include <QPageLayout>
#include <QPageSize>
#include <QThread>
#include <QWebChannel>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>

void qmRegisterWebSchemes()
{
    for (const QString &name : { qmWebAppScheme(), qmWebRestScheme() }) {
        QWebEngineUrlScheme scheme(name.toLatin1());
        scheme.setSyntax(QWebEngineUrlScheme::Syntax::HostAndPort);
        scheme.setDefaultPort(kQmWebAppPort);
        scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
        QWebEngineUrlScheme::registerScheme(scheme);
    }
}

// ---- requests ----------------------------------------------------------------------------------

QmWebRequest::QmWebRequest(QWebEngineUrlRequestJob *job)
    : m_job(job), m_method(job->requestMethod()), m_url(job->requestUrl()), m_initiator(job->initiator())
{
    connect(job, &QObject::destroyed, this, [this] {
        if (gone)
            std::exchange(gone, {})();
    });
}

QmWebRequest::~QmWebRequest() = default;

bool QmWebRequest::isGone() const
{
    return m_job.isNull();
}

void QmWebRequest::reply(const QByteArray &contentType, const QByteArray &data)
{
    QPointer<QWebEngineUrlRequestJob> job = m_job;
    QMetaObject::invokeMethod(
        qApp,
        [job, contentType, data] {
            if (!job)
                return;
            auto *buffer = new QBuffer(job); // read by the engine while the job lives
            buffer->setData(data);
            buffer->open(QIODevice::ReadOnly);
            job->reply(contentType, buffer);
        },
        Qt::QueuedConnection);
}

void QmWebRequest::fail(int status)
{
    QPointer<QWebEngineUrlRequestJob> job = m_job;
    QMetaObject::invokeMethod(
        qApp,
        [job, status] {
            if (job)
                job->fail(status == 404 ? QWebEngineUrlRequestJob::UrlNotFound : QWebEngineUrlRequestJob::RequestFailed);
        },
        Qt::QueuedConnection);
}

namespace
{

class RestSchemeHandler : public QWebEngineUrlSchemeHandler
{
public:
    RestSchemeHandler(QmWebEngineHandlers handlers, QObject *parent) : QWebEngineUrlSchemeHandler(parent), m_h(std::move(handlers)) { }
    void requestStarted(QWebEngineUrlRequestJob *job) override
    {
        // Only the application's own pages may use the native side.
        if (!qmIsWebAppOrigin(job->initiator(), m_h.devOrigin) || !m_h.rest) {
            job->fail(QWebEngineUrlRequestJob::RequestDenied);
            return;
        }
        m_h.rest(std::make_shared<QmWebRequest>(job), job->requestUrl());
    }

private:
    QmWebEngineHandlers m_h;
};

class ContentSchemeHandler : public QWebEngineUrlSchemeHandler
{
public:
    ContentSchemeHandler(QmWebEngineHandlers handlers, QObject *parent) : QWebEngineUrlSchemeHandler(parent), m_h(std::move(handlers)) { }
    void requestStarted(QWebEngineUrlRequestJob *job) override
    {
        const QUrl url = job->requestUrl();
        const QString path = url.path(QUrl::FullyDecoded);
        if (path.startsWith(u"/__rest/")) {
            if (!qmIsWebAppOrigin(job->initiator(), m_h.devOrigin) || !m_h.rest) {
                job->fail(QWebEngineUrlRequestJob::RequestDenied);
                return;
            }
            QUrl rest(url);
            rest.setScheme(qmWebRestScheme());
            rest.setPath(url.path(QUrl::FullyEncoded).mid(7), QUrl::StrictMode);
            m_h.rest(std::make_shared<QmWebRequest>(job), rest);
            return;
        }
        const QmWebContentFile file = qmWebContentFile(m_h.contentFolder, path);
        if (file.status == QmWebContentFile::Status::Ok) {
            auto *buffer = new QBuffer(job);
            buffer->setData(file.data);
            buffer->open(QIODevice::ReadOnly);
            job->reply(file.contentType.toUtf8(), buffer);
        } else {
            job->fail(file.status == QmWebContentFile::Status::NotFound ? QWebEngineUrlRequestJob::UrlNotFound
                                                                        : QWebEngineUrlRequestJob::RequestFailed);
        }
    }

private:
    QmWebEngineHandlers m_h;
};

class Interceptor : public QWebEngineUrlRequestInterceptor
{
public:
    Interceptor(bool devOrigin, QObject *parent) : QWebEngineUrlRequestInterceptor(parent), m_dev(devOrigin) { }
    void interceptRequest(QWebEngineUrlRequestInfo &info) override
    {
        // Navigations are decided by the page; everything a page loads besides must stay at home.
        const auto type = info.resourceType();
        if (type == QWebEngineUrlRequestInfo::ResourceTypeMainFrame)
            return;
        if (!qmWebResourceAllowed(info.requestUrl(), m_dev)) {
            qmLog().warning(QStringLiteral("#web blocked a request for ") + info.requestUrl().toDisplayString().left(200));
            info.block(true);
        }
    }

private:
    bool m_dev;
};

// The object the page's script channel talks to.
class ChannelObject : public QObject
{
    Q_OBJECT
public:
    ChannelObject(QWebEnginePage *page, std::function<void(const QVariant &, const QUrl &)> message)
        : m_page(page), m_message(std::move(message))
    {
    }
    Q_INVOKABLE void postMessage(const QVariant &body)
    {
        if (m_page && m_message)
            m_message(body, m_page->url());
    }

private:
    QPointer<QWebEnginePage> m_page;
    std::function<void(const QVariant &, const QUrl &)> m_message;
};

QString clientScript()
{
    QFile f(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    QString source = f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    if (source.isEmpty())
        qmLog().error(QStringLiteral("#web the script channel's client is missing"));
    // Messages posted before the channel is up wait in a queue.
    source += QStringLiteral(R"JS(
(function () {
  var queue = [], target = null;
  window.qmAppInterfacePost = function (message) { if (target) target.postMessage(message); else queue.push(message); };
  function connect() {
    if (typeof qt === 'undefined' || !qt.webChannelTransport) { setTimeout(connect, 10); return; }
    new QWebChannel(qt.webChannelTransport, function (channel) {
      target = channel.objects.qmAppInterface;
      var held = queue; queue = [];
      held.forEach(function (m) { target.postMessage(m); });
    });
  }
  connect();
})();
)JS");
    return source;
}

} // namespace

// ---- page --------------------------------------------------------------------------------------

QmWebPage::QmWebPage(QWebEngineProfile *profile, const QmWebEngineHandlers &handlers, QObject *parent)
    : QWebEnginePage(profile, parent), m_handlers(handlers)
{
}

bool QmWebPage::decideNavigation(const QUrl &url, bool isMainFrame)
{
    if (m_loadingFallback && isMainFrame && url.scheme() == u"data") {
        m_loadingFallback = false;
        return true;
    }
    switch (qmWebNavigationDecision(url, m_handlers.devOrigin)) {
    case QmWebNavigation::Allow:
        return true;
    case QmWebNavigation::OpenExternally:
        if (m_handlers.openExternally)
            m_handlers.openExternally(url);
        return false;
    case QmWebNavigation::Refuse:
        break;
    }
    qmLog().warning(QStringLiteral("#web refused to load ") + url.toDisplayString().left(200));
    return false;
}

bool QmWebPage::acceptNavigationRequest(const QUrl &url, NavigationType, bool isMainFrame)
{
    return decideNavigation(url, isMainFrame);
}

void QmWebPage::loadFallback()
{
    m_loadingFallback = true;
    setHtml(QStringLiteral("<html><body><h1>Error</h1><p>Could not create custom URL</p></body></html>"));
    qmLog().error(QStringLiteral("#web Error: Could not create custom URL"));
}

QStringList QmWebPage::chooseFiles(FileSelectionMode mode, const QStringList &, const QStringList &acceptedMimeTypes)
{
    if (!m_handlers.chooseFiles)
        return {};
    return m_handlers.chooseFiles(mode == FileSelectOpenMultiple, acceptedMimeTypes);
}

void QmWebPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString &message, int lineNumber,
    const QString &sourceID)
{
    const QString text = QStringLiteral("#web #console %1 (%2:%3)").arg(message.left(500), sourceID).arg(lineNumber);
    if (level == ErrorMessageLevel)
        qmLog().warning(text);
    else
        qmLog().debug(text);
}

QWebEnginePage *QmWebPage::createWindow(WebWindowType)
{
    return nullptr; // pages open no windows
}

// ---- host --------------------------------------------------------------------------------------

QmWebEngineHost::QmWebEngineHost(const QmWebEngineHandlers &handlers, QObject *parent) : QObject(parent)
{
    m_profile = new QWebEngineProfile(this); // no storage name: off the record
    m_profile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
    m_profile->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
    m_profile->installUrlSchemeHandler(qmWebAppScheme().toLatin1(), new ContentSchemeHandler(handlers, this));
    m_profile->installUrlSchemeHandler(qmWebRestScheme().toLatin1(), new RestSchemeHandler(handlers, this));
    m_profile->setUrlRequestInterceptor(new Interceptor(handlers.devOrigin, this));

    m_page = new QmWebPage(m_profile, handlers, this);
    QWebEngineSettings *s = m_page->settings();
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    s->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    s->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, false);
    s->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    s->setAttribute(QWebEngineSettings::AllowRunningInsecureContent, false);

    m_channel = new QWebChannel(this);
    m_channel->registerObject(QStringLiteral("qmAppInterface"), new ChannelObject(m_page, handlers.message));
    m_page->setWebChannel(m_channel);
    QWebEngineScript script;
    script.setName(QStringLiteral("qmAppInterface"));
    script.setSourceCode(clientScript());
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(false);
    m_page->scripts().insert(script);
}

QmWebEngineHost::~QmWebEngineHost()
{
    // Pages must go before their profiles.
    delete m_devToolsPage;
    m_devToolsPage = nullptr;
    delete m_page;
    m_page = nullptr;
}

QWebEnginePage *QmWebEngineHost::devToolsPage()
{
    if (!m_devToolsPage) {
        m_devToolsProfile = new QWebEngineProfile(this);
        m_devToolsPage = new QWebEnginePage(m_devToolsProfile, this);
        m_page->setDevToolsPage(m_devToolsPage);
    }
    return m_devToolsPage;
}

void QmWebEngineHost::load(const std::optional<QUrl> &url)
{
    if (!url || !url->isValid()) {
        m_page->loadFallback();
        return;
    }
    m_page->load(*url);
}

void QmWebEngineHost::runJavaScript(const QString &script)
{
    if (!m_page)
        return;
    m_page->runJavaScript(script, [](const QVariant &) { });
}

void QmWebEngineHost::printToPdf(std::function<void(const QByteArray &pdf)> done)
{
    const QPageLayout layout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(36, 36, 36, 36), QPageLayout::Point);
    m_page->printToPdf([done](const QByteArray &pdf) { done(pdf); }, layout);
}

#include "QmWebEngine.moc"
