/*
 * Tests the scripts that make sample content and the library built from it. One call returns
 * records together with PDF entries, a second call draws an entry as PDF bytes, and a library
 * written in fake mode shows its documents once it is opened. Script calls and the library write
 * go through a worker thread that is joined at once, so each test still reads from top to bottom.
 * The last test works with process-wide hooks for content and PDFs, which it clears at its end.
 */
#include "import/JavascriptFakeAPI.h"

#include "assets/AssetInfo.h"
#include "foundation/Decimal.h"
#include "library/QmSampleData.h"
#include "model/DocumentSchema.h"
#include "platform/objectstore/QmManagedObjectContext.h"
#include "SyncHarness.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <thread>

namespace {

// Script calls wait for their answer: off the GUI thread.
template <class Fn>
auto offGuiThread(Fn fn)
{
    // The result is default-constructed here and assigned on the worker, so the type fn returns
    // needs a default constructor. The join comes before the read, so no lock is needed; the
    // calling thread handles no events meanwhile, so fn must not wait for it.
    decltype(fn()) result;
    std::thread worker([&] { result = fn(); });
    worker.join();
    return result;
}

} // namespace

TEST(SampleScripts, TheContentScriptMakesRecordsAndPdfEntriesForTheLocale)
{
    const std::optional<QVariantMap> content
        = offGuiThread([] { return qmCreateFakeContent(5, "de", QVariantList{19.0, 7.0}, "EUR"); });
    ASSERT_TRUE(content);
    const QVariantList items = content->value("items").toList();
    const QVariantList pdf = content->value("pdf").toList();
    ASSERT_EQ(pdf.size(), 5);
    QMap<QString, int> kinds;
    QVariantMap firstDoc;
    // Items mix several record types, so they are counted by _type; the documents alone have an
    // exact number, the 5 asked for. The first one is kept to compare with the first PDF entry,
    // which must carry the same _id.
    for (const QVariant &item : items) {
        const QVariantMap record = item.toMap();
        ++kinds[record["_type"].toString()];
        if (record["_type"] == "doc" && firstDoc.isEmpty())
            firstDoc = record;
    }
    EXPECT_EQ(kinds["doc"], 5);
    EXPECT_GT(kinds["category"], 0);
    EXPECT_GT(kinds["contact"], 0);
    EXPECT_GT(kinds["tag"], 0);
    EXPECT_EQ(firstDoc["currency"], "EUR");
    EXPECT_EQ(firstDoc["gross"].metaType(), QMetaType::fromType<Decimal>()) << "amounts never pass through double";
    EXPECT_EQ(firstDoc["date"].typeId(), QMetaType::LongLong);
    EXPECT_EQ(pdf.first().toMap()["_id"], firstDoc["_id"]);

    const std::optional<QByteArray> drawn = offGuiThread([&] { return qmPdfFromJson(pdf.first().toMap()); });
    ASSERT_TRUE(drawn);
    EXPECT_TRUE(drawn->startsWith("%PDF-"));
    EXPECT_TRUE(drawn->trimmed().endsWith("%%EOF"));
    EXPECT_FALSE(offGuiThread([] { return qmPdfFromJson({}); }).has_value()) << "an empty entry draws nothing";
}

// The content comes from seeded word lists: the same request gives the same library (its dates count back
// from today, so a run that crosses midnight compares the next two), another request another one.
TEST(SampleScripts, TheSameRequestGivesTheSameContent)
{
    const auto make = [](int count, const char *language) {
        return offGuiThread([&] { return qmCreateFakeContent(count, language, QVariantList{19.0, 7.0}, "EUR"); });
    };
    auto first = make(8, "de");
    auto second = make(8, "de");
    ASSERT_TRUE(first && second);
    if (*first != *second) {
        // The second result was made after the date changed, so it becomes the reference and one
        // more call is enough.
        first = second;
        second = make(8, "de");
        ASSERT_TRUE(second);
    }
    EXPECT_EQ(*first, *second);
    EXPECT_NE(*first, make(9, "de").value_or(QVariantMap()));
    EXPECT_NE(*first, make(8, "en").value_or(QVariantMap()));
}

TEST(SampleScripts, ANewSampleLibraryOpensWithItsRecordsAndGetsItsPdfs)
{
    qmInstallSampleDataScripts();
    testsupport::TempFolder tmp;
    const QString path = tmp.filePath("Sample.belvora-space");
    StateCreate state = StateCreate::withDefaults();
    state.mode = StateCreateMode::fake;
    state.currency = "EUR";
    state.taxRates = {{"19", TaxRate{19}}};
    state.fakeCount = 3;
    const QmLibraryWriteResult result = offGuiThread([&] { return qmWriteSampleLibrary(path, state); });
    ASSERT_TRUE(result.ok) << result.error.toStdString();
    EXPECT_TRUE(QFile::exists(path + "/fake.json"));

    auto device = SimDevice::make("s", QUrl::fromLocalFile(path), tmp.filePath("support"));
    ASSERT_TRUE(device->open());
    EXPECT_FALSE(QFile::exists(path + "/fake.json"));
    // Fetches anew on each call, so the wait below sees assets that were set since its last look.
    const auto documents = [&] { return device->context()->qmFetch(QStringLiteral("DocumentSchema"), QmPredicate::truePredicate()); };
    EXPECT_EQ(documents().size(), 3);
    // The records are there as soon as the library is open, but their PDFs follow later; one
    // document with an empty asset keeps the wait going, for at most 60 seconds.
    ASSERT_TRUE(testsupport::waitUntil([&] {
        for (QmManagedObject *o : documents())
            if (o->stringValue(QStringLiteral("asset")).isEmpty())
                return false;
        return true;
    }, 60000)) << "every document gets its PDF";
    const auto info = assetInfoFromAssetUrl(documents().first()->stringValue(QStringLiteral("asset")));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->type, "application/pdf");
    device->close();
    // The hooks outlive this test, so empty functions replace them, after the device that could
    // still use them is closed.
    qmSetFakeContentProvider({});
    qmSetFakePdfRenderer({});
}
