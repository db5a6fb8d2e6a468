/*
 * Runs the document list: builds the filter from the node, the search text and the filter bar,
 * lets the array controller fetch with it, and applies the commands to the selected records.
 * Notifications and saves of the context meet in scheduleRefresh(), which merges bursts into one
 * refreshList(). Commands change records and save them, and the rows catch up through that
 * refresh. The library is held weakly; its state shares the row counts and the kept dashboard
 * documents with other views, and both are dropped as soon as the rows fall behind. After
 * invalidate() no refresh runs.
 */
#include "list/ZEDocumentListController.h"

#include "foundation/QmAmountParser.h"
#include "foundation/QmDefaults.h"
#include "foundation/QmLogger.h"
#include "foundation/QmNotificationCenter.h"
#include "foundation/QmNotificationNames.h"
#include "foundation/QmWaitClock.h"
#include "import/ZEImportOperation.h"
#include "library/ZEBelvoraLibrary.h"
#include "library/ZELibraryModules.h"
#include "list/SearchPredicateBuilder.h"
#include "model/BaseSchema.h"
#include "model/DocumentSchema.h"
#include "model/QmJsonRecordRows.h"
#include "model/SettingsSchema.h"
#include "platform/objectstore/QmManagedObjectContext.h"

#include <QCoreApplication>
#include <QSet>
#include <QElapsedTimer>
#include <QTimer>

namespace {
const QString kSortByField = QStringLiteral("sortByField");
const QString kSortAscending = QStringLiteral("sortAscending");
const QString kRetry = QStringLiteral("retry");
// Null unless a test installed a clock; refreshList() then takes the boot time clock.
std::shared_ptr<QmWaitClock> &keptDocumentsClock()
{
    static std::shared_ptr<QmWaitClock> clock;
    return clock;
}
} // namespace

void ZEDocumentListController::setKeptDocumentsClockForTesting(std::shared_ptr<QmWaitClock> clock)
{
    keptDocumentsClock() = std::move(clock);
}

ZEDocumentListController::ZEDocumentListController(
    QmManagedObjectContext *moc, std::shared_ptr<ZEBelvoraLibrary> library, QObject *parent)
    : QObject(parent)
    , m_moc(moc)
    , m_library(library)
    , m_array(new ZEDocumentArrayController(moc, this))
{
    m_array->setCellEditing([this] { return qmColEditable(); },
        [this](const QString &uid, int column, const QVariant &value) { return editCell(uid, column, value); });
    // The callbacks below hold the library weakly, so the list never keeps it alive. Once it is
    // gone the blocked test answers true and fetches stop; when no library was given, no test is
    // installed and fetches run.
    std::weak_ptr<ZEBelvoraLibrary> weak = library;
    if (library)
        m_array->setBlockedTest([weak] {
            auto l = weak.lock();
            return !l || l->isClosingOrClosed();
        });
    // An empty answer means no number is available; confirmSelectedDocuments() then leaves the
    // name alone and does not advance.
    m_nextReference = [weak]() -> QString {
        auto l = weak.lock();
        return l ? l->nextReferenceNumber() : QString();
    };
    m_advanceReference = [weak] {
        if (auto l = weak.lock())
            l->updateNextReferenceNumber();
    };
    observe();
}

ZEDocumentListController::~ZEDocumentListController()
{
    // The registered callbacks capture this, so they must be gone before the object is.
    QmNotificationCenter::defaultCenter().removeObservers(this);
}

