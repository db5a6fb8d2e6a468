#pragma once

#include "library/ZETreeObject.h"
#include "list/ZEDocumentArrayController.h"
#include "platform/objectstore/QmPredicate.h"

#include <QObject>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class DocumentSchema;
class QmDefaults;
class QmManagedObjectContext;
class QmWaitAlarm;
class QmWaitClock;
class ZEBelvoraLibrary;

// The document list without its widgets: the sidebar node it shows, the search text and the filter
// bar's choice turned into one filter for its array controller, the sort kept in the user defaults,
// the selection requests other screens post, and the list's commands on the selected documents.
// The screens (src/list/ui) show arrayController() and send the commands here.
//
// Filter: node predicate AND search AND filter bar AND "(deleted_ <> TRUE)", in this order; only the
// last when there is nothing else. The library's view state receives the node and the filter bar's
// own predicate.
//
// Rows follow the store: every save of the main context, applied sync round, tree update, search
// change and qm_shouldUpdateView fetches again (coalesced into one fetch per event-loop turn).
//
// Thread: GUI thread (the main context's queue).
class ZEDocumentListController : public QObject
{
    Q_OBJECT
public:
    // library may be null (tests, a window without library): then the view state, reference numbers
    // and import cancellation are left out.
    ZEDocumentListController(QmManagedObjectContext *moc, std::shared_ptr<ZEBelvoraLibrary> library,
        QObject *parent = nullptr);
    ~ZEDocumentListController() override;

    ZEDocumentArrayController *arrayController() const { return m_array; }
    QmManagedObjectContext *moc() const { return m_moc; }
    std::shared_ptr<ZEBelvoraLibrary> library() const { return m_library.lock(); }

    // --- what is shown -----------------------------------------------------------------------------
    // The search text comes from the window (get) and is cleared on a node change (set).
    void setSearchStringAccess(std::function<QString()> get, std::function<void(const QString &)> set);
    // A node change: view state, sort, search cleared unless a modifier (Alt, Ctrl, Shift) is held,
    // selection cleared, filter and fetch.
    void setRepresentedObject(const ZETreeObjectPtr &node, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
    ZETreeObjectPtr representedObject() const { return m_node; }
    // Sets the filter bar's choice and refreshes; the quiet form only keeps it for the next fetch.
    void setFilterBarPredicate(const std::optional<QmPredicate> &predicate);
    void setFilterBarPredicateQuietly(const std::optional<QmPredicate> &predicate) { m_filterBar = predicate; }
    std::optional<QmPredicate> filterBarPredicate() const { return m_filterBar; }
    QmPredicate buildFilterPredicate() const;
    // Filter and fetch now.
    void refreshList();
    // One refreshList() on the next event-loop turn, however often asked before; while changes keep
    // coming (a large sync round saves many times) at most one every 0.25 s.
    void scheduleRefresh();

    // --- sort ----------------------------------------------------------------------------------------
    // "sortByField" and "sortAscending" in the user defaults (missing: "date", descending); a key
    // that is not offered reads "date".
    QString sortByField() const { return m_array->sortKey(); }
    bool sortAscending() const { return m_array->sortAscending(); }
    void setSortByField(const QString &key);
    void setSortAscending(bool ascending);
    void restoreSortSettings();

    // --- selection requests --------------------------------------------------------------------------
    // After an import: selects the document unless it came from a watched folder or a document of
    // the same session is already selected.
    void handleDidImportItem(const QVariantMap &userInfo);
    // Selects the document; when the list does not show it, asks the sidebar for "all" and repeats
    // the request once (retry set), after which it ends without selecting.
    void handleSelectDocumentByUID(const QString &uid, bool retry = false);

    // --- editing in place ---------------------------------------------------------------------------
    // qmColEditable: document values may be edited in the table (the library is not revision-safe;
    // true without library or settings). The array controller's Title, Date and Gross cells are
    // editable while it holds and are stored by editCell().
    bool qmColEditable() const;
    // Stores an edited cell (the title; the date as a QDate; the gross as typed text, empty clears
    // it) through the context's save. A locked document, a document without gross (not a receipt)
    // and an amount that does not read refuse (false, nothing changed).
    bool editCell(const QString &uid, int column, const QVariant &value);

    // --- commands --------------------------------------------------------------------------------
    QList<DocumentSchema *> selectedDocs() const { return m_array->selectedDocs(); }
    // Moves the unlocked selected documents to the trash (cancelling their queued imports) and
    // selects the next remaining row.
    void doTrash();
    void doTrashRestore();
    // Marks the selected documents deleted; ask: answers whether to go on (none: go on at once).
    void doTrashDeletePermanently(const std::function<bool()> &ask = {});
    // Confirms the selection (recording payment when paid), numbering unnumbered documents when the
    // library shows reference numbers; locked documents are left alone. Then selects the next
    // unconfirmed row, wrapping to the top.
    void confirmSelectedDocuments(bool paid);
    void doUnconfirm();
    void doFlag();
    // A new document ("via" menu, dated now, not busy) with the node's category or contact, or its
    // tag when `tag` (Option or Shift held); saved, then selected. Answers its uid (empty: none).
    QString doNewEntry(bool tag);
    // A copy of each selected document ("via" duplicate), saved; the last copy is selected.
    // Answers the copies' uids.
    QStringList doDuplicateEntry();
    // Income, expense or a document of a document type, for the unlocked selected documents.
    enum class Kind { Credit, Debit, Document };
    void setKind(Kind kind);
    // The unlocked selected receipts without payment date are paid on their date (`today`: at the
    // start of today; a document without date stays unpaid unless `today`).
    void markPaid(bool today);

    // The uid to select after `removed` leave the rows: the first row after the last removed one that
    // stays, else the nearest before it; empty when none stays.
    static QString nextSelection(const QStringList &arranged, const QStringList &removed);

    // Reference numbers, by default the library's (next, then advance); replaceable for tests.
    void setReferenceNumbers(std::function<QString()> next, std::function<void()> advance);

    // The clock the documents kept for the dashboard's first answer are dropped by, two minutes
    // after the read that kept them; none: the boot-time clock. Tests move it by hand.
    static void setKeptDocumentsClockForTesting(std::shared_ptr<QmWaitClock> clock);

    // Ends the list's working life: no more fetches or notifications.
    void invalidate();
    bool isInvalidated() const { return m_invalidated; }

Q_SIGNALS:
    // The list wants the row of this uid scrolled into view.
    void scrollToUid(const QString &uid);

private:
    void observe();
    bool save();

    QPointer<QmManagedObjectContext> m_moc;
    std::weak_ptr<ZEBelvoraLibrary> m_library;
    ZEDocumentArrayController *m_array;
    ZETreeObjectPtr m_node;
    std::optional<QmPredicate> m_filterBar;
    std::function<QString()> m_getSearch;
    std::function<void(const QString &)> m_setSearch;
    std::function<QString()> m_nextReference;
    std::function<void()> m_advanceReference;
    bool m_refreshQueued = false;
    qint64 m_lastRefresh = 0; // ms on a monotonic clock
    bool m_invalidated = false;
    std::unique_ptr<QmWaitAlarm> m_keptDocumentsDrop;
};
