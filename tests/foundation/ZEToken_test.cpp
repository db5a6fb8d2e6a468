/*
 * Checks tokens, the placeholders of a text template, from stored form to finished text. A
 * template is a list of literal strings and tokens; qmBelvoraDataUnserialize reads it from Base64
 * text, stringForObject fills it with the values of a ZETokenMapSource, and filePathForObject does
 * the same but returns a relative path. Archives are also built by hand with libplist to feed in
 * damaged or foreign ones. Results depend on process-wide state (default locale, log hub, library
 * hook, formatters), so the fixture or the test itself puts it back.
 */
#include "foundation/ZEToken.h"

#include "foundation/Decimal.h"
#include "foundation/QmLibraryProvider.h"
#include "foundation/QmLogger.h"

#include <QLocale>
#include <QMutex>

#include <plist/plist.h>

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{

QVariant dec(const char *text)
{
    return QVariant::fromValue(Decimal::fromString(QString::fromLatin1(text)));
}

// A document as the model layer will offer it.
QVariantMap document()
{
    // Each amount has an original and a normalized value that differ, so a result shows which one
    // was read: gross is 1234.99 or 1300.5. The two blanks in the title and the unsorted tags are
    // there to be tidied by the rendering.
    return {
        { QStringLiteral("date"), QDateTime(QDate(2024, 12, 24), QTime(15, 30)) },
        { QStringLiteral("name"), QStringLiteral("RE-2024-17") },
        { QStringLiteral("title"), QStringLiteral("Office  chairs") },
        { QStringLiteral("uid"), QStringLiteral("08105834d80b4c6c9cf5027b6cd4027e") },
        { QStringLiteral("currencyCode"), QStringLiteral("EUR") },
        { QStringLiteral("qmGross"), dec("1234.99") },
        { QStringLiteral("amountNormalized"), dec("1300.5") },
        { QStringLiteral("qmReadNet"), dec("1037.81") },
        { QStringLiteral("qmNetNormalized"), dec("1092.86") },
        { QStringLiteral("qmReadTax"), dec("197.18") },
        { QStringLiteral("taxNormalized"), dec("207.64") },
        { QStringLiteral("qmContactTitle"), QStringLiteral("ACME GmbH") },
        { QStringLiteral("qmCategoryTitle"), QStringLiteral("Furniture") },
        { QStringLiteral("qmTags"),
            QStringList { QStringLiteral("beta"), QStringLiteral("Alpha"), QStringLiteral("gamma") } },
        { QStringLiteral("counter"), qint64(42) },
    };
}

// Builds a token through ZEToken::make, which picks the class by its name. Without an option it
// passes a null string, not an empty one, and a null option means that none is chosen.
ZETokenPtr token(const char *cls, const char *key, const char *option = nullptr)
{
    return ZEToken::make(QString::fromLatin1(cls), QStringLiteral("T"), QString::fromLatin1(key),
        option ? QString::fromLatin1(option) : QString());
}

// Keeps only warnings, so a test can demand that a good template logs none. The tests read the
// list without the lock, after the calls that log have returned.
class LogCapture : public QmLogHandler
{
public:
    LogCapture() = default;
    void log(QmLogLevel level, const char *, const char *, qint64, const QString &, const QString &message,
        const QVariant &) override
    {
        QMutexLocker locker(&lock);
        if (level == QmLogLevel_warning)
            warnings.append(message);
    }
    QMutex lock;
    QStringList warnings;
};

// CHF differs from the EUR that is used without a library, so a test can tell which source was
// asked. Keys other than sReferenceCounter give an invalid variant.
class FakeLibrary : public QmLibraryProvider
{
public:
    QString currency() const override { return QStringLiteral("CHF"); }
    QVariant sharedSetting(const QString &key) const override
    {
        return key == u"sReferenceCounter" ? QVariant(qint64(77)) : QVariant();
    }
};

class ZETokenTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A default-constructed QLocale is a copy of the current default, so this has to run
        // before setDefault.
        saved = QLocale();
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        QmLogHub::shared().addHandler(capture);
    }
    void TearDown() override
    {
        // gtest calls TearDown also after a failed ASSERT. The empty hook below removes a library
        // that a test has installed.
        QmLogHub::shared().removeHandler(capture);
        QLocale::setDefault(saved);
        qmSetLibraryProviderHook({});
    }
    QLocale saved;
    std::shared_ptr<LogCapture> capture = std::make_shared<LogCapture>();
    ZETokenMapSource doc { document() };
};

