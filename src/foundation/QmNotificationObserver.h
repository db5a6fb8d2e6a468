#pragma once

// A named bundle of notification observers that are removed together: an owner (a window, a list,
// a panel) fills it while it is shown and empties it when it closes; whatever is left goes when the
// bundle is destroyed. Every step is traced at debug level under "#obs".

#include "foundation/QmNotificationCenter.h"

#include <QString>

#include <vector>

// Not thread-safe: the owner adds and removes from one thread (in practice the main thread). The
// handlers run as QmNotificationCenter delivers them (poster's thread, or queued to the context's).
// The center must outlive the bundle (the default center always does).
class QmNotificationObserver
{
public:
    // The full name is `name` + "." + a process-wide serial number (the first bundle "list" is "list.0").
    explicit QmNotificationObserver(
        const QString &name, QmNotificationCenter &center = QmNotificationCenter::defaultCenter());
    ~QmNotificationObserver();
    QmNotificationObserver(const QmNotificationObserver &) = delete;
    QmNotificationObserver &operator=(const QmNotificationObserver &) = delete;

    const QString &name() const { return m_name; }
    int observerCount() const { return int(m_tokens.size()); }

    // Observes `notificationName` from any sender (or from `sender` only). With a `context`, delivery is
    // queued to the context's thread and the registration ends when the context is destroyed.
    void addObserver(const QString &notificationName, QmNotificationCenter::Handler handler)
    {
        addObserver(notificationName, nullptr, nullptr, std::move(handler));
    }
    void addObserver(const QString &notificationName, QObject *context, QmNotificationCenter::Handler handler)
    {
        addObserver(notificationName, nullptr, context, std::move(handler));
    }
    void addObserver(const QString &notificationName, QObject *sender, QObject *context,
        QmNotificationCenter::Handler handler);

    // Removes every observer of the bundle, in registration order; the bundle can be filled again.
    void removeObservers();

private:
    QString m_name;
    QmNotificationCenter *m_center;
    std::vector<QmObserverToken> m_tokens;
};
