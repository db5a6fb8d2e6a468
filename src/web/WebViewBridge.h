#pragma once

// The script bridge of one web view, without the web engine: the page posts commands
// ({"name": text, "value": JSON text}) that reach the handler registered for the name; native code
// sends events by evaluating "window.qmAppInterface('<name>', <JSON>)" in the page (inside
// try/catch, so a page without the function logs and goes on).
//
// Events sent before the page's first message are held, oldest first, and sent after that first
// message has been handled: events its handler emits are scheduled first. The first message
// releases them even when it is malformed or names no handler (else a page whose first message
// was wrong would never get the held events). The bridge stays ready for its life.
//
// Messages are accepted only from the page's own origin (the adapter hands the origin of the page
// that posted): anything else is dropped without a trace in the bridge's state, so a foreign page
// that got into a frame or a navigation cannot drive the native side.
//
// Threads: GUI thread only. Every evaluation is queued to the GUI thread's event loop in
// scheduling order; without an evaluator (the web view is gone) scripts are dropped.

#include "web/BridgeRecords.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>

class WebViewBridge
{
public:
    using Handler = std::function<void(const std::optional<QString> &value)>;
    using Evaluator = std::function<void(const QString &script)>;
    using OriginTest = std::function<bool(const QUrl &origin)>;

    // originTest: whether a message from a page of that origin is accepted (none: every origin).
    explicit WebViewBridge(Evaluator evaluator = {}, OriginTest originTest = {});
    ~WebViewBridge();
    WebViewBridge(const WebViewBridge &) = delete;
    WebViewBridge &operator=(const WebViewBridge &) = delete;

    // The web view went: later scripts are dropped.
    void clearWebView();
    void setEvaluator(Evaluator evaluator);

    void _on(const QString &name, Handler handler);
    // Decodes the value into Record first; a decoding error goes back to the bridge (logged).
    template <typename Record> void on(const QString &name, std::function<void(const Record &)> work)
    {
        _on(name, [work = std::move(work)](const std::optional<QString> &value) { work(decodeJSONText<Record>(value)); });
    }
    bool hasHandler(const QString &name) const { return m_handlers.contains(name); }

    // Sends an event; no value sends null. The name must be a plain identifier (ours, never the page's).
    void _emit(const QString &name, const std::optional<QString> &value = std::nullopt);
    template <typename Record> void emit(const QString &name, const Record &record)
    {
        _emit(name, encodeJSONText(record));
    }
    // Evaluates a script in the page, queued.
    void _js(const QString &script);

    static QString eventScript(const QString &name, const std::optional<QString> &value);

    // A message posted by the page: body as the engine delivered it (an object with "name" and
    // "value"), from a page of `origin`.
    void receive(const QVariant &body, const QUrl &origin = {});

    bool isReady() const { return m_ready; }
    int heldCount() const { return int(m_beforeReady.size()); }

private:
    struct Shared;
    std::shared_ptr<Shared> m_shared;
    QHash<QString, Handler> m_handlers;
    OriginTest m_originTest;
    bool m_ready = false;
    QList<QString> m_beforeReady;
};
