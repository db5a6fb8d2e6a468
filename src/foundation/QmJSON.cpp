/*
 * Converts between QVariant values and JSON text, and reads numbers, booleans and bytes out of
 * loosely typed values. Writing goes through a recursive writer into a raw byte buffer, normally
 * one reused per thread, and a sink then copies the bytes into the caller's type. Object members
 * come out in one fixed byte order, so equal content gives equal text whatever container held it.
 * Reading is a single recursive pass that stops at its first failure and shares short repeated
 * texts through per-thread caches. Types registered by the program are turned into maps before
 * they are written.
 */
#include "foundation/QmJSON.h"

#include "foundation/QmLogger.h"

#include <QDate>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QReadWriteLock>
#include <QStringList>
#include <QTime>
#include <QUrl>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <locale.h>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace
{

// A growable byte buffer written through raw pointers: the writer reserves the worst case for
// one item, writes it, then commits the end. Avoids per-character capacity checks.
class Buffer
{
public:
    Buffer() = default;
    Buffer(const Buffer &) = delete;
    Buffer &operator=(const Buffer &) = delete;
    ~Buffer() { std::free(m_data); }

    // Answers a pointer to at least `need` writable bytes behind the content, without changing the
    // size. Growing may move the block, so pointers from an earlier call are invalid afterwards;
    // code that must remember a place keeps an offset instead.
    char *tail(size_t need)
    {
        if (m_size + need > m_cap) {
            // Capacity doubles from at least 256 bytes: with 250 of 256 used and 600 more needed
            // it goes to 512, then to 1024, the first size that holds 850.
            size_t cap = std::max<size_t>(m_cap * 2, 256);
            while (cap < m_size + need)
                cap *= 2;
            char *data = static_cast<char *>(std::realloc(m_data, cap));
            // A failed realloc leaves the old block valid, and the member still points at it, so
            // the destructor frees it as usual.
            if (!data)
                throw std::bad_alloc();
            m_data = data;
            m_cap = cap;
        }
        return m_data + m_size;
    }
    // `end` must point into the block given by the latest tail(), at or before the reserved end.
    void commit(char *end) { m_size = size_t(end - m_data); }
    void put(char c) { *tail(1) = c, ++m_size; }
    void append(const char *s, size_t n)
    {
        std::memcpy(tail(n), s, n);
        m_size += n;
    }
    size_t size() const { return m_size; }
    const char *data() const { return m_data; }
    // Only drops content, for example to rewrite a map from its start; the capacity stays for the
    // next write.
    void truncate(size_t n) { m_size = n; }
    void clear() { m_size = 0; }
    // Large buffers are given back so one huge document does not pin its memory per thread.
    void trim()
    {
        // The limit is 1 MiB of capacity. This also drops the content, so it is called once the
        // bytes have been copied out.
        if (m_cap > (1u << 20)) {
            std::free(m_data);
            m_data = nullptr;
            m_cap = m_size = 0;
        }
    }

private:
    char *m_data = nullptr;
    size_t m_size = 0;
    size_t m_cap = 0;
};

constexpr char kHex[] = "0123456789abcdef";

// Writes the escaped body of a text (no quotes) as UTF-8. Answers whether every character lies
// in U+0023..U+D7FF without '\': then QString's own order (UTF-16 units) equals the member order
// of the writer, so a QVariantMap's keys need no sorting.
bool writeStringBody(Buffer &buf, const QChar *s, qsizetype n)
{
    char *p = buf.tail(size_t(n) * 6);
    bool simple = true;
    qsizetype i = 0;
#ifdef __SSE2__
    // Runs of eight characters in U+0023..U+007F other than '\' are copied as they are.
    for (; i + 8 <= n; i += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + i));
        // The comparison is signed, so units from U+8000 up count as negative and are caught by
        // the "less than 0x23" test. Any special unit in the group of eight leaves it to the loop
        // below.
        const __m128i special = _mm_or_si128(
            _mm_or_si128(_mm_cmplt_epi16(v, _mm_set1_epi16(0x23)), _mm_cmpgt_epi16(v, _mm_set1_epi16(0x7F))),
            _mm_cmpeq_epi16(v, _mm_set1_epi16('\\')));
        if (_mm_movemask_epi8(special))
            break;
        _mm_storel_epi64(reinterpret_cast<__m128i *>(p), _mm_packus_epi16(v, v));
        p += 8;
    }
#endif
    for (; i < n; ++i) {
        const char16_t c = s[i].unicode();
        if (c < 0x80) {
            if (c >= 0x23 && c != '\\') {
                *p++ = char(c);
                continue;
            }
            // Blank and '!' are written unchanged but still sort before the closing quote 0x22.
            // QString puts "a" before "a b", while the written members compare '"' with ' ' and
            // come out the other way round.
            simple = false;
            if (c >= 0x20) {
                if (c == '"' || c == '\\') {
                    *p++ = '\\';
                    *p++ = char(c);
                } else {
                    *p++ = char(c); // blank and '!'
                }
                continue;
            }
            *p++ = '\\';
            switch (c) {
            case '\b':
                *p++ = 'b';
                break;
            case '\f':
                *p++ = 'f';
                break;
            case '\n':
                *p++ = 'n';
                break;
            case '\r':
                *p++ = 'r';
                break;
            case '\t':
                *p++ = 't';
                break;
            default:
                *p++ = 'u';
                *p++ = '0';
                *p++ = '0';
                *p++ = kHex[c >> 4];
                *p++ = kHex[c & 15];
            }
        } else if (c < 0x800) {
            *p++ = char(0xC0 | (c >> 6));
            *p++ = char(0x80 | (c & 0x3F));
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            simple = false;
            if (c <= 0xDBFF && i + 1 < n && s[i + 1].unicode() >= 0xDC00 && s[i + 1].unicode() <= 0xDFFF) {
                // A pair carries ten bits in each half above 0x10000: D83D DE00 gives 0x10000 +
                // (0x3D << 10) + 0x200 = 0x1F600.
                const char32_t cp = 0x10000 + ((char32_t(c) - 0xD800) << 10) + (s[i + 1].unicode() - 0xDC00);
                ++i;
                *p++ = char(0xF0 | (cp >> 18));
                *p++ = char(0x80 | ((cp >> 12) & 0x3F));
                *p++ = char(0x80 | ((cp >> 6) & 0x3F));
                *p++ = char(0x80 | (cp & 0x3F));
            } else {
                // A lone surrogate cannot be written as UTF-8: U+FFFD keeps the text valid.
                *p++ = char(0xEF);
                *p++ = char(0xBF);
                *p++ = char(0xBD);
            }
        } else {
            // In UTF-16 order the surrogates D800..DFFF come before U+E000, yet the characters
            // they encode come after it in UTF-8, so keys with units from U+E000 up need the byte
            // sort.
            if (c >= 0xE000)
                simple = false;
            *p++ = char(0xE0 | (c >> 12));
            *p++ = char(0x80 | ((c >> 6) & 0x3F));
            *p++ = char(0x80 | (c & 0x3F));
        }
    }
    buf.commit(p);
    return simple;
}

