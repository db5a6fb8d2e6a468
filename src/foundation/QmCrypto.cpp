/*
 * Wraps OpenSSL for random bytes, SHA-256, password-based key derivation and authenticated
 * encryption with AES-256-GCM. Sealed data consists of the nonce, a ciphertext as long as the
 * plaintext, and the tag. qmSeal and qmOpen handle it in one piece; QmSealer and QmOpener stream
 * it, in the order header, updates, finish. Most failures throw QmCryptoError, while the noexcept
 * functions report them through their return value.
 */
#include "foundation/QmCrypto.h"

#include "foundation/QmJSON.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <sys/random.h>

#include <cerrno>
#include <climits>

namespace
{

// Algorithm handles are fetched once; fetched objects are immutable and shared by all threads.
const EVP_MD *sha256()
{
    static EVP_MD *md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    // If the fetch fails, the built-in descriptor is used instead.
    return md ? md : EVP_sha256();
}

const EVP_CIPHER *aes256gcm()
{
    static EVP_CIPHER *cipher = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
    return cipher ? cipher : EVP_aes_256_gcm();
}

// May return null, as there is no built-in descriptor to fall back on; the caller has to check.
EVP_KDF *pbkdf2()
{
    static EVP_KDF *kdf = EVP_KDF_fetch(nullptr, "PBKDF2", nullptr);
    return kdf;
}

// OpenSSL's update calls take int lengths.
constexpr qsizetype kChunk = qsizetype(1) << 30;

// Owns one cipher context. The allocation may fail and leave ctx null, so users test it before the
// first call; freeing null does nothing.
struct CipherContext {
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    ~CipherContext() { EVP_CIPHER_CTX_free(ctx); } // also wipes the key schedule
};

// OpenSSL gets just a pointer and reads as many bytes as the cipher needs, so the length must be
// checked before the key is handed over.
void checkKey(QByteArrayView key)
{
    if (key.size() != kQmSealKeyLength)
        throw QmCryptoError(
            QmCryptoError::InvalidArgument, QStringLiteral("encryption key must have 32 bytes"));
}

// Encrypts in pieces of at most 1 GiB: 2.5 GiB take three calls. GCM works as a stream cipher, so
// each call must write as many bytes as it reads, and a different count is a failure. An empty
// input makes no call and succeeds.
bool encryptChunks(EVP_CIPHER_CTX *ctx, const unsigned char *in, qsizetype length, unsigned char *out)
{
    while (length > 0) {
        const int n = int(std::min(length, kChunk));
        int written = 0;
        if (EVP_EncryptUpdate(ctx, out, &written, in, n) != 1 || written != n)
            return false;
        in += n;
        out += n;
        length -= n;
    }
    return true;
}

} // namespace

QByteArray qmRandomBytes(qsizetype count)
{
    if (count < 0)
        throw QmCryptoError(QmCryptoError::InvalidArgument, QStringLiteral("negative random byte count"));
    QByteArray out(count, Qt::Uninitialized);
    auto *p = reinterpret_cast<unsigned char *>(out.data());
    bool good = true;
    for (qsizetype done = 0; done < count && good;) {
        // RAND_bytes takes an int length, so larger requests are split.
        const int n = int(std::min<qsizetype>(count - done, INT_MAX));
        good = RAND_bytes(p + done, n) == 1;
        done += n;
    }
    if (good)
        return out;
    // The kernel source fills the array again from the start, so nothing from a failed RAND_bytes
    // run is kept.
    for (qsizetype done = 0; done < count;) {
        // getrandom may deliver fewer bytes than asked for or be interrupted by a signal, so the
        // loop advances by what really arrived.
        const ssize_t n = getrandom(p + done, size_t(count - done), 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // The bytes gathered so far are wiped before the array is released.
            OPENSSL_cleanse(p, size_t(count));
            throw QmCryptoError(QmCryptoError::RandomUnavailable,
                QStringLiteral("no cryptographic random source is available"));
        }
        done += n;
    }
    return out;
}

