#pragma once

// The user log of one open library: the messages meant for the user since it was opened (failed
// imports, unreadable files, sync problems). Fed by UserLogHandler from the log hub; kept in memory only.

#include "foundation/QmLogger.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QUuid>
#include <QVariant>

#include <optional>
#include <vector>

class QmNotificationCenter;

enum class UserLogLevel : int { info = 0, warn = 1, error = 2 };

inline constexpr UserLogLevel kAllUserLogLevels[]
    = { UserLogLevel::info, UserLogLevel::warn, UserLogLevel::error };

struct UserLogEntry {
    QUuid id; // new random id per entry
    QDateTime date; // when the entry was made
    UserLogLevel level = UserLogLevel::info;
    QString message; // the log record's message, unchanged (area tags included)
    QVariant userInfo; // the record's attached value, unchanged (invalid when none)
};

// Main thread only (no lock). Changes are announced by entriesAboutToChange() before and
// entriesChanged() after; each added entry and each clear() also posts "qm_shouldUpdateBadge"
// (no object, no user info) on the notification center given at creation.
class UserLogStore : public QObject
{
    Q_OBJECT
public:
    // `center` null = the default center; it must outlive the store.
    explicit UserLogStore(QmNotificationCenter *center = nullptr, QObject *parent = nullptr);
    ~UserLogStore() override;

    // Add an entry of the level. An empty message, or the same message as the last entry (whatever
    // its level and user info), adds nothing.
    void info(const QString &message, const QVariant &userInfo = {});
    void warn(const QString &message, const QVariant &userInfo = {});
    void error(const QString &message, const QVariant &userInfo = {});
    void add(UserLogLevel level, const QString &message, const QVariant &userInfo = {});

    void clear();

    // Oldest first.
    const std::vector<UserLogEntry> &entries() const { return m_entries; }
    // The entries whose level is at least `minimumLevel`, in order; all when none is given.
    std::vector<UserLogEntry> entries(std::optional<UserLogLevel> minimumLevel) const;
    // Entries of level warn or error (the sidebar's badge).
    int warningAndErrorCount() const;
    // Set by a warn or error entry, cleared by clear().
    bool hasWarningsOrErrors() const { return m_hasWarningsOrErrors; }

Q_SIGNALS:
    void entriesAboutToChange();
    void entriesChanged();
    void hasWarningsOrErrorsChanged(bool value);

private:
    void postBadgeUpdate();

    QmNotificationCenter *m_center;
    std::vector<UserLogEntry> m_entries;
    bool m_hasWarningsOrErrors = false;
};

// The log sink that feeds a store: records of level error (-> error), userWarn (-> warn) and user
// (-> info) become entries; every other level is ignored. Callable from any thread: it only queues the
// work to the application's main thread and returns. The store is held weakly; records whose turn
// comes after the store is gone are dropped. flush() does nothing.
class UserLogHandler final : public QmLogHandler
{
public:
    explicit UserLogHandler(UserLogStore *store)
        : m_store(store)
    {
    }

    static std::optional<UserLogLevel> userLogLevel(QmLogLevel level);

    void log(QmLogLevel level, const char *file, const char *function, qint64 line, const QString &context,
        const QString &message, const QVariant &userInfo) override;
    void flush() override { }

private:
    QPointer<UserLogStore> m_store;
};
