// The only file that includes Qt WebEngine.
#include "pdf/qmWebToPDF.h"

#include "foundation/QmDefaults.h"
#include "foundation/QmFiles.h"
#include "foundation/QmLogger.h"
#include "foundation/VelKit.h"

#include <QCoreApplication>
#include <QFile>
#include <QMarginsF>
#include <QPageLayout>
#include <QPageSize>
#include <QSemaphore>
#include <QThread>
#include <QTimer>
#include <QUuid>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineUrlRequestInterceptor>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

namespace
{

// Addresses that reach this computer, its link or its private network: a page from outside may not
// make us request them (local services, routers, metadata services).
bool isInternalAddress(const sockaddr *address)
{
    if (address->sa_family == AF_INET) {
        const quint32 a = ntohl(reinterpret_cast<const sockaddr_in *>(address)->sin_addr.s_addr);
        return (a >> 24) == 127 || (a >> 24) == 0 || (a >> 24) == 10 || (a >> 20) == 0xac1 || (a >> 16) == 0xc0a8
            || (a >> 16) == 0xa9fe || (a >> 22) == 0x191; // 100.64.0.0/10
    }
    if (address->sa_family == AF_INET6) {
        const in6_addr &a = reinterpret_cast<const sockaddr_in6 *>(address)->sin6_addr;
        if (IN6_IS_ADDR_V4MAPPED(&a)) {
            sockaddr_in v4 {};
            v4.sin_family = AF_INET;
            std::memcpy(&v4.sin_addr, a.s6_addr + 12, 4);
            return isInternalAddress(reinterpret_cast<const sockaddr *>(&v4));
        }
        return IN6_IS_ADDR_LOOPBACK(&a) || IN6_IS_ADDR_UNSPECIFIED(&a) || IN6_IS_ADDR_LINKLOCAL(&a)
            || (a.s6_addr[0] & 0xfe) == 0xfc;
    }
    return true;
}

// Whether the host names or resolves to an internal address (a name that resolves nowhere is let
// through: the request then fails on its own).
bool isInternalHost(const QString &hostText)
{
    const QString host = hostText.toLower();
    if (host.isEmpty() || host == QLatin1String("localhost") || host.endsWith(QLatin1String(".localhost")))
        return true;
    addrinfo hints {};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    if (::getaddrinfo(host.toUtf8().constData(), nullptr, &hints, &found) != 0)
        return false;
    bool internal = false;
    for (const addrinfo *a = found; a && !internal; a = a->ai_next)
        internal = isInternalAddress(a->ai_addr);
    ::freeaddrinfo(found);
    return internal;
}

// Imported content (a file, a mail) loads nothing but its own document and data: addresses, so that
// neither tracking pixels nor requests to services of this computer go out while it is drawn. A web
// page the user asked for loads its http(s) resources, never from this computer or its networks.
class RequestFilter : public QWebEngineUrlRequestInterceptor
{
public:
    RequestFilter(QUrl document, bool remotePage, QObject *parent)
        : QWebEngineUrlRequestInterceptor(parent)
        , m_document(std::move(document))
        , m_remotePage(remotePage)
    {
    }
    void interceptRequest(QWebEngineUrlRequestInfo &info) override
    {
        const QUrl url = info.requestUrl();
        const QString scheme = url.scheme().toLower();
        if (scheme == QLatin1String("data"))
            return;
        if (!m_document.isEmpty() && url.adjusted(QUrl::RemoveFragment) == m_document)
            return;
        if (m_remotePage && (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
            && !isInternalHost(url.host()))
            return;
        info.block(true);
    }

private:
    QUrl m_document;
    bool m_remotePage;
};

// The page as its document stands: once the document is on its way, the main frame goes nowhere else
// for imported content (a refresh or a redirect the document asks for would leave a blank page, as the
// filter lets nothing else load), and a web page only to another http(s) address.
class DocumentPage : public QWebEnginePage
{
public:
    DocumentPage(QWebEngineProfile *profile, QObject *parent, bool remotePage)
        : QWebEnginePage(profile, parent)
        , m_remotePage(remotePage)
    {
    }

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override
    {
        Q_UNUSED(type)
        if (!isMainFrame)
            return true; // frames load what the filter lets them
        if (!m_started) {
            m_started = true;
            return true;
        }
        const QString scheme = url.scheme().toLower();
        if (m_remotePage && (scheme == QLatin1String("http") || scheme == QLatin1String("https")))
            return true;
        qmLog().warning(QStringLiteral("qmWebToPDF: Navigation refused, the page is kept: ")
            + url.toString(QUrl::RemoveQuery | QUrl::RemoveUserInfo).left(200));
        return false;
    }

private:
    bool m_remotePage;
    bool m_started = false;
};

// "1" when the page shows something to print: text, a picture that arrived, a drawing; for a web page
// also a frame. "0" for an empty page.
constexpr const char *kShowsSomethingScript
    = "(function(frames){var d=document,b=d.body;"
      "if(frames&&d.querySelector('frameset,frame,iframe'))return '1';"
      "if(!b)return '0';if((b.innerText||'').trim().length)return '1';"
      "var m=d.querySelectorAll('img,svg,canvas,video,object,embed');"
      "for(var i=0;i<m.length;i++){var e=m[i];"
      "if(e.tagName!=='IMG'||(e.complete&&e.naturalWidth>0))return '1';}"
      "return '0';})";

constexpr const char *kImageScript
    = "(function(){var t=0,l=0;var im=document.getElementsByTagName('img');"
      "for(var i=0;i<im.length;i++){var s=im[i].getAttribute('src')||'';"
      "if(/^https?:\\/\\//i.test(s)){t++;if(im[i].complete)l++;}}"
      "return t+':'+l;})()";

} // namespace

qmWebToPDF::LoadAction qmWebToPDF::loadHTMLData(const QByteArray &data)
{
    LoadAction a;
    a.kind = LoadAction::HTMLData;
    a.data = data;
    return a;
}

qmWebToPDF::LoadAction qmWebToPDF::loadHTMLString(const QString &html)
{
    LoadAction a;
    a.kind = LoadAction::HTMLString;
    a.html = html;
    return a;
}

qmWebToPDF::LoadAction qmWebToPDF::loadURL(const QUrl &url)
{
    LoadAction a;
    a.kind = LoadAction::URL;
    a.url = url;
    return a;
}

qmWebToPDF::qmWebToPDF() = default;

qmWebToPDF::~qmWebToPDF()
{
    stopAndCleanUp();
}

std::optional<QByteArray> qmWebToPDF::performSync(const LoadAction &loadAction)
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread()) {
        qmLog().warning(QStringLiteral("qmWebToPDF: performSync called on the main thread, refused"));
        return std::nullopt;
    }
    // The web work is done by a converter of the GUI thread (this one may belong to the caller's).
    auto semaphore = std::make_shared<QSemaphore>(0);
    auto result = std::make_shared<std::optional<QByteArray>>();
    auto job = std::make_shared<QPointer<qmWebToPDF>>();
    auto reason = std::make_shared<QString>();
    m_failureReason.clear();
    QMetaObject::invokeMethod(app, [loadAction, semaphore, result, job, reason] {
        auto *converter = new qmWebToPDF();
        *job = converter;
        converter->start(loadAction, [converter, semaphore, result, reason](std::optional<QByteArray> data) {
            *result = std::move(data);
            *reason = converter->failureReason();
            semaphore->release();
            converter->deleteLater();
        });
    });
    if (!semaphore->tryAcquire(1, int((timeoutSeconds + 5) * 1000))) {
        qmLog().warning(QStringLiteral("qmWebToPDF: External timeout reached"));
        m_failureReason = vel::lcText(QStringLiteral("The page did not finish loading in time."));
        QMetaObject::invokeMethod(
            app,
            [job] {
                if (qmWebToPDF *converter = *job) {
                    converter->m_done = nullptr;
                    converter->stopAndCleanUp();
                    converter->deleteLater();
                }
            },
            Qt::BlockingQueuedConnection);
        return std::nullopt;
    }
    m_failureReason = *reason;
    return *result;
}

