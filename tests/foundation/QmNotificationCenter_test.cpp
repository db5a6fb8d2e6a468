/*
 * Checks who receives a notification, in what order and on which thread. Observers register with a
 * name, optionally a sender, and a context object whose thread and lifetime govern the call.
 * Without a context, or with one on the posting thread, post() runs the handler before it returns,
 * so results are compared at once. Calls to a context on another thread and calls through
 * postOnMainThread are queued, and those tests wait with waitUntil and share atomics. A token
 * returned by addObserver is what a later removal needs.
 */
#include "foundation/QmNotificationCenter.h"

#include "foundation/QmNotificationNames.h"

#include "TestSupport.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

namespace
{

// A thread with a running event loop and an object living in it.
class WorkerThread
{
public:
    WorkerThread()
    {
        thread.start();
        object = new QObject;
        // Has to be called from the thread the object currently belongs to, which is the one that
        // created it.
        object->moveToThread(&thread);
    }
    ~WorkerThread()
    {
        // A QObject must be deleted on the thread it lives in, so the deletion is sent there. The
        // blocking call returns once it is done, so the loop cannot quit first. It would deadlock
        // if this destructor ran on the worker thread itself.
        if (object)
            QMetaObject::invokeMethod(
                object, [o = object] { delete o; }, Qt::BlockingQueuedConnection);
        thread.quit();
        // Destroying a QThread that is still running aborts the program, so the end of the thread
        // is awaited.
        thread.wait();
    }
    QThread thread;
    QObject *object = nullptr;
};

} // namespace

TEST(QmNotificationCenter, filtersByNameAndSenderAndKeepsOrder)
{
    QmNotificationCenter center;
    QObject a, b;
    QStringList calls;
    center.addObserver(QStringLiteral("n"), nullptr,
        [&](const QmNotification &n) { calls << QStringLiteral("any:") + n.name; });
    // A null name matches notifications of every name.
    center.addObserver(
        QString(), nullptr, [&](const QmNotification &n) { calls << QStringLiteral("all:") + n.name; });
    // With four arguments the second one is the sender to match and the third is the context.
    center.addObserver(QStringLiteral("n"), &a, nullptr, [&](const QmNotification &n) {
        EXPECT_EQ(n.object.data(), &a);
        calls << QStringLiteral("fromA:") + n.userInfo.value(QStringLiteral("k")).toString();
    });
    center.addObserver(
        QStringLiteral("other"), nullptr, [&](const QmNotification &) { calls << QStringLiteral("other"); });

    center.post(QStringLiteral("n"), &a, { { QStringLiteral("k"), QStringLiteral("v") } });
    center.post(QStringLiteral("n"), &b);
    center.post(QStringLiteral("n"));
    center.post(QStringLiteral("x"));
    // The post from a reaches three observers in registration order. The posts from b and from no
    // sender skip the one bound to a, and "x" reaches only the observer without a name.
    EXPECT_EQ(calls,
        (QStringList { QStringLiteral("any:n"), QStringLiteral("all:n"), QStringLiteral("fromA:v"),
            QStringLiteral("any:n"), QStringLiteral("all:n"), QStringLiteral("any:n"),
            QStringLiteral("all:n"), QStringLiteral("all:x") }));
}

// Once the sender is gone, its observer must not turn into one for any sender, nor match a post
// whose sender is null.
TEST(QmNotificationCenter, destroyedSenderMatchesNothing)
{
    QmNotificationCenter center;
    int calls = 0;
    auto *sender = new QObject;
    center.addObserver(QStringLiteral("n"), sender, nullptr, [&](const QmNotification &) { ++calls; });
    delete sender;
    center.post(QStringLiteral("n"), nullptr);
    EXPECT_EQ(calls, 0);
}

