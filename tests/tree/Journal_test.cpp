/*
 * Checks the journal part of the tree: how documents and the financial year settings turn into
 * year nodes, and how each year is split into periods. Tests set month, day and mode, add
 * documents, call addJournal and compare uids, titles and dates. expectPeriodsTile goes further
 * and runs a probe document through the node predicates, to find gaps and overlaps between
 * periods. Years come from document dates, so a library without documents has no year node.
 */
#include "tree/ZETreeFactory.h"

#include "foundation/QmDates.h"

#include "TreeFixture.h"

#include <QSet>

namespace
{
QStringList uids(const ZETreeObjectPtr &node)
{
    QStringList out;
    for (const ZETreeObjectPtr &c : node->children)
        out << c->uid();
    return out;
}

class JournalTest : public TreeFixture
{
protected:
    // Does not save: ModesAndTheirPeriods calls it after its save, and addJournal still follows
    // the pending values.
    void setYear(int month, int day, int mode)
    {
        settings()->setQmFinancialYearMonth(month);
        settings()->setQmFinancialYearDay(day);
        settings()->setQmJournal(mode);
    }
    // Every hour of [from, to) lies in exactly one period of the year node, and no period holds an
    // hour outside of it (weeks may reach past the end of the year).
    void expectPeriodsTile(
        const ZETreeObjectPtr &year, const QDate &from, const QDate &to, bool lastMayOverrun)
    {
        DocumentSchema *probe = document({});
        // The walk covers 8 days before the year and 8 days after it, in steps of 6 hours. That is
        // more than a week on each side, so a last week that runs past the end is covered
        // completely.
        for (QDateTime t = from.addDays(-8).startOfDay(); t < to.addDays(8).startOfDay();
             t = t.addSecs(6 * 3600)) {
            probe->setValue(QStringLiteral("date"), t);
            int hits = 0;
            for (const ZETreeObjectPtr &p : year->children)
                hits += p->predicate->evaluate(probe) ? 1 : 0;
            const bool inside = t.date() >= from && t.date() < to;
            // Past the end, a hit in the last period excuses a time outside the year, but the
            // year's own predicate must not hold there even then. For 2025 in weeks, 1 to 6
            // January 2026 are such days.
            const bool overrun = lastMayOverrun && !inside && t.date() >= to
                && year->children.last()->predicate->evaluate(probe);
            EXPECT_EQ(hits, inside || overrun ? 1 : 0) << t.toString(Qt::ISODate).toStdString();
            EXPECT_EQ(year->predicate->evaluate(probe), inside) << t.toString(Qt::ISODate).toStdString();
        }
        probe->setValue(QStringLiteral("date"), QVariant()); // pending changes count in later journals
    }
};
} // namespace

TEST_F(JournalTest, FinancialYearFromApril)
{
    setYear(4, 1, 1);
    // 15 March 2025 falls before 1 April, so it belongs to the year that began in 2024; the uid
    // carries the starting year.
    document(QDate(2025, 3, 15));
    save();
    const ZETreeObjectPtr journal = ZETreeFactory::addJournal(moc);
    EXPECT_EQ(journal->uid(), QStringLiteral("journal"));
    EXPECT_TRUE(journal->sourceGroup);
    ASSERT_EQ(uids(journal), QStringList { QStringLiteral("journal/2024") });
    const ZETreeObjectPtr year = journal->children.first();
    EXPECT_EQ(year->title(), QStringLiteral("2024 / 25"));
    QStringList expected;
    // Periods run in financial year order but keep their calendar month numbers, so January 2025
    // is journal/2024/1.
    for (int m : { 4, 5, 6, 7, 8, 9, 10, 11, 12, 1, 2, 3 })
        expected << QStringLiteral("journal/2024/%1").arg(m);
    EXPECT_EQ(uids(year), expected);
    // qmPeriodName counts months from 0, so index 3 names month 4.
    EXPECT_EQ(year->children.first()->title(), qmPeriodName(1, 3));
    EXPECT_EQ(year->children.first()->privateTitleDashboard, qmPeriodName(1, 3) + QStringLiteral(" 2024"));
    EXPECT_EQ(year->children.first()->titleDashboard(), qmPeriodName(1, 3) + QStringLiteral(" 2024"));
    EXPECT_EQ(year->periodStartDate, QDate(2024, 4, 1).startOfDay());
    // 29 February 2024 lies before the start, hence 365 and not 366.
    EXPECT_EQ(year->periodDays, 365);
    expectPeriodsTile(year, QDate(2024, 4, 1), QDate(2025, 4, 1), false);
}

TEST_F(JournalTest, MonthsFromTheFifteenthSpanTwoMonths)
{
    setYear(1, 15, 1);
    document(QDate(2025, 6, 1));
    save();
    const ZETreeObjectPtr year = ZETreeFactory::addJournal(moc)->children.first();
    EXPECT_EQ(year->uid(), QStringLiteral("journal/2025"));
    EXPECT_EQ(year->title(), QStringLiteral("2025 / 26"));
    ASSERT_EQ(year->children.size(), 12);
    // A period that starts on the 15th touches two months, so its title names both; the last one
    // runs from December into January.
    EXPECT_EQ(
        year->children.first()->title(), qmPeriodName(1, 0) + QStringLiteral(" / ") + qmPeriodName(1, 1));
    EXPECT_EQ(
        year->children.last()->title(), qmPeriodName(1, 11) + QStringLiteral(" / ") + qmPeriodName(1, 0));
    expectPeriodsTile(year, QDate(2025, 1, 15), QDate(2026, 1, 15), false);
}

