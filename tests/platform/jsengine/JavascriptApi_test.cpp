/*
 * Runs scripts through JavascriptApi and checks what comes back, along with the XML tree a
 * JavascriptHost builds, the inflate step and the chunked reads of DataRegistry. The fixture adds
 * a log handler for the length of one test, because a failed call returns just an empty result and
 * its reason shows up in the log text. Asynchronous outcomes arrive in a completion handler and
 * awaitOutcome turns them into return values, while blocking calls first move to a worker thread.
 * Idle boxes, live threads and the data registry outlast a single test, so thread checks compare
 * with a count taken earlier and stored data is removed again.
 */
#include "platform/jsengine/DataRegistry.h"
#include "platform/jsengine/JavascriptApi.h"
#include "platform/jsengine/JavascriptHost.h"

#include "foundation/QmLogger.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJSEngine>
#include <QMutex>
#include <QThread>

#include <cmath>
#include <future>
#include <limits>

namespace {

// The strings are copies made while the line is logged, so a record stays valid after the handler
// call that delivered it has returned.
struct LogRecord {
    QmLogLevel level;
    QString function;
    QString message;
};

// The lock lets log() run on one thread while a test counts or copies on another.
class LogCapture : public QmLogHandler
{
public:
    void log(QmLogLevel level, const char *, const char *function, qint64, const QString &, const QString &message,
        const QVariant &) override
    {
        QMutexLocker locker(&m_lock);
        m_records.push_back({level, QString::fromUtf8(function), message});
    }
    // Matches by substring and counts lines, so a line that holds the text twice still counts
    // once. GoogleTest builds a new fixture for each test, so counts start at zero and an expected
    // 1 means once in this test.
    int count(const QString &part) const
    {
        QMutexLocker locker(&m_lock);
        return int(std::count_if(
            m_records.begin(), m_records.end(), [&](const LogRecord &r) { return r.message.contains(part); }));
    }
    // Hands out a copy taken under the lock, so iterators into it stay valid while more lines are
    // being logged.
    std::vector<LogRecord> records() const
    {
        QMutexLocker locker(&m_lock);
        return m_records;
    }

private:
    mutable QMutex m_lock;
    std::vector<LogRecord> m_records;
};

class ScriptTest : public ::testing::Test
{
protected:
    // TearDown must pass the same pointer that was added here, or the shared hub would keep a
    // finished test's capture for the tests after it.
    void SetUp() override { QmLogHub::shared().addHandler(capture); }
    void TearDown() override { QmLogHub::shared().removeHandler(capture); }

    // Blocking calls are refused on the GUI thread (where the tests run), so they run on a worker.
    template <typename F> auto offGuiThread(F &&work)
    {
        // The launch policy matters: a deferred task would run inside get() on the calling thread,
        // which is the GUI thread. Since get() waits for the worker to finish, the lambdas may
        // capture the test's locals by reference.
        return std::async(std::launch::async, std::forward<F>(work)).get();
    }

    std::shared_ptr<LogCapture> capture = std::make_shared<LogCapture>();
};

// Makes an asynchronous call look synchronous by waiting on a future that the completion handler
// fulfils.
JavascriptOutcome awaitOutcome(JavascriptApi &api, const QString &name, const QVariantList &arguments = {})
{
    std::promise<JavascriptOutcome> promise;
    auto future = promise.get_future();
    // A second set_value on a promise throws, so only the first completion may reach it. The
    // counter is shared with the handler rather than left on the stack: a late second completion
    // still finds it, reads 1 and leaves the promise alone.
    auto once = std::make_shared<std::atomic<int>>(0);
    api.callAsyncWithCompletionHandler(name, arguments, [&promise, once](const JavascriptOutcome &outcome) {
        if (once->fetch_add(1) == 0)
            promise.set_value(outcome);
    });
    // EXPECT and not ASSERT, because the ASSERT macros return without a value and do not compile
    // in a function that returns one.
    EXPECT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready) << name.toStdString();
    return future.get();
}

