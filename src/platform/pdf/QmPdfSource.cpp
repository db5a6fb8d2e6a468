#include "platform/pdf/QmPdfSource.h"

#include "platform/pdf/QmPdfSourceImpl.h"

#include <QCoreApplication>

#include <qpdf/Buffer.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <limits>
#include <system_error>
#include <thread>
#include <cstring>
#include <functional>
#include <set>
#include <string_view>

std::recursive_mutex &qmPdfQpdfMutex()
{
    // Never destroyed, so sources released during exit can still take it.
    static auto *mutex = new std::recursive_mutex;
    return *mutex;
}

namespace
{

constexpr double kDefaultWidth = 612;
constexpr double kDefaultHeight = 792;
constexpr double kMaxPageSide = 14400 * 10; // far beyond any real page (user units aside)
// An image drawn larger than this many times the render limit's side is no real page's.
constexpr double kMaxImageDrawSides = 64;

int normaliseRotation(long long r)
{
    long long n = ((r % 360) + 360) % 360;
    return int((n + 45) / 90 % 4 * 90);
}

std::optional<QRectF> readBox(QPDFObjectHandle box)
{
    if (!box.isArray() || box.getArrayNItems() != 4)
        return std::nullopt;
    double v[4];
    for (int i = 0; i < 4; ++i) {
        if (!box.getArrayItem(i).getValueAsNumber(v[i]) || !std::isfinite(v[i])
            || std::fabs(v[i]) > kMaxPageSide)
            return std::nullopt;
    }
    QRectF r(QPointF(std::min(v[0], v[2]), std::min(v[1], v[3])),
        QPointF(std::max(v[0], v[2]), std::max(v[1], v[3])));
    if (r.width() < 1 || r.height() < 1)
        return std::nullopt;
    return r;
}

// The page's own attributes and those it inherits from the page tree. `bare`: nodes known to give
// nothing to inherit (see qmPdfListPagesQuickly); a page whose parent is one is read alone, without
// parsing the parent (the root of a long file lists ten thousand kids).
QmPdfPageInfo readPageInfo(QPDFObjectHandle object, const std::set<QPDFObjGen> *bare = nullptr)
{
    QPDFPageObjectHelper page(object);
    const auto attribute = [&](const char *name) {
        if (bare) {
            QPDFObjectHandle own = object.getKey(name);
            QPDFObjectHandle parent = object.getKey("/Parent");
            if (!own.isNull() || (parent.isIndirect() && bare->count(parent.getObjGen())))
                return own;
        }
        return page.getAttribute(name, false);
    };
    QmPdfPageInfo info;
    info.mediaBox = readBox(attribute("/MediaBox")).value_or(QRectF(0, 0, kDefaultWidth, kDefaultHeight));
    auto crop = readBox(attribute("/CropBox"));
    info.cropBox = crop ? crop->intersected(info.mediaBox) : info.mediaBox;
    if (info.cropBox.width() < 1 || info.cropBox.height() < 1)
        info.cropBox = info.mediaBox;
    long long rotate = 0;
    QPDFObjectHandle r = attribute("/Rotate");
    if (r.isInteger())
        rotate = r.getIntValue();
    info.rotation = normaliseRotation(rotate);
    return info;
}

bool isPdfSpace(char c)
{
    return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0';
}

bool isPdfDelimiter(char c)
{
    return c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' || c == '}'
        || c == '/' || c == '%';
}

// Just enough of the PDF syntax to tell a page from a page tree node by its bytes: parsing ten
// thousand page dictionaries into objects costs more than showing the first page. Anything it
// does not follow answers false, and the reader parses the object instead.
class PdfScanner
{
public:
    PdfScanner(const char *begin, const char *end)
        : m_p(begin)
        , m_end(end)
    {
    }

    void skipSpace()
    {
        for (;;) {
            while (m_p < m_end && isPdfSpace(*m_p))
                ++m_p;
            if (m_p >= m_end || *m_p != '%')
                return;
            while (m_p < m_end && *m_p != '\n' && *m_p != '\r')
                ++m_p;
        }
    }
    std::string_view token()
    {
        skipSpace();
        const char *from = m_p;
        while (m_p < m_end && !isPdfSpace(*m_p) && !isPdfDelimiter(*m_p))
            ++m_p;
        return { from, size_t(m_p - from) };
    }
    bool integer(long long &value)
    {
        const std::string_view t = token();
        if (t.empty() || t.size() > 12)
            return false;
        value = 0;
        for (char c : t) {
            if (c < '0' || c > '9')
                return false;
            value = value * 10 + (c - '0');
        }
        return true;
    }
    void advance(size_t n) { m_p += std::min(n, size_t(m_end - m_p)); }
    bool at(const char *text) const
    {
        const size_t n = strlen(text);
        return size_t(m_end - m_p) >= n && memcmp(m_p, text, n) == 0;
    }
    // A name at the current position (after skipSpace), with its slash; empty when none.
    std::string_view name()
    {
        if (m_p >= m_end || *m_p != '/')
            return {};
        const char *from = m_p++;
        while (m_p < m_end && !isPdfSpace(*m_p) && !isPdfDelimiter(*m_p))
            ++m_p;
        return { from, size_t(m_p - from) };
    }
    // Skips one value; in a dictionary, "n g R" is one value.
    bool skipValue(int depth, bool inDictionary)
    {
        skipSpace();
        if (m_p >= m_end || depth > 32)
            return false;
        const char c = *m_p;
        if (c == '/')
            return !name().empty();
        if (c == '(') {
            int open = 0;
            for (; m_p < m_end; ++m_p) {
                if (*m_p == '\\') {
                    ++m_p;
                } else if (*m_p == '(') {
                    ++open;
                } else if (*m_p == ')' && --open == 0) {
                    ++m_p;
                    return true;
                }
            }
            return false;
        }
        if (at("<<")) {
            m_p += 2;
            for (;;) {
                skipSpace();
                if (at(">>")) {
                    m_p += 2;
                    return true;
                }
                if (name().empty() || !skipValue(depth + 1, true))
                    return false;
            }
        }
        if (c == '<') {
            const char *close = static_cast<const char *>(memchr(m_p, '>', size_t(m_end - m_p)));
            if (!close)
                return false;
            m_p = close + 1;
            return true;
        }
        if (c == '[') {
            ++m_p;
            // An array of numbers and references only (a page's /Annots, its boxes) in one pass.
            for (const char *p = m_p; p < m_end; ++p) {
                const char d = *p;
                if (d == ']') {
                    m_p = p + 1;
                    return true;
                }
                if (!(d >= '0' && d <= '9') && d != 'R' && d != '.' && d != '-' && !isPdfSpace(d))
                    break;
            }
            for (;;) {
                skipSpace();
                if (m_p < m_end && *m_p == ']') {
                    ++m_p;
                    return true;
                }
                if (!skipValue(depth + 1, false))
                    return false;
            }
        }
        const std::string_view t = token();
        if (t.empty())
            return false;
        if (inDictionary && t.find_first_not_of("0123456789") == std::string_view::npos) {
            const char *back = m_p;
            long long generation = 0;
            if (integer(generation) && token() == "R")
                return true;
            m_p = back;
        }
        return true;
    }

