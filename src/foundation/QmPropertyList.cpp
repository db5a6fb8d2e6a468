#include "foundation/QmPropertyList.h"

#include "foundation/QmCNumericScope.h"

#include <QDateTime>
#include <QFile>
#include <QVariantList>
#include <QVariantMap>

#include <plist/plist.h>

#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace
{

constexpr int kMaxDepth = 512;
// Property-list dates count seconds from 2001-01-01 00:00 UTC.
constexpr qint64 kReferenceDateOffset = 978307200;

struct PlistFree {
    void operator()(plist_t node) const
    {
        if (node)
            plist_free(node);
    }
};

struct CharFree {
    void operator()(char *p) const { std::free(p); }
};

// Why a binary list must be refused before libplist reads it, or null: libplist hands dictionary
// keys out only as C strings and asserts on a UTF-16 key with a NUL inside (an ASCII one it cuts at
// the NUL), ending the program, and a damaged or hostile list from the clipboard or a file may hold
// one. Reads the object table as libplist does; whatever this walk cannot follow, libplist refuses
// itself. Each key is read once, and dictionaries and keys that claim more bytes than the list holds
// are refused, so that the walk stays linear in the list's size.
const char *binaryListRefusal(QByteArrayView data)
{
    const auto *bytes = reinterpret_cast<const uchar *>(data.data());
    const quint64 size = quint64(data.size());
    if (size < 8 + 32 || std::memcmp(bytes, "bplist00", 8) != 0)
        return nullptr;
    const auto number = [&](quint64 at, quint64 width, quint64 &out) {
        if (width < 1 || width > 8 || at > size || width > size - at)
            return false;
        out = 0;
        for (quint64 i = 0; i < width; ++i)
            out = out << 8 | bytes[at + i];
        return true;
    };
    const quint64 offsetSize = bytes[size - 26], refSize = bytes[size - 25];
    quint64 objects = 0, table = 0;
    if (!number(size - 24, 8, objects) || !number(size - 8, 8, table) || offsetSize < 1 || offsetSize > 8
        || refSize < 1 || refSize > 8 || table >= size || objects > (size - table) / offsetSize)
        return nullptr;
    const auto objectAt = [&](quint64 ref, quint64 &at) {
        return ref < objects && number(table + ref * offsetSize, offsetSize, at) && at < size;
    };
    // A count is the marker's low four bits, or with all four set an integer object after it.
    const auto countOf = [&](quint64 at, quint64 &count, quint64 &start) {
        start = at + 1;
        count = bytes[at] & 0xf;
        if (count != 0xf)
            return true;
        if (start >= size || (bytes[start] & 0xf0) != 0x10)
            return false;
        const quint64 width = quint64(1) << (bytes[start] & 0xf);
        if (!number(start + 1, width, count))
            return false;
        start += 1 + width;
        return true;
    };
    constexpr const char *tooLarge = "dictionaries larger than the list";
    // The bytes a sound list spends on its dictionaries' key references and its UTF-16 keys.
    quint64 budget = size;
    std::vector<bool> read(objects);
    for (quint64 i = 0; i < objects; ++i) {
        quint64 at = 0, count = 0, refs = 0;
        if (!objectAt(i, at) || (bytes[at] >> 4) != 0xd || !countOf(at, count, refs))
            continue;
        if (count > budget / refSize)
            return tooLarge;
        budget -= count * refSize;
        for (quint64 k = 0; k < count; ++k) {
            quint64 keyRef = 0, keyAt = 0, length = 0, text = 0;
            if (!number(refs + k * refSize, refSize, keyRef))
                break;
            if (keyRef >= objects || read[keyRef])
                continue;
            read[keyRef] = true;
            if (!objectAt(keyRef, keyAt) || (bytes[keyAt] >> 4) != 0x6 || !countOf(keyAt, length, text)
                || length > (size - text) / 2)
                continue;
            if (length > budget / 2)
                return tooLarge;
            budget -= 2 * length;
            for (quint64 c = 0; c < length; ++c)
                if (bytes[text + 2 * c] == 0 && bytes[text + 2 * c + 1] == 0)
                    return "a dictionary key with a NUL inside";
        }
    }
    return nullptr;
}

bool convert(plist_t node, int depth, QVariant &out, QString &error)
{
    if (depth > kMaxDepth) {
        error = QStringLiteral("nesting too deep");
        return false;
    }
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        uint8_t b = 0;
        plist_get_bool_val(node, &b);
        out = bool(b);
        return true;
    }
    case PLIST_UINT: {
        uint64_t v = 0;
        plist_get_uint_val(node, &v);
        // Negative integers are stored in two's complement.
        out = QVariant::fromValue(qint64(v));
        return true;
    }
    case PLIST_REAL: {
        double v = 0;
        plist_get_real_val(node, &v);
        out = v;
        return true;
    }
    case PLIST_STRING:
    case PLIST_KEY: {
        if (plist_get_node_type(node) == PLIST_STRING) {
            // By pointer and length: a damaged list may hold a string with a NUL inside, which
            // the copying accessor asserts on.
            uint64_t length = 0;
            const char *raw = plist_get_string_ptr(node, &length);
            out = raw ? QString::fromUtf8(raw, qsizetype(length)) : QString();
            return true;
        }
        char *raw = nullptr;
        plist_get_key_val(node, &raw);
        std::unique_ptr<char, CharFree> text(raw);
        out = QString::fromUtf8(raw ? raw : "");
        return true;
    }
    case PLIST_DATA: {
        char *raw = nullptr;
        uint64_t length = 0;
        plist_get_data_val(node, &raw, &length);
        std::unique_ptr<char, CharFree> data(raw);
        out = QByteArray(raw ? raw : "", raw ? qsizetype(length) : 0);
        return true;
    }
    case PLIST_DATE: {
        int32_t sec = 0;
        int32_t usec = 0;
        plist_get_date_val(node, &sec, &usec);
        const qint64 ms = (kReferenceDateOffset + sec) * 1000 + usec / 1000;
        out = QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
        return true;
    }
    case PLIST_UID: {
        uint64_t v = 0;
        plist_get_uid_val(node, &v);
        out = QVariant::fromValue(qint64(v));
        return true;
    }
    case PLIST_ARRAY: {
        QVariantList list;
        const uint32_t n = plist_array_get_size(node);
        list.reserve(n);
        for (uint32_t i = 0; i < n; ++i) {
            QVariant element;
            if (!convert(plist_array_get_item(node, i), depth + 1, element, error))
                return false;
            list.append(element);
        }
        out = list;
        return true;
    }
    case PLIST_DICT: {
        QVariantMap map;
        plist_dict_iter it = nullptr;
        plist_dict_new_iter(node, &it);
        std::unique_ptr<void, decltype(&std::free)> iter(it, &std::free);
        for (;;) {
            char *rawKey = nullptr;
            plist_t value = nullptr;
            plist_dict_next_item(node, it, &rawKey, &value);
            if (!value) {
                std::free(rawKey);
                break;
            }
            std::unique_ptr<char, CharFree> key(rawKey);
            QVariant element;
            if (!convert(value, depth + 1, element, error))
                return false;
            map.insert(QString::fromUtf8(rawKey ? rawKey : ""), element);
        }
        out = map;
        return true;
    }
    default:
        error = QStringLiteral("unsupported property-list value");
        return false;
    }
}

