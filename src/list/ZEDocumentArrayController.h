#pragma once

#include "foundation/Decimal.h"
#include "platform/objectstore/QmPredicate.h"

#include <QAbstractTableModel>
#include <QItemSelectionModel>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <limits>
#include <optional>
#include <vector>

class DocumentSchema;
#include "platform/objectstore/QmManagedObjectContext.h"

// The documents of the list: one fetch of the few attributes a row shows (never the recognised
// text), sorted in memory, with the selection kept by uid.
//
// Rows: every document the filter predicate matches, as last saved (unsaved changes of the context
// show after its next save and refresh). A row holds its values, not a record; records are looked up
// by uid when a command needs them (selectedDocs(), records()). Contact and category titles come
// from the title cache.
//
// Sorting: one key out of sortKeys() (anything else sorts by "date"), stable, uid as last
// tie-break; texts in natural order (qmNaturalCollationKey), absent values first when ascending.
// Changing the sort re-orders the rows without a fetch.
//
// Selection: selectionModel() is the views' selection. A fetch or re-sort keeps the selected uids
// that are still rows; when some are gone, selectionShrunk() is emitted after the rows changed.
//
// Blocked: after invalidate(), without a context, or while the blocked test (setBlockedTest(), for
// a closing library) answers true, fetch() does nothing and the rows stay as they were. Invalidation
// is one-way.
//
// Thread: GUI thread (the main context's queue).
class QmJsonRowCapture;

class ZEDocumentArrayController : public QAbstractTableModel
{
    Q_OBJECT
public:
    // Net, Tax and Amount: the amounts in the library's currency (converted by the document's
    // exchange rate when its own currency differs), titled "Net in %@" ... with that currency.
    enum Column { DateColumn, TitleColumn, ContactColumn, CategoryColumn, GrossColumn, CurrencyColumn,
        PaymentDateColumn, UpdatedColumn, NetColumn, TaxColumn, AmountColumn, ColumnCount };
    enum Role {
        UidRole = Qt::UserRole + 1, // text
        CreditRole, // bool
        StarRole, // bool
        ConfirmedRole, // bool
        BusyRole, // bool
        DateRole, // QDateTime (invalid when absent)
        PaymentDateRole, // QDateTime
        GrossRole, // Decimal (invalid QVariant when absent)
        ContactTitleRole, // text
        DoctypeRole, // text
        SortValueRole, // the value the column sorts by
        StatusCodeRole, // int (invalid when absent; 333: met again as a duplicate)
        TitleRole, // text
        CurrencyRole, // text
        AmountNormalizedRole, // Decimal in the library's currency (invalid QVariant when absent)
        TaxNormalizedRole, // Decimal
        NetNormalizedRole, // Decimal
    };

    explicit ZEDocumentArrayController(QmManagedObjectContext *moc, QObject *parent = nullptr);

    // The library's currency code the Net, Tax and Amount columns are in ("USD" without a
    // workspace); read at each fetch.
    QString defaultCurrency() const;
    ~ZEDocumentArrayController() override;

    QmManagedObjectContext *managedObjectContext() const { return m_moc; }
    void setBlockedTest(std::function<bool()> test) { m_blockedTest = std::move(test); }
    bool isInvalidated() const { return m_invalidated; }
    bool isBlocked() const;

    // The filter takes effect with the next fetch().
    void setFilterPredicate(const QmPredicate &predicate) { m_filter = predicate; }
    const QmPredicate &filterPredicate() const { return m_filter; }

    // The sort keys offered: "date", "paymentDate", "gross", "currencyCode", "qmContact.title",
    // "qmCategory.title", "dateUpdated", "title", "qmNetNormalized", "taxNormalized",
    // "amountNormalized".
    static const QStringList &sortKeys();
    // An unknown key reads "date".
    static QString checkedSortKey(const QString &key);
    void setSort(const QString &key, bool ascending);
    QString sortKey() const { return m_sortKey; }
    bool sortAscending() const { return m_ascending; }

    // Reads the rows again (one store query), re-sorts and restores the selection. False when
    // blocked or the fetch failed (rows kept).
    bool fetch();
    // fetch(), keeping `also`'s columns of every document that is not deleted (archived ones
    // included) in the same read when the filter is the active documents' (qmPredicateActive(),
    // alone or with deleted_ not true); otherwise `also` keeps nothing. Whether `also` holds the rows.
    bool fetch(QmJsonRowCapture *also, bool *kept = nullptr);
    // Ends the controller's working life: no more fetches, the context is dropped.
    void invalidate();

    // --- rows ------------------------------------------------------------------------------------
    QStringList arrangedUids() const;
    // The unconfirmed rows counted by "contact", "category", "date", "paymentDate" and "tag" (each
    // tag uid of their tag sets), keyed as ZEState::listUnconfirmedCounts; and every row counted
    // under "active" as starred ("star"), without file ("asset") and not paid ("notPaid"), and
    // under "activeImportGroupDate" by import date (ms since 1970).
    QHash<QString, QHash<QString, qint64>> unconfirmedCounts() const;
    QString uidAt(int row) const;
    int rowOfUid(const QString &uid) const; // -1 when not a row

