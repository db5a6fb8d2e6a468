#pragma once

// Internal: the find-or-create of the records with fixed identities (shared and local settings,
// the default document type) and the thread-safe reading of settings.

#include "model/BaseSchema.h"

#include <functional>

// The record of `entityName` with `uid` as seen from `moc` (deleted ones included). A missing one is
// created only in the root context, on its queue, filled by `fill`, and saved there when
// `saveInRoot` is set or when the caller is a child context (which can see it only once saved).
BaseSchema *qmSingletonRecord(QmManagedObjectContext *moc, const QString &entityName, const QString &uid,
    const std::function<void(BaseSchema *)> &fill, bool saveInRoot);

// A setting of the singleton record `uid`: read from the record on the root context's own queue
// (made on first use by `singleton`); from the store's saved snapshot anywhere else; the
// insert-time value when the record was never saved.
QVariant qmReadSetting(QmManagedObjectContext *moc, const QString &entityName, const QString &uid,
    const QString &key, const std::function<BaseSchema *(QmManagedObjectContext *)> &singleton,
    const std::function<QVariant(const QString &)> &insertTimeValue);