void ZEDocumentListController::observe()
{
    auto &center = QmNotificationCenter::defaultCenter();
    for (const QString &name : { qm_shouldUpdateView, qm_shouldUpdateTree, qm_didChangeSearchString,
             qm_didUpdateRecords, qm_didFinishStartupSync })
        center.addObserver(name, this, [this](const QmNotification &) { scheduleRefresh(); });
    // The uid may come in the user info or as a property of the posted object; the user info wins.
    // The retry flag is passed on because it ends the fallback in handleSelectDocumentByUID().
    center.addObserver(qm_shouldSelectDocumentByUID, this, [this](const QmNotification &n) {
        QString uid = n.userInfo.value(QStringLiteral("uid")).toString();
        if (uid.isEmpty() && n.object)
            uid = n.object->property("uid").toString();
        handleSelectDocumentByUID(uid, n.userInfo.value(kRetry).toBool());
    });
    center.addObserver(qm_didImportItem, this, [this](const QmNotification &n) { handleDidImportItem(n.userInfo); });
    // Rows follow every save of the context (local edits, merged workers, applied sync rounds).
    if (m_moc)
        connect(m_moc, &QmManagedObjectContext::didSave, this, [this] { scheduleRefresh(); });
}

void ZEDocumentListController::setSearchStringAccess(
    std::function<QString()> get, std::function<void(const QString &)> set)
{
    m_getSearch = std::move(get);
    m_setSearch = std::move(set);
}

// Joins the parts that are present with AND. The deleted_ test is always added, so the list has at
// least one part, and a lone part is returned as it is, without an AND around it.
QmPredicate ZEDocumentListController::buildFilterPredicate() const
{
    QList<QmPredicate> parts;
    if (m_node && m_node->predicate)
        parts << *m_node->predicate;
    const QString search = m_getSearch ? m_getSearch() : QString();
    // A search text the builder makes no predicate from does not narrow the rows.
    if (!search.isEmpty())
        if (auto p = SearchPredicateBuilder(m_moc).predicate(search))
            parts << *p;
    if (m_filterBar)
        parts << *m_filterBar;
    // Building the filter also publishes the filter bar's part in the library's state, cleared as
    // well as set, so other readers see what the list last used.
    if (auto l = m_library.lock())
        l->state()->currentFilterPredicate = m_filterBar;
    parts << QmKey("deleted_").isNotTrue();
    return parts.size() == 1 ? parts.first() : QmPredicate::andPredicate(parts);
}

void ZEDocumentListController::setRepresentedObject(const ZETreeObjectPtr &node, Qt::KeyboardModifiers modifiers)
{
    if (!node)
        return;
    if (m_invalidated) {
        qmLog().warning(QStringLiteral("representedObject.didSet called after invalidate"));
        return;
    }
    m_node = node;
    if (auto l = m_library.lock())
        l->state()->currentTreeObject = node;
    // A modifier keeps the search across the node change.
    if (!(modifiers & (Qt::AltModifier | Qt::ControlModifier | Qt::ShiftModifier)) && m_setSearch)
        m_setSearch(QString());
    // The search is cleared before this and the selection here, both ahead of the refresh: the
    // filter then reads the new search text, and the fetch has no selection of the old node to
    // restore.
    m_array->setSelectedUids({});
    refreshList();
}

void ZEDocumentListController::setFilterBarPredicate(const std::optional<QmPredicate> &predicate)
{
    m_filterBar = predicate;
    refreshList();
}

