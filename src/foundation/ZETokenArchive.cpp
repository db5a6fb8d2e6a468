// The stored form of templates: the platform's keyed-archive format (a binary property list with
// "$archiver", "$version", "$top" and the flat "$objects" table whose entries refer to each other
// by UID), written and read with libplist. Reading accepts only an allow-list of classes, checks
// every reference and refuses cycles and deep nesting, since stored templates come from other
// devices.

#include "foundation/ZEToken.h"

#include "foundation/QmLogger.h"

#include <QByteArray>
#include <QHash>
#include <QSet>

#include <plist/plist.h>

#include <cstdlib>
#include <memory>

namespace
{

constexpr int kMaxDepth = 32;
constexpr qsizetype kMaxArchiveBytes = 1 << 20; // templates are tiny; anything larger is not one

struct PlistDeleter {
    void operator()(plist_t node) const
    {
        if (node)
            plist_free(node);
    }
};
using PlistPtr = std::unique_ptr<void, PlistDeleter>;

// ---- Writing

class Archiver
{
public:
    Archiver()
        : m_objects(plist_new_array())
    {
        plist_array_append_item(m_objects, plist_new_string("$null"));
    }
    ~Archiver()
    {
        if (m_objects)
            plist_free(m_objects);
    }

    uint64_t string(const QString &text)
    {
        if (text.isNull())
            return 0;
        if (const auto it = m_strings.constFind(text); it != m_strings.constEnd())
            return it.value();
        const uint64_t uid = append(plist_new_string(text.toUtf8().constData()));
        m_strings.insert(text, uid);
        return uid;
    }

    uint64_t classRef(const QStringList &chain)
    {
        if (const auto it = m_classes.constFind(chain.first()); it != m_classes.constEnd())
            return it.value();
        plist_t dict = plist_new_dict();
        plist_dict_set_item(dict, "$classname", plist_new_string(chain.first().toUtf8().constData()));
        plist_t classes = plist_new_array();
        for (const QString &name : chain)
            plist_array_append_item(classes, plist_new_string(name.toUtf8().constData()));
        plist_dict_set_item(dict, "$classes", classes);
        const uint64_t uid = append(dict);
        m_classes.insert(chain.first(), uid);
        return uid;
    }

    uint64_t token(const ZEToken &token)
    {
        // Reserve the slot first, as the platform archiver numbers an object before its members.
        const uint64_t uid = append(plist_new_dict());
        plist_t dict = plist_array_get_item(m_objects, uint32_t(uid));
        plist_dict_set_item(dict, "title", plist_new_uid(string(token.title())));
        plist_dict_set_item(dict, "key", plist_new_uid(string(token.key())));
        plist_dict_set_item(dict, "option", plist_new_uid(string(token.option())));
        QStringList chain { token.className() };
        if (token.className() == u"ZETokenNet" || token.className() == u"ZETokenTax")
            chain.append(QStringLiteral("ZETokenAmount"));
        if (token.className() != u"ZEToken")
            chain.append(QStringLiteral("ZEToken"));
        chain.append(QStringLiteral("NSObject"));
        plist_dict_set_item(dict, "$class", plist_new_uid(classRef(chain)));
        return uid;
    }

    uint64_t templ(const ZETemplate &elements)
    {
        const uint64_t uid = append(plist_new_dict());
        plist_t refs = plist_new_array();
        for (const ZETemplateElement &element : elements) {
            if (const QString *text = std::get_if<QString>(&element))
                plist_array_append_item(refs, plist_new_uid(string(*text)));
            else if (const ZETokenPtr &t = std::get<ZETokenPtr>(element))
                plist_array_append_item(refs, plist_new_uid(token(*t)));
        }
        plist_t dict = plist_array_get_item(m_objects, uint32_t(uid));
        plist_dict_set_item(dict, "NS.objects", refs);
        plist_dict_set_item(dict, "$class",
            plist_new_uid(classRef({ QStringLiteral("NSArray"), QStringLiteral("NSObject") })));
        return uid;
    }

    QByteArray finish(uint64_t root)
    {
        PlistPtr top(plist_new_dict());
        plist_dict_set_item(top.get(), "$version", plist_new_uint(100000));
        plist_dict_set_item(top.get(), "$archiver", plist_new_string("NSKeyedArchiver"));
        plist_t topRef = plist_new_dict();
        plist_dict_set_item(topRef, "root", plist_new_uid(root));
        plist_dict_set_item(top.get(), "$top", topRef);
        plist_dict_set_item(top.get(), "$objects", m_objects);
        m_objects = nullptr; // now owned by top
        char *bytes = nullptr;
        uint32_t length = 0;
        plist_to_bin(top.get(), &bytes, &length);
        QByteArray out(bytes, bytes ? qsizetype(length) : 0);
        if (bytes)
            plist_to_bin_free(bytes);
        return out;
    }

private:
    uint64_t append(plist_t item)
    {
        plist_array_append_item(m_objects, item);
        return plist_array_get_size(m_objects) - 1;
    }

