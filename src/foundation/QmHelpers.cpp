/*
 * Compares and describes loosely typed QVariant values, normalises whitespace, encodes bytes and
 * reads the modifier keys. Comparison and description share one test for none and one way of
 * finding a QObject pointer. The only shared state is the identity resolver, held as a shared
 * pointer behind a mutex: a comparison takes its own reference under the lock and calls the
 * function after the lock is released.
 */
#include "foundation/QmHelpers.h"

#include "foundation/QmJSON.h"

#include <QCryptographicHash>
#include <QGuiApplication>
#include <QMutex>
#include <QMutexLocker>
#include <QObject>
#include <QStringList>
#include <QUrl>

#include <algorithm>
#include <memory>

#include <openssl/evp.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace
{

QMutex g_resolverMutex;
std::shared_ptr<QmObjectIdentityResolver> g_resolver;

// Copying the shared pointer under the lock keeps the function alive for the caller even when
// another thread replaces it meanwhile, and lets it run without the mutex held.
std::shared_ptr<QmObjectIdentityResolver> resolver()
{
    QMutexLocker locker(&g_resolverMutex);
    return g_resolver;
}

bool isNone(const QVariant &v)
{
    return !v.isValid() || v.isNull() || v.typeId() == QMetaType::Nullptr;
}

// The metatype flag is tested first because it also covers pointers to classes derived from
// QObject, whose type ids differ from that of QObject itself.
QObject *asObject(const QVariant &v)
{
    if (v.metaType().flags().testFlag(QMetaType::PointerToQObject))
        return v.value<QObject *>();
    return nullptr;
}

bool isBasicKind(const QVariant &v)
{
    switch (v.typeId()) {
    case QMetaType::QString:
    case QMetaType::QByteArray:
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::QDate:
    case QMetaType::QDateTime:
    case QMetaType::QUrl:
    case QMetaType::QVariantList:
    case QMetaType::QVariantMap:
    case QMetaType::QStringList:
    case QMetaType::QUuid:
        return true;
    default:
        return false;
    }
}

QString debugDescription(const QVariant &v)
{
    if (isNone(v))
        return QStringLiteral("nil");
    if (QObject *o = asObject(v))
        return QStringLiteral("%1(0x%2)")
            .arg(QString::fromLatin1(o->metaObject()->className()), QString::number(quintptr(o), 16));
    switch (v.typeId()) {
    case QMetaType::QString: {
        QString s = v.toString();
        // Backslashes are doubled before quotes are escaped; the other way round, the backslash
        // added for a quote would be doubled too. The text a"b comes out as "a\"b".
        s.replace(QLatin1Char('\\'), QStringLiteral("\\\\"))
            .replace(QLatin1Char('"'), QStringLiteral("\\\""));
        return QLatin1Char('"') + s + QLatin1Char('"');
    }
    case QMetaType::QByteArray:
        return QStringLiteral("%1 bytes").arg(v.toByteArray().size());
    case QMetaType::Bool:
        return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QMetaType::QUrl:
        return v.toUrl().toString();
    case QMetaType::QStringList:
    case QMetaType::QVariantList: {
        QStringList parts;
        for (const QVariant &item : v.toList())
            parts << debugDescription(item);
        return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
    }
    case QMetaType::QVariantMap: {
        const QVariantMap map = v.toMap();
        if (map.isEmpty())
            return QStringLiteral("[:]");
        QStringList parts;
        for (auto it = map.begin(); it != map.end(); ++it)
            parts << QLatin1Char('"') + it.key() + QStringLiteral("\": ") + debugDescription(it.value());
        return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
    }
    default:
        break;
    }
    // Kinds without a case above use their own text; the type name stands in when the text is
    // empty and the kind has no conversion to text at all.
    const QString text = v.toString();
    if (!text.isEmpty() || v.canConvert<QString>())
        return text;
    return QString::fromLatin1(v.typeName());
}

QStringList whitespaceParts(const QString &text)
{
    QStringList parts;
    qsizetype start = -1;
    // The loop runs one step past the end, treating that position as a blank, so the last word is
    // flushed as well. In " a  bc" the words start at 1 and 4 and are taken at 2 and 6, where 6 is
    // the size.
    for (qsizetype i = 0; i <= text.size(); ++i) {
        const bool space = i == text.size() || text.at(i).isSpace();
        if (space) {
            if (start >= 0)
                parts << text.mid(start, i - start);
            start = -1;
        } else if (start < 0) {
            start = i;
        }
    }
    return parts;
}

Qt::KeyboardModifiers currentModifiers()
{
    // A process with a plain QCoreApplication, or with no application object, has no keyboard
    // state to ask for.
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return Qt::NoModifier;
    return QGuiApplication::keyboardModifiers();
}

} // namespace