    // "n g obj <<" of the object `id`.
    bool openDictionary(QPDFObjGen id)
    {
        long long number = 0, generation = 0;
        if (!integer(number) || !integer(generation) || number != id.getObj() || generation != id.getGen()
            || token() != "obj")
            return false;
        skipSpace();
        if (!at("<<"))
            return false;
        advance(2);
        return true;
    }
    // The dictionary's next key with its slash, or empty past its ">>"; nothing for what the parser
    // must read: no key, or one written with # escapes (it could spell any key).
    std::optional<std::string_view> nextKey()
    {
        skipSpace();
        if (at(">>")) {
            advance(2);
            return std::string_view();
        }
        const std::string_view key = name();
        if (key.empty() || key.find('#') != std::string_view::npos)
            return std::nullopt;
        return key;
    }
    // A name value, as nextKey reads keys.
    std::optional<std::string_view> nameValue()
    {
        skipSpace();
        const std::string_view value = name();
        if (value.empty() || value.find('#') != std::string_view::npos)
            return std::nullopt;
        return value;
    }
    // "endobj" after the dictionary ("stream" would make it a stream).
    bool closeObject() { return token() == "endobj"; }

private:
    const char *m_p;
    const char *m_end;
};

// Whether the object `id` at `offset` of the file is plainly a page: "n g obj", a dictionary with
// /Type /Page and without /Kids, "endobj".
bool plainlyAPage(const QByteArray &bytes, qint64 offset, QPDFObjGen id)
{
    if (offset < 0 || offset >= bytes.size())
        return false;
    PdfScanner scan(bytes.constData() + offset, bytes.constData() + std::min<qint64>(bytes.size(), offset + 65536));
    if (!scan.openDictionary(id))
        return false;
    bool kids = false, page = false;
    for (;;) {
        const std::optional<std::string_view> key = scan.nextKey();
        if (!key)
            return false;
        if (key->empty())
            break;
        if (*key == "/Kids")
            kids = true;
        if (*key == "/Type") {
            const std::optional<std::string_view> type = scan.nameValue();
            if (!type)
                return false;
            page = *type == "/Page";
        } else if (!scan.skipValue(1, true)) {
            return false;
        }
    }
    return scan.closeObject() && page && !kids;
}

// A page tree node read from its bytes.
struct PlainPagesNode {
    std::vector<QPDFObjGen> kids;
    bool inheritable = false; // has an attribute its pages inherit (/MediaBox, /CropBox, /Rotate, /Resources)
    std::optional<QPDFObjGen> parent; // its /Parent, a reference
};

// The page tree node `id` at `offset` where its bytes plainly say it: "n g obj", a dictionary
// with /Type /Pages, /Kids an array of references only and /Parent none or a reference, "endobj".
// Nothing else: the reader parses the node instead. (The root of a long file lists ten thousand
// kids.)
std::optional<PlainPagesNode> plainPagesNode(const QByteArray &bytes, qint64 offset, QPDFObjGen id)
{
    if (offset < 0 || offset >= bytes.size())
        return std::nullopt;
    PdfScanner scan(bytes.constData() + offset, bytes.constData() + bytes.size());
    if (!scan.openDictionary(id))
        return std::nullopt;
    // "n g R", as a reference.
    const auto reference = [&scan]() -> std::optional<QPDFObjGen> {
        long long n = 0, g = 0;
        if (!scan.integer(n) || !scan.integer(g) || scan.token() != "R" || n <= 0
            || n > std::numeric_limits<int>::max() || g > std::numeric_limits<int>::max())
            return std::nullopt;
        return QPDFObjGen(int(n), int(g));
    };
    PlainPagesNode node;
    bool kids = false, pages = false, parent = false;
    for (;;) {
        const std::optional<std::string_view> next = scan.nextKey();
        if (!next)
            return std::nullopt;
        const std::string_view key = *next;
        if (key.empty())
            break;
        if (key == "/Type") {
            const std::optional<std::string_view> type = scan.nameValue();
            if (!type)
                return std::nullopt;
            pages = *type == "/Pages";
        } else if (key == "/Kids") {
            scan.skipSpace();
            if (kids || !scan.at("["))
                return std::nullopt;
            kids = true;
            scan.advance(1);
            for (;;) {
                scan.skipSpace();
                if (scan.at("]")) {
                    scan.advance(1);
                    break;
                }
                const std::optional<QPDFObjGen> kid = reference();
                if (!kid)
                    return std::nullopt;
                node.kids.push_back(*kid);
            }
        } else if (key == "/Parent") {
            if (parent || !(node.parent = reference()))
                return std::nullopt;
            parent = true;
        } else {
            if (key == "/MediaBox" || key == "/CropBox" || key == "/Rotate" || key == "/Resources")
                node.inheritable = true;
            if (!scan.skipValue(1, true))
                return std::nullopt;
        }
    }
    if (!scan.closeObject() || !pages || !kids)
        return std::nullopt;
    return node;
}

} // namespace

std::optional<std::vector<QPDFObjectHandle>> qmPdfListPagesQuickly(
    QPDF &q, const QByteArray &bytes, std::set<QPDFObjGen> *bare)
{
    if (q.isEncrypted() || q.anyWarnings() || !bytes.startsWith("%PDF-"))
        return std::nullopt;
    QPDFObjectHandle root = q.getRoot().getKey("/Pages");
    if (!root.isIndirect())
        return std::nullopt;
    const std::map<QPDFObjGen, QPDFXRefEntry> xref = q.getXRefTable();
    const auto offsetOf = [&xref](QPDFObjGen id) -> qint64 {
        const auto entry = xref.find(id);
        return entry != xref.end() && entry->second.getType() == 1 ? entry->second.getOffset() : -1;
    };
    std::set<QPDFObjGen> visited, bareNodes;
    std::vector<QPDFObjGen> seen;
    std::vector<QPDFObjectHandle> pages;
    std::function<bool(QPDFObjectHandle, int)> walk = [&](QPDFObjectHandle node, int depth) {
        if (depth > 64 || !visited.insert(node.getObjGen()).second)
            return false;
        // The kids as references, from the node's bytes where plain, else from its parsed object.
        std::vector<QPDFObjGen> ids;
        if (std::optional<PlainPagesNode> plain = plainPagesNode(bytes, offsetOf(node.getObjGen()), node.getObjGen())) {
            ids = std::move(plain->kids);
            // Nothing to inherit here nor up its /Parent links (a node above is walked first).
            if (!plain->inheritable && (!plain->parent || bareNodes.count(*plain->parent)))
                bareNodes.insert(node.getObjGen());
        } else {
            if (!node.isDictionaryOfType("/Pages"))
                return false;
            QPDFObjectHandle kids = node.getKey("/Kids");
            if (!kids.isArray())
                return false;
            const int n = kids.getArrayNItems();
            for (int i = 0; i < n; ++i) {
                QPDFObjectHandle kid = kids.getArrayItem(i);
                if (!kid.isIndirect())
                    return false;
                ids.push_back(kid.getObjGen());
            }
        }
        for (const QPDFObjGen id : ids) {
            QPDFObjectHandle kid = q.getObject(id);
            if (!plainlyAPage(bytes, offsetOf(id), id)) {
                if (!kid.isDictionary())
                    return false;
                if (kid.hasKey("/Kids")) {
                    if (!kid.isDictionaryOfType("/Pages") || !walk(kid, depth + 1))
                        return false;
                    continue;
                }
                if (!kid.isDictionaryOfType("/Page"))
                    return false;
            }
            seen.push_back(id);
            pages.push_back(kid);
        }
        return true;
    };
    if (!walk(root, 0) || pages.empty() || q.anyWarnings())
        return std::nullopt;
    // A page listed twice is no plain tree.
    std::sort(seen.begin(), seen.end());
    if (std::adjacent_find(seen.begin(), seen.end()) != seen.end())
        return std::nullopt;
    if (bare)
        *bare = std::move(bareNodes);
    return pages;
}

