#include "export/ColumnConfig.h"

#include <QLocale>

#include <gtest/gtest.h>

namespace
{

QStringList ids(const QList<ColumnConfig> &columns)
{
    QStringList list;
    for (const ColumnConfig &c : columns)
        list.append(c.id);
    return list;
}

QVariantMap entry(const QVariant &id, const QVariant &title, const QVariant &hidden = {})
{
    QVariantMap m;
    if (id.isValid())
        m.insert("id", id);
    if (title.isValid())
        m.insert("title", title);
    if (hidden.isValid())
        m.insert("hidden", hidden);
    return m;
}

const QStringList kFixedIds { "id", "reference", "date", "paid", "provider", "category", "tags", "title",
    "filename", "note", "currency", "tax", "gross", "taxNorm", "netNorm", "amount", "exchangeRate",
    "exchangeRateDate", "credit" };

} // namespace

TEST(ColumnConfig, DefaultTableHasTheFixedRowsThenOneRowPerRate)
{
    const auto table = qmDefaultColumnTable("EUR", QList<double> { 19, 7 });
    ASSERT_EQ(table.size(), 21);
    EXPECT_EQ(ids(table).mid(0, 19), kFixedIds);
    EXPECT_EQ(table[13].title, "Tax in EUR");
    EXPECT_EQ(table[14].title, "Net in EUR");
    EXPECT_EQ(table[15].title, "Amount in EUR");
    EXPECT_EQ(table[19].id, "tax19");
    EXPECT_EQ(table[19].title, "Tax 19%");
    EXPECT_EQ(table[20].id, "tax7");
    EXPECT_EQ(table[9], (ColumnConfig { "note", "Note", false, false, 3, {}, {}, true }));
    EXPECT_EQ(table[12], (ColumnConfig { "gross", "Amount", true, true, {}, 1, true, {} }));
    EXPECT_EQ(qmDefaultColumnTable("CHF", std::nullopt).size(), 19) << "no settings record: no rate rows";
}

TEST(ColumnConfig, RateIdsUseAPointInEveryLocale)
{
    const QLocale saved;
    for (const char *name : { "C", "de_DE", "ar_EG", "fr_CH", "hi_IN" }) {
        QLocale::setDefault(QLocale(QString::fromLatin1(name)));
        EXPECT_EQ(qmTaxColumnId(7.7), "tax7.7") << name;
        EXPECT_EQ(qmTaxColumnId(19), "tax19") << name;
        EXPECT_EQ(qmDefaultColumnTable("EUR", QList<double> { 7.7 }).last().title, "Tax 7.7%") << name;
    }
    QLocale::setDefault(saved);
}

TEST(ColumnConfig, DictionaryFormRoundTripsAndRejectsMalformedEntries)
{
    const ColumnConfig full { "tax", "Tax", true, true, 2, 1, true, false };
    EXPECT_EQ(ColumnConfig::fromDictionary(full.dictionaryValue()), full);
    const QVariantMap bare = ColumnConfig { "date", "Date", false, true, {}, {}, {}, {} }.dictionaryValue();
    EXPECT_EQ(bare.keys(), (QStringList { "fixed", "hidden", "id", "title" }))
        << "absent optionals are left out";

    struct Case {
        const char *what;
        QVariantMap dictionary;
        std::optional<ColumnConfig> expected;
    };
    const Case cases[] = {
        { "no title", entry("note", {}), std::nullopt },
        { "numeric id", entry(12, "Twelve"), std::nullopt },
        { "hidden not Boolean", entry("note", "Note", "yes"), ColumnConfig { "note", "Note" } },
        { "col as text",
            [] {
                auto m = entry("note", "Note");
                m.insert("col", "3");
                m.insert("sum", 1);
                return m;
            }(),
            ColumnConfig { "note", "Note" } },
    };
    for (const Case &c : cases)
        EXPECT_EQ(ColumnConfig::fromDictionary(c.dictionary), c.expected) << c.what;
}

TEST(ColumnConfig, MergeKeepsUserOrderTitlesAndVisibilityAndTakesLayoutFromTheTable)
{
    const auto table = qmDefaultColumnTable("EUR", QList<double> { 19, 7 });
    const auto without = [&](QStringList list, const QString &id) {
        list.removeAll(id);
        return list;
    };
    struct Case {
        const char *what;
        QVariant stored;
        QStringList expectedIds;
    };
    const QStringList tableIds = ids(table);
    const Case cases[] = {
        { "nothing stored", QVariant(), tableIds },
        { "not an array", QVariant("[]"), tableIds },
        { "only malformed entries", QVariantList { entry({}, "x"), entry(5, "y"), 17 }, tableIds },
        { "Memo first, unknown id dropped",
            QVariantList { entry("note", "Memo", true), entry("nosuch", "Gone") },
            QStringList { "note" } + without(tableIds, "note") },
        { "a removed rate disappears, a new one is appended",
            QVariantList { entry("tax16", "Tax 16%"), entry("tax19", "MwSt"), entry("date", "Datum") },
            QStringList { "tax19", "date" } + without(without(tableIds, "tax19"), "date") },
        { "a duplicate id gives two columns", QVariantList { entry("date", "A"), entry("date", "B") },
            QStringList { "date", "date" } + without(tableIds, "date") },
    };
    for (const Case &c : cases)
        EXPECT_EQ(ids(ColumnsConfigViewModel::merged(c.stored, table)), c.expectedIds) << c.what;

    const auto memo = ColumnsConfigViewModel::merged(QVariantList { [] {
        auto m = entry("note", "Memo", true);
        m.insert("col", 9); // layout always comes from the table
        m.insert("fixed", true);
        return m;
    }() },
        table);
    EXPECT_EQ(memo.first(), (ColumnConfig { "note", "Memo", true, false, 3, {}, {}, true }));
}

TEST(ColumnConfig, ViewModelNotifiesTitleChangesOnlyForKnownIds)
{
    ColumnsConfigViewModel model;
    model.columns = qmDefaultColumnTable("EUR", std::nullopt);
    int calls = 0;
    QVariantList last;
    model.onChange = [&](const QVariantList &list) {
        ++calls;
        last = list;
    };
    model.setTitle("Nowhere", "nosuch");
    EXPECT_EQ(calls, 0);
    model.setTitle("Memo", "note");
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(last.at(9).toMap().value("title").toString(), "Memo");
    model.load(QVariant()); // no library: nothing changes
    EXPECT_EQ(model.columns.at(9).title, "Memo");
}
