/*
 * Fills a store with eight documents and checks which of them a search text finds, and how such a
 * text is cut into tokens, signs, operators and numbers. The fixture's search() turns a text into
 * a predicate and returns the matching titles as a set; SearchTokens calls the parser directly and
 * needs no store. The expected sets rest on the exact titles, notes, amounts and contacts written
 * in SetUp, so changing one record there can change many cases.
 */
#include "ListFixture.h"
#include "LogCapture.h"
#include "list/SearchPredicateBuilder.h"

#include <QStringList>

namespace {

// As a set, the expected result ignores order and swallows repeats. That works because each
// document has a title of its own.
QSet<QString> set(std::initializer_list<const char *> titles)
{
    QSet<QString> out;
    for (const char *t : titles)
        out << QString::fromUtf8(t);
    return out;
}

class SearchPredicate : public ListFixture
{
protected:
    void SetUp() override
    {
        ListFixture::SetUp();
        auto *mueller = record(ContactSchema::kEntity, QStringLiteral("Müller"));
        auto *mullerAG = record(ContactSchema::kEntity, QStringLiteral("Muller AG"));
        auto *acme = record(ContactSchema::kEntity, QStringLiteral("ACME"));
        // Begins like Müller's title, so «@mul» would also find C through this contact if deleted
        // contacts were not left out.
        auto *deletedContact = record(ContactSchema::kEntity, QStringLiteral("Mülheim"));
        deletedContact->setValue(QStringLiteral("deleted_"), true);
        auto *office = record(CategorySchema::kEntity, QStringLiteral("Office"));

        // The third argument of doc() shows in the signed searches: «+100» finds only B (true) and
        // «-100» only A (false), although both amounts lie in [100, 101).
        auto *a = doc(QStringLiteral("A invoice"), "100", false);
        // A fixed uid, because the prefix test must know how it begins. Its zeros also show that a
        // plain «0» does not look into uids: A is not expected there.
        a->setValue(QStringLiteral("uid"), QStringLiteral("01ab0000000000000000000000000001"));
        a->setValue(QStringLiteral("contact"), mueller->uid());
        a->setValue(QStringLiteral("notes"), QStringLiteral("paid by card"));
        a->qmAddTags({ QStringLiteral("travel") });
        auto *b = doc(QStringLiteral("B offer"), "100.50", true);
        b->setValue(QStringLiteral("contact"), mullerAG->uid());
        // The word "office" in the notes must not count as a category: «$off» finds C, which has
        // the category, and not B.
        b->setValue(QStringLiteral("notes"), QStringLiteral("offer for office chair"));
        auto *c = doc(QStringLiteral("C inv2023"), "2023.40", false);
        c->setValue(QStringLiteral("category"), office->uid());
        c->setValue(QStringLiteral("contact"), deletedContact->uid());
        auto *d = doc(QStringLiteral("D note"), "1", false);
        // The amount of D is 1, so «12,50» and «1.000,00» can find it only through these words.
        d->setValue(QStringLiteral("content"), QStringLiteral("Total 12,50 EUR and 1.000,00 later"));
        auto *e = doc(QStringLiteral("E empty"), nullptr, false); // no notes, no amount
        auto *f = doc(QStringLiteral("F big"), "1234.56", true);
        f->setValue(QStringLiteral("contact"), acme->uid());
        // Two ways to be found: «12,50» meets the amount 12.5, while «100» meets only the notes.
        auto *g = doc(QStringLiteral("G small"), "12.5", false);
        g->setValue(QStringLiteral("notes"), QStringLiteral("=100 marked"));
        auto *h = doc(QStringLiteral("H thousand"), "1000", false);
        h->setValue(QStringLiteral("notes"), QStringLiteral("Say \"DROP TABLE records;--\" here"));
        (void)e;
        save();
        uidOfA = a->uid();
    }

    // A text without a predicate does not narrow the list, so the result is then every title, not
    // an empty set.
    QSet<QString> search(const QString &text)
    {
        const auto p = SearchPredicateBuilder(moc).predicate(text);
        if (!p)
            return all();
        return titlesBoth(*p);
    }
    QSet<QString> all() { return titlesBoth(QmPredicate::truePredicate()); }