// Reads an archive with libplist so that tests can build damaged or foreign ones.
QString storedFromPlist(plist_t top)
{
    // libplist allocates the bytes, so they are copied into data before being freed with its own
    // function. Freeing top releases the whole tree below it: the function takes ownership of its
    // argument.
    char *bytes = nullptr;
    uint32_t length = 0;
    plist_to_bin(top, &bytes, &length);
    QByteArray data(bytes, length);
    plist_to_bin_free(bytes);
    plist_free(top);
    return QString::fromLatin1(data.toBase64());
}

// Makes the class entry of a keyed archive: the name, and a chain of classes that here holds only
// this name. The caller owns the result until it is put into a tree.
plist_t classDict(const char *name)
{
    plist_t cls = plist_new_dict();
    plist_dict_set_item(cls, "$classname", plist_new_string(name));
    plist_t chain = plist_new_array();
    plist_array_append_item(chain, plist_new_string(name));
    plist_dict_set_item(cls, "$classes", chain);
    return cls;
}

// An archive of one array holding one object of class `cls` with the given members.
QString archiveWith(
    const char *cls, const QList<QPair<const char *, const char *>> &members, bool cyclic = false)
{
    // References in a keyed archive are indexes into $objects, so the order of the appends has to
    // match the numbers used: 0 is $null, 1 the array, 2 its class, 3 the object, 4 the object's
    // class, and the members follow from 5.
    plist_t objects = plist_new_array();
    plist_array_append_item(objects, plist_new_string("$null"));
    plist_t array = plist_new_dict(); // 1
    plist_t refs = plist_new_array();
    // In the cyclic form the array's only element is index 1, the array itself.
    plist_array_append_item(refs, plist_new_uid(cyclic ? 1 : 3));
    plist_dict_set_item(array, "NS.objects", refs);
    plist_dict_set_item(array, "$class", plist_new_uid(2));
    plist_array_append_item(objects, array);
    plist_array_append_item(objects, classDict("NSArray")); // 2
    plist_t obj = plist_new_dict(); // 3
    plist_dict_set_item(obj, "$class", plist_new_uid(4));
    plist_array_append_item(objects, obj);
    plist_array_append_item(objects, classDict(cls)); // 4
    uint64_t next = 5;
    for (const auto &[key, value] : members) {
        // The reference is written before its target: next is 5 for the first member, whose string
        // is then appended as entry 5. One append per step keeps them together.
        plist_dict_set_item(obj, key, plist_new_uid(next++));
        plist_array_append_item(objects, plist_new_string(value));
    }
    plist_t top = plist_new_dict();
    plist_dict_set_item(top, "$archiver", plist_new_string("NSKeyedArchiver"));
    plist_dict_set_item(top, "$version", plist_new_uint(100000));
    plist_t topRef = plist_new_dict();
    plist_dict_set_item(topRef, "root", plist_new_uid(1));
    plist_dict_set_item(top, "$top", topRef);
    plist_dict_set_item(top, "$objects", objects);
    return storedFromPlist(top);
}

} // namespace

