/*
 * Checks the search for dates in running text, in day-first and in US order. findDaysInText gives
 * plain days, while findDatesInText gives local midnights and reports the range of each match to a
 * callback. The refusals cover digits that touch a date, impossible days and texts without a date.
 * Two helpers, for two-digit years and for month names, are checked directly at the end.
 */
#include "foundation/ZEReceiptParserDate.h"

#include <gtest/gtest.h>

namespace
{

QList<QDate> days(const char *text, bool us)
{
    return ZEReceiptParserDate::findDaysInText(QString::fromUtf8(text), us);
}

} // namespace

// One row per written form, read in the default (day first) and the US (month first) order.
TEST(ZEReceiptParserDate, FormsInBothOrders)
{
    const QDate xmas(2024, 12, 24);
    // The order matters only where both readings exist: 05/06/2024 is 5 June or 6 May, but
    // 12/24/2024 is 24 December in both, since there is no month 24.
    struct Case {
        const char *text;
        QDate dayFirst;
        QDate monthFirst;
    } cases[] = {
        { "24.12.2024", xmas, xmas },
        { "24. 12. 24", xmas, xmas },
        { "24-12-2024", xmas, xmas },
        { "2024-12-24", xmas, xmas },
        { "24/12/2024", xmas, xmas },
        { "12/24/2024", xmas, xmas },
        { "05/06/2024", QDate(2024, 6, 5), QDate(2024, 5, 6) },
        { "24. Dez. 2024", xmas, xmas },
        { "24.DEZEMBER 2024", xmas, xmas },
        { "December 24th, 2024", xmas, xmas },
        { "dec 24, 2024", xmas, xmas },
        { "24 dec 2024", xmas, xmas },
        { "24 juin 2024", QDate(2024, 6, 24), QDate(2024, 6, 24) },
        { "3 Jänner 2025", QDate(2025, 1, 3), QDate(2025, 1, 3) },
        { "1 août 2023", QDate(2023, 8, 1), QDate(2023, 8, 1) },
        { "24.12 24", xmas, xmas },
        { "24 dec '24", xmas, xmas },
        { "24 dec ’24", xmas, xmas },
        { "29.02.2024", QDate(2024, 2, 29), QDate(2024, 2, 29) },
        { "1.1.00", QDate(2000, 1, 1), QDate(2000, 1, 1) },
    };
    for (const Case &c : cases) {
        EXPECT_EQ(days(c.text, false), QList<QDate>({ c.dayFirst })) << c.text;
        EXPECT_EQ(days(c.text, true), QList<QDate>({ c.monthFirst })) << c.text << " (US)";
    }
}

TEST(ZEReceiptParserDate, NotInsideLongerDigitRunsAndNotWithoutDates)
{
    // 0124.12.2024 contains 24.12.2024, so the digits around a candidate have to be looked at as
    // well. 13/13/2024 fails in either order.
    for (const char *text : { "124.12.20245", "0124.12.2024", "24.12.20245", "", "no date here", "13/13/2024",
             "Invoice 4711, 99 items" })
        EXPECT_TRUE(days(text, false).isEmpty()) << text;
}

// A day the month does not have is no date, not a day of the next month.
TEST(ZEReceiptParserDate, ImpossibleDaysAreNoDates)
{
    for (const char *text : { "31.02.2024", "29.02.2023", "31.04.2024", "31/06/2024", "2024-02-30",
             "30. Feb. 2024", "February 30th, 2024", "31 nov 2024" }) {
        EXPECT_TRUE(days(text, false).isEmpty()) << text;
        EXPECT_TRUE(days(text, true).isEmpty()) << text << " (US)";
    }
    // The next date of the text is still found.
    EXPECT_EQ(days("31.02.2024 oder 01.03.2024", false), QList<QDate>({ QDate(2024, 3, 1) }));
}

TEST(ZEReceiptParserDate, SeveralDatesInOrderWithRanges)
{
    const QString text = QStringLiteral("Rechnung vom 03.01.2025, fällig am 17. Januar 2025.");
    QList<qsizetype> locations;
    QStringList matched;
    const QList<QDateTime> dates = ZEReceiptParserDate::findDatesInText(
        text, false, [&](const QString &t, qsizetype loc, qsizetype len, const QDateTime &) {
            locations.append(loc);
            matched.append(t.mid(loc, len));
        });
    ASSERT_EQ(dates.size(), 2);
    EXPECT_EQ(dates[0], QDate(2025, 1, 3).startOfDay());
    EXPECT_EQ(dates[1], QDate(2025, 1, 17).startOfDay());
    EXPECT_EQ(matched, QStringList({ QStringLiteral("03.01.2025"), QStringLiteral("17. Januar 2025") }));
    // "Rechnung vom " is 13 characters long, so the first date starts at index 13.
    EXPECT_EQ(locations.first(), 13);
}

TEST(ZEReceiptParserDate, TwoDigitYearCentury)
{
    // A two-digit year may lie at most one year after the reference year: for 2025, 26 becomes
    // 2026 and 27 falls back to 1927. A year with four digits passes unchanged.
    EXPECT_EQ(ZEReceiptParserDate::expandYear(26, 2025), 2026);
    EXPECT_EQ(ZEReceiptParserDate::expandYear(27, 2025), 1927);
    EXPECT_EQ(ZEReceiptParserDate::expandYear(0, 2025), 2000);
    EXPECT_EQ(ZEReceiptParserDate::expandYear(99, 2025), 1999);
    EXPECT_EQ(ZEReceiptParserDate::expandYear(2024, 2025), 2024);
    EXPECT_EQ(ZEReceiptParserDate::monthForName(QStringLiteral("MÄRZ")), 3);
    // A zero read in place of the letter O still names October; a word that merely contains a
    // month name gives 0.
    EXPECT_EQ(ZEReceiptParserDate::monthForName(QStringLiteral("0kt")), 10);
    EXPECT_EQ(ZEReceiptParserDate::monthForName(QStringLiteral("smarch")), 0);
}