void qmSetObjectIdentityResolver(QmObjectIdentityResolver fn)
{
    auto shared = fn ? std::make_shared<QmObjectIdentityResolver>(std::move(fn)) : nullptr;
    QMutexLocker locker(&g_resolverMutex);
    // After the swap `shared` holds the previous resolver, so its captured state is destroyed
    // after the unlock. An empty function is stored as a null pointer, which turns the resolver
    // off.
    g_resolver.swap(shared);
    locker.unlock();
}

bool qmIsSameObject(const QVariant &a, const QVariant &b)
{
    const bool noneA = isNone(a), noneB = isNone(b);
    if (noneA || noneB)
        return noneA && noneB;
    if (auto r = resolver()) {
        const auto idA = (*r)(a);
        const auto idB = (*r)(b);
        // When only one side has an identity the answer is false at once; the pointer and value
        // comparisons below are reached only if neither has one.
        if (idA || idB)
            return idA && idB && *idA == *idB;
    }
    QObject *oa = asObject(a), *ob = asObject(b);
    if (oa || ob)
        return oa == ob;
    if (isBasicKind(a) && isBasicKind(b)) {
        // Numbers compare by value across their widths; otherwise the kinds must match, so that a
        // text never equals a number (QVariant would convert).
        if (qmJSONIsNumber(a) && qmJSONIsNumber(b))
            return a == b;
        return a.typeId() == b.typeId() && a == b;
    }
    return false;
}

QString qmShortDescription(const QVariant &value)
{
    const QString text
        = isNone(value) ? QStringLiteral("nil") : QStringLiteral("Optional(%1)").arg(debugDescription(value));
    // The limit counts the wrapper too: a text of 100 letters keeps 70 of them after the ten
    // characters of Optional(" and loses its closing quote and bracket.
    if (text.size() > 80)
        return text.left(80) + QStringLiteral("...");
    return text;
}

QString qmCollapsedWhitespace(const QString &text)
{
    return whitespaceParts(text).join(QLatin1Char(' '));
}

QString qmWithoutWhitespace(const QString &text)
{
    return whitespaceParts(text).join(QString());
}

QString qmHexDigest(const QByteArray &data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
}

bool qmIsShiftKeyDown()
{
    return currentModifiers().testFlag(Qt::ShiftModifier);
}

bool qmIsOptionKeyDown()
{
    return currentModifiers().testFlag(Qt::AltModifier);
}

bool qmIsCommandKeyDown()
{
    return currentModifiers().testFlag(Qt::ControlModifier);
}

QByteArray qmBase64(QByteArrayView data)
{
    QByteArray out;
    // Four characters for each started group of three bytes: 4 bytes give 4 * (6 / 3) = 8.
    const qsizetype total = 4 * ((data.size() + 2) / 3);
    out.resize(total);
    auto *dst = reinterpret_cast<unsigned char *>(out.data());
    const auto *src = reinterpret_cast<const unsigned char *>(data.data());
    // EVP_EncodeBlock takes an int count: large inputs go in slices of a multiple of 3 bytes.
    constexpr qsizetype kSlice = qsizetype(3) << 28;
    for (qsizetype done = 0; done < data.size(); done += kSlice) {
        const qsizetype n = std::min(kSlice, data.size() - done);
        // Slices divisible by three leave padding to the last one, so the pieces join into one
        // valid text. A full slice yields 4 << 28 characters, which still fits the int result. The
        // encoder also writes a zero byte after its output; at the end it lands on the terminator
        // QByteArray keeps behind its data.
        dst += EVP_EncodeBlock(dst, src + done, int(n));
    }
    return out;
}

void qmReleaseFreeMemory()
{
#if defined(__GLIBC__)
    (void)::malloc_trim(0);
#endif
}
