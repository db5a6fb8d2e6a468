#include "foundation/QmDates.h"

#include <QTimeZone>

#include <gtest/gtest.h>

namespace
{

QDateTime local(int y, int mo, int d, int h = 12, int mi = 0, int s = 0, int ms = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::LocalTime);
}

} // namespace

TEST(QmDates, DateStringTable)
{
    struct Case {
        QDateTime date;
        const char *pattern;
        const char *locale; // nullptr: the default
        const char *text;
    };
    const Case cases[] = {
        { local(2024, 3, 15, 9, 5), "yyyy", nullptr, "2024" },
        { local(2024, 3, 15, 9, 5), "yyyy-MM-dd HH:mm", nullptr, "2024-03-15 09:05" },
        { local(2024, 3, 15), "MMMM d, y", nullptr, "March 15, 2024" },
        { local(2024, 3, 15), "EEE", nullptr, "Fri" },
        { local(2024, 3, 15), "d. MMMM y", "de_DE", "15. M\xc3\xa4rz 2024" },
        // Gregorian even where the locale's own calendar is another one.
        { local(2024, 3, 15), "yyyy", "th_TH", "2024" },
        { local(999, 1, 2), "yyyy-MM-dd", nullptr, "0999-01-02" },
    };
    for (const Case &c : cases) {
        const QString text = c.locale
            ? qmDateString(c.date, QString::fromLatin1(c.pattern), QLocale(QString::fromLatin1(c.locale)))
            : qmDateString(c.date, QString::fromLatin1(c.pattern));
        EXPECT_EQ(text, QString::fromUtf8(c.text)) << c.pattern;
    }
    // Other digits only when a locale asks for them.
    EXPECT_NE(
        qmDateString(local(2024, 3, 15), u"yyyy", QLocale(QStringLiteral("ar_EG"))), QStringLiteral("2024"));
    EXPECT_TRUE(qmDateString(QDateTime(), u"yyyy").isEmpty());
}

TEST(QmDates, DayNumbers)
{
    EXPECT_EQ(qmDayNumber(QDate(2024, 3, 15)), 20240315);
    EXPECT_EQ(qmDayNumber(QDate(1, 1, 1)), 10101);
    EXPECT_EQ(qmDayNumber(QDate()), 0);
    EXPECT_EQ(qmDayNumber(local(2024, 3, 15, 23, 59)), 20240315);
    EXPECT_LT(qmDayNumber(QDate(2023, 12, 31)), qmDayNumber(QDate(2024, 1, 1)));
    QDate d(2024, 1, 1);
    for (int i = 0; i < 366; ++i, d = d.addDays(1))
        EXPECT_LT(qmDayNumber(d), qmDayNumber(d.addDays(1)));
}

TEST(QmDates, DayCountsAreExactInverses)
{
    struct Case {
        QDate date;
        qint64 days;
    };
    const Case cases[] = {
        { QDate(1970, 1, 1), 0 },
        { QDate(1969, 12, 31), -1 },
        { QDate(2000, 3, 1), 11017 },
        { QDate(2024, 2, 29), 19782 },
        { QDate(1900, 1, 1), -25567 },
        { QDate(1, 1, 1), -719162 },
    };
    for (const Case &c : cases) {
        EXPECT_EQ(qmDays(c.date), c.days) << c.date.toString(Qt::ISODate).toStdString();
        EXPECT_EQ(qmDateFromDays(c.days), c.date);
    }
    for (qint64 n = -800000; n <= 800000; n += 997)
        ASSERT_EQ(qmDays(qmDateFromDays(n)), n);
    EXPECT_EQ(qmDays(local(2024, 2, 29, 0, 0)), 19782);
    EXPECT_EQ(qmDays(local(2024, 2, 29, 23, 59)), 19782);
    EXPECT_EQ(qmDateTimeFromDays(19782), local(2024, 2, 29, 0, 0));
    EXPECT_FALSE(qmDateFromDays(std::numeric_limits<qint64>::max()).isValid());
    EXPECT_FALSE(qmDateFromDays(std::numeric_limits<qint64>::min()).isValid());
}

TEST(QmDates, ISOTimestamps)
{
    const QDateTime t = local(2024, 3, 15, 13, 45, 30, 123);
    EXPECT_EQ(qmISODateString(t), QStringLiteral("2024-03-15T13:45:30.123Z"));
    EXPECT_EQ(qmISODateFromString(u"2024-03-15T13:45:30.123Z"), t);
    EXPECT_EQ(qmISODateFromString(u"2024-03-15T13:45:30Z"), local(2024, 3, 15, 13, 45, 30));
    const QDateTime now = QDateTime::currentDateTime();
    EXPECT_EQ(qmISODateFromString(qmISODateString(now)).toMSecsSinceEpoch(), now.toMSecsSinceEpoch());
    // Other spellings of the same instant are written in local wall-clock time.
    EXPECT_EQ(qmISODateString(t.toUTC()), QStringLiteral("2024-03-15T13:45:30.123Z"));
    for (const char16_t *bad : { u"", u"2024-03-15", u"2024-03-15T13:45:30.123", u"2024-13-15T13:45:30.123Z",
             u"2024-03-15T13:45:30.123Zx", u"2024-03-15 13:45:30.123Z", u"2024-02-30T00:00:00Z" })
        EXPECT_FALSE(qmISODateFromString(bad).isValid()) << QString::fromUtf16(bad).toStdString();
    EXPECT_TRUE(qmISODateString(QDateTime()).isEmpty());
}

TEST(QmDates, PeriodNames)
{
    const auto &table = qmPeriodNames();
    EXPECT_EQ(table.keys(), (QList<int> { 1, 3, 4, 6 }));
    EXPECT_EQ(table.value(1).size(), 12);
    EXPECT_EQ(table.value(3).size(), 4);
    EXPECT_EQ(table.value(4).size(), 3);
    EXPECT_EQ(table.value(6).size(), 2);
    EXPECT_EQ(qmPeriodName(4, 1), QStringLiteral("2nd trimester"));
    EXPECT_EQ(qmPeriodName(6, 1), QStringLiteral("2nd semester"));
    EXPECT_TRUE(qmPeriodName(2, 0).isEmpty());
    EXPECT_TRUE(qmPeriodName(3, 4).isEmpty());
    EXPECT_FALSE(qmPeriodName(1, 0).isEmpty());
}