TEST_F(ScriptTest, SynchronousCallsGiveObjectsOnly)
{
    JavascriptApi api(QStringLiteral("enginetest"), QStringLiteral("js-test"));
    // An integer and a fraction go in together: 2 + 3.5 = 5.5. The nested list further down shows
    // that maps and arrays inside the result are converted as well.
    const auto result = api.call(QStringLiteral("syncObject"), {2, 3.5});
    ASSERT_TRUE(result);
    EXPECT_DOUBLE_EQ(result->value(QStringLiteral("sum")).toDouble(), 5.5);
    const QVariantList list = result->value(QStringLiteral("nested")).toMap().value(QStringLiteral("list")).toList();
    ASSERT_EQ(list.size(), 3);
    EXPECT_EQ(list.at(1).toString(), QStringLiteral("x"));
    EXPECT_TRUE(list.at(2).toBool());

    // A null log means that just the empty return is checked. A string or a number is a proper
    // script value but no object, so call() gives nothing for it either.
    struct Case {
        const char *name;
        const char *log;
    };
    const Case cases[] = {
        {"syncString", nullptr},
        {"syncNumber", nullptr},
        {"syncNull", "#js Method with name syncNull did not return a result"},
        {"missingFunction", "#js Method with name missingFunction not found"},
        {"syncThrow", "#js Error calling method syncThrow: Error: boom"},
    };
    for (const Case &c : cases) {
        // The call has to come before the count, as it writes the line. The expected texts contain
        // the method's name, so the lines of earlier cases do not add to the 1.
        EXPECT_FALSE(api.call(QString::fromLatin1(c.name), {})) << c.name;
        if (c.log)
            EXPECT_EQ(capture->count(QString::fromUtf8(c.log)), 1) << c.name;
    }
    // The context keeps its state between calls of one object.
    EXPECT_EQ(api.call(QStringLiteral("counterNext"), {})->value(QStringLiteral("counter")).toInt(), 1);
    EXPECT_EQ(api.call(QStringLiteral("counterNext"), {})->value(QStringLiteral("counter")).toInt(), 2);
}

TEST_F(ScriptTest, AsynchronousCallsCompleteOnceWithTheFirstOutcome)
{
    JavascriptApi api(QStringLiteral("enginetest"));
    // These scripts settle with n = 1 and then resolve, reject or throw once more. What comes
    // later must neither change the outcome nor complete the call again.
    for (const char *name : {"asyncResolveTwice", "asyncResolveThenReject", "asyncThrowAfterResolve"}) {
        std::atomic<int> completions{0};
        std::promise<JavascriptOutcome> first;
        api.callAsyncWithCompletionHandler(QString::fromLatin1(name), {}, [&](const JavascriptOutcome &outcome) {
            if (completions.fetch_add(1) == 0)
                first.set_value(outcome);
        });
        const JavascriptOutcome outcome = first.get_future().get();
        // A later call on the same thread runs after everything the first one queued.
        awaitOutcome(api, QStringLiteral("asyncPromiseJob"));
        // Read after the second call has come back. Directly after the first outcome a surplus
        // completion could still be queued, and the count would be 1 by luck.
        EXPECT_EQ(completions.load(), 1) << name;
        EXPECT_FALSE(outcome.error) << name;
        EXPECT_EQ(outcome.value.toMap().value(QStringLiteral("n")).toInt(), 1) << name;
    }
}

TEST_F(ScriptTest, AsynchronousFailures)
{
    JavascriptApi api(QStringLiteral("enginetest"));
    struct Case {
        const char *name;
        QVariantList arguments;
        // Separates a script that called its reject callback from other failures: an early throw,
        // a rejected promise and a missing function are all expected as error. A reject without an
        // argument still has to carry a message, the fixed text of the second row.
        JavascriptError::Kind kind;
        const char *message;
    };
    const Case cases[] = {
        {"asyncReject", {QStringLiteral("why")}, JavascriptError::reject, "why"},
        {"asyncReject", {}, JavascriptError::reject, "unknown rejection"},
        {"asyncThrow", {}, JavascriptError::error, "Error: early"},
        {"asyncRejectedPromise", {}, JavascriptError::error, "Error: inside"},
        {"missingFunction", {}, JavascriptError::error, "JavaScript method 'missingFunction' not found"},
    };
    for (const Case &c : cases) {
        const JavascriptOutcome outcome = awaitOutcome(api, QString::fromLatin1(c.name), c.arguments);
        // ASSERT, because the next lines dereference the error. A missing one ends the whole test,
        // not just this case.
        ASSERT_TRUE(outcome.error) << c.name;
        EXPECT_EQ(outcome.error->kind, c.kind) << c.name;
        EXPECT_EQ(outcome.error->message.toStdString(), c.message) << c.name;
    }
    EXPECT_EQ(JavascriptError({JavascriptError::reject, QStringLiteral("x")}).description(), QStringLiteral("reject(\"x\")"));
}

