#pragma once

#include <QStringList>

// `belvora script import <value> [--type url|path|json|mail|html]` and
// `belvora script export [entity] [--format json|plist] [--file <path>] [--paid] [--confirmed]
// [--mark] [--date-type <attribute>] [--from <ISO 8601>] [--to <ISO 8601>]`: calls the running
// program's scripting interface on the session bus (25 s at most) and prints its answer.
// arguments: what follows "script". Answers the process exit code (0 when the call was answered).
// Needs a QCoreApplication.
int qmRunScriptClient(const QStringList &arguments);
