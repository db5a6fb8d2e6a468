#include "model/QmContextLibraryProvider.h"

#include "model/SettingsSchema.h"

QmContextLibraryProvider::QmContextLibraryProvider(
    QmManagedObjectContext *mainContext, AppWorkspacePtr workspace)
    : m_moc(mainContext)
    , m_workspace(std::move(workspace))
{
}

QString QmContextLibraryProvider::currency() const
{
    return m_workspace ? m_workspace->defaultCurrency() : QStringLiteral("USD");
}

QVariant QmContextLibraryProvider::sharedSetting(const QString &key) const
{
    QmManagedObjectContext *moc = m_moc.load();
    return moc ? qmSharedSetting(moc, key) : QVariant();
}
