/*
 * Checks the general helpers of the vel namespace: loose conversion of variants, text and file
 * name clean-up, reading dates as people write them, decimal arithmetic, small collection
 * functions and file operations. Most tests are tables of input and expected result, in which the
 * edge cases define the behaviour. The file test is the exception: it works through a sequence in
 * a temporary folder, and later steps use what earlier ones created.
 */
#include "foundation/VelKit.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

using namespace vel;

TEST(VelKit, ValueConversions)
{
    // An empty variant and a null pointer both become an empty string, not a word such as
    // \"null\".
    EXPECT_EQ(toString(QVariant()), QString());
    EXPECT_EQ(toString(QVariant::fromValue(nullptr)), QString());
    EXPECT_EQ(toString(QVariant(qint64(42))), QStringLiteral("42"));
    EXPECT_EQ(toString(QVariant(0.1)), QStringLiteral("0.1"));
    // Trailing zeros of a decimal are dropped, so 12.50 is written as 12.5.
    EXPECT_EQ(toString(QVariant::fromValue(Decimal::fromString(u"12.50"))), QStringLiteral("12.5"));
    EXPECT_EQ(toString(QVariant(true)), QStringLiteral("1"));
    // A list is joined with a comma and a blank, each element converted by the same rules.
    EXPECT_EQ(toString(QVariantList { 1, QStringLiteral("a") }), QStringLiteral("1, a"));

    // Leading blanks are skipped and reading stops at the first character that is no digit, so \"
    // 12abc\" gives 12. Text without a number gives no value, which keeps it apart from a real 0.
    // Fractions are cut off, not rounded: 7.9 becomes 7.
    const struct {
        QVariant value;
        std::optional<qint64> expected;
    } ints[] = {
        { QStringLiteral("  12abc"), 12 },
        { QStringLiteral("-3"), -3 },
        { QStringLiteral("abc"), std::nullopt },
        { QVariant(7.9), 7 },
        { QVariant(true), 1 },
        { QVariant(), std::nullopt },
        { QStringLiteral(""), std::nullopt },
    };
    for (const auto &c : ints)
        EXPECT_EQ(toInt(c.value), c.expected) << c.value.toString().toStdString();

    EXPECT_FLOAT_EQ(toFloat(QStringLiteral("1.5kg")), 1.5f);
    // Unlike toInt(), this conversion cannot report a missing number and gives 0.
    EXPECT_FLOAT_EQ(toFloat(QStringLiteral("x")), 0.0f);
    EXPECT_FLOAT_EQ(toFloat(QVariant(200)), 200.0f);

    // Numeric text is true if a digit other than zero follows the leading zeros: \"007\" is true.
    // A blank and a sign in front are accepted, so \" -0\" counts as zero and is false.
    const struct {
        const char *text;
        bool expected;
    } bools[] = { { "yes", true }, { "YES", true }, { "true", true }, { "1", true }, { "007", true },
        { "no", false }, { "false", false }, { "0", false }, { "", false }, { " -0", false } };
    for (const auto &c : bools)
        EXPECT_EQ(toBool(QString::fromUtf8(c.text)), c.expected) << c.text;

    // Emptiness decides for values that are not numbers: no value, an empty list and a match that
    // found nothing are all false.
    EXPECT_FALSE(isTrue(QVariant()));
    EXPECT_FALSE(isTrue(QVariantList {}));
    EXPECT_TRUE(isTrue(QVariantList { 1 }));
    EXPECT_TRUE(isTrue(QVariant(3)));
    EXPECT_FALSE(isTrue(QRegularExpression(QStringLiteral("\\d")).match(QStringLiteral("abc"))));
}