    plist_t m_objects;
    QHash<QString, uint64_t> m_strings;
    QHash<QString, uint64_t> m_classes;
};

// ---- Reading

struct Node {
    enum Kind { Null, Text, Number, Other, List, Token } kind = Null;
    QString text; // Text, and Number as text
    QList<Node> list;
    ZETokenPtr token;
};

QString stringValue(plist_t node)
{
    // By pointer and length: a damaged archive may hold a string with a NUL inside, which the
    // copying accessor asserts on.
    uint64_t length = 0;
    const char *value = plist_get_node_type(node) == PLIST_STRING ? plist_get_string_ptr(node, &length) : nullptr;
    return value ? QString::fromUtf8(value, qsizetype(length)) : QString();
}

class Unarchiver
{
public:
    explicit Unarchiver(plist_t objects)
        : m_objects(objects)
        , m_count(plist_array_get_size(objects))
    {
    }

    QString error;

    bool decode(plist_t ref, Node &out, int depth)
    {
        if (!ref || plist_get_node_type(ref) != PLIST_UID)
            return fail(QStringLiteral("reference expected"));
        uint64_t uid = 0;
        plist_get_uid_val(ref, &uid);
        return decodeUID(uid, out, depth);
    }

    bool decodeUID(uint64_t uid, Node &out, int depth)
    {
        if (depth > kMaxDepth)
            return fail(QStringLiteral("nesting too deep"));
        if (uid >= m_count)
            return fail(QStringLiteral("reference %1 out of range").arg(uid));
        if (uid == 0) {
            out = Node {};
            return true;
        }
        if (m_active.contains(uid))
            return fail(QStringLiteral("cyclic reference %1").arg(uid));
        m_active.insert(uid);
        const bool ok = decodeObject(plist_array_get_item(m_objects, uint32_t(uid)), out, depth);
        m_active.remove(uid);
        return ok;
    }

private:
    bool fail(const QString &message)
    {
        if (error.isEmpty())
            error = message;
        return false;
    }

    bool decodeObject(plist_t node, Node &out, int depth)
    {
        switch (plist_get_node_type(node)) {
        case PLIST_STRING:
            out = Node { Node::Text, stringValue(node), {}, {} };
            return true;
        case PLIST_UINT: {
            uint64_t v = 0;
            plist_get_uint_val(node, &v);
            out = Node { Node::Number, QString::number(qint64(v)), {}, {} };
            return true;
        }
        case PLIST_REAL: {
            double v = 0;
            plist_get_real_val(node, &v);
            out = Node { Node::Number, QString::number(v), {}, {} };
            return true;
        }
        case PLIST_BOOLEAN:
        case PLIST_DATA:
        case PLIST_DATE:
            out = Node { Node::Other, {}, {}, {} };
            return true;
        case PLIST_DICT:
            return decodeInstance(node, out, depth);
        default:
            return fail(QStringLiteral("unexpected object"));
        }
    }

    bool className(plist_t dict, QString &name)
    {
        plist_t ref = plist_dict_get_item(dict, "$class");
        if (!ref || plist_get_node_type(ref) != PLIST_UID)
            return fail(QStringLiteral("object without class"));
        uint64_t uid = 0;
        plist_get_uid_val(ref, &uid);
        if (uid == 0 || uid >= m_count)
            return fail(QStringLiteral("class reference out of range"));
        plist_t cls = plist_array_get_item(m_objects, uint32_t(uid));
        plist_t nameNode = cls && plist_get_node_type(cls) == PLIST_DICT
            ? plist_dict_get_item(cls, "$classname")
            : nullptr;
        if (!nameNode || plist_get_node_type(nameNode) != PLIST_STRING)
            return fail(QStringLiteral("class without name"));
        name = stringValue(nameNode);
        return true;
    }

    bool decodeRefs(plist_t array, QList<Node> &out, int depth)
    {
        if (!array || plist_get_node_type(array) != PLIST_ARRAY)
            return fail(QStringLiteral("list without members"));
        const uint32_t n = plist_array_get_size(array);
        for (uint32_t i = 0; i < n; ++i) {
            Node member;
            if (!decode(plist_array_get_item(array, i), member, depth + 1))
                return false;
            out.append(std::move(member));
        }
        return true;
    }

    bool textMember(plist_t dict, const char *key, QString &out, int depth)
    {
        plist_t ref = plist_dict_get_item(dict, key);
        if (!ref) {
            out = QString();
            return true;
        }
        Node member;
        if (!decode(ref, member, depth + 1))
            return false;
        out = member.kind == Node::Text ? member.text : QString();
        return true;
    }