bool writeStringBody(Buffer &buf, QStringView s)
{
    return writeStringBody(buf, s.data(), s.size());
}

void writeQuoted(Buffer &buf, QStringView s)
{
    buf.put('"');
    writeStringBody(buf, s);
    buf.put('"');
}

constexpr char kBase64URL[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Base64 with '-' and '_' and without padding. The reservation counts full groups of four and is
// therefore an upper bound.
void writeBase64URL(Buffer &buf, const unsigned char *d, size_t n)
{
    char *p = buf.tail((n + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= n; i += 3) {
        const uint32_t v = (uint32_t(d[i]) << 16) | (uint32_t(d[i + 1]) << 8) | d[i + 2];
        *p++ = kBase64URL[v >> 18];
        *p++ = kBase64URL[(v >> 12) & 63];
        *p++ = kBase64URL[(v >> 6) & 63];
        *p++ = kBase64URL[v & 63];
    }
    // One left-over byte gives two characters and two bytes give three, the missing low bits being
    // zero. The single byte 0xFF has the indexes 63 and 48 and becomes "_w".
    if (n - i == 1) {
        const uint32_t v = uint32_t(d[i]) << 16;
        *p++ = kBase64URL[v >> 18];
        *p++ = kBase64URL[(v >> 12) & 63];
    } else if (n - i == 2) {
        const uint32_t v = (uint32_t(d[i]) << 16) | (uint32_t(d[i + 1]) << 8);
        *p++ = kBase64URL[v >> 18];
        *p++ = kBase64URL[(v >> 12) & 63];
        *p++ = kBase64URL[(v >> 6) & 63];
    }
    buf.commit(p);
}

// The encodable registry is read on every value of an unknown type; registration is rare.
struct EncodableRegistry {
    QReadWriteLock lock;
    // Keyed by metatype id; registering a type again replaces its function.
    QHash<int, std::function<QVariantMap(const QVariant &)>> functions;
    // Mirrors the size of the table so that lookups can return without taking the lock while
    // nothing is registered.
    std::atomic<int> count { 0 };
};

EncodableRegistry &encodables()
{
    // Created on first use, so a registration made while other static objects are being set up
    // already finds a live registry.
    static EncodableRegistry registry;
    return registry;
}

// The id is assigned at run time and cannot be a case label, which is why the Decimal test stands
// before each switch over kinds. Keeping it in a static spares the lookup.
int decimalTypeId()
{
    static const int id = qMetaTypeId<Decimal>();
    return id;
}

// Walks a value recursively and appends its JSON to the buffer. It holds no state between siblings
// but the `unsupported` mark, and it keeps a reference to the buffer, which must outlive it.
class Writer
{
public:
    Writer(Buffer &buf, bool skipNil)
        : m_buf(buf)
        , m_skipNil(skipNil)
    {
    }

    // With plainOnly, any kind a free-form value does not hold stops the writing.
    bool plainOnly = false;
    // Once set it stays set. Enclosing lists and maps still finish their loops, so the buffer then
    // holds a broken text that must not be handed out; writeTo() drops it.
    bool unsupported = false;

    // Known kinds are read straight from the variant's storage where possible. Order matters at
    // the end: a registered encoder wins over Qt's generic conversions, and the text conversion is
    // the last try before the bare type name.
    void value(const QVariant &v)
    {
        const int type = v.metaType().id();
        if (plainOnly && !isPlainKind(type)) {
            unsupported = true;
            return;
        }
        if (type == decimalTypeId()) {
            const Decimal &d = *static_cast<const Decimal *>(v.constData());
            if (d.isNaN()) {
                literal("null");
            } else {
                // The Decimal states its longest possible text, that much is reserved, and
                // writeTo() answers the length really used.
                char *p = m_buf.tail(size_t(d.maxTextLength()));
                m_buf.commit(p + d.writeTo(p));
            }
            return;
        }
        switch (type) {
        case QMetaType::UnknownType:
        case QMetaType::Nullptr:
            literal("null");
            return;
        case QMetaType::Bool:
            if (v.toBool())
                literal("true");
            else
                literal("false");
            return;
        case QMetaType::Int:
        case QMetaType::Short:
        case QMetaType::Long:
        case QMetaType::LongLong:
        case QMetaType::SChar:
        case QMetaType::Char:
            integer(v.toLongLong());
            return;
        case QMetaType::UInt:
        case QMetaType::UShort:
        case QMetaType::ULong:
        case QMetaType::ULongLong:
        case QMetaType::UChar:
            unsignedInteger(v.toULongLong());
            return;
        case QMetaType::Double:
            floating(*static_cast<const double *>(v.constData()));
            return;
        case QMetaType::Float: {
            // A float is formatted as a float, not widened first: the shortest text of 0.1f is
            // 0.1, while the same value as a double would give 0.10000000149011612.
            const float f = *static_cast<const float *>(v.constData());
            if (!std::isfinite(f)) {
                literal("null");
                return;
            }
            char *p = m_buf.tail(32);
            m_buf.commit(std::to_chars(p, p + 32, f).ptr);
            return;
        }
        case QMetaType::QString:
            writeQuoted(m_buf, *static_cast<const QString *>(v.constData()));
            return;
        case QMetaType::QByteArray: {
            const QByteArray &data = *static_cast<const QByteArray *>(v.constData());
            m_buf.put('"');
            writeBase64URL(
                m_buf, reinterpret_cast<const unsigned char *>(data.constData()), size_t(data.size()));
            m_buf.put('"');
            return;
        }
        case QMetaType::QVariantMap:
            map(*static_cast<const QVariantMap *>(v.constData()));
            return;
        case QMetaType::QVariantHash: {
            const QVariantHash &h = *static_cast<const QVariantHash *>(v.constData());
            // A hash has no stable order, so its members are always sorted; a hash and a map with
            // the same members give the same bytes.
            sortedMembers(h.cbegin(), h.cend());
            return;
        }
        case QMetaType::QVariantList:
            list(*static_cast<const QVariantList *>(v.constData()));
            return;
        case QMetaType::QStringList: {
            const QStringList &l = *static_cast<const QStringList *>(v.constData());
            m_buf.put('[');
            for (qsizetype i = 0; i < l.size(); ++i) {
                if (i)
                    m_buf.put(',');
                writeQuoted(m_buf, l[i]);
            }
            m_buf.put(']');
            return;
        }
        case QMetaType::QUrl:
            writeQuoted(m_buf, QString::fromUtf8(v.toUrl().toEncoded()));
            return;
        case QMetaType::QDateTime:
            // In UTC so that the same instant gives the same text on every device.
            writeQuoted(m_buf, v.toDateTime().toUTC().toString(Qt::ISODateWithMs));
            return;
        case QMetaType::QDate:
            writeQuoted(m_buf, v.toDate().toString(Qt::ISODate));
            return;
        case QMetaType::QTime:
            writeQuoted(m_buf, v.toTime().toString(Qt::ISODateWithMs));
            return;
        case QMetaType::QJsonValue:
            // The Qt JSON kinds are unpacked into variants and sent through value() again, so
            // escaping, member order and number format match the rest.
            value(v.toJsonValue().toVariant());
            return;
        case QMetaType::QJsonObject:
            value(v.toJsonObject().toVariantMap());
            return;
        case QMetaType::QJsonArray:
            value(v.toJsonArray().toVariantList());
            return;
        case QMetaType::QJsonDocument:
            value(v.toJsonDocument().toVariant());
            return;
        default:
            break;
        }
        // The encoder's map is written like any other, so its members may themselves be registered
        // types.
        if (auto encoded = qmJSONEncodableValue(v)) {
            map(*encoded);
            return;
        }
        // Other containers (QList<qint64>, QMap<QString, int>, ...) through Qt's iterable views.
        if (v.canConvert<QVariantList>() && !v.canConvert<QString>()) {
            list(v.toList());
            return;
        }
        if (v.canConvert<QVariantMap>()) {
            map(v.toMap());
            return;
        }
        if (v.canConvert<QString>())
            writeQuoted(m_buf, v.toString());
        else
            writeQuoted(m_buf, QString::fromLatin1(v.metaType().name()));
    }

private:
    // The kinds accepted under plainOnly. Unsigned integers, floats, byte arrays, string lists and
    // dates are among those left out, so one of them at any depth makes the whole value not plain.
    static bool isPlainKind(int type)
    {
        switch (type) {
        case QMetaType::UnknownType:
        case QMetaType::Nullptr:
        case QMetaType::QString:
        case QMetaType::LongLong:
        case QMetaType::Int:
        case QMetaType::Short:
        case QMetaType::Long:
        case QMetaType::Double:
        case QMetaType::Bool:
        case QMetaType::QVariantMap:
        case QMetaType::QVariantHash:
        case QMetaType::QVariantList:
            return true;
        default:
            return type == decimalTypeId();
        }
    }

    void literal(const char *s) { m_buf.append(s, std::strlen(s)); }

    void integer(qint64 i)
    {
        // The longest 64-bit integers, signed or unsigned, take 20 characters, so 24 are enough
        // and the conversion cannot fail.
        char *p = m_buf.tail(24);
        m_buf.commit(std::to_chars(p, p + 24, i).ptr);
    }
    void unsignedInteger(quint64 i)
    {
        char *p = m_buf.tail(24);
        m_buf.commit(std::to_chars(p, p + 24, i).ptr);
    }
    void floating(double d)
    {
        // JSON has no notation for NaN or infinity, so they are written as null.
        if (!std::isfinite(d)) {
            literal("null");
            return;
        }
        char *p = m_buf.tail(32);
        // Gives the shortest text that reads back as the same double, at most 24 characters; 1.0
        // is written as 1.
        m_buf.commit(std::to_chars(p, p + 32, d).ptr);
    }

    void list(const QVariantList &l)
    {
        m_buf.put('[');
        bool first = true;
        for (const QVariant &e : l) {
            // Only invalid variants are left out; one holding nullptr is still written as null.
            // For 1, an invalid value and 2 the result is [1,2] with the flag and [1,null,2]
            // without it.
            if (m_skipNil && !e.isValid())
                continue;
            if (!first)
                m_buf.put(',');
            // A flag, not the position, decides about the comma, because elements before this one
            // may have been left out.
            first = false;
            value(e);
        }
        m_buf.put(']');
    }

    void map(const QVariantMap &m)
    {
        // Optimistic pass in the map's own order; falls back to sorting when a key holds a
        // character for which QString order and UTF-8 member order may differ.
        const size_t start = m_buf.size();
        m_buf.put('{');
        bool first = true;
        for (auto it = m.cbegin(); it != m.cend(); ++it) {
            if (m_skipNil && !it.value().isValid())
                continue;
            if (!first)
                m_buf.put(',');
            first = false;
            m_buf.put('"');
            if (!writeStringBody(m_buf, it.key())) {
                // Going back to the offset drops what this map has written so far, including
                // nested values, and the members are then written again in sorted order. The
                // enclosing text before `start` stays.
                m_buf.truncate(start);
                sortedMembers(m.cbegin(), m.cend());
                return;
            }
            m_buf.append("\":", 2);
            value(it.value());
        }
        m_buf.put('}');
    }

    // Writes the members ordered by their escaped key bytes. Keys are escaped once into a side
    // buffer and copied from there; values are only pointed to, so the container must stay
    // unchanged until the end.
    template <typename It> void sortedMembers(It begin, It end)
    {
        struct Member {
            // An offset and not a pointer, since the key buffer may move while further keys are
            // added; `k` is fetched only after the last one.
            size_t offset;
            size_t length;
            const QVariant *value;
        };
        Buffer keys;
        std::vector<Member> members;
        for (It it = begin; it != end; ++it) {
            if (m_skipNil && !it.value().isValid())
                continue;
            const size_t offset = keys.size();
            writeStringBody(keys, it.key());
            members.push_back({ offset, keys.size() - offset, &it.value() });
        }
        const char *k = keys.data();
        // Comparing whole member texts: after the common prefix, the shorter key continues with
        // its closing quote, and '"' never occurs unescaped inside a key.
        std::sort(members.begin(), members.end(), [k](const Member &a, const Member &b) {
            const size_t n = std::min(a.length, b.length);
            const int c = n ? std::memcmp(k + a.offset, k + b.offset, n) : 0;
            if (c != 0)
                return c < 0;
            if (a.length == b.length)
                return false;
            // For "a" and "a#" the quote 0x22 is below '#' 0x23, so the shorter key comes first;
            // against "a b" the blank 0x20 is lower and the longer key wins. The unsigned cast
            // matches memcmp, so bytes from 0x80 up sort after the quote.
            if (a.length < b.length)
                return '"' < static_cast<unsigned char>(k[b.offset + n]);
            return static_cast<unsigned char>(k[a.offset + n]) < '"';
        });
        m_buf.put('{');
        for (size_t i = 0; i < members.size(); ++i) {
            if (i)
                m_buf.put(',');
            m_buf.put('"');
            m_buf.append(keys.data() + members[i].offset, members[i].length);
            m_buf.append("\":", 2);
            value(*members[i].value);
        }
        m_buf.put('}');
    }

    Buffer &m_buf;
    bool m_skipNil;
};

// One reusable buffer per thread for the common case of many small documents; nested calls (a
// value's toString() writing JSON itself) get a fresh one.
thread_local Buffer t_buffer;
// Marks the thread's buffer as in use, so that a nested write cannot overwrite the text of the
// outer one.
thread_local bool t_bufferBusy = false;

// Writes the value and passes the finished bytes to `sink`, which must copy them, as the buffer is
// reused afterwards. A non-null `plain` switches to plain kinds only and receives the verdict; for
// a value that is not plain the sink is not called.
template <typename Sink> void writeTo(const QVariant &value, bool skipNil, Sink &&sink, bool *plain = nullptr)
{
    const auto write = [&](Buffer &buf) {
        Writer writer(buf, skipNil);
        writer.plainOnly = plain != nullptr;
        writer.value(value);
        if (plain)
            *plain = !writer.unsupported;
        if (!writer.unsupported)
            sink(buf.data(), buf.size());
    };
    if (t_bufferBusy) {
        Buffer own;
        write(own);
        return;
    }
    t_bufferBusy = true;
    // A destructor does the clean-up so that the buffer is also released when the writing or the
    // sink throws; otherwise the thread would take the fresh-buffer path for good.
    struct Release {
        ~Release()
        {
            t_buffer.clear();
            t_buffer.trim();
            t_bufferBusy = false;
        }
    } release;
    write(t_buffer);
}

} // namespace

QByteArray qmJSONString(const QVariant &value, bool skipNil)
{
    QByteArray out;
    writeTo(value, skipNil, [&out](const char *d, size_t n) { out = QByteArray(d, qsizetype(n)); });
    return out;
}

QString qmJSONText(const QVariant &value, bool skipNil)
{
    QString out;
    writeTo(value, skipNil, [&out](const char *d, size_t n) { out = QString::fromUtf8(d, qsizetype(n)); });
    return out;
}

void qmJSONAppend(std::string &out, const QVariant &value, bool skipNil)
{
    // What `out` already holds is kept and the JSON is added behind it.
    writeTo(value, skipNil, [&out](const char *d, size_t n) { out.append(d, n); });
}

bool qmJSONStringOfPlainValue(const QVariant &value, QByteArray &out)
{
    // On a false answer `out` is left as it was.
    bool plain = false;
    writeTo(
        value, false, [&out](const char *d, size_t n) { out = QByteArray(d, qsizetype(n)); }, &plain);
    return plain;
}

QByteArray qmJSONQuotedUtf8(QStringView text)
{
    Buffer buf;
    writeQuoted(buf, text);
    return QByteArray(buf.data(), qsizetype(buf.size()));
}

QString qmJSONQuoted(QStringView text)
{
    Buffer buf;
    writeQuoted(buf, text);
    return QString::fromUtf8(buf.data(), qsizetype(buf.size()));
}

QByteArray qmBase64URLString(QByteArrayView data)
{
    Buffer buf;
    writeBase64URL(buf, reinterpret_cast<const unsigned char *>(data.data()), size_t(data.size()));
    return QByteArray(buf.data(), qsizetype(buf.size()));
}

// Accepts both Base64 alphabets, with or without padding. A failure gives an empty array, which an
// empty input gives too, so only `ok` tells them apart.
QByteArray qmBase64URLDecode(QByteArrayView text, bool *ok)
{
    QByteArray normal = text.toByteArray();
    // The strict decoder below knows just the URL alphabet and would stop at '+' or '/'. The text
    // "+/8=" becomes "-_8" and decodes to the bytes FB FF.
    for (char &c : normal) {
        if (c == '+')
            c = '-';
        else if (c == '/')
            c = '_';
    }
    while (normal.endsWith('='))
        normal.chop(1);
    auto result = QByteArray::fromBase64Encoding(
        normal, QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    if (ok)
        *ok = bool(result);
    return result ? *result : QByteArray();
}

void qmRegisterJSONEncodable(QMetaType type, std::function<QVariantMap(const QVariant &)> toJSON)
{
    EncodableRegistry &r = encodables();
    QWriteLocker locker(&r.lock);
    r.functions.insert(type.id(), std::move(toJSON));
    // Stored after the insertion and still under the write lock, so a reader that sees the new
    // count and takes the lock finds the entry.
    r.count.store(int(r.functions.size()));
}

std::optional<QVariantMap> qmJSONEncodableValue(const QVariant &value)
{
    EncodableRegistry &r = encodables();
    if (r.count.load(std::memory_order_relaxed) == 0 || !value.isValid())
        return std::nullopt;
    // The function is copied and called after the read lock ends, so it may write JSON or register
    // a type itself without deadlocking.
    std::function<QVariantMap(const QVariant &)> fn;
    {
        QReadLocker locker(&r.lock);
        auto it = r.functions.constFind(value.metaType().id());
        if (it == r.functions.constEnd())
            return std::nullopt;
        fn = *it;
    }
    return fn(value);
}

namespace {
// Members whose value comes out as none are left out.
template <class Map>
QVariantMap compatibleMap(const Map &map)
{
    QVariantMap out;
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        QVariant c = qmJSONCompatible(it.value());
        // A nullptr member is dropped as well, since qmJSONCompatible() turns it into an invalid
        // variant.
        if (c.isValid())
            out.insert(it.key(), std::move(c));
    }
    return out;
}
} // namespace

// Rebuilds the value from kinds close to JSON: lists and maps are converted recursively, bytes and
// URLs become texts. Nones inside a list are removed, so later elements move up. Kinds it does not
// know, dates among them, are returned unchanged.
QVariant qmJSONCompatible(const QVariant &value)
{
    switch (value.metaType().id()) {
    case QMetaType::UnknownType:
    case QMetaType::Nullptr:
        return {};
    case QMetaType::QVariantList: {
        QVariantList out;
        for (const QVariant &e : *static_cast<const QVariantList *>(value.constData())) {
            QVariant c = qmJSONCompatible(e);
            if (c.isValid())
                out.append(std::move(c));
        }
        return out;
    }
    case QMetaType::QStringList:
        return QVariantList(value.toList());
    case QMetaType::QVariantMap:
        return compatibleMap(*static_cast<const QVariantMap *>(value.constData()));
    case QMetaType::QVariantHash:
        return compatibleMap(*static_cast<const QVariantHash *>(value.constData()));
    case QMetaType::QByteArray:
        return QString::fromLatin1(qmBase64URLString(*static_cast<const QByteArray *>(value.constData())));
    case QMetaType::QUrl:
        return QString::fromUtf8(value.toUrl().toEncoded());
    default:
        break;
    }
    if (auto encoded = qmJSONEncodableValue(value))
        return *encoded;
    return value;
}

// No value means that the kind is not a number or text. An invalid variant is refused silently,
// other unsupported kinds with a warning.
std::optional<Decimal> qmDecimalNumberFromAny(const QVariant &value)
{
    const int type = value.metaType().id();
    if (type == decimalTypeId())
        return value.value<Decimal>();
    switch (type) {
    case QMetaType::UnknownType:
        return std::nullopt;
    case QMetaType::QString:
        return Decimal::fromString(*static_cast<const QString *>(value.constData()));
    case QMetaType::Double:
    case QMetaType::Float:
        return Decimal::fromDouble(value.toDouble());
    case QMetaType::Bool:
        return Decimal(qint64(value.toBool()));
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::SChar:
    case QMetaType::Char:
        return Decimal(value.toLongLong());
    case QMetaType::UInt:
    case QMetaType::UShort:
    case QMetaType::ULong:
    case QMetaType::UChar:
    case QMetaType::ULongLong: {
        const quint64 u = value.toULongLong();
        // Goes through 128 bits because values from 2^63 up do not fit the signed 64-bit
        // constructor.
        return Decimal::fromParts(__int128(u), 0);
    }
    default:
        break;
    }
    qmLog().warning(QStringLiteral("qmDecimalNumberFromAny: Unsupported type %1 for value=%2")
                        .arg(QString::fromLatin1(value.metaType().name()), value.toString()));
    return std::nullopt;
}

// ---- Reading ---------------------------------------------------------------------------------

namespace
{

// Object keys repeat across the records of a list and the lines of a log, and so do short values
// (currencies, dates, kinds): one text each is shared by every map, also between documents parsed
// on the same thread. Saves an allocation per member and its memory while the values live.
class TextCache
{
public:
    static constexpr size_t kMaxSize = 64;

    // s holds n ASCII characters without escapes, n <= kMaxSize.
    QString get(const char *s, size_t n)
    {
        // The length seeds the hash, then the bytes are mixed in eight at a time, with the last
        // group filled up with zeros. Copying through memcpy permits reading from unaligned
        // addresses.
        uint64_t h = n * 0x9E3779B97F4A7C15ull;
        size_t i = 0;
        for (; i + 8 <= n; i += 8) {
            uint64_t w;
            std::memcpy(&w, s + i, 8);
            h = (h ^ w) * 0xFF51AFD7ED558CCDull;
            h ^= h >> 32;
        }
        if (i < n) {
            uint64_t w = 0;
            std::memcpy(&w, s + i, n - i);
            h = (h ^ w) * 0xFF51AFD7ED558CCDull;
            h ^= h >> 32;
        }
        // The mask works as a modulus only while kSlots is a power of two.
        Slot &slot = m_slots[(h ^ (h >> 17)) & (kSlots - 1)];
        // The hash just picks the slot; length and bytes decide. An untouched slot has size 0 like
        // an empty text, and the null check keeps it from matching one.
        if (slot.size == n && !slot.text.isNull() && std::memcmp(slot.bytes, s, n) == 0)
            return slot.text;
        slot.text = QString::fromLatin1(s, qsizetype(n));
        std::memcpy(slot.bytes, s, n);
        slot.size = n;
        return slot.text;
    }

private:
    static constexpr size_t kSlots = 512;
    struct Slot {
        QString text;
        size_t size = 0;
        // The raw bytes are kept beside the text so that a hit is found by memcmp, without
        // converting to UTF-16 first.
        char bytes[kMaxSize];
    };
    Slot m_slots[kSlots];
};

// Keys and values have separate tables, so a stream of changing values cannot push out the member
// names.
struct TextCaches {
    TextCache keys;
    TextCache values;
};

// Per thread, so no lock is needed; made by the first reader on a thread and kept until the thread
// ends.
thread_local std::unique_ptr<TextCaches> t_texts;

// Values longer than this are mostly unique (titles, notes, recognised text).
constexpr size_t kMaxSharedValueSize = 32;

// strtod in the C locale, whatever the process locale is.
double cStrtod(const std::string &text)
{
    // Created once and kept for the life of the process. Under a locale with a decimal comma,
    // plain strtod would stop at the point of "1.5".
    static const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    return strtod_l(text.c_str(), nullptr, c);
}

// A strict RFC 8259 reader: whitespace is blank, tab, CR and LF; texts are valid UTF-8 without raw
// controls, with paired surrogates in \u escapes; one leading UTF-8 byte order mark is skipped.
class Reader
{
public:
    Reader(const unsigned char *begin, const unsigned char *end, bool integralAsInteger)
        : m_begin(begin)
        , m_p(begin)
        , m_end(end)
        , m_integralAsInteger(integralAsInteger)
    {
        if (!t_texts)
            t_texts = std::make_unique<TextCaches>();
        m_texts = t_texts.get();
    }

    // Invalid when the text is not JSON.
    QVariant document()
    {
        if (m_end - m_p >= 3 && m_p[0] == 0xEF && m_p[1] == 0xBB && m_p[2] == 0xBF)
            m_p += 3;
        QVariant root = value();
        if (m_failed)
            return {};
        skipBlanks();
        if (m_p != m_end) {
            fail("unexpected text after the value");
            return {};
        }
        return root;
    }

    QString error;

private:
    // Keeps the first message only, with its offset from the start of the input, and answers false
    // so that callers can return it directly.
    bool fail(const char *what)
    {
        m_failed = true;
        if (error.isEmpty())
            error = QStringLiteral("%1 at byte %2").arg(QLatin1String(what)).arg(qint64(m_p - m_begin));
        return false;
    }

    void skipBlanks()
    {
        while (m_p < m_end && (*m_p == ' ' || *m_p == '\n' || *m_p == '\r' || *m_p == '\t'))
            ++m_p;
    }

    bool literal(const char *word, size_t n)
    {
        // What follows the word is not looked at here: in "truex" the x is refused by whoever
        // continues after the value.
        if (size_t(m_end - m_p) < n || std::memcmp(m_p, word, n) != 0)
            return fail("invalid literal");
        m_p += n;
        return true;
    }

    // Values are made in place (returned), failures noted in m_failed.
    QVariant value()
    {
        skipBlanks();
        if (m_p == m_end) {
            fail("unexpected end of input");
            return {};
        }
        switch (*m_p) {
        case '{':
            return object();
        case '[':
            return array();
        case '"': {
            ++m_p;
            QString s;
            if (!text(s, false))
                return {};
            return QVariant(std::move(s));
        }
        case 't':
            if (!literal("true", 4))
                return {};
            return QVariant(true);
        case 'f':
            if (!literal("false", 5))
                return {};
            return QVariant(false);
        case 'n':
            if (!literal("null", 4))
                return {};
            // A valid variant, unlike the invalid one that stands for failure; parse() relies on
            // the difference.
            return QVariant::fromValue(nullptr);
        case '-':
        case '0':
        case '1':
        case '2':
        case '3':
        case '4':
        case '5':
        case '6':
        case '7':
        case '8':
        case '9':
            return number();
        default:
            fail("unexpected character");
            return {};
        }
    }

    bool enter()
    {
        // Nested brackets recurse through value(), so this bound also limits the stack used by a
        // hostile or damaged text.
        if (m_depth >= kQmJSONMaxDepth) {
            m_failed = true;
            error = QStringLiteral("JSON nested deeper than %1 levels").arg(kQmJSONMaxDepth);
            return false;
        }
        // The count goes down only where an object or array ends well; after a failure the whole
        // parse ends and it no longer matters.
        ++m_depth;
        ++m_p;
        return true;
    }

    // Skips blanks; takes the closing bracket `close` when it comes next.
    bool closes(char close)
    {
        skipBlanks();
        if (m_p < m_end && *m_p == close) {
            ++m_p;
            return true;
        }
        return false;
    }

    // After a member or element: true when a ',' brings another; false at the closing bracket
    // (taken) and, failed, at anything else.
    bool another(char close, const char *expected)
    {
        skipBlanks();
        if (m_p < m_end && *m_p == ',') {
            ++m_p;
            return true;
        }
        if (!closes(close))
            fail(expected);
        return false;
    }

    QVariant object()
    {
        if (!enter())
            return {};
        std::map<QString, QVariant> members;
        // The closing bracket is accepted here only before the first member. After a comma the
        // loop demands another name, so {"a":1,} fails.
        if (!closes('}')) {
            do {
                skipBlanks();
                if (m_p == m_end || *m_p != '"') {
                    fail("expected a member name");
                    return {};
                }
                ++m_p;
                QString key;
                if (!text(key, true))
                    return {};
                skipBlanks();
                if (m_p == m_end || *m_p != ':') {
                    fail("expected ':'");
                    return {};
                }
                ++m_p;
                QVariant member = value();
                if (m_failed)
                    return {};
                // Members mostly come in key order: the hint makes each insert constant time, and
                // a repeated key keeps its last value.
                members.insert_or_assign(members.end(), std::move(key), std::move(member));
            } while (another('}', "expected ',' or '}'"));
            if (m_failed)
                return {};
        }
        --m_depth;
        // QMap takes over the finished std::map as a whole, which avoids inserting the members a
        // second time.
        return QVariant(members.empty() ? QVariantMap() : QVariantMap(std::move(members)));
    }

    QVariant array()
    {
        if (!enter())
            return {};
        QVariantList list;
        if (!closes(']')) {
            do {
                // A trailing comma fails here: for [1,] the next value starts with ']', an
                // unexpected character.
                list.emplaceBack(value());
                if (m_failed)
                    return {};
            } while (another(']', "expected ',' or ']'"));
            if (m_failed)
                return {};
        }
        --m_depth;
        return QVariant(std::move(list));
    }

    // After the opening quote; plain ASCII texts are copied in one go.
    bool text(QString &out, bool isKey)
    {
        const unsigned char *start = m_p;
#ifdef __SSE2__
        // Sixteen bytes at a time up to the first quote, backslash, control or non-ASCII byte.
        while (m_end - m_p >= 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(m_p));
            // Bytes from 0x80 up are negative in this signed comparison, so the single test "below
            // 0x20" finds both controls and non-ASCII bytes.
            const __m128i special = _mm_or_si128(_mm_cmplt_epi8(v, _mm_set1_epi8(0x20)),
                _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))));
            const int mask = _mm_movemask_epi8(special);
            if (mask) {
                // The lowest set bit is the offset of the first special byte: a quote after three
                // letters sets bit 3 and moves the position by 3.
                m_p += __builtin_ctz(unsigned(mask));
                break;
            }
            m_p += 16;
        }