TEST_F(ScriptTest, TimersPromiseJobsAndArguments)
{
    JavascriptApi api(QStringLiteral("enginetest"));
    EXPECT_EQ(awaitOutcome(api, QStringLiteral("asyncTimer"), {20}).value.toMap().value(QStringLiteral("after")),
        QStringLiteral("timer"));
    EXPECT_EQ(awaitOutcome(api, QStringLiteral("asyncCleared")).value.toMap().value(QStringLiteral("fired")), false);
    EXPECT_EQ(awaitOutcome(api, QStringLiteral("asyncPromiseJob")).value.toMap().value(QStringLiteral("v")).toInt(), 10);

    // One argument with non-ASCII text, a flag, a list and a nested map goes into the script and
    // comes back, so conversion is checked in both directions. 1.25 has an exact binary form, so
    // the round trip loses nothing.
    const QVariantMap argument{{QStringLiteral("text"), QStringLiteral("ä€")}, {QStringLiteral("flag"), true},
        {QStringLiteral("list"), QVariantList{1, QStringLiteral("two")}},
        {QStringLiteral("inner"), QVariantMap{{QStringLiteral("n"), 1.25}}}};
    const QVariantMap echoed =
        awaitOutcome(api, QStringLiteral("asyncEcho"), {argument}).value.toMap().value(QStringLiteral("value")).toMap();
    EXPECT_EQ(echoed.value(QStringLiteral("text")).toString(), QStringLiteral("ä€"));
    EXPECT_TRUE(echoed.value(QStringLiteral("flag")).toBool());
    EXPECT_EQ(echoed.value(QStringLiteral("list")).toList().value(1).toString(), QStringLiteral("two"));
    EXPECT_DOUBLE_EQ(echoed.value(QStringLiteral("inner")).toMap().value(QStringLiteral("n")).toDouble(), 1.25);

    // Blocking calls give objects only.
    offGuiThread([&] {
        EXPECT_FALSE(api.callBlockingReturningObject(QStringLiteral("asyncString"), {}));
        EXPECT_FALSE(api.callBlockingReturningObject(QStringLiteral("asyncNull"), {}));
        EXPECT_TRUE(api.callBlockingReturningObject(QStringLiteral("asyncPromiseJob"), {}));
    });
    // Counted after offGuiThread has returned, when the blocking calls that write the line are
    // over.
    EXPECT_EQ(capture->count(QStringLiteral("#js JavaScript method 'asyncNull' returned undefined or null")), 1);
}

TEST_F(ScriptTest, BlockingCallOnTheGuiThreadIsRefusedWithoutTouchingTheScript)
{
    JavascriptApi api(QStringLiteral("enginetest"));
    QElapsedTimer clock;
    clock.start();
    // counterNext is used because running it leaves a trace. The last line of the test expects 1;
    // had the refused call reached the script, it would give 2.
    EXPECT_FALSE(api.callBlockingReturningObject(QStringLiteral("counterNext"), {}));
    // One second lies below the 2 s a GUI-thread call may wait, so this tells a refusal from a
    // time-out.
    EXPECT_LT(clock.elapsed(), 1000);
    EXPECT_EQ(capture->count(QStringLiteral("#js callBlockingReturningObject should not be called on the main thread!")), 1);
    EXPECT_EQ(api.call(QStringLiteral("counterNext"), {})->value(QStringLiteral("counter")).toInt(), 1);
}

TEST_F(ScriptTest, AnUnansweredCallTimesOutAndTheNextCallGetsAFreshContext)
{
    const int threadsBefore = JavascriptApi::liveThreadCount();
    {
        JavascriptApi api(QStringLiteral("enginetest"));
        // Moves the old context's counter to 1. The same call after the time-out would give 2 in
        // that context, so another 1 there proves a new one.
        EXPECT_EQ(api.call(QStringLiteral("counterNext"), {})->value(QStringLiteral("counter")).toInt(), 1);
        QElapsedTimer clock;
        clock.start();
        // The script spins for ever: only interrupting the engine frees its thread.
        EXPECT_FALSE(offGuiThread([&] { return api.callBlockingReturningObject(QStringLiteral("asyncLoop"), {}); }));
        // The 100 ms of slack keep small differences between this clock and the one that ends the
        // call from failing the test.
        EXPECT_GE(clock.elapsed(), JavascriptApi::kTimeoutMs - 100);
        EXPECT_EQ(capture->count(QStringLiteral("timed out after 10 seconds")), 1);
        // The initialisation line is required in debug mode only; without it the condition holds
        // by itself.
        EXPECT_EQ(capture->count(QStringLiteral("#js Successfully initialized JavaScript context for enginetest")) > 0
                || !qmDebugMode(),
            true);
        // One more than before the object existed: the spinning thread has ended and its
        // replacement runs. Had the old one survived, the difference would be 2.
        EXPECT_EQ(JavascriptApi::liveThreadCount(), threadsBefore + 1);
        // A new context: its state starts again.
        EXPECT_EQ(api.call(QStringLiteral("counterNext"), {})->value(QStringLiteral("counter")).toInt(), 1);
    }
    EXPECT_EQ(JavascriptApi::liveThreadCount(), threadsBefore);
}

