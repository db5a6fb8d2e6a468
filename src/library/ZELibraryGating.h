#pragma once

#include <QString>
#include <QStringList>

enum class LibraryState;

// Which library actions may run in which library state. The action router of the library window
// asks before it enables a menu item or a button and before it runs the action.
//
// The gated actions (copies, sync, rebuild, import, export, report, new entry, emptying the trash,
// adding a search term) need the database and run only while the library is ready; every other
// action is left to its own validation. Any thread.
namespace ZELibraryGating
{
// The names of the gated actions, as the router knows them ("doSync", "doNewEntry", ...).
const QStringList &gatedActions();
bool isGated(const QString &action);
// False for a gated action while the state is not ready; true otherwise.
bool isEnabled(const QString &action, LibraryState state);
} // namespace ZELibraryGating
