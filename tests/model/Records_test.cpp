/*
 * Exercises the record layer against a real library: creation, lookup, soft deletion, sync fields,
 * singletons, settings, duplication, title caching and assignment by title. Most tests create
 * records in the main context moc, save, and then read them back through the same context, a child
 * context or a worker thread. Where a worker needs the main context, the test waits for an atomic
 * flag before it joins, so that the main thread stays able to answer. Several checks run before a
 * save on purpose, since lookups and caches must already respect unsaved changes.
 */
#include "ModelFixture.h"

#include "foundation/QmDefaults.h"
#include "model/CategorySchema.h"
#include "model/ContactSchema.h"
#include "model/DeviceIdentity.h"
#include "model/DocumentTypeSchema.h"
#include "model/LocalSchema.h"
#include "model/QmSafeArrayController.h"
#include "model/QmTitleCache.h"
#include "model/SettingsSchema.h"
#include "model/SourceSchema.h"
#include "model/TagSchema.h"

#include <QThread>

#include <thread>

namespace
{

class RecordsTest : public ModelFixture
{
};

TEST_F(RecordsTest, InsertTimeValuesAndSoftDeletion)
{
    auto *tag = qmCreateRecord<TagSchema>(moc);
    EXPECT_EQ(tag->uid().size(), 26);
    EXPECT_EQ(tag->title(), QString(QLatin1String("")));
    // A record that was never updated carries the epoch as its update date, so the value is 0 and
    // not null.
    EXPECT_EQ(tag->dateUpdated().toMSecsSinceEpoch(), 0);
    // The five seconds leave room for a slow run; the creation date is taken from the clock.
    EXPECT_LE(qAbs(tag->dateCreated().secsTo(QDateTime::currentDateTimeUtc())), 5);
    EXPECT_TRUE(tag->qmIsActive());
    EXPECT_EQ(tag->syncTime(), 0);
    EXPECT_FALSE(tag->qmObjectID()) << "temporary until saved";

    // Deleting also archives. Clearing the archived flag then leaves the record deleted and
    // therefore still inactive; it takes setQmIsDeleted(false) as well to make it active again.
    tag->setQmIsDeleted(true);
    EXPECT_TRUE(tag->qmIsArchived());
    tag->setQmIsArchived(false);
    EXPECT_TRUE(tag->qmIsDeleted());
    EXPECT_FALSE(tag->qmIsActive());
    tag->setQmIsDeleted(false);
    EXPECT_TRUE(tag->qmIsActive());

    ASSERT_TRUE(moc->qmSaveAndHandleError());
    EXPECT_TRUE(tag->qmObjectID());
    EXPECT_EQ(qmCreateRecord<SourceSchema>(moc)->did(), deviceId());
}

// "mode" is text for document types and an integer for watched folders; both share one column.
TEST_F(RecordsTest, SharedColumnKeepsEachEntitysKind)
{
    auto *source = qmCreateRecord<SourceSchema>(moc);
    source->setValue(QStringLiteral("mode"), 2);
    auto *type = qmCreateRecord<DocumentTypeSchema>(moc);
    type->setValue(QStringLiteral("mode"), QStringLiteral("invoice"));
    ASSERT_TRUE(moc->qmSaveAndHandleError());
    // The uids are copied out as text because the fresh context has to load its own objects for
    // the two records.
    const QString sourceUid = source->uid(), typeUid = type->uid();
    ZEPrivateManagedObjectContext fresh(moc);
    fresh.performAndWait([&] {
        EXPECT_EQ(
            qmGetRecord<SourceSchema>(&fresh, sourceUid)->value(QStringLiteral("mode")), QVariant(qint64(2)));
        EXPECT_EQ(qmGetRecord<DocumentTypeSchema>(&fresh, typeUid)->stringValue(QStringLiteral("mode")),
            QStringLiteral("invoice"));
    });
}

TEST_F(RecordsTest, LookupByUidTitleAndKind)
{
    auto *contact = qmCreateRecord<ContactSchema>(
        moc, QStringLiteral("00000000000000000000000009"), QStringLiteral("Müller GmbH"));
    auto *category = qmCreateRecord<CategorySchema>(moc);
    ASSERT_TRUE(moc->qmSaveAndHandleError());
    EXPECT_EQ(qmGetRecord<ContactSchema>(moc, contact->uid()), contact);
    // The category's uid does exist, but a typed lookup must not hand back a record of another
    // kind, which the caller would then use through the wrong type.
    EXPECT_EQ(qmGetRecord<ContactSchema>(moc, category->uid()), nullptr)
        << "fetch runs on the contact entity";
    // Title lookup ignores case and accents: "MULLER gmbh" finds "Müller GmbH".
    EXPECT_EQ(qmGetRecordByTitle<ContactSchema>(moc, QStringLiteral("MULLER gmbh")), contact);
    contact->setQmIsDeleted(true);
    // The deletion is not saved yet, and the plain lookup hides the contact already. Only the
    // variant that includes deleted records still returns it.
    EXPECT_EQ(qmGetRecord<ContactSchema>(moc, contact->uid()), nullptr);
    EXPECT_EQ(qmGetRecordIncludingDeleted<ContactSchema>(moc, contact->uid()), contact);
    EXPECT_EQ(BaseSchema::qmGetRecord(moc, QString()), nullptr);

    // The two are the category and the deleted contact: qmFetchRecords applies just the predicate
    // it is given and does not leave out deleted records by itself.
    EXPECT_EQ(qmFetchRecords<BaseSchema>(moc).size(), 2) << "the base entity returns every kind";
    // An unknown key gives an empty result instead of an error.
    EXPECT_TRUE(qmFetchRecords<BaseSchema>(moc, QmKey("noSuchKey") == 1).isEmpty());
}

TEST_F(RecordsTest, LookupOfManyUidsKeepsTheirOrder)
{
    // More uids than one fetch takes: the answer follows the uids, not the store's order.
    QStringList uids;
    // Prepending puts the uids in the reverse of the creation order, so an answer in creation
    // order would fail the comparison below.
    for (int i = 0; i < 1200; ++i)
        uids.prepend(qmCreateRecord<ContactSchema>(moc)->uid());
    auto *gone = qmCreateRecord<ContactSchema>(moc);
    auto *category = qmCreateRecord<CategorySchema>(moc);
    ASSERT_TRUE(moc->qmSaveAndHandleError());
    gone->setQmIsDeleted(true); // unsaved: seen as qmGetRecord sees it
    QStringList asked = uids;
    // The list grows from 1200 to 1204 entries: a deleted contact, a category, a uid without a
    // record and a repeat of the first uid. The first three must drop out without shifting the
    // rest, and the repeat must come back a second time, which makes 1201 results.
    asked.insert(600, gone->uid());
    asked.insert(3, category->uid());
    asked.insert(1000, QStringLiteral("00000000000000000000000000"));
    asked.append(uids.first());

    const QList<ContactSchema *> found = qmGetRecords<ContactSchema>(moc, asked);
    QStringList got;
    for (const ContactSchema *c : found)
        got << c->uid();
    EXPECT_EQ(got, uids + QStringList { uids.first() });
    EXPECT_TRUE(qmGetRecords<ContactSchema>(moc, {}).isEmpty());
    // value(0) yields a null pointer for an empty list, so a miss shows up as a failed comparison
    // and not as an access out of range.
    EXPECT_EQ(qmGetRecords<BaseSchema>(moc, { category->uid() }).value(0), category);
}

TEST_F(RecordsTest, ActivePredicateKeepsAnExplicitDeletedTest)
{
    // A predicate that says nothing about deletion gets a test on deleted_ added. One that already
    // names deleted_, like the second here, must come back unchanged; otherwise a query for
    // deleted records would contradict itself and find nothing.
    const QmPredicate p = qmActivePredicate(QmKey("contact") == QStringLiteral("x"));
    EXPECT_TRUE(p.keyPaths().contains(QStringLiteral("deleted_")));
    const QmPredicate own = QmKey("deleted_").isTrue();
    EXPECT_EQ(qmActivePredicate(own).description(), own.description());
}

TEST_F(RecordsTest, SyncSettersAndHistory)
{
    auto *tag = qmCreateRecord<TagSchema>(moc, QString(), QStringLiteral("A"));
    ASSERT_TRUE(moc->qmSaveAndHandleError());
    moc->processPendingChanges();
    // Writing an equal value must not mark the record as updated, or applying sync data that
    // changes nothing would produce a new change.
    tag->syncSetValue(QStringLiteral("A"), QStringLiteral("title"));
    EXPECT_FALSE(tag->isUpdated()) << "same value";
    // gross is no column of a tag. The setter ignores such a key, so data with foreign keys can be
    // applied without failing.
    tag->syncSetValue(QVariant::fromValue(Decimal(3)), QStringLiteral("gross"));
    EXPECT_FALSE(tag->isUpdated()) << "key of another entity";
    // A map given for a JSON column is stored as compact JSON bytes.
    tag->syncSetValue(QVariantMap { { QStringLiteral("b"), 1 } }, QStringLiteral("linksJson"));
    EXPECT_EQ(tag->linksJson(), QByteArray("{\"b\":1}"));

    // Only a JSON object counts as history. The array is valid JSON but still reads as empty, just
    // as text that does not parse; the object with one title entry gives one.
    const std::pair<QByteArray, int> stored[]
        = { { "[1,2]", 0 }, { "not json", 0 }, { "{\"title\":[42,\"c\"]}", 1 } };
    for (const auto &[bytes, count] : stored) {
        // The primitive setter puts the raw bytes into the column, which lets malformed content in
        // for the reader to cope with.
        tag->setPrimitiveValue(QStringLiteral("syncHistory_"), bytes);
        EXPECT_EQ(tag->syncHistory().size(), count) << bytes.constData();
    }
    // A history entry is either a list of timestamp and client id or a bare timestamp. Both forms
    // give 42 here, and a list without a second element has no client id.
    const QVariant entry = QVariantList { qint64(42), QStringLiteral("client") };
    EXPECT_EQ(BaseSchema::syncHistoryTimestamp(entry), 42);
    EXPECT_EQ(BaseSchema::syncHistoryTimestamp(qint64(42)), 42);
    EXPECT_EQ(BaseSchema::syncHistoryClientId(entry), QStringLiteral("client"));
    EXPECT_FALSE(BaseSchema::syncHistoryClientId(QVariantList { qint64(42) }));
}

TEST_F(RecordsTest, WorkspaceIsFoundFromChildContexts)
{
    ZEPrivateManagedObjectContext child(moc);
    EXPECT_EQ(qmWorkspace(&child), workspace);
    auto other = std::make_shared<AppWorkspace>();
    // Set through the child and read back through its parent: the two share one workspace, so
    // replacing it in an import context replaces it for the main context too.
    qmSetWorkspace(&child, other);
    EXPECT_EQ(qmWorkspace(moc), other);
    EXPECT_EQ(AppWorkspace().defaultCurrency(), QStringLiteral("USD"));
}

// Both contexts ask for the shared settings at the same time; the worker's request is served by
// the main context, so the library gets exactly one record.
TEST_F(RecordsTest, SingletonsAreCreatedOnceFromTwoContexts)
{
    // Written by the worker and read after join(), which makes the plain QString sufficient.
    QString childUid;
    std::atomic<bool> done { false };
    std::thread worker([&] {
        ZEPrivateManagedObjectContext child(moc);
        child.performAndWait([&] {
            SettingsSchema *s = SettingsSchema::qmSingleton(&child);
            childUid = s ? s->uid() : QString();
            LocalSchema::qmSingleton(&child);
        });
        done = true;
    });
    SettingsSchema *mine = SettingsSchema::qmSingleton(moc);
    // Waiting has to come before join(). The worker's request needs the main context, and a main
    // thread blocked in join() could not serve it, so both would wait for each other.
    ASSERT_TRUE(testsupport::waitUntil([&] { return done.load(); }));
    worker.join();
    EXPECT_EQ(childUid, SettingsSchema::kSharedSettingsUID);
    EXPECT_EQ(mine->title(), QStringLiteral("Shared settings"));
    EXPECT_EQ(mine->via(), QStringLiteral("singleton"));
    // The empty predicate counts the records of the entity without a filter, so a second settings
    // record would be noticed whatever its uid.
    EXPECT_EQ(moc->qmCount(SettingsSchema::kEntity, QmPredicate()), 1);
    EXPECT_EQ(SettingsSchema::qmSingleton(moc), mine);
    EXPECT_FALSE(moc->hasChanges()) << "saved at once";

    LocalSchema *local = LocalSchema::qmSingleton(moc);
    EXPECT_EQ(moc->qmCount(LocalSchema::kEntity, QmPredicate()), 1);
    // The local record uses the device id as its uid, which ties it to this device, while the
    // settings record has one fixed uid for the library.
    EXPECT_EQ(local->uid(), deviceId());
    EXPECT_EQ(local->title(), deviceTitle());
    EXPECT_EQ(local->name(), deviceTitle());

    DocumentTypeSchema *type = DocumentTypeSchema::qmDefaultDocumentType(moc);
    EXPECT_EQ(type->name(), QStringLiteral("document"));
    EXPECT_TRUE(moc->hasChanges()) << "the default type waits for the caller's save";
}

TEST_F(RecordsTest, WorkerThreadsReadSettingsFromTheSavedSnapshot)
{
    EXPECT_EQ(qmSharedSetting(moc, QStringLiteral("sDuplicateDetection")), QVariant(true));
    SettingsSchema *s = SettingsSchema::qmSingleton(moc);
    s->setValue(QStringLiteral("sCurrency"), QStringLiteral("CHF"));
    QVariant before, after;
    // The main thread sits in join() while the worker reads. The lookup therefore must not depend
    // on the main context answering, or this line would never return.
    std::thread([&] { before = qmSharedSetting(moc, QStringLiteral("sCurrency")); }).join();
    EXPECT_FALSE(before.isValid()) << "unsaved edits of the main context are not seen";
    ASSERT_TRUE(moc->qmSaveAndHandleError());
    std::thread([&] { after = qmSharedSetting(moc, QStringLiteral("sCurrency")); }).join();
    EXPECT_EQ(after.toString(), QStringLiteral("CHF"));

    // Once the stack is closed the lookup gives an invalid value, even on the main thread and for
    // a setting that was saved.
    stack->close();
    EXPECT_FALSE(qmSharedSetting(moc, QStringLiteral("sCurrency")).isValid()) << "detached";
}

TEST_F(RecordsTest, SettingsAccessors)
{
    SettingsSchema *s = SettingsSchema::qmSingleton(moc);
    // Values below 1 fall back to a default when read: 0 and -2 give 3 feature pages and month 1.
    // A stored 12 comes back as 12 from both.
    const std::tuple<qint64, qint64, qint64> pages[] = { { 0, 3, 1 }, { -2, 3, 1 }, { 12, 12, 12 } };
    for (const auto &[stored, featurePages, month] : pages) {
        s->setQmFeaturePages(stored);
        s->setQmFinancialYearMonth(stored);
        EXPECT_EQ(s->qmFeaturePages(), featurePages);
        EXPECT_EQ(s->qmFinancialYearMonth(), month);
    }
    EXPECT_FALSE(moc->hasChanges()) << "the integer setters save";

    s->setQmTaxRates({ { QStringLiteral("19"), TaxRate { 19 } }, { QStringLiteral("7"), TaxRate { 7 } } });
    // The list is in numeric order, 7 before 19, while the JSON below is in the text order of its
    // keys, where "19" comes before "7".
    EXPECT_EQ(s->qmTaxRatesList(), (QList<double> { 7, 19 }));
    EXPECT_EQ(s->value(QStringLiteral("sTaxRatesJson")).toByteArray(),
        QByteArray("{\"19\":{\"rate\":19},\"7\":{\"rate\":7}}"));
    // Bytes that don't decode leave an empty table rather than an error, and the list derived from
    // it is empty as well.
    s->setValue(QStringLiteral("sTaxRatesJson"), QByteArray("\x01\x02"));
    EXPECT_TRUE(s->qmTaxRates().isEmpty());
    EXPECT_TRUE(s->qmTaxRatesList().isEmpty());

    LocalSchema *local = LocalSchema::qmSingleton(moc);
    local->setValue(QStringLiteral("lExportColumns"), QStringLiteral("[1,2]"));
    EXPECT_EQ(local->qmExportColumns().toList().size(), 2);
    // Text that isn't JSON reads as an invalid QVariant, so a caller can tell it from an empty
    // list or map.
    local->setValue(QStringLiteral("lExportColumns"), QStringLiteral("not json"));
    EXPECT_FALSE(local->qmExportColumns().isValid());
    local->setQmExportColumns(QVariantMap { { QStringLiteral("b/c"), 1 }, { QStringLiteral("a"), 2 } });
    // The stored text has its keys sorted and the slash unescaped, so equal columns give equal
    // text.
    EXPECT_EQ(local->stringValue(QStringLiteral("lExportColumns")), QStringLiteral("{\"a\":2,\"b/c\":1}"));
}

TEST_F(RecordsTest, DuplicateStartsAsANewRecordForSync)
{
    DocumentSchema *source = newDocument();
    source->setTitle(QStringLiteral("Invoice"));
    source->setGross(dec("119"));
    source->setValue(QStringLiteral("asset"), QStringLiteral("asset:///c/1/a.pdf"));
    source->setValue(QStringLiteral("star"), true);
    source->setValue(QStringLiteral("confirmed"), true);
    source->setValue(QStringLiteral("busy"), true);
    // The source is deleted to show that the copy does not inherit this: it has to start active.
    source->setQmIsDeleted(true);
    // Sync time, history and update date get values here so that the checks below can see them
    // reset. If the copy kept them, sync would take it for a record it has handled before.
    source->setPrimitiveValue(QStringLiteral("syncTime_"), 7);
    source->setSyncHistory({ { QStringLiteral("title"), QVariantList { qint64(7), QStringLiteral("c") } } });
    source->setPrimitiveValue(QStringLiteral("dateUpdated"), QDateTime::currentDateTimeUtc());
    ASSERT_TRUE(moc->qmSaveAndHandleError());

    // The second argument becomes the copy's via. Content such as title, gross, asset, star and
    // confirmed is carried over, whereas uid, sync state, busy and deletion are not.
    DocumentSchema *copy = source->qmDuplicate(moc, QStringLiteral("duplicate"));
    EXPECT_NE(copy->uid(), source->uid());
    EXPECT_EQ(copy->via(), QStringLiteral("duplicate"));
    EXPECT_EQ(copy->title(), QStringLiteral("Invoice"));
    EXPECT_EQ(copy->gross(), dec("119"));
    // The reference is copied as it stands, so both documents name the same asset.
    EXPECT_EQ(copy->stringValue(QStringLiteral("asset")), QStringLiteral("asset:///c/1/a.pdf"));
    EXPECT_TRUE(copy->star());
    EXPECT_TRUE(copy->confirmed());
    EXPECT_EQ(copy->syncTime(), 0);
    EXPECT_TRUE(copy->syncHistory().isEmpty());
    EXPECT_EQ(copy->dateUpdated().toMSecsSinceEpoch(), 0);
    EXPECT_FALSE(copy->busy());
    EXPECT_TRUE(copy->qmIsActive());
}

TEST_F(RecordsTest, TitleCacheFollowsRenamesAndDeletions)
{
    auto *contact = qmCreateRecord<ContactSchema>(moc, QString(), QStringLiteral("ACME"));
    DocumentSchema *doc = newDocument();
    doc->setValue(QStringLiteral("contact"), contact->uid());
    ASSERT_TRUE(moc->qmSaveAndHandleError());
    // This read comes before the rename, so the old title has been looked up once and a stale
    // answer would show below.
    EXPECT_EQ(doc->qmContactTitle(), QStringLiteral("ACME"));

    // Renamed in a worker's context and merged into the main context.
    std::atomic<bool> done { false };
    std::thread worker([&] {
        ZEPrivateManagedObjectContext child(moc);
        child.performAndWait([&] {
            qmGetRecord<ContactSchema>(&child, contact->uid())->setTitle(QStringLiteral("ACME Inc"));
        });
        // Pushes the rename into the main context, whose title cache must then give up "ACME".
        EXPECT_TRUE(child.qmSaveToParent());
        done = true;
    });
    ASSERT_TRUE(testsupport::waitUntil([&] { return done.load(); }));
    worker.join();
    EXPECT_EQ(contact->title(), QStringLiteral("ACME Inc"));
    EXPECT_EQ(doc->qmContactTitle(), QStringLiteral("ACME Inc"));

    // Archived: the entry leaves the cache.
    ASSERT_TRUE(QmTitleCache::shared().cached(QmTitleCache::Kind::Contact, contact->uid()));
    contact->setValue(QStringLiteral("archived"), true);
    ASSERT_TRUE(moc->qmSaveAndHandleError());
    EXPECT_FALSE(QmTitleCache::shared().cached(QmTitleCache::Kind::Contact, contact->uid()));
    // Archiving drops the cache entry, not the title: the document still shows the name of its
    // archived contact.
    EXPECT_EQ(doc->qmContactTitle(), QStringLiteral("ACME Inc"));

    contact->setQmIsDeleted(true);
    // No save has happened since the deletion, so the entry has to go as soon as the flag is set.
    EXPECT_FALSE(QmTitleCache::shared().cached(QmTitleCache::Kind::Contact, contact->uid()));
    EXPECT_TRUE(doc->contact().isNull()) << "deleting a contact clears it on its documents";
    EXPECT_TRUE(doc->qmContactTitle().isNull());

    auto *category = qmCreateRecord<CategorySchema>(moc, QString(), QStringLiteral("Travel"));
    doc->setValue(QStringLiteral("category"), category->uid());
    // The category is not saved yet, and its title is found all the same.
    EXPECT_EQ(doc->qmCategoryTitle(), QStringLiteral("Travel"));
    ASSERT_TRUE(moc->qmSaveAndHandleError());
    ASSERT_TRUE(QmTitleCache::shared().cached(QmTitleCache::Kind::Category, category->uid()));
    category->setValue(QStringLiteral("archived"), true);
    ASSERT_TRUE(moc->qmSaveAndHandleError());
    EXPECT_FALSE(QmTitleCache::shared().cached(QmTitleCache::Kind::Category, category->uid()));
    EXPECT_EQ(doc->qmCategoryTitle(), QStringLiteral("Travel"));
    stack->close();
    EXPECT_FALSE(QmTitleCache::shared().cached(QmTitleCache::Kind::Category, category->uid()))
        << "closing the library empties the cache";
}

TEST_F(RecordsTest, AssignByTitleFromAnImportContextCreatesInTheMainContext)
{
    BaseSchema *found = nullptr;
    QString childVia;
    std::atomic<bool> done { false };
    std::thread worker([&] {
        ZEPrivateManagedObjectContext child(moc);
        child.performAndWait([&] {
            DocumentSchema *doc = DocumentSchema::qmNewDocument(&child);
            // Outer blanks are cut and inner runs reduced to one, so this title is stored as
            // "Müller GmbH".
            found = doc->qmAssignByTitle(ContactSchema::kEntity, QStringLiteral("  Müller   GmbH "));
            // The via text is copied inside the block, because the record belongs to the child
            // context, which ends with the worker.
            childVia = found ? found->via() : QString();
            // A title of blanks creates nothing and returns null.
            EXPECT_EQ(doc->qmAssignByTitle(ContactSchema::kEntity, QStringLiteral("   ")), nullptr);
        });
        done = true;
    });
    ASSERT_TRUE(testsupport::waitUntil([&] { return done.load(); }));
    worker.join();
    EXPECT_EQ(childVia, QStringLiteral("assign"));
    // The child is never saved to its parent, so a contact found here must have been created in
    // the main context by the assignment itself.
    auto *inMain = qmGetRecordByTitle<ContactSchema>(moc, QStringLiteral("muller gmbh"));
    ASSERT_NE(inMain, nullptr);
    EXPECT_EQ(inMain->title(), QStringLiteral("Müller GmbH"));
    EXPECT_FALSE(inMain->isInserted()) << "saved in the main context";

    DocumentSchema *doc = newDocument();
    // A matching title in other case and without the accent returns the existing contact instead
    // of making a second one.
    EXPECT_EQ(doc->qmAssignByTitle(ContactSchema::kEntity, QStringLiteral("MULLER GMBH")), inMain);
}

TEST_F(RecordsTest, ContactBringsItsCategoryAndKind)
{
    auto *contact = qmCreateRecord<ContactSchema>(moc, QString(), QStringLiteral("ACME"));
    contact->setValue(QStringLiteral("doctype"), DocumentSchema::kIncomingReceipt);
    // Two of the contact's documents have category A and one has B, so A is the category the
    // contact should bring along.
    for (const char *cat : { "A", "A", "B" }) {
        DocumentSchema *d = newDocument();
        d->setValue(QStringLiteral("contact"), contact->uid());
        d->setValue(QStringLiteral("category"), QString::fromLatin1(cat));
    }
    // Has the same metaData as the document below but no contact. Assigning the contact there must
    // reach this one too.
    DocumentSchema *similar = newDocument();
    similar->setValue(QStringLiteral("metaData"), QStringLiteral("acme corpora"));
    ASSERT_TRUE(moc->qmSaveAndHandleError());

    DocumentSchema *doc = newDocument();
    doc->setValue(QStringLiteral("metaData"), QStringLiteral("acme corpora"));
    doc->qmSetContact(contact->uid(), true, true);
    EXPECT_EQ(doc->category(), QStringLiteral("A"));
    // The credit flag follows from the contact's doctype, the incoming receipt set above.
    EXPECT_TRUE(doc->credit());
    EXPECT_EQ(similar->contact(), contact->uid());
    EXPECT_EQ(similar->category(), QStringLiteral("A"));
    ASSERT_TRUE(moc->qmSaveAndHandleError());

    DocumentSchema *next = newDocument();
    next->setValue(QStringLiteral("metaData"), QStringLiteral("acme corpora"));
    EXPECT_EQ(next->qmSuggestContactByMetaData(), contact->uid());
    // An empty text gives no suggestion, since otherwise documents without any recognised text
    // would match one another.
    next->setValue(QStringLiteral("metaData"), QString(QLatin1String("")));
    EXPECT_TRUE(next->qmSuggestContactByMetaData().isNull());

    // A category chosen for one document goes to the contact's active uncategorised documents.
    DocumentSchema *uncategorised = newDocument();
    uncategorised->setValue(QStringLiteral("contact"), contact->uid());
    doc->qmSetCategory(QStringLiteral("C"));
    EXPECT_EQ(uncategorised->category(), QStringLiteral("C"));
    EXPECT_EQ(similar->category(), QStringLiteral("A")) << "documents with a category keep it";
    // An empty uid removes the contact but leaves the category, which was chosen separately.
    doc->qmSetContact(QString());
    EXPECT_TRUE(doc->contact().isNull());
    EXPECT_EQ(doc->category(), QStringLiteral("C"));
}

TEST_F(RecordsTest, SafeArrayControllerStopsFetchingOnceInvalidated)
{
    // Three tags, one for each state: "b" is active, "a" archived and "c" deleted.
    auto *a = qmCreateRecord<TagSchema>(moc, QString(), QStringLiteral("b"));
    qmCreateRecord<TagSchema>(moc, QString(), QStringLiteral("a"))->setQmIsArchived(true);
    qmCreateRecord<TagSchema>(moc, QString(), QStringLiteral("c"))->setQmIsDeleted(true);
    ASSERT_TRUE(moc->qmSaveAndHandleError());

    QmSafeArrayController controller;
    controller.qmForceLoad();
    EXPECT_TRUE(controller.content().isEmpty()) << "no entity, no context";
    controller.setManagedObjectContext(moc);
    controller.setEntityName(TagSchema::kEntity);
    controller.setSortDescriptors({ qmSortByTitle() });
    controller.setFilterPredicate(qmPredicateActive());
    controller.qmForceLoad();
    // The content holds "b" and the archived "a". The filter for active records narrows
    // arrangedObjects alone, down to "b".
    EXPECT_EQ(controller.content().size(), 2) << "deleted records never";
    EXPECT_EQ(controller.arrangedObjects(), QList<QmManagedObject *> { a });

    // From here on the controller must not fetch. The new tag would make the content three, but it
    // stays at two.
    controller.invalidate();
    qmCreateRecord<TagSchema>(moc, QString(), QStringLiteral("d"));
    controller.prepareContent();
    EXPECT_EQ(controller.content().size(), 2);
    const QmFetchRequest none = controller.defaultFetchRequest();
    EXPECT_TRUE(none.entityName.isEmpty());
    // The request of an invalidated controller has no entity and a predicate that is false for any
    // record, so even running it finds nothing.
    EXPECT_EQ(none.predicate.type(), QmPredicate::Type::False);
}

TEST(DeviceIdentity, IdIsMadeOnceAndEmptyOnesAreReplaced)
{
    // A defaults file of its own keeps the test away from the id this device really uses.
    testsupport::TempFolder folder;
    QmDefaults defaults(folder.filePath(QStringLiteral("defaults.ini")));
    const QString first = deviceId(defaults);
    EXPECT_EQ(first.size(), 26);
    EXPECT_EQ(deviceId(defaults), first);
    // An empty stored id counts as missing. Kept as it is, it would be an id shared by every
    // device in that state.
    defaults.setString(QStringLiteral("did"), QString(QLatin1String("")));
    EXPECT_NE(deviceId(defaults), first);
    EXPECT_TRUE(deviceTitle(QStringLiteral("anna"), QString()).endsWith(QStringLiteral("@Unknown Host")));
}

} // namespace
