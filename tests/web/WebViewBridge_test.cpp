/*
 * Tests the message channel between page and native code with a recorder in place of the page.
 * Events wait inside the bridge until a first message arrives from an accepted origin; from then
 * on they become scripts, which run from the event loop. That is why the tests call settle()
 * before they look at the scripts.
 */
#include "web/WebViewBridge.h"

#include "TestSupport.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

namespace
{
// An absent value leaves the key out altogether, instead of storing an invalid one.
QVariantMap message(const QString &name, const QVariant &value = {})
{
    QVariantMap m { { "name", name } };
    if (value.isValid())
        m.insert("value", value);
    return m;
}

// The bridge's callback captures this, so a Page must stay where it was created. scripts is
// declared before the bridge and therefore outlives it.
struct Page {
    QStringList scripts;
    WebViewBridge bridge { [this](const QString &s) { scripts << s; },
        [](const QUrl &origin) { return origin.scheme() == "app-http"; } };
    const QUrl origin { "app-http://localhost:8080/index.html" };
    void settle() { QCoreApplication::processEvents(); }
};
} // namespace

TEST(WebViewBridge, ReadyHandlersEventsArriveBeforeTheHeldOnes)
{
    Page page;
    page.bridge._emit("updateEnv", R"({"a":1})");
    page.bridge._emit("updatesAvailable");
    EXPECT_EQ(page.bridge.heldCount(), 2);
    // This handler runs inside receive(), before the held events are released. Events emitted in
    // the order env, available, history thus reach the page as history, env, available.
    page.bridge._on("ready", [&](const std::optional<QString> &) { page.bridge._emit("updateHistory", R"({"id":"x"})"); });
    page.bridge.receive(message("ready", R"({"version":1,"app":"w"})"), page.origin);
    page.settle();
    ASSERT_EQ(page.scripts.size(), 3);
    EXPECT_TRUE(page.scripts[0].contains("'updateHistory'"));
    EXPECT_TRUE(page.scripts[1].contains("'updateEnv'"));
    EXPECT_TRUE(page.scripts[2].contains("window.qmAppInterface('updatesAvailable', null)"));
    // Ready for good: later events go out at once.
    page.bridge._emit("updatesAvailable");
    page.settle();
    EXPECT_EQ(page.scripts.size(), 4);
}

TEST(WebViewBridge, AMalformedFirstMessageStillReleasesTheHeldEvents)
{
    // Not a map, a map without a name, and a name nobody handles. Each still shows that the page
    // is running, and holding on to the events would leave it waiting for good.
    const QVariant firsts[] = { QVariant("just text"), QVariant(QVariantMap { { "value", "{}" } }),
        QVariant(message("noSuchCommand", "{}")) };
    for (const QVariant &first : firsts) {
        // A bridge stays ready once it is, so each case needs a new one.
        Page page;
        page.bridge._emit("updateEnv", "{}");
        page.bridge.receive(first, page.origin);
        page.settle();
        EXPECT_TRUE(page.bridge.isReady());
        EXPECT_EQ(page.scripts.size(), 1) << first.toString().toStdString();
    }
}

TEST(WebViewBridge, NonTextValuesReachTheHandlerAsNoValue)
{
    Page page;
    // Starts with a text, so that an empty result proves the handler was called with no value.
    std::optional<QString> seen = QString("unset");
    int calls = 0;
    page.bridge._on("selectTreeItem", [&](const std::optional<QString> &v) {
        seen = v;
        ++calls;
    });
    page.bridge.receive(message("selectTreeItem", QVariantMap { { "id", "x" } }), page.origin);
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(seen.has_value());
    page.bridge.receive(message("selectTreeItem", 42), page.origin);
    EXPECT_FALSE(seen.has_value());

    // A typed handler refuses a missing value; the bridge logs and carries on.
    int typed = 0;
    // The map in the first message is not JSON text, so the typed handler is skipped; the second
    // message parses and brings the count to 1.
    page.bridge.on<BridgeOnReadyInfo>("ready", [&](const BridgeOnReadyInfo &) { ++typed; });
    page.bridge.receive(message("ready", QVariantMap { { "version", 1 } }), page.origin);
    page.bridge.receive(message("ready", R"({"version":2,"app":"w"})"), page.origin);
    EXPECT_EQ(typed, 1);
}

TEST(WebViewBridge, MessagesOfAForeignOriginAreDropped)
{
    Page page;
    page.bridge._emit("updateEnv", "{}");
    int calls = 0;
    page.bridge._on("openUrl", [&](const std::optional<QString> &) { ++calls; });
    // The first origin has the right host but the wrong scheme, the last is an empty URL. Besides
    // not reaching the handler, such messages must not release the held event.
    for (const char *origin : { "http://localhost:9999/", "https://example.com/", "file:///tmp/x.html", "" })
        page.bridge.receive(message("openUrl", R"({"url":"file:///etc/passwd"})"), QUrl(origin));
    page.settle();
    EXPECT_EQ(calls, 0);
    EXPECT_FALSE(page.bridge.isReady());
    EXPECT_TRUE(page.scripts.isEmpty());
}

TEST(WebViewBridge, ScriptsAfterTheViewWentAreDropped)
{
    Page page;
    // No handler exists for "x", but the message makes the bridge ready. Otherwise the event would
    // merely be held and the empty list would prove nothing.
    page.bridge.receive(message("x"), page.origin);
    page.bridge._emit("a");
    // Comes after the event was accepted but before the event loop could run its script.
    page.bridge.clearWebView();
    page.settle();
    EXPECT_TRUE(page.scripts.isEmpty());
}

TEST(WebViewBridge, EventNamesMustBeIdentifiers)
{
    Page page;
    page.bridge.receive(message("x"), page.origin);
    // The name is placed between single quotes in the script, so a quote inside it would end the
    // string and run the rest as code. The event is dropped, not escaped.
    page.bridge._emit("a'); alert(1); ('");
    page.settle();
    EXPECT_TRUE(page.scripts.isEmpty());
}
