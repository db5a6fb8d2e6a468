#include "foundation/QmTextBounds.h"

#include <gtest/gtest.h>

namespace {

const QString kPair = QString::fromUtf8("\U0001F600"); // two UTF-16 units, four UTF-8 bytes

bool endsInsideAPair(const QString &text)
{
    return !text.isEmpty() && text.back().isHighSurrogate();
}

TEST(QmTextBounds, ACutTextNeverEndsInsideASurrogatePair)
{
    const struct {
        const char *name;
        QString text;
        qsizetype bound;
        QString expected;
    } cases[] = {
        { "shorter than the bound", QStringLiteral("abc"), 5, QStringLiteral("abc") },
        { "a pair across the title bound", QString(QmTextBounds::title - 1, QLatin1Char('a')) + kPair,
            QmTextBounds::title, QString(QmTextBounds::title - 1, QLatin1Char('a')) },
        { "a pair just inside the bound", QString(QmTextBounds::title - 2, QLatin1Char('a')) + kPair + QLatin1Char('b'),
            QmTextBounds::title, QString(QmTextBounds::title - 2, QLatin1Char('a')) + kPair },
        { "pairs only", kPair.repeated(3), 5, kPair.repeated(2) },
        { "no room", QStringLiteral("abc"), 0, QString() },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString cut = qmBoundedText(c.text, c.bound);
        EXPECT_EQ(cut, c.expected);
        EXPECT_FALSE(endsInsideAPair(cut));
    }
}

// The longest name that fits 255 UTF-8 bytes with its suffix, cut at a whole character of the stem.
TEST(QmTextBounds, ABoundedFileNameIsAtMost255BytesWithItsSuffix)
{
    const struct {
        const char *name;
        QString stem;
        QString suffix; // kept
    } cases[] = {
        { "ASCII", QString(300, QLatin1Char('a')), QStringLiteral(".pdf") },
        { "two-byte letters", QString(200, QChar(0xE4)), QStringLiteral(".pdf") },
        { "three-byte letters", QString(120, QChar(0x8A9E)), QStringLiteral(".pdf") },
        { "surrogate pairs", kPair.repeated(100), QStringLiteral(".pdf") },
        { "a pair where the cut falls", QString(249, QLatin1Char('a')) + kPair.repeated(3), QStringLiteral(".pdf") },
        { "a suffix of letters that take two bytes", QString(300, QLatin1Char('a')), QString::fromUtf8(".äöü") },
        { "no suffix", QString(300, QLatin1Char('a')), QString() },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString name = qmBoundedFileName(c.stem + c.suffix);
        EXPECT_LE(name.toUtf8().size(), QmTextBounds::fileNameBytes);
        ASSERT_TRUE(name.endsWith(c.suffix));
        const QString stem = name.chopped(c.suffix.size());
        EXPECT_TRUE(c.stem.startsWith(stem));
        EXPECT_FALSE(endsInsideAPair(stem));
        // Nothing more of the stem would fit.
        const qsizetype next = c.stem.at(stem.size()).isHighSurrogate() ? 2 : 1;
        EXPECT_GT((c.stem.left(stem.size() + next) + c.suffix).toUtf8().size(), QmTextBounds::fileNameBytes);
    }
    // A name that fits stays as it is; a suffix too long to be one is cut with the rest.
    const QString fits = QString(100, QChar(0xE4)) + QStringLiteral(".pdf");
    EXPECT_EQ(qmBoundedFileName(fits), fits);
    const QString longSuffix = QStringLiteral("a.") + QString(300, QLatin1Char('x'));
    EXPECT_EQ(qmBoundedFileName(longSuffix), longSuffix.left(QmTextBounds::fileNameBytes));
}

// What comes from outside loses its control characters and the overrides that change how it reads;
// a title stays on one line, notes keep their lines.
TEST(QmTextBounds, OutsideTextsLoseControlsAndBidirectionalOverrides)
{
    using L = QmTextLines;
    const struct {
        const char *name;
        QString text;
        L lines;
        QString expected;
    } cases[] = {
        { "plain", QString::fromUtf8("Rechnung Müller – 12,50 €"), L::one, QString::fromUtf8("Rechnung Müller – 12,50 €") },
        { "line breaks, bell and a terminal escape", QStringLiteral("Invoice\nPaid\a \x1b[31mred\r\n\tend"), L::one,
            QStringLiteral("Invoice Paid [31mred end") },
        { "an override that turns the name round", QString::fromUtf8("Rechnung\u202Egpj.pdf"), L::one,
            QStringLiteral("Rechnunggpj.pdf") },
        { "every override and isolate", QString::fromUtf8("a\u202Ab\u202Bc\u202Cd\u202De\u2066f\u2067g\u2068h\u2069i"),
            L::one, QStringLiteral("abcdefghi") },
        { "C1 controls, delete and separators", QString::fromUtf8("a\u0085b\u009Bc\x7F" "d\u2028e\u2029f"), L::one,
            QStringLiteral("a bcd e f") },
        { "notes keep lines and tabs", QStringLiteral("one\r\ntwo\rthree\n\tfour\a\u2028five"), L::several,
            QStringLiteral("one\ntwo\nthree\n\tfour\nfive") },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(qmOutsideText(c.text, 1000, c.lines), c.expected);
    }
    // The bound counts what is kept, and still never cuts a pair.
    const QString padded = QString(10, QChar(0x202E)) + QString(QmTextBounds::title - 1, QLatin1Char('a')) + kPair;
    EXPECT_EQ(qmOutsideText(padded, QmTextBounds::title), QString(QmTextBounds::title - 1, QLatin1Char('a')));
}

} // namespace