bool qmPdfReadStream(QPDFObjectHandle stream, size_t limit, std::string &out, QByteArray &error)
{
    QmPdfLimitedBuffer buffer(limit);
    bool attempted = false;
    bool ok = false;
    try {
        ok = stream.pipeStreamData(&buffer, &attempted, 0, qpdf_dl_generalized, true, false);
    } catch (const std::exception &e) {
        error = buffer.overflow() ? QByteArray("stream data too large") : QByteArray(e.what());
        return false;
    }
    if (buffer.overflow()) { // qpdf may take the pipeline's exception for a failed decoding
        error = "stream data too large";
        return false;
    }
    QPDFObjectHandle filter = stream.getDict().getKey("/Filter");
    bool hasFilter = filter.isName() || (filter.isArray() && filter.getArrayNItems() > 0);
    if (!ok || (hasFilter && !attempted)) {
        error = "stream filters cannot be decoded";
        return false;
    }
    out = buffer.data();
    return true;
}

QmPdfValue qmPdfToValue(QPDFObjectHandle o, int depth, bool readStreams)
{
    QmPdfValue v;
    if (depth > 8)
        return v;
    if (o.isBool()) {
        v.kind = QmPdfValue::Boolean;
        v.number = o.getBoolValue() ? 1 : 0;
    } else if (o.isInteger()) {
        v.kind = QmPdfValue::Integer;
        v.number = double(o.getIntValue());
    } else if (o.isReal()) {
        v.kind = QmPdfValue::Real;
        v.number = o.getNumericValue();
        if (!std::isfinite(v.number))
            v.kind = QmPdfValue::Null;
    } else if (o.isName()) {
        v.kind = QmPdfValue::Name;
        std::string n = o.getName();
        v.text = QByteArray::fromStdString(n.size() > 1 ? n.substr(1) : std::string());
    } else if (o.isString()) {
        v.kind = QmPdfValue::String;
        v.text = QByteArray::fromStdString(o.getStringValue());
    } else if (o.isArray()) {
        v.kind = QmPdfValue::Array;
        int n = std::min(o.getArrayNItems(), 4096);
        for (int i = 0; i < n; ++i)
            v.items.append(qmPdfToValue(o.getArrayItem(i), depth + 1, readStreams));
    } else if (o.isDictionary() || o.isStream()) {
        QPDFObjectHandle dict = o.isStream() ? o.getDict() : o;
        v.kind = o.isStream() ? QmPdfValue::Stream : QmPdfValue::Dictionary;
        int count = 0;
        for (const std::string &key : dict.getKeys()) {
            if (++count > 1024)
                break;
            v.dict.insert(QByteArray::fromStdString(key.substr(1)),
                qmPdfToValue(dict.getKey(key), depth + 1, readStreams));
        }
        if (o.isStream() && readStreams) {
            std::string data;
            QByteArray error;
            v.streamDataOk = qmPdfReadStream(o, 16 * 1024 * 1024, data, error);
            if (v.streamDataOk)
                v.streamData = QByteArray::fromStdString(data);
        }
    }
    return v;
}

std::unique_ptr<Poppler::Document> QmPdfSource::Impl::loadPoppler() const
{
    std::unique_ptr<Poppler::Document> doc
        = path.isEmpty() ? Poppler::Document::loadFromData(bytes) : Poppler::Document::load(path);
    if (doc && doc->isLocked())
        doc.reset();
    if (doc) {
        doc->setRenderHint(Poppler::Document::Antialiasing, true);
        doc->setRenderHint(Poppler::Document::TextAntialiasing, true);
    }
    return doc;
}

Poppler::Document *QmPdfSource::Impl::popplerDocument() const
{
    if (!popplerTried) {
        popplerTried = true;
        poppler = loadPoppler();
    }
    return poppler.get();
}

Poppler::Document *QmPdfSource::Impl::secondRenderDocument() const
{
    if (!secondRenderTried) {
        secondRenderTried = true;
        constexpr qsizetype kLargeFile = 64 * 1024 * 1024;
        if (!path.isEmpty() || bytes.size() < kLargeFile)
            secondRender = loadPoppler();
    }
    return secondRender.get();
}

QByteArray QmPdfSource::Impl::withoutOutputIntent() const
{
    const QmPdfQpdfLock lock;
    try {
        // Strings of an added object would be read as encrypted: encrypted files keep their catalog.
        if (encrypted || !qpdf)
            return {};
        QPDFObjectHandle root = qpdf->getRoot();
        QPDFObjectHandle intents = root.getKey("/OutputIntents");
        if (!root.isIndirect() || !intents.isArray() || intents.getArrayNItems() != 1)
            return {};
        const qsizetype at = bytes.lastIndexOf("startxref");
        if (at < 0)
            return {};
        bool ok = false;
        const qint64 previous = bytes.mid(at + 9, 24).trimmed().split('\n').value(0).trimmed().toLongLong(&ok);
        QPDFObjectHandle trailer = qpdf->getTrailer();
        QPDFObjectHandle size = trailer.getKey("/Size");
        if (!ok || previous <= 0 || !size.isInteger())
            return {};
        const QPDFObjGen id = root.getObjGen();
        std::string catalog = "<<";
        for (const std::string &key : root.getKeys())
            if (key != "/OutputIntents")
                catalog += " " + QPDFObjectHandle::newName(key).unparse() + " " + root.getKey(key).unparse();
        catalog += " >>";
        QByteArray update = "\n";
        const qint64 objectAt = bytes.size() + update.size();
        update += QByteArray::number(id.getObj()) + " " + QByteArray::number(id.getGen()) + " obj\n"
            + QByteArray::fromStdString(catalog) + "\nendobj\n";
        const qint64 xrefAt = bytes.size() + update.size();
        update += "xref\n0 1\n0000000000 65535 f\r\n" + QByteArray::number(id.getObj()) + " 1\n"
            + QByteArray::number(objectAt).rightJustified(10, '0') + " "
            + QByteArray::number(id.getGen()).rightJustified(5, '0') + " n\r\n";
        std::string tail = "<< /Size " + std::to_string(size.getIntValue()) + " /Root " + root.unparse();
        if (trailer.getKey("/Info").isIndirect())
            tail += " /Info " + trailer.getKey("/Info").unparse();
        if (trailer.getKey("/ID").isArray())
            tail += " /ID " + trailer.getKey("/ID").unparse();
        tail += " /Prev " + std::to_string(previous) + " >>";
        update += "trailer\n" + QByteArray::fromStdString(tail) + "\nstartxref\n" + QByteArray::number(xrefAt)
            + "\n%%EOF\n";
        return update;
    } catch (const std::exception &) {
        return {};
    }
}

Poppler::Document *QmPdfSource::Impl::popplerTextDocument() const
{
    if (!textPopplerTried) {
        textPopplerTried = true;
        // A large file (mapped, or bytes over a map) is not copied whole to append the update: its
        // text is read with the intent, only slower.
        constexpr qsizetype kLargeFile = 64 * 1024 * 1024;
        const QByteArray update
            = mapping || bytes.size() >= kLargeFile ? QByteArray() : withoutOutputIntent();
        if (!update.isEmpty()) {
            textPoppler = Poppler::Document::loadFromData(bytes + update);
            if (textPoppler && (textPoppler->isLocked() || textPoppler->numPages() != int(pages.size())))
                textPoppler.reset();
        }
    }
    return textPoppler ? textPoppler.get() : popplerDocument();
}