void ZEDocumentListController::refreshList()
{
    // Cleared first, so a direct call also settles a refresh that is still queued: its timer finds
    // the flag false and does not fetch again.
    m_refreshQueued = false;
    if (m_invalidated)
        return;
    m_array->setFilterPredicate(buildFilterPredicate());
    const auto l = m_library.lock();
    const QString search = m_getSearch ? m_getSearch() : QString();
    // True only when neither search nor filter bar narrows the node's active documents. The counts
    // and the dashboard capture are meant for the whole set, so a partial list must not supply
    // them.
    const bool active = search.isEmpty() && !m_filterBar && m_node && m_node->predicate
        && *m_node->predicate == qmPredicateActive();
    // The first read of every active document also keeps what the dashboard's first answer
    // writes of the documents, so that the answer reads none itself.
    std::shared_ptr<QmJsonRowCapture> dashboard;
    // The tried flag is set before the fetch, so the capture is attempted once per library state,
    // even when that fetch fails or keeps nothing.
    if (l && active && !l->state()->dashboardDocumentsTried && m_moc) {
        l->state()->dashboardDocumentsTried = true;
        dashboard = QmJsonRowCapture::make(*m_moc, DocumentSchema::kEntity, qmDashboardDocumentMembers());
    }
    bool kept = false;
    const bool fetched = m_array->fetch(dashboard.get(), &kept);
    if (l) {
        if (fetched && kept) {
            l->state()->dashboardDocuments = dashboard;
            // Not held for a dashboard that never asks.
            const std::weak_ptr<QmJsonRowCapture> weak = dashboard;
            const std::shared_ptr<QmWaitClock> clock
                = keptDocumentsClock() ? keptDocumentsClock() : QmWaitClock::bootTime();
            // After two minutes the capture is released, but only if the state still holds this
            // same one; a later replacement is left alone. The weak pointer keeps the alarm itself
            // from prolonging its life.
            m_keptDocumentsDrop = clock->makeAlarm([this, weak] {
                if (auto library = m_library.lock();
                    library && weak.lock() == library->state()->dashboardDocuments)
                    library->state()->dashboardDocuments = nullptr;
            });
            m_keptDocumentsDrop->arm(clock->now() + std::chrono::minutes(2));
        }
        // The sidebar counts its badges from these rows when they are every active document.
        l->state()->listUnconfirmedCounts = fetched && active
            ? std::make_shared<const ZEState::Counts>(m_array->unconfirmedCounts())
            : nullptr;
    }
}

// Queues at most one refresh: calls made while one is waiting return at once, since the coming
// fetch covers their changes too.
void ZEDocumentListController::scheduleRefresh()
{
    if (m_refreshQueued || m_invalidated)
        return;
    m_refreshQueued = true;
    // The rows are behind until the refresh: the sidebar and the dashboard read themselves meanwhile.
    if (auto l = m_library.lock()) {
        l->state()->listUnconfirmedCounts = nullptr;
        l->state()->dashboardDocuments = nullptr;
    }
    // The clock is shared by all instances, while the time of the last refresh belongs to each.
    static QElapsedTimer clock;
    if (!clock.isValid())
        clock.start();
    // The first change shows at once; a burst after it waits for the rest of the interval.
    constexpr qint64 interval = 250;
    // With the last refresh at 1000 ms, a change at 1100 waits 150 ms and one at 1300 waits 0.
    // Even a delay of 0 runs from the event loop, so changes made in one go share a fetch.
    const qint64 since = clock.elapsed() - m_lastRefresh;
    const int delay = m_lastRefresh > 0 && since < interval ? int(interval - since) : 0;
    QTimer::singleShot(delay, this, [this] {
        if (m_refreshQueued) {
            // A last refresh of 0 means none yet, hence the minimum of 1.
            m_lastRefresh = std::max<qint64>(1, clock.elapsed());
            refreshList();
        }
    });
}

void ZEDocumentListController::setSortByField(const QString &key)
{
    // Checking before comparing makes an unknown key count as "date", so such a key is never
    // stored and causes no re-sort when the list is sorted by date already.
    const QString checked = ZEDocumentArrayController::checkedSortKey(key);
    if (checked == m_array->sortKey())
        return;
    QmDefaults::standard().setString(kSortByField, checked);
    m_array->setSort(checked, m_array->sortAscending());
}

void ZEDocumentListController::setSortAscending(bool ascending)
{
    if (ascending == m_array->sortAscending())
        return;
    QmDefaults::standard().setBool(kSortAscending, ascending);
    m_array->setSort(m_array->sortKey(), ascending);
}

void ZEDocumentListController::restoreSortSettings()
{
    QmDefaults &defaults = QmDefaults::standard();
    const QString key = ZEDocumentArrayController::checkedSortKey(defaults.stringValue(kSortByField));
    // Without a stored direction the list sorts descending, which differs from the array
    // controller's own ascending default.
    const bool ascending = defaults.contains(kSortAscending) && defaults.boolValue(kSortAscending);
    m_array->setSort(key, ascending);
}