// Each row is a template and the text it gives for the shared document. A counter option is a
// minimum width: 5 makes 42 into 00042, 1 leaves 42, and 11 pads nothing. The short uid is its
// last six characters. A missing value leaves the literals around it standing here, so "-" and the
// name give "-RE-2024-17".
TEST_F(ZETokenTest, RenderingTable)
{
    // Runs of blanks, tabs and line breaks shrink to one blank and the ends are trimmed; if
    // nothing is left, the result is null, as for the empty template.
    struct Case {
        ZETemplate templ;
        const char *expected; // nullptr: renders nothing
    } cases[] = {
        { { token("ZETokenDate", "date") }, "2024-12-24" },
        { { token("ZETokenDate", "date", "iso") }, "2024-12-24" },
        { { token("ZETokenDate", "date", "year"), QStringLiteral("/Q"),
              token("ZETokenDate", "date", "quarter") },
            "2024/Q04" },
        { { token("ZETokenDate", "date", "month"), QStringLiteral("-"), token("ZETokenDate", "date", "day") },
            "12-24" },
        { { token("ZETokenDate", "date", "weekday") }, "Tuesday" },
        { { token("ZEToken", "contact") }, "ACME GmbH" },
        { { token("ZEToken", "contact.title"), QStringLiteral(" / "), token("ZEToken", "category") },
            "ACME GmbH / Furniture" },
        { { token("ZEToken", "name"), QStringLiteral(" "), token("ZEToken", "title") },
            "RE-2024-17 Office chairs" },
        { { token("ZETokenAmount", "gross") }, "1,300.50" },
        { { token("ZETokenAmount", "gross", "original") }, "1,234.99" },
        { { token("ZETokenAmount", "gross", "originalFloor") }, "1234" },
        { { token("ZETokenAmount", "gross", "normalizedFloor") }, "1300" },
        { { token("ZETokenNet", "qmNet", "original"), QStringLiteral(" + "),
              token("ZETokenTax", "tax", "original") },
            "1,037.81 + 197.18" },
        { { token("ZETokenNet", "qmNet"), QStringLiteral(" + "), token("ZETokenTax", "tax") },
            "1,092.86 + 207.64" },
        { { token("ZETokenUID", "uid", "short") }, "d4027e" },
        { { token("ZETokenUID", "uid", "long") }, "08105834d80b4c6c9cf5027b6cd4027e" },
        { { token("ZETokenUID", "uid") }, "08105834d80b4c6c9cf5027b6cd4027e" },
        { { token("ZETokenCounter", "counter", "5") }, "00042" },
        { { token("ZETokenCounter", "counter", "1") }, "42" },
        { { token("ZETokenCounter", "counter", "11") }, "42" },
        { { token("ZETokenCounter", "counter") }, "42" },
        { { token("ZETokenTags", "tags") }, "Alpha beta gamma" },
        { { token("ZETokenCurrency", "currencyCode", "default") }, "EUR" },
        { { token("ZETokenCurrency", "currencyCode", "currency") }, "Euro" },
        { { token("ZETokenCurrency", "currencyCode", "currencySymbol") }, "€" },
        { { QStringLiteral("  Invoice\n\t"), token("ZEToken", "name"), QStringLiteral("   ") },
            "Invoice RE-2024-17" },
        { { QStringLiteral("  "), token("ZEToken", "missing"), QStringLiteral(" \n ") }, nullptr },
        { { token("ZEToken", "missing"), QStringLiteral("-"), token("ZEToken", "name") }, "-RE-2024-17" },
        { {}, nullptr },
    };
    for (const Case &c : cases) {
        const QString rendered = ZEToken::stringForObject(doc, c.templ);
        if (!c.expected)
            EXPECT_TRUE(rendered.isNull()) << rendered.toStdString();
        else
            EXPECT_EQ(rendered, QString::fromUtf8(c.expected));
    }
    // The amount token with originalFloor cuts the cents: 119.99 -> 119.
    const ZETokenMapSource small(QVariantMap { { QStringLiteral("qmGross"), dec("119.99") } });
    EXPECT_EQ(
        ZEToken::stringForObject(small, ZETemplate { token("ZETokenAmount", "gross", "originalFloor") }),
        QStringLiteral("119"));
}

