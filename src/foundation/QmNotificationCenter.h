#pragma once

// In-process notifications by name: a poster sends a name, an optional sender object and a user-info
// map; every observer registered for that name (or for all names) and that sender (or any sender)
// gets it. Names are in foundation/QmNotificationNames.h.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>

struct QmNotification {
    QString name;
    QPointer<QObject> object; // the sender the poster passed; null when none (or destroyed since)
    QVariantMap userInfo;
};

// Identifies one registration; 0 is never a valid token.
using QmObserverToken = quint64;

// Thread-safe. Handlers run outside the center's lock, so a handler may post, add or remove
// observers (itself included).
//
// Delivery: with a `context` object that lives in another thread than the poster, the handler is
// queued to the context's thread (its event loop must run); otherwise it runs at once on the posting
// thread, in registration order. A handler removed before its call runs is not called, also when the
// call was already queued. When the context is destroyed its observers are removed by themselves.
// A handler already running on another thread may still finish after removeObserver() returns: owners
// that are destroyed on another thread than the poster's should pass themselves as the context.
// Exceptions thrown by a handler are caught and logged (#notify) and the other handlers still run.
class QmNotificationCenter
{
public:
    using Handler = std::function<void(const QmNotification &)>;

    // The process-wide center, made on first use, never destroyed.
    static QmNotificationCenter &defaultCenter();

    QmNotificationCenter();
    ~QmNotificationCenter();
    QmNotificationCenter(const QmNotificationCenter &) = delete;
    QmNotificationCenter &operator=(const QmNotificationCenter &) = delete;

    // Registers `handler` for `name` (empty = every name) from `sender` (null = any sender; a sender
    // that is destroyed matches nothing afterwards). `context` (may be null) decides the thread of
    // delivery and ends the registration when destroyed. Answers the token for removeObserver().
    QmObserverToken addObserver(const QString &name, QObject *sender, QObject *context, Handler handler);
    QmObserverToken addObserver(const QString &name, QObject *context, Handler handler)
    {
        return addObserver(name, nullptr, context, std::move(handler));
    }

    // Ends one registration; unknown or already removed tokens are ignored.
    void removeObserver(QmObserverToken token);
    // Ends every registration made with this context.
    void removeObservers(const QObject *context);

    // Delivers synchronously on the calling thread (queued to contexts of other threads).
    void post(const QString &name, QObject *object = nullptr, const QVariantMap &userInfo = {});
    // Queues the post to the main (application) thread and returns at once, also when called there.
    // Without an application object it posts at once.
    void postOnMainThread(const QString &name, QObject *object = nullptr, const QVariantMap &userInfo = {});

    // Number of live registrations (for tests and diagnostics).
    int observerCount() const;
    bool hasObserver(QmObserverToken token) const;

    struct State;

private:
    std::shared_ptr<State> d;
};

// Shorthands for the default center.
inline void qmPostNotification(
    const QString &name, QObject *object = nullptr, const QVariantMap &userInfo = {})
{
    QmNotificationCenter::defaultCenter().post(name, object, userInfo);
}
inline void qmPostNotificationOnMainThread(
    const QString &name, QObject *object = nullptr, const QVariantMap &userInfo = {})
{
    QmNotificationCenter::defaultCenter().postOnMainThread(name, object, userInfo);
}