#endif
        while (m_p < m_end) {
            const unsigned char c = *m_p;
            if (c == '"') {
                const char *s = reinterpret_cast<const char *>(start);
                const size_t n = size_t(m_p - start);
                // Keys are shared up to 64 bytes and values up to 32; longer ones, and texts that
                // needed the second phase, get their own storage.
                if (isKey ? n <= TextCache::kMaxSize : n <= kMaxSharedValueSize)
                    out = (isKey ? m_texts->keys : m_texts->values).get(s, n);
                else
                    out = QString::fromLatin1(s, qsizetype(n));
                ++m_p;
                return true;
            }
            if (c < 0x20 || c == '\\' || c >= 0x80)
                break;
            ++m_p;
        }
        // The part already passed holds only ASCII, so each byte is one unit. The vector is a
        // member and keeps its capacity from text to text.
        m_units.clear();
        for (const unsigned char *q = start; q < m_p; ++q)
            m_units.push_back(char16_t(*q));
        for (;;) {
            if (m_p == m_end)
                return fail("unterminated text");
            const unsigned char c = *m_p;
            if (c == '"') {
                ++m_p;
                out = QString(reinterpret_cast<const QChar *>(m_units.data()), qsizetype(m_units.size()));
                return true;
            }
            if (c < 0x20)
                return fail("control character in text");
            if (c == '\\') {
                if (!escape())
                    return false;
            } else if (c < 0x80) {
                m_units.push_back(char16_t(c));
                ++m_p;
            } else if (!utf8()) {
                return false;
            }
        }
    }

    // Reads four digits of either case, most significant first: 20AC becomes 0x20AC.
    bool hex4(char32_t &cp)
    {
        if (m_end - m_p < 4)
            return fail("truncated \\u escape");
        cp = 0;
        for (int i = 0; i < 4; ++i) {
            const unsigned char c = *m_p++;
            unsigned d;
            if (c >= '0' && c <= '9')
                d = c - '0';
            else if (c >= 'a' && c <= 'f')
                d = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F')
                d = c - 'A' + 10;
            else
                return fail("invalid \\u escape");
            cp = (cp << 4) | d;
        }
        return true;
    }

    // Starts on the backslash and leaves the position behind the whole escape, including the
    // second half of a surrogate pair.
    bool escape()
    {
        ++m_p;
        if (m_p == m_end)
            return fail("unterminated text");
        const unsigned char c = *m_p++;
        switch (c) {
        case '"':
        case '\\':
        case '/':
            m_units.push_back(char16_t(c));
            return true;
        case 'b':
            m_units.push_back(u'\b');
            return true;
        case 'f':
            m_units.push_back(u'\f');
            return true;
        case 'n':
            m_units.push_back(u'\n');
            return true;
        case 'r':
            m_units.push_back(u'\r');
            return true;
        case 't':
            m_units.push_back(u'\t');
            return true;
        case 'u': {
            char32_t cp = 0;
            if (!hex4(cp))
                return false;
            if (cp >= 0xDC00 && cp <= 0xDFFF)
                return fail("lone low surrogate");
            if (cp >= 0xD800 && cp <= 0xDBFF) {
                if (m_end - m_p < 2 || m_p[0] != '\\' || m_p[1] != 'u')
                    return fail("high surrogate without its low half");
                m_p += 2;
                char32_t low = 0;
                if (!hex4(low))
                    return false;
                if (low < 0xDC00 || low > 0xDFFF)
                    return fail("high surrogate without its low half");
                // Both halves go in as they are because QString stores UTF-16; joining them into
                // one code point would only have to be undone.
                m_units.push_back(char16_t(cp));
                m_units.push_back(char16_t(low));
                return true;
            }
            m_units.push_back(char16_t(cp));
            return true;
        }
        default:
            return fail("invalid escape");
        }
    }

    // One well-formed UTF-8 sequence (no overlong forms, surrogates or values beyond U+10FFFF).
    bool utf8()
    {
        const unsigned char c = *m_p;
        int more;
        char32_t cp;
        // Bounds for the first continuation byte alone, narrowed below for four lead bytes. E0
        // needs A0 and F0 needs 90 to rule out overlong forms, ED stops at 9F before the
        // surrogates, and F4 stops at 8F, the end of U+10FFFF.
        unsigned char low = 0x80, high = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            more = 1;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            more = 2;
            cp = c & 0x0F;
            if (c == 0xE0)
                low = 0xA0;
            else if (c == 0xED)
                high = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            more = 3;
            cp = c & 0x07;
            if (c == 0xF0)
                low = 0x90;
            else if (c == 0xF4)
                high = 0x8F;
        } else {
            return fail("invalid UTF-8");
        }
        ++m_p;
        for (int i = 0; i < more; ++i) {
            if (m_p == m_end || *m_p < low || *m_p > high)
                return fail("invalid UTF-8");
            // Each continuation byte adds six bits: F0 9F 98 80 grows through 0, 0x1F and 0x7D8 to
            // 0x1F600. After the first one the full range 80..BF applies again.
            cp = (cp << 6) | (*m_p++ & 0x3F);
            low = 0x80;
            high = 0xBF;
        }
        if (cp >= 0x10000) {
            // Splits the code point into a surrogate pair: 0x1F600 less 0x10000 is 0xF600, giving
            // D83D and DE00.
            m_units.push_back(char16_t(0xD800 + ((cp - 0x10000) >> 10)));
            m_units.push_back(char16_t(0xDC00 + ((cp - 0x10000) & 0x3FF)));
        } else {
            m_units.push_back(char16_t(cp));
        }
        return true;
    }

    static bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }

    // First checks the JSON grammar by moving over the characters, then picks the representation:
    // qint64 when the number is written as an integer and fits, otherwise Decimal.
    QVariant number()
    {
        const unsigned char *start = m_p;
        const bool negative = *m_p == '-';
        if (negative)
            ++m_p;
        // After a leading zero no further digit is taken, so 01 is refused by the caller as
        // unexpected text behind the 0.
        if (m_p < m_end && *m_p == '0') {
            ++m_p;
        } else if (m_p < m_end && *m_p >= '1' && *m_p <= '9') {
            while (m_p < m_end && isDigit(*m_p))
                ++m_p;
        } else {
            fail("invalid number");
            return {};
        }
        const unsigned char *digitsEnd = m_p;
        bool integer = true;
        bool hasExponent = false;
        if (m_p < m_end && *m_p == '.') {
            ++m_p;
            if (m_p == m_end || !isDigit(*m_p)) {
                fail("invalid number");
                return {};
            }
            while (m_p < m_end && isDigit(*m_p))
                ++m_p;
            integer = false;
        }
        if (m_p < m_end && (*m_p == 'e' || *m_p == 'E')) {
            ++m_p;
            if (m_p < m_end && (*m_p == '+' || *m_p == '-'))
                ++m_p;
            if (m_p == m_end || !isDigit(*m_p)) {
                fail("invalid number");
                return {};
            }
            while (m_p < m_end && isDigit(*m_p))
                ++m_p;
            integer = false;
            hasExponent = true;
        }
        // The sign is left out because from_chars reads an unsigned value here; it is applied
        // afterwards.
        const char *digits = reinterpret_cast<const char *>(start + (negative ? 1 : 0));
        if (integer) {
            // Integers that fit qint64 stay integers; up to 2^64-1 they are exact Decimals; beyond,
            // they are read as the other numbers are.
            quint64 u = 0;
            const auto [ptr, ec] = std::from_chars(digits, reinterpret_cast<const char *>(digitsEnd), u);
            if (ec == std::errc()) {
                constexpr quint64 kMax = quint64(std::numeric_limits<qint64>::max());
                if (!negative && u <= kMax)
                    return QVariant(qint64(u));
                if (!negative)
                    return QVariant::fromValue(Decimal::fromParts(__int128(u), 0));
                // Negative values reach one further than positive ones. For -9223372036854775808
                // `u` is 2^63, and 0 - u wraps to the same bits, which are the smallest qint64.
                // Lower values go on to the Decimal path.
                if (u <= kMax + 1)
                    return QVariant(qint64(0 - u));
            }
        }
        const std::string_view lexeme(reinterpret_cast<const char *>(start), size_t(m_p - start));
        // A number no Decimal holds (beyond 10^165) would be kept as no value and written back as
        // null: the text is refused instead, as is one beyond double's range.
        const Decimal d = Decimal::fromUtf8(lexeme);
        if (d.isNaN() || (hasExponent && !std::isfinite(cStrtod(std::string(lexeme))))) {
            m_failed = true;
            error = QStringLiteral("number %1 is out of range")
                        .arg(QString::fromLatin1(lexeme.data(), qsizetype(lexeme.size())));
            return {};
        }
        // Only tried when the caller asked for integers. The comparison with the original makes
        // sure that nothing was lost in the conversion; otherwise the Decimal is returned as it
        // is.
        if (m_integralAsInteger && d.exponent() >= 0) {
            bool fits = false;
            const qint64 i = d.toInt64(&fits);
            if (fits && Decimal(i) == d)
                return QVariant(i);
        }
        return QVariant::fromValue(d);
    }

    const unsigned char *m_begin;
    const unsigned char *m_p;
    const unsigned char *m_end;
    const bool m_integralAsInteger;
    int m_depth = 0;
    bool m_failed = false;
    TextCaches *m_texts = nullptr;
    // Scratch space for texts with escapes or non-ASCII characters, cleared at the start of each
    // use.
    std::u16string m_units;
};

} // namespace

