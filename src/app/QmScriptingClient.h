#pragma once

#include <QStringList>

// `belvora script import <value> [--type url|path|json|mail|html]` and
// `belvora script export [entity] [--format json|plist] [--file <path>] [--paid] [--confirmed]
// [--mark] [--date-type <attribute>] [--from <ISO 8601>] [--to <ISO 8601>]`: calls the running
// program's scripting interface on the session bus (25 s at most) and prints its answer on standard
// output. A relative path of an import is made absolute here. arguments: what follows "script".
// Answers the process exit code: 0 when the command did what it was asked, 1 when it failed or the
// program did not answer (why on standard error), 2 for a usage error. Needs a QCoreApplication.
int qmRunScriptClient(const QStringList &arguments);