TEST_F(ScriptTest, ASynchronousCallOnTheGuiThreadTimesOutAfterTwoSeconds)
{
    JavascriptApi api(QStringLiteral("enginetest"));
    // Taken after the constructor, so it includes this object's own thread. Replacing the box must
    // leave the number unchanged.
    const int threads = JavascriptApi::liveThreadCount();
    QElapsedTimer clock;
    clock.start();
    EXPECT_FALSE(api.call(QStringLiteral("syncLoop"), {}));
    EXPECT_GE(clock.elapsed(), JavascriptApi::kGuiThreadTimeoutMs - 100);
    // Staying under the general limit shows that the shorter GUI-thread limit ended the call.
    EXPECT_LT(clock.elapsed(), JavascriptApi::kTimeoutMs);
    EXPECT_EQ(JavascriptApi::liveThreadCount(), threads);
    EXPECT_EQ(api.call(QStringLiteral("counterNext"), {})->value(QStringLiteral("counter")).toInt(), 1);
}

TEST_F(ScriptTest, AnEvaluationThatOutlastsItsWaitGoesOnAndCallsWaitForIt)
{
    // The GUI thread waits 2 s; the script's top level takes 2.3 s, as a large one does on a busy machine.
    JavascriptApi api(QStringLiteral("latetop"));
    // Counted straight after the constructor, which therefore has to give up its wait and log the
    // line before it returns.
    EXPECT_EQ(capture->count(QStringLiteral("#js Evaluating JavaScript for latetop takes longer than 2000 ms; calls wait for it")), 1);
    // About 0.3 s of evaluation are left at this point (2.3 s less the 2 s already waited), so the
    // queued call gets its answer within its own 2 s.
    const auto ready = api.call(QStringLiteral("syncReady"), {});
    ASSERT_TRUE(ready);
    EXPECT_TRUE(ready->value(QStringLiteral("ready")).toBool());
}

TEST_F(ScriptTest, ATopLevelThatNeverEndsCostsBoundedWaitsAndEndsWithItsObject)
{
    JavascriptApi::endIdleBoxes(); // the warm boxes earlier tests left
    const int threadsBefore = JavascriptApi::liveThreadCount();
    {
        JavascriptApi api(QStringLiteral("slowtop"), QStringLiteral("js-slow"), JavascriptApi::Reuse::warm);
        // Queued behind the evaluation: the call's time-out replaces the box.
        EXPECT_FALSE(api.call(QStringLiteral("asyncEcho"), {}));
        EXPECT_EQ(capture->count(QStringLiteral("#js Method with name asyncEcho timed out after 2000 ms")), 1);
    }
    // The object asked for Reuse::warm, yet its box is not kept, because the script never finished
    // evaluating. The count can be compared with 0 since the idle boxes were ended at the start.
    EXPECT_EQ(JavascriptApi::idleBoxCount(), 0);
    EXPECT_EQ(JavascriptApi::liveThreadCount(), threadsBefore);
}

TEST_F(ScriptTest, MissingOrBrokenScriptsLeaveAnEmptyContext)
{
    struct Case {
        const char *name;
        const char *log;
    };
    // The rows fail at successive stages: finding the resource, unpacking it and decoding the
    // text. All of them must then also log that no script was found, and leave an object that can
    // still be called.
    const Case cases[] = {
        {"nosuchscript", "#js Failed to find script resource nosuchscript.bin"},
        {"notgzip", "#js error getScript: :/scripts/notgzip.bin is not a complete gzip stream"},
        {"badutf8", "#js Failed to decode script as UTF-8 for badutf8"},
    };
    for (const Case &c : cases) {
        const QString name = QString::fromLatin1(c.name);
        JavascriptApi api(name);
        EXPECT_EQ(capture->count(QString::fromLatin1(c.log)), 1) << c.name;
        EXPECT_EQ(capture->count(QStringLiteral("#js No script found for ") + name), 1) << c.name;
        EXPECT_FALSE(api.call(QStringLiteral("syncObject"), {}));
        QElapsedTimer clock;
        clock.start();
        EXPECT_FALSE(offGuiThread([&] { return api.callBlockingReturningObject(QStringLiteral("asyncEcho"), {}); }));
        // In an empty context the function is missing, which must be reported at once. Five
        // seconds is half the blocking time-out, so waiting that out would fail here.
        EXPECT_LT(clock.elapsed(), 5000);
    }
}