TEST(QmNotificationCenter, removalDuringDeliveryAndReentrantPosts)
{
    QmNotificationCenter center;
    QStringList calls;
    // Declared before the first handler, which captures it by reference and reads the real token
    // only when it runs.
    QmObserverToken second = 0;
    QmObserverToken first = center.addObserver(QStringLiteral("n"), nullptr, [&](const QmNotification &) {
        calls << QStringLiteral("first");
        center.removeObserver(first); // itself
        center.removeObserver(second); // a later one of the same delivery
        center.addObserver(
            QStringLiteral("n"), nullptr, [&](const QmNotification &) { calls << QStringLiteral("late"); });
        // A nested post is delivered at once, inside the outer one.
        center.post(QStringLiteral("inner"));
    });
    second = center.addObserver(
        QStringLiteral("n"), nullptr, [&](const QmNotification &) { calls << QStringLiteral("second"); });
    center.addObserver(
        QStringLiteral("inner"), nullptr, [&](const QmNotification &) { calls << QStringLiteral("inner"); });

    center.post(QStringLiteral("n"));
    // The second observer was removed before its turn, and the late one joined after this delivery
    // began, so neither runs.
    EXPECT_EQ(calls, (QStringList { QStringLiteral("first"), QStringLiteral("inner") }));
    calls.clear();
    center.post(QStringLiteral("n"));
    EXPECT_EQ(calls, (QStringList { QStringLiteral("late") }));
    EXPECT_FALSE(center.hasObserver(first));
    // The late observer and the one for "inner" are left.
    EXPECT_EQ(center.observerCount(), 2);
    center.removeObserver(first); // twice: harmless
    center.removeObserver(0);
}

// An exception must stay inside post(): if it escaped, the second observer would miss its call and
// the test would end here.
TEST(QmNotificationCenter, throwingHandlerDoesNotStopTheOthers)
{
    QmNotificationCenter center;
    int calls = 0;
    center.addObserver(
        QStringLiteral("n"), nullptr, [](const QmNotification &) { throw std::runtime_error("boom"); });
    center.addObserver(QStringLiteral("n"), nullptr, [&](const QmNotification &) { ++calls; });
    center.post(QStringLiteral("n"));
    EXPECT_EQ(calls, 1);
}

TEST(QmNotificationCenter, contextDestructionRemovesItsObservers)
{
    QmNotificationCenter center;
    int calls = 0;
    auto *context = new QObject;
    // With three arguments the second one is the context, not a sender to filter by.
    center.addObserver(QStringLiteral("n"), context, [&](const QmNotification &) { ++calls; });
    center.addObserver(QString(), context, [&](const QmNotification &) { ++calls; });
    EXPECT_EQ(center.observerCount(), 2);
    center.post(QStringLiteral("n"));
    EXPECT_EQ(calls, 2);
    delete context;
    // Deleting the context is enough to unregister both observers, so no handler can run for an
    // object that no longer exists.
    EXPECT_EQ(center.observerCount(), 0);
    center.post(QStringLiteral("n"));
    EXPECT_EQ(calls, 2);

    QObject kept;
    center.addObserver(QStringLiteral("n"), &kept, [&](const QmNotification &) { ++calls; });
    center.addObserver(QStringLiteral("n"), nullptr, [&](const QmNotification &) { ++calls; });
    center.removeObservers(&kept);
    // Only the observer tied to that context goes; the one without a context stays.
    EXPECT_EQ(center.observerCount(), 1);
}

TEST(QmNotificationCenter, contextInAnotherThreadGetsTheCallQueued)
{
    QmNotificationCenter center;
    WorkerThread worker;
    std::atomic<QThread *> ranOn { nullptr };
    std::atomic<int> calls { 0 };
    QThread *posterThread = nullptr;
    center.addObserver(QStringLiteral("n"), worker.object, [&](const QmNotification &n) {
        // Stored before the counter rises, so a test that sees the count of 1 also sees the
        // thread.
        ranOn = QThread::currentThread();
        EXPECT_EQ(n.userInfo.value(QStringLiteral("i")).toInt(), 7);
        ++calls;
    });
    // The same context on the posting thread runs at once.
    QObject local;
    center.addObserver(QStringLiteral("n"), &local,
        [&](const QmNotification &) { posterThread = QThread::currentThread(); });

    center.post(QStringLiteral("n"), nullptr, { { QStringLiteral("i"), 7 } });
    // Can be checked without waiting, because the local context's handler ran inside post().
    EXPECT_EQ(posterThread, QThread::currentThread());
    ASSERT_TRUE(testsupport::waitUntil([&] { return calls.load() == 1; }));
    EXPECT_EQ(ranOn.load(), &worker.thread);
}

