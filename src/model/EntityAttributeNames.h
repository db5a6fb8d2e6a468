#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

// The attribute names of the eight record entities, for code that writes record values under key
// names and wants to check each key against the entity it belongs to. Every list starts with the
// 13 names that all entities have from BaseSchema, then the entity's own names; within each run the
// names are sorted by character code. Fixed data of the program, not derived from the model at run
// time (a test keeps it equal to the model's declarations).
//
// Built once on first use; afterwards read-only, so any thread may read it without a lock.

// Entity name -> its attribute names. Exactly eight entries; BaseSchema has none of its own.
const QHash<QString, QStringList> &entityAttributeNames();

// Whether key is an attribute of the entity: exact text, case included, nothing trimmed. False for an
// entity without an entry (BaseSchema, a misspelt name) and for an empty key.
bool qmIsEntityAttributeName(const QString &entity, const QString &key);