namespace
{

QVariant parse(QByteArrayView text, QString *error, bool integralAsInteger)
{
    const auto *begin = reinterpret_cast<const unsigned char *>(text.data());
    Reader reader(begin, begin + text.size(), integralAsInteger);
    QVariant root = reader.document();
    // Works since a successful root is always valid, even for null. `error` may be null; on
    // success it is cleared, so an old message does not remain.
    if (!root.isValid()) {
        if (error)
            *error = reader.error.isEmpty() ? QStringLiteral("invalid JSON") : reader.error;
        return {};
    }
    if (error)
        error->clear();
    return root;
}

} // namespace

QVariant qmJSONParse(QByteArrayView text, QString *error)
{
    return parse(text, error, false);
}

QVariant qmJSONParseIntegral(QByteArrayView text, QString *error)
{
    return parse(text, error, true);
}

bool qmJSONIsNull(const QVariant &value)
{
    return !value.isValid() || value.metaType().id() == QMetaType::Nullptr;
}

// Lets the readers below report success and return the value in one expression, with `ok` allowed
// to be null.
template <typename T> static T answer(bool *ok, bool good, T v)
{
    if (ok)
        *ok = good;
    return v;
}

namespace {
// How a QVariant holds a number, if it does.
enum class NumberKind { None, Bool, Signed, Unsigned, Floating, Exact };

// The kinds counted as numbers here must also have a case in qmDecimalNumberFromAny(), because
// qmJSONDecimal() uses that result without checking it.
NumberKind numberKind(const QVariant &value)
{
    const int type = value.metaType().id();
    if (type == decimalTypeId())
        return NumberKind::Exact;
    switch (type) {
    case QMetaType::Bool:
        return NumberKind::Bool;
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::SChar:
    case QMetaType::Char:
        return NumberKind::Signed;
    case QMetaType::UInt:
    case QMetaType::UShort:
    case QMetaType::UChar:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
        return NumberKind::Unsigned;
    case QMetaType::Double:
    case QMetaType::Float:
        return NumberKind::Floating;
    default:
        return NumberKind::None;
    }
}
} // namespace

