/*
 * Tests the controller that lists documents as table rows: its sorting, its selection, its
 * fetching and its currency columns. The usual path is to create records in the fixture's context,
 * save, build a controller on that context, fetch, and then compare titles, uids or role data row
 * by row. Sorting is expected to end in the uid as tie-break, so expected orders are often worked
 * out from the uids the records really have. The selection is tracked by uid, which lets it be
 * compared before and after a refresh.
 */
#include "ListFixture.h"
#include "LogCapture.h"
#include "list/ZEDocumentArrayController.h"

#include <QSet>
#include <QSignalSpy>

#include <algorithm>

namespace {

class ArrayController : public ListFixture
{
protected:
    // Reads the titles through the model in row order, so the result reflects the current sort.
    QStringList titles(const ZEDocumentArrayController &c)
    {
        QStringList out;
        for (int r = 0; r < c.rowCount(); ++r)
            out << c.index(r, ZEDocumentArrayController::TitleColumn).data().toString();
        return out;
    }
    // Finds the record by title, so the titles within a test have to be distinct. An unknown title
    // gives an empty string.
    QString uidOf(const QString &title)
    {
        auto *d = BaseSchema::qmGetRecordByTitle(moc, title, DocumentSchema::kEntity);
        return d ? d->uid() : QString();
    }
};

TEST_F(ArrayController, SortsInMemoryByEveryKeyWithUidAsLastTieBreak)
{
    auto *c1 = record(ContactSchema::kEntity, QStringLiteral("item 10"));
    auto *c2 = record(ContactSchema::kEntity, QStringLiteral("Item 9"));
    auto *c3 = record(ContactSchema::kEntity, QStringLiteral("Äpfel"));
    const struct
    {
        const char *title, *gross, *currency;
        int day;
        BaseSchema *contact;
    } docs[] = {
        { "a", "10", "USD", 3, c1 },
        { "b", "9.5", "eur", 1, c2 },
        { "c", nullptr, "CHF", 2, c3 },
        { "d", "100", "EUR", 2, nullptr },
    };
    for (const auto &d : docs) {
        auto *doc = this->doc(QString::fromLatin1(d.title), d.gross);
        doc->setValue(QStringLiteral("currencyCode"), QString::fromLatin1(d.currency));
        doc->setValue(QStringLiteral("date"), QDateTime(QDate(2025, 1, d.day), QTime(12, 0)));
        // A document without a contact stores a null value, which gives the contact sort its
        // absent case.
        doc->setValue(QStringLiteral("contact"), d.contact ? d.contact->uid() : QVariant());
    }
    save();
    ZEDocumentArrayController c(moc);
    ASSERT_TRUE(c.fetch());
    // "c" and "d" share a date, so their order depends on their uids. The expected lists are
    // chosen from the order the uids really have.
    const bool cd = uidOf(QStringLiteral("c")) < uidOf(QStringLiteral("d"));
    const struct
    {
        const char *key;
        bool ascending;
        QStringList expected;
    } cases[] = {
        { "date", true, cd ? QStringList{ "b", "c", "d", "a" } : QStringList{ "b", "d", "c", "a" } },
        { "date", false, cd ? QStringList{ "a", "d", "c", "b" } : QStringList{ "a", "c", "d", "b" } },
        // Absent first; decimals by value.
        { "gross", true, { "c", "b", "a", "d" } },
        // Case does not count; ties by uid.
        { "currencyCode", true,
            uidOf(QStringLiteral("b")) < uidOf(QStringLiteral("d")) ? QStringList{ "c", "b", "d", "a" }
                                                                    : QStringList{ "c", "d", "b", "a" } },
        // Numbers inside titles by value, accents ignored, documents without contact first.
        { "qmContact.title", true, { "d", "c", "b", "a" } },
        { "qmContact.title", false, { "a", "b", "c", "d" } },
        // An unknown key sorts by date.
        { "content; DROP TABLE records", true, cd ? QStringList{ "b", "c", "d", "a" } : QStringList{ "b", "d", "c", "a" } },
    };
    // Descending is the exact mirror of ascending, ties included: if c's uid is the lower one,
    // date gives b, c, d, a upwards and a, d, c, b downwards.
    for (const auto &k : cases) {
        c.setSort(QString::fromLatin1(k.key), k.ascending);
        EXPECT_EQ(titles(c), k.expected) << k.key << " " << k.ascending;
    }
    // The last case set an unknown key, and the controller reports the key it fell back to, not
    // the text it was given.
    EXPECT_EQ(c.sortKey(), QStringLiteral("date"));
}

// Amounts of every size and scale sort by value, equal values by uid; beyond what scaled integers
// hold, they still do.
TEST_F(ArrayController, AmountsSortByValueAtEveryScale)
{
    const QStringList common = { "12829.69", "-0.5", "0", "12829.7", "0.001", "-3", "1e30", "7.50", "7.5", "-1e-20" };
    for (const QStringList &grosses : { common, common + QStringList { "99999999999999999999999999999999999999" } }) {
        // Clears the previous round. The second round reuses the same titles, so leftover
        // documents would add rows and make the lookup by title ambiguous.
        for (const auto &o : moc->fetch(QmFetchRequest(DocumentSchema::kEntity)))
            moc->deleteObject(o);
        save();
        for (const QString &g : grosses)
            this->doc(g, g.toLatin1().constData());
        save();
        QStringList expected = grosses;
        // Builds the expected order independently of the controller: -3, -0.5, -1e-20, 0, 0.001,
        // then 7.5 and 7.50 in uid order, 12829.69, 12829.7, 1e30. The second round's long integer
        // goes last.
        std::stable_sort(expected.begin(), expected.end(), [&](const QString &a, const QString &b) {
            const int c = Decimal::totalOrder(dec(a.toLatin1().constData()), dec(b.toLatin1().constData()));
            return c != 0 ? c < 0 : uidOf(a) < uidOf(b);
        });
        ZEDocumentArrayController c(moc);
        ASSERT_TRUE(c.fetch());
        c.setSort(QStringLiteral("gross"), true);
        EXPECT_EQ(titles(c), expected);
        // Reversing the whole list also turns round the tied pair 7.5 and 7.50, so the uid
        // tie-break must follow the sort direction.
        std::reverse(expected.begin(), expected.end());
        c.setSort(QStringLiteral("gross"), false);
        EXPECT_EQ(titles(c), expected);
    }
}

// Equal amounts written at several scales are one value, ordered by uid in either direction, whatever
// order the rows come in (here the reverse of the uids').
TEST_F(ArrayController, EqualAmountsAtEveryScaleGoByUid)
{
    const struct {
        const char *uid, *gross;
    } docs[] = {
        { "z0000000000000000000000000", "7.5" }, { "y0000000000000000000000000", "7.50" },
        { "x0000000000000000000000000", "3" }, { "w0000000000000000000000000", "7.500" },
        { "v0000000000000000000000000", "7.5" }, { "u0000000000000000000000000", "7.50" },
    };
    for (const auto &d : docs) {
        auto *doc = this->doc(QString::fromLatin1(d.uid), d.gross);
        // Replaces the uid the document was made with, before the save, so the tie order is fixed
        // by the test and not by chance.
        doc->setUid(QString::fromLatin1(d.uid));
    }
    save();
    // "x" leads by its value 3 although its uid falls between the others. The remaining five are
    // one value, 7.5, and follow by uid from "u" to "z".
    const QStringList ascending { "x0000000000000000000000000", "u0000000000000000000000000",
        "v0000000000000000000000000", "w0000000000000000000000000", "y0000000000000000000000000",
        "z0000000000000000000000000" };
    QStringList descending = ascending;
    std::reverse(descending.begin(), descending.end());
    ZEDocumentArrayController c(moc);
    ASSERT_TRUE(c.fetch());
    c.setSort(QStringLiteral("gross"), true);
    EXPECT_EQ(c.arrangedUids(), ascending);
    c.setSort(QStringLiteral("gross"), false);
    EXPECT_EQ(c.arrangedUids(), descending);
}

TEST_F(ArrayController, TiesGoByTheWholeUid)
{
    // Uids alike in their first letters, shorter than four, and beyond the basic plane (whose
    // surrogates order above U+E000..U+FFFF by code unit).
    const QStringList uids = { QStringLiteral("abcdX2"), QStringLiteral("abcdX10"), QStringLiteral("abcd"),
        QStringLiteral("abc"), QStringLiteral("ab"), QStringLiteral("abce"), QStringLiteral("b"),
        QString::fromUtf8("\U0001F600b"), QString::fromUtf8("\U0001F600a"), QString::fromUtf8("\uFFFFa"),
        QString::fromUtf8("\uE000"), QString::fromUtf8("a\u00E9") };
    for (const QString &uid : uids) {
        // The uid doubles as title. Date and currency are the same throughout, and gross and
        // contact are not set, so under every key tested below the rows tie completely and the uid
        // alone decides.
        BaseSchema *d = BaseSchema::qmCreateRecord(moc, DocumentSchema::kEntity, uid, uid);
        d->setValue(QStringLiteral("date"), QDateTime(QDate(2025, 3, 1), QTime(12, 0)));
        d->setValue(QStringLiteral("currencyCode"), QStringLiteral("EUR"));
    }
    save();
    QStringList ascending = uids;
    // QString's compare goes by UTF-16 code unit. "abcdX10" therefore comes before "abcdX2", with
    // no reading of numbers, and U+1F600, whose first unit is 0xD83D, comes before U+E000.
    std::sort(ascending.begin(), ascending.end(), [](const QString &a, const QString &b) { return a.compare(b) < 0; });
    QStringList descending = ascending;
    std::reverse(descending.begin(), descending.end());
    ZEDocumentArrayController c(moc);
    ASSERT_TRUE(c.fetch());
    for (const char *key : { "date", "currencyCode", "gross", "qmContact.title" }) {
        c.setSort(QString::fromLatin1(key), true);
        EXPECT_EQ(c.arrangedUids(), ascending) << key;
        c.setSort(QString::fromLatin1(key), false);
        EXPECT_EQ(c.arrangedUids(), descending) << key;
    }
}

TEST_F(ArrayController, RowsOfManyContactsAndCurrenciesShowTheirOwn)
{
    // More distinct contacts than the first table of repeated texts holds, in an order where
    // neighbouring rows share nothing.
    const int n = 1500;
    std::vector<BaseSchema *> contacts;
    for (int i = 0; i < n; ++i)
        contacts.push_back(record(ContactSchema::kEntity, QStringLiteral("contact %1").arg(i)));
    for (int i = 0; i < n; ++i) {
        auto *d = doc(QStringLiteral("d%1").arg(i), "10");
        // 7 and 1500 have no common factor, so each contact is used exactly once while
        // neighbouring documents lie seven contacts apart: document 1 has contact 7, document 300
        // has 2100 % 1500 = 600.
        d->setValue(QStringLiteral("contact"), contacts[size_t((i * 7) % n)]->uid());
        // Every third document gets one of five odd currency texts, for example "CHF 0" for 0,
        // "CHF 3" for 3 and "CHF 1" for 6. The others repeat "EUR".
        d->setValue(QStringLiteral("currencyCode"), i % 3 ? QStringLiteral("EUR") : QStringLiteral("CHF %1").arg(i % 5));
    }
    save();
    ZEDocumentArrayController c(moc);
    ASSERT_TRUE(c.fetch());
    ASSERT_EQ(c.rowCount(), n);
    int wrong = 0;
    for (int r = 0; r < n; ++r) {
        // The document's number is read back from its title ("d300" gives 300), so the check does
        // not depend on the order of the rows.
        const int i = c.index(r, 0).data(ZEDocumentArrayController::TitleRole).toString().mid(1).toInt();
        const QString contact = c.index(r, 0).data(ZEDocumentArrayController::ContactTitleRole).toString();
        const QString currency = c.index(r, 0).data(ZEDocumentArrayController::CurrencyRole).toString();
        // Mismatches are summed up and checked once after the loop, so a fault in many rows gives
        // one failure and not thousands.
        wrong += contact != QStringLiteral("contact %1").arg((i * 7) % n)
            || currency != (i % 3 ? QStringLiteral("EUR") : QStringLiteral("CHF %1").arg(i % 5));
    }
    EXPECT_EQ(wrong, 0);
}

TEST_F(ArrayController, KeepsTheSelectionByUidThroughRefreshAndSortAndAnnouncesAShrunkOne)
{
    // The letter sets the day: "a" is 1 January and "d" is 4 January, so date order equals title
    // order.
    for (const char *t : { "a", "b", "c", "d" })
        doc(QString::fromLatin1(t))->setValue(QStringLiteral("date"), QDateTime(QDate(2025, 1, 1 + (t[0] - 'a')), QTime(8, 0)));
    save();
    ZEDocumentArrayController c(moc);
    ASSERT_TRUE(c.fetch());
    QSignalSpy updated(&c, &ZEDocumentArrayController::selectionDidUpdate);
    QSignalSpy shrunk(&c, &ZEDocumentArrayController::selectionShrunk);
    c.setSelectedUids({ uidOf(QStringLiteral("b")), uidOf(QStringLiteral("c")) });
    EXPECT_EQ(updated.size(), 1);

    c.setSort(QStringLiteral("date"), false);
    // Descending by date the rows are d, c, b, a. The selected uids come back in row order, so "c"
    // is now before "b" although it was set second.
    EXPECT_EQ(c.selectedUids(), (QStringList{ uidOf(QStringLiteral("c")), uidOf(QStringLiteral("b")) }));
    EXPECT_EQ(c.selectionModel()->selectedRows().size(), 2);
    EXPECT_EQ(shrunk.size(), 0);

    // A sync change removes one of them; the other stays selected.
    qmGetRecord<DocumentSchema>(moc, uidOf(QStringLiteral("c")))->setValue(QStringLiteral("archived"), true);
    save();
    // The new predicate leaves out the archived "c", so the fetch that follows drops a row that
    // was selected.
    c.setFilterPredicate(QmKey("deleted_").isNotTrue() && QmKey("archived").isNotTrue());
    ASSERT_TRUE(c.fetch());
    EXPECT_EQ(c.selectedUids(), QStringList{ uidOf(QStringLiteral("b")) });
    // Counts from the start of the test: the sort above announced nothing, and this fetch
    // announces the loss once.
    ASSERT_EQ(shrunk.size(), 1);
    EXPECT_EQ(shrunk.first().first().toStringList().size(), 1);
    EXPECT_EQ(c.rowCount(), 3);
    EXPECT_FALSE(c.isFullySelected());
    EXPECT_EQ(c.activeUids().size(), 1);
    c.setSelectedUids({});
    // An empty selection stands for the whole list: it counts as fully selected, and the active
    // records are all three rows. With one row selected, only that one was active.
    EXPECT_TRUE(c.isFullySelected());
    EXPECT_EQ(c.activeRecords().size(), 3);
}

TEST_F(ArrayController, AKeptSelectionIsHeldAsRunsOfRows)
{
    // Restored row by row, a selection of the whole list made every later look at it cost rows
    // times rows; held as runs it stays as cheap as the user's own select-all.
    for (int i = 0; i < 3000; ++i)
        doc(QStringLiteral("d%1").arg(i));
    save();
    ZEDocumentArrayController c(moc);
    ASSERT_TRUE(c.fetch());
    QStringList every;
    for (int r = 0; r < c.rowCount(); ++r)
        every << c.uidAt(r);
    // Without row 1500 there are two runs, rows 0 to 1499 and 1501 to 2999. Reversing the list
    // shows that the order in which uids are given does not split the runs.
    QStringList gapped = every;
    gapped.removeAt(1500);
    std::reverse(gapped.begin(), gapped.end());

    const struct
    {
        // In the last case rows 7, 5, 6 and 5 again make the single run 5 to 7, so neither order
        // nor a repeated uid adds a range.
        QStringList uids;
        qsizetype ranges;
    } cases[] = { { every, 1 }, { gapped, 2 }, { { every[7], every[5], every[6], every[5] }, 1 } };
    for (const auto &k : cases) {
        c.setSelectedUids(k.uids);
        for (int round = 0; round < 2; ++round) { // as set, then kept through a refresh
            EXPECT_EQ(c.selectionModel()->selection().size(), k.ranges) << k.uids.size() << " " << round;
            // The set removes repeated uids and the sort puts the rest in row order, which is how
            // the controller is expected to report them.
            QStringList expected = QSet<QString>(k.uids.begin(), k.uids.end()).values();
            std::sort(expected.begin(), expected.end(), [&](const QString &a, const QString &b) {
                return c.rowOfUid(a) < c.rowOfUid(b);
            });
            EXPECT_EQ(c.selectedUids(), expected);
            // Refreshes at the end of a round, so the second round checks the selection that the
            // refresh restored.
            ASSERT_TRUE(c.fetch());
        }
    }
    EXPECT_FALSE(c.isFullySelected());
    // The last case left three rows selected out of 3000. Selecting every row explicitly counts as
    // full, just as an empty selection does.
    c.setSelectedUids(every);
    EXPECT_TRUE(c.isFullySelected());
}

TEST_F(ArrayController, RowsNeverLoadTheRecognisedText)
{
    auto *d = doc(QStringLiteral("a"), "5");
    d->setValue(QStringLiteral("content"), QString(5000, QLatin1Char('x')));
    save();
    // Drops the document created above from the context. It would otherwise still be registered,
    // and the count at the end could not show that the rows made no record.
    moc->reset();
    ZEDocumentArrayController c(moc);
    ASSERT_TRUE(c.fetch());
    EXPECT_EQ(c.rowCount(), 1);
    // No record was made for the rows.
    EXPECT_EQ(moc->registeredObjectCount(), 0);
}

TEST_F(ArrayController, BlockedControllersNeverFetch)
{
    doc(QStringLiteral("a"));
    save();
    ZEDocumentArrayController c(moc);
    bool closing = true;
    // The test holds a reference to the flag and is asked again at a later fetch, so changing the
    // flag is enough to lift the block.
    c.setBlockedTest([&] { return closing; });
    EXPECT_FALSE(c.fetch());
    EXPECT_EQ(c.rowCount(), 0);
    closing = false;
    EXPECT_TRUE(c.fetch());
    EXPECT_EQ(c.rowCount(), 1);
    LogCapture capture({ QmLogLevel_debug });
    // From here the flag no longer matters: it is false, yet the fetch is refused. Invalidating
    // twice is allowed and leaves the rows in place.
    c.invalidate();
    c.invalidate();
    EXPECT_FALSE(c.fetch());
    EXPECT_EQ(c.rowCount(), 1); // rows kept
    // The message appears once over both invalidations and the refused fetch together.
    EXPECT_EQ(capture.lines->count(QStringLiteral("#arrayController fetch: blocked (isInvalidated=true, moc=nil)")), 1);

    // A controller without a context can be built, and its fetch reports failure.
    ZEDocumentArrayController none(nullptr);
    EXPECT_FALSE(none.fetch());
}

} // namespace

