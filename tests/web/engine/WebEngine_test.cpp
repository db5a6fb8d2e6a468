/*
 * Runs the built web app in a real web engine against the native side. The Engine fixture puts
 * counters around the native handlers and records links meant for the desktop, so tests can see
 * both ends of a call. Nearly everything here is asynchronous: page state is read by running
 * scripts and polled with a time limit. A VueScreenEngine works on the screen it is given and is
 * destroyed before it.
 */
#include "platform/webview/QmWebEngine.h"
#include "web/VueBaseScreen.h"
#include "web/VueScreenEngine.h"
#include "web/ZEHistoryWebViewController.h"

#include "SyncHarness.h"
#include "model/DocumentSchema.h"
#include "platform/objectstore/QmManagedObjectContext.h"

#include "TestSupport.h"
#include "foundation/QmDefaults.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTimer>
#include <QWebEnginePage>

#include <atomic>

#include <gtest/gtest.h>

namespace
{

// Turns the asynchronous runJavaScript() into a call that waits for the value of the script's last
// expression. After 10 seconds without an answer it returns an invalid QVariant, which reads as an
// empty string or 0.
QVariant evaluate(QWebEnginePage *page, const QString &script)
{
    // Shared: a late answer must not write into a finished call.
    auto answer = std::make_shared<std::pair<bool, QVariant>>();
    page->runJavaScript(script, [answer](const QVariant &v) { *answer = { true, v }; });
    testsupport::waitUntil([answer] { return answer->first; }, 10000);
    return answer->second;
}

class Engine : public ::testing::Test
{
protected:
    void SetUp() override
    {
        defaults = std::make_unique<QmDefaults>(tmp.filePath("defaults.ini"));
        screen = std::make_unique<VueBaseScreen>(std::weak_ptr<ZEBelvoraLibrary>(), defaults.get());
        // The bridge and the REST handlers are used right after this call, and the counters are in
        // place before the engine is created, so no request of the page is missed.
        screen->setupWebView();
        screen->bridge()->_on("ready", [this](const std::optional<QString> &) { ++readyCommands; });
        const QString keys[] = { "GET_/dashboard", "GET_/env", "GET_/all" };
        for (int i = 0; i < 3; ++i) {
            // Fetched before add() puts the wrapper under the same key; fetched later, the wrapper
            // would call itself. i is captured by value because the loop variable is gone when
            // requests arrive.
            auto original = screen->rest()->work(keys[i]);
            screen->rest()->add(keys[i], [this, i, original](const std::shared_ptr<AppRESTOperation> &op) {
                ++requests[i];
                original(op);
            });
        }
        engine = std::make_unique<VueScreenEngine>(screen.get());
        // Records the address instead of starting a browser on the test machine.
        engine->openExternally = [this](const QUrl &url) { external << url.toString(); };
    }
    void TearDown() override
    {
        // The engine was given a plain pointer to the screen, so it has to go first.
        engine.reset();
        screen.reset();
    }
    bool loaded()
    {
        // Shared with the callback like the answer in evaluate(). The local context object also
        // ends the connection when this function returns, so a later load does not report here.
        auto result = std::make_shared<std::pair<bool, bool>>(false, false);
        QObject context;
        // Connected before the load starts, so that a quick finish is not missed.
        QObject::connect(engine->host()->page(), &QWebEnginePage::loadFinished, &context,
            [result](bool ok) { *result = { true, ok }; });
        engine->loadStartPage();
        return testsupport::waitUntil([result] { return result->first; }, 30000) && result->second;
    }

    testsupport::TempFolder tmp;
    std::unique_ptr<QmDefaults> defaults;
    std::unique_ptr<VueBaseScreen> screen;
    std::unique_ptr<VueScreenEngine> engine;
    // Atomic, so the counts stay correct if a handler runs outside the main thread.
    std::atomic<int> requests[3] { 0, 0, 0 };
    int readyCommands = 0;
    QStringList external;
};

} // namespace

TEST_F(Engine, TheBuiltAppLoadsAndTalksToTheNativeSide)
{
    // Without the built web content there is nothing to test, and a missing setting should fail
    // here with a clear cause instead of at the load.
    ASSERT_FALSE(qgetenv("BELVORA_WEBCONTENT").isEmpty());
    screen->setupViewVisible(); // "ready" is held until the page speaks
    ASSERT_TRUE(loaded());
    EXPECT_EQ(engine->host()->page()->url().scheme(), "app-http");
    ASSERT_TRUE(testsupport::waitUntil([&] { return readyCommands > 0; }, 20000)) << "the page sent no ready";
    ASSERT_TRUE(testsupport::waitUntil([&] { return requests[0] > 0 && requests[1] > 0; }, 20000))
        << "GET_/dashboard " << requests[0] << ", GET_/env " << requests[1];
    EXPECT_EQ(requests[2], 0); // the dashboard asks for its own records only
    EXPECT_TRUE(screen->bridge()->isReady());

    BridgeEmitDashboardSelectionChangedInfo selection;
    // The tags are there on purpose: they must show up as characters in the heading and must not
    // create a b element.
    selection.title = "Quarter <b>3</b>";
    screen->bridge()->emit("dashboardSelectionChanged", selection);
    QWebEnginePage *page = engine->host()->page();
    // The page redraws some time after the event, and the heading may not exist yet; the script
    // returns an empty text until then.
    EXPECT_TRUE(testsupport::waitUntil(
        [&] { return evaluate(page, "document.querySelector('h1') ? document.querySelector('h1').textContent : ''").toString().contains("Quarter <b>3</b>"); },
        20000));
    EXPECT_EQ(evaluate(page, "document.querySelectorAll('h1 b').length").toInt(), 0); // text, not markup

    EXPECT_EQ(evaluate(page, "typeof window.qmAppInterface").toString(), "function");
}