// Moves the selection to a newly imported document, at most once per import session as long as a
// document of that session stays selected.
void ZEDocumentListController::handleDidImportItem(const QVariantMap &userInfo)
{
    const QString uid = userInfo.value(QStringLiteral("docUID")).toString();
    if (uid.isEmpty() || !userInfo.contains(QStringLiteral("session")))
        return;
    // Imports from watched folders never move the selection.
    if (!userInfo.value(QStringLiteral("sourceID")).toString().isEmpty())
        return;
    const QDateTime sessionDate = userInfo.value(QStringLiteral("importGroupDate")).toDateTime();
    const QList<DocumentSchema *> selected = m_array->selectedDocs();
    // Only the first selected row is compared. If its import group date equals the session's, an
    // earlier document of the same import already holds the selection.
    if (!selected.isEmpty() && sessionDate.isValid()) {
        const QDateTime groupDate = selected.first()->dateValue(QStringLiteral("importGroupDate"));
        if (groupDate.isValid() && groupDate == sessionDate)
            return; // the first document of this session stays selected
    }
    if (!m_moc || !qmGetRecord<DocumentSchema>(m_moc, uid))
        return;
    // The import may be newer than the rows, so they are read now instead of waiting for the
    // queued refresh.
    if (m_array->rowOfUid(uid) < 0)
        refreshList();
    m_array->setSelectedUids({ uid });
}

// Looks for the document in the present rows, then in freshly read ones, and at last under the
// "all" node. That last step switches the node and posts the same request again with retry set; a
// second miss ends there, so the requests cannot loop.
void ZEDocumentListController::handleSelectDocumentByUID(const QString &uid, bool retry)
{
    if (uid.isEmpty() || m_invalidated || !m_moc || !qmGetRecord<DocumentSchema>(m_moc, uid))
        return;
    if (m_array->rowOfUid(uid) < 0)
        refreshList();
    if (m_array->rowOfUid(uid) >= 0) {
        m_array->setSelectedUids({ uid });
        Q_EMIT scrollToUid(uid);
        return;
    }
    if (retry)
        return;
    auto &center = QmNotificationCenter::defaultCenter();
    // The sidebar reads the node's uid under "node".
    center.post(qm_shouldSelectTreeNode, nullptr, { { QStringLiteral("node"), QStringLiteral("all") } });
    QPointer<ZEDocumentListController> self(this);
    // Posting from the next turn of the event loop lets the node change go first. The timer
    // belongs to the application, so the guarded pointer checks that this controller still exists.
    QTimer::singleShot(0, qApp, [self, uid] {
        if (self)
            QmNotificationCenter::defaultCenter().post(
                qm_shouldSelectDocumentByUID, nullptr, { { QStringLiteral("uid"), uid }, { kRetry, true } });
    });
}

// Picks the row to select once the removed ones are gone: the first remaining row below the lowest
// removed one, else the nearest above it. From A B C D, removing B and C gives D, removing B and D
// gives C, and removing all four gives an empty string.
QString ZEDocumentListController::nextSelection(const QStringList &arranged, const QStringList &removed)
{
    const QSet<QString> gone(removed.begin(), removed.end());
    qsizetype last = -1;
    for (qsizetype i = 0; i < arranged.size(); ++i)
        if (gone.contains(arranged[i]))
            last = i;
    if (last < 0)
        last = 0;
    for (qsizetype i = last + 1; i < arranged.size(); ++i)
        if (!gone.contains(arranged[i]))
            return arranged[i];
    for (qsizetype i = last - 1; i >= 0; --i)
        if (!gone.contains(arranged[i]))
            return arranged[i];
    return {};
}

bool ZEDocumentListController::save()
{
    return m_moc && m_moc->qmSaveAndHandleError();
}