// A template from another device must never name a path outside the destination folder.
TEST_F(ZETokenTest, FilePathsStayRelativeAndClean)
{
    // 300 characters exceed the limit for one path component, which counts bytes: 150 times é is
    // 300 bytes too and is cut to 100 characters, that is 200 bytes.
    const QString longName(300, u'x');
    // A slash separates folders only in the template's literals; in a value it becomes a hyphen.
    // So "RE 1/2" stays one name, "RE 1-2", and the value "../../etc/passwd" becomes the single
    // name "..-..-etc-passwd". Parts that are empty, "." or ".." are dropped, and a backslash in a
    // literal separates like a slash. Control characters, the marks :*?"<>| and the direction
    // override U+202E turn into hyphens.
    struct Case {
        ZETemplate templ;
        QVariantMap values;
        QString expected; // null: nothing
    } cases[] = {
        { { QStringLiteral("Archive/"), token("ZETokenDate", "date", "year"), QStringLiteral("/"),
              token("ZEToken", "name") },
            { { QStringLiteral("date"), QDate(2024, 3, 1) },
                { QStringLiteral("name"), QStringLiteral("RE 1/2") } },
            QStringLiteral("Archive/2024/RE 1-2") },
        { { QStringLiteral("../../"), token("ZEToken", "name") },
            { { QStringLiteral("name"), QStringLiteral("x") } }, QStringLiteral("x") },
        { { QStringLiteral("/etc/"), token("ZEToken", "name") },
            { { QStringLiteral("name"), QStringLiteral("passwd") } }, QStringLiteral("etc/passwd") },
        { { token("ZEToken", "name") }, { { QStringLiteral("name"), QStringLiteral("../../etc/passwd") } },
            QStringLiteral("..-..-etc-passwd") },
        { { token("ZEToken", "name") }, { { QStringLiteral("name"), QStringLiteral("..") } }, QString() },
        { { QStringLiteral("a/./b//c/"), token("ZEToken", "name") },
            { { QStringLiteral("name"), QStringLiteral("d") } }, QStringLiteral("a/b/c/d") },
        { { QStringLiteral("..\\..\\win\\"), token("ZEToken", "name") },
            { { QStringLiteral("name"), QStringLiteral("e") } }, QStringLiteral("win/e") },
        { { QStringLiteral("a\x01\x7f/"), token("ZEToken", "name") },
            { { QStringLiteral("name"), QString::fromUtf8("n\0ul:l*?\"<>|", 12) } },
            QStringLiteral("a--/n-ul-l------") },
        { { token("ZEToken", "name"), QStringLiteral(".pdf") },
            { { QStringLiteral("name"), QString::fromUtf8("invoice\u202Efdp") } },
            QStringLiteral("invoice-fdp.pdf") },
        { { QStringLiteral(" / .. / . /") }, {}, QString() },
        { { token("ZEToken", "name") }, { { QStringLiteral("name"), longName } },
            QString(ZEToken::kMaxComponentBytes, u'x') },
        { { token("ZEToken", "name") }, { { QStringLiteral("name"), QString(150, QChar(0x00e9)) } },
            QString(100, QChar(0x00e9)) }, // two bytes each
    };
    for (const Case &c : cases) {
        const QString path = ZEToken::filePathForObject(ZETokenMapSource(c.values), c.templ);
        if (c.expected.isNull())
            EXPECT_TRUE(path.isNull()) << path.toStdString();
        else
            EXPECT_EQ(path, c.expected);
    }
}