void QmPdfSource::Impl::pushInheritedAttributes()
{
    if (inheritedPushed)
        return;
    inheritedPushed = true;
    QPDFPageDocumentHelper(*qpdf).pushInheritedAttributesToPage();
}

void QmPdfSource::Impl::pushInheritedAttributes(size_t index)
{
    if (inheritedPushed || index >= pages.size())
        return;
    QPDFObjectHandle page = pages[index];
    if (!page.isDictionary())
        return;
    for (const char *key : { "/Resources", "/MediaBox", "/CropBox", "/Rotate" }) {
        if (page.hasKey(key))
            continue;
        QPDFObjectHandle value = QPDFPageObjectHelper(page).getAttribute(key, false);
        if (!value.isInitialized() || value.isNull())
            continue;
        page.replaceKey(key, value.isIndirect() ? value : value.shallowCopy());
        pagePushed = true;
    }
}

void QmPdfSource::Impl::spareCopierThePageList()
{
    // qpdf's copier asks for the file's page list before its first copy (it tells pages from
    // other objects by it), and keeps what that walk read: every page of the file, about 4 kB
    // each. Its list is made here of the first page alone, and the tree put back at once. A plain
    // tree's pages and nodes carry their /Type, which is all the copier then reads. (A new object
    // as the stand-in would cost more: qpdf reads the whole file to number it.)
    QPDFObjectHandle tree = qpdf->getRoot().getKey("/Pages");
    const QPDFObjectHandle kids = tree.getKey("/Kids");
    QPDFObjectHandle first = pages.front();
    const QPDFObjectHandle parent = first.getKey("/Parent");
    QPDFObjectHandle one = QPDFObjectHandle::newArray();
    one.appendItem(first);
    tree.replaceKey("/Kids", one);
    try {
        (void)qpdf->getAllPages();
    } catch (const std::exception &) {
    }
    tree.replaceKey("/Kids", kids);
    first.replaceKey("/Parent", parent);
}

QmPdfSource::QmPdfSource()
    : d(std::make_unique<Impl>())
{
}

namespace
{

// Frees parsed files on a thread of its own: letting go of the objects of a long file takes about
// as long as reading them, and the caller (often the GUI thread) need not wait for it. It frees under
// the qpdf lock: pages copied into another file still refer to this one's objects, which its
// destructor takes apart while another thread may be writing that file.
class QmPdfReleaser
{
public:
    struct Job {
        std::unique_ptr<QPDF> qpdf;
        std::vector<QPDFObjectHandle> handles;
        QByteArray bytes; // what the parsed file reads from
        std::shared_ptr<QFile> mapping; // where those bytes are, for a mapped file
    };

    static QmPdfReleaser &instance()
    {
        static auto *releaser = new QmPdfReleaser; // never destroyed: it may be used during exit
        return *releaser;
    }

    void release(Job job)
    {
        {
            std::lock_guard lock(m_mutex);
            if (!m_stopped) {
                m_jobs.push_back(std::move(job));
                m_wake.notify_all();
                return;
            }
        }
        free(job); // during exit: in place
    }

private:
    QmPdfReleaser()
    {
        // qpdf's own statics, used while freeing, are made before the exit handler is registered,
        // so that they are destroyed only after it has waited for the last file.
        {
            QPDF warm;
            warm.emptyPDF();
            warm.getRoot().getKey("/Pages").isDictionary();
        }
        try {
            std::thread([this] { run(); }).detach();
        } catch (const std::system_error &) {
            m_stopped = true; // no thread to be had: files are freed in place
            return;
        }
        std::atexit([] { instance().stop(); });
    }
    static void free(Job &job)
    {
        const QmPdfQpdfLock lock;
        job.handles.clear();
        job.qpdf.reset();
    }
    void run()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [this] { return !m_jobs.empty(); });
            Job job = std::move(m_jobs.front());
            m_jobs.pop_front();
            m_busy = true;
            lock.unlock();
            free(job);
            job = {}; // its bytes and mapping too, before stop() can return
            lock.lock();
            m_busy = false;
            m_wake.notify_all();
        }
    }
    void stop()
    {
        std::unique_lock lock(m_mutex);
        m_stopped = true;
        m_wake.wait(lock, [this] { return m_jobs.empty() && !m_busy; });
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Job> m_jobs;
    bool m_busy = false;
    bool m_stopped = false;
};

// The threads that read a shown document for the renderer beside its parse. The end of the
// application object, and the program's exit, wait for them: one still inside the renderer while
// what it uses is taken down crashed the end of a program that had just shown a document.
class QmPdfRendererReads
{
public:
    static QmPdfRendererReads &instance()
    {
        static auto *reads = new QmPdfRendererReads; // never destroyed: it may be used during exit
        return *reads;
    }

    // Runs `read` on a thread of its own; false when no thread is to be had, or during exit.
    bool start(std::function<void()> read)
    {
        std::lock_guard lock(m_mutex);
        if (m_stopped)
            return false;
        // Threads that ended are let go here, so the list holds only those still reading.
        m_threads.erase(std::remove_if(m_threads.begin(), m_threads.end(), [](Reader &r) {
            if (!r.done->load())
                return false;
            r.thread.join();
            return true;
        }), m_threads.end());
        auto done = std::make_shared<std::atomic<bool>>(false);
        try {
            m_threads.push_back({ std::thread([read = std::move(read), done] {
                read();
                done->store(true);
            }),
                done });
        } catch (const std::system_error &) {
            return false;
        }
        return true;
    }

private:
    struct Reader {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };

    QmPdfRendererReads()
    {
        // The renderer's own statics are made before the exit handler is registered, so that they
        // are destroyed only after it has waited for the last read.
        QByteArray empty = "%PDF-1.4\n";
        const qsizetype catalog = empty.size();
        empty += "1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n";
        const qsizetype pages = empty.size();
        empty += "2 0 obj << /Type /Pages /Kids [] /Count 0 >> endobj\n";
        const qsizetype xref = empty.size();
        empty += "xref\n0 3\n0000000000 65535 f \n" + QByteArray::number(catalog).rightJustified(10, '0')
            + " 00000 n \n" + QByteArray::number(pages).rightJustified(10, '0') + " 00000 n \n"
            + "trailer << /Size 3 /Root 1 0 R >>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
        std::unique_ptr<Poppler::Document> warm(Poppler::Document::loadFromData(empty));
        warm.reset();
        // The application object's end comes first (a read reports its file's faults through Qt's
        // messages); the exit handler stands for a program that has none.
        qAddPostRoutine([] { instance().stop(); });
        std::atexit([] { instance().stop(); });
    }
    void stop()
    {
        std::vector<Reader> threads;
        {
            std::lock_guard lock(m_mutex);
            m_stopped = true;
            threads.swap(m_threads);
        }
        for (Reader &r : threads)
            r.thread.join();
    }

    std::mutex m_mutex;
    std::vector<Reader> m_threads;
    bool m_stopped = false;
};

} // namespace

void qmPdfReleaseLater(std::unique_ptr<QPDF> qpdf, std::vector<QPDFObjectHandle> handles,
    const QByteArray &bytes, std::shared_ptr<QFile> mapping)
{
    if (qpdf)
        QmPdfReleaser::instance().release({ std::move(qpdf), std::move(handles), bytes, std::move(mapping) });
}

QmPdfSource::~QmPdfSource()
{
    if (d->separate) {
        // Its thread is done with it and with the files written from it: freeing it there, and
        // not on the releaser's thread under the lock, keeps the next parse from waiting.
        d->pages.clear();
        d->qpdf.reset();
        return;
    }
    std::vector<QPDFObjectHandle> pages;
    {
        const QmPdfQpdfLock lock;
        pages.swap(d->pages);
    }
    qmPdfReleaseLater(std::move(d->qpdf), std::move(pages), d->bytes, d->mapping);
}

