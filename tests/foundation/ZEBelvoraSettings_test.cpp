/*
 * Checks the settings store that keeps its values in a property list, along with the reading of
 * serialized templates. The store starts from given defaults, lays the file's values over them,
 * and tracks changes until they are written by synchronize(), setValueAndSynchronize() or its
 * destructor. The first tests follow that cycle with and without a file. The last two feed
 * systematically damaged data to the readers, where giving up cleanly is the expected result.
 */
#include "foundation/ZEBelvoraSettings.h"

#include "LogCapture.h"
#include "TestSupport.h"
#include "foundation/QmPropertyList.h"
#include "foundation/ZEToken.h"

#include <QDateTime>
#include <QFile>
#include <QUrl>

#include <gtest/gtest.h>

namespace
{
// Uses EXPECT because ASSERT cannot be used in a function that returns a value. A file that does
// not open is reported as a failure, and the test goes on with empty bytes.
QByteArray fixture(const QString &name)
{
    QFile file(testsupport::fixturePath(QStringLiteral("settings/") + name));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
    return file.readAll();
}

// The file is closed when the function returns, so the bytes are on disk before the caller opens
// the path.
QString writeFile(const testsupport::TempFolder &tmp, const QString &name, const QByteArray &bytes)
{
    const QString path = tmp.filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return path;
}
} // namespace

TEST(LegacySettings, ReadsXMLAndBinaryAlikeOverTheDefaults)
{
    testsupport::TempFolder tmp;
    // currency is also in the files with another value and onlyDefault is not, so the two show
    // both precedence and fallback.
    const QVariantMap defaults = { { "currency", "USD" }, { "onlyDefault", qint64(3) } };
    for (const QString name : { "Settings-binary.plist", "Settings-xml.plist" }) {
        const QString path = writeFile(tmp, name, fixture(name));
        const ZEBelvoraSettings byPath(path, defaults);
        const ZEBelvoraSettings byURL(QVariant(QUrl::fromLocalFile(path)), defaults);
        for (const ZEBelvoraSettings *store : { &byPath, &byURL }) {
            EXPECT_TRUE(store->isLoaded()) << name.toStdString();
            EXPECT_EQ(store->value("currency").toString(), "EUR") << "the file's value over the default";
            EXPECT_EQ(store->value("onlyDefault").toLongLong(), 3);
            EXPECT_EQ(store->value("counter").toLongLong(), 41);
            EXPECT_EQ(store->value("revisionSafe"), QVariant(true));
            EXPECT_DOUBLE_EQ(store->value("rate").toDouble(), 7.5);
            EXPECT_EQ(store->value("columns").toList().size(), 2);
            EXPECT_EQ(store->value("blob").toByteArray(), QByteArray("\x00\x01\x02", 3));
            // Converted to UTC first, as the local time zone could otherwise shift the date by a
            // day.
            EXPECT_EQ(store->value("created").toDateTime().toUTC().date(), QDate(2019, 5, 1));
        }
        EXPECT_EQ(byPath.data(), byURL.data()) << "a path and a file URL of one file read the same";
    }
}

TEST(LegacySettings, WritesOnlyRealChangesAndRemovesOnNone)
{
    testsupport::TempFolder tmp;
    const QString path = tmp.filePath("Settings.plist");
    ZEBelvoraSettings store(path, { { "currency", "USD" }, { "pages", qint64(3) } });
    EXPECT_FALSE(store.isLoaded()) << "no file yet: the defaults";
    EXPECT_EQ(store.value("currency").toString(), "USD");
    QStringList heard;
    // The observer is called twice for each change, with true before it and false after it.
    store.setObserver([&](const QString &key, bool before) { heard << (before ? "will:" : "did:") + key; });
    store.setValue("currency", QStringLiteral("USD"));
    EXPECT_TRUE(heard.isEmpty()) << "an equal value tells nobody";
    EXPECT_FALSE(store.isDirty());
    // Defaults alone do not count as a change, so no file is created for them.
    store.synchronize();
    EXPECT_FALSE(QFile::exists(path)) << "nothing to write";
    store.setValue("currency", QStringLiteral("CHF"));
    EXPECT_EQ(heard, QStringList({ "will:currency", "did:currency" }));
    EXPECT_TRUE(store.isDirty());
    // An invalid variant removes the key. The default does not reappear, so the defaults act as
    // starting content and not as something to fall back on later.
    store.setValue("pages", QVariant());
    EXPECT_FALSE(store.value("pages").isValid()) << "removed, though the defaults had it";
    EXPECT_TRUE(store.synchronize());
    EXPECT_FALSE(store.isDirty());
    // Read back with the plain property list reader, so the file itself is checked and not the
    // store's memory.
    const QVariantMap written = qmPropertyListRead(path).toMap();
    EXPECT_EQ(written.value("currency").toString(), "CHF");
    EXPECT_FALSE(written.contains("pages"));
    store.setValueAndSynchronize("counter", qint64(7));
    EXPECT_EQ(qmPropertyListRead(path).toMap().value("counter").toLongLong(), 7) << "written at once";
    {
        // The block ends before the file is read because the write happens when this store is
        // destroyed; synchronize() is not called.
        ZEBelvoraSettings pending(path);
        pending.setValue("counter", qint64(8));
    }
    EXPECT_EQ(qmPropertyListRead(path).toMap().value("counter").toLongLong(), 8) << "released: written";
}

