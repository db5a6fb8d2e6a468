// Writing changed page rotations, information entries and invisible text layers as an incremental
// update: the file's own bytes stay as they are, and the changed and added objects follow with a
// cross-reference section of their own. A scan of 50 MB is then written in the time it takes to
// copy it, and a scan of a gigabyte into a file without its bytes passing through memory.
#include "platform/pdf/QmPdfSourceImpl.h"

#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <qpdf/Buffer.hh>

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <functional>
#include <set>

namespace
{

int normalisedRotation(long long rotation)
{
    return int(((rotation % 360) + 360) % 360 / 90 * 90);
}

bool isSpace(char c)
{
    return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0';
}

// The offset the file's last "startxref" names, -1 when its end is not the usual
// "startxref <offset> %%EOF".
qint64 lastStartXref(const QByteArray &bytes)
{
    const qsizetype at = bytes.lastIndexOf("startxref");
    if (at < 0 || bytes.size() - at > 1024)
        return -1;
    qsizetype i = at + 9;
    while (i < bytes.size() && isSpace(bytes[i]))
        ++i;
    qint64 offset = 0;
    int digits = 0;
    for (; i < bytes.size() && bytes[i] >= '0' && bytes[i] <= '9'; ++i) {
        if (++digits > 15)
            return -1;
        offset = offset * 10 + (bytes[i] - '0');
    }
    if (digits == 0 || offset >= at || bytes.indexOf("%%EOF", i) < 0)
        return -1;
    return offset;
}

enum class XrefKind { none, table, stream };

// What stands at the offset of the last cross-reference section: "xref" or "N G obj".
XrefKind xrefKindAt(const QByteArray &bytes, qint64 offset)
{
    qsizetype i = qsizetype(offset);
    while (i < bytes.size() && isSpace(bytes[i]))
        ++i;
    if (bytes.mid(i, 4) == "xref")
        return XrefKind::table;
    auto number = [&] {
        const qsizetype from = i;
        while (i < bytes.size() && bytes[i] >= '0' && bytes[i] <= '9')
            ++i;
        return i > from;
    };
    auto space = [&] {
        const qsizetype from = i;
        while (i < bytes.size() && isSpace(bytes[i]))
            ++i;
        return i > from;
    };
    if (number() && space() && number() && space() && bytes.mid(i, 3) == "obj")
        return XrefKind::stream;
    return XrefKind::none;
}

struct ChangedObject {
    QPDFObjGen id;
    std::string body;
    qint64 offset = 0;
};

QByteArray bigEndian(qint64 value, int width)
{
    QByteArray out(width, '\0');
    for (int i = width - 1; i >= 0; --i, value >>= 8)
        out[i] = char(value & 0xff);
    return out;
}

// The update that turns the base (the first page's file) into the output: the bytes to append to
// the base's, empty when the output is the base as it stands; nothing when the output cannot be
// written that way.
std::optional<QByteArray> updateTail(
    const QList<QmPdfOutputPage> &pages, const QMap<QString, QString> &info, const QmPdfWriteOptions &options)
{
    if (pages.isEmpty() || options.imageRewriter || !pages.first().source)
        return std::nullopt;
    const std::shared_ptr<QmPdfSource> &base = pages.first().source;
    QmPdfSource::Impl &b = base->impl();
    if (b.encrypted || b.pages.size() != size_t(pages.size()))
        return std::nullopt;
    // Only the base's own embedded files, as they are.
    if (options.attachmentsFrom) {
        if (!options.attachmentsFrom->contains(base))
            return std::nullopt;
        for (const auto &source : *options.attachmentsFrom)
            if (source != base)
                return std::nullopt;
    }
    bool drawsText = false;
    for (int i = 0; i < pages.size(); ++i) {
        const QmPdfOutputPage &p = pages[i];
        if (p.source != base || p.index != i || p.replaceAnnotations || p.stamp)
            return std::nullopt;
        drawsText = drawsText || !p.textLayer.isEmpty();
    }
    // A repaired file has offsets that cannot be trusted for an update.
    b.takeWarnings();
    if (!b.warnings.isEmpty())
        return std::nullopt;
    const QByteArray &bytes = b.bytes;
    const qint64 previous = lastStartXref(bytes);
    const XrefKind kind = previous < 0 ? XrefKind::none : xrefKindAt(bytes, previous);
    if (kind == XrefKind::none)
        return std::nullopt;

    try {
        // The source's own objects are the file's, unless inherited attributes were pushed down into
        // its pages; and the objects of text layers are made in a parse of their own. The file is
        // then read afresh (its cross-reference table; objects as they are used).
        std::unique_ptr<QPDF> reread;
        if (b.inheritedPushed || b.pagePushed || drawsText) {
            reread = std::make_unique<QPDF>();
            reread->setSuppressWarnings(true);
            reread->processMemoryFile("base", bytes.constData(), size_t(bytes.size()));
        }
        QPDF &fresh = reread ? *reread : *b.qpdf;
        // A linearized file would carry hints that no longer match; hybrid files are left to the
        // full writer.
        QPDFObjectHandle trailer = fresh.getTrailer();
        if (fresh.isEncrypted() || fresh.isLinearized() || fresh.anyWarnings() || trailer.hasKey("/XRefStm"))
            return std::nullopt;
        QPDFObjectHandle sizeValue = trailer.getKey("/Size");
        QPDFObjectHandle root = trailer.getKey("/Root");
        if (!sizeValue.isInteger() || !root.isIndirect() || !root.isDictionary())
            return std::nullopt;
        long long size = sizeValue.getIntValue();
        const std::map<QPDFObjGen, QPDFXRefEntry> xref = fresh.getXRefTable();

        std::vector<ChangedObject> changed;
        std::vector<QPDFObjectHandle> written; // the changed pages, for the objects they add
        QPDFObjectHandle descriptor; // of the text layers' font, shared by their pages
        for (int i = 0; i < pages.size(); ++i) {
            const QmPdfOutputPage &p = pages[i];
            const int own = b.info(size_t(i)).rotation;
            const int wanted = p.keepsOwnRotation ? own : normalisedRotation(p.rotation);
            if (wanted == own && p.textLayer.isEmpty())
                continue;
            const QPDFObjGen id = b.pages[size_t(i)].getObjGen();
            if (!xref.count(id))
                return std::nullopt; // a page qpdf made while reading, not one of the file
            QPDFObjectHandle page = fresh.getObjectByObjGen(id);
            if (!page.isDictionary())
                return std::nullopt;
            QPDFObjectHandle copy = page.shallowCopy();
            // Explicit also for 0, which overrides a rotation the page would inherit.
            if (wanted != own)
                copy.replaceKey("/Rotate", QPDFObjectHandle::newInteger(wanted));
            QPDFObjectHandle font;
            const QByteArray overlay
                = p.textLayer.isEmpty() ? QByteArray() : qmPdfTextLayerContent(fresh, p, font, descriptor);
            if (!overlay.isEmpty()) {
                // What the page inherits becomes its own, with the font beside its own fonts.
                QPDFObjectHandle resources = QPDFPageObjectHelper(page).getAttribute("/Resources", false);
                resources = resources.isDictionary() ? resources.shallowCopy() : QPDFObjectHandle::newDictionary();
                QPDFObjectHandle fonts = resources.getKey("/Font");
                fonts = fonts.isDictionary() ? fonts.shallowCopy() : QPDFObjectHandle::newDictionary();
                fonts.replaceKey("/BvGL", font);
                resources.replaceKey("/Font", fonts);
                copy.replaceKey("/Resources", resources);
                QPDFObjectHandle contents = QPDFObjectHandle::newArray();
                contents.appendItem(fresh.newStream(std::string("q\n")));
                QPDFObjectHandle old = page.getKey("/Contents");
                if (old.isStream())
                    contents.appendItem(old);
                else if (old.isArray())
                    for (int k = 0; k < old.getArrayNItems(); ++k)
                        if (old.getArrayItem(k).isStream())
                            contents.appendItem(old.getArrayItem(k));
                contents.appendItem(fresh.newStream(("\nQ\n" + overlay).toStdString()));
                copy.replaceKey("/Contents", contents);
            } else if (wanted == own) {
                continue; // a text layer without text
            }
            changed.push_back({ id, copy.unparse() });
            written.push_back(copy);
            size = std::max<long long>(size, id.getObj() + 1);
        }
        // The objects the changed pages brought in: those the file does not have.
        std::set<QPDFObjGen> added;
        std::function<void(QPDFObjectHandle, int)> collect = [&](QPDFObjectHandle o, int depth) {
            if (depth > 16)
                throw std::runtime_error("objects nested too deeply");
            if (o.isIndirect()) {
                const QPDFObjGen id = o.getObjGen();
                if (xref.count(id) || !added.insert(id).second)
                    return;
                std::string body;
                if (o.isStream()) {
                    const std::shared_ptr<Buffer> data = o.getRawStreamData();
                    QPDFObjectHandle dict = o.getDict().shallowCopy();
                    dict.replaceKey("/Length", QPDFObjectHandle::newInteger(qint64(data->getSize())));
                    body = dict.unparse() + "\nstream\n"
                        + std::string(reinterpret_cast<const char *>(data->getBuffer()), data->getSize())
                        + "\nendstream";
                } else {
                    body = o.unparseResolved();
                }
                changed.push_back({ id, std::move(body) });
                size = std::max<long long>(size, id.getObj() + 1);
            }
            QPDFObjectHandle items = o.isStream() ? o.getDict() : o;
            if (items.isArray())
                for (int k = 0; k < items.getArrayNItems(); ++k)
                    collect(items.getArrayItem(k), depth + 1);
            else if (items.isDictionary())
                for (const std::string &key : items.getKeys())
                    collect(items.getKey(key), depth + 1);
        };
        for (QPDFObjectHandle &page : written)
            for (const char *key : { "/Contents", "/Resources" })
                collect(page.getKey(key), 0);

        QPDFObjectHandle infoValue = trailer.getKey("/Info");
        QPDFObjectHandle infoDict
            = infoValue.isDictionary() ? infoValue.shallowCopy() : QPDFObjectHandle::newDictionary();
        const bool infoChanged = qmPdfSetInfoEntries(infoDict, info);
        std::string infoEntry;
        if (infoChanged) {
            QPDFObjGen id;
            if (infoValue.isIndirect() && infoValue.isDictionary() && xref.count(infoValue.getObjGen()))
                id = infoValue.getObjGen();
            else
                id = QPDFObjGen(int(size++), 0);
            changed.push_back({ id, infoDict.unparse() });
            infoEntry = " /Info " + std::to_string(id.getObj()) + ' ' + std::to_string(id.getGen()) + " R";
        } else if (infoValue.isDictionary()) {
            infoEntry = " /Info " + infoValue.unparse();
        }
        if (changed.empty())
            return QByteArray();
        if (fresh.anyWarnings())
            return std::nullopt;
        std::sort(changed.begin(), changed.end(),
            [](const ChangedObject &x, const ChangedObject &y) { return x.id.getObj() < y.id.getObj(); });

        QByteArray tail;
        if (!bytes.endsWith('\n') && !bytes.endsWith('\r'))
            tail += '\n';
        for (ChangedObject &c : changed) {
            c.offset = bytes.size() + tail.size();
            tail += QByteArray::number(c.id.getObj()) + ' ' + QByteArray::number(c.id.getGen()) + " obj\n";
            tail += QByteArray::fromStdString(c.body);
            tail += "\nendobj\n";
        }
        std::string common = " /Root " + root.unparse() + infoEntry;
        QPDFObjectHandle documentId = trailer.getKey("/ID");
        if (documentId.isArray())
            common += " /ID " + documentId.unparse();
        common += " /Prev " + std::to_string(previous);

        qint64 xrefOffset = 0;
        if (kind == XrefKind::table) {
            xrefOffset = bytes.size() + tail.size();
            tail += "xref\n";
            for (size_t i = 0; i < changed.size();) {
                size_t j = i + 1;
                while (j < changed.size() && changed[j].id.getObj() == changed[j - 1].id.getObj() + 1)
                    ++j;
                tail += QByteArray::number(changed[i].id.getObj()) + ' '
                    + QByteArray::number(qulonglong(j - i)) + '\n';
                for (; i < j; ++i)
                    tail += QByteArray::number(changed[i].offset).rightJustified(10, '0') + ' '
                        + QByteArray::number(changed[i].id.getGen()).rightJustified(5, '0') + " n\r\n";
            }
            tail += "trailer\n<< /Size " + QByteArray::number(size) + QByteArray::fromStdString(common)
                + " >>\n";
        } else {
            // After a cross-reference stream, the update is one too.
            const int self = int(size++);
            xrefOffset = bytes.size() + tail.size();
            const int width = xrefOffset < (qint64(1) << 32) ? 4 : 8;
            changed.push_back({ QPDFObjGen(self, 0), {}, xrefOffset });
            QByteArray index, data;
            for (const ChangedObject &c : changed) {
                index += QByteArray::number(c.id.getObj()) + " 1 ";
                data += '\1' + bigEndian(c.offset, width) + bigEndian(c.id.getGen(), 2);
            }
            index.chop(1);
            tail += QByteArray::number(self) + " 0 obj\n<< /Type /XRef /Size " + QByteArray::number(size)
                + " /W [1 " + QByteArray::number(width) + " 2] /Index [" + index + ']'
                + QByteArray::fromStdString(common) + " /Length " + QByteArray::number(data.size())
                + " >>\nstream\n" + data + "\nendstream\nendobj\n";
        }
        tail += "startxref\n" + QByteArray::number(xrefOffset) + "\n%%EOF\n";
        return tail;
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

// Whether the written file reads back: every page where it was, each with its rotation, and
// nothing to repair.
bool readsBack(const QByteArray &out, const QmPdfSource::Impl &b, const QList<QmPdfOutputPage> &pages)
{
    try {
        QPDF check;
        check.setSuppressWarnings(true);
        check.processMemoryFile("update", out.constData(), size_t(out.size()));
        // Where the page tree is plain, reading each page back would cost what reading the whole
        // file costs: the pages are found where they were, each at the offset it was written at.
        if (std::optional<std::vector<QPDFObjectHandle>> quick = qmPdfListPagesQuickly(check, out)) {
            if (quick->size() != b.pages.size())
                return false;
            for (size_t i = 0; i < quick->size(); ++i)
                if ((*quick)[i].getObjGen() != b.pages[i].getObjGen())
                    return false;
        } else {
            std::vector<QPDFPageObjectHelper> written = QPDFPageDocumentHelper(check).getAllPages();
            if (written.size() != b.pages.size())
                return false;
            for (size_t i = 0; i < written.size(); ++i) {
                if (written[i].getObjectHandle().getObjGen() != b.pages[i].getObjGen())
                    return false;
                QPDFObjectHandle rotate = written[i].getAttribute("/Rotate", false);
                const int rotation = rotate.isInteger() ? normalisedRotation(rotate.getIntValue()) : 0;
                const QmPdfOutputPage &p = pages[int(i)];
                const int wanted = p.keepsOwnRotation ? b.info(i).rotation : normalisedRotation(p.rotation);
                if (rotation != wanted)
                    return false;
            }
        }
        return !check.anyWarnings() && check.getTrailer().getKey("/Root").isDictionary();
    } catch (const std::exception &) {
        return false;
    }
}

} // namespace

std::optional<QByteArray> qmPdfWriteIncremental(
    const QList<QmPdfOutputPage> &pages, const QMap<QString, QString> &info, const QmPdfWriteOptions &options)
{
    const std::optional<QByteArray> tail = updateTail(pages, info, options);
    if (!tail)
        return std::nullopt;
    const QmPdfSource::Impl &b = pages.first().source->impl();
    if (tail->isEmpty())
        return b.bytes;
    QByteArray out;
    out.reserve(b.bytes.size() + tail->size());
    out.append(b.bytes);
    out.append(*tail);
    if (!readsBack(out, b, pages))
        return std::nullopt;
    return out;
}

bool qmPdfWriteIncrementalFile(const QList<QmPdfOutputPage> &pages, const QMap<QString, QString> &info,
    const QmPdfWriteOptions &options, const QString &path)
{
    const std::optional<QByteArray> tail = updateTail(pages, info, options);
    if (!tail)
        return false;
    const QmPdfSource::Impl &b = pages.first().source->impl();
    QFile::remove(path);
    // A mapped file is copied by the file system; bytes held in memory are written.
    bool ok = false;
    if (!b.path.isEmpty() && QFileInfo(b.path).size() == b.bytes.size()) {
        ok = QFile::copy(b.path, path);
    } else {
        QFile file(path);
        ok = file.open(QIODevice::WriteOnly) && file.write(b.bytes) == b.bytes.size() && file.flush();
    }
    QFile file(path);
    ok = ok && file.open(QIODevice::ReadWrite | QIODevice::Append);
    ok = ok && (tail->isEmpty() || (file.write(*tail) == tail->size() && file.flush()));
    // Read back through a map: only what the check reads of it comes into memory.
    const uchar *map = ok ? file.map(0, file.size()) : nullptr;
    ok = map && readsBack(QByteArray::fromRawData(reinterpret_cast<const char *>(map), file.size()), b, pages);
    if (map)
        file.unmap(const_cast<uchar *>(map));
    file.close();
    if (!ok)
        QFile::remove(path);
    return ok;
}

