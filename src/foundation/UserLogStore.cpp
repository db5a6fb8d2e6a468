#include "foundation/UserLogStore.h"

#include "foundation/QmNotificationCenter.h"
#include "foundation/QmNotificationNames.h"

#include <QCoreApplication>

UserLogStore::UserLogStore(QmNotificationCenter *center, QObject *parent)
    : QObject(parent)
    , m_center(center ? center : &QmNotificationCenter::defaultCenter())
{
}

UserLogStore::~UserLogStore() = default;

void UserLogStore::info(const QString &message, const QVariant &userInfo)
{
    add(UserLogLevel::info, message, userInfo);
}

void UserLogStore::warn(const QString &message, const QVariant &userInfo)
{
    add(UserLogLevel::warn, message, userInfo);
}

void UserLogStore::error(const QString &message, const QVariant &userInfo)
{
    add(UserLogLevel::error, message, userInfo);
}

void UserLogStore::add(UserLogLevel level, const QString &message, const QVariant &userInfo)
{
    if (message.isEmpty())
        return;
    if (!m_entries.empty() && m_entries.back().message == message)
        return;
    Q_EMIT entriesAboutToChange();
    m_entries.push_back({ QUuid::createUuid(), QDateTime::currentDateTime(), level, message, userInfo });
    Q_EMIT entriesChanged();
    postBadgeUpdate();
    if (level != UserLogLevel::info && !m_hasWarningsOrErrors) {
        m_hasWarningsOrErrors = true;
        Q_EMIT hasWarningsOrErrorsChanged(true);
    }
}

void UserLogStore::clear()
{
    Q_EMIT entriesAboutToChange();
    m_entries.clear();
    Q_EMIT entriesChanged();
    if (m_hasWarningsOrErrors) {
        m_hasWarningsOrErrors = false;
        Q_EMIT hasWarningsOrErrorsChanged(false);
    }
    postBadgeUpdate();
}

std::vector<UserLogEntry> UserLogStore::entries(std::optional<UserLogLevel> minimumLevel) const
{
    if (!minimumLevel)
        return m_entries;
    std::vector<UserLogEntry> result;
    for (const UserLogEntry &entry : m_entries)
        if (int(entry.level) >= int(*minimumLevel))
            result.push_back(entry);
    return result;
}

int UserLogStore::warningAndErrorCount() const
{
    int count = 0;
    for (const UserLogEntry &entry : m_entries)
        if (entry.level != UserLogLevel::info)
            ++count;
    return count;
}

void UserLogStore::postBadgeUpdate()
{
    m_center->post(qm_shouldUpdateBadge);
}

std::optional<UserLogLevel> UserLogHandler::userLogLevel(QmLogLevel level)
{
    switch (level) {
    case QmLogLevel_error:
        return UserLogLevel::error;
    case QmLogLevel_userWarn:
        return UserLogLevel::warn;
    case QmLogLevel_user:
        return UserLogLevel::info;
    default:
        return std::nullopt;
    }
}

void UserLogHandler::log(QmLogLevel level, const char *, const char *, qint64, const QString &,
    const QString &message, const QVariant &userInfo)
{
    const auto mapped = userLogLevel(level);
    if (!mapped)
        return;
    QCoreApplication *app = QCoreApplication::instance();
    if (!app)
        return;
    // Always queued, also on the main thread: the caller may hold locks or be inside the store.
    QMetaObject::invokeMethod(
        app,
        [store = m_store, level = *mapped, message, userInfo] {
            if (store)
                store->add(level, message, userInfo);
        },
        Qt::QueuedConnection);
}