// Answers a value only when it is exact: 3.0 gives 3, while 3.5, an unsigned value above 2^63-1 or
// a text gives 0 with `ok` false. As 0 is also a proper result, callers that care must look at
// `ok`.
qint64 qmJSONInt64(const QVariant &value, bool *ok)
{
    switch (numberKind(value)) {
    case NumberKind::Exact: {
        const Decimal d = value.value<Decimal>();
        bool fits = false;
        const qint64 i = d.toInt64(&fits);
        // The value is converted back and compared, so a Decimal with a fraction is refused, not
        // rounded.
        const bool integral = fits && d == Decimal(i);
        return answer(ok, integral, integral ? i : 0);
    }
    case NumberKind::Bool:
        return answer(ok, true, qint64(value.toBool()));
    case NumberKind::Signed:
        return answer(ok, true, value.toLongLong());
    case NumberKind::Unsigned: {
        const quint64 u = value.toULongLong();
        const bool fits = u <= quint64(std::numeric_limits<qint64>::max());
        return answer(ok, fits, fits ? qint64(u) : qint64(0));
    }
    case NumberKind::Floating: {
        const double d = value.toDouble();
        // The upper bound is exclusive: the largest qint64 has no exact double and would round up
        // to 2^63, which is already out of range. The lower bound -2^63 is exact and allowed.
        const bool fits = std::isfinite(d) && d == std::trunc(d) && d >= -9223372036854775808.0
            && d < 9223372036854775808.0;
        return answer(ok, fits, fits ? qint64(d) : qint64(0));
    }
    case NumberKind::None:
        break;
    }
    return answer(ok, false, qint64(0));
}