TEST_F(ScriptTest, ASecondObjectReusesTheScriptText)
{
    JavascriptApi first(QStringLiteral("enginetest"));
    // May be 0, for instance when an earlier test in this process already loaded the text. The
    // second object is therefore compared with this number and not with 1.
    const int loads = capture->count(QStringLiteral("#js Loaded script enginetest"));
    EXPECT_LE(loads, 1);
    JavascriptApi second(QStringLiteral("enginetest"));
    EXPECT_EQ(capture->count(QStringLiteral("#js Loaded script enginetest")), loads);
    EXPECT_TRUE(second.call(QStringLiteral("syncObject"), {1, 1}));
}

TEST_F(ScriptTest, AWarmBoxIsHandedOnOnlyWhenNothingOfItsCallerCanStillRun)
{
    JavascriptApi::endIdleBoxes();
    // The counter tells where a context came from: 1 means new, a higher number means it was
    // handed on with its state.
    const auto counter = [](JavascriptApi &api) {
        return api.call(QStringLiteral("counterNext"), {})->value(QStringLiteral("counter")).toInt();
    };
    {
        JavascriptApi api(QStringLiteral("enginetest"), {}, JavascriptApi::Reuse::warm);
        EXPECT_EQ(counter(api), 1);
    }
    // The box becomes idle when its object is destroyed, which is why the steps of this test sit
    // in their own blocks.
    EXPECT_EQ(JavascriptApi::idleBoxCount(), 1);
    {
        // A fresh object never takes a warm box; a warm one does, state and all.
        JavascriptApi fresh(QStringLiteral("enginetest"));
        EXPECT_EQ(counter(fresh), 1);
        JavascriptApi warm(QStringLiteral("enginetest"), {}, JavascriptApi::Reuse::warm);
        // Taking a box removes it from the idle ones, so two objects never share a context. The 2
        // that follows continues the count of the first object.
        EXPECT_EQ(JavascriptApi::idleBoxCount(), 0);
        EXPECT_EQ(counter(warm), 2);
        // A call still waiting to settle keeps the box from being handed on.
        warm.callAsyncWithCompletionHandler(QStringLiteral("asyncNever"), {}, [](const JavascriptOutcome &) {});
    }
    // Two objects have just ended and neither left a box: one was fresh, the other still had an
    // unsettled call.
    EXPECT_EQ(JavascriptApi::idleBoxCount(), 0);
    {
        // A box whose script never evaluated is not kept either.
        JavascriptApi broken(QStringLiteral("badutf8"), {}, JavascriptApi::Reuse::warm);
    }
    EXPECT_EQ(JavascriptApi::idleBoxCount(), 0);
    {
        // At most kIdleBoxesPerScript idle boxes per script (one for each import working at once).
        std::vector<std::unique_ptr<JavascriptApi>> apis;
        // All the objects live at once, so none can inherit a box from another and each counter
        // gives 1. A box handed on would give at least 2 and push the sum above the number of
        // objects.
        int sum = 0;
        for (int i = 0; i < JavascriptApi::kIdleBoxesPerScript + 1; ++i) {
            apis.push_back(std::make_unique<JavascriptApi>(QStringLiteral("enginetest"), QString(), JavascriptApi::Reuse::warm));
            sum += counter(*apis.back());
        }
        EXPECT_EQ(sum, JavascriptApi::kIdleBoxesPerScript + 1);
    }
    // One more box came back than may be kept, so the surplus one was ended instead of stored.
    EXPECT_EQ(JavascriptApi::idleBoxCount(), JavascriptApi::kIdleBoxesPerScript);
    const int threads = JavascriptApi::liveThreadCount();
    JavascriptApi::endIdleBoxes();
    EXPECT_EQ(JavascriptApi::idleBoxCount(), 0);
    // The count must have dropped by the time endIdleBoxes() returns, by one thread for each idle
    // box.
    EXPECT_EQ(JavascriptApi::liveThreadCount(), threads - JavascriptApi::kIdleBoxesPerScript);
}