bool ZEDocumentListController::qmColEditable() const
{
    const auto library = m_library.lock();
    // The leading :: reaches the free function, which the member of the same name hides. Without a
    // library it is given null settings.
    return ::qmColEditable(library ? library->settingsShare() : nullptr);
}

// Stores one edited cell. Each refusal returns before save(), so a rejected value changes nothing;
// an accepted one reaches the row with the refresh that follows the save.
bool ZEDocumentListController::editCell(const QString &uid, int column, const QVariant &value)
{
    DocumentSchema *doc = m_moc ? qmGetRecord<DocumentSchema>(m_moc, uid) : nullptr;
    if (!doc || doc->qmIsLocked() || !qmColEditable())
        return false;
    switch (column) {
    case ZEDocumentArrayController::TitleColumn:
        doc->setTitle(value.toString().trimmed());
        break;
    case ZEDocumentArrayController::DateColumn: {
        const QDate day = value.toDate();
        if (!day.isValid())
            return false;
        doc->setDayDate(day.startOfDay());
        break;
    }
    case ZEDocumentArrayController::GrossColumn: {
        if (!doc->qmReadIsReceipt())
            return false;
        // Empty text is a valid entry and clears the amount, while text that cannot be read as a
        // number is refused. The two must stay apart, as both leave gross without a value.
        const QString text = value.toString().trimmed();
        const std::optional<Decimal> gross = text.isEmpty() ? std::nullopt : qmReadDecimalNumber(text);
        if (!text.isEmpty() && !gross)
            return false;
        doc->setQmGross(gross);
        break;
    }
    default:
        return false;
    }
    return save();
}

void ZEDocumentListController::doTrash()
{
    QList<DocumentSchema *> docs;
    for (DocumentSchema *d : selectedDocs())
        if (!d->qmIsLocked())
            docs << d;
    if (docs.isEmpty())
        return;
    QStringList uids;
    for (DocumentSchema *d : docs)
        uids << d->uid();
    // The next row is chosen and selected while the documents are still in the rows; after
    // archiving and a refresh their positions would be lost.
    const QString next = nextSelection(m_array->arrangedUids(), uids);
    if (!next.isEmpty()) {
        m_array->setSelectedUids({ next });
        Q_EMIT scrollToUid(next);
    }
    auto library = m_library.lock();
    ZEImportModule *imports = library ? library->importModule() : nullptr;
    for (DocumentSchema *d : docs) {
        if (imports && !d->uid().isEmpty()) {
            // A document may still be in the import queue. Its busy flag is cleared and its import
            // cancelled before it is archived, and the walk over the operations stops at that
            // match.
            for (const auto &op : imports->importQueue().operations()) {
                auto *import = dynamic_cast<ZEImportOperation *>(op.get());
                if (import && import->objectUID && *import->objectUID == d->uid()) {
                    d->setValue(QStringLiteral("busy"), false);
                    import->cancel();
                    break;
                }
            }
        }
        d->setQmIsArchived(true);
    }
    (void)save();
}

void ZEDocumentListController::doTrashRestore()
{
    for (DocumentSchema *d : selectedDocs())
        d->setQmIsArchived(false);
    (void)save();
}

void ZEDocumentListController::doTrashDeletePermanently(const std::function<bool()> &ask)
{
    const QList<DocumentSchema *> docs = selectedDocs();
    if (docs.isEmpty())
        return;
    QStringList uids;
    for (DocumentSchema *d : docs)
        uids << d->uid();
    // Without a question callback the deletion goes ahead; a refusal leaves every record
    // untouched.
    if (ask && !ask())
        return;
    // The question may have run an event loop: take the records again.
    for (DocumentSchema *d : m_array->records(uids))
        d->setQmIsDeleted(true);
    (void)save();
}

