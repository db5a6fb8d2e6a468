// Writing a changed page rotation or information entries as an incremental update: the file's own
// bytes stay as they are, and the changed objects follow with a cross-reference section of their
// own. A scan of 50 MB is then written in the time it takes to copy it.
#include "platform/pdf/QmPdfSourceImpl.h"

#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <algorithm>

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

} // namespace

std::optional<QByteArray> qmPdfWriteIncremental(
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
    for (int i = 0; i < pages.size(); ++i) {
        const QmPdfOutputPage &p = pages[i];
        if (p.source != base || p.index != i || p.replaceAnnotations || !p.textLayer.isEmpty() || p.stamp
            || p.keepsOwnRotation)
            return std::nullopt;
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
        // its pages: the file then is read afresh.
        std::unique_ptr<QPDF> reread;
        if (b.inheritedPushed) {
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
        for (int i = 0; i < pages.size(); ++i) {
            const int wanted = normalisedRotation(pages[i].rotation);
            if (wanted == b.info(size_t(i)).rotation)
                continue;
            const QPDFObjGen id = b.pages[size_t(i)].getObjGen();
            if (!xref.count(id))
                return std::nullopt; // a page qpdf made while reading, not one of the file
            QPDFObjectHandle page = fresh.getObjectByObjGen(id);
            if (!page.isDictionary())
                return std::nullopt;
            QPDFObjectHandle copy = page.shallowCopy();
            // Explicit also for 0, which overrides a rotation the page would inherit.
            copy.replaceKey("/Rotate", QPDFObjectHandle::newInteger(wanted));
            changed.push_back({ id, copy.unparse() });
            size = std::max<long long>(size, id.getObj() + 1);
        }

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
            return bytes;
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

        QByteArray out;
        out.reserve(bytes.size() + tail.size());
        out.append(bytes);
        out.append(tail);

        // Read back: every page where it was, each with its rotation, and nothing to repair.
        QPDF check;
        check.setSuppressWarnings(true);
        check.processMemoryFile("update", out.constData(), size_t(out.size()));
        // Where the page tree is plain, reading each page back would cost what reading the whole
        // file costs: the pages are found where they were, each at the offset it was written at.
        if (std::optional<std::vector<QPDFObjectHandle>> quick = qmPdfListPagesQuickly(check, out)) {
            if (quick->size() != b.pages.size())
                return std::nullopt;
            for (size_t i = 0; i < quick->size(); ++i)
                if ((*quick)[i].getObjGen() != b.pages[i].getObjGen())
                    return std::nullopt;
        } else {
            std::vector<QPDFPageObjectHelper> written = QPDFPageDocumentHelper(check).getAllPages();
            if (written.size() != b.pages.size())
                return std::nullopt;
            for (size_t i = 0; i < written.size(); ++i) {
                if (written[i].getObjectHandle().getObjGen() != b.pages[i].getObjGen())
                    return std::nullopt;
                QPDFObjectHandle rotate = written[i].getAttribute("/Rotate", false);
                const int rotation = rotate.isInteger() ? normalisedRotation(rotate.getIntValue()) : 0;
                if (rotation != normalisedRotation(pages[int(i)].rotation))
                    return std::nullopt;
            }
        }
        if (check.anyWarnings() || !check.getTrailer().getKey("/Root").isDictionary())
            return std::nullopt;
        return out;
    } catch (const std::exception &) {
        return std::nullopt;
    }
}
