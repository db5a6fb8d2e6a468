#pragma once

// Internal: warnings of the object store. Kept in one place so the store logs through the program's
// logger with the "#store" tag.
#include <QString>

void qmStoreInfo(const QString &message);
void qmStoreWarning(const QString &message);
void qmStoreError(const QString &message);