// Overwrites the bytes before dropping them; OPENSSL_cleanse is used because a compiler may remove
// a plain memset on memory that is about to be freed. The array must not share its storage with a
// copy: data() would detach, and the copy would keep its bytes.
void qmSecureClear(QByteArray &data) noexcept
{
    if (!data.isEmpty())
        OPENSSL_cleanse(data.data(), size_t(data.size()));
    data.clear();
}

QByteArray qmSHA256(QByteArrayView data)
{
    QByteArray out(kQmSHA256Length, Qt::Uninitialized);
    unsigned int length = 0;
    if (EVP_Digest(data.data(), size_t(data.size()), reinterpret_cast<unsigned char *>(out.data()), &length,
            sha256(), nullptr)
        != 1)
        throw QmCryptoError(QmCryptoError::CipherFailed, QStringLiteral("SHA-256 failed"));
    return out;
}

struct QmSHA256::Private {
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    ~Private() { EVP_MD_CTX_free(ctx); }
};

QmSHA256::QmSHA256()
    : d(std::make_unique<Private>())
{
    // Leaves the object ready for input. A context that could not be allocated throws here, so
    // update() and finish() need no null check.
    reset();
}

QmSHA256::~QmSHA256() = default;

void QmSHA256::reset()
{
    if (!d->ctx || EVP_DigestInit_ex2(d->ctx, sha256(), nullptr) != 1)
        throw QmCryptoError(QmCryptoError::CipherFailed, QStringLiteral("SHA-256 failed"));
}

void QmSHA256::update(const void *data, size_t length)
{
    // An empty view may have a null pointer, so a zero length never reaches OpenSSL.
    if (length && EVP_DigestUpdate(d->ctx, data, length) != 1)
        throw QmCryptoError(QmCryptoError::CipherFailed, QStringLiteral("SHA-256 failed"));
}

void QmSHA256::update(QByteArrayView data)
{
    update(data.data(), size_t(data.size()));
}

QByteArray QmSHA256::finish()
{
    QByteArray out(kQmSHA256Length, Qt::Uninitialized);
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(d->ctx, reinterpret_cast<unsigned char *>(out.data()), &length) != 1)
        throw QmCryptoError(QmCryptoError::CipherFailed, QStringLiteral("SHA-256 failed"));
    // Starts a new hash, so the object can be used again: after update("a"), finish(),
    // update("b"), the next finish() gives the hash of "b" alone.
    reset();
    return out;
}

QString qmHashStringOfDigest(QByteArrayView digest)
{
    // Base64URL text is pure ASCII, so the Latin-1 conversion loses nothing.
    return QString::fromLatin1(qmBase64URLString(digest));
}

QString qmHashString(QByteArrayView data)
{
    return qmHashStringOfDigest(qmSHA256(data));
}

// Returns 0 on success, -1 for bad arguments, -2 when the algorithm or its context is unavailable
// and -3 when the derivation fails. It never throws.
int qmPBKDF2SHA256(
    QByteArrayView password, QByteArrayView salt, qint64 rounds, char *out, qsizetype outLength) noexcept
{
    if (rounds < 1 || rounds > qint64(UINT32_MAX) || outLength < 0 || (outLength > 0 && !out))
        return -1;
    // Nothing to derive counts as success, and out may be null in this case.
    if (outLength == 0)
        return 0;
    EVP_KDF *kdf = pbkdf2();
    if (!kdf)
        return -2;
    EVP_KDF_CTX *ctx = EVP_KDF_CTX_new(kdf);
    if (!ctx)
        return -2;
    uint64_t iterations = uint64_t(rounds);
    int pkcs5 = 1; // plain RFC 8018: no extra lower bounds on salt or round count
    static const char kDigest[] = "SHA256";
    // An empty view may have a null pointer; OpenSSL wants a valid one.
    static const char kEmpty = 0;
    // The entries store pointers, not copies, so the password, the salt and the local variables
    // must stay alive until the derive call returns. The length 0 of the digest name makes OpenSSL
    // measure the string itself.
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_PASSWORD,
            const_cast<char *>(password.data() ? password.data() : &kEmpty), size_t(password.size())),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT,
            const_cast<char *>(salt.data() ? salt.data() : &kEmpty), size_t(salt.size())),
        OSSL_PARAM_construct_uint64(OSSL_KDF_PARAM_ITER, &iterations),
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, const_cast<char *>(kDigest), 0),
        OSSL_PARAM_construct_int(OSSL_KDF_PARAM_PKCS5, &pkcs5),
        OSSL_PARAM_construct_end(),
    };
    const int rc = EVP_KDF_derive(ctx, reinterpret_cast<unsigned char *>(out), size_t(outLength), params);
    EVP_KDF_CTX_free(ctx);
    if (rc != 1) {
        // A partly derived key must not stay in the caller's buffer.
        OPENSSL_cleanse(out, size_t(outLength));
        return -3;
    }
    return 0;
}