TEST_F(ScriptTest, NativeLogInfoChecksLevelAndTexts)
{
    JavascriptApi api(QStringLiteral("enginetest"), QStringLiteral("js-test"));
    struct Case {
        QVariant level;
        QVariant source;
        QVariant message;
        int expectedLevel; // -1: nothing written
    };
    // Levels 0 to 3 are written and a fraction is cut off, so 1.9 becomes 1. A level of 4, a level
    // given as text, and a missing message or source write nothing.
    const Case cases[] = {
        {0, QStringLiteral("src-a"), QStringLiteral("line zero"), 0},
        {3, QStringLiteral("src-a"), QStringLiteral("line three"), 3},
        {1.9, QStringLiteral("src-a"), QStringLiteral("line truncated"), 1},
        {4, QStringLiteral("src-a"), QStringLiteral("line four"), -1},
        {QStringLiteral("1"), QStringLiteral("src-a"), QStringLiteral("line text level"), -1},
        {1, QStringLiteral("src-a"), QVariant(), -1},
        {1, QVariant(), QStringLiteral("line no source"), -1},
    };
    for (const Case &c : cases)
        ASSERT_TRUE(api.call(QStringLiteral("logLine"), {c.level, c.source, c.message}));
    const auto records = capture->records();
    for (const Case &c : cases) {
        // Without a message there is no text to look for.
        if (!c.message.isValid())
            continue;
        const QString text = c.message.toString();
        auto it = std::find_if(records.begin(), records.end(), [&](const LogRecord &r) { return r.message == text; });
        if (c.expectedLevel < 0) {
            EXPECT_EQ(it, records.end()) << text.toStdString();
        } else {
            ASSERT_NE(it, records.end()) << text.toStdString();
            EXPECT_EQ(it->level, c.expectedLevel);
            // The tag given to the constructor arrives as the function of the log line, not the
            // source text the script passed.
            EXPECT_EQ(it->function, QStringLiteral("js-test"));
        }
    }
}

TEST(ScriptInflate, OnlyCompleteStreamsWithinTheirLimit)
{
    QByteArray plain(100000, 'x');
    const QByteArray zlib = qCompress(plain).mid(4); // qCompress puts the length before a zlib stream
    EXPECT_EQ(JavascriptApi::inflate(zlib), plain);
    EXPECT_EQ(JavascriptApi::inflate(zlib, plain.size()), plain);
    // The stream is complete but unpacks to 100000 bytes, one more than allowed here. The limit is
    // inclusive, as the line before shows.
    EXPECT_FALSE(JavascriptApi::inflate(zlib, plain.size() - 1));
    // A zlib stream ends in a four-byte checksum, so this cut removes no compressed data. The
    // stream is still refused because its end is never reached.
    EXPECT_FALSE(JavascriptApi::inflate(zlib.left(zlib.size() - 3)));
    EXPECT_FALSE(JavascriptApi::inflate(QByteArray("not a stream")));
}

// The XML tree the host hands the scripts: an element's character data is one string however the reader
// splits it (escapes, comments, sections, lines); whitespace between elements is kept. What the reader
// refuses is an error object, whatever comes before the fault.
TEST(ScriptXmlTree, CharacterDataIsOneStringPerRunAndFaultsAreErrors)
{
    QJSEngine engine;
    JavascriptHost host(engine, QString(), QString());
    // Eleven levels, one more than the bound of 10 passed to xmlTree below.
    const QByteArray deep = QByteArray("<a>").repeated(11) + QByteArray("</a>").repeated(11);
    // An element is an array of namespace index, name, attributes and then its children in order.
    // The index points into ns, and -1 means no namespace: x:a bound to urn:x becomes [0,"a",{}]
    // with ns ["urn:x"]. Namespace declarations do not appear among the attributes, and xmlns=""
    // takes an element back to -1. Columns in the messages count from 0, so the mismatched tag in
    // <a><b></a> is reported at 8, the name after the slash. A null json asks just for a root and
    // no error.
    const struct {
        QByteArray xml;
        const char *json;
    } cases[] = {
        {"<a>x</a>", R"({"root":[-1,"a",{},"x"],"ns":[]})"},
        {"<a>1 &amp; 2<!-- c -->3<![CDATA[<4>]]>\n5\t\"6\\</a>", R"({"root":[-1,"a",{},"1 & 23<4>\n5\t\"6\\"],"ns":[]})"},
        {"<a k=\"v\">\n <b/>t<c>u</c></a>", R"({"root":[-1,"a",{"k":"v"},"\n ",[-1,"b",{}],"t",[-1,"c",{},"u"]],"ns":[]})"},
        {"<x:a xmlns:x=\"urn:x\"><x:b></x:b></x:a>", R"({"root":[0,"a",{},[0,"b",{}]],"ns":["urn:x"]})"},
        {"\xef\xbb\xbf<a>&#x1F600;</a>", R"({"root":[-1,"a",{},"\ud83d\ude00"],"ns":[]})"},
        {QByteArray("<a>").repeated(10) + QByteArray("</a>").repeated(10), nullptr}, // at the depth bound: read
        {deep, R"({"error":"XML nested too deeply"})"},
        {"<a>" + QByteArray("<b/>").repeated(99) + "</a>", nullptr}, // at the element bound: read
        {"<a>" + QByteArray("<b/>").repeated(100) + "</a>", R"({"error":"XML has too many elements"})"},
        {"<!DOCTYPE a [<!ENTITY e \"x\">]><a>&e;</a>", R"({"error":"XML with a document type is refused"})"},
        {"<a>&e;</a>", R"({"error":"XML error: entity 'e' not declared at line 1, column 3"})"},
        {"<a>\xff</a>", R"({"error":"XML is not UTF-8"})"},
        {"<a>\xed\xa0\x80</a>", R"({"error":"XML is not UTF-8"})"},
        {"<a><b></a>", R"({"error":"XML error: mismatched tag at line 1, column 8"})"},
        {"<?xml version=\"1.0\"?>", R"({"error":"XML error: no element found at line 1, column 21"})"},
        {"<?xml version=\"1.1\"?><a/>", R"({"error":"XML error: unsupported XML version 1.1 at line 1, column 0"})"},
        {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>\xc3\xa4</a>", R"({"root":[-1,"a",{},"\u00e4"],"ns":[]})"}, // read as UTF-8
        {"<a xml:lang=\"de\" xmlns=\"urn:d\" xmlns:p=\"urn:p\" p:k=\"x&#10;y\tz\"><b xmlns=\"\"/></a>",
            R"({"root":[0,"a",{"xml:lang":"de","p:k":"x\ny z"},[-1,"b",{}]],"ns":["urn:d"]})"},
    };
    for (const auto &c : cases) {
        // Depth bound 10 and element bound 100, both inclusive. The root counts as an element:
        // with 99 children the total is 100 and is read, with 100 children it is 101 and is
        // refused.
        const QJSValue value = host.xmlTree(c.xml, 10, 100);
        // Goes through the engine's own JSON.stringify and back into a QJsonObject, so key order
        // and spacing do not affect the comparison.
        const QJsonObject tree = QJsonDocument::fromJson(
            engine.globalObject().property(QStringLiteral("JSON")).property(QStringLiteral("stringify")).call({value}).toString().toUtf8()).object();
        if (c.json)
            EXPECT_EQ(tree, QJsonDocument::fromJson(c.json).object()) << c.xml.toStdString();
        else
            EXPECT_TRUE(tree.contains(QLatin1String("root")) && !tree.contains(QLatin1String("error"))) << c.xml.toStdString();
    }
}