Decimal qmJSONDecimal(const QVariant &value, bool *ok)
{
    switch (numberKind(value)) {
    case NumberKind::Exact: {
        const Decimal d = value.value<Decimal>();
        return answer(ok, !d.isNaN(), d);
    }
    case NumberKind::None:
        return answer(ok, false, Decimal::nan());
    default: {
        // Dereferenced without a check: Exact and None are handled above, and the kinds left are
        // those for which the conversion always answers a value.
        const Decimal d = *qmDecimalNumberFromAny(value);
        return answer(ok, !d.isNaN(), d);
    }
    }
}

// Unlike qmJSONInt64() this accepts loss: an integer beyond 2^53 may be rounded to the nearest
// double and `ok` is still true.
double qmJSONDouble(const QVariant &value, bool *ok)
{
    switch (numberKind(value)) {
    case NumberKind::Exact: {
        const Decimal d = value.value<Decimal>();
        return answer(ok, !d.isNaN(), d.toDouble());
    }
    case NumberKind::Bool:
        return answer(ok, true, value.toBool() ? 1.0 : 0.0);
    case NumberKind::None:
        return answer(ok, false, 0.0);
    default:
        return answer(ok, true, value.toDouble());
    }
}

bool qmJSONBool(const QVariant &value, bool *ok)
{
    if (value.metaType().id() == QMetaType::Bool)
        return answer(ok, true, value.toBool());
    bool isNumber = false;
    const double d = qmJSONDouble(value, &isNumber);
    // A Decimal is tested for zero itself, not through its double. A NaN is no number here and
    // falls through to false with `ok` false.
    if (isNumber && value.metaType().id() == decimalTypeId())
        return answer(ok, true, !value.value<Decimal>().isZero());
    return answer(ok, isNumber, isNumber && d != 0);
}