// Replaces the pair the constructor took from the library. An empty next function turns numbering
// off in confirmSelectedDocuments().
void ZEDocumentListController::setReferenceNumbers(std::function<QString()> next, std::function<void()> advance)
{
    m_nextReference = std::move(next);
    m_advanceReference = std::move(advance);
}

// Confirms the selected documents, optionally marks them paid and numbers them, then moves the
// selection to the next unconfirmed row.
void ZEDocumentListController::confirmSelectedDocuments(bool paid)
{
    const QList<DocumentSchema *> docs = selectedDocs();
    if (docs.isEmpty() || !m_moc)
        return;
    SettingsSchema *settings = SettingsSchema::qmSingleton(m_moc);
    const bool numbering = settings && settings->value(QStringLiteral("sShowReference")).toBool();
    // The rows as they were: in a list of unconfirmed documents the confirmed ones leave it, and
    // the next one is the first below them that stays.
    const QStringList before = m_array->arrangedUids();
    // The uid may be absent from the rows; indexOf() then gives -1, which is raised to 0 so the
    // search starts at the top.
    const qsizetype start = std::max<qsizetype>(0, before.indexOf(docs.last()->uid()));
    QStringList lastSelected;
    for (DocumentSchema *d : docs) {
        lastSelected = { d->uid() };
        // A locked document never changes, so it takes no number either.
        if (d->qmIsLocked())
            continue;
        // An existing payment date is kept. Otherwise the document's own date is used, or today at
        // midnight when it has none.
        if (paid && !d->paymentDate().isValid()) {
            const QDateTime date = d->date();
            d->setValue(QStringLiteral("paymentDate"), date.isValid() ? date : QDateTime(QDate::currentDate(), QTime(0, 0)));
        }
        d->setValue(QStringLiteral("confirmed"), true);
        // Only documents without a name take a number. The counter advances inside the loop, after
        // each number used, so that the next document of the selection asks for a fresh one.
        if (numbering && d->stringValue(QStringLiteral("name")).isEmpty() && m_nextReference) {
            const QString number = m_nextReference();
            if (!number.isEmpty()) {
                d->setValue(QStringLiteral("name"), number);
                if (m_advanceReference)
                    m_advanceReference();
            }
        }
    }
    (void)save();
    // The search below needs rows that reflect the changes at once, and a save only schedules a
    // refresh. This call also settles a refresh queued by then.
    refreshList();

    // Next unconfirmed row from the last selected one, wrapping to the top.
    if (before.isEmpty() || m_array->arrangedUids().isEmpty())
        return;
    // A document that left the rows has row -1 and is no candidate, so walking the old order
    // passes over it.
    auto unconfirmed = [&](const QString &uid) {
        const int row = m_array->rowOfUid(uid);
        return row >= 0 && !m_array->index(row, 0).data(ZEDocumentArrayController::ConfirmedRole).toBool();
    };
    QString found;
    // With A B C D before and C selected last, C and D are tried first, then the second loop
    // starts again at A.
    for (qsizetype r = start; r < before.size() && found.isEmpty(); ++r)
        if (unconfirmed(before[r]))
            found = before[r];
    for (qsizetype r = 0; r < before.size() && found.isEmpty(); ++r)
        if (unconfirmed(before[r]))
            found = before[r];
    if (!found.isEmpty()) {
        m_array->setSelectedUids({ found });
        Q_EMIT scrollToUid(found);
    }
}

void ZEDocumentListController::doUnconfirm()
{
    for (DocumentSchema *d : selectedDocs())
        if (!d->qmIsLocked())
            d->setValue(QStringLiteral("confirmed"), false);
    (void)save();
}

void ZEDocumentListController::doFlag()
{
    // Each star is flipped on its own, so a mixed selection stays mixed with the stars swapped.
    for (DocumentSchema *d : selectedDocs())
        d->setValue(QStringLiteral("star"), !d->star());
    (void)save();
}

