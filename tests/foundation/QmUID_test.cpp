/*
 * Checks the base32 text form of UUIDs in three steps: the encoding of raw bytes, freshly
 * generated identifiers, and the test of whether a text has the right shape. The encoding vectors
 * fix the alphabet and bit order on which the other two tests build.
 */
#include "foundation/QmUID.h"

#include <QSet>

#include <gtest/gtest.h>

TEST(QmUID, Base32Vectors)
{
    struct Case {
        QByteArray data;
        const char *text;
    };
    // Bits are taken five at a time from the top, and the last group is filled up with zeros. The
    // byte 0xff gives 11111 (z) and 11100 (w), so \"zw\", with no padding characters.
    const Case cases[] = {
        { QByteArray(), "" },
        { "abc", "c5h66" },
        { QByteArray(1, '\0'), "00" },
        { QByteArray(1, '\xff'), "zw" },
        { QByteArray("\xff\xff\xff\xff\xff", 5), "zzzzzzzz" },
        { QByteArray(5, '\0'), "00000000" },
        { QByteArray(16, '\0'), "00000000000000000000000000" },
        { QByteArray(16, '\xff'), "zzzzzzzzzzzzzzzzzzzzzzzzzw" },
        { "f", "cr" },
        { "fo", "ctqg" },
        { "foo", "ctqpy" },
        { "foob", "ctqpyrg" },
        { "fooba", "ctqpyrk1" },
        { "foobar", "ctqpyrk1e8" },
        { QByteArray("\x08\x86\x42\x98\xe8", 5), "12345678" },
        { QByteArray("\x52\xd8\xd7\x3e\x11", 5), "abcdefgh" },
        { QByteArray("\x94\xe9\x5b\x5f\x19", 5), "jkmnpqrt" },
        { QByteArray("\xd6\xf9\xdf\x7f\xff", 5), "uvwxyzzz" },
    };
    for (const Case &c : cases) {
        EXPECT_EQ(qmBase32String(c.data), QString::fromLatin1(c.text)) << c.text;
        EXPECT_EQ(qmBase32Bytes(c.data), QByteArray(c.text)) << c.text;
    }
    // 32 bytes are 256 bits: 51 full groups of five and one bit left over, so 52 characters.
    EXPECT_EQ(qmBase32String(QByteArray(32, '\x5a')).size(), 52);
}

TEST(QmUID, NewUIDs)
{
    QSet<QString> seen;
    for (int i = 0; i < 200; ++i) {
        const QString uid = qmUUID();
        EXPECT_EQ(uid.size(), 26);
        EXPECT_TRUE(qmIsUID(uid)) << uid.toStdString();
        // 128 bits leave three for the 26th character, whose two low bits are therefore zero. Its
        // value is a multiple of four, which allows just these eight characters.
        EXPECT_TRUE(QStringLiteral("048cgmrw").contains(uid.back())) << uid.toStdString();
        seen.insert(uid);
    }
    EXPECT_EQ(seen.size(), 200);
    const QUuid u = qmNewUUID();
    EXPECT_EQ(u.version(), QUuid::Random);
    EXPECT_EQ(u.variant(), QUuid::DCE);
    EXPECT_EQ(qmUUIDData(u), u.toRfc4122());
    EXPECT_EQ(qmUID(u), qmBase32String(u.toRfc4122()));
}

TEST(QmUID, Shape)
{
    // The final t could not come from 16 bytes, yet the text passes: length and alphabet are
    // checked, not the last character's spare bits.
    EXPECT_TRUE(qmIsUID(u"0123456789abcdefghjkmnpqrt"));
    EXPECT_FALSE(qmIsUID(u"0123456789abcdefghjkmnpqr"));
    EXPECT_FALSE(qmIsUID(u"0123456789abcdefghjkmnpqri"));
    EXPECT_FALSE(qmIsUID(u"0123456789ABCDEFGHJKMNPQRT"));
}
