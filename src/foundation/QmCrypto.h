#pragma once

#include "foundation/QmError.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <memory>

// Cryptographic primitives over OpenSSL 3. All functions are thread-safe and keep no state
// beyond process-wide algorithm handles. Nothing here logs; no secret is ever written anywhere.
// Callers own the key material they pass in and should clear it (qmSecureClear) when done.

class QmCryptoError : public QmError
{
public:
    enum Code {
        RandomUnavailable = 1, // no cryptographic random source
        InvalidArgument = 2, // negative count, bad key length, rounds out of range
        DerivationFailed = 3, // PBKDF2 reported an error
        AuthenticationFailed = 4, // sealed data was altered, truncated or sealed with another key
        CipherFailed = 5, // the cipher library reported an internal error
    };
    QmCryptoError(Code code, QString message)
        : QmError(QStringLiteral("QmCryptoError"), code, std::move(message))
    {
    }
};

// ---- Random bytes ----------------------------------------------------------------------------

// count cryptographically random bytes (count 0 gives an empty array). Uses OpenSSL's RAND_bytes,
// then the kernel's getrandom(). Throws QmCryptoError(RandomUnavailable) when both fail and
// QmCryptoError(InvalidArgument) for a negative count; never falls back to a weak generator.
[[nodiscard]] QByteArray qmRandomBytes(qsizetype count);

// Overwrites the bytes of data in a way the compiler cannot drop (then leaves it empty).
void qmSecureClear(QByteArray &data) noexcept;

// ---- SHA-256 ---------------------------------------------------------------------------------

inline constexpr int kQmSHA256Length = 32;

// The raw 32-byte SHA-256 digest of data.
[[nodiscard]] QByteArray qmSHA256(QByteArrayView data);

// Incremental SHA-256 for data that arrives in pieces (large files). Not copyable; one object per
// thread at a time.
class QmSHA256
{
public:
    QmSHA256();
    ~QmSHA256();
    QmSHA256(const QmSHA256 &) = delete;
    QmSHA256 &operator=(const QmSHA256 &) = delete;

    void update(QByteArrayView data);
    void update(const void *data, size_t length);
    // The digest of everything given since construction or the last reset; then resets.
    [[nodiscard]] QByteArray finish();
    void reset();

private:
    struct Private;
    std::unique_ptr<Private> d;
};

// The hash form used for transaction hashes, asset checksums and the library checksum: the
// SHA-256 of data in Base64 with "+" -> "-", "/" -> "_", no line breaks and no "=" (43 chars).
[[nodiscard]] QString qmHashString(QByteArrayView data);
// The same form of a digest already computed (e.g. by QmSHA256).
[[nodiscard]] QString qmHashStringOfDigest(QByteArrayView digest);

// ---- Password key derivation -----------------------------------------------------------------

// PBKDF2 (RFC 8018) with HMAC-SHA256, the raw primitive: fills out[0..outLength) and answers 0 on
// success, non-zero on failure (rounds outside 1..4294967295, negative lengths, library error).
// Logs nothing.
[[nodiscard]] int qmPBKDF2SHA256(
    QByteArrayView password, QByteArrayView salt, qint64 rounds, char *out, qsizetype outLength) noexcept;

inline constexpr qint64 kQmMinKeyRounds = 1000;
inline constexpr qint64 kQmMaxKeyRounds = 10'000'000;
inline constexpr qint64 kQmDefaultKeyRounds = 100000;

// The key the library encryption uses: PBKDF2-HMAC-SHA256 of password and salt. Throws
// QmCryptoError(InvalidArgument) when rounds lie outside kQmMinKeyRounds..kQmMaxKeyRounds (a
// tampered information file must not make us hang or derive a weak key) or keyLength is not
// 1..1024; QmCryptoError(DerivationFailed) when the library fails. An empty password is allowed.
[[nodiscard]] QByteArray qmDeriveKey(
    QByteArrayView password, QByteArrayView salt, qint64 rounds, int keyLength = 32);

// ---- AES-256-GCM -----------------------------------------------------------------------------

inline constexpr int kQmSealKeyLength = 32;
inline constexpr int kQmSealNonceLength = 12;
inline constexpr int kQmSealTagLength = 16;
inline constexpr int kQmSealOverhead = kQmSealNonceLength + kQmSealTagLength;

// Sealed form: nonce (12 random bytes) + ciphertext (as long as the plaintext) + tag (16), no
// additional data; n bytes seal to n + 28. A fresh nonce is drawn for every call.
// Throws QmCryptoError(InvalidArgument) unless key has 32 bytes; RandomUnavailable, CipherFailed.
[[nodiscard]] QByteArray qmSeal(QByteArrayView key, QByteArrayView plaintext);
// Seals into out, which must have room for plaintext.size() + kQmSealOverhead bytes (out may not
// overlap plaintext). Same errors as qmSeal.
void qmSealInto(QByteArrayView key, QByteArrayView plaintext, char *out);

// The plaintext of a sealed buffer. Throws QmCryptoError(AuthenticationFailed) when the data is
// shorter than 28 bytes, altered, or sealed with another key; never answers unauthenticated bytes.
// Throws InvalidArgument unless key has 32 bytes.
[[nodiscard]] QByteArray qmOpen(QByteArrayView key, QByteArrayView sealed);
// Non-throwing form for hot paths: true and *plaintext set on success; false (and *plaintext
// empty) on authentication failure, a bad key length or a library error.
[[nodiscard]] bool qmTryOpen(QByteArrayView key, QByteArrayView sealed, QByteArray *plaintext) noexcept;

// Streaming seal for large inputs: feed the plaintext in pieces; the output pieces concatenated
// are exactly qmSeal's form (nonce first, tag last), so qmOpen reads them. The streaming open is
// QmOpener, whose plaintext must not be acted on before its tag is checked.
class QmSealer
{
public:
    // Throws as qmSeal does.
    explicit QmSealer(QByteArrayView key);
    ~QmSealer();
    QmSealer(const QmSealer &) = delete;
    QmSealer &operator=(const QmSealer &) = delete;

    // The 12-byte nonce: the first bytes of the sealed form.
    QByteArray header() const;
    // Ciphertext of the next piece (same length as the piece).
    [[nodiscard]] QByteArray update(QByteArrayView plaintext);
    // Writes the ciphertext of the piece to out (room for plaintext.size() bytes).
    void update(QByteArrayView plaintext, char *out);
    // The 16-byte tag: the last bytes of the sealed form. The sealer cannot be used afterwards.
    [[nodiscard]] QByteArray finish();

private:
    struct Private;
    std::unique_ptr<Private> d;
};

// Streaming open of qmSeal's form for inputs too large for memory: the nonce (the first 12 bytes),
// then the ciphertext in pieces, then the tag (the last 16 bytes). The pieces it answers are NOT
// authenticated until finish() answers true: write them only to a private file nobody reads yet,
// and hand that over only then (remove it otherwise).
class QmOpener
{
public:
    // Throws InvalidArgument unless key has 32 bytes and nonce 12, CipherFailed.
    QmOpener(QByteArrayView key, QByteArrayView nonce);
    ~QmOpener();
    QmOpener(const QmOpener &) = delete;
    QmOpener &operator=(const QmOpener &) = delete;

    // Writes the plaintext of the next ciphertext piece to out (room for the piece's size).
    void update(QByteArrayView ciphertext, char *out);
    // True when everything given authenticates under the tag; the opener cannot be used afterwards.
    [[nodiscard]] bool finish(QByteArrayView tag) noexcept;

private:
    struct Private;
    std::unique_ptr<Private> d;
};
