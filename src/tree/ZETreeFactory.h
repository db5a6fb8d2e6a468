#pragma once

#include "library/ZETreeObject.h"

#include <QHash>
#include <QPointer>
#include <QStringList>

#include <mutex>

class QmManagedObjectContext;
class ZEBelvoraLibrary;

// Builders of the sidebar's content. They run on the thread that builds the tree (a worker with a
// private child context in the program) and touch the context only inside its performAndWait;
// the nodes they answer are plain data for the GUI thread.
//
// One factory per main view; besides building it keeps the badge counts of its tree by node uid
// (counts of 1 or more only), which survive rebuilds. Counts are guarded by a lock of their own:
// the recount writes them on a worker while the GUI thread sets the badge texts.
class ZETreeFactory
{
public:
    // The library whose tree is built; held weakly (null: builds answer an empty list).
    void setLibrary(ZEBelvoraLibrary *library);
    ZEBelvoraLibrary *library() const;

    // The root nodes for the library: All, Unconfirmed, Not Paid ("sShowPayment"), Starred, Without
    // file, Recent Imports, Trash, Library Settings, the journal, then the Contacts, Categories and
    // Tags groups (each unless its "sShow..." setting is false), a node per record in natural title
    // order (archived ones dimmed, or left out when this device's "lShowArchived" is on; tags
    // without uid left out) and an unassigned node last. Empty without a library, while it closes,
    // or without main context. Any thread but the GUI thread's own waits: it builds in a private
    // child context of the main context, made and dropped here.
    QList<ZETreeObjectPtr> generateContent() const;
    static QList<ZETreeObjectPtr> generateContent(QmManagedObjectContext *mainContext);

    // Sets the badge text of every node of the trees from the stored counts; the "settings" node
    // shows a warning sign while the user log holds warnings or errors. GUI thread.
    void applyBadges(const QList<ZETreeObjectPtr> &nodes, const ZEBelvoraLibrary *library) const;
    void applyBadges(const QList<ZETreeObjectPtr> &nodes, int userLogWarnings) const;
    // Counts the documents of every node with a badge predicate on `moc`'s queue and stores them; a
    // count below 1 (or a failed one) removes the node's entry. Contact, category and tag nodes whose
    // badge predicate is the factory's own form are counted together, one grouped count per group
    // (thousands of nodes otherwise cost one query each); every other node is counted on its own.
    // Any thread.
    // `known`: counts of unconfirmed documents by key already made (ZEState::listUnconfirmedCounts),
    // used instead of reading those keys from the store.
    void countBadges(const QList<ZETreeObjectPtr> &nodes, QmManagedObjectContext *moc,
        const ZEState::Counts *known = nullptr);
    // Off: every node is counted on its own (the reference the grouped counts are checked against).
    void setGroupedCounts(bool grouped) { m_groupedCounts = grouped; }
    QHash<QString, qint64> badgeCounts() const;

    // The badge text of a count: "" for 0 or less, digits up to 999, then one decimal with K, M, B
    // or T and ".0" dropped (1500 -> "1.5K", 999999 -> "1000K", 3000000000 -> "3B").
    static QString badgeText(qint64 count);
    // Active, unconfirmed documents (the launcher count); 0 when the count fails. Any thread.
    static qint64 unconfirmedCount(QmManagedObjectContext *moc);
    // Tests: how often the grouped counts of each key, and under "count" single counts, were read
    // from a store so far.
    static QHash<QString, qint64> groupedReadsForTesting();
    // The value "sImportDateRecent" stores for a reset at `now`. The setting is a 32-bit float
    // (peers read it so); near now its step is 128 s, so the nearest float may lie after `now` and
    // hide documents imported just after the reset. This is the largest float not after `now`.
    static float importDateRecentValue(const QDateTime &now);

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

private:
    void storeCount(const QString &uid, qint64 n);

    QPointer<ZEBelvoraLibrary> m_library;
    bool m_groupedCounts = true;
    mutable std::mutex m_badgeCountsLock;
    QHash<QString, qint64> m_badgeCounts;
};
