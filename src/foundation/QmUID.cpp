#include "foundation/QmUID.h"

#include "foundation/QmCrypto.h"

namespace
{

template <typename Out> void encodeBase32(QByteArrayView data, Out *out)
{
    quint32 accumulator = 0;
    int bits = 0;
    Out *p = out;
    for (const char ch : data) {
        // Only the low bits that are still to be written are kept, so 32 bits are plenty.
        accumulator = ((accumulator << 8) | quint8(ch)) & 0xFFF;
        bits += 8;
        while (bits >= 5) {
            bits -= 5;
            *p++ = Out(kQmBase32Alphabet[(accumulator >> bits) & 31]);
        }
    }
    if (bits > 0)
        *p++ = Out(kQmBase32Alphabet[(accumulator << (5 - bits)) & 31]);
}

qsizetype base32Length(QByteArrayView data)
{
    return (data.size() * 8 + 4) / 5;
}

} // namespace

QString qmBase32String(QByteArrayView data)
{
    QString out(base32Length(data), Qt::Uninitialized);
    encodeBase32(data, reinterpret_cast<char16_t *>(out.data()));
    return out;
}

QByteArray qmBase32Bytes(QByteArrayView data)
{
    QByteArray out(base32Length(data), Qt::Uninitialized);
    encodeBase32(data, out.data());
    return out;
}

QUuid qmNewUUID()
{
    // A draw from the random source costs about as much as making a few dozen identifiers of
    // its bytes: they are drawn for 64 at a time. Identifiers are no secrets.
    constexpr qsizetype kSize = 16, kPool = 64 * kSize;
    thread_local QByteArray pool;
    thread_local qsizetype used = 0;
    if (pool.isEmpty() || used + kSize > pool.size()) {
        pool = qmRandomBytes(kPool);
        used = 0;
    }
    QByteArray bytes = pool.mid(used, kSize);
    used += kSize;
    bytes[6] = char((quint8(bytes[6]) & 0x0F) | 0x40); // version 4
    bytes[8] = char((quint8(bytes[8]) & 0x3F) | 0x80); // RFC 4122 variant
    return QUuid::fromRfc4122(bytes);
}

QByteArray qmUUIDData(const QUuid &uuid)
{
    return uuid.toRfc4122();
}

QString qmUID(const QUuid &uuid)
{
    return qmBase32String(uuid.toRfc4122());
}

QString qmUUID()
{
    return qmUID(qmNewUUID());
}

bool qmIsUID(QStringView text)
{
    if (text.size() != kQmUIDLength)
        return false;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        const bool inAlphabet = (u >= '0' && u <= '9')
            || (u >= 'a' && u <= 'z' && u != 'i' && u != 'l' && u != 'o' && u != 's');
        if (!inAlphabet)
            return false;
    }
    return true;
}
