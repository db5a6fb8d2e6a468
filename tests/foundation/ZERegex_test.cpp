/*
 * Checks the regular expression wrapper: named groups, default options, the cache, enumeration,
 * logging of failures and use from several threads. Group names may hold hyphens and start with
 * digits, so a ZERegex offers its own mapping from name to group number, and a match can be read
 * by either. A pattern that fails to compile leaves an object that matches nothing. The log is
 * checked through a handler that is added to the shared hub for the length of one test.
 */
#include "foundation/ZERegex.h"

#include <gtest/gtest.h>

TEST(ZERegex, NamedGroupsWithHyphensAndDigitsMapToEngineNumbers)
{
    const ZERegex re(QStringLiteral("(?<0>(a)(?<0-DAY>[0-9]+))"));
    ASSERT_TRUE(re.isValid());
    // Groups are numbered by their opening parenthesis: "0" is 1, the plain (a) is 2 and "0-DAY"
    // is 3.
    EXPECT_EQ(re.groupNameMappings().value(QStringLiteral("0")), 1);
    EXPECT_EQ(re.groupNameMappings().value(QStringLiteral("0-DAY")), 3);
    const ZERegexMatch m = re.firstMatchInString(QStringLiteral("xx a42 yy"));
    ASSERT_TRUE(m.isValid());
    EXPECT_EQ(m.stringForGroupName(QStringLiteral("0")), QStringLiteral("a42"));
    EXPECT_EQ(m[QStringLiteral("0-DAY")], QStringLiteral("42"));
    EXPECT_EQ(m.stringForGroup(2), QStringLiteral("a"));
    EXPECT_TRUE(m.stringForGroupName(QStringLiteral("missing")).isNull());
    EXPECT_EQ(m.range(0).location, 3);
    EXPECT_EQ(m.range(0).length, 3);
}

// Parentheses that open no group must not shift the numbers of the named groups after them.
TEST(ZERegex, OnlyRealGroupOpeningsCount)
{
    // In every row n is the first real group and must map to number 1. Counting the escaped
    // parenthesis of the first row would make it 2, and the name would find no text.
    struct Case {
        const char *pattern;
        const char *text;
        const char *expected;
    } cases[] = {
        { R"(\((?<n>[0-9]+)\))", "(42)", "42" },
        { R"([(](?<n>[0-9]+))", "(42", "42" },
        { R"((?:x)(?=y)y(?<n>[0-9]+))", "xy7", "7" },
        { R"((?<=a)(?<n>[0-9]))", "a5", "5" },
        { R"((?<!b)(?<n>[0-9]))", "a5", "5" },
        { R"((?>ab)(?<n>c))", "abc", "c" },
        { R"(\Q(\E(?<n>z))", "(z", "z" },
        { "a # (not a group\n (?<n>b)", "ab", "b" },
        { R"((?#comment (x)(?<n>q))", "q", "q" },
        { R"([[:alpha:](](?<n>[0-9]))", "(1", "1" },
    };
    for (const Case &c : cases) {
        const ZERegex re(QString::fromUtf8(c.pattern));
        ASSERT_TRUE(re.isValid()) << c.pattern;
        const ZERegexMatch m = re.firstMatchInString(QString::fromUtf8(c.text));
        EXPECT_EQ(m.stringForGroupName(QStringLiteral("n")), QString::fromUtf8(c.expected)) << c.pattern;
    }
}

TEST(ZERegex, DefaultOptionsIgnoreCaseBlanksCommentsAndAnchorAtLines)
{
    // The escaped blank is the only one that counts, so "foobar" does not match; ^ and $ hold at
    // each line, which lets the second and third line match.
    const ZERegex re(QStringLiteral("^ foo \\ bar  # trailing comment\n $"));
    EXPECT_EQ(re.options(), 19u);
    EXPECT_EQ(re.allStringMatchesInString(QStringLiteral("x\nFOO BAR\nfoo bar\nfoobar")),
        QStringList({ QStringLiteral("FOO BAR"), QStringLiteral("foo bar") }));
    // Without the options the blanks and the case count.
    const ZERegex strict(QStringLiteral("foo bar"), 0);
    EXPECT_FALSE(strict.matchesInString(QStringLiteral("FOO BAR")));
    EXPECT_TRUE(strict.matchesInString(QStringLiteral("a foo bar")));
}