std::shared_ptr<QmPdfSource> QmPdfSource::fromFile(const QString &path)
{
    auto file = std::make_shared<QFile>(path);
    if (!file->open(QIODevice::ReadOnly))
        throw QmPdfError(
            QmPdfError::NotAPdf, QStringLiteral("cannot read %1: %2").arg(path, file->errorString()));
    if (file->size() <= 0)
        throw QmPdfError(QmPdfError::NotAPdf, QStringLiteral("no data"));
    const qint64 size = file->size();
    uchar *map = file->map(0, size);
    if (!map)
        throw QmPdfError(
            QmPdfError::NotAPdf, QStringLiteral("cannot map %1: %2").arg(path, file->errorString()));
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(map), size);
    return parse(bytes, std::move(file));
}

std::shared_ptr<QmPdfSource> QmPdfSource::fromBytes(const QByteArray &bytes, bool shown)
{
    return parse(bytes, {}, false, shown);
}

std::shared_ptr<QmPdfSource> QmPdfSource::separateCopy() const
{
    return parse(d->bytes, d->mapping, true);
}

std::shared_ptr<QmPdfSource> QmPdfSource::parse(
    const QByteArray &bytes, std::shared_ptr<QFile> mapping, bool separate, bool shown)
{
    if (bytes.isEmpty())
        throw QmPdfError(QmPdfError::NotAPdf, QStringLiteral("no data"));
    std::shared_ptr<QmPdfSource> source(new QmPdfSource());
    Impl &d = *source->d;
    if (mapping)
        d.path = mapping->fileName();
    d.mapping = std::move(mapping);
    d.bytes = bytes;
    d.separate = separate;
    // The renderer reads the file by itself, beside the parse (it takes no qpdf lock); a render
    // asked for meanwhile waits for it under the same lock.
    if (shown) {
        auto read = std::make_shared<std::promise<void>>();
        std::shared_future<void> done = read->get_future().share();
        // Without a thread the first render reads it.
        if (QmPdfRendererReads::instance().start([source, read] {
                {
                    const std::lock_guard lock(source->d->popplerMutex);
                    source->d->popplerDocument();
                }
                read->set_value();
            }))
            d.popplerRead = std::move(done);
    }
    // A separate parse is reached by no other thread until it is returned.
    std::optional<QmPdfQpdfLock> lock;
    if (!separate)
        lock.emplace();
    const QmCNumericScope numbers;
    d.qpdf = std::make_unique<QPDF>();
    d.qpdf->setSuppressWarnings(true);
    try {
        d.qpdf->processMemoryFile("document", d.bytes.constData(), size_t(d.bytes.size()));
    } catch (const QPDFExc &e) {
        if (e.getErrorCode() == qpdf_e_password)
            throw QmPdfError(QmPdfError::Encrypted, QString::fromStdString(e.what()));
        throw QmPdfError(QmPdfError::NotAPdf, QString::fromStdString(e.what()));
    } catch (const std::exception &e) {
        throw QmPdfError(QmPdfError::NotAPdf, QString::fromStdString(e.what()));
    }
    try {
        d.encrypted = d.qpdf->isEncrypted();
        d.allowsCopying = d.qpdf->allowExtractAll();
        if (std::optional<std::vector<QPDFObjectHandle>> pages = qmPdfListPagesQuickly(*d.qpdf, d.bytes, &d.bareNodes)) {
            d.pages = std::move(*pages);
            d.infos.assign(d.pages.size(), std::nullopt);
            if (separate)
                d.spareCopierThePageList();
        } else {
            d.pages.clear();
            QPDFPageDocumentHelper helper(*d.qpdf);
            for (QPDFPageObjectHelper &page : helper.getAllPages()) {
                QPDFObjectHandle object = page.getObjectHandle();
                d.pages.push_back(object);
                d.infos.push_back(readPageInfo(object));
            }
        }
        d.imageDraws.assign(d.pages.size(), std::nullopt);
    } catch (const std::exception &e) {
        throw QmPdfError(QmPdfError::Damaged, QString::fromStdString(e.what()));
    }
    if (d.pages.empty())
        throw QmPdfError(QmPdfError::Damaged, QStringLiteral("the document has no readable page"));
    d.takeWarnings();
    return source;
}

std::shared_ptr<QmPdfSource> QmPdfSource::fromImage(const QmPdfImagePage &image)
{
    const qint64 w = image.pixelWidth, h = image.pixelHeight;
    if (w <= 0 || h <= 0 || w > 65535 || h > 65535)
        throw QmPdfError(QmPdfError::InvalidArgument, QStringLiteral("image size %1 x %2").arg(w).arg(h));
    if (image.components != 1 && image.components != 3 && image.components != 4)
        throw QmPdfError(QmPdfError::InvalidArgument, QStringLiteral("components %1").arg(image.components));
    if (image.bitsPerComponent != 8 && !(image.bitsPerComponent == 1 && image.components == 1))
        throw QmPdfError(QmPdfError::InvalidArgument, QStringLiteral("bits %1").arg(image.bitsPerComponent));
    const double pw = image.pointSize.width(), ph = image.pointSize.height();
    if (!std::isfinite(pw) || !std::isfinite(ph) || pw < 1 || ph < 1 || pw > kMaxPageSide
        || ph > kMaxPageSide)
        throw QmPdfError(QmPdfError::InvalidArgument, QStringLiteral("page size"));
    const bool jpeg = !image.jpegData.isEmpty();
    if (!jpeg) {
        const qint64 bytesPerRow = (w * image.components * image.bitsPerComponent + 7) / 8;
        if (bytesPerRow * h != image.samples.size())
            throw QmPdfError(QmPdfError::InvalidArgument, QStringLiteral("sample data has the wrong length"));
    }

    QByteArray bytes;
    {
        const QmPdfQpdfLock lock;
        try {
            QPDF q;
            q.emptyPDF();
            const QByteArray &data = jpeg ? image.jpegData : image.samples;
            QPDFObjectHandle stream = q.newStream(data.toStdString());
            QPDFObjectHandle dict = stream.getDict();
            dict.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
            dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
            dict.replaceKey("/Width", QPDFObjectHandle::newInteger(w));
            dict.replaceKey("/Height", QPDFObjectHandle::newInteger(h));
            const char *cs = image.components == 1 ? "/DeviceGray"
                : image.components == 3            ? "/DeviceRGB"
                                                   : "/DeviceCMYK";
            dict.replaceKey("/ColorSpace", QPDFObjectHandle::newName(cs));
            dict.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(image.bitsPerComponent));
            if (jpeg)
                stream.replaceStreamData(
                    data.toStdString(), QPDFObjectHandle::newName("/DCTDecode"), QPDFObjectHandle::newNull());
            const std::string content = QStringLiteral("q %1 0 0 %2 0 0 cm /Im0 Do Q\n")
                                            .arg(pw, 0, 'f', 4)
                                            .arg(ph, 0, 'f', 4)
                                            .toStdString();
            QPDFObjectHandle contents = q.newStream(content);
            QPDFObjectHandle page = QPDFObjectHandle::newDictionary();
            page.replaceKey("/Type", QPDFObjectHandle::newName("/Page"));
            QPDFObjectHandle box = QPDFObjectHandle::newArray();
            box.appendItem(QPDFObjectHandle::newInteger(0));
            box.appendItem(QPDFObjectHandle::newInteger(0));
            box.appendItem(QPDFObjectHandle::newReal(pw, 4));
            box.appendItem(QPDFObjectHandle::newReal(ph, 4));
            page.replaceKey("/MediaBox", box);
            QPDFObjectHandle xobjects = QPDFObjectHandle::newDictionary();
            xobjects.replaceKey("/Im0", stream);
            QPDFObjectHandle resources = QPDFObjectHandle::newDictionary();
            resources.replaceKey("/XObject", xobjects);
            page.replaceKey("/Resources", resources);
            page.replaceKey("/Contents", contents);
            QPDFPageDocumentHelper(q).addPage(QPDFPageObjectHelper(q.makeIndirectObject(page)), false);
            QPDFWriter writer(q);
            writer.setOutputMemory();
            writer.setCompressStreams(true);
            writer.write();
            std::shared_ptr<Buffer> buffer = writer.getBufferSharedPointer();
            bytes = QByteArray(
                reinterpret_cast<const char *>(buffer->getBuffer()), qsizetype(buffer->getSize()));
        } catch (const std::exception &e) {
            throw QmPdfError(QmPdfError::WriteFailed, QString::fromStdString(e.what()));
        }
    }
    return fromBytes(bytes);
}