TEST_F(Engine, NavigationsLeaveTheAppOnlyThroughTheDesktopOpener)
{
    ASSERT_TRUE(loaded());
    QWebEnginePage *page = engine->host()->page();
    const QUrl start = page->url();
    // Only the https address of another site goes to the desktop, and even then the page stays
    // where it is. The app's own scheme with a different port is refused like the rest.
    const struct {
        const char *url;
        bool external;
    } cases[] = {
        { "http://localhost:9999/", false },
        { "file:///etc/passwd", false },
        { "data:text/html,<p>x</p>", false },
        { "javascript:void(0)", false },
        { "app-http://localhost:9999/index.html", false },
        { "https://example.com/page", true },
    };
    for (const auto &c : cases) {
        external.clear();
        // The closing "; 1" gives the script a simple number as its result instead of the assigned
        // address.
        evaluate(page, QStringLiteral("window.location.href = %1; 1").arg(QString::fromLatin1("'") + c.url + "'"));
        QEventLoop loop;
        // A refused navigation leaves nothing to wait for, so the page gets a fixed 400 ms in
        // which a wrong one could happen.
        QTimer::singleShot(400, &loop, &QEventLoop::quit);
        loop.exec();
        EXPECT_EQ(page->url(), start) << c.url;
        EXPECT_EQ(external.size(), c.external ? 1 : 0) << c.url;
    }
    // Frames of other origins load nothing either.
    evaluate(page, "var f = document.createElement('iframe'); f.src = 'http://localhost:9999/'; document.body.appendChild(f); 1");
    QEventLoop loop;
    QTimer::singleShot(400, &loop, &QEventLoop::quit);
    loop.exec();
    EXPECT_EQ(page->url(), start);
}

TEST_F(Engine, ExportWithABodyGoesOverTheBridge)
{
    const QString target = tmp.filePath("out/a.txt");
    QDir().mkpath(tmp.filePath("out"));
    // Takes the place of the save dialog. The suggested name comes from the query of the export
    // path; the answer goes back through done, here at once.
    screen->host.chooseSavePath = [&](const QString &name, std::function<void(std::optional<QString>)> done) {
        EXPECT_EQ(name, "a.txt");
        done(target);
    };
    ASSERT_TRUE(loaded());
    QWebEnginePage *page = engine->host()->page();
    // The script below wraps window.qmAppInterface, which the page must have set up by then.
    ASSERT_TRUE(testsupport::waitUntil([&] { return readyCommands > 0; }, 20000));
    // The wrapper notes each event as "name:status" and passes it on, so the page still gets its
    // answer. The request then goes out as a "rest" message whose value is JSON text with the body
    // in base64: "hello" travels as "aGVsbG8=" and must be decoded before it reaches the file.
    evaluate(page, "window.__seen = []; (function () { var o = window.qmAppInterface;"
                   " window.qmAppInterface = function (n, v) { window.__seen.push(n + ':' + (v && v.status)); o(n, v) } })();"
                   " window.qmAppInterfacePost({ name: 'rest', value: JSON.stringify({ id: 't1', method: 'POST',"
                   " path: '/export?name=a.txt', body: btoa('hello') }) }); 1");
    EXPECT_TRUE(testsupport::waitUntil([&] { return evaluate(page, "window.__seen.join(',')").toString().contains("restResult:201"); }, 20000));
    QFile f(target);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), "hello");
}

TEST(EngineHistory, TheHistoryPageShowsADocumentsTransactions)
{
    testsupport::TempFolder tmp;
    const QString libraryPath = tmp.filePath("Books.belvora");
    createLibrary(libraryPath);
    auto device = SimDevice::make("history", QUrl::fromLocalFile(libraryPath + "/"), tmp.filePath("support"));
    ASSERT_TRUE(device->open());
    auto *doc = DocumentSchema::qmNewDocument(device->context());
    doc->setValue("title", "Invoice <i>42</i>");
    ASSERT_TRUE(device->context()->save());
    // Saved and written out before the page loads, so the transaction is there when the page asks
    // for it.
    ASSERT_TRUE(device->waitForWrites());
    QmDefaults defaults(tmp.filePath("defaults.ini"));
    {
        // The block ends the engine and then the screen, in reverse order of declaration, while
        // the device they read from is still open.
        ZEHistoryWebViewController screen(device->library()->weak_from_this(), &defaults);
        screen.setupWebView();
        // Set before the start page is loaded, so the first request already concerns this
        // document.
        screen.setCurrentDocumentUid(doc->uid());
        VueScreenEngine engine(&screen);
        engine.loadStartPage();
        QWebEnginePage *page = engine.host()->page();
        EXPECT_TRUE(testsupport::waitUntil(
            [&] { return evaluate(page, "document.querySelectorAll('section.transaction').length").toInt() > 0; }, 30000));
        const QString text = evaluate(page, "document.body.textContent").toString();
        // textContent leaves out real tags, so finding "<i>" in it means the title was inserted as
        // text. The count of i elements below confirms it from the other side.
        EXPECT_TRUE(text.contains("Invoice <i>42</i>")) << text.left(300).toStdString();
        EXPECT_EQ(evaluate(page, "document.querySelectorAll('section i').length").toInt(), 0);
    }
    device->close();
}
