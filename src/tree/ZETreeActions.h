#pragma once

#include "library/ZETreeObject.h"

#include <QByteArray>
#include <QDateTime>

#include <optional>

class QmManagedObjectContext;
class SettingsSchema;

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

    // Sets whether the journal works on payment dates and saves.
    static void setPaymentDateSignificant(QmManagedObjectContext *moc, bool paymentDate);
    // Archives or unarchives the record of that uid (deleted ones excluded) and saves. Answers whether
    // a record was found.
    static bool toggleArchive(QmManagedObjectContext *moc, const QString &uid);
    // Marks the record deleted (a contact or category also leaves its documents, locked ones
    // excepted) and saves. Answers whether a record was found.
    static bool deleteRecord(QmManagedObjectContext *moc, const QString &uid);
    // A new contact, category or tag with an empty title and via "menu", saved; answers its uid
    // (empty for another kind or without context).
    static QString addRecord(QmManagedObjectContext *moc, ZETreeObject::Kind kind);

    // One entry of a node's context menu: a title key and the action it sends (with a tag for the
    // journal periods), or a separator.
    struct MenuItem {
        QString title;
        QByteArray action;
        int tag = 0;
        bool separator = false;
        bool operator==(const MenuItem &) const = default;
    };
    // The context menu of a node, in order: "Empty Trash" (trash); "Reset List", "Last 24h group"
    // (Recent Imports); for one record Archive or Unarchive (when the record exists), Rename, Delete
    // and a separator; the journal's date basis and periods; New and Archive empty ... for the
    // contact, category and tag groups and their records. `record` is the node's record (or null).
    static QList<MenuItem> contextMenu(const ZETreeObject &node, const class BaseSchema *record);

    // Whether an item is enabled, and its check mark (none: left as it is). `settings` may be null;
    // viewMode is the "ViewMode" default; pasteable: the clipboard holds something we read.
    struct ItemState {
        bool enabled = true;
        std::optional<bool> checked;
    };
    static ItemState validate(
        const QByteArray &action, int tag, const SettingsSchema *settings, qint64 viewMode, bool pasteable);
};