// Other values become their text, or, with leftOut, are left out (and *leftOut set).
plist_t toNode(const QVariant &value, int depth, bool *leftOut)
{
    if (depth > kMaxDepth || !value.isValid())
        return nullptr;
    switch (value.typeId()) {
    case QMetaType::QVariantMap: {
        plist_t dict = plist_new_dict();
        const QVariantMap map = value.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            if (plist_t item = toNode(it.value(), depth + 1, leftOut))
                plist_dict_set_item(dict, it.key().toUtf8().constData(), item);
        return dict;
    }
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
        plist_t array = plist_new_array();
        for (const QVariant &element : value.toList())
            if (plist_t item = toNode(element, depth + 1, leftOut))
                plist_array_append_item(array, item);
        return array;
    }
    case QMetaType::QString:
        return plist_new_string(value.toString().toUtf8().constData());
    case QMetaType::Bool:
        return plist_new_bool(value.toBool() ? 1 : 0);
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return plist_new_uint(uint64_t(value.toLongLong()));
    case QMetaType::Double:
    case QMetaType::Float:
        return plist_new_real(value.toDouble());
    case QMetaType::QDateTime: {
        // Whole seconds rounded down, so that dates before 2001 keep a positive fraction.
        const qint64 ms = value.toDateTime().toMSecsSinceEpoch() - kReferenceDateOffset * 1000;
        const qint64 sec = ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
        return plist_new_date(int32_t(sec), int32_t((ms - sec * 1000) * 1000));
    }
    case QMetaType::QByteArray: {
        const QByteArray bytes = value.toByteArray();
        return plist_new_data(bytes.constData(), uint64_t(bytes.size()));
    }
    default:
        if (leftOut) {
            *leftOut = true;
            return nullptr;
        }
        return plist_new_string(value.toString().toUtf8().constData());
    }
}

} // namespace

QByteArray qmPropertyListXML(const QVariant &value, bool *leftOut)
{
    if (value.typeId() != QMetaType::QVariantMap && value.typeId() != QMetaType::QVariantList)
        return {};
    std::unique_ptr<void, PlistFree> root(toNode(value, 0, leftOut));
    if (!root)
        return {};
    char *xml = nullptr;
    uint32_t length = 0;
    const QmCNumericScope cNumbers;
    plist_to_xml(root.get(), &xml, &length);
    std::unique_ptr<char, CharFree> owner(xml);
    return xml ? QByteArray(xml, qsizetype(length)) : QByteArray();
}

QVariant qmPropertyListParse(QByteArrayView data, QString *error)
{
    QString message;
    QVariant result;
    if (data.size() < 8 || data.size() > qsizetype(std::numeric_limits<uint32_t>::max())) {
        message = QStringLiteral("not a property list");
    } else if (const char *refusal = binaryListRefusal(data)) {
        message = QString::fromLatin1(refusal);
    } else {
        plist_t root = nullptr;
        // libplist reads <real> with atof, in the process locale.
        const QmCNumericScope cNumbers;
        plist_from_memory(data.data(), uint32_t(data.size()), &root);
        std::unique_ptr<void, PlistFree> owner(root);
        if (!root)
            message = QStringLiteral("not a property list");
        else if (!convert(root, 0, result, message))
            result = QVariant();
    }
    if (error)
        *error = message;
    return result;
}

QVariant qmPropertyListRead(const QString &path, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = file.errorString();
        return {};
    }
    return qmPropertyListParse(file.readAll(), error);
}