// Modes other than 3, 4, 6 and 52 are months; every mode tiles its year.
TEST_F(JournalTest, ModesAndTheirPeriods)
{
    document(QDate(2025, 6, 1));
    save();
    struct Case {
        int mode;
        int periods;
        QString firstUid;
    };
    // Modes 3, 4 and 6 give the months per period: 12 / 3 = 4 periods, 12 / 4 = 3, 12 / 6 = 2.
    // Mode 52 counts weeks from 1 January, and 365 = 52 * 7 + 1 leaves one day for a 53rd.
    const Case cases[] = {
        { 0, 12, QStringLiteral("journal/2025/1") },
        { 1, 12, QStringLiteral("journal/2025/1") },
        { 2, 12, QStringLiteral("journal/2025/1") },
        { 12, 12, QStringLiteral("journal/2025/1") },
        { 3, 4, QStringLiteral("journal/2025/1") },
        { 4, 3, QStringLiteral("journal/2025/1") },
        { 6, 2, QStringLiteral("journal/2025/1") },
        { 52, 53, QStringLiteral("journal/2025/week_1") },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        setYear(1, 1, c.mode);
        const ZETreeObjectPtr year = ZETreeFactory::addJournal(moc)->children.first();
        EXPECT_EQ(year->title(), QStringLiteral("2025"));
        ASSERT_EQ(year->children.size(), c.periods);
        EXPECT_EQ(year->children.first()->uid(), c.firstUid);
        expectPeriodsTile(year, QDate(2025, 1, 1), QDate(2026, 1, 1), c.mode == 52);
    }
}

// The last week of 2025 starts on 31 December, in ISO week 1 of 2026: its uid must not be the first
// week's, or selection and expansion would jump to the first week.
TEST_F(JournalTest, WeekUidsAreUniqueWhenAWeekNumberRepeats)
{
    setYear(1, 1, 52);
    for (int y : { 2024, 2025, 2026, 2027 })
        document(QDate(y, 6, 1));
    save();
    const ZETreeObjectPtr journal = ZETreeFactory::addJournal(moc);
    ASSERT_EQ(journal->children.size(), 4);
    // 2024 repeats a number as well: its 53rd week starts on 30 December, in ISO week 1 of 2025.
    // The last week keeps its full 7 days although it passes the end of the year.
    for (const ZETreeObjectPtr &year : journal->children) {
        SCOPED_TRACE(year->uid().toStdString());
        const QStringList all = uids(year);
        EXPECT_EQ(QSet<QString>(all.begin(), all.end()).size(), all.size());
        for (const ZETreeObjectPtr &week : year->children)
            EXPECT_EQ(week->periodDays, 7);
    }
    const ZETreeObjectPtr y2025 = journal->childNodeByUID(QStringLiteral("journal/2025"));
    ASSERT_TRUE(y2025);
    // The suffix _2 marks the second use of week 1. The start is 1 January plus 52 * 7 = 364 days,
    // which is 31 December.
    EXPECT_EQ(y2025->children.last()->uid(), QStringLiteral("journal/2025/week_1_2"));
    EXPECT_EQ(y2025->children.last()->periodStartDate, QDate(2025, 12, 31).startOfDay());
    // 2027 begins in ISO week 53 of 2026.
    EXPECT_EQ(journal->childNodeByUID(QStringLiteral("journal/2027"))->children.first()->uid(),
        QStringLiteral("journal/2027/week_53"));
}

TEST_F(JournalTest, TheOthersNode)
{
    const QString others = QStringLiteral("journal/others");
    // Without documents the others node is the one child. Later it comes back for an undated
    // document that is not busy, and then stands behind the years.
    EXPECT_EQ(uids(ZETreeFactory::addJournal(moc)), QStringList { others }) << "a new library";
    document(QDate(2025, 2, 1));
    save();
    EXPECT_EQ(uids(ZETreeFactory::addJournal(moc)), QStringList { QStringLiteral("journal/2025") })
        << "all dated";
    DocumentSchema *busy = document({}, true);
    save();
    EXPECT_EQ(uids(ZETreeFactory::addJournal(moc)), QStringList { QStringLiteral("journal/2025") })
        << "undated but busy";
    busy->setValue(QStringLiteral("busy"), false);
    save();
    EXPECT_EQ(uids(ZETreeFactory::addJournal(moc)), (QStringList { QStringLiteral("journal/2025"), others }));
}

TEST_F(JournalTest, PaymentDateJournal)
{
    moc->performAndWait([&] { settings()->setValue(QStringLiteral("sPaymentDateSignificant"), true); });
    document(QDate(2023, 5, 5)); // date only: undated for this journal
    document(QDate(2024, 5, 5), false, QStringLiteral("paymentDate")); // paid
    save();
    const ZETreeObjectPtr journal = ZETreeFactory::addJournal(moc);
    EXPECT_NE(journal->title(), ZETreeFactory::addJournal(nullptr)->title());
    EXPECT_EQ(
        uids(journal), (QStringList { QStringLiteral("journal/2024"), QStringLiteral("journal/others") }));
    // The years are split by payment date, yet their documents are still sorted by date.
    EXPECT_TRUE(journal->children.first()->predicate->keyPaths().contains(QStringLiteral("paymentDate")));
    EXPECT_EQ(journal->children.first()->sorting.first().key, QStringLiteral("date"));
}
