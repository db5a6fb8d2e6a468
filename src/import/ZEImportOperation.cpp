/*
 * Runs one import from start to end on a worker thread: main takes a work slot, opens a private
 * context, lets process do the steps and then reports, saves or undoes the result. Content arrives
 * as bytes, as a kept file or by URL; it is tested for duplicates, given a busy document,
 * converted by its type, tested again and stored. Reservations in the duplicate cache, mirrored in
 * a process-wide set of running ones, make imports of equal content wait for each other. Failures
 * and stops travel as exceptions to main, which alone tells the journal that the item ended.
 */
#include "import/ZEImportOperation.h"

#include "import/ZEImportFiles.h"
#include "import/ZEImportJournal.h"

#include "assets/DocumentAssets.h"
#include "foundation/QmFiles.h"
#include "foundation/QmHelpers.h"
#include "foundation/QmInterop.h"
#include "foundation/QmLogger.h"
#include "foundation/QmNotificationCenter.h"
#include "foundation/QmNotificationNames.h"
#include "foundation/QmTextBounds.h"
#include "foundation/QmUID.h"
#include "foundation/QmURL.h"
#include "foundation/VelKit.h"
#include "library/ZEBelvoraLibrary.h"
#include "model/BaseSchema.h"
#include "model/DocumentSchema.h"
#include "model/SettingsSchema.h"
#include "platform/cloud/QmCloudItems.h"
#include "platform/objectstore/QmManagedObjectContext.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSet>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <QFileInfo>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace
{
// Indexed directly by the error code in messageFor, so the order here must follow the order of the
// codes. An entry is the lookup key for the translation and, for the plain sentences, also the
// English text shown without one.
const char *const kMessages[] = {
    "Did not find object to update.",
    "Private MOC not found",
    "Could not create document schema",
    "Unsupported file type",
    "Email without data",
    "import.error.email",
    "File has no content",
    "HTML to PDF conversion did fail",
    "Data missing",
    "UTI missing",
    "Operation was cancelled",
    "iCloud download timeout",
    "import.error.unexpectedContentType",
    "The content was refused.",
};

// The work slots of the program's import operations, handed out in turn: operations coming back
// from recognition first (they finish and free their memory), then those not yet started.
class WorkSlots
{
public:
    static WorkSlots &shared()
    {
        static WorkSlots *slots = new WorkSlots; // import threads may still leave at exit
        return *slots;
    }

    // Blocks until this caller heads its line and a slot is free, or until stopped answers true.
    // With one free slot, tickets 4 and 5 starting and 6 returning, 6 goes first, then 4, then 5.
    // A slot that is ready is taken before stopped is asked, so callers test for a stop again
    // afterwards.
    bool take(bool returning, const std::function<bool()> &stopped)
    {
        std::unique_lock lock(m_lock);
        const quint64 ticket = m_nextTicket++;
        std::deque<quint64> &line = returning ? m_returning : m_starting;
        line.push_back(ticket);
        for (;;) {
            // A starting operation needs the returning line to be empty, not just its own turn:
            // work that was already begun is finished before new work adds to the memory in use.
            const bool first = returning ? m_returning.front() == ticket
                                         : m_returning.empty() && m_starting.front() == ticket;
            if (first && m_free > 0) {
                line.pop_front();
                --m_free;
                m_changed.notify_all(); // the next in line may have a slot too
                return true;
            }
            // The callback reaches into the operation and the library, so it runs without this
            // lock and cannot hold up leave() or the other waiters. The ticket stays in its line
            // meanwhile, so the place is kept. A notification that falls into this gap is made up
            // for by the timed wait below.
            lock.unlock();
            const bool stop = stopped();
            lock.lock();
            if (stop) {
                // The ticket may stand anywhere in the line, hence the search. Left behind, it
                // would reach the front and block everyone after it, as nobody would take it out.
                line.erase(std::find(line.begin(), line.end(), ticket));
                m_changed.notify_all();
                return false;
            }
            // A stop is noticed without a notification: look again now and then.
            m_changed.wait_for(lock, std::chrono::milliseconds(50));
        }
    }

    // Must pair with a take() that answered true; takeWorkSlot and leaveWorkSlot see to that with
    // m_holdsWorkSlot. All waiters are woken because only the one at the head may go on, and
    // waking a single one could pick another that just sleeps again.
    void leave()
    {
        {
            std::lock_guard lock(m_lock);
            ++m_free;
        }
        m_changed.notify_all();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    // Tickets of the waiting callers, the next one at the front. A ticket leaves its line when its
    // slot is given or its wait is stopped.
    std::deque<quint64> m_starting;
    std::deque<quint64> m_returning;
    quint64 m_nextTicket = 0;
    // Free slots at the moment. It is lowered only while above zero and only under m_lock, so it
    // cannot become negative.
    int m_free = ZEImportOperation::kImportWorkSlots;
};
} // namespace

ZEImportError::ZEImportError(Code code)
    : QmError(QStringLiteral("ImportError"), code, messageFor(code))
{
}

// An empty message falls back to the text of the code, so the user is not shown an error without
// words.
ZEImportError::ZEImportError(Code code, const QString &message)
    : QmError(QStringLiteral("ImportError"), code, message.isEmpty() ? messageFor(code) : message)
{
}

QString ZEImportError::messageFor(Code code)
{
    const QString key = QString::fromLatin1(kMessages[code]);
    const QString text = vel::lc(key);
    if (!text.isNull())
        return text;
    // Without a text: the English message, never a dotted key.
    if (code == emailProcessingFailed)
        return QStringLiteral("The mail message could not be read.");
    if (code == unexpectedContentType)
        return QStringLiteral("The content is not of the type its name says.");
    return key;
}

void qmLowerImportThreadPriority()
{
    // The priority belongs to the thread, not to the import: a pool thread that runs many
    // operations is lowered once and stays so.
    thread_local bool lowered = false;
    if (lowered)
        return;
    // Set before the calls, so a system that refuses them is asked and logged once per thread and
    // not at each import.
    lowered = true;
    // On Linux the nice value is kept per thread, so the thread id given to setpriority lowers
    // this thread alone and leaves the GUI thread as it was.
    const pid_t tid = static_cast<pid_t>(syscall(SYS_gettid));
    if (setpriority(PRIO_PROCESS, static_cast<id_t>(tid), 10) != 0)
        qmLog().debug(QStringLiteral("#import cannot lower the thread's priority"));
    // The lowest best-effort I/O level, not the idle class: the idle class gets no disk time at
    // all while others write, and these threads hold the store and the library lock that the
    // GUI thread and the close wait for. IOPRIO_WHO_PROCESS = 1 (a thread id names the thread),
    // IOPRIO_CLASS_BE = 2 << 13, level 7.
    if (syscall(SYS_ioprio_set, 1, tid, (2 << 13) | 7) != 0)
        qmLog().debug(QStringLiteral("#import cannot lower the I/O priority"));
}

// The library is required here but held weakly afterwards, so a queued operation does not keep it
// alive; the methods lock it again when they need it and handle its absence.
ZEImportOperation::ZEImportOperation(const std::shared_ptr<ZEBelvoraLibrary> &library)
    : m_library(library)
{
    if (!library) {
        qmLog().error(QStringLiteral("ZEImportOperation: Library is nil"));
        throw QmThrowException(QStringLiteral("ZEImportOperation: Library is nil"));
    }
    setQueuePriority(QueuePriority::veryLow);
}

ZEImportOperation::~ZEImportOperation() = default;

// True for a cancelled operation and for a library that is closing or closed. A library that no
// longer exists does not count as a stop here; main looks at that case itself.
bool ZEImportOperation::stopRequested() const
{
    if (isCancelled())
        return true;
    auto library = m_library.lock();
    return library && library->isClosingOrClosed();
}

void ZEImportOperation::stopTest() const
{
    if (stopRequested())
        throw ZEImportError(ZEImportError::operationCancelled);
}

// Asking again while a slot is held changes nothing, so an operation never counts twice. The
// answer false means that a stop ended the wait, never that the slots were merely busy.
bool ZEImportOperation::takeWorkSlot(bool returning)
{
    if (m_holdsWorkSlot)
        return true;
    m_holdsWorkSlot = WorkSlots::shared().take(returning, [this] { return stopRequested(); });
    return m_holdsWorkSlot;
}

// May be called without a slot. That happens when a wait for another import gave the slot up and
// was then stopped: the guard in main still runs and must not free a second one.
void ZEImportOperation::leaveWorkSlot()
{
    if (!m_holdsWorkSlot)
        return;
    m_holdsWorkSlot = false;
    WorkSlots::shared().leave();
}

// The early returns before process() leave the journal untouched, so its entry stays open. Once
// process() has run, the entry is closed for a success, a dropped duplicate, an error or a user's
// stop, and left open when the library was closing.
void ZEImportOperation::main()
{
    if (isCancelled())
        return;
    qmLowerImportThreadPriority();
    if (!takeWorkSlot(false)) {
        if (!isCancelled())
            cancel(); // the library closes: nothing was begun, the next start imports it
        return;
    }
    // Frees the slot on each way out from here on. As it is destroyed at the end of main, after
    // cleanupImport, the next import starts only when the memory of this one has been given back.
    struct SlotGuard {
        ZEImportOperation *op;
        ~SlotGuard() { op->leaveWorkSlot(); }
    } slotGuard { this };
    QmManagedObjectContext *moc = nullptr;
    {
        // The strong reference ends with this block, so a long import does not itself hold the
        // library open.
        auto library = m_library.lock();
        if (!library) {
            qmLog().warning(QStringLiteral("#import Library is nil, cannot perform import"));
            return;
        }
        if (library->isClosingOrClosed()) {
            cancel();
            return;
        }
        moc = library->moc();
        if (!moc) {
            qmLog().warning(QStringLiteral("#import Library moc is nil, cannot perform import"));
            return;
        }
    }
    m_privateMOC = std::make_unique<ZEPrivateManagedObjectContext>(moc);
    bool ended = true;
    bool imported = false;
    try {
        process();
        // Read now because cleanupImport clears m_doc. A dropped duplicate comes back from
        // process() without an exception but with m_doc null, and so is recorded as ended but not
        // imported.
        imported = m_doc != nullptr;
        handleSuccessfulImport();
    } catch (const std::exception &e) {
        // The close marks the library closing before it cancels the queue: a stop seen in between
        // is the close's too, and the next start finishes the item.
        const bool closing = [this] {
            // A library that is gone counts as closing too: the item then stays open in the
            // journal instead of being told as failed.
            const auto library = m_library.lock();
            return !library || library->isClosingOrClosed();
        }();
        if (isCancelled() || closing) {
            handleCancellation();
            ended = !closing;
        } else {
            const auto *qe = dynamic_cast<const QmError *>(&e);
            handleImportError(qe ? qe->message() : QString::fromUtf8(e.what()));
        }
    }
    // Comes after the handlers, which still need m_doc and the private context. The journal is
    // told last, when the outcome has been dealt with.
    cleanupImport();
    if (journal && ended)
        journal->done(journalID, imported);
}

// The order matters: the first duplicate test comes before the busy document, so a known file
// leaves no trace in the list, and the second comes after the conversion, which may have replaced
// m_data by other bytes. Each slow step is followed by a stop test, which leaves through an
// exception.
void ZEImportOperation::process()
{
    stopTest();
    m_assetOriginal.clear();
    m_originalData.clear();
    m_data.clear();
    m_contentName.clear();
    m_features.reset();
    m_eInvoiceRead = false;
    m_tagNames.clear();
    m_notes.reset();
    m_importWarnings.clear();
    m_keepOriginal = false;
    m_mailDepth = 0;
    resolveExistingDocument();
    // Bytes in memory win over the kept file, which is read only when there are none. Both take
    // their type from importUTI, since neither has a file name to derive it from.
    if (!importData.isEmpty()) {
        m_data = importData;
        m_uti = importUTI;
    } else if (!importDataFile.isEmpty()) {
        QFile file(importDataFile);
        if (!file.open(QIODevice::ReadOnly) || (m_data = file.readAll()).isEmpty()) {
            qmLog().warning(QStringLiteral("#import kept data not readable: ") + importDataFile);
            throw ZEImportError(ZEImportError::dataMissing);
        }
        m_uti = importUTI;
    }
    prepareDataFromURL();
    stopTest();
    if (handleDuplicateIfNeeded())
        return;
    createBusyDocument();
    stopTest();
    if (m_isRemoteURL)
        processRemoteContent();
    else
        processLocalContent();
    if (m_data.isEmpty())
        throw ZEImportError(ZEImportError::fileHasNoContent);
    stopTest();
    if (handlePostExtractionDuplicateIfNeeded())
        return;
    extractFeaturesAndText();
    stopTest();
    applyFeatureProposals();
    finishDocument();
}

// Loads the document to be updated, if one was named; a uid without a document is an error rather
// than a reason to make a new one.
void ZEImportOperation::resolveExistingDocument()
{
    if (!objectUID)
        return;
    m_privateMOC->performAndWait([&] {
        m_doc = dynamic_cast<DocumentSchema *>(
            BaseSchema::qmGetRecord(m_privateMOC.get(), *objectUID, DocumentSchema::kEntity));
    });
    if (!m_doc)
        throw ZEImportError(ZEImportError::objectNotFound);
    m_needsValuesFromFeatures = false;
    // More than a matter of selection: the duplicate handling and handleCancellation read false as
    // "an existing document is being updated", ask the user before dropping the content and do not
    // delete the document.
    if (importSession)
        importSession->selectAfterImport = false;
}

// Only prepares: a remote address is just marked, and a local file is checked and its path and
// Finder data noted. The content itself is read later, in processLocalContent or
// processRemoteContent.
void ZEImportOperation::prepareDataFromURL()
{
    if (url.isEmpty())
        return;
    if (!url.isLocalFile()) {
        m_isRemoteURL = true;
        return;
    }
    const QString path = url.toLocalFile();
    // Unsupported and half-written files are refused before a document exists, so a watched
    // folder does not log a made and deleted document for them at every pass.
    if (!qmIsSupportedImportFile(path) || qmIsIncompleteFileName(QFileInfo(path).fileName())) {
        qmLog().info(QStringLiteral("#import not a supported file: ") + path);
        throw ZEImportError(ZEImportError::unsupportedFileType);
    }
    // Gone since it was handed over (a package removed while it is read).
    if (!QFileInfo::exists(path)) {
        qmLog().warning(QStringLiteral("#import File not found: ") + path);
        throw ZEImportError(
            ZEImportError::dataMissing, vel::lcText(QStringLiteral("The file was not found.")));
    }
    m_assetOriginal = qmGetNormalizedPath(path).value_or(path);
    m_originalIdentity = QmFileIdentity::of(m_assetOriginal);
    // Tags and comment serve a new document only; one being updated keeps its own. The tags of the
    // file and of its folder are joined: a file tagged "Tax" in a folder tagged "Home" gets both.
    if (!objectUID) {
        m_tagNames = qmFinderTagNames(path) + qmFinderTagNames(QFileInfo(path).absolutePath());
        m_notes = qmFinderComment(path);
    }
}

namespace
{
// Reservations of content keys by imports that are still running: any other import of the same
// content (another file of it, another session, a watched folder and the folder walk of one import)
// waits for the one that reserved it and is then a duplicate of its document, or imports the
// content itself when that one ended without a document. A reservation that names no running
// import is stale.
std::mutex g_runningLock;
// Used together with g_runningLock, and signalled when reservations leave the set below.
std::condition_variable g_reservationEnded;
QSet<QString> g_runningReservations;

// Under the cache's lock, as the reservation is made: listed before any other import can find it.
void markRunning(const QString &uid)
{
    std::lock_guard lock(g_runningLock);
    g_runningReservations.insert(uid);
}

bool isRunningReservation(const QString &uid)
{
    std::lock_guard lock(g_runningLock);
    return g_runningReservations.contains(uid);
}

// Call it after the cache was told the outcome, as both callers do. A waiter woken earlier would
// find the reservation still in the cache but no longer running, take it for stale and import the
// content a second time. The lookups must carry a reserved uid, which keepReservation ensures.
void endRunningReservations(const QList<DuplicateCache::Lookup> &lookups)
{
    {
        std::lock_guard lock(g_runningLock);
        for (const DuplicateCache::Lookup &lookup : lookups)
            g_runningReservations.remove(*lookup.reserved);
    }
    g_reservationEnded.notify_all();
}

// The English text replaces a translation that is null; one that exists but is empty is used as it
// is.
QString localizedOr(const char *key, const char *english)
{
    const QString text = vel::lc(QString::fromLatin1(key));
    return text.isNull() ? QString::fromUtf8(english) : text;
}
} // namespace

void ZEImportOperation::keepReservation(const DuplicateCache::Lookup &lookup)
{
    if (!lookup.reserved)
        return;
    // One operation can hold several: one for the file as it came and one for the content taken
    // out of it. They are fulfilled or released together.
    m_reservations.append(lookup); // listed as running by markRunning already
}

// Answers true when the lookup should be repeated because the other import has ended, and false
// when there was nothing to wait for: the uid is a stored document, a stale reservation or this
// operation's own.
bool ZEImportOperation::waitForRunningReservation(const QString &uid)
{
    // Without this test an operation that meets its own reservation, for example when its
    // extracted content is looked up, would wait for itself without end.
    for (const DuplicateCache::Lookup &own : std::as_const(m_reservations))
        if (own.reserved == uid)
            return false;
    if (!isRunningReservation(uid))
        return false;
    qmLog().info(QStringLiteral("#import %1 waits for the import that holds its content")
                     .arg(name().isEmpty() ? QStringLiteral("unknown") : name()));
    // The import waited for may need a work slot to finish.
    const bool heldSlot = m_holdsWorkSlot;
    leaveWorkSlot();
    {
        std::unique_lock lock(g_runningLock);
        // A stop is noticed without a notification: look again now and then.
        while (g_runningReservations.contains(uid) && !stopRequested())
            g_reservationEnded.wait_for(lock, std::chrono::milliseconds(50));
    }
    stopTest();
    // Rejoins in the returning line, ahead of imports that have not begun. It fails only on a
    // stop, so the error is a cancellation.
    if (heldSlot && !takeWorkSlot(true))
        throw ZEImportError(ZEImportError::operationCancelled);
    return true;
}

// The hook lists a new reservation as running while the cache still holds its lock. The loop is
// needed because a wait can end in another wait: A reserves, B and C wait, A fails, B reserves on
// its next lookup, and C now finds B's reservation and waits again. Had A succeeded, B and C would
// both find A's document.
DuplicateCache::Lookup ZEImportOperation::lookUpContent(DuplicateCache &cache,
    const std::function<DuplicateCache::Lookup(DuplicateCache &, const DuplicateCache::ReservedHook &)> &find)
{
    DuplicateCache::Lookup lookup = find(cache, markRunning);
    // Another import is storing the same content right now: its outcome decides.
    while (lookup.isDuplicate() && waitForRunningReservation(*lookup.duplicate))
        lookup = find(cache, markRunning);
    if (!lookup.isDuplicate())
        keepReservation(lookup);
    return lookup;
}

// Answers true when the import is over because the library has the content already. When the user
// chooses to import anyway, the import goes on without a reservation for this content.
bool ZEImportOperation::handleDuplicateIfNeeded()
{
    if (!isDuplicate())
        return false;
    qmLog().info(QStringLiteral("#import %1 is a duplicate, skipping import.")
                     .arg(name().isEmpty() ? QStringLiteral("unknown") : name()));
    if (importSession && !importSession->selectAfterImport) {
        // Updating an existing document with content the library holds already: the user decides.
        stopTest();
        const bool importAnyway = confirmDuplicateImport();
        // confirmDuplicateImport answers false for a stop as well. Without this test a closing
        // library would look like the user's "no", and the journal would drop the item instead of
        // keeping it for the next start.
        stopTest();
        if (importAnyway)
            return false;
    }
    // This also tells the later steps: handleSuccessfulImport only lets the reservations go, and
    // main records the item as not imported.
    m_doc = nullptr; // dropped: nothing made, nothing changed
    return true;
}

// Looks up the file if there is one, else the bytes in memory. A remote address has neither yet
// and answers false. Without a library, context, session or cache the content counts as new, and
// nothing is reserved.
bool ZEImportOperation::isDuplicate()
{
    auto library = m_library.lock();
    if (!library) {
        qmLog().warning(QStringLiteral("Library is nil in ") + name());
        return false;
    }
    if (!m_privateMOC) {
        qmLog().warning(QStringLiteral("Private MOC is nil in ") + name());
        return false;
    }
    if (!importSession) {
        qmLog().warning(QStringLiteral("Import session is nil in ") + name());
        return false;
    }
    DuplicateCache *cache = library->duplicatesCache();
    if (!cache)
        return false;
    DuplicateCache::Lookup lookup;
    if (!m_assetOriginal.isEmpty())
        lookup = lookUpContent(*cache, [this](DuplicateCache &c, const DuplicateCache::ReservedHook &listed) {
            return c.findDuplicate(m_assetOriginal, listed);
        });
    else if (!m_data.isEmpty())
        lookup = lookUpContent(*cache, [this](DuplicateCache &c, const DuplicateCache::ReservedHook &listed) {
            return c.findDuplicate(m_data, listed);
        });
    else
        return false;
    if (!lookup.isDuplicate())
        return false;
    return handleFoundDuplicate(*lookup.duplicate, QStringLiteral("Duplicate cache inconsistency: UID "));
}

bool ZEImportOperation::handlePostExtractionDuplicateIfNeeded()
{
    if (!isPostExtractionDuplicate())
        return false;
    qmLog().info(QStringLiteral("#import %1 is a post-extraction duplicate, removing incomplete document.")
                     .arg(name().isEmpty() ? QStringLiteral("unknown") : name()));
    if (!m_doc)
        return true;
    // The content is not taken: what this run reserved for it is free again.
    releaseReservation();
    // Keeps handleSuccessfulImport from putting the source file into the trash, as its content was
    // not stored by this run.
    m_keepOriginal = true;
    // An existing document being updated keeps its content and ends as a success for it.
    if (importSession && !importSession->selectAfterImport)
        return true;
    // createBusyDocument has already saved the busy document to the parent context, so deleting it
    // here is not enough: the deletion must be saved as well, or the list would go on showing it.
    m_privateMOC->performAndWait([&] { m_privateMOC->deleteObject(m_doc); });
    m_doc = nullptr;
    m_privateMOC->qmSaveToParent();
    return true;
}

bool ZEImportOperation::isPostExtractionDuplicate()
{
    auto library = m_library.lock();
    DuplicateCache *cache = library ? library->duplicatesCache() : nullptr;
    if (!library || !m_privateMOC || !importSession)
        return false;
    const QString inconsistency = QStringLiteral("Post-extraction duplicate cache inconsistency: UID ");
    // Only bytes that the conversion changed are looked up again. Local content left as it was had
    // its answer in isDuplicate, and a user who chose to import it anyway must not have it dropped
    // now.
    if (cache && !m_data.isEmpty() && !qmSameBytes(m_data, m_originalData)) {
        const DuplicateCache::Lookup lookup
            = lookUpContent(*cache, [this](DuplicateCache &c, const DuplicateCache::ReservedHook &listed) {
                  return c.findDuplicate(m_data, listed);
              });
        if (lookup.isDuplicate())
            return handleFoundDuplicate(*lookup.duplicate, inconsistency);
    }
    // A mail message found again by its link, whatever its attachment's bytes are now.
    std::optional<QString> other;
    m_privateMOC->performAndWait([&] {
        if (!m_doc)
            return;
        const QString link = m_doc->stringValue(QStringLiteral("urlString"));
        if (!link.startsWith(QLatin1String("message://")))
            return;
        // The document of this run is in the store with the same link by now, so its own uid has
        // to be left out or each mail would be a duplicate of itself.
        const QmPredicate predicate = QmPredicate::andPredicate({ qmPredicateActive(),
            QmPredicate::comparison(QStringLiteral("urlString"), QmPredicate::Operator::Equal, link),
            QmPredicate::comparison(QStringLiteral("uid"), QmPredicate::Operator::NotEqual, m_doc->uid()) });
        const QList<DocumentSchema *> found = qmFetchRecords<DocumentSchema>(m_privateMOC.get(), predicate, {});
        if (!found.isEmpty())
            other = found.first()->uid();
    });
    return other && handleFoundDuplicate(*other, inconsistency);
}

// Decides what a cache hit means; true drops the import. A uid that names no document is not
// trusted: the hit is logged and the content imported. Outside watched folders the earlier
// document is moved into this session's import group, so the user sees where the content is.
bool ZEImportOperation::handleFoundDuplicate(const QString &uid, const QString &inconsistency)
{
    QVariant detection;
    m_privateMOC->performAndWait(
        [&] { detection = qmSharedSetting(m_privateMOC.get(), QStringLiteral("sDuplicateDetection")); });
    // Only an explicit "off" disables the detection; a setting that was never stored is invalid
    // and counts as on.
    if (detection.isValid() && !detection.toBool()) {
        qmLog().info(QStringLiteral("Duplicate detection disabled, allowing import of duplicate: ") + uid);
        return false;
    }
    bool found = false;
    if (importSession->sourceID) {
        // A watched folder leaves the earlier document alone; a reservation that names no document
        // (the lookup waited for a running one) is stale and the file is imported.
        m_privateMOC->performAndWait([&] {
            found = BaseSchema::qmGetRecord(m_privateMOC.get(), uid, DocumentSchema::kEntity) != nullptr;
        });
        if (found)
            return true;
        qmLog().warning(inconsistency + uid + QStringLiteral(" not found in database"));
        return false;
    }
    const bool manual = importSession->isManualMode;
    const QDateTime date = importSession->date;
    m_privateMOC->performAndWait([&] {
        auto *doc = dynamic_cast<DocumentSchema *>(
            BaseSchema::qmGetRecord(m_privateMOC.get(), uid, DocumentSchema::kEntity));
        if (!doc)
            return;
        found = true;
        // Brought back from the archive only when the user imports by hand; an automatic import
        // leaves it archived.
        if (doc->qmIsArchived() && manual)
            doc->setQmIsArchived(false);
        doc->setValue(QStringLiteral("importGroupDate"), date);
        doc->setValue(QStringLiteral("statusCode"), 333);
    });
    if (!found) {
        qmLog().warning(inconsistency + uid + QStringLiteral(" not found in database"));
        return false;
    }
    // Saved at once: for a dropped duplicate handleSuccessfulImport returns before its own save,
    // and cleanupImport resets the context, which would lose the change.
    m_privateMOC->qmSaveToParent();
    qmRunOnMainThread([] { QmNotificationCenter::defaultCenter().post(qm_shouldUpdateView, nullptr, {}); });
    return true;
}

bool ZEImportOperation::confirmDuplicateImport()
{
    if (stopRequested())
        return false;
    const int chosen = qmChoose(localizedOr("duplicate.title", "This document is already in the library."),
        localizedOr("duplicate.message", "Do you want to import it again into the selected document?"),
        { localizedOr("duplicate.buttonNo", "Don't Import"), localizedOr("duplicate.buttonYes", "Import Anyway") });
    // Index 1 is the second button, "Import Anyway"; anything else means no. The stop is tested
    // again because the question may have been open for a long time.
    return chosen == 1 && !stopRequested();
}

// Makes the document, or takes the one resolved before, and saves it marked busy. An existing
// document keeps its title, notes and tags; it gets the busy mark and, if it had none, an address.
void ZEImportOperation::createBusyDocument()
{
    bool cancelled = false;
    m_privateMOC->performAndWait([&] {
        if (!m_doc) {
            m_doc = DocumentSchema::qmNewDocument(m_privateMOC.get());
            if (!m_doc)
                return;
            // The operation's own values go before the session's, so an item resumed from the
            // journal keeps what its first session gave it. With neither, the text is "import".
            // The notes below follow the same order, with the Finder comment last.
            if (via)
                m_doc->setVia(*via);
            else
                m_doc->setVia(
                    importSession && importSession->via ? *importSession->via : QStringLiteral("import"));
            if (!suggestedTitle.isEmpty())
                m_doc->setTitle(qmOutsideText(suggestedTitle, QmTextBounds::title));
            else if (!url.isEmpty())
                m_doc->setTitle(qmOutsideText(url.fileName(), QmTextBounds::title));
            if (notes)
                m_doc->setNotes(qmOutsideText(*notes, QmTextBounds::notes, QmTextLines::several));
            else if (importSession && importSession->notes)
                m_doc->setNotes(qmOutsideText(*importSession->notes, QmTextBounds::notes, QmTextLines::several));
            else if (m_notes)
                m_doc->setNotes(qmOutsideText(*m_notes, QmTextBounds::notes, QmTextLines::several));
            if (!m_tagNames.isEmpty()) {
                QStringList tags;
                for (const QString &tag : std::as_const(m_tagNames))
                    tags << qmOutsideText(tag, QmTextBounds::name);
                m_doc->qmSetTags(tags);
            }
            m_doc->setValue(QStringLiteral("importGroupDate"),
                importSession ? importSession->date : QDateTime::currentDateTimeUtc());
            m_doc->setValue(QStringLiteral("currencyCode"), m_doc->defaultCurrencyCode());
        }
        m_doc->setValue(QStringLiteral("busy"), true);
        // An address the document already has is not overwritten. A local file leaves it empty
        // here; finishDocument fills in the file's address, once the conversion had its chance to
        // set a better one.
        if (m_doc->stringValue(QStringLiteral("urlString")).isEmpty()) {
            if (!sourceURLString.isEmpty())
                m_doc->setValue(QStringLiteral("urlString"), sourceURLString);
            else if (m_assetOriginal.isEmpty() && !url.isEmpty())
                m_doc->setValue(QStringLiteral("urlString"), url.toString());
        }
        const QString uid = m_doc->uid();
        {
            // The uid is kept under a lock of its own, apart from m_doc, which is to be used only
            // inside the context's blocks.
            std::lock_guard lock(m_docUIDLock);
            m_docUID = uid;
        }
        // Noted before the busy document can reach the disk.
        if (journal)
            journal->setDocument(journalID, uid);
        // The stop is carried out of the block in a flag and thrown afterwards, so no exception
        // crosses performAndWait. handleCancellation then deletes the new document.
        if (stopRequested()) {
            m_doc->setValue(QStringLiteral("busy"), false);
            cancelled = true;
        }
    });
    if (!m_doc)
        throw ZEImportError(ZEImportError::documentCreationFailed);
    if (cancelled)
        throw ZEImportError(ZEImportError::operationCancelled);
    // Shown in the list (busy) long before the slow steps end.
    m_privateMOC->qmSaveToParent();
}

namespace
{
// Atomic because it can be set while imports wait. At 60000 ms and a look every 500 ms, a download
// is asked about some 120 times.
std::atomic<qint64> g_cloudLimitMs { 60000 };
constexpr int kCloudPollMs = 500;
} // namespace

void ZEImportOperation::setCloudDownloadLimit(std::chrono::milliseconds limit)
{
    g_cloudLimitMs = limit.count();
}

void ZEImportOperation::ensureCloudFileIsDownloaded(const QString &path)
{
    const std::shared_ptr<QmCloudItems> items = QmCloudItems::shared();
    QmCloudError error;
    const std::optional<QmCloudItemState> state = items->itemState(path, &error);
    if (!state || state->status == QmCloudDownloadStatus::current)
        return; // no cloud item, or nothing to fetch
    const QString name = QFileInfo(path).fileName();
    qmLog().info(QStringLiteral("#import iCloud file needs download: ") + name);
    // A download that is already running is not started again, only waited for.
    if (!state->isDownloading) {
        if (!items->startDownloading(path, &error))
            throw QmThrowException(error.message);
        qmLog().info(QStringLiteral("#import Started iCloud download for: ") + name);
    }
    waitForCloudDownload(path);
}

void ZEImportOperation::waitForCloudDownload(const QString &path)
{
    const std::shared_ptr<QmCloudItems> items = QmCloudItems::shared();
    const QString name = QFileInfo(path).fileName();
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < g_cloudLimitMs.load()) {
        if (isCancelled())
            throw ZEImportError(ZEImportError::operationCancelled);
        QmCloudError error;
        const std::optional<QmCloudItemState> state = items->itemState(path, &error);
        if (state && state->status == QmCloudDownloadStatus::current) {
            qmLog().info(QStringLiteral("#import iCloud download complete: ") + name);
            return;
        }
        QThread::msleep(kCloudPollMs);
    }
    qmLog().warning(QStringLiteral("#import iCloud download timeout for: ") + name);
    throw ZEImportError(ZEImportError::iCloudDownloadTimeout);
}