// A script gets the tree as objects, with nothing to parse.
TEST(ScriptXmlTree, AScriptGetsTheTreeAsObjects)
{
    QJSEngine engine;
    JavascriptHost host(engine, QString(), QString());
    // The host lives on the stack and has no parent. Without this the engine would take ownership
    // in newQObject and its garbage collector could delete the object.
    QJSEngine::setObjectOwnership(&host, QJSEngine::CppOwnership);
    engine.globalObject().setProperty(QStringLiteral("host"), engine.newQObject(&host));
    // Were the tree handed over as JSON text, typeof would not give "object". Index 1 is the
    // element's name and index 3 its first child, after the attributes.
    const QJSValue text = engine.evaluate(QStringLiteral(
        "var b = new Uint8Array([60, 97, 62, 120, 60, 47, 97, 62]);" // <a>x</a>
        "var t = host.xmlTree(b.buffer, 10, 100);"
        "typeof t.root + ' ' + Array.isArray(t.root) + ' ' + t.root[1] + ' ' + t.root[3] + ' ' + t.ns.length"));
    EXPECT_EQ(text.toString(), QStringLiteral("object true a x 0"));
}

TEST_F(ScriptTest, ChunkRequests)
{
    auto &registry = DataRegistry::shared();
    const QByteArray bytes("0123456789");
    registry.store(bytes, QStringLiteral("chunks-a"));
    registry.store(QByteArray(), QStringLiteral("chunks-empty"));
    constexpr qint64 max = std::numeric_limits<qint64>::max();
    struct Case {
        const char *id;
        qint64 offset;
        qint64 length;
        const char *expected; // nullptr: invalid
    };
    // A length past the end is cut to what is there: 100 bytes from offset 8 of 10 give "89". The
    // offset must lie inside the data, so 10 is refused, and so is 0 for an empty object. A length
    // of 0 at a valid offset is allowed and gives an empty chunk, which is not the same as no
    // chunk.
    const Case cases[] = {
        {"chunks-a", 0, 4, "0123"},
        {"chunks-a", 8, 100, "89"},
        {"chunks-a", 9, max, "9"}, // offset + length would overflow
        {"chunks-a", 0, 0, ""},
        {"chunks-a", 10, 1, nullptr},
        {"chunks-a", -1, 2, nullptr},
        {"chunks-a", 2, -1, nullptr},
        {"chunks-a", max, max, nullptr},
        {"chunks-unknown", 0, 1, nullptr},
        {"chunks-empty", 0, 1, nullptr},
    };
    for (const Case &c : cases) {
        const auto chunk = registry.getChunk(QString::fromLatin1(c.id), c.offset, c.length);
        if (c.expected) {
            ASSERT_TRUE(chunk) << c.id << " " << c.offset;
            EXPECT_EQ(QByteArray::fromBase64(*chunk), QByteArray(c.expected));
        } else {
            EXPECT_FALSE(chunk) << c.id << " " << c.offset << " " << c.length;
        }
    }
    // Script numbers arrive as doubles, so values no integer can hold have to be sorted out first.
    // NaN, infinity and fractions are refused, while a whole number beyond the 64-bit range such
    // as 1e30 is cut to the rest of the data.
    const double nan = std::nan("");
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_FALSE(registry.getChunkFromScript(QStringLiteral("chunks-a"), nan, 1));
    EXPECT_FALSE(registry.getChunkFromScript(QStringLiteral("chunks-a"), 0, inf));
    EXPECT_FALSE(registry.getChunkFromScript(QStringLiteral("chunks-a"), 0.5, 1));
    EXPECT_FALSE(registry.getChunkFromScript(QStringLiteral("chunks-a"), 0, 1.5));
    EXPECT_EQ(QByteArray::fromBase64(*registry.getChunkFromScript(QStringLiteral("chunks-a"), 7, 1e30)), "789");

    // Storing under an id already in use replaces the bytes, so the first three are now "rep".
    registry.store(QByteArray("replaced"), QStringLiteral("chunks-a"));
    EXPECT_EQ(QByteArray::fromBase64(*registry.getChunk(QStringLiteral("chunks-a"), 0, 3)), "rep");
    registry.remove(QStringLiteral("chunks-a"));
    registry.remove(QStringLiteral("chunks-empty"));
    EXPECT_FALSE(registry.contains(QStringLiteral("chunks-a")));
}