void ZEDocumentListController::invalidate()
{
    if (m_invalidated)
        return;
    // Set before anything is taken apart, so a refresh timer that still fires returns from
    // refreshList() without fetching.
    m_invalidated = true;
    QmNotificationCenter::defaultCenter().removeObservers(this);
    if (m_moc)
        disconnect(m_moc, nullptr, this, nullptr);
    m_array->invalidate();
}

// Creates a document, files it under the current node when that is a category, contact or tag, and
// selects it. The tag argument matters only for a tag node, where it is handed on to qmSetTag().
QString ZEDocumentListController::doNewEntry(bool tag)
{
    if (!m_moc || m_invalidated)
        return {};
    // The callback returns the uids it made; value(0) turns an empty list into an empty uid, which
    // ends the method before any save.
    const QString uid = DocumentSchema::qmInsertUndoably(m_moc, [this, tag]() -> QStringList {
        DocumentSchema *document = DocumentSchema::qmNewMenuDocument(m_moc);
        if (!document)
            return {};
        if (m_node && !m_node->uid().isEmpty()) {
            switch (m_node->kind()) {
            case ZETreeObject::Kind::Category: document->qmSetCategory(m_node->uid()); break;
            case ZETreeObject::Kind::Contact: document->qmSetContact(m_node->uid()); break;
            case ZETreeObject::Kind::Tag: document->qmSetTag(m_node->uid(), tag); break;
            default: break;
            }
        }
        return { document->uid() };
    }).value(0);
    if (uid.isEmpty())
        return {};
    (void)save();
    // Selection goes through the notification because its handler refreshes the rows and falls
    // back to the "all" node when the present filter leaves the new document out.
    QmNotificationCenter::defaultCenter().post(qm_shouldSelectDocumentByUID, nullptr, { { QStringLiteral("uid"), uid } });
    return uid;
}

QStringList ZEDocumentListController::doDuplicateEntry()
{
    const QList<DocumentSchema *> docs = selectedDocs();
    if (docs.isEmpty() || !m_moc)
        return {};
    const QStringList copies = DocumentSchema::qmInsertUndoably(m_moc, [this, &docs] {
        QStringList made;
        for (DocumentSchema *d : docs) {
            DocumentSchema *copy = d->qmDuplicate(m_moc, QStringLiteral("duplicate"));
            if (!copy)
                break; // the first failure ends it; the copies made stay
            made << copy->uid();
        }
        return made;
    });
    (void)save();
    // The request carries a single uid, so of several copies the last one made is selected.
    if (!copies.isEmpty() && !copies.last().isEmpty())
        QmNotificationCenter::defaultCenter().post(
            qm_shouldSelectDocumentByUID, nullptr, { { QStringLiteral("uid"), copies.last() } });
    return copies;
}

void ZEDocumentListController::setKind(Kind kind)
{
    for (DocumentSchema *d : selectedDocs()) {
        if (d->qmIsLocked())
            continue;
        // Every kind other than Document goes through setQmIsCredit(), which is given true for
        // Credit and false for the rest.
        if (kind == Kind::Document)
            d->setQmIsDocument(true);
        else
            d->setQmIsCredit(kind == Kind::Credit);
    }
    (void)save();
}

void ZEDocumentListController::markPaid(bool today)
{
    // Taken once, so all documents of one call get the same day even if midnight passes during the
    // loop.
    const QDateTime startOfToday = QDate::currentDate().startOfDay();
    for (DocumentSchema *d : selectedDocs()) {
        // A locked document refuses every change, payment included.
        if (d->qmIsLocked() || d->value(QStringLiteral("paymentDate")).toDateTime().isValid())
            continue;
        // Without today the document's own date becomes the payment date, and a document that has
        // none stays unpaid. confirmSelectedDocuments() differs here: it falls back to the current
        // day.
        const QDateTime date = today ? startOfToday : d->value(QStringLiteral("date")).toDateTime();
        if (date.isValid())
            d->setValue(QStringLiteral("paymentDate"), date);
    }
    (void)save();
}
