#pragma once

#include "foundation/QmLibraryProvider.h"

#include <QHash>
#include <QMetaType>
#include <QMutex>
#include <QString>

#include <memory>
#include <optional>

class QmManagedObjectContext;

// Per-library runtime values that code holding only a record or a context needs: the library's
// default currency and the tag title cache. One per open library, made by the library document and
// kept in the root context's user info under "workspace"; every context of the library finds it
// through its parent chain.
//
// Thread-safe: the cache and the currency are guarded by one short lock, never held while waiting
// for a context or another thread.
class AppWorkspace
{
public:
    AppWorkspace() = default;
    AppWorkspace(const AppWorkspace &) = delete;
    AppWorkspace &operator=(const AppWorkspace &) = delete;

    // "USD" until the sync engine's set-up writes the library's currency.
    QString defaultCurrency() const;
    void setDefaultCurrency(const QString &code);

    // Tag title -> tag uid, as the tag lookup found or created them (titles exactly as passed).
    std::optional<QString> cachedTagUID(const QString &title) const;
    void cacheTagUID(const QString &title, const QString &uid);
    // Removes the title, only while it still maps to `uid` (a null uid removes it whatever it maps to).
    void removeCachedTag(const QString &title, const QString &uid = QString());
    // Drops every entry that maps to the uid (a tag that was deleted).
    void removeCachedTagUID(const QString &uid);
    QHash<QString, QString> tagCache() const;
    // Empties the cache; called when the library closes.
    void clearCaches();

private:
    mutable QMutex m_lock;
    QHash<QString, QString> m_tagCache;
    QString m_defaultCurrency = QStringLiteral("USD");
};

using AppWorkspacePtr = std::shared_ptr<AppWorkspace>;
Q_DECLARE_METATYPE(AppWorkspacePtr)

// The workspace of the context's library (read from the root context), or null with a warning
// ("Workspace not set in userInfo of NSManagedObjectContext") when none was set.
AppWorkspacePtr qmWorkspace(const QmManagedObjectContext *moc);
// Stores the workspace in the root's user info; asked of a child, it warns and writes to the parent.
void qmSetWorkspace(QmManagedObjectContext *moc, AppWorkspacePtr workspace);

// The environment of the library the context belongs to (from the root context's user info), or
// null when none was handed to it or the library is gone. Any thread.
std::shared_ptr<QmLibraryEnvironment> qmLibraryEnvironment(const QmManagedObjectContext *moc);
// Hands the library's environment to its root context (held weakly). Set it before records are
// read on other threads.
void qmSetLibraryEnvironment(QmManagedObjectContext *moc, const std::shared_ptr<QmLibraryEnvironment> &environment);
// The provider of the context's library: its environment's, else qmCurrentLibraryProvider().
std::shared_ptr<const QmLibraryProvider> qmLibraryProvider(const QmManagedObjectContext *moc);
