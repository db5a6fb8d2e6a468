/*
 * Checks how a QmNotificationObserver bundle adds, counts and removes its observers on a
 * QmNotificationCenter, and what it logs meanwhile. Each test gets its own center and line
 * collector from the fixture, but the collector hangs on the process-wide log hub, so SetUp adds
 * it and TearDown takes it off again. Log lines are compared word for word, which is why tests
 * call take() to drop earlier lines before the step they look at. Counters in the callbacks show
 * which posts arrived.
 */
#include "foundation/QmNotificationObserver.h"

#include "foundation/QmLogger.h"

#include <QMutex>
#include <QStringList>

#include <gtest/gtest.h>

namespace
{

// Collects the "#obs" lines that reach the process-wide hub while the fixture lives.
class ObsLines : public QmLogHandler
{
public:
    void log(QmLogLevel level, const char *, const char *, qint64, const QString &, const QString &message,
        const QVariant &) override
    {
        if (level == QmLogLevel_debug && message.startsWith(QStringLiteral("#obs "))) {
            QMutexLocker locker(&mutex);
            lines << message;
        }
    }
    QStringList take()
    {
        QMutexLocker locker(&mutex);
        // Returns the lines and leaves an empty list under one lock, so a line logged meanwhile is
        // neither lost nor returned twice.
        return std::exchange(lines, {});
    }
    QMutex mutex;
    QStringList lines;
};

class QmNotificationObserverTest : public ::testing::Test
{
protected:
    void SetUp() override { QmLogHub::shared().addHandler(lines); }
    void TearDown() override { QmLogHub::shared().removeHandler(lines); }
    std::shared_ptr<ObsLines> lines = std::make_shared<ObsLines>();
    QmNotificationCenter center;
};

} // namespace

TEST_F(QmNotificationObserverTest, sameNameGetsDifferentSerialNumbers)
{
    QmNotificationObserver a(QStringLiteral("x"), center);
    QmNotificationObserver b(QStringLiteral("x"), center);
    ASSERT_TRUE(a.name().startsWith(QStringLiteral("x.")));
    // mid(2) skips "x.", so if a is "x.7", b has to be "x.8".
    EXPECT_EQ(b.name().mid(2).toInt(), a.name().mid(2).toInt() + 1);
    EXPECT_EQ(lines->take(),
        (QStringList { QStringLiteral("#obs %1 - init").arg(a.name()),
            QStringLiteral("#obs %1 - init").arg(b.name()) }));
}

TEST_F(QmNotificationObserverTest, removeObserversRemovesAllAndCountsDown)
{
    QmNotificationObserver bundle(QStringLiteral("list"), center);
    int calls = 0;
    for (const char *name : { "a", "b", "c" })
        bundle.addObserver(QString::fromLatin1(name), [&](const QmNotification &) { ++calls; });
    EXPECT_EQ(bundle.observerCount(), 3);
    EXPECT_EQ(center.observerCount(), 3);
    lines->take();
    bundle.removeObservers();
    EXPECT_EQ(center.observerCount(), 0);
    EXPECT_EQ(bundle.observerCount(), 0);
    const QString prefix = QStringLiteral("#obs ") + bundle.name() + QStringLiteral(" - removing observer ");
    EXPECT_EQ(lines->take(),
        (QStringList { prefix + QLatin1Char('3'), prefix + QLatin1Char('2'), prefix + QLatin1Char('1') }));
    // With nothing left to remove, a second call has to stay silent.
    bundle.removeObservers();
    EXPECT_TRUE(lines->take().isEmpty());
    center.post(QStringLiteral("a"));
    EXPECT_EQ(calls, 0);

    // Reusable after emptying.
    bundle.addObserver(QStringLiteral("a"), [&](const QmNotification &) { ++calls; });
    EXPECT_EQ(lines->take(),
        (QStringList { QStringLiteral("#obs %1 - adding observer 1 to a").arg(bundle.name()) }));
    center.post(QStringLiteral("a"));
    EXPECT_EQ(calls, 1);
}

TEST_F(QmNotificationObserverTest, destructionRemovesWhatIsLeft)
{
    // Declared outside the inner scope, so a callback that outlived the bundle could still be
    // counted.
    int calls = 0;
    QString name;
    {
        QmNotificationObserver bundle(QStringLiteral("panel"), center);
        name = bundle.name();
        // Declared after bundle and so destroyed before it: the bundle cleans up when the sender
        // is already gone.
        QObject sender;
        bundle.addObserver(QStringLiteral("n"), [&](const QmNotification &) { ++calls; });
        bundle.addObserver(QStringLiteral("n"), &sender, nullptr, [&](const QmNotification &) { ++calls; });
        // The post matches both registrations, the one for any sender and the one for this sender,
        // hence two calls.
        center.post(QStringLiteral("n"), &sender);
        EXPECT_EQ(calls, 2);
        lines->take();
    }
    const QStringList logged = lines->take();
    ASSERT_FALSE(logged.isEmpty());
    EXPECT_EQ(logged.first(), QStringLiteral("#obs %1 - deinit, removing 2 observers").arg(name));
    EXPECT_EQ(center.observerCount(), 0);
    center.post(QStringLiteral("n"));
    EXPECT_EQ(calls, 2);
}
