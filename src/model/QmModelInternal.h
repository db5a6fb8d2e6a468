#pragma once

// Internal helpers shared by the entity files.

#include "model/BaseSchema.h"

// Clears `key` (with change tracking) on every document, deleted and archived ones included, whose
// `key` holds the record's uid; locked documents (qmIsLocked) keep it. Nothing without a context or uid.
void qmDetachDocumentsFrom(BaseSchema *record, const QString &key);

// The warning of a JSON record asked of a record without uid.
void qmWarnNoUid(const BaseSchema *record);