// Removal must also cover a call that is already in the worker's queue, not just later posts.
TEST(QmNotificationCenter, queuedCallIsDroppedWhenRemovedBeforeItRuns)
{
    QmNotificationCenter center;
    WorkerThread worker;
    std::atomic<int> calls { 0 };
    // Keep the worker busy until the observer has been removed.
    std::atomic<bool> release { false };
    QMetaObject::invokeMethod(worker.object, [&] {
        while (!release)
            QThread::yieldCurrentThread();
    });
    const QmObserverToken token
        = center.addObserver(QStringLiteral("n"), worker.object, [&](const QmNotification &) { ++calls; });
    center.post(QStringLiteral("n"));
    // The worker is still spinning here, so the notification is certain to be pending when its
    // observer goes.
    center.removeObserver(token);
    release = true;
    // A marker queued after the notification proves the notification's turn has passed.
    std::atomic<bool> marker { false };
    QMetaObject::invokeMethod(worker.object, [&] { marker = true; });
    ASSERT_TRUE(testsupport::waitUntil([&] { return marker.load(); }));
    EXPECT_EQ(calls.load(), 0);
}

TEST(QmNotificationCenter, postOnMainThreadIsQueuedToTheApplicationThread)
{
    QmNotificationCenter center;
    std::atomic<int> calls { 0 };
    QThread *ranOn = nullptr;
    center.addObserver(qm_shouldUpdateBadge, nullptr, [&](const QmNotification &) {
        ranOn = QThread::currentThread();
        ++calls;
    });
    center.postOnMainThread(qm_shouldUpdateBadge);
    EXPECT_EQ(calls.load(), 0); // queued, also from the main thread

    // Joining only proves that the second call was queued. It runs when the application thread
    // handles its events, hence the wait that follows.
    std::thread poster([&] { center.postOnMainThread(qm_shouldUpdateBadge); });
    poster.join();
    ASSERT_TRUE(testsupport::waitUntil([&] { return calls.load() == 2; }));
    EXPECT_EQ(ranOn, QCoreApplication::instance()->thread());
}

TEST(QmNotificationCenter, concurrentPostsAndRegistrations)
{
    QmNotificationCenter center;
    std::atomic<int> calls { 0 };
    // Has no context, so it runs on whichever thread posts, and the counter must be atomic.
    center.addObserver(QStringLiteral("n"), nullptr, [&](const QmNotification &) { ++calls; });
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 300; ++i) {
                const auto token
                    = center.addObserver(QStringLiteral("m"), nullptr, [](const QmNotification &) {});
                center.post(QStringLiteral("n"));
                center.removeObserver(token);
            }
        });
    for (auto &t : threads)
        t.join();
    // Four threads with 300 posts each make 1200, and the observers for "m" that come and go must
    // not cost a single one.
    EXPECT_EQ(calls.load(), 1200);
    // Each thread removes the observers it added, which leaves the first one.
    EXPECT_EQ(center.observerCount(), 1);
}

// The constants hold their own identifiers as text, so renaming one means changing its string as
// well.
TEST(QmNotificationNames, namesAreTheirOwnText)
{
    EXPECT_EQ(qm_didImportItem, QStringLiteral("qm_didImportItem"));
    EXPECT_EQ(ZELibraryStateDidChange, QStringLiteral("ZELibraryStateDidChange"));
}