    bool decodeInstance(plist_t dict, Node &out, int depth)
    {
        QString name;
        if (!className(dict, name))
            return false;
        if (name == u"NSArray" || name == u"NSMutableArray") {
            out = Node { Node::List, {}, {}, {} };
            return decodeRefs(plist_dict_get_item(dict, "NS.objects"), out.list, depth);
        }
        if (name == u"NSDictionary" || name == u"NSMutableDictionary") {
            QList<Node> keys, values; // checked for allowed classes, not kept
            if (!decodeRefs(plist_dict_get_item(dict, "NS.keys"), keys, depth)
                || !decodeRefs(plist_dict_get_item(dict, "NS.objects"), values, depth))
                return false;
            out = Node { Node::Other, {}, {}, {} };
            return true;
        }
        if (name == u"NSString" || name == u"NSMutableString") {
            plist_t s = plist_dict_get_item(dict, "NS.string");
            if (!s || plist_get_node_type(s) != PLIST_STRING)
                return fail(QStringLiteral("string without text"));
            out = Node { Node::Text, stringValue(s), {}, {} };
            return true;
        }
        if (name == u"NSData" || name == u"NSMutableData" || name == u"NSDate" || name == u"NSNumber") {
            out = Node { Node::Other, {}, {}, {} };
            return true;
        }
        QString title, key, option;
        if (!textMember(dict, "title", title, depth) || !textMember(dict, "key", key, depth)
            || !textMember(dict, "option", option, depth))
            return false;
        if (title.isNull())
            title = QStringLiteral("Test");
        if (key == u"sender.title")
            key = QStringLiteral("contact.title");
        ZETokenPtr token = ZEToken::make(name, title, key, option);
        if (!token)
            return fail(QStringLiteral("class %1 is not allowed").arg(name));
        out = Node { Node::Token, {}, {}, std::move(token) };
        return true;
    }

    plist_t m_objects;
    uint32_t m_count;
    QSet<uint64_t> m_active;
};

void logReadFailure(const QString &reason)
{
    qmLog().warning(QStringLiteral("Error unserializing belvora data: %1").arg(reason));
}

} // namespace

QString qmBelvoraDataSerialize(const ZETemplate &templ)
{
    Archiver archiver;
    const uint64_t root = archiver.templ(templ);
    const QByteArray archive = archiver.finish(root);
    if (archive.isEmpty()) {
        qmLog().warning(QStringLiteral("Error serializing belvora data: the archive could not be written"));
        return QString();
    }
    QByteArray base64 = archive.toBase64();
    base64.replace('\n', QByteArray()).replace('=', QByteArray());
    return QString::fromLatin1(base64);
}

std::optional<ZETemplate> qmBelvoraDataUnserialize(const QString &stored)
{
    if (stored.isEmpty())
        return std::nullopt;
    for (const QChar c : stored) {
        if (c.unicode() > 127)
            return std::nullopt;
    }
    QByteArray text = stored.toLatin1();
    text.replace('-', '+').replace('_', '/');
    if (const qsizetype rest = text.size() % 4)
        text.append(4 - rest, '=');
    const auto decoded = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    const QByteArray &archive = *decoded;
    if (archive.size() > kMaxArchiveBytes) {
        logReadFailure(QStringLiteral("archive of %1 bytes is too large").arg(archive.size()));
        return std::nullopt;
    }
    if (archive.size() < 8 || !plist_is_binary(archive.constData(), uint32_t(archive.size()))) {
        logReadFailure(QStringLiteral("not a binary property list"));
        return std::nullopt;
    }
    plist_t parsed = nullptr;
    plist_from_bin(archive.constData(), uint32_t(archive.size()), &parsed);
    const PlistPtr top(parsed);
    if (!parsed || plist_get_node_type(parsed) != PLIST_DICT) {
        logReadFailure(QStringLiteral("damaged property list"));
        return std::nullopt;
    }
    plist_t archiver = plist_dict_get_item(parsed, "$archiver");
    plist_t objects = plist_dict_get_item(parsed, "$objects");
    plist_t topDict = plist_dict_get_item(parsed, "$top");
    plist_t root = topDict && plist_get_node_type(topDict) == PLIST_DICT
        ? plist_dict_get_item(topDict, "root")
        : nullptr;
    if (!archiver || plist_get_node_type(archiver) != PLIST_STRING
        || stringValue(archiver) != u"NSKeyedArchiver" || !objects
        || plist_get_node_type(objects) != PLIST_ARRAY || !root) {
        logReadFailure(QStringLiteral("not a keyed archive"));
        return std::nullopt;
    }
    Unarchiver unarchiver(objects);
    Node node;
    if (!unarchiver.decode(root, node, 0)) {
        logReadFailure(unarchiver.error);
        return std::nullopt;
    }
    if (node.kind != Node::List) {
        logReadFailure(QStringLiteral("the archive holds no list"));
        return std::nullopt;
    }
    ZETemplate templ;
    for (Node &element : node.list) {
        if (element.kind == Node::Text || element.kind == Node::Number)
            templ.append(element.text);
        else if (element.kind == Node::Token)
            templ.append(element.token);
    }
    return templ;
}