const QByteArray &QmPdfSource::bytes() const
{
    return d->bytes;
}
int QmPdfSource::pageCount() const
{
    return int(d->pages.size());
}
bool QmPdfSource::isEncrypted() const
{
    return d->encrypted;
}
bool QmPdfSource::allowsCopying() const
{
    return d->allowsCopying;
}

void QmPdfSource::Impl::takeWarnings()
{
    // qpdf keeps its warnings (printing is suppressed) until they are taken.
    constexpr qsizetype kMaxWarnings = 200;
    try {
        for (const QPDFExc &w : qpdf->getWarnings())
            if (warnings.size() < kMaxWarnings)
                warnings << QString::fromStdString(w.what());
    } catch (const std::exception &) {
    }
}

QStringList QmPdfSource::warnings() const
{
    const QmPdfQpdfLock lock;
    d->takeWarnings();
    return d->warnings;
}

QmPdfPageInfo QmPdfSource::pageInfo(int index) const
{
    if (index < 0 || index >= pageCount())
        throw QmPdfError(QmPdfError::BadIndex, QStringLiteral("page %1 of %2").arg(index).arg(pageCount()));
    return d->info(size_t(index));
}

std::optional<QmPdfPageInfo> QmPdfSource::knownPageInfo(int index) const
{
    if (index < 0 || index >= pageCount())
        return std::nullopt;
    std::lock_guard lock(d->infoMutex);
    return d->infos[size_t(index)];
}

double QmPdfSource::Impl::largestImageDraw(size_t index) const
{
    {
        std::lock_guard lock(infoMutex);
        if (imageDraws[index])
            return *imageDraws[index];
    }
    double largest = 0;
    {
        const QmPdfQpdfLock lock;
        try {
            largest = qmPdfLargestImageDraw(pages[index]);
        } catch (const std::exception &) {
        }
    }
    std::lock_guard lock(infoMutex);
    if (!imageDraws[index])
        imageDraws[index] = largest;
    return *imageDraws[index];
}

QmPdfPageInfo QmPdfSource::Impl::info(size_t index) const
{
    {
        std::lock_guard lock(infoMutex);
        if (infos[index])
            return *infos[index];
    }
    QmPdfPageInfo read;
    {
        const QmPdfQpdfLock lock;
        try {
            read = readPageInfo(pages[index], &bareNodes);
        } catch (const std::exception &) {
            // What a page without any box or rotation has.
            read.mediaBox = read.cropBox = QRectF(0, 0, kDefaultWidth, kDefaultHeight);
            read.rotation = 0;
        }
    }
    std::lock_guard lock(infoMutex);
    if (!infos[index])
        infos[index] = read;
    return *infos[index];
}

QMap<QString, QString> QmPdfSource::info() const
{
    QMap<QString, QString> result;
    const QmPdfQpdfLock lock;
    try {
        QPDFObjectHandle info = d->qpdf->getTrailer().getKey("/Info");
        if (!info.isDictionary())
            return result;
        for (const std::string &key : info.getKeys()) {
            QPDFObjectHandle value = info.getKey(key);
            if (value.isString())
                result.insert(
                    QString::fromStdString(key.substr(1)), QString::fromStdString(value.getUTF8Value()));
        }
    } catch (const std::exception &) {
    }
    return result;
}

QList<QmPdfWord> QmPdfSource::words(int index) const
{
    const QmPdfPageInfo info = pageInfo(index);
    QList<QmPdfWord> result;
    std::lock_guard lock(d->popplerMutex);
    Poppler::Document *doc = d->popplerTextDocument();
    if (!doc || index >= doc->numPages())
        return result;
    std::unique_ptr<Poppler::Page> page(doc->page(index));
    if (!page)
        return result;
    // Undo the page's own rotation so that boxes come back in unrotated page space.
    const int undo = (360 - info.rotation) % 360;
    const auto rotation = static_cast<Poppler::Page::Rotation>(undo / 90);
    std::vector<std::unique_ptr<Poppler::TextBox>> boxes = page->textList(rotation);
    result.reserve(qsizetype(boxes.size()));
    int line = 0;
    bool joinNext = false;
    for (const auto &box : boxes) {
        // The text engine's boxes are already measured from the crop box's top-left corner.
        const QRectF b = box->boundingBox();
        if (joinNext && !result.isEmpty()) {
            // The engine starts a new word at every change of font; a word is a run of
            // characters without a space, so what touches its neighbour belongs to it.
            QmPdfWord &word = result.last();
            word.text += box->text();
            word.box = word.box.united(b);
            word.spaceAfter = box->hasSpaceAfter();
        } else {
            QmPdfWord word;
            word.text = box->text();
            word.box = b;
            word.line = line;
            word.spaceAfter = box->hasSpaceAfter();
            result.append(word);
        }
        joinNext = box->nextWord() && !box->hasSpaceAfter();
        if (!box->nextWord())
            ++line;
    }
    boxes.clear();
    return result;
}

QString QmPdfSource::text(int index) const
{
    pageInfo(index);
    std::lock_guard lock(d->popplerMutex);
    Poppler::Document *doc = d->popplerTextDocument();
    if (!doc || index >= doc->numPages())
        return {};
    std::unique_ptr<Poppler::Page> page(doc->page(index));
    return page ? page->text(QRectF()) : QString();
}

QList<QRectF> QmPdfSource::search(int index, const QString &text) const
{
    const QmPdfPageInfo info = pageInfo(index);
    if (text.trimmed().isEmpty())
        return {};
    std::lock_guard lock(d->popplerMutex);
    Poppler::Document *doc = d->popplerTextDocument();
    if (!doc || index >= doc->numPages())
        return {};
    std::unique_ptr<Poppler::Page> page(doc->page(index));
    if (!page)
        return {};
    const int undo = (360 - info.rotation) % 360;
    return page->search(text, Poppler::Page::IgnoreCase, static_cast<Poppler::Page::Rotation>(undo / 90));
}

