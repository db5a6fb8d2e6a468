/*
 * Delivers notifications to registered handlers, directly or through the event loop of a context's
 * thread. Each registration is one shared entry, reachable by token and by name; both indexes
 * change together under the state's mutex. A post copies the matching entries under that mutex and
 * calls them after releasing it, so the entry's removed flag, not its absence from the indexes, is
 * what stops a late call. Context-destroyed hooks and posts queued to the main thread hold the
 * state weakly and do nothing once the center is gone.
 */
#include "foundation/QmNotificationCenter.h"

#include "foundation/QmLogger.h"

#include <QCoreApplication>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QThread>

#include <atomic>
#include <exception>
#include <map>
#include <vector>

namespace
{

// One registration, kept alive by the indexes, by running posts and by queued calls, so it can
// outlive its removal. The raw pointers are only compared, never dereferenced; the QPointers tell
// whether the object still lives. The two flags separate "none was given" from "given but
// destroyed since", which both read as a null QPointer.
struct Entry {
    QmObserverToken token = 0;
    QString name;
    bool hasSender = false;
    const QObject *senderRaw = nullptr;
    QPointer<QObject> sender;
    bool hasContext = false;
    const QObject *contextRaw = nullptr;
    QPointer<QObject> context;
    QmNotificationCenter::Handler handler;
    // Atomic because post() and queued calls read it without the mutex.
    std::atomic<bool> removed { false };
    QMetaObject::Connection destroyedConnection;
};

using EntryPtr = std::shared_ptr<Entry>;

void callHandler(const Entry &entry, const QmNotification &notification)
{
    try {
        entry.handler(notification);
    } catch (const std::exception &e) {
        qmLog().warning(QStringLiteral("#notify an observer of %1 threw: %2")
                            .arg(notification.name, QString::fromUtf8(e.what())));
    } catch (...) {
        qmLog().warning(QStringLiteral("#notify an observer of %1 threw").arg(notification.name));
    }
}

} // namespace

struct QmNotificationCenter::State {
    mutable QMutex mutex;
    QmObserverToken nextToken = 1;
    // name ("" = every name) -> registrations in token (= registration) order
    QHash<QString, std::map<QmObserverToken, EntryPtr>> byName;
    std::map<QmObserverToken, EntryPtr> all;

    // Unlinks under the lock; the caller ends the entry outside it.
    EntryPtr takeLocked(QmObserverToken token)
    {
        auto it = all.find(token);
        if (it == all.end())
            return nullptr;
        EntryPtr entry = it->second;
        all.erase(it);
        // Dropping a name's map with its last entry keeps byName from growing with names nobody
        // observes any more.
        auto named = byName.find(entry->name);
        if (named != byName.end()) {
            named->erase(token);
            if (named->empty())
                byName.erase(named);
        }
        entry->removed = true;
        return entry;
    }

    // Call it without the mutex and only after the entry was marked removed: from then on
    // addObserver() no longer writes destroyedConnection. A null entry, from an unknown token, is
    // accepted.
    static void finish(const EntryPtr &entry)
    {
        if (entry && entry->destroyedConnection)
            QObject::disconnect(entry->destroyedConnection);
    }

    void remove(QmObserverToken token)
    {
        EntryPtr entry;
        {
            QMutexLocker locker(&mutex);
            entry = takeLocked(token);
        }
        finish(entry);
    }

    void post(const QString &name, QObject *object, const QVariantMap &userInfo)
    {
        std::vector<EntryPtr> targets;
        {
            QMutexLocker locker(&mutex);
            const auto named = byName.constFind(name);
            // A post with an empty name has already found the every-name list as its own; looking
            // it up again would merge the list with itself and call each handler twice.
            const auto any = name.isEmpty() ? byName.constEnd() : byName.constFind(QString());
            if (named != byName.constEnd() && any != byName.constEnd()) {
                // Merge both lists by token so delivery keeps registration order.
                auto a = named->begin(), ae = named->end();
                auto b = any->begin(), be = any->end();
                // With tokens 1 and 4 under the name and 2 under every name, this yields 1, 2, 4.
                while (a != ae || b != be) {
                    if (b == be || (a != ae && a->first < b->first))
                        targets.push_back((a++)->second);
                    else
                        targets.push_back((b++)->second);
                }
            } else {
                const auto only = named != byName.constEnd() ? named : any;
                if (only != byName.constEnd())
                    for (const auto &[token, entry] : *only)
                        targets.push_back(entry);
            }
        }
        if (targets.empty())
            return;

        const QmNotification notification { name, QPointer<QObject>(object), userInfo };
        QThread *current = QThread::currentThread();
        for (const EntryPtr &entry : targets) {
            // An earlier handler of this same loop, or another thread, may have removed the entry
            // since the copy was taken.
            if (entry->removed)
                continue;
            // The address picks the sender; the QPointer test rejects a new object that happens to
            // reuse a destroyed sender's address.
            if (entry->hasSender && (entry->senderRaw != object || !entry->sender))
                continue;
            QObject *context = entry->context.data();
            // Without this test a destroyed context would look like no context, and the handler
            // would run on the posting thread.
            if (entry->hasContext && !context)
                continue;
            QThread *target = context ? context->thread() : nullptr;
            if (target && target != current) {
                // The call owns copies of the entry and the notification, and tests the flag again
                // when it runs. Qt drops it if the context is destroyed first.
                QMetaObject::invokeMethod(
                    context,
                    [entry, notification] {
                        if (!entry->removed)
                            callHandler(*entry, notification);
                    },
                    Qt::QueuedConnection);
            } else {
                callHandler(*entry, notification);
            }
        }
    }
};