namespace {

TEST_F(ArrayController, NetTaxAndAmountColumnsAreInTheLibraryCurrency)
{
    // A null tax, amount or rate leaves that value unset on the record, which is how the cases
    // without a conversion are made.
    auto amounts = [&](const char *title, const char *currency, const char *gross, const char *tax,
                       const char *amount, const char *rate) {
        DocumentSchema *d = doc(QString::fromLatin1(title), gross);
        d->setValue(QStringLiteral("currencyCode"), QString::fromLatin1(currency));
        if (tax)
            d->setValue(QStringLiteral("tax"), QVariant::fromValue(dec(tax)));
        if (amount)
            d->setValue(QStringLiteral("amount"), QVariant::fromValue(dec(amount)));
        if (rate)
            d->setValue(QStringLiteral("exchangeRate"), QVariant::fromValue(dec(rate)));
        return d;
    };
    amounts("eur", "EUR", "119", "19", nullptr, nullptr);
    // The figures agree with each other: 110 gross at 0.9 is 99, the net of 100 becomes 90, and 9
    // is left as tax.
    amounts("usd", "USD", "110", "10", "99", "0.9");
    amounts("no rate", "USD", "50", nullptr, nullptr, nullptr);
    // Has the same currency as the first document but a doctype and no tax. It is expected to give
    // no normalized amounts despite its gross of 70.
    amounts("document", "EUR", "70", nullptr, nullptr, nullptr)->setValue(QStringLiteral("doctype"), QStringLiteral("k1"));
    save();
    ZEDocumentArrayController c(moc);
    // Set before the first fetch, so the sort has to be kept and applied when the rows arrive.
    c.setSort(QStringLiteral("amountNormalized"), true);
    ASSERT_TRUE(c.fetch());
    EXPECT_EQ(c.headerData(ZEDocumentArrayController::NetColumn, Qt::Horizontal, Qt::DisplayRole).toString(),
        QStringLiteral("Net in EUR"));
    EXPECT_EQ(c.headerData(ZEDocumentArrayController::AmountColumn, Qt::Horizontal, Qt::DisplayRole).toString(),
        QStringLiteral("Amount in EUR"));
    // Absent amounts first, then 99 and 119.
    EXPECT_EQ(titles(c).mid(2), (QStringList{ "usd", "eur" }));
    // Finds the row by uid, so it works under any sort. An invalid variant becomes "none", which
    // keeps an absent amount apart from a zero.
    auto value = [&](const QString &title, int role) {
        const int row = c.rowOfUid(uidOf(title));
        const QVariant v = c.index(row, 0).data(role);
        return v.isValid() ? v.value<Decimal>().toString() : QStringLiteral("none");
    };
    const struct
    {
        const char *title, *amount, *net, *tax;
    } cases[] = {
        { "eur", "119", "100", "19" },
        { "usd", "99", "90", "9" }, // net 100 at 0.9; the tax is what the converted amount leaves
        { "no rate", "none", "none", "none" },
        { "document", "none", "none", "none" },
    };
    for (const auto &k : cases) {
        const QString t = QString::fromLatin1(k.title);
        EXPECT_EQ(value(t, ZEDocumentArrayController::AmountNormalizedRole), QString::fromLatin1(k.amount)) << k.title;
        EXPECT_EQ(value(t, ZEDocumentArrayController::NetNormalizedRole), QString::fromLatin1(k.net)) << k.title;
        EXPECT_EQ(value(t, ZEDocumentArrayController::TaxNormalizedRole), QString::fromLatin1(k.tax)) << k.title;
        // The same as the record's own values.
        auto *d = qmGetRecord<DocumentSchema>(moc, uidOf(t));
        // Uses the same "none" for an absent amount, so the record's own values can be compared
        // with the same expected texts as the rows.
        auto text = [](const QmAmount &a) { return a ? a->toString() : QStringLiteral("none"); };
        EXPECT_EQ(text(d->amountNormalized()), QString::fromLatin1(k.amount)) << k.title;
        EXPECT_EQ(text(d->qmNetNormalized()), QString::fromLatin1(k.net)) << k.title;
        EXPECT_EQ(text(d->taxNormalized()), QString::fromLatin1(k.tax)) << k.title;
    }
    const int usd = c.rowOfUid(uidOf(QStringLiteral("usd")));
    // Checks the display text of the net column, while the loop above read the values through
    // roles on column 0.
    EXPECT_FALSE(c.index(usd, ZEDocumentArrayController::NetColumn).data().toString().isEmpty());
}

} // namespace
