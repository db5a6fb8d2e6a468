// Library storage against the OpenSSL calls it wraps: sealing and checksumming assets the way
// storing an asset does, and unlocking an encrypted library.
#include "BenchSupport.h"

#include "assets/AssetInfo.h"
#include "foundation/QmCrypto.h"
#include "storage/QmStorage.h"
#include "storage/SyncInfoFile.h"

#include <QTemporaryDir>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace
{

constexpr int kAssets = 100;
constexpr qsizetype kAssetSize = 2 * 1024 * 1024; // 100 x 2 MiB = 200 MiB

// The reference: a fresh output buffer, random nonce, one EVP AES-256-GCM pass and the tag,
// then SHA-256 of the plain bytes.
size_t referenceSealAndHash(const unsigned char *key, const QByteArray &plain, unsigned char *digest)
{
    const size_t n = size_t(plain.size());
    // The result is laid out as nonce (12 bytes), ciphertext (n) and tag (16), so a 2 MiB asset
    // takes 2097152 + 28 = 2097180 bytes. new[] without parentheses leaves the buffer unfilled, so
    // the timing holds no zeroing.
    std::unique_ptr<unsigned char[]> out(new unsigned char[n + 28]);
    RAND_bytes(out.get(), 12);
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    int len = 0;
    EVP_EncryptInit_ex2(ctx, EVP_aes_256_gcm(), key, out.get(), nullptr);
    EVP_EncryptUpdate(
        ctx, out.get() + 12, &len, reinterpret_cast<const unsigned char *>(plain.constData()), int(n));
    // GCM pads nothing, so this call writes no bytes and the tag can sit right behind the n
    // ciphertext bytes. It has to come before GET_TAG, since the tag is ready only once the pass
    // is finished.
    EVP_EncryptFinal_ex(ctx, out.get() + 12 + n, &len);
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, out.get() + 12 + n);
    EVP_CIPHER_CTX_free(ctx);
    unsigned int digestLength = 0;
    EVP_Digest(plain.constData(), n, digest, &digestLength, EVP_sha256(), nullptr);
    bench::keep(out.get());
    return n + 28;
}

// The reference unlock: PBKDF2 of the password, then opening the sealed verifier.
bool referenceUnlock(
    const QByteArray &password, const QByteArray &salt, const QByteArray &verify, int iterations)
{
    unsigned char key[32];
    PKCS5_PBKDF2_HMAC(password.constData(), int(password.size()),
        reinterpret_cast<const unsigned char *>(salt.constData()), int(salt.size()), iterations, EVP_sha256(),
        32, key);
    const auto *nonce = reinterpret_cast<const unsigned char *>(verify.constData());
    // verify is nonce, ciphertext and tag in one piece, so it must hold at least 28 bytes; 60
    // bytes would leave 32 to decrypt. At exactly 28 the length is 0, and max() still gives the
    // vector one byte.
    const int length = int(verify.size()) - 28;
    std::vector<unsigned char> out(size_t(std::max(length, 1)));
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    int len = 0;
    EVP_DecryptInit_ex2(ctx, EVP_aes_256_gcm(), key, nonce, nullptr);
    EVP_DecryptUpdate(ctx, out.data(), &len, nonce + 12, length);
    // The tag has to be set before the final call, which compares it. The cast is there because
    // the ctrl function takes a non-const pointer.
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, const_cast<unsigned char *>(nonce + 12 + length));
    // The final call succeeds only if the tag matches the key, so a wrong password ends here as
    // false. The decrypted bytes themselves are dropped.
    const bool ok = EVP_DecryptFinal_ex(ctx, out.data() + len, &len) > 0;
    EVP_CIPHER_CTX_free(ctx);
    return ok;
}

} // namespace

int main()
{
    if (!bench::wanted({ "seal", "unlock" }))
        return 0;
    QTemporaryDir dir;
    QmStorageSystem storage(QUrl::fromLocalFile(dir.path() + QStringLiteral("/")));
    const QString password = QStringLiteral("correct horse battery staple");
    // The encryption info is made before the key is read. The key goes to the reference seal, and
    // salt, verifier and iteration count go to both unlock sides below, so they work on the same
    // input.
    const SyncEncryptionInfo encryption = storage.createEncryptionInfo(password);
    const QByteArray key = storage.encryptionKey();

    std::vector<QByteArray> assets;
    assets.reserve(kAssets);
    for (int i = 0; i < kAssets; ++i) {
        QByteArray a(kAssetSize, Qt::Uninitialized);
        // Random content is made once, before any timing, and both sides read the same arrays.
        RAND_bytes(reinterpret_cast<unsigned char *>(a.data()), int(a.size()));
        assets.push_back(a);
    }

    // Ours: what storing an asset computes before it writes: the content's checksum (hash form)
    // and the sealed bytes.
    bench::compare(
        "seal", 1.4,
        [&] {
            for (const QByteArray &a : assets) {
                const AssetContent content
                    = AssetContent::fromData(a, QStringLiteral("application/pdf"), QStringLiteral("a.pdf"));
                const QByteArray sealed = storage.seal(a);
                bench::keep(sealed.constData());
                bench::keep(&content);
            }
        },
        [&] {
            unsigned char digest[32];
            for (const QByteArray &a : assets)
                referenceSealAndHash(reinterpret_cast<const unsigned char *>(key.constData()), a, digest);
            bench::keep(digest);
        },
        3);

    const QByteArray salt = qmBase64Lenient(*encryption.salt).value();
    const QByteArray verify = qmBase64Lenient(*encryption.verify).value();
    bench::compare(
        "unlock", 1.1,
        [&] {
            // A new storage object for each round, so that no round begins with one that an
            // earlier round has unlocked.
            QmStorageSystem locked(QUrl::fromLocalFile(dir.path() + QStringLiteral("/")));
            if (!locked.tryUnlock(password, encryption))
                std::fprintf(stderr, "unlock failed\n");
        },
        [&] {
            // The iteration count comes from the library's own info, so both sides stretch the
            // password with the same number of rounds.
            if (!referenceUnlock(password.toUtf8(), salt, verify, int(*encryption.kdfIterations)))
                std::fprintf(stderr, "reference unlock failed\n");
        },
        5);
    return 0;
}