QmNotificationCenter &QmNotificationCenter::defaultCenter()
{
    static QmNotificationCenter *center = new QmNotificationCenter;
    return *center;
}

QmNotificationCenter::QmNotificationCenter()
    : d(std::make_shared<State>())
{
}

QmNotificationCenter::~QmNotificationCenter()
{
    // Declared outside the locked block, so the entries, and whatever their handlers captured, are
    // released after the mutex is unlocked.
    std::map<QmObserverToken, EntryPtr> entries;
    {
        QMutexLocker locker(&d->mutex);
        entries.swap(d->all);
        d->byName.clear();
    }
    for (auto &[token, entry] : entries) {
        entry->removed = true;
        State::finish(entry);
    }
}

QmObserverToken QmNotificationCenter::addObserver(
    const QString &name, QObject *sender, QObject *context, Handler handler)
{
    if (!handler)
        return 0;
    auto entry = std::make_shared<Entry>();
    entry->name = name;
    entry->hasSender = sender != nullptr;
    entry->senderRaw = sender;
    entry->sender = sender;
    entry->hasContext = context != nullptr;
    entry->contextRaw = context;
    entry->context = context;
    entry->handler = std::move(handler);
    QmObserverToken token;
    {
        QMutexLocker locker(&d->mutex);
        // Drawn under the same lock as the insertion, so token order is registration order, which
        // the merge in post() relies on.
        token = d->nextToken++;
        entry->token = token;
        d->all.emplace(token, entry);
        d->byName[name].emplace(token, entry);
    }
    if (context) {
        // Connected after registering, so the removal cannot run before the entry exists. A functor
        // without receiver runs directly on the destroying thread.
        std::weak_ptr<State> weak = d;
        auto connection = QObject::connect(context, &QObject::destroyed, [weak, token] {
            if (auto state = weak.lock())
                state->remove(token);
        });
        // The entry may have been removed between registering and here, for instance by another
        // thread. That removal found no connection to drop, so it is dropped here; otherwise
        // storing it leaves the job to finish().
        bool stillRegistered;
        {
            QMutexLocker locker(&d->mutex);
            stillRegistered = !entry->removed;
            if (stillRegistered)
                entry->destroyedConnection = connection;
        }
        if (!stillRegistered)
            QObject::disconnect(connection);
    }
    return token;
}

void QmNotificationCenter::removeObserver(QmObserverToken token)
{
    if (token)
        d->remove(token);
}

void QmNotificationCenter::removeObservers(const QObject *context)
{
    if (!context)
        return;
    std::vector<EntryPtr> removed;
    {
        QMutexLocker locker(&d->mutex);
        // Tokens are gathered first because takeLocked() erases from the map being walked.
        std::vector<QmObserverToken> tokens;
        for (const auto &[token, entry] : d->all)
            if (entry->contextRaw == context)
                tokens.push_back(token);
        for (QmObserverToken token : tokens)
            removed.push_back(d->takeLocked(token));
    }
    for (const EntryPtr &entry : removed)
        State::finish(entry);
}

void QmNotificationCenter::post(const QString &name, QObject *object, const QVariantMap &userInfo)
{
    d->post(name, object, userInfo);
}

void QmNotificationCenter::postOnMainThread(const QString &name, QObject *object, const QVariantMap &userInfo)
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app) {
        d->post(name, object, userInfo);
        return;
    }
    std::weak_ptr<State> weak = d;
    QMetaObject::invokeMethod(
        app,
        [weak, name, sender = QPointer<QObject>(object), userInfo] {
            if (auto state = weak.lock())
                state->post(name, sender.data(), userInfo);
        },
        Qt::QueuedConnection);
}

int QmNotificationCenter::observerCount() const
{
    QMutexLocker locker(&d->mutex);
    return int(d->all.size());
}

bool QmNotificationCenter::hasObserver(QmObserverToken token) const
{
    QMutexLocker locker(&d->mutex);
    return d->all.count(token) != 0;
}