TEST(LegacySettings, WithoutAFileEverythingStaysInMemory)
{
    // No location, a number, a web address and arbitrary bytes: none of them names a local file,
    // so the path stays empty.
    for (const QVariant &location : { QVariant(), QVariant(42), QVariant(QUrl("https://example.com/Settings.plist")),
             QVariant(QByteArray("book\0mark", 9)) }) {
        ZEBelvoraSettings store(location, { { "a", qint64(1) } });
        EXPECT_TRUE(store.path().isEmpty()) << location.typeName();
        store.setValue("a", qint64(2));
        EXPECT_TRUE(store.isDirty());
        // Flushing clears the dirty mark even without a file to write to, and the changed value
        // remains in memory.
        store.flush();
        EXPECT_FALSE(store.isDirty());
        EXPECT_EQ(store.value("a").toLongLong(), 2);
    }
}

// Damaged property lists of old libraries and damaged templates of other devices: each case
// reads as the defaults (or an empty template) with a warning, never a crash or a hang. Run under
// AddressSanitizer as well.
TEST(LegacySettings, DamagedListsGiveTheDefaults)
{
    testsupport::TempFolder tmp;
    const QByteArray binary = fixture("Settings-binary.plist");
    const QByteArray xml = fixture("Settings-xml.plist");
    // These inputs cover an empty file, a bare or broken header, XML cut off in the middle, a root
    // that is an array instead of a dictionary, and very long runs of one character.
    QList<QByteArray> inputs = { QByteArray(), QByteArray("bplist00"), QByteArray("bplist00\xff\xff\xff", 11),
        QByteArray("<?xml version=\"1.0\"?><plist><dict><key>a</key>"), xml.left(xml.size() / 2),
        QByteArray("<plist><array><string>x</string></array></plist>"),
        QByteArray(200000, '[') , QByteArray("<plist>") + QByteArray(100000, 'x') };
    // The 5000 nested arrays are never closed. A reader that recurses without a depth limit could
    // run out of stack on them.
    QByteArray deep = "<plist version=\"1.0\">";
    for (int i = 0; i < 5000; ++i)
        deep += "<array>";
    inputs << deep;
    // Every proper prefix of the binary list, from no bytes up to all but the last one.
    for (qsizetype n = 0; n < binary.size(); ++n)
        inputs << binary.left(n);
    // Every byte of the binary list changed, one at a time, and the trailer's offsets set high.
    for (qsizetype i = 0; i < binary.size(); ++i) {
        QByteArray flipped = binary;
        // Inverting all eight bits always changes the byte, and turns a zero into 0xff, which
        // makes small offsets and counts huge.
        flipped[i] = char(flipped[i] ^ 0xff);
        inputs << flipped;
    }
    const QVariantMap defaults = { { "currency", "USD" } };
    int loaded = 0;
    for (qsizetype i = 0; i < inputs.size(); ++i) {
        const QString path = writeFile(tmp, QStringLiteral("case-%1.plist").arg(i), inputs[i]);
        // Set up before the store, because the file is read in the constructor. A new capture for
        // each case keeps the count of warnings to this one file.
        LogCapture log({ QmLogLevel_warning });
        const ZEBelvoraSettings store(path, defaults);
        // A changed byte inside a stored value, for instance, can still leave a readable list.
        // Such cases are counted and not compared with the defaults.
        if (store.isLoaded()) {
            ++loaded; // a change the reader cannot tell from a real list
            continue;
        }
        EXPECT_EQ(store.value("currency").toString(), "USD") << i;
        EXPECT_FALSE(store.error().isEmpty()) << i;
        EXPECT_EQ(log.lines->count("cannot read"), 1) << i;
    }
    // Guards the test itself: if half of the inputs or more were accepted, the checks above would
    // have covered too few.
    EXPECT_LT(loaded, inputs.size() / 2);
}

TEST(LegacySettings, DamagedTemplatesReadAsNone)
{
    const QByteArray archive = QByteArray::fromBase64(fixture("template-other-device.txt").trimmed());
    // The intact archive has to be readable first, or the damaged copies below would prove
    // nothing.
    ASSERT_TRUE(qmBelvoraDataUnserialize(QString::fromLatin1(archive.toBase64())).has_value());
    // Ranges from empty text and padding alone to invalid characters, valid base64 with too little
    // data behind it, and 2 MiB of the letter A, which decodes to a long run of zero bytes.
    QStringList inputs = { "", "====", "not base64!", "AAAA", QString::fromLatin1(QByteArray("bplist00").toBase64()),
        QString::fromLatin1(QByteArray(2 << 20, 'A')) };
    // Three bytes make exactly four base64 characters, so these prefixes need no padding and are
    // cut in the data, not in the encoding.
    for (qsizetype n = 0; n < archive.size(); n += 3)
        inputs << QString::fromLatin1(archive.left(n).toBase64());
    for (qsizetype i = 0; i < archive.size(); ++i) {
        QByteArray flipped = archive;
        flipped[i] = char(flipped[i] ^ 0x5a);
        // Encoded with the URL alphabet and without padding, so the reader meets that form as
        // well.
        inputs << QString::fromLatin1(flipped.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    }
    for (const QString &input : inputs) {
        // Either outcome is accepted. A damaged archive may still give a template, which is then
        // rendered to make sure its contents can be used.
        const auto templ = qmBelvoraDataUnserialize(input);
        // Whatever reads must render without touching freed or foreign memory.
        if (templ)
            (void)ZEToken::previewString(*templ);
    }
    // There is no result to compare: the test passes by getting here, and a fault would show as a
    // crash, a hang or a sanitizer report.
    SUCCEED();
}
