/*
 * Draws small PDFs in memory with known text at known heights, reads their words back through
 * SmartPDFDocument and checks what JavascriptFeaturesAPI makes of them. Because the tests choose
 * both text and position, they can assert exact values as well as where each box lies. Results
 * arrive as optional maps, and foundOf flattens them to the list of found values, so no result and
 * an empty list look alike to its callers. Tests that depend on shared settings change them in the
 * fixture's library and save before they ask again.
 */
#include "ImportTestSupport.h"

#include "import/javascript/JavascriptFeaturesAPI.h"
#include "model/SettingsSchema.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <QBuffer>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>

namespace {

// An A4 page with lines of text at the given heights (points from the top).
QByteArray pdfWithLines(const QList<std::pair<int, QString>> &lines)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    {
        // The inner block matters: the painter is destroyed first and then the writer, which
        // finishes the PDF. Reading the buffer before that would give an incomplete file.
        QPdfWriter writer(&buffer);
        writer.setPageSize(QPageSize(QPageSize::A4));
        // At 72 dots per inch one painter unit is one point, so a line drawn at y 100 has its
        // baseline 100 points below the top edge.
        writer.setResolution(72);
        // Without margins the painter's origin is the corner of the page; otherwise every expected
        // position would shift by the margin.
        writer.setPageMargins(QMarginsF(0, 0, 0, 0));
        QPainter painter(&writer);
        QFont font = painter.font();
        font.setPointSize(11);
        painter.setFont(font);
        for (const auto &[y, text] : lines)
            painter.drawText(60, y, text);
    }
    return buffer.data();
}

QList<QVariantMap> foundOf(const std::optional<QVariantMap> &result)
{
    QList<QVariantMap> out;
    // A missing "info" or "found" key yields an empty map or list here, so no caller has to test
    // for it.
    if (result)
        for (const QVariant &v : result->value("info").toMap().value("found").toList())
            out.append(v.toMap());
    return out;
}

class FeaturesAPITest : public ImportTest
{
};

// The viewer's found values of one page: each with its type, value and a box on the page where the text
// stands (points, origin top-left).
TEST_F(FeaturesAPITest, FoundValuesOfOnePageHaveBoxesWhereTheTextStands)
{
    const QByteArray pdf = pdfWithLines({{100, "Rechnungsdatum: 12.03.2024"},
        {400, "IBAN DE89 3704 0044 0532 0130 00"}, {600, "Gesamtbetrag 1.234,56 EUR"}});
    const SmartPDFDocument::Ptr doc = SmartPDFDocument::fromData(pdf);
    ASSERT_TRUE(doc);
    JavascriptFeaturesAPI api;
    const QList<QVariantMap> found = foundOf(api.parseFeaturesFromPdfPage(doc->page(0), device->library()));
    ASSERT_FALSE(found.isEmpty());
    struct Want {
        const char *type;
        QVariant value;
        double top; // the line's baseline from the top
    };
    // Days are counted from 1 January 1970, so 12 March 2024 is 19794. The IBAN is expected
    // without its blanks and the amount as a plain number, although the page shows 1.234,56.
    const Want wants[] = {
        {"day", QVariant(qint64(QDate(1970, 1, 1).daysTo(QDate(2024, 3, 12)))), 100},
        {"iban", QStringLiteral("DE89370400440532013000"), 400},
        {"amount", 1234.56, 600},
    };
    for (const Want &w : wants) {
        // The first value of the type counts; further found values on the page do not fail the
        // test.
        const auto it = std::find_if(found.begin(), found.end(), [&](const QVariantMap &f) {
            return f.value("type").toString() == QLatin1String(w.type);
        });
        ASSERT_NE(it, found.end()) << w.type;
        // Day and amount are both compared as doubles, which hold a day count of this size
        // exactly.
        if (w.value.typeId() == QMetaType::QString)
            EXPECT_EQ(it->value("value").toString(), w.value.toString()) << w.type;
        else
            EXPECT_DOUBLE_EQ(it->value("value").toDouble(), w.value.toDouble()) << w.type;
        const QVariantMap box = it->value("box").toMap();
        const double y = box.value("y").toDouble(), h = box.value("h").toDouble();
        EXPECT_GT(box.value("w").toDouble(), 0) << w.type;
        EXPECT_LE(y, w.top) << w.type;
        // The box must start at or above the baseline and reach down to within 4 points of it. For
        // the line at 100, its top is at most 100 and its bottom at least 96, so a box measured
        // from the bottom of the page would fail.
        EXPECT_GE(y + h, w.top - 4) << w.type;
        // Text starts at x 60, which leaves 5 points of tolerance. There is no upper bound,
        // because a value can stand to the right of its label.
        EXPECT_GE(box.value("x").toDouble(), 55) << w.type;
    }
}

