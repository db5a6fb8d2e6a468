#pragma once

// The object store: records of a declared model (QmObjectModel) in one SQLite file, worked on through
// contexts (QmManagedObjectContext) with change tracking, undo and predicates. It takes the place of
// an object-graph framework; the local database is a cache the sync engine can rebuild from the log,
// so the store is simple and fast rather than general.
//
// Usage:
//
//   auto model = std::make_shared<QmObjectModel>(1);
//   model->addEntity("BaseSchema", {}, {{"uid", QmAttributeKind::Text}, {"title", QmAttributeKind::Text},
//                                        {"deleted_", QmAttributeKind::Bool}});
//   model->addEntity<DocumentSchema>("DocumentSchema", "BaseSchema",
//                                    {{"gross", QmAttributeKind::Decimal}, {"date", QmAttributeKind::Date},
//                                     {"star", QmAttributeKind::Bool, false, false}});
//
//   std::shared_ptr<QmObjectStore> store;
//   try {
//       store = QmObjectStore::open(path, model);          // creates, migrates (added columns), WAL
//   } catch (const QmObjectStoreError &e) {               // ProblemsWithStore: rebuild from the log
//       ...
//   }
//   QmManagedObjectContext main(store);                   // GUI thread; main.setUndoManager(&undo)
//   QmManagedObject *doc = main.insertObject("DocumentSchema");
//   doc->setValue("title", QStringLiteral("Invoice 42"));
//   main.qmSaveAndHandleError();                          // ids become permanent
//
//   // On a worker thread:
//   ZEPrivateManagedObjectContext child(&main);
//   child.performAndWait([&] {
//       QmFetchRequest request("DocumentSchema", QmKey("title").contains("invoice") && QmKey("deleted_").isNotTrue());
//       request.sortDescriptors = {{"date", false}};
//       for (QmManagedObject *d : child.fetch(request))
//           d->setValue("star", true);
//   });
//   bool ok = child.qmSaveToParent();                     // merges into main (child's keys win), saves main
//
//   QObject::connect(&main, &QmManagedObjectContext::objectsDidChange, receiver,
//                    [](const QmObjectsDidChange &c) { ... c.updated, c.oldValues(object) ... });
//
// Storage: one table "records" holds every entity (column "_entity"), one column per attribute name
// (model columns), plus shadow columns: "<name>__f" folded text and "<name>__s" natural sort key for
// Text attributes, "<name>__k" an exact order key for Decimal attributes (ordering comparisons and
// sorting, qmDecimalSortKey; the value stays as canonical text in "<name>", which equality compares;
// NaN is stored as NULL). Stores written before keep an unused "<name>__n". The format of the derived
// columns is kept in the table "store_info"; when it changes they are rebuilt on open. Dates are milliseconds since 1970 UTC, booleans 0/1. New attributes are
// added columns; the model's schema version is kept in user_version. CONTAINS runs as a byte search
// over the folded column (qm_contains, a function of the store's connections) on memory-mapped pages
// (of a reader connection that keeps its mapping); on the model's text-indexed attributes (QmObjectModel::setTextIndexed) a term of three letters or
// more is looked up in "records_text", an FTS5 trigram index over the folded texts (and the texts as
// stored, QmObjectModel::setExactTextIndexed) that triggers on "records" keep current for every write
// (saves, sync, rebuilds). Attributes of QmObjectModel::setIndexed have an index each
// ("records_by_<name>"); QmObjectModel::setCovered names the values copied into "records_cover",
// which a fetch whose rows come from these indexes reads instead of the long rows.
// Sorts larger than the page cache spill to SQLite's temporary files, in qmTemporaryFolder().
//
// Performance notes: one save is one transaction with one prepared statement per entity; records and
// their values live in a per-context arena; a fetch builds each record with one hash probe. Pending
// changes of a large batch are found by uid through an index when a fetch pins one uid.

#include "platform/objectstore/QmManagedObject.h"
#include "platform/objectstore/QmManagedObjectContext.h"
#include "platform/objectstore/QmObjectModel.h"
#include "platform/objectstore/QmDecimalKey.h"
#include "platform/objectstore/QmObjectStoreError.h"
#include "platform/objectstore/QmPredicate.h"
#include "platform/objectstore/QmTextFolding.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantHash>

#include <atomic>
#include <memory>
#include <mutex>

struct sqlite3;
class QmStoreConnection;

// One open SQLite store. Thread-safe: every call serialises on the store's own lock (held only around
// SQL work, never while waiting for a context). Owned by shared pointers held by the root contexts.
class QmObjectStore
{
public:
    // Opens or creates the store at `path` (its folder is created). The model is frozen. Throws
    // QmObjectStoreError: ProblemsWithStore when the file is not a readable store; MissingModel when
    // the model is null or has no root entity with a Text "uid".
    [[nodiscard]] static std::shared_ptr<QmObjectStore> open(const QString &path,
                                                             std::shared_ptr<QmObjectModel> model);
    ~QmObjectStore();
    QmObjectStore(const QmObjectStore &) = delete;
    QmObjectStore &operator=(const QmObjectStore &) = delete;