void qmWebToPDF::start(const LoadAction &loadAction, std::function<void(std::optional<QByteArray>)> done)
{
    stopAndCleanUp();
    m_isFinished = false;
    m_failureReason.clear();
    m_pendingReason = vel::lcText(QStringLiteral("The page shows nothing."));
    m_done = std::move(done);
    startLoading(loadAction);
}

void qmWebToPDF::startLoading(const LoadAction &loadAction)
{
    const bool remotePage = m_remotePage = loadAction.kind == LoadAction::URL;
    QUrl document;
    if (!remotePage) {
        // Loaded from a private file rather than setHtml(), which is limited to 2 MB.
        m_tempFile = qmTemporaryFolder() + QLatin1Char('/')
            + QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".html");
        QFile file(m_tempFile);
        if (!file.open(QIODevice::WriteOnly)
            || file.write(
                   loadAction.kind == LoadAction::HTMLData ? loadAction.data : loadAction.html.toUtf8())
                < 0) {
            qmLog().warning(QStringLiteral("qmWebToPDF: Could not write the page"));
            finished(std::nullopt);
            return;
        }
        file.close();
        document = QUrl::fromLocalFile(m_tempFile);
    } else {
        const QString scheme = loadAction.url.scheme().toLower();
        if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) {
            qmLog().warning(
                QStringLiteral("qmWebToPDF: Load failed: only http and https addresses are loaded"));
            finished(std::nullopt);
            return;
        }
        document = loadAction.url;
    }

    // An off-the-record profile of its own: no cookies, cache or storage kept.
    m_profile = new QWebEngineProfile(this);
    m_profile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
    m_profile->setUrlRequestInterceptor(new RequestFilter(document, remotePage, m_profile));
    m_page = new DocumentPage(m_profile, this, remotePage);
    QWebEngineSettings *s = m_page->settings();
    s->setFontSize(QWebEngineSettings::DefaultFontSize, 16);
    s->setFontSize(QWebEngineSettings::DefaultFixedFontSize, 14);
    s->setDefaultTextEncoding(QStringLiteral("utf-8"));
    s->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    s->setAttribute(QWebEngineSettings::JavascriptEnabled, remotePage);
    s->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, true);
    // A load that fails leaves the page empty rather than showing the engine's own error text.
    s->setAttribute(QWebEngineSettings::ErrorPageEnabled, false);
    s->setAttribute(QWebEngineSettings::PrintElementBackgrounds,
        !QmDefaults::standard().boolValue(QStringLiteral("EmailNoBackground")));

    connect(m_page, &QWebEnginePage::loadFinished, this, [this](bool ok) {
        if (!ok) {
            qmLog().warning(QStringLiteral("qmWebToPDF: Load failed: the page did not load"));
            m_pendingReason = vel::lcText(QStringLiteral("The page did not load."));
            extractPDFAndFinish();
            return;
        }
        if (m_imageCheckTimer)
            return; // a later load of the same page (a fragment, say) checks nothing new
        qmLog().debug(QStringLiteral("qmWebToPDF: Page finished loading"));
        m_imageCheckTimer = new QTimer(this);
        connect(m_imageCheckTimer, &QTimer::timeout, this, &qmWebToPDF::checkImagesLoaded);
        m_imageCheckTimer->start(int(imageCheckInterval * 1000));
    });
    m_timeout = new QTimer(this);
    m_timeout->setSingleShot(true);
    connect(m_timeout, &QTimer::timeout, this, &qmWebToPDF::finishWithTimeout);
    m_timeout->start(int(timeoutSeconds * 1000));
    m_page->load(document);
}