    // --- selection -------------------------------------------------------------------------------
    QItemSelectionModel *selectionModel() const { return m_selection; }
    // Selected uids in row order.
    QStringList selectedUids() const;
    // Selects exactly these documents (those that are rows); an empty list clears.
    void setSelectedUids(const QStringList &uids);
    // The selection when there is one, else every row.
    QStringList activeUids() const;
    // True when nothing is selected or every row is.
    bool isFullySelected() const;
    // Records of the uids in the context (deleted and missing ones left out), in the given order.
    QList<DocumentSchema *> records(const QStringList &uids) const;
    QList<DocumentSchema *> selectedDocs() const { return records(selectedUids()); }
    QList<DocumentSchema *> activeRecords() const { return records(activeUids()); }

    // --- editing in place --------------------------------------------------------------------------
    // Title, Date and Gross (receipts only) are editable while `editable` answers true (the list's
    // qmColEditable); setData() hands the new value to `editor` (which stores it through the
    // context's save and refuses locked documents) and answers its result. The row shows the
    // value after the next fetch. Without an editor nothing is editable.
    using CellEditor = std::function<bool(const QString &uid, int column, const QVariant &value)>;
    void setCellEditing(std::function<bool()> editable, CellEditor editor);
    bool isEditableColumn(int column) const;

    // --- model -----------------------------------------------------------------------------------
    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    QStringList mimeTypes() const override;
    QMimeData *mimeData(const QModelIndexList &indexes) const override;
    // Link: the sidebar's drops link documents to a node.
    Qt::DropActions supportedDragActions() const override { return Qt::CopyAction | Qt::MoveAction | Qt::LinkAction; }

    // What a drag of rows carries: installed by the exchange layer (the documents dragged, in row
    // order). Without one, rows cannot be dragged.
    using DragWriter = std::function<QMimeData *(const QList<DocumentSchema *> &docs)>;
    static void setDragWriter(DragWriter writer);

Q_SIGNALS:
    // After a fetch or re-sort: the selected uids that are no longer rows.
    void selectionShrunk(const QStringList &lostUids);
    // Every change of the selected uids, and every change of the rows while nothing is selected.
    void selectionDidUpdate();

private:
    // Contact, category, currency and doctype repeat over thousands of rows: a row holds the
    // position of its text in m_texts (kNone for NULL). Net, Tax and Amount are worked out when
    // asked, from the gross and tax and, for a receipt in another currency, its converted amount
    // and rate in m_foreign.
    struct Row
    {
        QString uid, title;
        qint64 date = kAbsent, paymentDate = kAbsent, dateUpdated = kAbsent; // ms since 1970
        Decimal gross, tax; // NaN when absent
        int contact = kNone, category = kNone, currency = kNone, doctype = kNone;
        int foreign = kNone;
        int statusCode = 0;
        bool hasStatusCode = false, hasGross = false, credit = false, star = false, confirmed = false,
             busy = false, inDefaultCurrency = false;
    };
    struct Foreign
    {
        Decimal amount, rate; // NaN when absent
    };
    struct Rows
    {
        std::vector<Row> rows;
        std::vector<QString> texts;
        std::vector<Foreign> foreign;
    };
    static constexpr qint64 kAbsent = std::numeric_limits<qint64>::min();
    static constexpr int kNone = -1;

    // The row shown at position i: rows stay in fetch order, m_order sorts them.
    const Row &rowAt(int i) const { return m_rows[size_t(m_order[size_t(i)])]; }
    const QString &text(int i) const;
    struct Normalized
    {
        std::optional<Decimal> amount, tax, net;
    };
    Normalized normalized(const Row &r) const;
    void sortRows();
    void resetRows(Rows rows);
    QString title(int kind, const QString &uid) const;

    QPointer<QmManagedObjectContext> m_moc;
    std::function<bool()> m_editable;
    CellEditor m_editor;
    std::function<bool()> m_blockedTest;
    QItemSelectionModel *m_selection = nullptr;
    QmPredicate m_filter = QmKey("deleted_").isNotTrue();
    QString m_sortKey = QStringLiteral("date");
    bool m_ascending = true;
    bool m_invalidated = false;
    bool m_restoring = false;
    std::vector<Row> m_rows;
    std::vector<QString> m_texts;
    std::vector<Foreign> m_foreign;
    std::vector<int> m_order;
    // Of the last fetch, as unconfirmedCounts() answers them.
    QHash<QString, qint64> m_unconfirmedTags, m_activeCounts, m_importDates;
    // Made on the first look-up after each change of the rows: a typed search needs none.
    mutable QHash<QString, int> m_rowOfUid;
    mutable bool m_rowOfUidValid = false;
    QStringList m_lastSelection;
};