    const QmObjectModel &model() const { return *m_model; }
    std::shared_ptr<const QmObjectModel> sharedModel() const { return m_model; }
    QString path() const { return m_path; }
    // user_version as found when the file was opened (0 for a new file).
    int previousSchemaVersion() const { return m_previousVersion; }

    // Closes the SQLite file; later calls answer empty and saves fail. Idempotent.
    void close();
    bool isOpen() const;

    // Every uid of the store (deleted ones included), for the sync engine's fresh build.
    QSet<QString> allUids() const;
    // Once the write-ahead log holds a thousand pages, a commit has them copied into the database
    // file by a checkpoint on a connection of its own, on a thread of its own: the save that wrote
    // them does not wait for it. close() waits for a running one.
    // While deferred, commits leave their pages in the write-ahead log instead: a bulk load of many
    // commits (a fresh build saving in batches) writes each page of the file once, in the one
    // checkpoint that ending the deferral makes (it also empties the log). Commits stay durable
    // either way. Any thread.
    void setCheckpointsDeferred(bool deferred);
    // While deferred, saves leave the text index ("records_text") alone: its triggers are gone, and
    // a store closed before the deferral ends rebuilds the index when it is opened again. Ending
    // the deferral fills the index from every record in one pass, which costs a fraction of keeping
    // it current row by row through a bulk load. Searches through the index miss what was saved
    // meanwhile. Any thread; holds the store for the whole rebuild.
    void setTextIndexDeferred(bool deferred);

    // Thread-safe snapshot of records of the given entities (for settings read from worker threads):
    // after every committed save, and once now, the values of those records are copied, keyed by
    // uid. snapshot() answers key -> value of the record as last saved, empty when unknown.
    void setSnapshotEntities(const QStringList &entityNames);
    QVariantHash snapshot(const QString &uid) const;

    // The permanent id that a temporary id received when it was saved; the id itself otherwise.
    QmManagedObjectID resolvedID(const QmManagedObjectID &id) const;

private:
    friend class QmManagedObjectContext;
    class Checkpointer;
    QmObjectStore();
    static int walCommitted(void *store, sqlite3 *db, const char *name, int pages);
    void createOrMigrate();
    // Rebuilds derived columns written under an older format (inside the open's transaction).
    bool refreshDerivedValues(const QSet<QString> &existingColumns, QString *error);
    // Creates, or rebuilds when the model's indexed attributes changed, the substring index of
    // folded texts and the triggers that keep it current (inside the open's transaction).
    bool setUpTextIndex(QString *error);
    bool setUpCoveringIndex(QString *error);
    // The connection a read statement runs on, with the store's lock held: a scan of long texts
    // (CONTAINS without the text index) runs on a read-only connection of its own that reads the
    // file through a mapping kept for its life, so no scan maps and unmaps the file; every other
    // statement, and any while the store's connection is inside a transaction (whose changes the
    // other would not see), on the store's connection, through the page cache, where the pages a
    // large read touches do not stay resident. Null when closed.
    QmStoreConnection *readConnection(const QByteArray &sql);
    // In one transaction; on success *newKeys holds the row ids of `inserted` in order.
    bool writeChanges(const QList<QmManagedObject *> &inserted, const QList<QmManagedObject *> &updated,
                      const QList<QmManagedObject *> &deleted, std::vector<qint64> *newKeys, QString *error);
    void updateSnapshot(const QList<QmManagedObject *> &saved, const QStringList &deletedUids);
    void loadSnapshotLocked();
    bool hasSnapshotEntities() const
    {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        return !m_snapshotEntities.isEmpty();
    }
    std::shared_ptr<QmObjectModel> m_model;
    QString m_path;
    int m_previousVersion = 0;
    mutable std::recursive_mutex m_lock;
    std::unique_ptr<QmStoreConnection> m_db;
    std::unique_ptr<QmStoreConnection> m_scan; // see readConnection; opened on first use
    bool m_scanTried = false;
    std::unique_ptr<Checkpointer> m_checkpointer;
    std::atomic<bool> m_checkpointsDeferred { false };
    QHash<qint64, qint64> m_temporaryToPermanent;
    QByteArray m_textIndexColumns; // "t_title, x_uid, ...": the text index's columns, empty without one
    QHash<const QmEntityDescription *, qsizetype> m_fetchSizeHint;   // rows of the last full fetch
    QStringList m_snapshotEntities;
    mutable std::mutex m_snapshotLock;
    QHash<QString, QVariantHash> m_snapshot;
};
