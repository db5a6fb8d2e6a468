/*
 * Keeps the tokens the center returns for each registration and hands them back in one sweep, on
 * request or at destruction.
 */
#include "foundation/QmNotificationObserver.h"

#include "foundation/QmLogger.h"

#include <atomic>

namespace
{
// Shared by all names: "list" followed by "panel" gives "list.0" and "panel.1".
std::atomic<int> g_bundleCounter { 0 };
}

QmNotificationObserver::QmNotificationObserver(const QString &name, QmNotificationCenter &center)
    : m_name(name + QLatin1Char('.') + QString::number(g_bundleCounter.fetch_add(1)))
    , m_center(&center)
{
    qmLog().debug(QStringLiteral("#obs %1 - init").arg(m_name));
}

QmNotificationObserver::~QmNotificationObserver()
{
    qmLog().debug(QStringLiteral("#obs %1 - deinit, removing %2 observers").arg(m_name).arg(m_tokens.size()));
    removeObservers();
}

void QmNotificationObserver::addObserver(
    const QString &notificationName, QObject *sender, QObject *context, QmNotificationCenter::Handler handler)
{
    qmLog().debug(QStringLiteral("#obs %1 - adding observer %2 to %3")
                      .arg(m_name)
                      .arg(m_tokens.size() + 1)
                      .arg(notificationName));
    const QmObserverToken token
        = m_center->addObserver(notificationName, sender, context, std::move(handler));
    // A token that tests false is not kept, so observerCount() leaves it out and the next attempt
    // logs the same number.
    if (token)
        m_tokens.push_back(token);
}

void QmNotificationObserver::removeObservers()
{
    if (m_tokens.empty())
        return;
    std::vector<QmObserverToken> tokens;
    // The member list is empty before the center is called, so a nested call returns at once and
    // an observer added meanwhile stays registered.
    tokens.swap(m_tokens);
    // Counts down what is left: three tokens log 3, 2, 1, although the first registered goes
    // first.
    std::size_t count = tokens.size();
    for (QmObserverToken token : tokens) {
        qmLog().debug(QStringLiteral("#obs %1 - removing observer %2").arg(m_name).arg(count));
        m_center->removeObserver(token);
        --count;
    }
}