QByteArray qmDeriveKey(QByteArrayView password, QByteArrayView salt, qint64 rounds, int keyLength)
{
    if (rounds < kQmMinKeyRounds || rounds > kQmMaxKeyRounds)
        throw QmCryptoError(QmCryptoError::InvalidArgument,
            QStringLiteral("key derivation rounds %1 outside %2..%3")
                .arg(rounds)
                .arg(kQmMinKeyRounds)
                .arg(kQmMaxKeyRounds));
    if (keyLength < 1 || keyLength > 1024)
        throw QmCryptoError(QmCryptoError::InvalidArgument, QStringLiteral("bad derived key length"));
    QByteArray key(keyLength, Qt::Uninitialized);
    // Any failure code becomes the same DerivationFailed, after the key buffer has been wiped.
    if (qmPBKDF2SHA256(password, salt, rounds, key.data(), keyLength) != 0) {
        qmSecureClear(key);
        throw QmCryptoError(QmCryptoError::DerivationFailed, QStringLiteral("key derivation failed"));
    }
    return key;
}

// The caller provides plaintext.size() + kQmSealOverhead bytes at out. The nonce is written before
// the plaintext is read, so the plaintext must not start at out.
void qmSealInto(QByteArrayView key, QByteArrayView plaintext, char *out)
{
    checkKey(key);
    // A fresh nonce for every call: GCM loses its protection when a nonce repeats under the same
    // key.
    const QByteArray nonce = qmRandomBytes(kQmSealNonceLength);
    std::memcpy(out, nonce.constData(), kQmSealNonceLength);
    auto *cipherOut = reinterpret_cast<unsigned char *>(out) + kQmSealNonceLength;
    CipherContext c;
    int finalLength = 0;
    // The steps run in this order and stop at the first failure; the tag exists only after the
    // final call. With 100 bytes of plaintext and the 12-byte nonce, the ciphertext fills bytes 12
    // to 111 and the tag starts at 112.
    const bool ok = c.ctx
        && EVP_EncryptInit_ex2(c.ctx, aes256gcm(), reinterpret_cast<const unsigned char *>(key.data()),
               reinterpret_cast<const unsigned char *>(nonce.constData()), nullptr)
            == 1
        && encryptChunks(
            c.ctx, reinterpret_cast<const unsigned char *>(plaintext.data()), plaintext.size(), cipherOut)
        && EVP_EncryptFinal_ex(c.ctx, cipherOut + plaintext.size(), &finalLength) == 1
        && EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, kQmSealTagLength, cipherOut + plaintext.size())
            == 1;
    // By now out may hold the nonce and part of the ciphertext; the caller has to discard them.
    if (!ok)
        throw QmCryptoError(QmCryptoError::CipherFailed, QStringLiteral("AES-GCM seal failed"));
}

QByteArray qmSeal(QByteArrayView key, QByteArrayView plaintext)
{
    // Checked here as well, so that a bad key fails before the output is allocated.
    checkKey(key);
    QByteArray out(plaintext.size() + kQmSealOverhead, Qt::Uninitialized);
    qmSealInto(key, plaintext, out.data());
    return out;
}

