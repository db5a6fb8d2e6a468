// The natural order of titles, in SQL and in memory, against ICU's collator with numeric ordering.
#include "StoreTestModel.h"

#include <gtest/gtest.h>

#include <QRandomGenerator>

#include <algorithm>
#include <memory>

#include <sqlite3.h>
#include <unicode/ucol.h>

namespace {

// Names users give documents, in several languages and scripts, with digits, spaces and punctuation.
const char *const kNames[] = {
    "file10.pdf", "file-1.pdf", "file2.pdf", "file 3.pdf", "file_4.pdf", "file.pdf", "File1.pdf", "x10", "x 2",
    "x-1", "x.5", "x2", "(copy) x", "#1 x", "100", "20", "2", "002", "", "Äpfel", "Apfel 2", "apfel 10",
    "Straße 3", "Strasse 10", "Übersicht", "école", "Ecole 2", "élève", "Été 2024", "Été 2023", "ñandú",
    "nube", "Niño 3", "łódź", "Lodz 2", "Zażółć", "Åsa", "Öland", "Αθήνα 2", "αθήνα 10", "Ωμέγα",
    "Ёлка", "елка 2", "Яблоко 10", "яблоко 9", "ファイル10", "ファイル2", "ふぁいる1", "文件10", "文件2",
    "发票 1", "فاتورة 10", "فاتورة 2", "فاتورة ٣", "Rechnung ١٢", "😀 1", "Rechnung 2024-10", "Rechnung 2024-9",
    "Rechnung 2024-9 (1)", "invoice v1.10", "invoice v1.9", "A", "a", "B"};

// UCollator is an opaque C type that delete cannot destroy, so the unique_ptr in the fixture gives
// the handle back through ucol_close.
struct CollatorCloser
{
    void operator()(UCollator *c) const { ucol_close(c); }
};

class NaturalSortTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // An ICU call handed a status that already holds a failure does nothing, so the one check
        // below covers both the opening and the numeric attribute.
        UErrorCode status = U_ZERO_ERROR;
        collator.reset(ucol_open("", &status));
        // A run of digits compares by its value: "file2" comes before "file10", and "2" and "002"
        // are equal.
        ucol_setAttribute(collator.get(), UCOL_NUMERIC_COLLATION, UCOL_ON, &status);
        // At primary strength case and accents do not count, so "A" and "a" compare as 0. That is
        // why the tests need a rule for ties.
        ucol_setStrength(collator.get(), UCOL_PRIMARY);
        ASSERT_TRUE(U_SUCCESS(status)) << u_errorName(status);
        store = QmObjectStore::open(folder.filePath(QStringLiteral("sort.sqlite")), makeTestModel());
    }

    // Hands ICU the UTF-16 units of both strings in place, with lengths counted in units and not
    // in characters. Only the sign of the result matters to the callers.
    int icuCompare(const QString &a, const QString &b) const
    {
        return ucol_strcoll(collator.get(), reinterpret_cast<const UChar *>(a.utf16()), int32_t(a.size()),
                            reinterpret_cast<const UChar *>(b.utf16()), int32_t(b.size()));
    }

    // Keeps the order of the fetch. Whether SQL or memory sorted it depends on the pending changes
    // of the context passed in.
    QStringList titles(QmManagedObjectContext &context, const QmFetchRequest &request)
    {
        QStringList out;
        for (QmManagedObject *o : context.fetch(request))
            out << o->stringValue(QStringLiteral("title"));
        return out;
    }

    std::unique_ptr<UCollator, CollatorCloser> collator;
    testsupport::TempFolder folder;
    std::shared_ptr<QmObjectStore> store;
};