QImage QmPdfSource::render(
    int index, double dpi, int extraRotation, bool annotations, const QmPdfRenderLimits &limits) const
{
    const QmPdfPageInfo info = pageInfo(index);
    if (!std::isfinite(dpi) || dpi <= 0)
        throw QmPdfError(QmPdfError::InvalidArgument, QStringLiteral("resolution %1").arg(dpi));
    const int extra = normaliseRotation(extraRotation);
    // Lower the resolution until both sides and the area fit the limits.
    const double wPt = info.cropBox.width(), hPt = info.cropBox.height();
    const double maxSide = std::max(1, limits.maxSide);
    double usedDpi = std::min(dpi, maxSide * 72.0 / std::max(wPt, hPt));
    const double area = wPt * hPt * usedDpi * usedDpi / (72.0 * 72.0);
    if (area > double(limits.maxPixels))
        usedDpi *= std::sqrt(double(limits.maxPixels) / area);
    // Whole pixels as pdftoppm counts them: a started pixel counts (the renderer alone rounds to
    // the nearest, one short on most real page sizes). Within the limits, whatever the rounding.
    int w = int(std::ceil(wPt * usedDpi / 72.0)), h = int(std::ceil(hPt * usedDpi / 72.0));
    if (w > maxSide || h > maxSide || qint64(w) * h > limits.maxPixels) {
        w = int(wPt * usedDpi / 72.0);
        h = int(hPt * usedDpi / 72.0);
    }
    if (w < 1 || h < 1)
        throw QmPdfError(QmPdfError::RenderFailed, QStringLiteral("page too small to render"));
    if ((info.rotation + extra) % 180 != 0)
        std::swap(w, h);
    // The renderer scales an image to the size it is drawn at before clipping it to the page: one
    // drawn through a matrix of 10^18 never ends (the thread stays busy for good).
    if (d->largestImageDraw(size_t(index)) * usedDpi / 72.0 > kMaxImageDrawSides * double(maxSide))
        throw QmPdfError(QmPdfError::RenderFailed,
            QStringLiteral("page %1 draws an image far larger than any page").arg(index));

    // The first document when it is free, else the second, else waiting for the first.
    if (d->popplerRead.valid())
        d->popplerRead.wait();
    std::unique_lock lock(d->popplerMutex, std::try_to_lock);
    std::unique_lock second(d->secondRenderMutex, std::defer_lock);
    Poppler::Document *doc = nullptr;
    if (lock.owns_lock())
        doc = d->popplerDocument();
    else if (second.try_lock() && (doc = d->secondRenderDocument()) == nullptr)
        second.unlock();
    if (!doc && !lock.owns_lock()) {
        lock.lock();
        doc = d->popplerDocument();
    }
    if (!doc || index >= doc->numPages())
        throw QmPdfError(QmPdfError::RenderFailed, QStringLiteral("the renderer cannot read the document"));
    const auto cancelled = [&limits] { return limits.cancelled && limits.cancelled->load(); };
    // Waiting for the renderer can take as long as another page's render.
    if (cancelled())
        throw QmPdfError(QmPdfError::RenderFailed, QStringLiteral("the render was cancelled"));
    std::unique_ptr<Poppler::Page> page(doc->page(index));
    if (!page)
        throw QmPdfError(
            QmPdfError::RenderFailed, QStringLiteral("the renderer cannot read page %1").arg(index));
    doc->setRenderHint(Poppler::Document::HideAnnotations, !annotations);
    const auto rotation = static_cast<Poppler::Page::Rotation>(extra / 90);
    QImage image = limits.cancelled
        ? page->renderToImage(usedDpi, usedDpi, 0, 0, w, h, rotation, nullptr, nullptr,
            [](const QVariant &flag) {
                return reinterpret_cast<const std::atomic_bool *>(flag.value<quintptr>())->load();
            },
            QVariant::fromValue(quintptr(limits.cancelled)))
        : page->renderToImage(usedDpi, usedDpi, 0, 0, w, h, rotation);
    if (cancelled())
        throw QmPdfError(QmPdfError::RenderFailed, QStringLiteral("the render was cancelled"));
    if (image.isNull())
        throw QmPdfError(QmPdfError::RenderFailed, QStringLiteral("page %1 gave no image").arg(index));
    const int dpm = int(std::lround(usedDpi / 0.0254));
    image.setDotsPerMeterX(dpm);
    image.setDotsPerMeterY(dpm);
    return image;
}

QList<QmPdfAnnotation> QmPdfSource::annotations(int index) const
{
    pageInfo(index);
    QList<QmPdfAnnotation> result;
    const QmPdfQpdfLock lock;
    try {
        QPDFObjectHandle annots = d->pages[size_t(index)].getKey("/Annots");
        if (!annots.isArray())
            return result;
        const int n = std::min(annots.getArrayNItems(), 100000);
        for (int i = 0; i < n; ++i) {
            QPDFObjectHandle a = annots.getArrayItem(i);
            if (!a.isIndirect() || !a.isDictionary())
                continue;
            QmPdfAnnotation annotation;
            annotation.source = std::const_pointer_cast<QmPdfSource>(shared_from_this());
            annotation.objectId = a.getObjectID();
            annotation.generation = a.getGeneration();
            QPDFObjectHandle subtype = a.getKey("/Subtype");
            if (subtype.isName())
                annotation.subtype = QString::fromStdString(subtype.getName());
            result.append(annotation);
        }
    } catch (const std::exception &) {
    }
    return result;
}

namespace
{

// Collects the first `limit` bytes of a stream's decoded data straight into the array that is
// handed out, then stops the decoder (the rest is never decoded).
class QmPdfPrefixBuffer : public Pipeline
{
public:
    QmPdfPrefixBuffer(QByteArray &out, qint64 limit)
        : Pipeline("prefix buffer", nullptr)
        , m_out(out)
        , m_limit(limit)
    {
        m_out.reserve(qsizetype(std::min<qint64>(limit, 64LL * 1024 * 1024)));
    }
    void write(unsigned char const *data, size_t len) override
    {
        const qint64 room = m_limit - m_out.size();
        m_out.append(reinterpret_cast<const char *>(data), qsizetype(std::min<qint64>(room, qint64(len))));
        if (qint64(len) >= room) {
            m_full = true;
            throw std::runtime_error("enough data");
        }
    }
    void finish() override { }
    bool full() const { return m_full; }

private:
    QByteArray &m_out;
    qint64 m_limit;
    bool m_full = false;
};

// Samples per pixel of an image's colour space; 4 where it cannot be told (an upper bound for
// every space the decoder supports).
int componentsOf(QPDFObjectHandle cs)
{
    if (cs.isArray() && cs.getArrayNItems() > 0) {
        QPDFObjectHandle family = cs.getArrayItem(0);
        const std::string name = family.isName() ? family.getName() : std::string();
        if (name == "/Indexed" || name == "/I" || name == "/Separation" || name == "/CalGray")
            return 1;
        if (name == "/Lab" || name == "/CalRGB")
            return 3;
        if (name == "/ICCBased" && cs.getArrayNItems() > 1 && cs.getArrayItem(1).isStream()) {
            QPDFObjectHandle n = cs.getArrayItem(1).getDict().getKey("/N");
            if (n.isInteger() && n.getIntValue() >= 1 && n.getIntValue() <= 4)
                return int(n.getIntValue());
        }
        return 4;
    }
    const std::string name = cs.isName() ? cs.getName() : std::string();
    if (name == "/DeviceGray" || name == "/G")
        return 1;
    if (name == "/DeviceRGB" || name == "/RGB")
        return 3;
    return 4;
}

} // namespace

