/*
 * Joins a web view to the native side: the screen owns the bridge, the REST router, the plugins
 * and the set of changed uids. Requests sent as the bridge's rest command pass through
 * handleRestCommand to the router, and a BridgeRestTask sends the answer back as an event. Record
 * notifications fill the changed set and lead to updatesAvailable; takeChanged then empties the
 * set for its caller. performCleanup takes it all down once and leaves m_bridge null, so code that
 * may run later tests the bridge first.
 */
#include "web/VueBaseScreen.h"

#include "foundation/QmDebouncer.h"
#include "foundation/QmDefaults.h"
#include "foundation/QmJSON.h"
#include "foundation/QmLogger.h"
#include "foundation/QmNotificationNames.h"
#include "foundation/QmNotificationObserver.h"
#include "foundation/QmOperationQueue.h"
#include "library/ZEBelvoraLibrary.h"
#include "model/DeviceIdentity.h"
#include "platform/webview/QmWebPolicy.h"
#include "web/PluginBridge.h"
#include "web/PluginEnv.h"
#include "web/PluginFiles.h"
#include "web/PluginTree.h"

#include <QPointer>

namespace
{

// A request that came over the bridge's "rest" command (those with a body or answer headers the
// web engine's scheme jobs cannot carry); answered by the event "restResult".
class BridgeRestTask : public AppRESTTask
{
public:
    BridgeRestTask(VueBaseScreen *screen, QString id, QByteArray method, QUrl url, std::optional<QByteArray> body)
        : m_screen(screen), m_id(std::move(id)), m_method(std::move(method)), m_url(std::move(url)),
          m_body(std::move(body))
    {
    }
    QByteArray method() const override { return m_method; }
    QUrl url() const override { return m_url; }
    std::optional<QByteArray> body() const override { return m_body; }
    // Of the headers only Content-Type and x-app-filename reach the page; their names are compared
    // exactly. The bytes travel as Base64, because the event carries text.
    void reply(int status, const Headers &headers, const QByteArray &data) override
    {
        QString type, fileName;
        for (const auto &[name, value] : headers) {
            if (name == "Content-Type")
                type = QString::fromUtf8(value);
            else if (name == "x-app-filename")
                fileName = QString::fromUtf8(value);
        }
        send({ { QStringLiteral("id"), m_id }, { QStringLiteral("status"), qint64(status) },
            { QStringLiteral("type"), type }, { QStringLiteral("fileName"), fileName },
            { QStringLiteral("body"), QString::fromLatin1(data.toBase64()) } });
    }
    void fail(int status, const QString &message) override
    {
        send({ { QStringLiteral("id"), m_id }, { QStringLiteral("status"), qint64(status) },
            { QStringLiteral("error"), message } });
    }

private:
    void send(const QVariantMap &result)
    {
        // The block takes a copy of the pointer and not this, since it may run after the task is
        // gone. If the screen has been destroyed or cleaned up by then, the answer is dropped.
        QPointer<VueBaseScreen> screen = m_screen;
        qmRunOnMainThread([screen, result] {
            if (screen && screen->bridge())
                screen->bridge()->_emit(QStringLiteral("restResult"), qmBridgePrettyText(result));
        });
    }

    QPointer<VueBaseScreen> m_screen;
    QString m_id;
    QByteArray m_method;
    QUrl m_url;
    std::optional<QByteArray> m_body;
};

} // namespace

VueBaseScreen::VueBaseScreen(std::weak_ptr<ZEBelvoraLibrary> library, QmDefaults *defaults, QObject *parent)
    : QObject(parent), m_library(std::move(library)), m_defaults(defaults),
      m_rest(std::make_unique<AppRESTHandler>()),
      m_observer(std::make_unique<QmNotificationObserver>(QStringLiteral("vue-view"))),
      m_debounceChanges(std::make_unique<QmDebouncer>(0.1))
{
    const bool dev = usesDevOrigin();
    m_bridge = std::make_unique<WebViewBridge>(
        WebViewBridge::Evaluator(), [dev](const QUrl &origin) { return qmIsWebAppOrigin(origin, dev); });
}

VueBaseScreen::~VueBaseScreen()
{
    qmLog().debug(QStringLiteral("#deinit #web ") + QString::fromLatin1(metaObject()->className()));
    // A subclass's clean-up has run in its own destructor; this covers the base.
    VueBaseScreen::performCleanup();
}

QmDefaults &VueBaseScreen::defaults() const
{
    return m_defaults ? *m_defaults : QmDefaults::standard();
}

bool VueBaseScreen::usesDevOrigin() const
{
    return defaults().webappUseLocalhost();
}

QUrl VueBaseScreen::startURL() const
{
    QUrl url = usesDevOrigin() ? qmWebAppDevStartURL() : qmWebAppStartURL();
    const QString r = route();
    // setFragment adds the # itself, so a route #/list is passed as /list.
    if (r.startsWith(QLatin1Char('#')))
        url.setFragment(r.mid(1));
    return url;
}

std::shared_ptr<ZEBelvoraLibrary> VueBaseScreen::library() const
{
    // The screen's own library wins while it lives; after that the current one is answered, so two
    // calls need not give the same library.
    if (auto own = m_library.lock())
        return own;
    return currentLibrary();
}