TEST_F(NaturalSortTest, OrderIsIcuNumericCollationInSqlAndInMemory)
{
    QStringList names;
    for (const char *n : kNames)
        names << QString::fromUtf8(n);
    {
        QmManagedObjectContext writer(store);
        for (const QString &n : names)
            writer.insertObject(QStringLiteral("DocumentSchema"))->setValue(QStringLiteral("title"), n);
        ASSERT_TRUE(writer.save());
    }
    // ICU's order; names equal to it keep their order of insertion, as the store breaks ties.
    QStringList expected = names;
    // The sort must be stable: "A" and "a" are equal for the collator, and a plain std::sort could
    // swap them and fail a correct store.
    std::stable_sort(expected.begin(), expected.end(),
                     [&](const QString &a, const QString &b) { return icuCompare(a, b) < 0; });

    // This context has nothing pending, so its first fetch tests the order that SQL gives.
    QmManagedObjectContext context(store);
    QmFetchRequest request(QStringLiteral("DocumentSchema"));
    request.sortDescriptors = {{QStringLiteral("title"), true}};
    EXPECT_EQ(titles(context, request), expected);
    // A pending change of one record makes the context sort in memory.
    context.fetch(request).at(3)->setValue(QStringLiteral("notes"), QStringLiteral("touched"));
    // The change was to the notes and not to the title, so the expected order stays as it was.
    EXPECT_EQ(titles(context, request), expected);

    // The faults this order mends, spelled out.
    const QStringList order = titles(context, request);
    // Compares positions in the fetched list. indexOf gives -1 for a title that is not there, so
    // both names must come from kNames.
    auto before = [&](const char *a, const char *b) {
        return order.indexOf(QString::fromUtf8(a)) < order.indexOf(QString::fromUtf8(b));
    };
    EXPECT_TRUE(before("file-1.pdf", "file2.pdf"));
    EXPECT_TRUE(before("file2.pdf", "file10.pdf"));
    EXPECT_TRUE(before("x 2", "x10"));
    // The hyphen counts as punctuation and not as a minus sign.
    EXPECT_TRUE(before("x-1", "x2"));
    EXPECT_TRUE(before("Rechnung 2024-9", "Rechnung 2024-10"));
}

// Runs over all ordered pairs, a name with itself included, so equality and both directions are
// checked.
TEST_F(NaturalSortTest, KeysOrderPairsAsIcuDoes)
{
    for (const char *a : kNames) {
        for (const char *b : kNames) {
            const QString x = QString::fromUtf8(a), y = QString::fromUtf8(b);
            const int icu = icuCompare(x, y);
            const QByteArray kx = qmNaturalSortKey(x), ky = qmNaturalSortKey(y);
            // Keys compare byte by byte. Both results are brought to -1, 0 or 1 first, because
            // only their signs have to agree.
            const int ours = kx < ky ? -1 : (ky < kx ? 1 : 0);
            EXPECT_EQ(ours, icu < 0 ? -1 : (icu > 0 ? 1 : 0)) << a << " / " << b;
        }
    }
}