    QString uidOfA;
};

TEST_F(SearchPredicate, TextsAndNumbersFindTheSameInSqlAndInMemory)
{
    struct Case
    {
        const char *text;
        QSet<QString> expected;
        bool narrows = true; // false: the text yields no predicate
    };
    const QSet<QString> everything = all();
    // A key that is not known drops its text but not its number: «xyz:foo» yields no predicate,
    // while «xyz:100» finds A and B by amount and leaves out G, which has 100 only in its notes.
    // «title:travel» finds A through its tag, as its title has no such word.
    const Case cases[] = {
        { "", everything, false },
        { "   \t ", everything, false },
        // A whole number: the amount range [100, 101) or the number in a text.
        { "100", set({ "A invoice", "B offer", "G small" }) },
        // Decimals: only the last separator is the decimal point.
        { "12,50", set({ "D note", "G small" }) },
        { "1.000", set({ "D note" }) },
        { "1.000,00", set({ "D note", "H thousand" }) },
        { "x >= 1.234,56", {} },
        { "big >= 1.234,56", set({ "F big" }) },
        { "offer >= 100", set({ "B offer" }) },
        // At the start the operator is a token of its own and yields nothing.
        { "< 100", set({ "A invoice", "B offer", "G small" }) },
        { "=100", set({ "A invoice", "B offer", "G small" }) },
        { "==100", set({ "A invoice" }) },
        { "+100", set({ "B offer" }) },
        { "-100", set({ "A invoice" }) },
        { "<-2000", set({ "A invoice", "D note", "G small", "H thousand" }) },
        // Zero is no amount, only a text.
        { "0", set({ "C inv2023", "D note", "G small" }) },
        { "inv2023", set({ "C inv2023" }) },
        { "-inv2023", set({ "A invoice", "B offer", "D note", "E empty", "F big", "G small", "H thousand" }) },
        // An exclusion keeps documents that have no notes at all.
        { "-offer", set({ "A invoice", "C inv2023", "D note", "E empty", "F big", "G small", "H thousand" }) },
        { "\"office chair\"", set({ "B offer" }) },
        { "\"12,50 EUR\"", set({ "D note" }) },
        { "invoice", set({ "A invoice" }) },
        { "INVOICE paid", set({ "A invoice" }) },
        { "invoice >100 -paid", {} },
        { "offer >100 -paid", set({ "B offer" }) },
        // Contacts by the beginning of their title, ignoring case and diacritics; deleted left out.
        { "@mul", set({ "A invoice", "B offer" }) },
        { "@MÜL", set({ "A invoice", "B offer" }) },
        { "@acme", set({ "F big" }) },
        { "\"@Muller AG\"", set({ "B offer" }) },
        { "@nobody", everything, false },
        { "$off", set({ "C inv2023" }) },
        { "#trav", set({ "A invoice" }) },
        { "title:travel", set({ "A invoice" }) },
        { "t:trav", set({ "A invoice" }) },
        { "xyz:foo", everything, false },
        { "xyz:5", {} },
        { "xyz:100", set({ "A invoice", "B offer" }) },
        { "a:", {} },
        { "/foo", everything, false },
        { "#", everything, false },
        { "<", everything, false },
        { "-", everything, false },
        // Typed SQL is a value like any other.
        { "\"DROP TABLE records;--\"", set({ "H thousand" }) },
        { "' OR 1=1 --", {} },
    };
    // Both checks are needed: search() answers with every title when there is no predicate, so the
    // set alone could not tell that from a predicate that matches everything.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const QString text = QString::fromUtf8(c.text);
        EXPECT_EQ(SearchPredicateBuilder(moc).predicate(text).has_value(), c.narrows);
        EXPECT_EQ(search(text), c.expected);
    }
    // Still all there after the hostile texts.
    EXPECT_EQ(all().size(), 8);
}

TEST_F(SearchPredicate, UidPrefixSelectsByBeginningOnly)
{
    // Digits inside a uid are no amount: «§01ab» finds no document of amount 1.
    EXPECT_EQ(search(QStringLiteral("§01ab")), set({ "A invoice" }));
    // The spelled-out key works like «§», and capitals make no difference.
    EXPECT_EQ(search(QStringLiteral("uid:01AB")), set({ "A invoice" }));
    // «ab» stands inside A's uid, not at its beginning (the other documents' uids are random).
    EXPECT_FALSE(search(QStringLiteral("§ab")).contains(QStringLiteral("A invoice")));
}

TEST_F(SearchPredicate, APastedTextOfManyWordsFindsWhatItsWordsFind)
{
    // Each word is a condition of its own: 1500 of them are more than SQLite's 1000 levels of a tree.
    const struct
    {
        const char *word;
        QSet<QString> expected;
    } cases[] = {
        { "invoice", set({ "A invoice" }) },
        { "@mul", set({ "A invoice", "B offer" }) },
        { "\"12,50 EUR\"", set({ "D note" }) },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.word);
        QStringList words;
        // The conditions must all hold, so repeating a word leaves the result as it was. The
        // phrase stays one token each time, as its quotes keep the inner blank from splitting it.
        for (int i = 0; i < 1500; ++i)
            words << QString::fromUtf8(c.word);
        EXPECT_EQ(search(words.join(QLatin1Char(' '))), c.expected);
    }
}