void VueBaseScreen::setupWebView()
{
    qmLog().debug(QStringLiteral("#web setupWebView-base"));
    m_pm.setupPlugin(std::make_shared<PluginBridge>(this));
    m_pm.setupPlugin(std::make_shared<PluginFiles>(this));
    m_pm.setupPlugin(std::make_shared<PluginEnv>(this));
    m_pm.setupPlugin(std::make_shared<PluginTree>(this));
    // Capturing this relies on the screen owning the bridge and dropping it in performCleanup.
    if (m_bridge)
        m_bridge->_on(QStringLiteral("rest"), [this](const std::optional<QString> &value) { handleRestCommand(value); });

    QPointer<VueBaseScreen> self = this;
    m_observer->addObserver(qm_didUpdateRecords, this, [self](const QmNotification &n) {
        if (!self)
            return;
        const QVariant uids = n.userInfo.value(QStringLiteral("uids"));
        if (uids.metaType().id() != QMetaType::QStringList && uids.metaType().id() != QMetaType::QVariantList)
            return;
        QStringList list;
        // One entry that is not a string discards the whole notification, as nothing is recorded
        // before the loop has ended.
        for (const QVariant &u : uids.toList()) {
            if (u.metaType().id() != QMetaType::QString)
                return;
            list << u.toString();
        }
        if (list.isEmpty())
            return;
        qmLog().debug(QStringLiteral("#web NeedUpdateContent: %1 uids").arg(list.size()));
        // The uids go in before the event is asked for, so a page that reacts to it finds them.
        self->addChanged(list);
        self->emitUpdatesAvailable();
    });
}

void VueBaseScreen::emitUpdatesAvailable()
{
    QPointer<VueBaseScreen> self = this;
    // The debouncer may run this later, so the screen and its bridge are tested again.
    m_debounceChanges->call([self] {
        if (self && self->bridge())
            self->bridge()->_emit(QStringLiteral("updatesAvailable"));
    });
}

void VueBaseScreen::setupViewVisible()
{
    qmLog().debug(QStringLiteral("#web setupViewVisible"));
    if (m_bridge)
        m_bridge->emit(QStringLiteral("ready"), NativeInfo { QStringLiteral("1"), QStringLiteral("1"), deviceId(defaults()) });
}

void VueBaseScreen::handleRestCommand(const std::optional<QString> &value)
{
    const QVariantMap request = qmBridgeParseObject(value);
    const QString id = request.value(QStringLiteral("id")).toString();
    const QString path = request.value(QStringLiteral("path")).toString();
    const QByteArray method = request.value(QStringLiteral("method")).toString().toUpper().toLatin1();
    // This error is thrown to the bridge and not sent as restResult: without an id the page could
    // not match such an answer to its request.
    if (id.isEmpty() || !path.startsWith(QLatin1Char('/')))
        throw BridgError(QStringLiteral("Decoding error: a rest command needs an id and a path"));
    QUrl url(QStringLiteral("app-rest://localhost"));
    // Split at the first question mark, since setPath would encode it as part of the path:
    // /export?name=a.txt gives path /export and query name=a.txt.
    const qsizetype q = path.indexOf(QLatin1Char('?'));
    url.setPath(q < 0 ? path : path.left(q), QUrl::TolerantMode);
    if (q >= 0)
        url.setQuery(path.mid(q + 1));
    std::optional<QByteArray> body;
    const QVariant b = request.value(QStringLiteral("body"));
    // A field that is not a string leaves the body without a value, which is not the same as a
    // body of zero bytes.
    if (b.metaType().id() == QMetaType::QString)
        body = QByteArray::fromBase64(b.toString().toLatin1());
    m_rest->start(std::make_shared<BridgeRestTask>(this, id, method, url, body));
}

void VueBaseScreen::addChanged(const QStringList &uids)
{
    QMutexLocker lock(&m_changedLock);
    for (const QString &u : uids)
        m_changed.insert(u);
}

QStringList VueBaseScreen::takeChanged()
{
    // Copy and clear share one lock, so a uid added meanwhile lands in this take or the next and
    // is not lost.
    QMutexLocker lock(&m_changedLock);
    QStringList out(m_changed.begin(), m_changed.end());
    m_changed.clear();
    return out;
}

// Returned uids merge with those added since, duplicates counting once; no event is sent.
void VueBaseScreen::putBackChanged(const QStringList &uids)
{
    addChanged(uids);
}

int VueBaseScreen::changedCount() const
{
    QMutexLocker lock(&m_changedLock);
    return int(m_changed.size());
}

void VueBaseScreen::performCleanup()
{
    if (m_didPerformCleanup)
        return;
    // Set before the work starts, so a call made during it, or the later one from the destructor,
    // returns at once.
    m_didPerformCleanup = true;
    qmLog().debug(QStringLiteral("#web performCleanup ") + QString::fromLatin1(metaObject()->className()));
    if (m_bridge) {
        m_bridge->clearWebView();
        m_bridge.reset();
    }
    m_observer->removeObservers();
    // Works are cancelled while the plugins are still attached; after removeAll they would find no
    // context.
    m_rest->cancelAll();
    m_pm.removeAll();
    {
        QMutexLocker lock(&m_changedLock);
        m_changed.clear();
    }
    qmLog().debug(QStringLiteral("#web performCleanup complete"));
}
