#pragma once

#include <QByteArray>
#include <QVariant>

// The canonical JSON text (qmJSONString: members sorted, "/" and non-ASCII raw) laid out for
// people: one member or element per line, two blanks of indent per level, ": " between key and
// value. Used for files users may open (info.json, the sync status file, exports).
QByteArray qmJSONPrettyString(const QVariant &value, bool skipNil = true);

// Lays out any compact JSON text in the same way; the text is not validated.
QByteArray qmJSONPrettyLayout(const QByteArray &compact);
