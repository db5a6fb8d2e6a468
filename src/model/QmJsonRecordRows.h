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
#include <QStringList>
#include <QVariant>

#include <functional>
#include <memory>
#include <string>

class QmManagedObjectContext;
class QmStoredRow;

enum class QmJsonRowsResult {
    Written, // every matching record was appended
    NoRowWriter, // the entity's records are not written from columns: make them and ask them
    Failed, // a store error; *error is set and what was appended is incomplete
};

// Appends the JSON records of the records of exactly `entityName` (not its sub-entities) matching
// `predicate`, in store order, each after a "," unless `first` is set (it is cleared by the first
// record appended). Records without uid give none (as toJsonRecord), with one warning per call.
// `members`, when given, names the members written (the others are left out and their columns not
// read); "_id" is read in any case.
[[nodiscard]] QmJsonRowsResult qmAppendJsonRecordRows(QmManagedObjectContext &context,
    const QString &entityName, const QmPredicate &predicate, std::string &out, bool &first,
    QString *error = nullptr, const QStringList &members = {});

// Called for each line qmAppendChangeLineRows writes, with the members it held back: at[i] is the
// offset in `out` where held[i] belongs, values[i] its value as the record reads it (invalid for
// none). A caller putting them in writes each as ,"name":value at its offset, in member order.
using QmHeldMembers = std::function<void(const qsizetype *at, const QVariant *values)>;

// The same records as the lines of a first transaction (transactionInitalChanges of their
// toJsonRecord()): members without a value left out, at every level; "_v" 0; "_deleted" false
// unless the record says true; "date" and "paymentDate" as the log's day counts (qmDays), not
// the record's yyyymmdd. Lines after a '\n' unless `first` is set (cleared by the first
// line). The members named in `held` (plain stored values, such as "asset"; never one starting
// with "_") are not written but handed to `heldRow` with their place. NoRowWriter also when a
// held member is not such a member.
[[nodiscard]] QmJsonRowsResult qmAppendChangeLineRows(QmManagedObjectContext &context,
    const QString &entityName, const QmPredicate &predicate, const QStringList &held, std::string &out,
    bool &first, const QmHeldMembers &heldRow, QString *error = nullptr);

// The rows of one entity's JSON records kept during a fetch made for something else, so that an
// answer over the same rows later needs no read of its own. take() writes exactly what
// qmAppendJsonRecordRows writes for the kept rows and the same members, once. Kept on the fetch's
// thread; once complete, take() may run on any thread.
class QmJsonRowCapture
{
public:
    // None when the entity's records are not written from columns.
    static std::unique_ptr<QmJsonRowCapture> make(
        QmManagedObjectContext &context, const QString &entityName, const QStringList &members = {});
    ~QmJsonRowCapture();
    // The stored columns a kept row needs.
    const QStringList &keys() const;
    // Keeps a fetched row: at[i] is the column of keys()[i] in `row`. Keep rows in store order.
    void keep(const QmStoredRow &row, const int *at);
    qsizetype size() const;
    // Appends the kept rows' records, handing back what they took as it goes; then it keeps none.
    void take(std::string &out, bool &first);

private:
    QmJsonRowCapture();
    struct Kept;
    std::unique_ptr<Kept> d;
};

// What the dashboard page reads of a document (resources/webapp/src/dashboard.js).
const QStringList &qmDashboardDocumentMembers();
