/*
 * Exercises the wrapper that turns exceptions into empty results, and the calls that bring alerts
 * and the end of editing from a worker to the main thread. A log handler collects warnings and
 * errors, and a fake presenter records what it was asked and on which thread. Where a worker needs
 * an answer, the main thread must keep serving events until the worker is done and join it only
 * then. The last test does the opposite and blocks the main thread on purpose.
 */
#include "foundation/QmInterop.h"

#include "foundation/QmLogger.h"
#include "foundation/QmOperationQueue.h"

#include "TestSupport.h"

#include <QCoreApplication>
#include <QMutex>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

namespace
{

class WarningCounter : public QmLogHandler
{
public:
    void log(QmLogLevel level, const char *, const char *, qint64, const QString &, const QString &message,
        const QVariant &) override
    {
        // Workers log as well, so the lists are filled under the mutex. The tests read them
        // without it, once the worker has finished.
        QMutexLocker locker(&mutex);
        if (level == QmLogLevel_warning)
            warnings << message;
        if (level == QmLogLevel_error)
            errors << message;
    }
    QMutex mutex;
    QStringList warnings, errors;
};

class QmInteropTest : public ::testing::Test
{
protected:
    void SetUp() override { QmLogHub::shared().addHandler(counter); }
    void TearDown() override
    {
        // The handlers set by the tests capture locals by reference, which are gone after the
        // test, so they must be unset here.
        QmLogHub::shared().removeHandler(counter);
        qmSetAlertPresenter(nullptr);
        qmSetEndEditingHandler(nullptr);
    }
    // GoogleTest builds a new fixture for each test, so the counts start at zero.
    std::shared_ptr<WarningCounter> counter = std::make_shared<WarningCounter>();
};

class FakePresenter : public QmAlertPresenter
{
public:
    void showAlert(const QString &message, const QString &informative) override
    {
        calls << QStringLiteral("alert:%1|%2").arg(message, informative);
        thread = QThread::currentThread();
    }
    bool confirm(const QString &message, const QString &) override
    {
        calls << QStringLiteral("confirm:") + message;
        thread = QThread::currentThread();
        return answer;
    }
    void showError(const QString &message) override { calls << QStringLiteral("error:") + message; }
    QStringList calls;
    bool answer = true;
    // Thread of the latest alert or confirmation; showError leaves it alone.
    QThread *thread = nullptr;
};

} // namespace

TEST_F(QmInteropTest, exceptionsBecomeNoValueAndOneWarning)
{
    EXPECT_EQ(qmTryInterop([] { return 5; }), std::optional<int>(5));
    // Empty and false results are values, not failures.
    EXPECT_EQ(qmTryInterop([] { return false; }), std::optional<bool>(false));
    EXPECT_EQ(qmTryInterop([] { return QString(); }), std::optional<QString>(QString()));
    EXPECT_TRUE(counter->warnings.isEmpty());

    // The return type has to be spelled out: a lambda that only throws would be deduced as void,
    // and the result would not be an optional int.
    const auto failed = qmTryInterop([]() -> int { throw std::runtime_error("bad fetch"); });
    EXPECT_FALSE(failed.has_value());
    ASSERT_EQ(counter->warnings.size(), 1);
    EXPECT_TRUE(
        counter->warnings[0].startsWith(QStringLiteral("Caught Interop exception: std::runtime_error")));
    EXPECT_TRUE(counter->warnings[0].contains(QStringLiteral("bad fetch")));

    EXPECT_FALSE(qmTryInterop([] { throw QmThrowException(QStringLiteral("no library")); }));
    EXPECT_TRUE(counter->warnings[1].contains(QStringLiteral("QmThrowException 0: no library")));
    EXPECT_FALSE(qmTryInterop([] { throw 42; }));
    // A void callable has no value to return, so the result only tells whether it ran to its end.
    // This one adds no warning, which leaves three.
    EXPECT_TRUE(qmTryInterop([] {}));
    EXPECT_EQ(counter->warnings.size(), 3);
}

TEST_F(QmInteropTest, alertsWithoutPresenterAreLoggedAndNotConfirmed)
{
    qmShowAlert(QStringLiteral("Import finished"));
    EXPECT_FALSE(qmConfirm(QStringLiteral("Delete?")));
    qmShowError(QStringLiteral("Cannot open"));
    // One warning each for the alert and the unanswered question; the error message goes to the
    // other list.
    EXPECT_EQ(counter->warnings.size(), 2);
    EXPECT_EQ(counter->errors, QStringList { QStringLiteral("#alert Cannot open") });
}