TEST(VelKit, TextHelpers)
{
    EXPECT_EQ(strip(QStringLiteral("\t a b \n")), QStringLiteral("a b"));
    // The second gap is a no-break space, as found in copied bank details, and it has to go as
    // well.
    EXPECT_EQ(stripAllBlanks(QStringLiteral("DE89 3704\u00a00044")), QStringLiteral("DE8937040044"));
    // Each run of blanks becomes one blank, also at the ends, which are not trimmed.
    EXPECT_EQ(collapse(QStringLiteral(" a \t\n b ")), QStringLiteral(" a b "));
    // A negative start counts from the end, and an end of 0 means up to the end of the text.
    // Otherwise the end is exclusive, so 1 to 3 gives two characters. A start behind the end gives
    // an empty string, and one before the beginning is moved to it.
    EXPECT_EQ(sliceFrom(QStringLiteral("08105834d80b4c6c9cf5027b6cd4027e"), -6, 0), QStringLiteral("d4027e"));
    EXPECT_EQ(sliceFrom(QStringLiteral("abcdef"), 1, 3), QStringLiteral("bc"));
    EXPECT_EQ(sliceFrom(QStringLiteral("abcdef"), 4, 2), QString());
    EXPECT_EQ(sliceFrom(QStringLiteral("abc"), -10, 0), QStringLiteral("abc"));

    // Leading dots are removed, then each forbidden character is replaced. \"../../etc/passwd\"
    // loses its first two dots and its slashes become dashes, giving \"-..-etc-passwd\". CON is a
    // reserved device name on Windows and gets the replacement appended. A name with nothing left
    // becomes the replacement itself.
    const struct {
        const char *in;
        const char *out;
    } names[] = {
        { "Invoice 12/2024: ACME", "Invoice 12-2024- ACME" },
        { "../../etc/passwd", "-..-etc-passwd" },
        { ".hidden", "hidden" },
        { "CON", "CON-" },
        { "a\tb", "a-b" },
        { "...", "-" },
    };
    for (const auto &c : names)
        EXPECT_EQ(stringBySanitizingFileNameWithReplacement(QString::fromUtf8(c.in), QStringLiteral("-")),
            QString::fromUtf8(c.out))
            << c.in;
    // Slashes survive here, but empty, \".\" and \"..\" parts are dropped without being resolved:
    // the final \"..\" does not take d away. The colon becomes an underscore.
    EXPECT_EQ(stringBySanitizingFileNameAcceptFolderSlashes(QStringLiteral("../a/./b:c//d/..")),
        QStringLiteral("a/b_c/d"));

    const auto match = QRegularExpression(QStringLiteral("(a)|(b)")).match(QStringLiteral("a"));
    EXPECT_EQ(inString(match, 1), std::optional<QString>(QStringLiteral("a")));
    // Group 2 exists but took no part in the match, and group 5 does not exist at all; both give
    // no value instead of an empty string.
    EXPECT_EQ(inString(match, 2), std::nullopt);
    EXPECT_EQ(inString(match, 5), std::nullopt);
}

TEST(VelKit, HumanDates)
{
    // With slashes the day is tried first, so 04/03/2024 is 4 March. In 03/15/2024 the 15 cannot
    // be a month, so the order is swapped. Month names may be German or English, short or long. An
    // impossible day such as 31 February is refused and not moved into March, and a date without a
    // year is refused too.
    const struct {
        const char *text;
        QDate expected;
    } cases[] = {
        { "2024-03-15", QDate(2024, 3, 15) },
        { "2024-03-15T10:20:00Z", QDate(2024, 3, 15) },
        { "15.03.2024", QDate(2024, 3, 15) },
        { "15.3.24", QDate(2024, 3, 15) },
        { "03/15/2024", QDate(2024, 3, 15) },
        { "04/03/2024", QDate(2024, 3, 4) },
        { "15 March 2024", QDate(2024, 3, 15) },
        { "15. März 2024", QDate(2024, 3, 15) },
        { "15-Mar-2024", QDate(2024, 3, 15) },
        { "March 15, 2024", QDate(2024, 3, 15) },
        { "Dez 1 2023", QDate(2023, 12, 1) },
        { "31.02.2024", QDate() },
        { "3.4", QDate() },
        { "hello", QDate() },
        { "", QDate() },
    };
    for (const auto &c : cases) {
        const auto date = zeDateFromHumanString(QString::fromUtf8(c.text));
        if (c.expected.isValid()) {
            ASSERT_TRUE(date.has_value()) << c.text;
            EXPECT_EQ(date->date(), c.expected) << c.text;
            EXPECT_EQ(date->time(), QTime(0, 0)) << c.text;
        } else {
            EXPECT_FALSE(date.has_value()) << c.text;
        }
    }
    EXPECT_EQ(zeDateFromHumanString(QStringLiteral("today"))->date(), QDate::currentDate());
    // The second argument stands in for today, which makes the result independent of the clock.
    // 2024 is a leap year, so the day before 1 March is the 29th.
    EXPECT_EQ(
        zeDateFromHumanString(QStringLiteral("gestern"), QDate(2024, 3, 1))->date(), QDate(2024, 2, 29));
    EXPECT_EQ(
        zeDateFromHumanString(QStringLiteral("Tomorrow"), QDate(2024, 12, 31))->date(), QDate(2025, 1, 1));

    const QDateTime noonish(QDate(2024, 3, 15), QTime(17, 45));
    EXPECT_EQ(dayStart(noonish), QDateTime(QDate(2024, 3, 15), QTime(0, 0)));
    EXPECT_EQ(dayBelvora(noonish), QDateTime(QDate(2024, 3, 15), QTime(12, 0)));
    // Calendar days are counted, not spans of 24 hours: from 17:45 to 00:01 is little more than
    // six hours, but one day. The result is negative when the first date is the earlier one.
    EXPECT_EQ(daysSince(QDateTime(QDate(2024, 3, 16), QTime(0, 1)), noonish), 1);
    EXPECT_EQ(daysSince(noonish, QDateTime(QDate(2024, 3, 25), QTime(9, 0))), -10);
    EXPECT_EQ(monthOfYear(noonish), 3);
    EXPECT_EQ(monthOfYear(QDateTime()), 0);
    EXPECT_EQ(formatDate(noonish, QStringLiteral("yyyy-MM-dd")), QStringLiteral("2024-03-15"));
}

