/*
 * Decides whether an action may run in a library state by looking its name up in one fixed list. A
 * name outside that list is enabled in every state.
 */
#include "library/ZELibraryGating.h"

#include "library/ZEBelvoraLibrary.h"

namespace ZELibraryGating
{

const QStringList &gatedActions()
{
    static const QStringList actions = {
        QStringLiteral("doSaveCopyToFolder"),
        QStringLiteral("doSaveCopyTo"),
        QStringLiteral("doSync"),
        QStringLiteral("doSyncFull"),
        QStringLiteral("doImport"),
        QStringLiteral("doImportFolder"),
        QStringLiteral("doImportMenu"),
        QStringLiteral("doImportFromGrandTotal"),
        QStringLiteral("doExport"),
        QStringLiteral("doReport"),
        QStringLiteral("doNewEntry"),
        QStringLiteral("doTrashDeletePermanentlyAll"),
        QStringLiteral("doAddSearchTerm"),
    };
    return actions;
}

bool isGated(const QString &action)
{
    QString name = action;
    // Just one trailing colon is dropped, so "doSync:" finds "doSync"; otherwise the match is
    // exact and case-sensitive.
    if (name.endsWith(QLatin1Char(':')))
        name.chop(1);
    return gatedActions().contains(name);
}

bool isEnabled(const QString &action, LibraryState state)
{
    return state == LibraryState::ready || !isGated(action);
}

} // namespace ZELibraryGating