bool qmTryOpen(QByteArrayView key, QByteArrayView sealed, QByteArray *plaintext) noexcept
{
    // A failure therefore leaves the result empty. The sealed view must not point into *plaintext,
    // whose bytes may be released here. With a null plaintext the function just verifies.
    if (plaintext)
        plaintext->clear();
    // The shortest valid input is the overhead alone, which is a sealed empty text. The check also
    // keeps the length computed below from going negative.
    if (key.size() != kQmSealKeyLength || sealed.size() < kQmSealOverhead)
        return false;
    const auto *nonce = reinterpret_cast<const unsigned char *>(sealed.data());
    const auto *cipherText = nonce + kQmSealNonceLength;
    const qsizetype length = sealed.size() - kQmSealOverhead;
    unsigned char tag[kQmSealTagLength];
    // Copied because the control call takes a non-const pointer.
    std::memcpy(tag, cipherText + length, kQmSealTagLength);
    QByteArray out;
    // The function is noexcept, so a failed allocation has to become a false result instead of
    // leaving it as an exception.
    try {
        out = QByteArray(length, Qt::Uninitialized);
    } catch (...) {
        return false;
    }
    auto *p = reinterpret_cast<unsigned char *>(out.data());
    CipherContext c;
    bool ok = c.ctx
        && EVP_DecryptInit_ex2(
               c.ctx, aes256gcm(), reinterpret_cast<const unsigned char *>(key.data()), nonce, nullptr)
            == 1;
    for (qsizetype done = 0; ok && done < length;) {
        const int n = int(std::min(length - done, kChunk));
        int written = 0;
        ok = EVP_DecryptUpdate(c.ctx, p + done, &written, cipherText + done, n) == 1 && written == n;
        done += n;
    }
    int finalLength = 0;
    // The expected tag must be set before the final call, which compares it with the computed one
    // and fails on a mismatch.
    ok = ok && EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, kQmSealTagLength, tag) == 1
        && EVP_DecryptFinal_ex(c.ctx, p + length, &finalLength) > 0;
    if (!ok) {
        // Unauthenticated plaintext never leaves this function.
        if (length)
            OPENSSL_cleanse(p, size_t(length));
        return false;
    }
    if (plaintext)
        *plaintext = std::move(out);
    return true;
}

QByteArray qmOpen(QByteArrayView key, QByteArrayView sealed)
{
    // Separates a key of the wrong length, an InvalidArgument, from the failures of qmTryOpen,
    // which all appear as AuthenticationFailed.
    checkKey(key);
    QByteArray out;
    if (!qmTryOpen(key, sealed, &out))
        throw QmCryptoError(QmCryptoError::AuthenticationFailed,
            QStringLiteral("encrypted data is damaged or the key is wrong"));
    return out;
}

// State of one message: the nonce is kept for header(), and finished blocks further use once the
// tag has been handed out.
struct QmSealer::Private {
    CipherContext cipher;
    QByteArray nonce;
    bool finished = false;
};

// The nonce is drawn once per object, so one sealer serves exactly one message.
QmSealer::QmSealer(QByteArrayView key)
    : d(std::make_unique<Private>())
{
    checkKey(key);
    d->nonce = qmRandomBytes(kQmSealNonceLength);
    if (!d->cipher.ctx
        || EVP_EncryptInit_ex2(d->cipher.ctx, aes256gcm(),
               reinterpret_cast<const unsigned char *>(key.data()),
               reinterpret_cast<const unsigned char *>(d->nonce.constData()), nullptr)
            != 1)
        throw QmCryptoError(QmCryptoError::CipherFailed, QStringLiteral("AES-GCM seal failed"));
}

QmSealer::~QmSealer() = default;

// Must be stored in front of the ciphertext if qmOpen is to read the result.
QByteArray QmSealer::header() const
{
    return d->nonce;
}

