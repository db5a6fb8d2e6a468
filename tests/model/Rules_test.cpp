/*
 * Pins down the rules that derive values from records: tag lists and the tag cache, tax amounts
 * and rates, JSON records, the classifier key and the predicates for periods and tags. Much of it
 * is table-driven, with an input and its exact output in one row, because stored JSON and exported
 * records are compared as text. Two rules are computed along two paths that must agree: JSON
 * records come from objects and straight from stored columns, and period predicates run in the
 * store and in memory. Tags requested by a worker are created through the main context, so that
 * test waits before it joins.
 */
#include "ModelFixture.h"

#include "foundation/QmJSON.h"
#include "model/CategorySchema.h"
#include "model/ContactSchema.h"
#include "model/DocumentTypeSchema.h"
#include "model/LocalSchema.h"
#include "model/QmDocumentPredicates.h"
#include "model/SettingsSchema.h"
#include "model/SourceSchema.h"
#include "model/TagSchema.h"
#include "model/TaxRate.h"
#include "model/ZEClassifier.h"

#include <functional>
#include <thread>

namespace
{

class RulesTest : public ModelFixture
{
};

// --- tags ------------------------------------------------------------------------------------------

TEST(TagsJson, ReadAndUpdateForms)
{
    // A uid is in the list only when its value is the boolean true: false and the number 1 both
    // leave it out. Arrays, null and text that doesn't parse read as no tags.
    const std::pair<QString, QStringList> reads[] = {
        { QStringLiteral("{\"A\":true,\"B\":false}"), { QStringLiteral("A") } },
        { QStringLiteral("{}"), {} },
        { QString(), {} },
        { QStringLiteral("[\"A\"]"), {} },
        { QStringLiteral("not json"), {} },
        { QStringLiteral("{\"A\":1}"), {} },
    };
    for (const auto &[text, uids] : reads)
        EXPECT_EQ(tagsJsonUIDs(text), uids) << text.toStdString();

    struct Update {
        QString before;
        QStringList uids;
        bool add;
        QString after;
    };
    // The result has sorted keys, so B and A come out as A, B. Removing a uid deletes its key
    // instead of setting it to false, and a text that can't be read is replaced by a new object
    // when a tag is added.
    const Update updates[] = {
        { QString(), { QStringLiteral("B"), QStringLiteral("A") }, true,
            QStringLiteral("{\"A\":true,\"B\":true}") },
        { QStringLiteral("{\"A\":true}"), { QStringLiteral("A") }, false, QStringLiteral("{}") },
        { QStringLiteral("{\"B\":true}"), { QStringLiteral("A") }, false, QStringLiteral("{\"B\":true}") },
        { QStringLiteral("garbage"), { QStringLiteral("A") }, true, QStringLiteral("{\"A\":true}") },
    };
    for (const Update &u : updates)
        EXPECT_EQ(updateTagsJson(u.before, u.uids, u.add), u.after) << u.before.toStdString();
}

TEST_F(RulesTest, DocumentTagsByUidAndTitle)
{
    // Fixed uids make the order of the keys, and with it the expected JSON text, predictable.
    auto *a = qmCreateRecord<TagSchema>(
        moc, QStringLiteral("a0000000000000000000000000"), QStringLiteral("Ärger"));
    auto *b = qmCreateRecord<TagSchema>(
        moc, QStringLiteral("b0000000000000000000000000"), QStringLiteral("tag 10"));
    ASSERT_TRUE(moc->qmSaveAndHandleError());
    DocumentSchema *doc = newDocument();
    // The repeated tag collapses into one key.
    doc->setQmTags({ a, b, a });
    EXPECT_EQ(doc->tagsJson(),
        QStringLiteral("{\"a0000000000000000000000000\":true,\"b0000000000000000000000000\":true}"));
    // Removing a uid the document doesn't have changes nothing.
    doc->qmSetTag(QStringLiteral("zzz"), false);
    EXPECT_EQ(doc->qmTagsUIDList().size(), 2);

    // "ARGER" matches the existing "Ärger" and the empty title is skipped, so just two tags are
    // new and the total goes from 2 to 4.
    doc->qmAddTags({ QStringLiteral("ARGER"), QString(), QStringLiteral("Tag 2"), QStringLiteral("tag 1") });
    EXPECT_EQ(moc->qmCount(TagSchema::kEntity, QmPredicate()), 4)
        << "the accent variant found the existing tag";
    EXPECT_EQ(workspace->cachedTagUID(QStringLiteral("ARGER")), a->uid()) << "cached as the caller wrote it";
    // Sorting ignores case and accents and compares digits as numbers: "Tag 2" stands between "tag
    // 1" and "tag 10", where a plain text sort would put "tag 10" before it.
    EXPECT_EQ(doc->qmTagsAsCommaSeparatedString(), QStringLiteral("Ärger, tag 1, Tag 2, tag 10"));

    b->setQmIsDeleted(true);
    EXPECT_EQ(doc->qmTags().size(), 3) << "a deleted tag is left out";
    // Clearing the tags writes an empty object, not null.
    doc->qmSetTagsUIDList({});
    EXPECT_EQ(doc->tagsJson(), QStringLiteral("{}"));
    EXPECT_TRUE(doc->qmTagsAsCommaSeparatedString().isEmpty());
}

TEST_F(RulesTest, TagCacheNeverAnswersADeletedTag)
{
    const auto first = qmGetOrCreateTagUID(moc, QStringLiteral("Urgent"), true);
    ASSERT_TRUE(first);
    // With false the call only looks up and never creates, so the same uid shows that the existing
    // tag was found.
    EXPECT_EQ(qmGetOrCreateTagUID(moc, QStringLiteral("Urgent"), false), first);
    // Deleted the way the sync engine applies another device's deletion, bypassing the tag's setter.
    qmGetRecord<TagSchema>(moc, *first)->syncSetValue(true, QStringLiteral("deleted_"));
    // The title may still be cached at this point. The lookup has to check the tag behind the
    // entry, or it would attach a deleted tag to documents.
    EXPECT_FALSE(qmGetOrCreateTagUID(moc, QStringLiteral("Urgent"), false));
    const auto second = qmGetOrCreateTagUID(moc, QStringLiteral("Urgent"), true);
    ASSERT_TRUE(second);
    EXPECT_NE(*second, *first);
    // Without a title or a context there is no uid, even when creation is allowed.
    EXPECT_FALSE(qmGetOrCreateTagUID(moc, QString(), true));
    EXPECT_FALSE(qmGetOrCreateTagUID(nullptr, QStringLiteral("x"), true));
}

// Adding a tag by its old name after a rename must not attach the renamed tag.
TEST_F(RulesTest, TagCacheForgetsRenamedAndArchivedTags)
{
    const auto urgent = qmGetOrCreateTagUID(moc, QStringLiteral("Urgent"), true);
    ASSERT_TRUE(urgent);
    auto *tag = qmGetRecord<TagSchema>(moc, *urgent);
    ASSERT_NE(tag, nullptr);

    // Renamed the way another device's change is applied: no notification reaches the cache.
    tag->syncSetValue(QStringLiteral("Dringend"), QStringLiteral("title"));
    // The cached uid still leads to a living tag, but one with another title. Checking for
    // deletion alone would not be enough here.
    EXPECT_FALSE(qmGetOrCreateTagUID(moc, QStringLiteral("Urgent"), false));
    const auto fresh = qmGetOrCreateTagUID(moc, QStringLiteral("Urgent"), true);
    ASSERT_TRUE(fresh);
    EXPECT_NE(*fresh, *urgent);
    // The renamed tag is found under its new title, in any case, and this lookup caches it as
    // "dringend", the key checked below.
    EXPECT_EQ(qmGetOrCreateTagUID(moc, QStringLiteral("dringend"), false), urgent);

    // Renamed and archived in the main context: the entries leave the cache at once.
    tag->setValue(QStringLiteral("title"), QStringLiteral("Later"));
    ASSERT_TRUE(moc->qmSaveAndHandleError());
    // The key is the text the caller used, not the tag's title, so the rename to "Later" must find
    // and remove the entry by its tag.
    EXPECT_FALSE(workspace->tagCache().contains(QStringLiteral("dringend")));
    auto *other = qmGetRecord<TagSchema>(moc, *fresh);
    other->setValue(QStringLiteral("archived"), true);
    ASSERT_TRUE(moc->qmSaveAndHandleError());
    EXPECT_FALSE(workspace->tagCache().contains(QStringLiteral("Urgent")));
    EXPECT_TRUE(workspace->tagCache().isEmpty());
}

TEST_F(RulesTest, TagsMadeFromAWorkerAreCreatedInTheMainContext)
{
    std::optional<QString> uid;
    bool childStillPending = false;
    std::atomic<bool> done { false };
    std::thread worker([&] {
        ZEPrivateManagedObjectContext child(moc);
        child.performAndWait([&] {
            // Leaves an unsaved document in the child, so that a lookup which saved the child
            // would be caught by hasChanges().
            DocumentSchema::qmNewDocument(&child);
            uid = qmGetOrCreateTagUID(&child, QStringLiteral("Imported"), true);
            childStillPending = child.hasChanges();
        });
        done = true;
    });
    // Keeps the main thread available while the worker asks for its tag; joining first would block
    // the context that has to create it.
    ASSERT_TRUE(testsupport::waitUntil([&] { return done.load(); }));
    worker.join();
    ASSERT_TRUE(uid);
    EXPECT_TRUE(childStillPending) << "the import's own changes are not saved by the tag lookup";
    auto *tag = qmGetRecord<TagSchema>(moc, *uid);
    ASSERT_NE(tag, nullptr);
    EXPECT_FALSE(tag->isInserted());
}

// --- tax details -------------------------------------------------------------------------------------

TEST_F(RulesTest, TaxDetailsByRate)
{
    DocumentSchema *doc = newDocument();
    // The percent comes first and the amount second. The percent becomes the key and the amount
    // loses trailing zeros: 19 and 3.80 are stored as "19":3.8.
    doc->qmSetTaxDetailWithPercent(dec("19"), dec("3.80"));
    doc->qmSetTaxDetailWithPercent(dec("7"), dec("0.70"));
    EXPECT_EQ(doc->taxDetailsJson(), QStringLiteral("{\"19\":3.8,\"7\":0.7}"));
    // Adds up the details: 3.80 and 0.70 make 4.5.
    doc->qmTaxUpdateSum();
    EXPECT_EQ(doc->tax(), dec("4.5"));
    // With true the amount carries a sign: negative for a document that is not a credit and
    // positive for a credit, as seen after setQmIsCredit.
    EXPECT_EQ(doc->taxForRate(dec("19"), true), dec("-3.8"));
    // A rate without an entry gives no value, which differs from a tax of zero.
    EXPECT_FALSE(doc->taxForRate(dec("16")));
    doc->setQmIsCredit(true);
    EXPECT_EQ(doc->taxForRate(dec("19"), true), dec("3.8"));

    // Passing no amount removes the rate's entry.
    doc->qmSetTaxDetailWithPercent(dec("19"), std::nullopt);
    EXPECT_EQ(doc->qmTaxDetailsObject().keys(), QStringList { QStringLiteral("7") });
    doc->qmSetTaxDetailWithPercent(dec("7.7"), dec("1"));
    // 19.0 and 19 lead to the same key, so a rate can't appear twice through different spelling.
    // The keys are in text order, which puts "19" before "7".
    doc->qmSetTaxDetailWithPercent(dec("19.0"), dec("1"));
    EXPECT_EQ(doc->qmTaxDetailsObject().keys(),
        (QStringList { QStringLiteral("19"), QStringLiteral("7"), QStringLiteral("7.7") }));
    // Here the amount comes first and the rate second. The call replaces the details of the other
    // rates too: 19, 7 and 7.7 shrink to 19 with 9.5, and the total follows.
    doc->setTaxForRate(dec("9.50"), dec("19"));
    EXPECT_EQ(doc->qmTaxDetailsObject().keys(), QStringList { QStringLiteral("19") });
    EXPECT_EQ(doc->tax(), dec("9.5"));
    const QList<TaxDetail> list = doc->qmTaxDetailsList();
    ASSERT_EQ(list.size(), 1);
    EXPECT_EQ(list.first().percent, dec("19"));

    // An empty object is readable and means no tax, so the sum becomes 0. Unreadable details are a
    // different case, covered by the next test.
    doc->setValue(QStringLiteral("taxDetailsJson"), QStringLiteral("{}"));
    doc->qmTaxUpdateSum();
    EXPECT_EQ(doc->tax(), Decimal(0));
}

TEST_F(RulesTest, UndecodableTaxDetailsKeepTheTotal)
{
    // The last text is a valid object, but its amount is a string; one such value makes the
    // details as a whole unreadable.
    for (const char *bad : { "not json", "[1,2]", "{\"19\":\"3.80\"}" }) {
        DocumentSchema *doc = newDocument();
        doc->setTax(dec("19"));
        doc->setValue(QStringLiteral("taxDetailsJson"), QString::fromLatin1(bad));
        EXPECT_TRUE(doc->qmTaxDetailsList().isEmpty()) << bad;
        // Recomputing must leave the total of 19 alone, because a sum over details that can't be
        // read would overwrite a good value with 0.
        doc->qmTaxUpdateSum();
        EXPECT_EQ(doc->tax(), dec("19")) << bad;
        EXPECT_TRUE(doc->qmTaxDetailsTypescript().isEmpty());
    }
}

// --- tax rates -----------------------------------------------------------------------------------

TEST(TaxRates, KeysAndRegionalDefaults)
{
    // The first text is the shortest form of the rate. The second is the rate times 10000 as a
    // whole number, so 7.7 gives 77000 and 9.975 gives 99750 without a decimal point.
    const std::tuple<double, const char *, const char *> keys[] = {
        { 19, "19", "190000" },
        { 7.7, "7.7", "77000" },
        { 9.975, "9.975", "99750" },
        { 20.0, "20", "200000" },
        { 2.5, "2.5", "25000" },
        { 0, "0", "0" },
    };
    for (const auto &[rate, key, panel] : keys) {
        EXPECT_EQ(qmRateKey(rate), QString::fromLatin1(key));
        EXPECT_EQ(qmTaxRateKey(rate), QString::fromLatin1(panel));
    }
    // Rates far too large for the scaled whole number come back unscaled in exponent form, as 1e30
    // does, instead of overflowing.
    EXPECT_EQ(qmTaxRateKey(1e30), QStringLiteral("1e+30"));
    EXPECT_EQ(qmTaxRateKey(-1e19), QStringLiteral("-1e+19"));

    // The region is matched without regard to case, and the keys are in text order, hence "9.975"
    // after "5". A region without default rates and an empty one both give an empty table.
    const std::pair<const char *, QStringList> regions[] = {
        { "de", { "19", "7" } },
        { "DE", { "19", "7" } },
        { "ca", { "13", "15", "5", "9.975" } },
        { "us", {} },
        { "", {} },
        { "gr", { "13", "24", "6" } },
    };
    for (const auto &[region, expected] : regions)
        EXPECT_EQ(defaultTaxRatesForRegion(QString::fromLatin1(region)).keys(), expected) << region;
    // Fixes the size of the table, so adding or dropping a region has to change this number as
    // well.
    EXPECT_EQ(defaultTaxRatesByRegion().size(), 49);
    EXPECT_EQ(defaultTaxRatesForLocale(QLocale(QLocale::German, QLocale::Germany)).keys(),
        (QStringList { QStringLiteral("19"), QStringLiteral("7") }));
    EXPECT_TRUE(defaultTaxRatesForLocale(QLocale(QLocale::English, QLocale::UnitedStates)).isEmpty());
    EXPECT_TRUE(defaultTaxRatesForLocale(QLocale::c()).isEmpty());

    const TaxRateTable table = defaultTaxRatesForRegion(QStringLiteral("ch"));
    EXPECT_EQ(qmDecodeTaxRates(qmEncodeTaxRates(table)), table);
    // One entry without a rate makes decoding fail as a whole; the valid 19 is not returned on its
    // own.
    EXPECT_FALSE(qmDecodeTaxRates("{\"19\":{\"rate\":19},\"7\":{}}"));
}

// --- JSON records --------------------------------------------------------------------------------

TEST_F(RulesTest, JsonRecordKeysPerEntity)
{
    // The counts include _type. They hold for newly created records too, as unset columns are
    // exported as null and keep their key, so a new exported column has to be counted here. A
    // source has no exported fields: its record is empty, but it is still returned.
    const std::tuple<QString, QString, int> cases[] = {
        { CategorySchema::kEntity, QStringLiteral("category"), 11 },
        { TagSchema::kEntity, QStringLiteral("tag"), 11 },
        { DocumentTypeSchema::kEntity, QStringLiteral("doctype"), 11 },
        { ContactSchema::kEntity, QStringLiteral("contact"), 22 },
        { DocumentSchema::kEntity, QStringLiteral("doc"), 33 },
        { LocalSchema::kEntity, QStringLiteral("local"), 38 },
        { SettingsSchema::kEntity, QStringLiteral("settings"), 52 },
        { SourceSchema::kEntity, QString(), 0 },
    };
    for (const auto &[entity, type, count] : cases) {
        BaseSchema *record = BaseSchema::qmCreateRecord(moc, entity);
        const auto json = record->toJsonRecord();
        ASSERT_TRUE(json) << entity.toStdString();
        EXPECT_EQ(json->size(), count) << entity.toStdString();
        if (count) {
            EXPECT_EQ(json->value(QStringLiteral("_type")).toString(), type);
        }
    }
}

TEST_F(RulesTest, JsonRecordValues)
{
    auto *category = qmCreateRecord<CategorySchema>(moc);
    const QVariantMap c = *category->toJsonRecord();
    // contains() is needed to tell a key with a null value from a key that isn't there.
    EXPECT_TRUE(qmJSONIsNull(c.value(QStringLiteral("notes"))) && c.contains(QStringLiteral("notes")));
    EXPECT_TRUE(qmJSONIsNull(c.value(QStringLiteral("links"))));

    DocumentSchema *doc = newDocument();
    doc->setDayDate(QDateTime(QDate(2024, 3, 5), QTime(9, 0)));
    doc->setGross(dec("12.34"));
    doc->setQmIsDeleted(true);
    const QVariantMap d = *doc->toJsonRecord();
    // Days are exported as one number, year times 10000 plus month times 100 plus day: 5 March
    // 2024 becomes 20240305, and the time of 9:00 is dropped.
    EXPECT_EQ(d.value(QStringLiteral("date")).toLongLong(), 20240305);
    EXPECT_TRUE(qmJSONIsNull(d.value(QStringLiteral("paymentDate"))));
    EXPECT_EQ(d.value(QStringLiteral("gross")).value<Decimal>(), dec("12.34"));
    // No tax is set, so net equals gross.
    EXPECT_EQ(d.value(QStringLiteral("net")).value<Decimal>(), dec("12.34"));
    // A deleted document still gives a record, which carries the deletion with it.
    EXPECT_EQ(d.value(QStringLiteral("_deleted")), QVariant(true));
    EXPECT_EQ(d.value(QStringLiteral("tags")).toMap(), QVariantMap());
    // The amount has to appear as a JSON number with its exact digits, not as a quoted string.
    EXPECT_TRUE(qmJSONText(d).contains(QStringLiteral("\"gross\":12.34")));

    SettingsSchema *settings = SettingsSchema::qmSingleton(moc);
    // The export shows the stored 0, without the default that qmFeaturePages() puts in its place.
    settings->setValue(QStringLiteral("sFeaturePages"), 0);
    EXPECT_EQ(settings->toJsonRecord()->value(QStringLiteral("sFeaturePages")).toLongLong(), 0);

    LocalSchema *local = LocalSchema::qmSingleton(moc);
    // Binary data becomes Base64 text without padding: 3 bytes take 4 characters and 2 bytes take
    // 3, where padding would make it 4.
    const std::pair<QByteArray, int> templates[] = { { "abc", 4 }, { "ab", 3 } };
    for (const auto &[bytes, length] : templates) {
        local->setValue(QStringLiteral("lTemplate"), bytes);
        EXPECT_EQ(local->toJsonRecord()->value(QStringLiteral("lTemplate")).toString().size(), length);
    }

    doc->setPrimitiveValue(QStringLiteral("uid"), QVariant());
    // Without a uid there is nothing to identify the record by, so no record is returned.
    EXPECT_FALSE(doc->toJsonRecord());
}

TEST_F(RulesTest, JsonRecordsFromStoredColumnsEqualTheRecordsOwn)
{
    // Enough documents to be made on several threads, each pattern of values many times.
    using Fill = std::function<void(DocumentSchema *, int)>;
    // The first four patterns give exportable documents, from an untouched one to one with
    // unreadable tax details. The last two, a deleted document and one without a uid, must be
    // missing from both results.
    const Fill patterns[] = {
        [](DocumentSchema *, int) {},
        [this](DocumentSchema *d, int i) {
            d->setGross(dec("119.00"));
            d->setTax(dec("19"));
            // The remainders keep month within 1 to 12 and day within 1 to 28, so the date is
            // valid for any i. Times close to midnight would shift the day if one path read them
            // in another time zone.
            d->setDayDate(QDateTime(QDate(2024, 1 + i % 12, 1 + i % 28), QTime(23, 30)));
            d->setValue(QStringLiteral("paymentDate"), QDateTime(QDate(2023, 12, 31), QTime(0, 5)));
            d->setValue(QStringLiteral("credit"), true);
            d->setValue(QStringLiteral("star"), true);
            d->setValue(QStringLiteral("tagsJson"), QStringLiteral("{\"T1\":true,\"T2\":true}"));
            d->qmSetTaxDetailWithPercent(dec("7.7"), dec("1.23"));
            d->qmSetTaxDetailWithPercent(dec("19"), dec("17.77"));
        },
        [this](DocumentSchema *d, int i) {
            d->setGross(dec("0"));
            d->setTax(dec("0"));
            d->setValue(QStringLiteral("amount"), QVariant::fromValue(dec("-5.5")));
            d->setValue(QStringLiteral("asset"), QStringLiteral("asset-url-%1").arg(i));
            d->setValue(QStringLiteral("assetOriginal"), QStringLiteral("original-url"));
            d->setValue(QStringLiteral("category"), QStringLiteral("C1"));
            d->setValue(QStringLiteral("contact"), QStringLiteral("K1"));
            d->setValue(QStringLiteral("iban"), QStringLiteral("DE02120300000000202051"));
            d->setValue(QStringLiteral("reference"), QStringLiteral("R-%1").arg(i));
            d->setValue(QStringLiteral("currencyCode"), QStringLiteral("CHF"));
            d->setValue(QStringLiteral("urlString"), QStringLiteral("https://example.org/%1").arg(i));
            d->setValue(QStringLiteral("archived"), true);
            d->setValue(QStringLiteral("notes"), QStringLiteral("Notizen äöü"));
            d->setValue(QStringLiteral("via"), QStringLiteral("mail"));
            // Both paths must treat unreadable details the same way.
            d->setValue(QStringLiteral("taxDetailsJson"), QStringLiteral("not json"));
        },
        [this](DocumentSchema *d, int) {
            d->setValue(QStringLiteral("doctype"), DocumentSchema::kDefaultDocumentType);
            // Three decimals would show a path that rounds amounts to cents.
            d->setGross(dec("12.345"));
            d->setValue(QStringLiteral("confirmed"), true);
            d->setValue(QStringLiteral("ocr"), true);
            d->setValue(QStringLiteral("busy"), true);
            d->setValue(QStringLiteral("dateCreated"), QDateTime::fromMSecsSinceEpoch(1700000000123));
        },
        [](DocumentSchema *d, int) { d->setQmIsDeleted(true); },
        [](DocumentSchema *d, int) { d->setPrimitiveValue(QStringLiteral("uid"), QVariant()); },
    };
    // With six patterns, 1300 documents are 216 full rounds and 4 more, so 216 times 4 plus 4,
    // that is 868, are kept.
    const int count = 1300;
    int kept = 0;
    for (int i = 0; i < count; ++i) {
        const size_t pattern = size_t(i) % std::size(patterns);
        patterns[pattern](newDocument(), i);
        kept += pattern < 4 ? 1 : 0;
    }
    ASSERT_TRUE(moc->save());
    // Drops the objects in memory, so both paths below start from what was saved.
    moc->reset();

    QList<QVariantMap> stored;
    QString error;
    ASSERT_TRUE(DocumentSchema::qmJsonRecordsFromStore(moc, qmPredicateNotDeleted(), &stored, &error)) << error.toStdString();
    // Keyed by uid, because the two results need not be in the same order.
    QMap<QString, QByteArray> expected;
    for (DocumentSchema *d : qmFetchRecords<DocumentSchema>(moc, qmPredicateNotDeleted()))
        if (const auto json = d->toJsonRecord())
            expected.insert(json->value(QStringLiteral("_id")).toString(), qmJSONString(*json));
    EXPECT_EQ(expected.size(), kept) << "deleted ones and ones without uid left out";
    ASSERT_EQ(stored.size(), expected.size());
    for (const QVariantMap &json : stored) {
        const QString id = json.value(QStringLiteral("_id")).toString();
        ASSERT_TRUE(expected.contains(id)) << id.toStdString();
        // Comparing the encoded text also catches a number that one path gives as a string.
        EXPECT_EQ(qmJSONString(json), expected.value(id)) << id.toStdString();
    }
}

// --- classifier key --------------------------------------------------------------------------------

TEST(ClassifierKey, FirstUsableLines)
{
    // Lines with words such as "Rechnung" or "Invoice" are skipped, so "Rechnung\nabc" gives
    // "abc". The key is lower case, loses "ü" without a substitute and ends after 12 characters,
    // as "acme corpora" shows. Lines are joined while there is room, which makes "Acme" and
    // "Widgets Ltd" into "acme widgets". Two letters are too few for a key; three are enough.
    const std::pair<const char *, const char *> cases[] = {
        { nullptr, "" },
        { "Rechnung Nr. 4711\nInvoice 3\nOrders\nBestellnummer 5", "" },
        { "DE 12 Main St.", "main" },
        { "Müller GmbH", "mller gmbh" },
        { "ACME Corporation\nHauptstrasse 5, Berlin", "acme corpora" },
        { "Acme", "acme" },
        { "Rechnung\nabc", "abc" },
        { "ab", "" },
        { "Acme\r\nWidgets Ltd\r\nThird line", "acme widgets" },
    };
    for (const auto &[text, key] : cases)
        EXPECT_EQ(
            ZEClassifier::classifierKey(text ? QString::fromUtf8(text) : QString()), QString::fromLatin1(key))
            << (text ? text : "(none)");
}

// --- document predicates ---------------------------------------------------------------------------

TEST_F(RulesTest, PeriodPredicatesInSqlAndInMemory)
{
    // The dates sit on both sides of month, quarter and year limits, so a period that is off by
    // one day changes a count.
    const QDate days[] = { { 2024, 3, 31 }, { 2024, 4, 1 }, { 2024, 5, 15 }, { 2024, 6, 30 }, { 2024, 7, 1 },
        { 2024, 11, 30 }, { 2024, 12, 1 }, { 2024, 12, 31 }, { 2025, 1, 1 }, { 2025, 2, 1 } };
    for (const QDate &day : days) {
        DocumentSchema *doc = newDocument();
        doc->setDayDate(day.startOfDay());
        // Just the two December documents get a payment date, which is why the year by payment
        // date finds 2 and the year by document date finds 8.
        if (day.month() == 12)
            doc->setQmPaymentDate(day.startOfDay());
    }
    ASSERT_TRUE(moc->qmSaveAndHandleError());
    const QDateTime may15 = QDate(2024, 5, 15).startOfDay();
    // Periods may run past the end of the year: November 2024 plus 3 months covers 30 November to
    // 1 January and leaves out 1 February 2025, which makes 4. Month 13 of 2024 is read as January
    // 2025.
    const std::tuple<const char *, QmPredicate, int> cases[] = {
        { "December 2024", qmPredicateWithYearMonthForMonths(2024, 12, 1, false), 2 },
        { "Nov 2024 + 3 months", qmPredicateWithYearMonthForMonths(2024, 11, 3, false), 4 },
        { "zero months is one", qmPredicateWithYearMonthForMonths(2024, 12, 0, false), 2 },
        { "month 13", qmPredicateWithYearMonth(2024, 13, false), 1 },
        { "quarter of 15 May", qmPredicateForDate(may15, 3, false), 3 },
        { "year of 15 May", qmPredicateForDate(may15, 12, false), 8 },
        { "month of 15 May", qmPredicateForDate(may15, 1, false), 1 },
        { "year by payment date", qmPredicateWithYear(2024, true), 2 },
    };
    for (const auto &[name, predicate, count] : cases) {
        const QList<BaseSchema *> rows = qmFetchRecords(moc, DocumentSchema::kEntity, predicate);
        EXPECT_EQ(rows.size(), count) << name;
        int inMemory = 0;
        // Evaluates the same predicate on loaded objects. Both counts must match, or a list
        // filtered in memory would differ from one fetched from the store.
        for (BaseSchema *r : qmFetchRecords(moc, DocumentSchema::kEntity))
            inMemory += predicate.evaluate(r);
        EXPECT_EQ(inMemory, count) << name;
    }
}

TEST_F(RulesTest, TagPredicates)
{
    DocumentSchema *tagged = newDocument();
    tagged->qmSetTagsUIDList({ QStringLiteral("A"), QStringLiteral("B") });
    DocumentSchema *other = newDocument();
    other->qmSetTagsUIDList({ QStringLiteral("C") });
    // One document has its tags cleared and the next never had any. The stored values differ, but
    // the predicate for no tags must find both.
    newDocument()->qmSetTagsUIDList({});
    newDocument();
    ASSERT_TRUE(moc->qmSaveAndHandleError());
    EXPECT_EQ(qmFetchRecords(moc, DocumentSchema::kEntity, qmTagContains(QStringLiteral("A"))),
        QList<BaseSchema *> { tagged });
    EXPECT_EQ(qmFetchRecords(moc, DocumentSchema::kEntity, qmNoTagsPredicate()).size(), 2);
}

} // namespace
