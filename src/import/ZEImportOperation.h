#pragma once

#include "foundation/QmError.h"
#include "foundation/QmOperationQueue.h"
#include "import/ZEImportSession.h"
#include "import/ZEImportTrash.h"

#include "assets/DuplicateCache.h"
#include "pdf/qmWebToPDF.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class ZEBelvoraLibrary;
class ZEImportJournal;
class ZEPrivateManagedObjectContext;
class DocumentSchema;

// What ends an import with a message. The message is the English text (a key of the texts).
class ZEImportError : public QmError
{
public:
    enum Code {
        objectNotFound, noPrivateMOC, documentCreationFailed, unsupportedFileType, emailWithoutData,
        emailProcessingFailed, fileHasNoContent, htmlConversionFailed, dataMissing, utiMissing,
        operationCancelled, iCloudDownloadTimeout, unexpectedContentType, contentRefused
    };
    explicit ZEImportError(Code code);
    // The content was refused for the reason given (already the text to show): too large, too deep, ...
    ZEImportError(Code code, const QString &message);
    static QString messageFor(Code code);
};

// One imported item into one stored document, on the import queue. The starter sets the input
// fields (url, or importData or importDataFile with importUTI, optionally objectUID, sourceURLString,
// suggestedTitle) and queues it; it is used once.
//
// Pipeline: resolve an existing document; refuse unsupported and half-written files before
// anything is made; the duplicate check (which reserves the content, or waits for the import that
// holds its reservation; the reservation is released when the import ends without a document and
// handed to the document otherwise); a busy document saved into the main context at once
// (so the list shows it); load; store the PDF (and the original); clear busy and save. Endings:
// success (counted, posted on the GUI thread unless the library is closing), cancellation (a new
// busy document removed, an existing one kept) and failure (as cancellation, plus one message in
// the session, appended on the GUI thread).
//
// Threads: main() on an import-queue thread at nice 10 and the lowest best-effort I/O level; the private
// context is only used through its queue; the library is held weakly. The queue runs as many operations as
// there are cores, but at most kImportWorkSlots of them do their work at once, taken in the order they
// started; an operation leaves its slot while it recognises text (one core, one page picture at a time) and
// takes it back before any later operation starts, so scans are recognised on every core while the
// rest of the work, and the contents held in memory for it, stay as kImportWorkSlots imports make them. Eight,
// not four: the field extraction of a text PDF is work of a core too, and four left most cores idle.
class ZEImportOperation : public QmOperation
{
public:
    explicit ZEImportOperation(const std::shared_ptr<ZEBelvoraLibrary> &library); // throws without one
    ~ZEImportOperation() override;

    std::optional<QString> objectUID;
    QUrl url;
    QByteArray importData;
    // In place of importData: the file an earlier run kept its bytes in (read on the import thread).
    QString importDataFile;
    QString importUTI;
    QString sourceURLString;
    QString suggestedTitle;
    std::shared_ptr<ZEImportSession> importSession;
    // In place of the session's via and notes: an import queued again keeps those of the run it came from.
    std::optional<QString> via;
    std::optional<QString> notes;
    // The port of the library's own web server, the only place on this computer a download may
    // come from (set by the starter on the GUI thread for addresses of this computer).
    int ownServerPort = 0;
    // The note of this item among the unfinished imports (set by the starter): ended with the run,
    // kept when the library's close stops it, so the next start finishes it.
    std::shared_ptr<ZEImportJournal> journal;
    QString journalID;

    void main() override;

    static constexpr int kImportWorkSlots = 8;

    // How long a cloud placeholder's download is waited for (60 s; tests shorten it).
    static void setCloudDownloadLimit(std::chrono::milliseconds limit);
    // From this size on a local PDF is not read into memory: it is copied to a private file, read
    // through a memory map and stored from disk to disk (64 MiB; tests lower it).
    static void setLargeFileBytes(qint64 bytes);
    static qint64 largeFileBytes();