// Stored keys are compared byte for byte with keys made elsewhere and earlier, so every key must be the
// collator's own, whichever way it is built.
TEST_F(NaturalSortTest, KeysAreTheCollatorsBytes)
{
    // The reference key covers the first 120 UTF-16 units only. The keys under test must stop at
    // the same place, even inside a run of digits.
    auto icuKey = [&](const QString &t) {
        const QStringView cut = QStringView(t).left(120);
        const auto *units = reinterpret_cast<const UChar *>(cut.utf16());
        // Without a buffer the call only returns the length needed, terminating zero included; the
        // second call then fills exactly that many bytes.
        const int32_t n = ucol_getSortKey(collator.get(), units, int32_t(cut.size()), nullptr, 0);
        QByteArray key(n, Qt::Uninitialized);
        ucol_getSortKey(
            collator.get(), units, int32_t(cut.size()), reinterpret_cast<uint8_t *>(key.data()), n);
        key.chop(1); // the terminating zero
        return key;
    };
    QStringList texts;
    for (const char *n : kNames)
        texts << QString::fromUtf8(n);
    // The numbers run from a lone zero and leading zeros up to thirty digits, which no 64-bit
    // integer holds.
    for (const char *n : { "Invoice 5", "RE-2024-0001", "note 12", "0", "00", "000123", "73", "74", "10233",
             "10234", "1042489", "1042490", "9999999", "10000000", "100000000000000", "1200000000000000001",
             "123456789012345678901234567890", "a\tb\r\nc", "~!@#$%^&*()_+{}|:\"<>?`-=[]\\;',./" })
        texts << QString::fromLatin1(n);
    // 130 sevens lose ten to the cut, "x" with 125 zeros keeps 119 of them, and the last number,
    // 62 digits long, stays whole.
    texts << QStringLiteral("7").repeated(130) << QStringLiteral("x") + QStringLiteral("0").repeated(125)
          << QStringLiteral("5") + QStringLiteral("0").repeated(60) + QStringLiteral("1");
    // Random ASCII with many digit runs, and some texts with one character past ASCII.
    QRandomGenerator rng(7);
    const QString digits = QStringLiteral("0123456789");
    for (int i = 0; i < 20000; ++i) {
        QString t;
        // Lengths go from 0 to 139, so empty texts and texts longer than the cut both occur.
        const int length = int(rng.bounded(140));
        for (int j = 0; j < length; ++j) {
            const quint32 pick = rng.bounded(10);
            // Four picks in ten give a digit, and pick 0 gives '0' itself, which makes leading and
            // inner zeros frequent. The other picks take any of the 128 ASCII codes, control
            // characters and NUL included.
            if (pick < 4)
                t += digits[int(rng.bounded(pick == 0 ? 1 : 10))];
            else
                t += QChar(char16_t(rng.bounded(128)));
        }
        // An empty text has no position to replace and is left alone.
        if (i % 10 == 0 && !t.isEmpty())
            t[int(rng.bounded(quint32(t.size())))] = QChar(u'\u00e4');
        texts << t;
    }
    // ASSERT stops at the first difference instead of reporting thousands, and hex makes the
    // differing byte visible.
    for (const QString &t : std::as_const(texts))
        ASSERT_EQ(qmNaturalSortKey(t).toHex(' '), icuKey(t).toHex(' ')) << t.toStdString();
}

TEST_F(NaturalSortTest, KeysOfAnOlderStoreAreRebuiltOnOpen)
{
    {
        QmManagedObjectContext writer(store);
        for (const char *n : {"file10.pdf", "file-1.pdf", "file2.pdf"})
            writer.insertObject(QStringLiteral("DocumentSchema"))->setValue(QStringLiteral("title"), QString::fromLatin1(n));
        ASSERT_TRUE(writer.save());
    }
    // The writer has ended with its block; the store goes too before a direct connection edits the
    // file.
    store.reset();
    // Keys of another format (as an earlier version or another collator version wrote them).
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(folder.filePath(QStringLiteral("sort.sqlite"))).constData(), &db), SQLITE_OK);
    // CAST turns the row id into its digits as bytes, so id 3 becomes 0x33. With 0x01 on
    // "file10.pdf", the planted keys would sort it before "file2.pdf". The last statement has no
    // WHERE and changes each value in store_info.
    ASSERT_EQ(sqlite3_exec(db, "UPDATE records SET title__s = CAST(_id AS BLOB) WHERE title = 'file2.pdf'; "
                               "UPDATE records SET title__s = x'01' WHERE title = 'file10.pdf'; "
                               "UPDATE store_info SET value = 'old'",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    store = QmObjectStore::open(folder.filePath(QStringLiteral("sort.sqlite")), makeTestModel());
    QmManagedObjectContext context(store);
    QmFetchRequest request(QStringLiteral("DocumentSchema"));
    request.sortDescriptors = {{QStringLiteral("title"), true}};
    // This order can only come from new keys, since the planted ones put "file10.pdf" ahead of
    // "file2.pdf".
    EXPECT_EQ(titles(context, request),
              (QStringList{QStringLiteral("file-1.pdf"), QStringLiteral("file2.pdf"), QStringLiteral("file10.pdf")}));
}

} // namespace