TEST_F(ZETokenTest, StoredFormRoundTripsAndReadsOtherAlphabets)
{
    const QString stored = defaultTokensExport();
    ASSERT_FALSE(stored.isEmpty());
    EXPECT_FALSE(stored.contains(u'='));
    const std::optional<ZETemplate> templ = qmBelvoraDataUnserialize(stored);
    ASSERT_TRUE(templ);
    ASSERT_EQ(templ->size(), 5);
    // std::get throws if the piece is of the other kind, so these lines also check the order of
    // tokens and literals.
    const ZETokenPtr date = std::get<ZETokenPtr>(templ->at(0));
    EXPECT_EQ(date->className(), QStringLiteral("ZETokenDate"));
    EXPECT_EQ(date->key(), QStringLiteral("date"));
    EXPECT_EQ(date->option(), QStringLiteral("iso"));
    EXPECT_EQ(std::get<QString>(templ->at(1)), QStringLiteral("-"));
    EXPECT_EQ(std::get<ZETokenPtr>(templ->at(2))->option(), QString());
    // An empty string equals QString() as well, so the null needs its own check.
    EXPECT_TRUE(std::get<ZETokenPtr>(templ->at(2))->option().isNull());
    EXPECT_EQ(std::get<ZETokenPtr>(templ->at(4))->className(), QStringLiteral("ZETokenUID"));

    // The reference names the file; the uid only when nothing else does.
    const QString expected = QStringLiteral("2024-12-24-ACME GmbH-RE-2024-17");
    EXPECT_EQ(ZEToken::stringForObject(doc, stored), expected);
    // URL-safe alphabet and "=" padding read the same.
    QString urlSafe = stored;
    urlSafe.replace(u'+', u'-').replace(u'/', u'_');
    EXPECT_EQ(ZEToken::stringForObject(doc, urlSafe), expected);
    QString padded = stored;
    // Base64 text comes in groups of four characters; the stored form leaves out the = that would
    // fill the last one.
    while (padded.size() % 4)
        padded += u'=';
    EXPECT_EQ(ZEToken::stringForObject(doc, padded), expected);

    for (const QString &s : { defaultTokensPDFTopLeft(), defaultTokensPDFTopRight(),
             defaultTokensPDFBottomLeft(), defaultTokensPDFBottomRight(), defaultTokensBankReason(),
             defaultTokensReference(), tokenTemplate(QStringLiteral("Notes"), QStringLiteral("notes")) })
        EXPECT_TRUE(qmBelvoraDataUnserialize(s).has_value());
    EXPECT_EQ(ZEToken::stringForObject(doc, defaultTokensReference()), QStringLiteral("42"));
    EXPECT_EQ(ZEToken::stringForObject(doc, defaultTokensPDFBottomRight()), QStringLiteral("1,300.50"));
    // The capture holds the warnings of the whole test, so none of the reads above may log.
    EXPECT_TRUE(capture->warnings.isEmpty()) << capture->warnings.join(u'\n').toStdString();
}

TEST_F(ZETokenTest, OldAndDamagedArchives)
{
    // Without a title "Test"; the old key sender.title reads as contact.title.
    const std::optional<ZETemplate> old
        = qmBelvoraDataUnserialize(archiveWith("ZEToken", { { "key", "sender.title" } }));
    ASSERT_TRUE(old);
    const ZETokenPtr t = std::get<ZETokenPtr>(old->at(0));
    EXPECT_EQ(t->title(), QStringLiteral("Test"));
    EXPECT_EQ(t->key(), QStringLiteral("contact.title"));
    EXPECT_EQ(ZEToken::stringForObject(doc, *old), QStringLiteral("ACME GmbH"));
    EXPECT_TRUE(capture->warnings.isEmpty());

    // Not Base64 at all: none, and nothing logged.
    EXPECT_FALSE(qmBelvoraDataUnserialize(QStringLiteral("***")));
    EXPECT_FALSE(qmBelvoraDataUnserialize(QString()));
    EXPECT_TRUE(ZEToken::stringForObject(doc, QStringLiteral("***")).isNull());
    EXPECT_TRUE(capture->warnings.isEmpty());

    // Readable Base64 that is no archive, a class outside the allow-list, a cycle: logged, none.
    for (const QString &bad : { QStringLiteral("aGVsbG8gd29ybGQ"),
             archiveWith("NSURL", { { "NS.relative", "/etc" } }), archiveWith("ZEToken", {}, true) }) {
        // Cleared in each round, so that exactly one warning belongs to this archive. The third
        // archive contains itself, and a reader that followed it blindly would not end.
        capture->warnings.clear();
        EXPECT_FALSE(qmBelvoraDataUnserialize(bad));
        ASSERT_EQ(capture->warnings.size(), 1);
        EXPECT_TRUE(
            capture->warnings.first().startsWith(QStringLiteral("Error unserializing belvora data: ")));
    }
}