// The viewer hands a page's words to the script as objects; they find what the same words' JSON text
// finds, to the last digit of each box.
TEST_F(FeaturesAPITest, WordsHandedOnAsObjectsFindWhatTheirJsonFinds)
{
    const QByteArray pdf = pdfWithLines({{80, "Rechnung Nr. RE-2024-0815"}, {100, "Rechnungsdatum: 12.03.2024"},
        {130, "Due 03/12/2024"}, {400, "IBAN DE89 3704 0044 0532 0130 00"}, {430, "USt-IdNr. DE136695976"},
        {600, "Netto 1.037,45 EUR  MwSt 19% 197,11 EUR"}, {620, "Gesamtbetrag 1.234,56 EUR"}});
    const SmartPDFDocument::Ptr doc = SmartPDFDocument::fromData(pdf);
    ASSERT_TRUE(doc);
    SmartFoundDocument found;
    found.pages = QList<SmartFoundPage>{doc->page(0)->extractFoundWords()};
    // Both date orders are run because "Due 03/12/2024" reads differently in each, so the two ways
    // in must also agree on how they apply the configuration.
    for (const bool mdy : {false, true}) {
        SCOPED_TRACE(mdy);
        const QVariantMap config{{"preferMDY", mdy}, {"debug", false}};
        JavascriptFeaturesAPI api;
        const std::optional<QVariantMap> fromJson = api.parseFoundJson(found.jsonString(), config);
        const std::optional<QVariantMap> fromObjects = api.parseFoundValue(qmFoundToJson(found).toVariantMap(), config);
        ASSERT_TRUE(fromJson);
        // Guards the comparison below, which two equally empty results would pass.
        EXPECT_GE(foundOf(fromJson).size(), 6);
        EXPECT_EQ(fromObjects, fromJson);
    }
}

// A page's words come in the order its PDF drew them, which can be any: in reading order, bottom to
// top, or scattered. The fields and found values read from them are the same in every order.
TEST_F(FeaturesAPITest, WordsInAnyOrderReadTheSameFields)
{
    const QByteArray pdf = pdfWithLines({{80, "Rechnung Nr. RE-2024-0815"}, {100, "Rechnungsdatum: 12.03.2024"},
        {130, "Ihre USt-IdNr. DE811191002"}, {400, "IBAN DE89 3704 0044 0532 0130 00"},
        {430, "USt-IdNr. DE136695976"}, {600, "Netto 1.037,45 EUR  MwSt 19% 197,11 EUR"},
        {620, "Gesamtbetrag 1.234,56 EUR"}});
    const SmartPDFDocument::Ptr doc = SmartPDFDocument::fromData(pdf);
    ASSERT_TRUE(doc);
    const SmartFoundPage page = doc->page(0)->extractFoundWords();
    ASSERT_TRUE(page.items);
    // Enough words for the reorderings below to differ from each other; split at blanks, the lines
    // give 27.
    ASSERT_GE(page.items->size(), 20);
    const QVariantMap config{{"taxRates", QVariantList{7.0, 19.0}}, {"currency", "EUR"}, {"preferMDY", false},
        {"maxPages", 3}, {"debug", false}};
    JavascriptFeaturesAPI api;
    // Only the items are replaced; everything else about the page stays as extracted, so a
    // different result can come from the word order alone.
    const auto read = [&](const QList<SmartFoundItem> &items) {
        SmartFoundDocument found;
        SmartFoundPage shuffled = page;
        shuffled.items = items;
        found.pages = QList<SmartFoundPage>{shuffled};
        return api.parseFeatures(found, config);
    };
    const std::optional<QVariantMap> inOrder = read(*page.items);
    ASSERT_TRUE(inOrder);
    // The result in drawn order is checked against fixed values first. Comparing the orders only
    // with each other would accept the same wrong reading in all of them.
    const QVariantMap info = inOrder->value("info").toMap();
    EXPECT_EQ(info.value("title").toString(), "RE-2024-0815");
    EXPECT_DOUBLE_EQ(info.value("gross").toDouble(), 1234.56);
    EXPECT_DOUBLE_EQ(info.value("tax").toDouble(), 197.11);
    // The page holds two VAT numbers; the one after "Ihre" must not be taken.
    EXPECT_EQ(info.value("vatid").toString(), "DE136695976");
    EXPECT_EQ(info.value("iban").toString(), "DE89370400440532013000");

    QList<SmartFoundItem> reversed(page.items->crbegin(), page.items->crend());
    QList<SmartFoundItem> scattered = *page.items;
    // A fixed scatter: every seventh word first, then the others from the end.
    std::stable_partition(scattered.begin(), scattered.end(), [i = 0](const SmartFoundItem &) mutable { return i++ % 7 == 0; });
    // Reverses the tail behind the first seventh. Like the step before, this only moves words and
    // neither adds nor drops one, so the results stay comparable.
    std::reverse(scattered.begin() + scattered.size() / 7 + 1, scattered.end());
    QList<SmartFoundItem> pairsSwapped = *page.items;
    // Swaps words 0 and 1, 2 and 3, and so on; with an odd count the last word keeps its place.
    for (qsizetype i = 0; i + 1 < pairsSwapped.size(); i += 2)
        std::swap(pairsSwapped[i], pairsSwapped[i + 1]);
    for (const auto &[name, items] : {std::pair{"bottom to top", reversed}, std::pair{"scattered", scattered},
             std::pair{"neighbours swapped", pairsSwapped}}) {
        SCOPED_TRACE(name);
        // Compares the whole results, so the order of the found values and their boxes must match
        // too, not just the fields checked above.
        EXPECT_EQ(read(items), inOrder);
    }
}