TEST_F(QmInteropTest, alertsReachThePresenterOnTheMainThread)
{
    auto presenter = std::make_shared<FakePresenter>();
    qmSetAlertPresenter(presenter);
    qmShowAlert(QStringLiteral("m"));
    qmShowAlert(QStringLiteral("m"), QStringLiteral("i"));
    EXPECT_TRUE(qmConfirm(QStringLiteral("c")));
    presenter->answer = false;
    EXPECT_EQ(presenter->calls,
        (QStringList {
            QStringLiteral("alert:m|"), QStringLiteral("alert:m|i"), QStringLiteral("confirm:c") }));

    // From a worker the call waits for the main thread's answer.
    std::atomic<int> result { -1 };
    std::thread worker([&] { result = qmConfirm(QStringLiteral("w")) ? 1 : 0; });
    // Joining first would block the main thread while the worker waits for it. -1 means no answer
    // yet, and 0 is the presenter's "no".
    ASSERT_TRUE(testsupport::waitUntil([&] { return result.load() != -1; }));
    worker.join();
    EXPECT_EQ(result.load(), 0);
    EXPECT_EQ(presenter->thread, QCoreApplication::instance()->thread());
}

TEST_F(QmInteropTest, endEditingOnMainThreadBlocksUntilDone)
{
    QObject window;
    std::atomic<int> ended { 0 };
    QThread *ranOn = nullptr;
    qmSetEndEditingHandler([&](QObject *w) {
        EXPECT_EQ(w, &window);
        ranOn = QThread::currentThread();
        ++ended;
    });
    qmEndEditing(&window);
    // No window means no call: the handler would otherwise fail its own check and raise the count
    // to 2.
    qmEndEditing(nullptr);
    EXPECT_EQ(ended.load(), 1);

    std::atomic<bool> returned { false };
    int seenAtReturn = -1;
    std::thread worker([&] {
        qmEndEditingOnMainThread(&window);
        // The first call made the count 1, so reading 2 here proves that the handler ran before
        // the worker's call returned. The plain int is read only after the join.
        seenAtReturn = ended.load();
        returned = true;
    });
    ASSERT_TRUE(testsupport::waitUntil([&] { return returned.load(); }));
    worker.join();
    EXPECT_EQ(seenAtReturn, 2);
    EXPECT_EQ(ranOn, QCoreApplication::instance()->thread());
}

// The main thread waits for an operation that asks for a confirmation: the old blocking hop
// deadlocked here; now the question is answered "no" and the operation ends.
TEST_F(QmInteropTest, workerAskingWhileTheMainThreadWaitsForItDoesNotDeadlock)
{
    auto presenter = std::make_shared<FakePresenter>();
    qmSetAlertPresenter(presenter);
    QmOperationQueue queue;
    std::atomic<int> answer { -1 };
    QObject window;
    std::atomic<int> ended { 0 };
    qmSetEndEditingHandler([&](QObject *) { ++ended; });
    queue.addOperation(QmBlockOperation::make([&] {
        answer = qmConfirm(QStringLiteral("Replace?")) ? 1 : 0;
        qmShowAlert(QStringLiteral("Done"));
        qmEndEditingOnMainThread(&window);
    }));
    // The main thread is blocked here and cannot serve the worker's three requests. The limit lets
    // the wait give up and return false if they block the worker.
    EXPECT_TRUE(queue.waitUntilAllOperationsAreFinished(20000));
    EXPECT_EQ(answer.load(), 0);
    EXPECT_TRUE(presenter->calls.isEmpty());
    EXPECT_EQ(ended.load(), 0);
    // Filtered by the question's text, because the other dropped calls may log warnings of their
    // own.
    EXPECT_EQ(counter->warnings.filter(QStringLiteral("Replace?")).size(), 1);
    // Nothing queued runs later either.
    QCoreApplication::processEvents();
    EXPECT_TRUE(presenter->calls.isEmpty());
    // The waiting mark must be gone once the wait is over, or later questions from workers would
    // be turned down too.
    EXPECT_FALSE(qmIsMainThreadWaiting());
}
