// Document JSON records into documents: queued one per record on the import queue, read by the
// exchange's record reader in a private context of their own.

#include "import/ZEImport.h"

#include "import/ZEImportOperation.h"

#include "assets/DocumentAssets.h"
#include "exchange/QmDocumentJSONImport.h"
#include "assets/QmAssetLibrary.h"
#include "assets/QmAssetLoader.h"
#include "foundation/QmLogger.h"
#include "foundation/QmOperationQueue.h"
#include "foundation/QmURL.h"
#include "library/ZEBelvoraLibrary.h"
#include "model/BaseSchema.h"
#include "model/DocumentSchema.h"
#include "platform/curl/QmHttpFetch.h"
#include "platform/objectstore/QmManagedObjectContext.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QPointer>
#include <QSet>
#include <QThread>

#include <condition_variable>
#include <mutex>

namespace
{
// Name of the operation that imports one record; reading a JSON file runs under a different name.
const QString kJSONOperation = QStringLiteral("import.json");
// 67,108,864 bytes. A file of exactly this size is still accepted, as the test is for larger ones.
constexpr qint64 kMaxJSONFileBytes = qint64(64) * 1024 * 1024;

// Records of one uid, from lookup to save: two at once would both miss and make two documents.
class UidLocks
{
public:
    // One set for the whole process, so records with the same uid wait for each other even when
    // they go to different libraries.
    static UidLocks &shared()
    {
        static UidLocks locks;
        return locks;
    }
    // Blocks while another holder has the uid; other uids pass freely. Not recursive: a thread
    // locking a uid it already holds would wait forever.
    void lock(const QString &uid)
    {
        std::unique_lock guard(m_lock);
        // The test is repeated under m_lock after each wake-up, which makes finding the uid free
        // and inserting it one step.
        m_free.wait(guard, [&] { return !m_held.contains(uid); });
        m_held.insert(uid);
    }
    void unlock(const QString &uid)
    {
        {
            // The inner block ends before the notification, so woken threads need not wait for
            // this one to let go of the mutex.
            std::lock_guard guard(m_lock);
            m_held.remove(uid);
        }
        // Waiters may want different uids. Waking a single one could reach a thread whose uid is
        // still held, and the one that could go on would sleep on.
        m_free.notify_all();
    }

private:
    // Guards m_held and is held just for a lookup or change, not for the length of an import.
    std::mutex m_lock;
    std::condition_variable m_free;
    QSet<QString> m_held;
};

// Holds a uid for the length of a scope, so early returns and exceptions release it too. Without a
// uid it locks nothing, and such records run side by side.
struct UidLock {
    std::optional<QString> uid;
    explicit UidLock(std::optional<QString> u)
        : uid(std::move(u))
    {
        if (uid)
            UidLocks::shared().lock(*uid);
    }
    ~UidLock()
    {
        if (uid)
            UidLocks::shared().unlock(*uid);
    }
};

// Handed to the record reader as its way to fetch an address. A failure is logged and returned as
// nothing, leaving the reader to go on without the bytes.
std::optional<QByteArray> download(const QUrl &url)
{
    const QmHttpFetchResult r = qmHttpFetch(url); // the import's limits; this computer refused
    if (!r.isOk()) {
        qmLog().warning(QStringLiteral("#import Failed to load remote URL ") + url.toString() + QStringLiteral(": ")
            + r.errorString);
        return std::nullopt;
    }
    return r.data;
}

// Body of one queued operation. It works from copies and a weak library pointer, never from the
// ZEImport object, which may be gone by the time it runs.
void importRecord(const std::weak_ptr<ZEBelvoraLibrary> &weakLibrary, const QVariantMap &record,
    const std::optional<QString> &uid, const std::optional<QString> &via, const std::optional<QString> &sessionVia,
    const QDateTime &date, const std::optional<QUrl> &baseURL, DocumentJSONSource source, int ownServerPort)
{
    // The shared pointer keeps the library alive until this function returns. A record whose
    // library closed while it waited in the queue is dropped here.
    auto library = weakLibrary.lock();
    if (!library || library->isClosingOrClosed() || !library->moc())
        return;
    qmLowerImportThreadPriority();
    // Must be a named variable: a temporary would release the uid at the end of this line. It is
    // held until the function returns, after the save.
    const UidLock held(uid);
    DocumentJSONImportRequest request;
    request.record = record;
    request.via = via;
    request.sessionVia = sessionVia;
    request.importGroupDate = date;
    request.options.source = source;
    request.options.baseURL = baseURL;
    request.options.download = download;
    request.options.ownServerPort = ownServerPort;
    // Runs on the record's private context queue, where the reader asks for it.
    request.options.ownServerAsset = [weakLibrary](const QString &other, bool original) -> std::optional<QByteArray> {
        // Locked anew on each call, as the lambda stores only the weak pointer.
        auto lib = weakLibrary.lock();
        if (!lib || !lib->moc())
            return std::nullopt;
        std::optional<QByteArray> bytes;
        // A context of its own for the lookup; performAndWait() finishes before the return, so
        // capturing the local result by reference works.
        ZEPrivateManagedObjectContext context(lib->moc());
        context.performAndWait([&] {
            // An unknown uid leaves the result unset. The flag chooses between the original asset
            // and the current one.
            if (auto *d = qmGetRecord<DocumentSchema>(&context, other))
                bytes = qmAssetToData(original ? qmAssetOriginal(*d) : qmAsset(*d), false, qmAssetLibraryOf(*d).get());
        });
        return bytes;
    };
    const QString saved = qmImportDocumentJSONRecord(*library, request);
    qmLog().debug(QStringLiteral("#import JSON record saved as ") + (saved.isEmpty() ? QStringLiteral("nothing") : saved));
}
} // namespace