QByteArray qmJSONData(const QVariant &value, bool *ok)
{
    switch (value.metaType().id()) {
    case QMetaType::QByteArray:
        return answer(ok, true, value.toByteArray());
    case QMetaType::QString:
        // Reads back what the writer makes of a byte array, a Base64 text. `ok` comes from the
        // decoder, so a text that is not Base64 is reported as a failure.
        return qmBase64URLDecode(value.toString().toLatin1(), ok);
    default:
        return answer(ok, false, QByteArray());
    }
}

// Puts each pair into both tables, which keeps the two directions in step. It is a template so
// that both constructors, with their different range types, share it.
template <typename Range> void QMStringMapper::fill(const Range &pairs)
{
    for (const auto &[internal, external] : pairs) {
        m_intToExt.insert(internal, external);
        m_extToInt.insert(external, internal);
    }
}

QMStringMapper::QMStringMapper(std::initializer_list<std::pair<QString, QString>> pairs)
{
    fill(pairs);
}

QMStringMapper::QMStringMapper(const QList<std::pair<QString, QString>> &pairs)
{
    fill(pairs);
}

bool qmJSONIsNumber(const QVariant &value, bool acceptBool)
{
    const NumberKind kind = numberKind(value);
    // A bool counts as a number only on request, although the readers above convert it to 0 or 1
    // without asking.
    return kind == NumberKind::Bool ? acceptBool : kind != NumberKind::None;
}
