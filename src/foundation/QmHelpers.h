#pragma once

// Small helpers shared by many areas: identity of loosely typed values, short descriptions for log
// lines, whitespace normalisers, a SHA-256 hex digest and the modifier keys held at the moment.

#include <QByteArray>
#include <QString>
#include <QVariant>

#include <concepts>
#include <functional>
#include <optional>

// ---- Same object

// Answers an identity for values that stand for stored records (e.g. the object id of a record held in
// a QVariant), or no value for anything else. Installed by the data model; thread-safe to install.
using QmObjectIdentityResolver = std::function<std::optional<QVariant>(const QVariant &value)>;
void qmSetObjectIdentityResolver(QmObjectIdentityResolver resolver);

// True when both are none (invalid or null QVariant); false when only one is. Two records (as told by
// the identity resolver) are the same when their identities are equal; two QObject pointers when they
// are the same object; values of the basic kinds (texts, numbers, lists, maps) compare by value.
// Anything else is false. Any thread.
bool qmIsSameObject(const QVariant &a, const QVariant &b);

// Typed form for records with an object id (a null pointer counts as none).
template <typename A, typename B>
requires requires(const A &a, const B &b)
{
    a.objectID() == b.objectID();
}
bool qmIsSameObject(const A *a, const B *b)
{
    if (!a || !b)
        return !a && !b;
    return a == static_cast<const void *>(b) || a->objectID() == b->objectID();
}

// ---- Texts

// A text for a log line: "nil" for none, else "Optional(<debug description>)" (texts are quoted, e.g.
// Optional("abc")); longer than 80 characters it is cut to 80 and "..." appended. Never use it for values
// that may hold secrets.
QString qmShortDescription(const QVariant &value);

// The text split at every run of whitespace and line breaks, empty parts dropped, joined with one
// blank (qmCollapsedWhitespace) or with nothing (qmWithoutWhitespace).
QString qmCollapsedWhitespace(const QString &text);
QString qmWithoutWhitespace(const QString &text);

// SHA-256 of the data as 64 lower-case hexadecimal characters.
QString qmHexDigest(const QByteArray &data);

// Standard Base64 (with padding, no line breaks) of the bytes; the same text as QByteArray::toBase64(), about
// twice as fast (OpenSSL's encoder, written straight into the result).
QByteArray qmBase64(QByteArrayView data);

// ---- Memory

// Gives the heap's free pages back to the system. After work on one very large input (a document of
// thousands of pages) the allocator keeps them for the process, and its resident size stays at the
// work's peak.
void qmReleaseFreeMemory();

// ---- Modifier keys (main thread only; false without a GUI application)
// Option is Alt and Command is Control on this platform.
bool qmIsShiftKeyDown();
bool qmIsOptionKeyDown();
bool qmIsCommandKeyDown();