void QmPdfSource::forEachImage(int index, const std::function<bool(QmPdfImageStream &image)> &consumer,
    const QmPdfRenderLimits &limits) const
{
    pageInfo(index);
    std::vector<std::pair<std::string, QPDFObjectHandle>> entries;
    // Handles are let go under the lock, as every other use of the file.
    struct Release {
        std::vector<std::pair<std::string, QPDFObjectHandle>> &entries;
        ~Release()
        {
            const QmPdfQpdfLock lock;
            entries.clear();
        }
    } release { entries };
    {
        const QmPdfQpdfLock lock;
        QPDFObjectHandle page = d->pages[size_t(index)];
        try {
            d->pushInheritedAttributes();
            if (!page.isDictionary())
                throw QmPdfError(QmPdfError::Damaged, QStringLiteral("couldNotOpenPageDictionary"));
            QPDFObjectHandle resources = page.getKey("/Resources");
            if (!resources.isDictionary())
                throw QmPdfError(QmPdfError::Damaged, QStringLiteral("couldNotReadResources"));
            QPDFObjectHandle xobjects = resources.getKey("/XObject");
            if (!xobjects.isDictionary())
                return;
            for (const std::string &key : xobjects.getKeys())
                entries.emplace_back(key, xobjects.getKey(key));
        } catch (const QmPdfError &) {
            throw;
        } catch (const std::exception &e) {
            if (entries.empty())
                throw QmPdfError(QmPdfError::Damaged, QString::fromStdString(e.what()));
        }
    }
    const qint64 maxPixels = std::max<qint64>(1, limits.maxPixels);
    const qint64 maxSide = std::max(1, limits.maxSide);
    qint64 budget = maxPixels * 4; // decoded bytes left for this page
    for (auto &[key, object] : entries) {
        QmPdfImageStream image;
        try {
            const QmPdfQpdfLock lock;
            if (!object.isStream())
                continue;
            QPDFObjectHandle dict = object.getDict();
            QPDFObjectHandle subtype = dict.getKey("/Subtype");
            if (!subtype.isName() || subtype.getName() != "/Image")
                continue;
            image.name = QByteArray::fromStdString(key.substr(1));
            image.dictionary.kind = QmPdfValue::Dictionary;
            for (const std::string &k : dict.getKeys()) {
                if (k == "/SMask" || (k == "/Mask" && dict.getKey(k).isStream()))
                    continue;
                image.dictionary.dict.insert(QByteArray::fromStdString(k.substr(1)),
                    qmPdfToValue(dict.getKey(k), 0, k == "/ColorSpace"));
            }
            QPDFObjectHandle filter = dict.getKey("/Filter");
            if (filter.isName()) {
                image.filters << QString::fromStdString(filter.getName().substr(1));
            } else if (filter.isArray()) {
                for (int i = 0; i < std::min(filter.getArrayNItems(), 16); ++i) {
                    QPDFObjectHandle f = filter.getArrayItem(i);
                    if (f.isName())
                        image.filters << QString::fromStdString(f.getName().substr(1));
                }
            }
            const QString last = image.filters.isEmpty() ? QString() : image.filters.last();
            if (last == QLatin1String("DCTDecode") || last == QLatin1String("JPXDecode"))
                image.format = last == QLatin1String("DCTDecode") ? QmPdfImageStream::Jpeg
                                                                  : QmPdfImageStream::Jpeg2000;
            // What the decoded image takes, from its dictionary, before anything is decoded.
            QPDFObjectHandle wv = dict.getKey("/Width"), hv = dict.getKey("/Height");
            const qint64 w = wv.isInteger() ? wv.getIntValue() : 0, h = hv.isInteger() ? hv.getIntValue() : 0;
            QPDFObjectHandle bv = dict.getKey("/BitsPerComponent");
            const bool mask = dict.getKey("/ImageMask").isBool() && dict.getKey("/ImageMask").getBoolValue();
            const qint64 bpc = mask ? 1 : bv.isInteger() ? std::clamp<qint64>(bv.getIntValue(), 1, 16) : 8;
            const qint64 components = mask ? 1 : componentsOf(dict.getKey("/ColorSpace"));
            const bool sized = w > 0 && h > 0 && w <= maxSide && h <= maxSide;
            const qint64 samples = sized ? (w * components * bpc + 7) / 8 * h : 0;
            // A JPEG is decoded by the consumer, at up to 4 bytes a pixel. Sizes from the file are
            // multiplied only within the limits: any 64-bit integer may stand there.
            const qint64 decoded = image.format == QmPdfImageStream::Raw ? samples : sized ? w * h * 4 : 0;
            if (w > maxSide || h > maxSide || (w > 0 && h > 0 && w * h > maxPixels)) {
                image.dataError = "image larger than the render limits";
            } else if (decoded > budget) {
                image.dataError = "the page's images are larger than the render limits";
            } else if (image.format != QmPdfImageStream::Raw) {
                std::shared_ptr<Buffer> raw = object.getRawStreamData();
                if (image.filters.size() == 1) {
                    image.data = QByteArray(
                        reinterpret_cast<const char *>(raw->getBuffer()), qsizetype(raw->getSize()));
                    image.dataOk = true;
                } else {
                    // General filters before the JPEG ([/ASCII85Decode /DCTDecode]): decoded by
                    // qpdf on a stream of their own, in a scratch file (the source stays as read).
                    QPDF scratch;
                    scratch.setSuppressWarnings(true);
                    scratch.emptyPDF();
                    QPDFObjectHandle copy = QPDFObjectHandle::newStream(&scratch, raw);
                    QPDFObjectHandle filters = QPDFObjectHandle::newArray();
                    QPDFObjectHandle parms = QPDFObjectHandle::newArray();
                    QPDFObjectHandle sourceParms = dict.getKey("/DecodeParms");
                    const int n = filter.isArray() ? filter.getArrayNItems() - 1 : 0;
                    for (int i = 0; i < n; ++i) {
                        filters.appendItem(filter.getArrayItem(i));
                        QPDFObjectHandle p = sourceParms.isArray() && i < sourceParms.getArrayNItems()
                            ? sourceParms.getArrayItem(i)
                            : QPDFObjectHandle::newNull();
                        parms.appendItem(p.isDictionary() ? p.shallowCopy() : QPDFObjectHandle::newNull());
                    }
                    copy.getDict().replaceKey("/Filter", filters);
                    copy.getDict().replaceKey("/DecodeParms", parms);
                    // An encoded image is at most a little larger than its samples.
                    QmPdfPrefixBuffer buffer(image.data, std::max<qint64>(decoded, 1) + 1024 * 1024);
                    bool attempted = false;
                    try {
                        image.dataOk = copy.pipeStreamData(&buffer, &attempted, 0, qpdf_dl_generalized, true, false)
                            && attempted && !buffer.full();
                    } catch (const std::exception &e) {
                        image.dataError = e.what();
                    }
                    if (!image.dataOk) {
                        image.data.clear();
                        if (image.dataError.isEmpty())
                            image.dataError = "unsupported filter chain";
                    }
                }
            } else if (samples <= 0) {
                image.dataError = "no image size";
            } else {
                QmPdfPrefixBuffer buffer(image.data, samples);
                bool attempted = false, ok = false;
                try {
                    ok = object.pipeStreamData(&buffer, &attempted, 0, qpdf_dl_generalized, true, false);
                } catch (const std::exception &e) {
                    if (!buffer.full())
                        image.dataError = e.what();
                }
                const bool hasFilter = !image.filters.isEmpty();
                image.dataOk = buffer.full() || (ok && (attempted || !hasFilter));
                if (!image.dataOk) {
                    image.data.clear();
                    if (image.dataError.isEmpty())
                        image.dataError = "stream filters cannot be decoded";
                }
            }
            if (image.dataOk)
                budget -= decoded;
        } catch (const std::exception &) {
            continue; // one unreadable entry does not stop the walk
        }
        if (!consumer(image))
            return;
    }
}
