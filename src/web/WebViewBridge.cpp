#include "web/WebViewBridge.h"

#include "foundation/QmLogger.h"
#include "foundation/QmOperationQueue.h"

#include <QRegularExpression>

#include <exception>

struct WebViewBridge::Shared {
    Evaluator evaluator;
};

namespace
{
QString shortDescription(const QString &text)
{
    return text.size() > 80 ? text.left(80) + QStringLiteral("...") : text;
}
} // namespace

WebViewBridge::WebViewBridge(Evaluator evaluator, OriginTest originTest)
    : m_shared(std::make_shared<Shared>()), m_originTest(std::move(originTest))
{
    m_shared->evaluator = std::move(evaluator);
}

WebViewBridge::~WebViewBridge()
{
    qmLog().debug(QStringLiteral("#deinit WebViewBridge"));
    m_shared->evaluator = {};
}

void WebViewBridge::clearWebView()
{
    m_shared->evaluator = {};
}

void WebViewBridge::setEvaluator(Evaluator evaluator)
{
    m_shared->evaluator = std::move(evaluator);
}

void WebViewBridge::_on(const QString &name, Handler handler)
{
    qmLog().debug(QStringLiteral("Handler on %1 %2").arg(name).arg(m_handlers.size()));
    m_handlers.insert(name, std::move(handler));
}

QString WebViewBridge::eventScript(const QString &name, const std::optional<QString> &value)
{
    return QStringLiteral("try { window.qmAppInterface('") + name + QStringLiteral("', ")
        + value.value_or(QStringLiteral("null")) + QStringLiteral(") } catch (e) { console.error(e) }");
}

void WebViewBridge::_emit(const QString &name, const std::optional<QString> &value)
{
    static const QRegularExpression identifier(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
    if (!identifier.match(name).hasMatch()) {
        qmLog().warning(QStringLiteral("#bridge #client refused event name ") + name);
        return;
    }
    qmLog().debug(QStringLiteral("#bridge #client emit ") + name + QStringLiteral(" => ")
        + (value ? shortDescription(*value) : QStringLiteral("nil")));
    const QString script = eventScript(name, value);
    if (m_ready) {
        _js(script);
    } else {
        qmLog().debug(QStringLiteral("#bridge #client before bridge ready: ") + name);
        m_beforeReady.append(script);
    }
}

void WebViewBridge::_js(const QString &script)
{
    std::weak_ptr<Shared> weak = m_shared;
    qmRunOnMainThread([weak, script] {
        const auto shared = weak.lock();
        if (shared && shared->evaluator)
            shared->evaluator(script);
    });
}

void WebViewBridge::receive(const QVariant &body, const QUrl &origin)
{
    if (m_originTest && !m_originTest(origin)) {
        qmLog().warning(QStringLiteral("#bridge #server dropped a message from ") + origin.toDisplayString());
        return;
    }
    const bool wasReady = m_ready;
    m_ready = true;
    // Runs however the message ends below.
    struct Flush {
        WebViewBridge *bridge;
        bool wasReady;
        ~Flush()
        {
            if (wasReady || bridge->m_beforeReady.isEmpty())
                return;
            qmLog().debug(QStringLiteral("#bridge #server Dump before bridge queue"));
            const QList<QString> held = std::exchange(bridge->m_beforeReady, {});
            for (const QString &script : held)
                bridge->_js(script);
        }
    } flush { this, wasReady };

    const QVariantMap map = body.toMap();
    if (body.metaType().id() != QMetaType::QVariantMap || map.value(QStringLiteral("name")).metaType().id() != QMetaType::QString) {
        qmLog().warning(QStringLiteral("#bridge #server Did not receive correct data ") + shortDescription(body.toString()));
        return;
    }
    const QString name = map.value(QStringLiteral("name")).toString();
    const auto handler = m_handlers.constFind(name);
    if (handler == m_handlers.constEnd()) {
        qmLog().warning(QStringLiteral("#bridge #server No server-side handler for command '") + name + QLatin1Char('\''));
        return;
    }
    const QVariant raw = map.value(QStringLiteral("value"));
    const std::optional<QString> value
        = raw.metaType().id() == QMetaType::QString ? std::optional<QString>(raw.toString()) : std::nullopt;
    try {
        const Handler h = *handler; // a handler may register others
        h(value);
    } catch (const std::exception &e) {
        const auto *qm = dynamic_cast<const QmError *>(&e);
        qmLog().warning(QStringLiteral("#bridge #server Some problem inside task '") + name + QStringLiteral("': ")
            + (qm ? qm->message() : QString::fromUtf8(e.what())));
    }
}