TEST(VelKit, DecimalsAndCollections)
{
    EXPECT_EQ(qmDecimalNumberWithString(QStringLiteral(" 1234.56 ")), Decimal::fromString(u"1234.56"));
    // The decimal comma is refused outright; reading just the 1 in front of it would silently
    // change an amount.
    EXPECT_FALSE(qmDecimalNumberWithString(QStringLiteral("1,5")).has_value());
    // Division by zero gives a NaN that the caller can test for.
    EXPECT_TRUE(qmDecimalNumberByDividingBy(Decimal(1), Decimal(0)).isNaN());
    EXPECT_EQ(qmDecimalNumberByDividingBy(Decimal(19), Decimal(100)), Decimal::fromString(u"0.19"));
    // Down means towards the smaller number and not towards zero, so -2.5 becomes -3.
    EXPECT_EQ(
        decimalNumberByRoundingToDecimalPlaces(Decimal::fromString(u"-2.5"), 0, Decimal::RoundingMode::Down),
        Decimal(-3));
    // A half is rounded up here; rounding to the even digit would give 2.34.
    EXPECT_EQ(twoDigits(Decimal::fromString(u"2.345")), Decimal::fromString(u"2.35"));

    const QList<int> numbers { 1, 2, 3, 4 };
    EXPECT_EQ(zeMap(numbers, [](int n) { return n * 10; }), (QList<int> { 10, 20, 30, 40 }));
    EXPECT_EQ(zeFilter(numbers, [](int n) { return n % 2 == 0; }), (QList<int> { 2, 4 }));
    EXPECT_TRUE(zeAny(numbers, [](int n) { return n > 3; }));
    // An empty list has no element to match, so the answer is false even for a condition that is
    // always true.
    EXPECT_FALSE(zeAny(QList<int> {}, [](int) { return true; }));
    EXPECT_EQ(join(QVariantList { 1, QStringLiteral("b") }, QStringLiteral("-")), QStringLiteral("1-b"));
    EXPECT_EQ(set(QList<int> { 1, 1, 2 }).size(), 2);

    QString hit;
    // Each entry ties one or more names to an action. Names are compared without regard to case,
    // so Raised runs the first action. An unknown key runs none and returns false.
    const QList<IBKeyEntry> table { { { QStringLiteral("shadow"), QStringLiteral("raised") },
                                        [&] { hit = "raised"; } },
        { { QStringLiteral("mintop") }, [&] { hit = "mintop"; } } };
    EXPECT_TRUE(handleIBKey(QStringLiteral("Raised"), table));
    EXPECT_EQ(hit, QStringLiteral("raised"));
    EXPECT_FALSE(handleIBKey(QStringLiteral("other"), table));

    EXPECT_EQ(filenameExtensionForUTI(QStringLiteral("com.adobe.pdf")), QStringLiteral("pdf"));
    EXPECT_EQ(filenameExtensionForMIME(QStringLiteral("text/plain")), QStringLiteral("txt"));
    EXPECT_EQ(utiForMIME(QStringLiteral("application/pdf")), QStringLiteral("com.adobe.pdf"));
}

namespace
{

TEST(VelKitFiles, IdsDatesAndFileOperations)
{
    const QString a = vel::uidShort();
    EXPECT_EQ(a.size(), 13);
    EXPECT_NE(a, vel::uidShort());
    EXPECT_EQ(vel::ISO8601String(QDateTime(QDate(2024, 6, 5), QTime(13, 0, 7), Qt::UTC)),
              QStringLiteral("2024-06-05T13:00:07Z"));
    // An invalid date gives an empty string, so no made-up date ends up in the text.
    EXPECT_EQ(vel::ISO8601String(QDateTime()), QString());

    testsupport::TempFolder dir;
    const QString nested = dir.filePath(QStringLiteral("a/b/c"));
    EXPECT_FALSE(vel::zeIsDir(nested));
    // Creates the missing parents too. The folder a made here is needed by the write further down.
    EXPECT_TRUE(vel::zeMakeDirs(nested));
    EXPECT_TRUE(vel::zeIsDir(nested));
    EXPECT_FALSE(vel::zeIsFile(nested));
    const QString from = dir.write(QStringLiteral("from.txt"), "new");
    const QString to = dir.write(QStringLiteral("a/.to.txt"), "old and longer");
    EXPECT_TRUE(vel::zeIsFile(from));
    // The old target is longer than the source, so reading back exactly \"new\" shows that nothing
    // of the old content remains behind it.
    EXPECT_TRUE(vel::zeForceCopy(from, to));
    EXPECT_EQ(dir.read(QStringLiteral("a/.to.txt")), QByteArray("new"));
    // A failed copy has to leave the target as it was, so the target must not be removed before
    // the source is known to exist.
    EXPECT_FALSE(vel::zeForceCopy(dir.filePath(QStringLiteral("missing")), to));
    EXPECT_EQ(dir.read(QStringLiteral("a/.to.txt")), QByteArray("new"));
    // The listing is sorted, includes hidden names and folders, and does not descend: b appears
    // but not the c inside it. For a path that is a file it is empty.
    EXPECT_EQ(vel::zeListDir(dir.filePath(QStringLiteral("a"))), (QStringList{QStringLiteral(".to.txt"), QStringLiteral("b")}));
    EXPECT_TRUE(vel::zeListDir(from).isEmpty());
}

} // namespace
