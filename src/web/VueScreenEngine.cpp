#include "web/VueScreenEngine.h"

#include "foundation/QmLogger.h"
#include "foundation/QmURL.h"
#include "platform/webview/QmWebEngine.h"
#include "web/VueBaseScreen.h"

namespace
{
// A page's request on a private scheme as the router sees it.
class EngineTask : public AppRESTTask
{
public:
    EngineTask(std::shared_ptr<QmWebRequest> request, QUrl url) : m_request(std::move(request)), m_url(std::move(url)) { }
    QByteArray method() const override { return m_request->method(); }
    QUrl url() const override { return m_url; }
    std::optional<QByteArray> body() const override { return std::nullopt; } // scheme jobs carry none
    void reply(int, const Headers &headers, const QByteArray &data) override
    {
        QByteArray type = "application/octet-stream";
        for (const auto &[name, value] : headers)
            if (name == "Content-Type")
                type = value;
        m_request->reply(type, data);
    }
    void fail(int status, const QString &) override { m_request->fail(status); }

private:
    std::shared_ptr<QmWebRequest> m_request;
    QUrl m_url;
};
} // namespace

VueScreenEngine::VueScreenEngine(VueBaseScreen *screen, QString contentFolder, QObject *parent)
    : QObject(parent), m_screen(screen)
{
    openExternally = [](const QUrl &url) { openURL(url.toString(QUrl::FullyEncoded)); };
    QmWebEngineHandlers h;
    h.contentFolder = contentFolder.isEmpty() ? qmWebContentFolder() : contentFolder;
    if (h.contentFolder.isEmpty())
        qmLog().error(QStringLiteral("WebContent not found"));
    h.devOrigin = screen->usesDevOrigin();
    QPointer<VueBaseScreen> weak = screen;
    h.rest = [weak](std::shared_ptr<QmWebRequest> request, const QUrl &url) {
        if (!weak || weak->didPerformCleanup()) {
            request->fail(404);
            return;
        }
        auto task = std::make_shared<EngineTask>(request, url);
        QPointer<VueBaseScreen> screen = weak;
        const AppRESTTask *key = task.get();
        request->gone = [screen, key] {
            if (screen)
                screen->rest()->stop(key);
        };
        weak->rest()->start(task);
    };
    h.message = [weak](const QVariant &body, const QUrl &origin) {
        if (weak && weak->bridge())
            weak->bridge()->receive(body, origin);
    };
    h.openExternally = [this](const QUrl &url) {
        if (openExternally)
            openExternally(url);
    };
    h.chooseFiles = [this](bool multiple, const QStringList &accept) {
        return chooseFiles ? chooseFiles(multiple, accept) : QStringList();
    };
    m_host = std::make_unique<QmWebEngineHost>(h);
    QmWebEngineHost *host = m_host.get();
    if (screen->bridge())
        screen->bridge()->setEvaluator([host](const QString &script) { host->runJavaScript(script); });
}

VueScreenEngine::~VueScreenEngine()
{
    if (m_screen && m_screen->bridge())
        m_screen->bridge()->clearWebView();
}

void VueScreenEngine::loadStartPage()
{
    if (!m_screen)
        return;
    m_host->load(m_screen->startURL());
}