TEST_F(ZETokenTest, OptionsMenusAndDisplayStrings)
{
    // Option titles carry a sample, for a date the current one, so the expected year is computed
    // and not written down.
    ZETokenDate date(QStringLiteral("Date"), QStringLiteral("date"));
    const QList<ZETokenOption> options = date.options();
    ASSERT_EQ(options.size(), 8);
    EXPECT_EQ(options[0].id, QStringLiteral("iso"));
    EXPECT_EQ(options[2].title, QStringLiteral("Year: %1").arg(QDate::currentDate().year()));
    EXPECT_TRUE(date.hasMenu());
    EXPECT_EQ(date.displayString(), QStringLiteral("Date"));
    date.setOption(QStringLiteral("iso"));
    EXPECT_EQ(date.displayString(), QStringLiteral("Date")); // the first option shows no suffix
    date.setOption(QStringLiteral("year"));
    EXPECT_EQ(date.displayString(), QStringLiteral("Date (%1)").arg(options[2].title));

    EXPECT_FALSE(ZEToken(QStringLiteral("Title"), QStringLiteral("title")).hasMenu());
    EXPECT_FALSE(ZETokenTags(QStringLiteral("Tags"), QStringLiteral("tags")).hasMenu());
    EXPECT_EQ(ZETokenUID(QStringLiteral("U"), QStringLiteral("uid")).options()[1].title,
        QStringLiteral("Short: d4027e"));
    EXPECT_EQ(ZETokenCounter(QStringLiteral("C"), QStringLiteral("counter")).options().size(), 10);
    EXPECT_EQ(ZEToken(QStringLiteral("Title"), QStringLiteral("title")).description(),
        QStringLiteral("<#Title key=title>"));

    // The amount options name the library's currency: EUR without a library, the library's own with one.
    ZETokenAmount amount(QStringLiteral("Amount"), QStringLiteral("gross"));
    EXPECT_EQ(amount.options()[0].title, QStringLiteral("EUR"));
    // The currency is looked up on each call: the same token, made before the hook was set, now
    // shows CHF. TearDown takes the hook away again.
    qmSetLibraryProviderHook([] { return std::make_shared<FakeLibrary>(); });
    EXPECT_EQ(amount.options()[0].title, QStringLiteral("CHF"));
    EXPECT_EQ(amount.options()[2].title, QStringLiteral("Original (without cents, CHF)"));
    EXPECT_EQ(
        ZETokenCounter(QStringLiteral("C"), QStringLiteral("counter")).sampleString(), QStringLiteral("77"));

    // Copies are deep.
    const ZETemplate templ { std::make_shared<ZETokenDate>(QStringLiteral("Date"), QStringLiteral("date")) };
    // A template holds shared pointers, so a plain copy would share its tokens and setOption on
    // one would change both. The copy also has to keep the derived class, which className() shows.
    const ZETemplate copied = ZEToken::copy(templ);
    std::get<ZETokenPtr>(copied[0])->setOption(QStringLiteral("year"));
    EXPECT_TRUE(std::get<ZETokenPtr>(templ[0])->option().isNull());
    EXPECT_EQ(std::get<ZETokenPtr>(copied[0])->className(), QStringLiteral("ZETokenDate"));
}

