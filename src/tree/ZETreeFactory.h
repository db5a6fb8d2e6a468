#pragma once

#include "library/ZETreeObject.h"

class QmManagedObjectContext;

// Builders of the sidebar's content. They run on the thread that builds the tree (a worker with a
// private child context in the program) and touch the context only inside its performAndWait;
// the nodes they answer are plain data for the GUI thread.
class ZETreeFactory
{
public:
    // The journal group ("journal"): a year node per financial year that holds dated documents,
    // newest first, each with its periods in time order, then "journal/others" for undated documents
    // (always when there is no year; otherwise only when an undated, non-busy document exists).
    // Works on "paymentDate" when the library's "sPaymentDateSignificant" is set, else on "date".
    //
    // Uids: "journal/<Y>", "journal/<Y>/<n>" (months by calendar month 1-12; quarters, thirds and
    // halves 1-N), "journal/<Y>/week_<w>" with the ISO week number of the period's first day; a
    // week number met again in the same year (the last week usually repeats the first) gets
    // "_2", "_3", ... so that every uid is unique. The periods of a year meet without gap or
    // overlap; the last week may reach into the next year.
    static ZETreeObjectPtr addJournal(QmManagedObjectContext *moc);
};