void qmWebToPDF::checkImagesLoaded()
{
    if (m_isFinished || !m_page)
        return;
    // The application's own script world runs even with the page's scripts off.
    QPointer<qmWebToPDF> self(this);
    m_page->runJavaScript(
        QString::fromLatin1(kImageScript), QWebEngineScript::ApplicationWorld, [self](const QVariant &value) {
            if (!self || self->m_isFinished)
                return;
            const QStringList parts = value.toString().split(QLatin1Char(':'), Qt::SkipEmptyParts);
            bool ok1 = false, ok2 = false;
            const int total = parts.size() == 2 ? parts[0].toInt(&ok1) : 0;
            const int loaded = parts.size() == 2 ? parts[1].toInt(&ok2) : 0;
            if (value.typeId() != QMetaType::QString || !ok1 || !ok2) {
                qmLog().debug(
                    QStringLiteral("qmWebToPDF: Could not check images, will finish on next check"));
                return;
            }
            qmLog().debug(QStringLiteral("qmWebToPDF: Images loaded %1/%2").arg(loaded).arg(total));
            if (total == 0 || loaded >= total) {
                qmLog().info(QStringLiteral("qmWebToPDF: All %1 images loaded").arg(total));
                self->extractPDFAndFinish();
            }
        });
}

void qmWebToPDF::finishWithTimeout()
{
    qmLog().warning(
        QStringLiteral("qmWebToPDF: Timeout reached after %1 seconds").arg(timeoutSeconds, 0, 'f', 1));
    m_pendingReason = vel::lcText(QStringLiteral("The page did not finish loading in time."));
    extractPDFAndFinish();
}