namespace
{
// 64 MiB, that is 67108864 bytes. PDF files of this size or more are mapped from a private copy
// instead of being read into memory.
std::atomic<qint64> g_largeFileBytes { 64LL * 1024 * 1024 };
} // namespace

void ZEImportOperation::setLargeFileBytes(qint64 bytes)
{
    g_largeFileBytes = bytes;
}

qint64 ZEImportOperation::largeFileBytes()
{
    return g_largeFileBytes.load();
}

// Byte arrays that share their data have the same address and size. Answering from these spares a
// compare that would read a large mapped file from end to end.
bool qmSameBytes(const QByteArray &a, const QByteArray &b)
{
    if (a.size() == b.size() && a.constData() == b.constData())
        return true;
    return a == b;
}

namespace
{
// Tells whether data still is the whole mapped file. Once a step has put other bytes into m_data
// the address differs, and the file on disk no longer stands for them.
bool mapsFile(const QByteArray &data, const std::shared_ptr<QFile> &mapping, const char *at)
{
    return mapping && at && data.constData() == at && data.size() == mapping->size();
}

// A private file mapped read-only; null when it cannot be.
const char *mapPrivateFile(const std::shared_ptr<QFile> &mapping)
{
    const uchar *map = mapping->open(QIODevice::ReadOnly) && mapping->size() > 0
        ? mapping->map(0, mapping->size())
        : nullptr;
    return reinterpret_cast<const char *>(map);
}
} // namespace