TEST_F(ZETokenTest, Previews)
{
    // The literal has 17 characters, its last blank included, and the short uid adds 6. The blank
    // is kept because text follows it.
    const QString stored = qmBelvoraDataSerialize({ QStringLiteral("Folder/../Second "),
        std::make_shared<ZETokenUID>(QStringLiteral("U"), QStringLiteral("uid"), QStringLiteral("short")) });
    const QString preview = ZEToken::previewString(stored); // the sample uid is a new one each time
    EXPECT_TRUE(preview.startsWith(QStringLiteral("Folder/../Second "))) << preview.toStdString();
    EXPECT_EQ(preview.size(), 17 + 6);
    // In a path the ".." is dropped and does not climb, so Folder stays in front of Second.
    const QString path = ZEToken::previewFilePath(stored);
    EXPECT_TRUE(path.startsWith(QStringLiteral("Folder/Second "))) << path.toStdString();
    EXPECT_TRUE(path.endsWith(QStringLiteral(".pdf")));
    EXPECT_EQ(ZEToken::previewFilePath(qmBelvoraDataSerialize({ QStringLiteral(" ") })), QString());
    EXPECT_TRUE(ZEToken::previewString(QStringLiteral("***")).isNull());
    EXPECT_EQ(ZEToken::previewString(ZETemplate { QStringLiteral("Ref "), token("ZEToken", "name") }),
        QStringLiteral("Ref 123"));
}

// Stored templates come from other devices: a damaged or cut archive gives none or some template,
// never a crash.
TEST_F(ZETokenTest, EveryDamagedByteIsSurvived)
{
    const QByteArray archive
        = QByteArray::fromBase64(defaultTokensExport().toLatin1() + "==", QByteArray::Base64Encoding);
    ASSERT_GT(archive.size(), 100);
    int readable = 0;
    for (qsizetype i = 0; i < archive.size(); ++i) {
        // XOR with these values flips the lowest bit, the highest bit or all eight, so each run
        // differs from the good archive in exactly one byte: 0x41 becomes 0x40, 0xC1 or 0xBE.
        for (const char delta : { char(1), char(0x80), char(0xff) }) {
            QByteArray damaged = archive;
            damaged[i] = char(damaged[i] ^ delta);
            const std::optional<ZETemplate> templ
                = qmBelvoraDataUnserialize(QString::fromLatin1(damaged.toBase64()));
            // Either answer is fine for a damaged archive; what comes back is rendered both ways
            // only to show that it does not crash, and the texts are thrown away.
            if (templ) {
                ++readable;
                (void)ZEToken::stringForObject(doc, *templ);
                (void)ZEToken::filePathForObject(doc, *templ);
            }
        }
    }
    // A binary property list ends with the trailer that tells where its objects are, so every
    // shortened archive, from 0 bytes to one byte less than the whole, has to be refused.
    for (qsizetype length = 0; length < archive.size(); ++length)
        EXPECT_FALSE(qmBelvoraDataUnserialize(QString::fromLatin1(archive.left(length).toBase64())))
            << length;
    // Keeps the loops above from passing only because every damaged archive was refused, which
    // would leave the rendering untried.
    EXPECT_GT(readable, 0); // changed texts still read
    capture->warnings.clear();
}