TEST(ZERegex, CacheReturnsTheSameExpressionPerPatternAndOptions)
{
    const QString p = QStringLiteral("(?<a-1>x+)");
    const ZERegex a = ZERegex::regexWithPattern(p, 19, true);
    const ZERegex b = ZERegex::regexWithPattern(p, 19, true);
    const ZERegex c = ZERegex::regexWithPattern(p, 3, true);
    // Addresses are compared, since the contents are equal in all four. b is the cached a, while
    // other options or a call without the cache give separate data.
    EXPECT_EQ(&a.groupNameMappings(), &b.groupNameMappings()); // shared data
    EXPECT_NE(&a.groupNameMappings(), &c.groupNameMappings());
    const ZERegex d = ZERegex::regexWithPattern(p, 19, false);
    EXPECT_NE(&a.groupNameMappings(), &d.groupNameMappings());
}

TEST(ZERegex, DuplicateNameMapsToLastDefinition)
{
    const ZERegex re(QStringLiteral("(?<x>a)|(?<x>b)"));
    // Only the second branch matches "b"; if the name stayed at group 1, it would read nothing.
    EXPECT_EQ(re.groupNameMappings().value(QStringLiteral("x")), 2);
    EXPECT_EQ(re.firstMatchInString(QStringLiteral("b"))[QStringLiteral("x")], QStringLiteral("b"));
}

TEST(ZERegex, BrokenPatternMatchesNothing)
{
    const ZERegex re(QStringLiteral("(?<x>a"));
    EXPECT_FALSE(re.isValid());
    EXPECT_TRUE(re.allStringMatchesInString(QStringLiteral("aaa")).isEmpty());
    EXPECT_TRUE(re.allRegexMatchesInString(QStringLiteral("aaa")).isEmpty());
    int calls = 0;
    re.enumerateMatchesInString(QStringLiteral("aaa"), [&](const ZERegexMatch &, bool &) { ++calls; });
    EXPECT_EQ(calls, 0);
    // Still cached, so a broken pattern is compiled once.
    const ZERegex cached = ZERegex::regexWithPattern(QStringLiteral("(?<y>"), 19, true);
    EXPECT_FALSE(cached.isValid());
}

TEST(ZERegex, BackReferenceByNameAndEmptyGroups)
{
    // Plain blanks in the pattern are ignored, and \k<q-1> demands the quote that opened the text,
    // so the " inside 'hi" there' does not end the match.
    const ZERegex re(QStringLiteral("(?<q-1>['\"]) .*? \\k<q-1>"));
    ASSERT_TRUE(re.isValid());
    EXPECT_EQ(re.firstMatchInString(QStringLiteral("say 'hi\" there' ok")).stringValue(),
        QStringLiteral("'hi\" there'"));
    const ZERegexMatch m
        = ZERegex(QStringLiteral("a(?<e>b*)c|(?<f>z)")).firstMatchInString(QStringLiteral("ac"));
    // Group e took part and matched nothing, so its text is empty; f belongs to the branch that
    // was not taken, so its text is null.
    EXPECT_FALSE(m[QStringLiteral("e")].isNull());
    EXPECT_TRUE(m[QStringLiteral("e")].isEmpty());
    EXPECT_TRUE(m[QStringLiteral("f")].isNull());
}

