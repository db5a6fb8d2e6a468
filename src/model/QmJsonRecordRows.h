#pragma once

// The JSON records of saved records written straight from their stored columns, without making the
// records: for answers over a whole library, where making every record with all its columns (the
// recognised text among them) and a map per record costs several times the answer itself.
//
// Each record gives exactly the bytes that qmJSONAppend(record->toJsonRecord()) gives for the same
// saved record, so rows written here and records asked directly may be mixed in one answer (the
// model tests hold the two equal for every entity that has a row writer). Only what is saved in the
// store is seen: no context's pending changes. On the context's queue; the store stays locked while
// the rows are written.

#include "platform/objectstore/QmPredicate.h"

#include <QString>

#include <string>

class QmManagedObjectContext;

enum class QmJsonRowsResult {
    Written, // every matching record was appended
    NoRowWriter, // the entity's records are not written from columns: make them and ask them
    Failed, // a store error; *error is set and what was appended is incomplete
};

// Appends the JSON records of the records of exactly `entityName` (not its sub-entities) matching
// `predicate`, in store order, each after a "," unless `first` is set (it is cleared by the first
// record appended). Records without uid give none (as toJsonRecord), with one warning per call.
[[nodiscard]] QmJsonRowsResult qmAppendJsonRecordRows(QmManagedObjectContext &context,
    const QString &entityName, const QmPredicate &predicate, std::string &out, bool &first,
    QString *error = nullptr);