// Writes exactly plaintext.size() bytes to out, so pieces can be laid end to end. Their boundaries
// do not matter: 10 and then 20 bytes give the same ciphertext as 30 at once.
void QmSealer::update(QByteArrayView plaintext, char *out)
{
    if (d->finished
        || !encryptChunks(d->cipher.ctx, reinterpret_cast<const unsigned char *>(plaintext.data()),
            plaintext.size(), reinterpret_cast<unsigned char *>(out)))
        throw QmCryptoError(QmCryptoError::CipherFailed, QStringLiteral("AES-GCM seal failed"));
}

QByteArray QmSealer::update(QByteArrayView plaintext)
{
    QByteArray out(plaintext.size(), Qt::Uninitialized);
    update(plaintext, out.data());
    return out;
}

QByteArray QmSealer::finish()
{
    QByteArray tag(kQmSealTagLength, Qt::Uninitialized);
    // GCM has no bytes left to write at the end; the call still gets a valid buffer.
    unsigned char dummy[16];
    int finalLength = 0;
    if (d->finished || EVP_EncryptFinal_ex(d->cipher.ctx, dummy, &finalLength) != 1
        || EVP_CIPHER_CTX_ctrl(d->cipher.ctx, EVP_CTRL_GCM_GET_TAG, kQmSealTagLength, tag.data()) != 1)
        throw QmCryptoError(QmCryptoError::CipherFailed, QStringLiteral("AES-GCM seal failed"));
    d->finished = true;
    return tag;
}

struct QmOpener::Private {
    CipherContext cipher;
    bool finished = false;
};

QmOpener::QmOpener(QByteArrayView key, QByteArrayView nonce)
    : d(std::make_unique<Private>())
{
    checkKey(key);
    // The nonce is passed on without its length, so a shorter one would be read past its end.
    if (nonce.size() != kQmSealNonceLength)
        throw QmCryptoError(QmCryptoError::InvalidArgument, QStringLiteral("nonce must have 12 bytes"));
    if (!d->cipher.ctx
        || EVP_DecryptInit_ex2(d->cipher.ctx, aes256gcm(),
               reinterpret_cast<const unsigned char *>(key.data()),
               reinterpret_cast<const unsigned char *>(nonce.data()), nullptr)
            != 1)
        throw QmCryptoError(QmCryptoError::CipherFailed, QStringLiteral("AES-GCM open failed"));
}

QmOpener::~QmOpener() = default;

// The bytes written to out are not authenticated yet. The caller must not act on them until
// finish() has returned true.
void QmOpener::update(QByteArrayView ciphertext, char *out)
{
    const auto *in = reinterpret_cast<const unsigned char *>(ciphertext.data());
    auto *p = reinterpret_cast<unsigned char *>(out);
    bool ok = !d->finished;
    for (qsizetype done = 0; ok && done < ciphertext.size();) {
        const int n = int(std::min(ciphertext.size() - done, kChunk));
        int written = 0;
        ok = EVP_DecryptUpdate(d->cipher.ctx, p + done, &written, in + done, n) == 1 && written == n;
        done += n;
    }
    if (!ok)
        throw QmCryptoError(QmCryptoError::CipherFailed, QStringLiteral("AES-GCM open failed"));
}

bool QmOpener::finish(QByteArrayView tag) noexcept
{
    // A tag of the wrong length is refused without ending the message, so finish() can still be
    // called with a proper one.
    if (d->finished || tag.size() != kQmSealTagLength)
        return false;
    // Set before the comparison, so a rejected tag cannot be followed by a second attempt on the
    // same object.
    d->finished = true;
    unsigned char copy[kQmSealTagLength];
    std::memcpy(copy, tag.data(), kQmSealTagLength);
    unsigned char rest[16];
    int finalLength = 0;
    return EVP_CIPHER_CTX_ctrl(d->cipher.ctx, EVP_CTRL_GCM_SET_TAG, kQmSealTagLength, copy) == 1
        && EVP_DecryptFinal_ex(d->cipher.ctx, rest, &finalLength) > 0;
}