void qmWebToPDF::extractPDFAndFinish()
{
    if (m_isFinished) {
        qmLog().debug(QStringLiteral("qmWebToPDF: extractPDFAndFinish called but already finished"));
        return;
    }
    m_isFinished = true;
    if (m_imageCheckTimer)
        m_imageCheckTimer->stop();
    if (m_timeout)
        m_timeout->stop();
    if (!m_page) {
        finished(std::nullopt);
        return;
    }
    // A blank page made from a page that did not load would be taken for the document.
    QPointer<qmWebToPDF> self(this);
    m_page->runJavaScript(QString::fromLatin1(kShowsSomethingScript) + (m_remotePage ? QStringLiteral("(true)") : QStringLiteral("(false)")),
        QWebEngineScript::ApplicationWorld, [self](const QVariant &value) {
            if (!self || !self->m_page)
                return;
            if (value.toString() != QLatin1String("1")) {
                qmLog().warning(QStringLiteral("qmWebToPDF: No PDF made, the page shows nothing: ") + self->m_pendingReason);
                self->m_failureReason = self->m_pendingReason;
                self->finished(std::nullopt);
                return;
            }
            self->printToPdf();
        });
}

void qmWebToPDF::printToPdf()
{
    m_page->settings()->setAttribute(QWebEngineSettings::JavascriptEnabled, false);
    const QPageLayout layout(
        QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(20, 10, 10, 10), QPageLayout::Millimeter);
    QPointer<qmWebToPDF> self(this);
    m_page->printToPdf(
        [self](const QByteArray &pdf) {
            if (!self)
                return;
            qmLog().info(QStringLiteral("qmWebToPDF: PDF created successfully (%1 bytes)").arg(pdf.size()));
            self->finished(pdf.isEmpty() ? std::nullopt : std::optional<QByteArray>(pdf));
        },
        layout);
}

void qmWebToPDF::finished(std::optional<QByteArray> data)
{
    auto done = std::move(m_done);
    m_done = nullptr;
    // The page is released later: this may run inside one of its callbacks.
    QTimer::singleShot(0, this, [this] { stopAndCleanUp(); });
    if (done)
        done(std::move(data));
}

void qmWebToPDF::stopAndCleanUp()
{
    if (m_imageCheckTimer) {
        m_imageCheckTimer->stop();
        m_imageCheckTimer->deleteLater();
        m_imageCheckTimer = nullptr;
    }
    if (m_timeout) {
        m_timeout->stop();
        m_timeout->deleteLater();
        m_timeout = nullptr;
    }
    if (m_page) {
        m_page->disconnect(this);
        m_page->triggerAction(QWebEnginePage::Stop);
        delete m_page; // before its profile
        m_page = nullptr;
    }
    if (m_profile) {
        delete m_profile;
        m_profile = nullptr;
    }
    if (!m_tempFile.isEmpty()) {
        QFile::remove(m_tempFile);
        m_tempFile.clear();
    }
}

// Its meta-object code stays in this file, so that a program linking the library's other objects
// does not need the web engine.
#include "moc_qmWebToPDF.cpp"
