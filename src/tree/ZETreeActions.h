#pragma once

#include "library/ZETreeObject.h"

#include <QDateTime>

class QmManagedObjectContext;

// What the sidebar's node actions change in the library, without the menus. On `moc`'s queue
// (the library's main context in the program); each saves when it changed something.
class ZETreeActions
{
public:
    // Stores an edited node title in its contact, category or tag (found by uid, deleted ones
    // excluded). Only a title that differs from the record's is written: a rebuild puts titles that
    // other devices changed into the nodes, and writing those back would make a new local change of
    // every such record. Answers whether the record changed.
    static bool storeTitle(QmManagedObjectContext *moc, const ZETreeObject &node);

    // Archives the active records of the entity (contact, category or tag) that no active
    // document uses; logs "Archived N empty contacts|categories|tags" and saves when N >= 1.
    // Answers N.
    static int archiveUnused(QmManagedObjectContext *moc, ZETreeObject::Kind kind);

    // Resets Recent Imports: from `now` (stored rounded down to the float not after it), or, with
    // last24h, to the last day of imports (0).
    static void resetRecentList(
        QmManagedObjectContext *moc, bool last24h, const QDateTime &now = QDateTime::currentDateTime());

    // The journal period (1, 3, 4, 6 or 52; any other value changes nothing). Answers whether set.
    static bool setJournalView(QmManagedObjectContext *moc, int mode);
};