TEST_F(FeaturesAPITest, NoPageAndAnEmptyPageGiveNothingToShow)
{
    JavascriptFeaturesAPI api;
    // A null page gives no result at all, and a null library is accepted in both calls of this
    // test.
    EXPECT_FALSE(api.parseFeaturesFromPdfPage(nullptr, nullptr));
    const SmartPDFDocument::Ptr blank = SmartPDFDocument::fromData(pdfWithLines({}));
    ASSERT_TRUE(blank);
    EXPECT_TRUE(foundOf(api.parseFeaturesFromPdfPage(blank->page(0), nullptr)).isEmpty());
}

// The configuration follows the library's shared settings, with defaults without a library.
TEST_F(FeaturesAPITest, ConfigurationComesFromTheLibraryOrDefaults)
{
    const QVariantMap none = JavascriptFeaturesAPI::featuresConfig(nullptr);
    EXPECT_TRUE(none.value("taxRates").toList().isEmpty());
    EXPECT_FALSE(none.value("preferMDY").toBool());
    // True for a key that is absent as well as for one without a value, so no page limit is set
    // when there is no library.
    EXPECT_TRUE(none.value("maxPages").isNull());
    EXPECT_FALSE(none.value("currency").toString().isEmpty());

    QmManagedObjectContext *moc = device->library()->moc();
    SettingsSchema *settings = SettingsSchema::qmSingleton(moc);
    ASSERT_NE(settings, nullptr);
    settings->setValue("sFeatureDateFormatMDY", true);
    settings->setQmFeaturePages(5);
    // Saved first, so the configuration below is read from settings that are already stored.
    ASSERT_TRUE(moc->save());
    const QVariantMap with = JavascriptFeaturesAPI::featuresConfig(device->library());
    EXPECT_TRUE(with.value("preferMDY").toBool());
    EXPECT_EQ(with.value("maxPages").toLongLong(), 5);
    EXPECT_EQ(with.value("currency").toString(), device->library()->currency());
    EXPECT_TRUE(JavascriptFeaturesAPI::foundConfig(device->library()).value("preferMDY").toBool());
}

// Month first only when the library asks for it: 03/12/2024 is 12 March by default, 3 December with MDY.
TEST_F(FeaturesAPITest, AmbiguousDatesOnAPageFollowTheLibrarysDateOrder)
{
    const SmartPDFDocument::Ptr doc = SmartPDFDocument::fromData(pdfWithLines({{100, "Date 03/12/2024"}}));
    ASSERT_TRUE(doc);
    // Asks anew on each call, so the library's settings at that moment apply to the same unchanged
    // page. If no day is found it returns an invalid date, which matches neither expectation.
    auto dayOf = [&] {
        JavascriptFeaturesAPI api;
        for (const QVariantMap &f : foundOf(api.parseFeaturesFromPdfPage(doc->page(0), device->library())))
            if (f.value("type") == "day")
                return QDate(1970, 1, 1).addDays(f.value("value").toLongLong());
        return QDate();
    };
    // Without the setting the first number is the day: 03/12 gives 3 December.
    EXPECT_EQ(dayOf(), QDate(2024, 12, 3));
    QmManagedObjectContext *moc = device->library()->moc();
    SettingsSchema::qmSingleton(moc)->setValue("sFeatureDateFormatMDY", true);
    ASSERT_TRUE(moc->save());
    // With month first saved, the same text gives 12 March.
    EXPECT_EQ(dayOf(), QDate(2024, 3, 12));
}

} // namespace