// Takes a list apart recursively, queues one operation for each map, and logs and drops anything
// else. It returns before the records are imported.
void ZEImport::addImportJSON(const QVariant &json, std::shared_ptr<ZEImportSession> session,
    const std::optional<QString> &via, const std::optional<QUrl> &baseURL, DocumentJSONSource source)
{
    // Made once at the outermost call and passed down, so all records of a list share one session.
    if (!session)
        session = std::make_shared<ZEImportSession>();
    if (json.typeId() == QMetaType::QVariantList || json.typeId() == QMetaType::QStringList) {
        // An explicit source wins over the session's and is settled once for all elements. Strings
        // of a string list end at the warning below.
        const std::optional<QString> resolved = via ? via : session->via;
        for (const QVariant &element : json.toList())
            addImportJSON(element, session, resolved, baseURL, source);
        return;
    }
    if (json.typeId() != QMetaType::QVariantMap) {
        qmLog().warning(QStringLiteral("Unexpected JSON object to import ") + json.toString() + QStringLiteral(" (")
            + QString::fromLatin1(json.typeName()) + QLatin1Char(')'));
        return;
    }
    const QVariantMap record = json.toMap();
    const QVariant id = record.value(QStringLiteral("id"));
    // An empty id or one that is not text, such as the number 42, gives no uid to lock on; the
    // record itself still goes on unchanged.
    const std::optional<QString> uid = id.typeId() == QMetaType::QString && !id.toString().isEmpty()
        ? std::optional<QString>(id.toString())
        : std::nullopt;
    // Copied now, so later changes to the session do not reach records already queued.
    const std::optional<QString> sessionVia = session->via;
    std::weak_ptr<ZEBelvoraLibrary> library = m_library;
    const QDateTime date = session->date;
    // Asked here (GUI thread): the library's own server is the one place on this computer a
    // record's address may name.
    int port = 0;
    // The port stays 0 on another thread or with a library that is closing.
    if (auto lib = m_library.lock(); lib && !lib->isClosingOrClosed() && QThread::currentThread() == thread())
        port = lib->webserverPort();
    auto op = QmBlockOperation::make([library, record, uid, via, sessionVia, date, baseURL, source, port] {
        importRecord(library, record, uid, via, sessionVia, date, baseURL, source, port);
    });
    op->setName(kJSONOperation);
    m_queue->addOperation(op);
}

// Two stages: this operation reads and parses, then the main thread passes the records to
// addImportJSON(), which queues each as an operation of its own.
void ZEImport::queueJSONFile(const QUrl &url, std::shared_ptr<ZEImportSession> session)
{
    // Read and parsed on the import queue, so a large file never holds up the GUI thread.
    QPointer<ZEImport> self(this);
    // Expires with the importer's own m_alive, which lets the later step see that the importer has
    // ended.
    std::weak_ptr<bool> alive = m_alive;
    auto op = QmBlockOperation::make([self, alive, url, session] {
        const QString path = url.toLocalFile();
        QFile file(path);
        // A missing file reports size 0, passes the size test and is caught by the failing open.
        if (QFileInfo(path).size() > kMaxJSONFileBytes || !file.open(QIODevice::ReadOnly)) {
            qmLog().warning(QStringLiteral("#import JSON file not readable or too large: ") + path);
            return;
        }
        QJsonParseError error {};
        // The read is capped as well, so a file that grows after the size test cannot take more
        // memory than the limit.
        const QJsonDocument document = QJsonDocument::fromJson(file.read(kMaxJSONFileBytes), &error);
        if (error.error != QJsonParseError::NoError) {
            qmLog().warning(QStringLiteral("#import Not a JSON file: ") + path + QStringLiteral(": ") + error.errorString());
            return;
        }
        const QVariant records = document.toVariant();
        // Back to the importer's thread before touching it; both guards are tested there because
        // it may have gone while the file was read. The file's address becomes the records' base
        // URL.
        qmRunOnMainThread([self, alive, records, session, url] {
            if (alive.expired() || !self)
                return;
            self->addImportJSON(records, session, QStringLiteral("json-file"), url, DocumentJSONSource::jsonFile);
        });
    });
    op->setName(QStringLiteral("import.json-file"));
    m_queue->addOperation(op);
}
