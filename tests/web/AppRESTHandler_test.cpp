/*
 * Drives the REST router with fake tasks in place of a web view. A method and URL become a key,
 * the key picks the registered work, and the work answers through an operation that fills in the
 * task's status, headers, data or error. Work runs on another thread, so the tests register it
 * first, start a task and then wait for the answer. The last two tests turn this round: a request
 * that was stopped, or whose handler has gone, must stay unanswered.
 */
#include "web/AppRESTHandler.h"

#include "WebTestSupport.h"
#include "foundation/QmError.h"

#include <QSemaphore>
#include <QThread>

#include <gtest/gtest.h>

TEST(AppRESTRouter, KeysFromMethodAndDecodedPath)
{
    // The key is the upper-cased method, an underscore and the decoded path. "post" with
    // /export?name=a.pdf gives "POST_/export", and a%20b is matched as "a b", so work has to be
    // registered under the decoded path.
    const struct {
        const char *url;
        QByteArray method;
        const char *key;
    } cases[] = {
        { "app-rest://localhost/env", {}, "GET_/env" }, // no method: GET
        { "app-rest://other:1234/env?x=1#f", "GET", "GET_/env" }, // host, port, query, fragment play no part
        { "app-rest://localhost/a%20b", {}, "GET_/a b" },
        { "app-rest://localhost/export?name=a.pdf", "post", "POST_/export" },
        { "app-http://localhost:8080/__rest/all", "GET", "GET_/__rest/all" },
    };
    for (const auto &c : cases)
        EXPECT_EQ(AppRESTHandler::key(c.method, QUrl(QString::fromLatin1(c.url))), QString::fromLatin1(c.key)) << c.url;
}

TEST(AppRESTRouter, QueryRules)
{
    // Items are applied in order: x=1&x=2 sets 1 and then 2, while x=1&x sets 1 and then removes
    // it, which leaves an empty map. Decoding comes after splitting, so the encoded ? and = inside
    // the url value do not cut it into further items.
    const struct {
        const char *url;
        QMap<QString, QString> query;
    } cases[] = {
        { "app-rest://h/env?x=1", { { "x", "1" } } },
        { "app-rest://h/env?x=1&x=2", { { "x", "2" } } }, // a later item replaces an earlier one
        { "app-rest://h/env?x=1&x", {} }, // an item without value removes the name
        { "app-rest://h/env?url=asset%3A%2F%2F%2Fa%3Fb%3Dc", { { "url", "asset:///a?b=c" } } },
        { "app-rest://h/env", {} },
    };
    for (const auto &c : cases) {
        AppRESTOperation op(std::make_shared<FakeTask>(QUrl(QString::fromLatin1(c.url))));
        EXPECT_EQ(op.query(), c.query) << c.url;
    }
}

TEST(AppRESTRouter, AnswersCarryTheHeadersAndTheStatus)
{
    AppRESTHandler handler;
    handler.add("POST_/export", [](const std::shared_ptr<AppRESTOperation> &op) {
        EXPECT_EQ(op->query().value("name"), "a.pdf");
        EXPECT_EQ(op->body(), QByteArray("%PDF"));
        op->respondJSON(R"({"success":true})", 201);
    });
    auto task = std::make_shared<FakeTask>(QUrl("app-rest://any/export?name=a.pdf"), "POST", QByteArray("%PDF"));
    handler.start(task);
    ASSERT_TRUE(task->wait());
    EXPECT_EQ(task->status, 201);
    EXPECT_EQ(task->data, R"({"success":true})");
    EXPECT_EQ(task->header("Content-Type"), "application/json");
    // The length counts bytes of the body: {"success":true} has 16.
    EXPECT_EQ(task->header("Content-Length"), "16");
    EXPECT_EQ(task->header("x-app-filename"), "");
    EXPECT_EQ(task->header("Access-Control-Allow-Origin"), "*");
    EXPECT_EQ(task->header("Access-Control-Allow-Methods"), "GET, POST, OPTIONS");
    EXPECT_EQ(task->header("Cache-Control"), "nocache, max-age=0");
    // A header added to or lost from the answer changes this count, so the test fails even when
    // the values read above stay the same.
    EXPECT_EQ(task->headers.size(), 8);
}

TEST(AppRESTRouter, Failures)
{
    AppRESTHandler handler;
    // The exception is thrown on the worker side; the handler has to catch it there and turn it
    // into an answer, whose error text is the exception's own message.
    handler.add("GET_/throws", [](const std::shared_ptr<AppRESTOperation> &) { throw QmThrowException("broken record"); });
    handler.add("GET_/twice", [](const std::shared_ptr<AppRESTOperation> &op) {
        op->respond("one", "text/plain");
        op->respond("two", "text/plain"); // dropped: one answer per request
        op->responseError("late", 500);
    });
    const struct {
        const char *url;
        int status;
        const char *message;
    } cases[] = {
        { "app-rest://h/none", 404, "Fail" }, // no work for the key
        { "app-rest://h/throws", 404, "broken record" },
        { "", 404, "Fail" }, // no URL
    };
    for (const auto &c : cases) {
        auto task = std::make_shared<FakeTask>(QUrl(QString::fromLatin1(c.url)));
        handler.start(task);
        ASSERT_TRUE(task->wait()) << c.url;
        EXPECT_EQ(task->status, c.status) << c.url;
        EXPECT_EQ(task->error, QString::fromLatin1(c.message)) << c.url;
        EXPECT_TRUE(task->data.isEmpty());
    }
    auto twice = std::make_shared<FakeTask>(QUrl("app-rest://h/twice"));
    handler.start(twice);
    ASSERT_TRUE(twice->wait());
    // wait() returns with the first answer. The pause gives the two later calls time to reach the
    // task before the answers are counted.
    QThread::msleep(50);
    EXPECT_EQ(twice->answers, 1);
    EXPECT_EQ(twice->data, "one");
}

TEST(AppRESTRouter, AnAbortedRequestIsNeverAnsweredLater)
{
    AppRESTHandler handler;
    // The semaphores fix the order across the two threads: started tells the test that the work is
    // running, and release holds the work back until stop() has been called. Without them stop()
    // could come before the work began or after it had answered.
    QSemaphore started, release;
    handler.add("GET_/slow", [&](const std::shared_ptr<AppRESTOperation> &op) {
        started.release();
        release.acquire();
        op->respond("late", "text/plain");
    });
    auto task = std::make_shared<FakeTask>(QUrl("app-rest://h/slow"));
    handler.start(task);
    started.acquire();
    handler.stop(task.get()); // the page gave the request up while its work ran
    release.release();
    // There is no event for an answer that does not come, so the test allows the late respond()
    // some time to show up.
    QThread::msleep(100);
    EXPECT_FALSE(task->done);
    EXPECT_EQ(handler.pendingCount(), 0);
}

TEST(AppRESTRouter, ReleasingTheHandlerDropsQueuedRequests)
{
    auto task = std::make_shared<FakeTask>(QUrl("app-rest://h/env"));
    // Kept beyond the handler's scope so that the operation is still alive when its work answers;
    // the missing answer must then come from the handler's release and not from a freed operation.
    std::shared_ptr<AppRESTOperation> op;
    {
        AppRESTHandler handler;
        handler.add("GET_/env", [](const std::shared_ptr<AppRESTOperation> &o) {
            QThread::msleep(30);
            o->respond("{}", "application/json");
        });
        op = handler.start(task);
    }
    // Longer than the 30 ms the work sleeps, so work still running at the release would have
    // answered by now.
    QThread::msleep(100);
    EXPECT_FALSE(task->done);
}