TEST_F(ZETokenTest, DateFormsFollowTheInstalledFormatters)
{
    const ZETokenMapSource today(QVariantMap { { QStringLiteral("date"), QDateTime::currentDateTime() } });
    EXPECT_EQ(ZEToken::stringForObject(today, ZETemplate { token("ZETokenDate", "date", "relative") }),
        QStringLiteral("Today"));
    EXPECT_EQ(ZEToken::stringForObject(doc, ZETemplate { token("ZETokenDate", "date", "short") }),
        QStringLiteral("12/24/24"));

    // TearDown does not restore the formatters, so this copy is put back at the end; otherwise
    // later tests would render with the two lambdas below.
    ZETokenFormatters saved = ZETokenFormatters::shared();
    ZETokenFormatters::shared().shortDate
        = [](const QDateTime &d) { return d.toString(QStringLiteral("d/M")); };
    ZETokenFormatters::shared().amount
        = [](const Decimal &d) { return QStringLiteral("[%1]").arg(d.toString()); };
    EXPECT_EQ(ZEToken::stringForObject(doc, ZETemplate { token("ZETokenDate", "date", "short") }),
        QStringLiteral("24/12"));
    EXPECT_EQ(ZEToken::stringForObject(doc, ZETemplate { token("ZETokenAmount", "gross", "original") }),
        QStringLiteral("[1234.99]"));
    // A file name never takes the "/" of a date form as a folder.
    EXPECT_EQ(ZEToken::filePathForObject(doc, ZETemplate { token("ZETokenDate", "date", "short") }),
        QStringLiteral("24-12"));
    ZETokenFormatters::shared() = saved;
}

// Exported file names of the default template: no empty segment where a value is missing, and the
// record's internal uid only when it has neither reference nor title.
TEST_F(ZETokenTest, DefaultFileNamesLeaveNoEmptySegmentAndNameTheDocument)
{
    const QString stored = defaultTokensExport();
    const QDateTime day(QDate(2026, 12, 1), QTime(12, 0));
    const QString uid = QStringLiteral("08105834d80b4c6c9cf5027bphwbm");
    // The name ends in the first value present of reference, title and short uid: with "RE-7" and
    // "Printer paper" it ends in RE-7, with the title alone in Printer paper. An absent contact
    // takes its hyphen with it, so only one hyphen follows the date.
    struct Case {
        const char *contact, *reference, *title, *expected;
    } cases[] = {
        { "", "", "", "2026-12-01-bphwbm" },
        { "", "", "Printer paper", "2026-12-01-Printer paper" },
        { "", "RE-7", "Printer paper", "2026-12-01-RE-7" },
        { "Shop", "", "", "2026-12-01-Shop-bphwbm" },
        { "Shop", "", "Rent", "2026-12-01-Shop-Rent" },
        { "Shop", "A/B", "", "2026-12-01-Shop-A-B" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expected);
        QVariantMap values { { QStringLiteral("date"), day }, { QStringLiteral("uid"), uid } };
        // An empty column stands for a missing value: the key is left out of the map, not set to
        // an empty string.
        if (*c.contact)
            values.insert(QStringLiteral("qmContactTitle"), QString::fromUtf8(c.contact));
        if (*c.reference)
            values.insert(QStringLiteral("name"), QString::fromUtf8(c.reference));
        if (*c.title)
            values.insert(QStringLiteral("title"), QString::fromUtf8(c.title));
        EXPECT_EQ(ZEToken::filePathForObject(ZETokenMapSource(values), stored), QString::fromUtf8(c.expected));
    }
    // A template of the user's own: separators between values only, a folder's name kept whole.
    const ZETemplate own { token("ZEToken", "contact"), QStringLiteral(" - "), token("ZEToken", "name"),
        QStringLiteral("/"), token("ZETokenDate", "date", "iso"), QStringLiteral("_"), token("ZEToken", "title") };
    // With only a date, the first folder has nothing but " - " and disappears, and the "_" before
    // the absent title goes too.
    EXPECT_EQ(ZEToken::filePathForObject(ZETokenMapSource({ { QStringLiteral("date"), day } }), own),
        QStringLiteral("2026-12-01"));
    // The contact is there but the name is not, so " - " is dropped and the folder is just Shop,
    // while "_" stands between two values and stays.
    EXPECT_EQ(ZEToken::filePathForObject(
                  ZETokenMapSource({ { QStringLiteral("date"), day }, { QStringLiteral("qmContactTitle"), QStringLiteral("Shop") },
                      { QStringLiteral("title"), QStringLiteral("Rent") } }),
                  own),
        QStringLiteral("Shop/2026-12-01_Rent"));
}
