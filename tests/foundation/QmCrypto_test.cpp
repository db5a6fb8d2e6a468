#include "foundation/QmCrypto.h"

#include <gtest/gtest.h>

TEST(QmCrypto, RandomBytes)
{
    EXPECT_TRUE(qmRandomBytes(0).isEmpty());
    const QByteArray a = qmRandomBytes(16), b = qmRandomBytes(16);
    EXPECT_EQ(a.size(), 16);
    EXPECT_NE(a, b);
    EXPECT_THROW((void)qmRandomBytes(-1), QmCryptoError);
}

TEST(QmCrypto, SHA256)
{
    EXPECT_EQ(qmSHA256("abc").toHex(),
        QByteArray("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
    EXPECT_EQ(qmSHA256(QByteArrayView()).toHex(),
        QByteArray("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
    QmSHA256 h;
    h.update("a");
    h.update(QByteArrayView());
    h.update("bc");
    EXPECT_EQ(h.finish(), qmSHA256("abc"));
    h.update("abc"); // reset after finish
    EXPECT_EQ(h.finish(), qmSHA256("abc"));
    // Hash form: URL-safe Base64 without padding.
    EXPECT_EQ(qmHashString("abc"), QStringLiteral("ungWv48Bz-pBQUDeXa4iI7ADYaOWF3qctBD_YfIAFa0"));
    EXPECT_EQ(qmHashString("abc").size(), 43);
}

TEST(QmCrypto, PBKDF2PublishedVectors)
{
    struct Case {
        QByteArray password, salt;
        qint64 rounds;
        const char *hex;
    };
    const Case cases[] = {
        { "password", "salt", 1, "120fb6cffcf8b32c43e7225256c4f837a86548c92ccc35480805987cb70be17b" },
        { "password", "salt", 2, "ae4d0c95af6b46d32d0adff928f06dd02a303f8ef3c251dfd6e2d85a95474c43" },
        { "password", "salt", 4096, "c5e478d59288c841aa530db6845c4c8d962893a001ce4e11a4963873aa98134a" },
        { "passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096,
            "348c89dbcbd32b2f32d814b8116e84cf2b17347ebc1800181c4e2a1fb8dd53e1c635518c7dac47e9" },
        { QByteArray("pass\0word", 9), QByteArray("sa\0lt", 5), 4096, "89b69d0516f829893c696226650a8687" },
        { "passwd", "salt", 1,
            "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc49ca9cccf179b645991664b39d77ef31"
            "7c71b845b1e30bd509112041d3a19783" },
    };
    for (const Case &c : cases) {
        const qsizetype length = qsizetype(std::strlen(c.hex) / 2);
        QByteArray out(length, '\0');
        ASSERT_EQ(qmPBKDF2SHA256(c.password, c.salt, c.rounds, out.data(), length), 0);
        EXPECT_EQ(out.toHex(), QByteArray(c.hex)) << c.password.constData() << ' ' << c.rounds;
    }
    EXPECT_EQ(qmDeriveKey("password", "salt", 4096).toHex(),
        QByteArray("c5e478d59288c841aa530db6845c4c8d962893a001ce4e11a4963873aa98134a"));
}

TEST(QmCrypto, KeyDerivationLimits)
{
    char out[32];
    EXPECT_NE(qmPBKDF2SHA256("p", "s", 0, out, 32), 0);
    EXPECT_NE(qmPBKDF2SHA256("p", "s", qint64(UINT32_MAX) + 1, out, 32), 0);
    EXPECT_THROW((void)qmDeriveKey("p", "s", 999), QmCryptoError);
    EXPECT_THROW((void)qmDeriveKey("p", "s", 10'000'001), QmCryptoError);
    EXPECT_THROW((void)qmDeriveKey("p", "s", 1000, 0), QmCryptoError);
    // An empty password is accepted.
    const QByteArray key = qmDeriveKey(QByteArrayView(), "salt", 1000);
    EXPECT_EQ(key.size(), 32);
    EXPECT_NE(key, qmDeriveKey("x", "salt", 1000));
}

TEST(QmCrypto, SealAndOpen)
{
    const QByteArray key = qmRandomBytes(32);
    for (int n : { 0, 1, 15, 16, 17, 1000, 100000 }) {
        const QByteArray plain = qmRandomBytes(n);
        const QByteArray sealed = qmSeal(key, plain);
        EXPECT_EQ(sealed.size(), n + 28);
        EXPECT_EQ(qmOpen(key, sealed), plain);
    }
    const QByteArray a = qmSeal(key, "same"), b = qmSeal(key, "same");
    EXPECT_NE(a, b); // fresh nonce every time
}

TEST(QmCrypto, OpenDetectsTampering)
{
    const QByteArray key = qmRandomBytes(32);
    const QByteArray sealed = qmSeal(key, "the quick brown fox");
    for (qsizetype i = 0; i < sealed.size(); ++i) {
        QByteArray bad = sealed;
        bad[i] = char(bad[i] ^ 0x01);
        QByteArray out = "unchanged";
        EXPECT_FALSE(qmTryOpen(key, bad, &out)) << i;
        EXPECT_TRUE(out.isEmpty());
        EXPECT_THROW((void)qmOpen(key, bad), QmCryptoError);
    }
    EXPECT_FALSE(qmTryOpen(key, sealed.left(27), nullptr));
    EXPECT_FALSE(qmTryOpen(key, sealed.chopped(1), nullptr));
    EXPECT_FALSE(qmTryOpen(qmRandomBytes(32), sealed, nullptr));
    try {
        (void)qmOpen(qmRandomBytes(32), sealed);
        FAIL();
    } catch (const QmCryptoError &e) {
        EXPECT_EQ(e.code(), QmCryptoError::AuthenticationFailed);
    }
    EXPECT_THROW((void)qmSeal(QByteArray(31, 'k'), "x"), QmCryptoError);
    EXPECT_THROW((void)qmOpen(QByteArray(33, 'k'), sealed), QmCryptoError);
}

TEST(QmCrypto, StreamingSealMatchesForm)
{
    const QByteArray key = qmRandomBytes(32);
    const QByteArray plain = qmRandomBytes(70000);
    QmSealer sealer(key);
    QByteArray sealed = sealer.header();
    for (qsizetype at = 0; at < plain.size(); at += 9999)
        sealed
            += sealer.update(QByteArrayView(plain).sliced(at, std::min<qsizetype>(9999, plain.size() - at)));
    sealed += sealer.finish();
    EXPECT_EQ(sealed.size(), plain.size() + 28);
    EXPECT_EQ(qmOpen(key, sealed), plain);
}
