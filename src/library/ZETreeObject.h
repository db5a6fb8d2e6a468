#pragma once

#include "platform/objectstore/QmPredicate.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class ZETreeObject;
using ZETreeObjectPtr = std::shared_ptr<ZETreeObject>;

// One row of the sidebar: a named set of documents (predicate), what the row shows (title, image
// name, badge, dimmed) and its children. Plain data without records, so a tree is built on a worker
// and handed whole to the GUI thread; after that only the GUI thread touches it (title and badge
// are the only fields changed on a shown tree). The uid (fixed texts, group names, a record's uid,
// "journal/<year>/<period>") is how selection, expansion and title changes find a node again
// after a rebuild.
//
// One class for every kind of node; the kind says which drop and popover behaviour the screens
// give it. A QObject only so that it can be the sender of qm_setTreeNodeTitle.
class ZETreeObject : public QObject, public std::enable_shared_from_this<ZETreeObject>
{
    Q_OBJECT
public:
    enum class Kind {
        Plain, // fixed filter nodes, "journal/others"
        Group, // group headings (sourceGroup set by the builders)
        Journal, // year and period nodes (the period fields below)
        Import, // Recent Imports (hashString carries dateString)
        Source, // a drop destination without a change of its own
        Star, // drops star documents
        Trash, // drops move documents to the trash
        Category, // drops give a category (editableTitle: one category; else "categories/unassigned")
        Contact, // drops give a contact
        Tag, // drops add a tag (or remove tags)
    };

    // A null title becomes the translated "Untitled". Posts nothing.
    static ZETreeObjectPtr make(const QString &title, Kind kind = Kind::Plain);
    explicit ZETreeObject(const QString &title, Kind kind = Kind::Plain);

    Kind kind() const { return m_kind; }
    // Star, trash, category, contact, tag and source nodes accept document drops.
    bool isDropDestination() const;

    QList<ZETreeObjectPtr> children;
    bool sourceGroup = false;
    bool alwaysExpanded = false;
    std::optional<QmPredicate> badgePredicate; // counted for the badge; none: no count
    QString imageName; // resource name of the row's image ("Action" when empty)
    qint64 count = 0;
    bool dimmed = false; // record nodes of archived records
    std::optional<QmPredicate> predicate; // the node's documents
    QList<QmSortDescriptor> sorting;
    bool trash = false;
    bool editableTitle = false; // one contact, category or tag record

    // Journal nodes: what the dashboard compares a period with.
    std::optional<QmPredicate> predicatePreviousPeriod;
    QDateTime periodStartDate;
    QDateTime periodEndDate; // end of the range, excluded (the next period's start)
    std::optional<qint64> periodDays;
    QString privateTitleDashboard;
    // Recent Imports: the day it was built, so that its hash text changes daily.
    QString dateString;

    // The explicit uid, else the title.
    QString uid() const { return m_uid.isNull() ? m_title : m_uid; }
    void setUid(const QString &uid) { m_uid = uid; }
    QString title() const { return m_title; }
    // A different title is logged and posted as qm_setTreeNodeTitle (this node as sender) on the
    // calling thread; an equal one does nothing.
    void setTitle(const QString &title);
    // None, "" and "0" read as none (null).
    QString badge() const;
    void setBadge(const QString &badge) { m_badge = badge; }
    // Set only by updateParents(); null for the root and for a node whose parent is gone.
    ZETreeObjectPtr parentNode() const { return m_parent.lock(); }

    bool isLeaf() const { return children.isEmpty(); }
    QString hashString() const;
    QString cellName() const
    {
        return sourceGroup ? QStringLiteral("HeaderCell") : QStringLiteral("DataCell");
    }
    static constexpr double cellHeight() { return 20; }
    QString titleDashboard() const;
    QString description() const { return QStringLiteral("<ZETreeObject: uid=") + uid() + QLatin1Char('>'); }

    // Sets parentNode of the whole subtree below this node.
    void updateParents();
    // Every descendant in pre-order (a child, its subtree, the next child) until `visit` sets stop;
    // answers whether it was stopped.
    bool enumerateChildrenRecursive(
        const std::function<void(const ZETreeObjectPtr &, bool *stop)> &visit) const;
    // The first descendant in pre-order (never this node) with that uid; null when none.
    ZETreeObjectPtr childNodeByUID(const QString &uid) const;

    // Same uid, title, dimmed flag, predicate (structurally) and children pairwise; badges, images,
    // sorting and the other fields take no part. Whole trees compare with this.
    bool isEqual(const ZETreeObject &other) const;

private:
    Kind m_kind;
    QString m_uid;
    QString m_title;
    QString m_badge;
    std::weak_ptr<ZETreeObject> m_parent;
};

// uid then title, so equal nodes hash alike.
size_t qHash(const ZETreeObject &node, size_t seed = 0);
// Two trees (null counts as a tree of its own) by isEqual.
bool qmTreesEqual(const ZETreeObjectPtr &a, const ZETreeObjectPtr &b);

// The key of the documents without a value in grouped counts.
const QString &qmNoValueCountKey();

class QmJsonRowCapture;

// The library's view state: the sidebar node the document list shows and the filter bar's own
// predicate (not the list's combined filter). Written by the document list, read by the dashboard
// and the document cell. GUI thread.
class ZEState
{
public:
    ZETreeObjectPtr currentTreeObject;
    std::optional<QmPredicate> currentFilterPredicate;
    // While the list shows every active document as last saved and no change is waiting for it: its
    // unconfirmed rows counted by "contact", "category", "date", "paymentDate" and "tag" (the value's
    // text or tag uid, dates as ms since 1970, qmNoValueCountKey() for none), and all its rows under
    // "active" and "activeImportGroupDate" (ZEDocumentArrayController::unconfirmedCounts()). The
    // sidebar counts its badges from them instead of reading the documents again.
    using Counts = QHash<QString, QHash<QString, qint64>>;
    std::shared_ptr<const Counts> listUnconfirmedCounts;
    // The dashboard's documents (archived ones included) kept by the list's first read of every
    // active document, until the dashboard's first answer takes them or a change makes them old;
    // that answer then needs no read of its own. Tried once per open.
    std::shared_ptr<QmJsonRowCapture> dashboardDocuments;
    bool dashboardDocumentsTried = false;

    // By the current nodes only (both none, or equal nodes); the predicates take no part.
    bool isEqual(const ZEState &other) const;
};
Q_DECLARE_METATYPE(ZETreeObjectPtr)