    // The uid of the document this run made or updated, once made (the close, tests, logs); any thread.
    QString documentUID() const
    {
        std::lock_guard lock(m_docUIDLock);
        return m_docUID;
    }

private:
    bool stopRequested() const;
    // Waits for a work slot (an operation coming back from recognition before any not yet started);
    // false when the import is stopped meanwhile.
    [[nodiscard]] bool takeWorkSlot(bool returning);
    void leaveWorkSlot();
    void stopTest() const;
    void process();
    void resolveExistingDocument();
    void prepareDataFromURL();
    bool handleDuplicateIfNeeded();
    bool handlePostExtractionDuplicateIfNeeded();
    bool isDuplicate();
    bool isPostExtractionDuplicate();
    bool handleFoundDuplicate(const QString &uid, const QString &inconsistency);
    bool confirmDuplicateImport();
    void keepReservation(const DuplicateCache::Lookup &lookup);
    // The cache's lookup (find), repeated while the content it finds is reserved by another import
    // still running, after that one ended (so the content is one document, whichever imports race
    // for it); what it reserves is this run's, listed as running by the hook find hands the cache.
    // Throws operationCancelled when stopped meanwhile.
    DuplicateCache::Lookup lookUpContent(DuplicateCache &cache,
        const std::function<DuplicateCache::Lookup(DuplicateCache &, const DuplicateCache::ReservedHook &)>
            &find);
    // Waits, without a work slot, while another running import holds the reservation; false at once
    // when none does (a document's uid, a stale reservation, one of this run's own).
    bool waitForRunningReservation(const QString &uid);
    void createBusyDocument();
    void processLocalContent();
    // A large PDF: the private copy, mapped into m_data (m_largeCopy, m_largeMapping).
    void loadLargeFile();
    // The searchable PDF made of a large PDF, a private file, mapped into m_data in its place
    // (m_largeContent, m_contentMapping); the original stays mapped for its own asset.
    void mapLargeContent(const QString &path);
    // m_data is still a mapped private file: the copy or the searchable PDF made of it.
    bool dataIsLargeCopy() const;
    // The file m_data maps (with dataIsLargeCopy).
    QString largeDataPath() const;
    void ensureCloudFileIsDownloaded(const QString &path);
    void waitForCloudDownload(const QString &path);
    void processRemoteContent();
    void loadDataFromURL(const QUrl &address, const QString &expectedType);
    void convertWebContentToPDF(const qmWebToPDF::LoadAction &content);
    void dispatchContent();
    void processPDFContent();
    // Refuses bytes the PDF reader cannot open (a file cut short); repaired damage becomes a warning.
    void checkReadablePDF();
    void processEmailContent();
    void processHTMLContent();
    void processXMLContent();
    void processImageContent();
    // javascript/ZEImportFeatures.cpp
    void readEInvoice(bool isPdf);
    void markEInvoice();
    void extractFeaturesAndText();
    void runFeatureExtraction();
    void handlePDFOCRIfNeeded();
    void applyFeatureProposals();
    std::optional<QString> contactUIDByIBAN(const QVariantList &found);
    std::optional<QString> contactUIDByVATID(const QVariantList &found);
    void storeAssets();
    void finishDocument();
    void handleSuccessfulImport();
    void handleCancellation();
    void handleImportError(const QString &message);
    void cleanupImport();
    void releaseReservation();
    // Consumed source files: the move to the Trash 2.0 s from now (ZEImportTrash.cpp).
    void scheduleTrashOfOriginal();

    std::weak_ptr<ZEBelvoraLibrary> m_library;
    std::unique_ptr<ZEPrivateManagedObjectContext> m_privateMOC;
    DocumentSchema *m_doc = nullptr;
    bool m_holdsWorkSlot = false;
    bool m_isRemoteURL = false;
    bool m_needsValuesFromFeatures = true;
    bool m_eInvoiceRead = false;
    std::optional<QVariantMap> m_features; // the field script's answer for the content, once
    QString m_assetOriginal;
    std::optional<QmFileIdentity> m_originalIdentity; // of m_assetOriginal when it was taken
    QByteArray m_data;
    QString m_uti;
    QString m_largeCopy; // private copy of a large local file, removed at the end
    std::shared_ptr<QFile> m_largeMapping; // maps m_largeCopy while m_data points into it
    const char *m_largeMappedAt = nullptr;
    QString m_largeContent; // the searchable PDF made of the large copy, removed at the end
    std::shared_ptr<QFile> m_contentMapping; // maps m_largeContent while m_data points into it
    const char *m_contentMappedAt = nullptr;
    QStringList m_tagNames; // the file manager's tags of a new document's file and of its folder
    std::optional<QString> m_notes; // the file manager's comment on it
    QString m_contentName; // the name of content taken out of the item (a mail's attachment)
    QByteArray m_originalData;
    QString m_originalUTI;
    QList<DuplicateCache::Lookup> m_reservations; // content keys this run reserved (original, converted)
    mutable std::mutex m_docUIDLock; // the close reads m_docUID on the GUI thread while the run sets it
    QString m_docUID;
    int m_mailDepth = 0; // messages forwarded inside the imported one, read so far
    bool m_keepOriginal = false; // dropped as a duplicate: the source file is not consumed
    QStringList m_importWarnings; // told with the session's failures when the document is kept
};

// The same bytes; arrays over the same memory (a mapped file) compare without reading it.
bool qmSameBytes(const QByteArray &a, const QByteArray &b);

// The values of one type among a field script's found items ({type, value}), without white space and
// in upper case, in their order; items of another type or without a text value are skipped.
QStringList qmFoundValues(const QVariantList &found, const QString &type);

// Sets the document's exchange rate from the locally cached rates only (no network); installed by the
// part of the program that keeps the rate tables. Called on the document's context queue.
void qmSetExchangeRateFromCache(std::function<bool(DocumentSchema *)> update);

// Lowers the calling worker thread to nice 10 and the lowest best-effort I/O level (once per
// thread).
void qmLowerImportThreadPriority();
