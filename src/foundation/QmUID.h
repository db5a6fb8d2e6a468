#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>
#include <QUuid>

// Record uids and the program's base-32 text. All functions are pure apart from the random
// source of qmUUID() and may be called from any thread.

// The base-32 alphabet in index order: digits, then a..z without i, l, o and s.
inline constexpr char kQmBase32Alphabet[] = "0123456789abcdefghjkmnpqrtuvwxyz";
inline constexpr int kQmUIDLength = 26;

// Base-32 text of data, most significant bit first, no padding: ceil(bits / 5) characters, the
// last one padded with zero bits (16 bytes -> 26 chars, 32 bytes -> 52, "abc" -> "c5h66").
QString qmBase32String(QByteArrayView data);
// The same text as ASCII bytes.
QByteArray qmBase32Bytes(QByteArrayView data);

// A new record uid: the base-32 text of a new random (version 4) UUID, 26 characters; its last
// character is always one of "048cgmrw". Random bytes come from qmRandomBytes, so this throws
// QmCryptoError only when the system has no cryptographic random source.
QString qmUUID();
// A new random version-4 UUID from the cryptographic source.
QUuid qmNewUUID();
// The 16 bytes of uuid in their standard (RFC 4122) order.
QByteArray qmUUIDData(const QUuid &uuid);
// The record uid form of an existing UUID.
QString qmUID(const QUuid &uuid);

// Whether text has the shape of a record uid (26 characters of the alphabet). Uids are compared as
// plain texts; this is for checking input from outside only.
bool qmIsUID(QStringView text);
