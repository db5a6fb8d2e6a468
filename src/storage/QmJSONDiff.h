#pragma once

#include <QString>
#include <QVariant>

#include <optional>

// Differences between two JSON objects, as change records carry them for JSON-valued
// attributes: only what changed inside the object; a removed member becomes null. Values are
// JSON values as qmJSONParse gives them; an invalid QVariant means absent, which is not null.
// Pure functions, any thread.

// Deep equality; numbers compare by value whatever their type (2 equals 2.0).
bool jsonValuesEqual(const QVariant &a, const QVariant &b);
// nullopt when nothing changed or the new object is absent; the whole new object when the old
// one is absent.
std::optional<QVariantMap> jsonDictionaryDiff(const std::optional<QVariantMap> &oldObject,
                                              const std::optional<QVariantMap> &newObject);
// The same for JSON texts; text that is not a JSON object counts as absent.
std::optional<QVariantMap> jsonTextDiff(const std::optional<QString> &oldText, const std::optional<QString> &newText);