bool ZEImportOperation::dataIsLargeCopy() const
{
    return mapsFile(m_data, m_largeMapping, m_largeMappedAt)
        || mapsFile(m_data, m_contentMapping, m_contentMappedAt);
}

// Only meaningful while dataIsLargeCopy() is true; otherwise it answers m_largeContent whatever
// m_data holds.
QString ZEImportOperation::largeDataPath() const
{
    return mapsFile(m_data, m_largeMapping, m_largeMappedAt) ? m_largeCopy : m_largeContent;
}

// Takes over the file at path: it is removed here on failure and by cleanupImport at the end of
// the import. From then on m_data is a view of this file.
void ZEImportOperation::mapLargeContent(const QString &path)
{
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    auto mapping = std::make_shared<QFile>(path);
    const char *map = mapPrivateFile(mapping);
    if (!map) {
        QFile::remove(path);
        qmLog().warning(QStringLiteral("#import the searchable PDF is not readable: ") + path);
        throw ZEImportError(ZEImportError::dataMissing);
    }
    m_largeContent = path;
    m_contentMapping = mapping;
    m_contentMappedAt = map;
    // Nothing is copied, so m_contentMapping must outlive every array made from this address. The
    // first map, in m_largeMapping, is left in place because m_originalData may still point into
    // it.
    m_data = QByteArray::fromRawData(map, mapping->size());
}