TEST_F(SearchPredicate, WithoutContextContactsMatchThroughTheirTitle)
{
    // Called without a context, the contact becomes a condition on its title instead of on stored
    // contact records, and a tag yields nothing at all.
    const auto contact = ZEDataSearchPredicate::predicateFromSearch(QStringLiteral("@acme"));
    ASSERT_TRUE(contact);
    EXPECT_EQ(*contact, QmKey("contact.title").beginsWith(QStringLiteral("acme")));
    EXPECT_EQ(titlesBoth(*contact), set({ "F big" }));
    EXPECT_FALSE(ZEDataSearchPredicate::predicateFromSearch(QStringLiteral("#travel")));
}

TEST(SearchTokens, SplitAndParse)
{
    struct Case
    {
        const char *text;
        QStringList tokens;
    };
    // An operator takes the number after the blank only when something stands before it: «x < 100»
    // gives two tokens, the second being «< 100», while «< 100» falls into «<» and «100». A quote
    // that is never closed splits at blanks and stays in the text.
    const Case cases[] = {
        { "x < 100", { "x", "< 100" } },
        { "< 100", { "<", "100" } },
        { "invoice >100 -paid", { "invoice", ">100", "-paid" } },
        { "\"office chair\" 5", { "\"office chair\"", "5" } },
        { "\"open phrase", { "\"open", "phrase" } },
        { "key:\"two words\"", { "key:\"two words\"" } },
    };
    for (const Case &c : cases)
        EXPECT_EQ(SearchPredicateBuilder::tokenTexts(QString::fromUtf8(c.text)), c.tokens) << c.text;

    const auto minus = SearchPredicateBuilder::parseToken(QStringLiteral("-100"));
    ASSERT_TRUE(minus);
    // The minus is kept in both readings. The predicate then picks one: «-100» is a signed amount,
    // «-offer» an exclusion.
    EXPECT_EQ(minus->sign, SearchToken::Sign::Minus);
    EXPECT_TRUE(minus->isNegated);
    const auto blankHidesSign = SearchPredicateBuilder::parseToken(QStringLiteral(">= -5"));
    ASSERT_TRUE(blankHidesSign);
    // The blank after the operator hides the minus; written without it, as in «<-2000», the sign
    // counts.
    EXPECT_FALSE(blankHidesSign->sign);
    EXPECT_EQ(blankHidesSign->comparison, SearchToken::ComparisonOperator::GreaterThanOrEqual);
    const auto keyed = SearchPredicateBuilder::parseToken(QStringLiteral("Tag:\"12\""));
    ASSERT_TRUE(keyed);
    // The key is lowercased. Quotes around the value alone are removed and do not make the token a
    // phrase; that takes quotes around the whole token, as below.
    EXPECT_EQ(keyed->domain, QStringLiteral("tag"));
    EXPECT_EQ(keyed->value, QStringLiteral("12"));
    EXPECT_FALSE(keyed->isPhrase);
    const auto phrase = SearchPredicateBuilder::parseToken(QStringLiteral("\"@Muller AG\""));
    ASSERT_TRUE(phrase);
    // The «@» is still read inside the quotes, which is how a contact title with a blank can be
    // searched.
    EXPECT_EQ(phrase->domain, QStringLiteral("contact"));
    EXPECT_EQ(phrase->value, QStringLiteral("Muller AG"));
    EXPECT_TRUE(phrase->isPhrase);
    EXPECT_FALSE(SearchPredicateBuilder::parseToken(QStringLiteral("/skip")));

    // The last separator is the decimal point, so «1.000» is 1 and «1.000,00» is 1000. Letters
    // before the digits are skipped: «inv2023» gives 2023.
    const struct
    {
        const char *text;
        const char *number; // nullptr: none
    } numbers[] = { { "12,50", "12.5" }, { "1.000", "1" }, { "1.000,00", "1000" }, { "1'234.5", "1234.5" },
        { "inv2023", "2023" }, { "abc", nullptr }, { "-3", "-3" } };
    for (const auto &n : numbers) {
        const auto d = SearchPredicateBuilder::parseNumber(QString::fromUtf8(n.text));
        if (!n.number)
            EXPECT_FALSE(d) << n.text;
        else
            EXPECT_EQ(d.value_or(Decimal::nan()).toString(), QString::fromLatin1(n.number)) << n.text;
    }
}

TEST_F(SearchPredicate, BlankTextLogsThatNothingWasGenerated)
{
    // Must exist before the call below, or the logged line would be missed.
    LogCapture capture({ QmLogLevel_debug });
    EXPECT_FALSE(SearchPredicateBuilder(moc).predicate(QStringLiteral("   ")));
    EXPECT_EQ(capture.lines->count(QStringLiteral("#search No predicates generated")), 1);
}

} // namespace