TEST(ZERegex, EnumerationStopsAndAnchors)
{
    const ZERegex re(QStringLiteral("[0-9]"));
    QStringList seen;
    re.enumerateMatchesInString(QStringLiteral("1a23"), [&](const ZERegexMatch &m, bool &stop) {
        seen.append(m.stringValue());
        // The match that sets stop is still delivered; the 3 is not.
        stop = seen.size() == 2;
    });
    EXPECT_EQ(seen, QStringList({ QStringLiteral("1"), QStringLiteral("2") }));
    seen.clear();
    // Anchored matches have to follow one another without a gap, so the a ends the search before
    // the 3.
    re.enumerateMatchesInString(QStringLiteral("12a3"), ZERegex::MatchingAnchored,
        [&](const ZERegexMatch &m, bool &) { seen.append(m.stringValue()); });
    EXPECT_EQ(seen, QStringList({ QStringLiteral("1"), QStringLiteral("2") }));
}

#include "foundation/QmLogger.h"

#include <QMutex>

namespace
{

class CapturingLog : public QmLogHandler
{
public:
    void log(QmLogLevel level, const char *, const char *, qint64, const QString &, const QString &message,
        const QVariant &) override
    {
        QMutexLocker locker(&m_lock);
        records.append({ level, message });
    }
    QMutex m_lock;
    QList<QPair<QmLogLevel, QString>> records;
};

// Removes its handler in the destructor, so the shared hub drops it even if an assertion leaves
// the test early.
struct LogCapture {
    std::shared_ptr<CapturingLog> sink = std::make_shared<CapturingLog>();
    LogCapture() { QmLogHub::shared().addHandler(sink); }
    ~LogCapture() { QmLogHub::shared().removeHandler(sink); }
    int count(QmLogLevel level, const QString &needle) const
    {
        int n = 0;
        for (const auto &[l, m] : sink->records)
            n += l == level && m.contains(needle);
        return n;
    }
};

} // namespace

TEST(ZERegex, FailedAssertionsAreLoggedAsWarningsAndWorkGoesOn)
{
    LogCapture capture;
    const ZERegex twice(QStringLiteral("(?<dup>a)(?<dup>b)"));
    // The first dup is stored without a warning, the second finds the name taken and logs once;
    // the expression stays usable.
    EXPECT_EQ(capture.count(QmLogLevel_warning, QStringLiteral("Only define once!")), 1);
    EXPECT_EQ(capture.count(QmLogLevel_warning, QStringLiteral("Expr: !self->_groupNameMappings[label]")), 1);
    EXPECT_TRUE(twice.isValid());

    const ZERegex broken(QStringLiteral("([a-"));
    EXPECT_EQ(capture.count(QmLogLevel_debug, QStringLiteral("error")), 1);
    EXPECT_EQ(capture.count(QmLogLevel_warning, QStringLiteral("An important assertion did fail.")), 1);
    bool sawPlace = false;
    // One message has to hold all three parts; parts spread over several messages do not count.
    for (const auto &[level, message] : capture.sink->records)
        sawPlace |= message.contains(QStringLiteral("File: ZERegex.cpp:"))
            && message.contains(QStringLiteral("Func: ")) && message.contains(QStringLiteral("Stack: "));
    EXPECT_TRUE(sawPlace);
}

#include "foundation/ZEReceiptParserDate.h"

#include <atomic>
#include <thread>
#include <vector>

// Expressions, the cache and the parsers' tables are shared by every thread.
TEST(ZERegex, SharedAcrossThreads)
{
    std::atomic<int> failures { 0 };
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // t is copied because the loop changes it while the threads run; failures is shared and
        // outlives them, as they are joined below.
        threads.emplace_back([t, &failures] {
            for (int i = 0; i < 50; ++i) {
                // Five patterns for 8 threads of 50 rounds: each is asked for 80 times, so the
                // threads meet on the same patterns.
                const ZERegex re = ZERegex::regexWithPattern(QStringLiteral("(?<n-%1>[0-9]+)").arg(i % 5));
                if (re.firstMatchInString(QStringLiteral("ab %1").arg(t))[QStringLiteral("n-%1").arg(i % 5)]
                    != QString::number(t))
                    ++failures;
                if (ZEReceiptParserDate::findDaysInText(QStringLiteral("am 24.12.2024"), t % 2)
                    != QList<QDate>({ QDate(2024, 12, 24) }))
                    ++failures;
            }
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
}