void ZEImportOperation::loadLargeFile()
{
    // The user's file may change while it is read; a map of it would end the process when it is cut
    // short. The private copy is ours alone.
    QDir().mkpath(qmTemporaryFolder());
    const QString copy = qmTemporaryFolder() + QStringLiteral("/import-") + qmUUID() + QStringLiteral(".pdf");
    // A copy cut short, for instance by a full disk, can leave a part behind. m_largeCopy is not
    // set yet, so cleanupImport would not know of it and it is removed here.
    if (!QFile::copy(m_assetOriginal, copy)) {
        QFile::remove(copy);
        qmLog().warning(QStringLiteral("#import File not readable: ") + m_assetOriginal);
        throw ZEImportError(ZEImportError::dataMissing);
    }
    // Noted before the mapping is tried: if that fails, cleanupImport removes the copy.
    m_largeCopy = copy;
    QFile::setPermissions(copy, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    auto mapping = std::make_shared<QFile>(copy);
    const char *map = mapPrivateFile(mapping);
    if (!map) {
        qmLog().warning(QStringLiteral("#import File not readable: ") + m_assetOriginal);
        throw ZEImportError(ZEImportError::dataMissing);
    }
    m_largeMapping = mapping;
    m_largeMappedAt = map;
    m_data = QByteArray::fromRawData(m_largeMappedAt, mapping->size());
    qmLog().info(QStringLiteral("#import %1 of %2 bytes read from a private copy")
                     .arg(QFileInfo(m_assetOriginal).fileName())
                     .arg(m_data.size()));
}

// Content already in memory goes straight to the conversion; otherwise the file is read first. The
// cloud download has to come before the size test, which decides between mapping and reading.
void ZEImportOperation::processLocalContent()
{
    if (m_data.isEmpty() && !m_assetOriginal.isEmpty()) {
        ensureCloudFileIsDownloaded(m_assetOriginal);
        const QString type = qmContentTypeForFileName(QFileInfo(m_assetOriginal).fileName());
        // The limit itself counts as large: a PDF of 67108864 bytes is mapped, one of 67108863 is
        // read. Other types are read into memory whatever their size.
        if (qmTypeConforms(type, QStringLiteral("application/pdf"))
            && QFileInfo(m_assetOriginal).size() >= g_largeFileBytes.load()) {
            loadLargeFile();
            m_uti = type;
            m_originalData = m_data;
            m_originalUTI = m_uti;
            dispatchContent();
            return;
        }
        QFile file(m_assetOriginal);
        if (!file.open(QIODevice::ReadOnly)) {
            qmLog().warning(QStringLiteral("#import File not readable: ") + m_assetOriginal);
            throw ZEImportError(ZEImportError::dataMissing);
        }
        m_data = file.readAll();
        if (m_data.isEmpty()) {
            qmLog().warning(QStringLiteral("#import File is empty: ") + QFileInfo(m_assetOriginal).fileName());
            throw ZEImportError(ZEImportError::fileHasNoContent);
        }
        m_uti = qmContentTypeForFileName(QFileInfo(m_assetOriginal).fileName());
    }
    if (m_data.isEmpty()) {
        qmLog().warning(QStringLiteral("#import No data loaded from local file: ")
            + (m_assetOriginal.isEmpty() ? QStringLiteral("unknown") : m_assetOriginal));
        throw ZEImportError(ZEImportError::dataMissing);
    }
    // Kept before the conversion, which may replace m_data. The two share their bytes until then,
    // so this costs no second copy, and isPostExtractionDuplicate compares them to see whether
    // anything changed.
    m_originalData = m_data;
    m_originalUTI = m_uti;
    dispatchContent();
}

// The first matching row wins and only its step runs, so a type that conforms to several rows
// depends on their order. A missing or generic type matches nothing and ends as unsupported.
void ZEImportOperation::dispatchContent()
{
    struct Step {
        const char *type;
        void (ZEImportOperation::*step)();
    };
    static const Step steps[] = {
        { "application/pdf", &ZEImportOperation::processPDFContent },
        { "text/html", &ZEImportOperation::processHTMLContent },
        // Before XML: a drawing (image/svg+xml) goes the way of a picture.
        { "image/*", &ZEImportOperation::processImageContent },
        { "application/xml", &ZEImportOperation::processXMLContent },
        { "message/rfc822", &ZEImportOperation::processEmailContent },
        { "message/x-emlx", &ZEImportOperation::processEmailContent },
    };
    if (!m_uti.isEmpty() && m_uti != qmGenericDataType())
        for (const Step &s : steps)
            if (qmTypeConforms(m_uti, QString::fromLatin1(s.type))) {
                (this->*s.step)();
                return;
            }
    throw ZEImportError(ZEImportError::unsupportedFileType);
}

// Stores the assets and clears the busy mark, but does not save: handleSuccessfulImport does, so
// the finished document reaches the parent in one piece.
void ZEImportOperation::finishDocument()
{
    std::exception_ptr failure;
    m_privateMOC->performAndWait([&] {
        try {
            if (!m_isRemoteURL && !m_assetOriginal.isEmpty()
                && m_doc->stringValue(QStringLiteral("urlString")).isEmpty())
                m_doc->setValue(QStringLiteral("urlString"), QUrl::fromLocalFile(m_assetOriginal).toString());
            storeAssets();
            m_doc->setValue(QStringLiteral("busy"), false);
        } catch (...) {
            // The exception is held and thrown again outside, so it does not pass through
            // performAndWait and reaches the handler in main.
            failure = std::current_exception();
        }
    });
    if (failure)
        std::rethrow_exception(failure);
}

// Also called for a dropped duplicate, with m_doc null. Otherwise it saves first, then settles the
// reservations, then lets the original go and tells the program, so that nobody hears of a
// document before it was saved.
void ZEImportOperation::handleSuccessfulImport()
{
    if (!m_doc) {
        qmLog().debug(QStringLiteral("#import doc is nil, no imports?"));
        releaseReservation();
        return;
    }
    const bool select = !importSession || importSession->selectAfterImport;
    QString uid;
    QString title;
    m_privateMOC->performAndWait([&] {
        m_doc->setValue(QStringLiteral("busy"), false);
        m_doc->setValue(QStringLiteral("statusMessage"), QVariant());
        uid = m_doc->uid();
        title = m_doc->title();
    });
    if (!m_importWarnings.isEmpty()) {
        if (title.isEmpty())
            title = !url.isEmpty() ? url.fileName() : QStringLiteral("Unknown");
        QStringList lines;
        for (const QString &warning : std::as_const(m_importWarnings)) {
            lines.append(title + QStringLiteral(": ") + warning);
            qmLog().userWarn(QStringLiteral("#import ") + lines.constLast());
        }
        if (importSession) {
            std::weak_ptr<ZEImportSession> weak = importSession;
            // The session's message lists are changed on the main thread only. The weak pointer
            // lets a session that has ended meanwhile go, and its warnings with it; they are in
            // the log already.
            qmRunOnMainThread([weak, lines] {
                if (auto session = weak.lock())
                    session->warningMessages.append(lines);
            });
        }
    }
    if (importSession)
        ++importSession->importCount;
    // The result decides three things below: whether waiting imports find this document or import
    // the content themselves, and whether the original may be moved to the trash.
    const bool saved = m_privateMOC->qmSaveToParent();
    // The stored document holds the content now: the imports waiting for it find the document.
    // Not stored, it holds nothing, and one of them imports the content.
    if (auto library = m_library.lock(); library && library->duplicatesCache())
        for (const DuplicateCache::Lookup &lookup : std::as_const(m_reservations)) {
            if (saved && !uid.isEmpty())
                library->duplicatesCache()->fulfilReservation(lookup, uid);
            else
                library->duplicatesCache()->releaseReservation(lookup);
        }
    endRunningReservations(m_reservations);
    m_reservations.clear();
    if (uid.isEmpty()) {
        qmLog().warning(QStringLiteral("#import Error during import: could not retrieve docUID"));
        return;
    }
    // A document the closed library did not take is imported again at the next start: from its file.
    if (!m_keepOriginal && saved)
        scheduleTrashOfOriginal();
    std::weak_ptr<ZEBelvoraLibrary> weak = m_library;
    std::shared_ptr<ZEImportSession> session = importSession;
    // Runs later than this method, so it takes copies and asks again whether the library is still
    // open. Holding the session strongly keeps its id and date available until then.
    qmRunOnMainThread([weak, uid, session, select] {
        auto library = weak.lock();
        if (!library || library->isClosingOrClosed())
            return;
        QVariantMap info { { QStringLiteral("docUID"), uid } };
        // The session's id and its import-group date (the list finds the session's documents by it).
        info.insert(QStringLiteral("session"),
            session ? QVariant::fromValue(session->id) : QVariant::fromValue(nullptr));
        if (session)
            info.insert(QStringLiteral("importGroupDate"), session->date);
        // Documents from watched folders never take the list's selection.
        if (session && session->sourceID)
            info.insert(QStringLiteral("sourceID"), *session->sourceID);
        QmNotificationCenter::defaultCenter().post(qm_didImportItem, nullptr, info);
        if (select)
            QmNotificationCenter::defaultCenter().post(
                qm_shouldSelectDocumentByUID, nullptr, { { QStringLiteral("uid"), uid } });
    });
}

// Shared by stops and errors. A document made by this run is deleted; one that was being updated
// stays and only loses its busy mark. Without a session the document counts as new.
void ZEImportOperation::handleCancellation()
{
    releaseReservation();
    if (!m_doc)
        return;
    const bool isNew = !importSession || importSession->selectAfterImport;
    m_privateMOC->performAndWait([&] {
        m_doc->setValue(QStringLiteral("busy"), false);
        if (isNew) {
            m_privateMOC->deleteObject(m_doc);
            qmLog().debug(QStringLiteral("#import Deleted incomplete document due to cancellation"));
        }
    });
    if (isNew)
        m_doc = nullptr;
    // The busy state was saved to the parent earlier, so its removal has to be saved too.
    m_privateMOC->qmSaveToParent();
}

// Reads the title first, as handleCancellation may delete the document it comes from. The file
// name and then "Unknown" stand in for a missing title, so the message always names something.
void ZEImportOperation::handleImportError(const QString &message)
{
    qmLog().warning(QStringLiteral("Error during import: ") + message);
    QString title;
    if (m_doc)
        m_privateMOC->performAndWait([&] { title = m_doc->title(); });
    if (title.isEmpty())
        title = !url.isEmpty() ? url.fileName() : QString();
    if (title.isEmpty())
        title = QStringLiteral("Unknown");
    if (importSession) {
        std::weak_ptr<ZEImportSession> weak = importSession;
        const QString text = title + QStringLiteral(": ") + message;
        qmRunOnMainThread([weak, text] {
            if (auto session = weak.lock())
                session->errorMessages.append(text);
        });
    }
    handleCancellation();
}

// May be called repeatedly: the list is emptied, so a second call does nothing. If the library is
// gone the cache cannot be told, but the running marks are still removed, or the waiting imports
// would stay until they are stopped.
void ZEImportOperation::releaseReservation()
{
    if (m_reservations.isEmpty())
        return;
    auto library = m_library.lock();
    if (library && library->duplicatesCache())
        for (const DuplicateCache::Lookup &lookup : std::as_const(m_reservations))
            library->duplicatesCache()->releaseReservation(lookup);
    endRunningReservations(m_reservations);
    m_reservations.clear();
}

// Follows a strict order: the document pointer goes before its context, the byte arrays before the
// maps they point into, and the maps before their files are deleted.
void ZEImportOperation::cleanupImport()
{
    m_doc = nullptr;
    if (m_privateMOC)
        m_privateMOC->qmReset();
    m_privateMOC.reset();
    // A file of a megabyte or more can hold thousands of pages, whose texts and words pass through
    // the heap several times: that memory goes back to the system, not kept at the import's peak.
    const bool large = std::max(m_data.size(), m_originalData.size()) >= 1024 * 1024;
    m_data.clear();
    m_originalData.clear();
    // Nothing points into the map any more.
    m_largeMapping.reset();
    m_largeMappedAt = nullptr;
    m_contentMapping.reset();
    m_contentMappedAt = nullptr;
    for (const QString &file : { m_largeCopy, m_largeContent })
        if (!file.isEmpty())
            QFile::remove(file);
    m_largeCopy.clear();
    m_largeContent.clear();
    m_uti.clear();
    m_originalUTI.clear();
    m_assetOriginal.clear();
    if (large)
        qmReleaseFreeMemory();
    qmLog().info(QStringLiteral("#import Import operation finished"));
}