TEST_F(ScriptTest, ScriptsReadDataObjectsInChunks)
{
    JavascriptApi api(QStringLiteral("enginetest"));
    const QByteArray bytes("abcdefghij");
    // Puts the bytes into the registry under the given id. The script gets an object that reads
    // them by that id, which is why the same object finds nothing once the entry is gone.
    const QVariant data = DataRegistry::makeScriptDataObject(bytes, QStringLiteral("chunks-script"));
    // The first two requests are valid, the second cut from 1000 to 2 bytes. The other four must
    // give null: an offset at the end, a negative one, a fraction, and a number passed as text.
    const QVariantList requests{QVariantList{0, 4}, QVariantList{8, 1000}, QVariantList{10, 1}, QVariantList{-1, 1},
        QVariantList{1.5, 1}, QVariantList{QStringLiteral("0"), 1}};
    // The last argument asks the script to call cleanup() when it has read its chunks; the later
    // call passes false.
    const QVariantMap result = awaitOutcome(api, QStringLiteral("asyncChunks"), {data, requests, true}).value.toMap();
    EXPECT_EQ(result.value(QStringLiteral("id")).toString(), QStringLiteral("chunks-script"));
    EXPECT_EQ(result.value(QStringLiteral("size")).toInt(), 10);
    const QVariantList chunks = result.value(QStringLiteral("chunks")).toList();
    ASSERT_EQ(chunks.size(), 6);
    const QVariantMap first = chunks.at(0).toMap();
    EXPECT_EQ(QByteArray::fromBase64(first.value(QStringLiteral("data")).toByteArray()), "abcd");
    EXPECT_EQ(first.value(QStringLiteral("actualLength")).toInt(), 4);
    const QVariantMap last = chunks.at(1).toMap();
    EXPECT_EQ(QByteArray::fromBase64(last.value(QStringLiteral("data")).toByteArray()), "ij");
    EXPECT_EQ(last.value(QStringLiteral("offset")).toInt(), 8);
    EXPECT_EQ(last.value(QStringLiteral("actualLength")).toInt(), 2);
    for (int i = 2; i < 6; ++i)
        EXPECT_TRUE(chunks.at(i).isNull() || !chunks.at(i).isValid()) << i;
    // cleanup() removed it: nothing is left behind.
    EXPECT_FALSE(DataRegistry::shared().contains(QStringLiteral("chunks-script")));
    // The data object is used again after its entry was removed. Even the otherwise valid request
    // for byte 0 now has to give null.
    const QVariantMap after =
        awaitOutcome(api, QStringLiteral("asyncChunks"), {data, QVariantList{QVariantList{0, 1}}, false}).value.toMap();
    EXPECT_TRUE(after.value(QStringLiteral("chunks")).toList().value(0).isNull());
}

} // namespace
