#pragma once

#include "platform/objectstore/QmPredicate.h"

#include <QDateTime>
#include <QString>

// Predicate builders over documents for the sidebar's journal and tag nodes, the list's filter menu
// and the web screens. Period predicates compare "paymentDate" when `paymentDateSignificant` is set
// (the library's "sPaymentDateSignificant"), "date" otherwise; start included, end excluded. Month
// starts are midnight in the current time zone; a month beyond 12 counts on into later years. None
// of them excludes deleted or archived records. Any thread.

// Documents whose tagsJson holds the uid with the value true.
QmPredicate qmTagContains(const QString &tagUID);
// Documents without tags: tagsJson absent or exactly "{}".
const QmPredicate &qmNoTagsPredicate();

// `months` months from (year, month); fewer than 2 months count as one.
QmPredicate qmPredicateWithYearMonthForMonths(int year, int month, int months, bool paymentDateSignificant);
QmPredicate qmPredicateWithYearMonth(int year, int month, bool paymentDateSignificant);
QmPredicate qmPredicateWithYear(int year, bool paymentDateSignificant);
// The period of `stepMode` months (1 month, 3 quarter, 6 half-year, 12 year; at least 1), counted
// from January, that contains the date.
QmPredicate qmPredicateForDate(const QDateTime &date, int stepMode, bool paymentDateSignificant);
QmPredicate qmBetween(const QDateTime &start, const QDateTime &end, bool paymentDateSignificant);

// The start of month (year, month) in local time; invalid when the calendar has no such date.
QDateTime qmStartOfMonth(int year, int month);

inline QmPredicate qmAndPredicate(const QmPredicate &a, const QmPredicate &b)
{
    return a && b;
}
inline QmPredicate qmOrPredicate(const QmPredicate &a, const QmPredicate &b)
{
    return a || b;
}
