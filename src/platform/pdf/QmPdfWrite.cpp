#include "platform/pdf/QmPdfSource.h"

#include "platform/pdf/QmPdfSourceImpl.h"

#include <qpdf/Buffer.hh>
#include <qpdf/QPDFEmbeddedFileDocumentHelper.hh>
#include <qpdf/QPDFFileSpecObjectHelper.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <QFile>
#include <QRegularExpression>

#include <atomic>
#include <cmath>
#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

namespace
{

QByteArray num(double v)
{
    QByteArray s = QByteArray::number(v, 'f', 4);
    // Trim trailing zeros: shorter streams, same value.
    if (s.contains('.')) {
        while (s.endsWith('0'))
            s.chop(1);
        if (s.endsWith('.'))
            s.chop(1);
    }
    if (s == "-0")
        s = "0";
    return s;
}

bool finite(std::initializer_list<double> values)
{
    for (double v : values)
        if (!std::isfinite(v) || std::fabs(v) > 1e7)
            return false;
    return true;
}

QPDFObjectHandle nameArray(std::initializer_list<double> values)
{
    QPDFObjectHandle a = QPDFObjectHandle::newArray();
    for (double v : values)
        a.appendItem(QPDFObjectHandle::newReal(v, 4));
    return a;
}

// Everything shared by the pages of one output file.
struct OutputContext {
    QPDF &out;
    QPDFObjectHandle fontDescriptor; // of the glyph-less font, made on first use

    QPDFObjectHandle descriptor()
    {
        if (fontDescriptor.isInitialized())
            return fontDescriptor;
        const QByteArray ttf = qmPdfGlyphlessFont();
        QPDFObjectHandle file = out.newStream(ttf.toStdString());
        file.getDict().replaceKey("/Length1", QPDFObjectHandle::newInteger(ttf.size()));
        QPDFObjectHandle fd = QPDFObjectHandle::newDictionary();
        fd.replaceKey("/Type", QPDFObjectHandle::newName("/FontDescriptor"));
        fd.replaceKey("/FontName", QPDFObjectHandle::newName("/GlyphLessFont"));
        fd.replaceKey("/Flags", QPDFObjectHandle::newInteger(5));
        fd.replaceKey("/FontBBox", nameArray({ 0, -200, 500, 800 }));
        fd.replaceKey("/ItalicAngle", QPDFObjectHandle::newInteger(0));
        fd.replaceKey("/Ascent", QPDFObjectHandle::newInteger(800));
        fd.replaceKey("/Descent", QPDFObjectHandle::newInteger(-200));
        fd.replaceKey("/CapHeight", QPDFObjectHandle::newInteger(700));
        fd.replaceKey("/StemV", QPDFObjectHandle::newInteger(80));
        fd.replaceKey("/FontFile2", file);
        fontDescriptor = out.makeIndirectObject(fd);
        return fontDescriptor;
    }
};

QByteArray utf16Hex(char32_t c)
{
    char16_t units[2];
    int n = 0;
    if (c >= 0x10000) {
        c -= 0x10000;
        units[n++] = char16_t(0xD800 + (c >> 10));
        units[n++] = char16_t(0xDC00 + (c & 0x3FF));
    } else {
        units[n++] = char16_t(c);
    }
    QByteArray hex;
    for (int i = 0; i < n; ++i)
        hex += QByteArray::number(uint(units[i]), 16).rightJustified(4, '0').toUpper();
    return hex;
}

// Builds the invisible text of one page: a Type0 font whose CIDs are numbered per character used,
// a ToUnicode map back to the characters, and the text operators. Answers the content; fills font.
QByteArray textLayerContent(OutputContext &ctx, const QmPdfOutputPage &page, QPDFObjectHandle &font)
{
    std::map<char32_t, int> cids;
    QByteArray body;
    for (const QmPdfTextRun &run : page.textLayer) {
        const QList<uint> chars = run.text.toUcs4();
        if (chars.isEmpty() || run.text.trimmed().isEmpty())
            continue;
        const double w = run.rect.width(), h = run.rect.height();
        // Each glyph is half an em wide; stretch the run to the rectangle's width.
        const double a = w / (chars.size() * 0.5);
        if (!finite({ w, h, a, run.rect.x(), run.rect.y() }) || w <= 0 || h <= 0 || a <= 0)
            continue; // a zero-width item would write inf or NaN into the content
        // The font's descent is a fifth of an em, so the baseline sits that far above the
        // rectangle's bottom and the glyph boxes fill the rectangle.
        QByteArray hex;
        for (uint c : chars) {
            char32_t ch = c > 0x10FFFF ? 0xFFFD : char32_t(c);
            auto it = cids.find(ch);
            if (it == cids.end()) {
                if (cids.size() >= 0xFFFE)
                    continue;
                it = cids.emplace(ch, int(cids.size()) + 1).first;
            }
            hex += QByteArray::number(it->second, 16).rightJustified(4, '0');
        }
        body += num(a) + " 0 0 " + num(h) + ' ' + num(run.rect.x()) + ' ' + num(run.rect.y() + 0.2 * h)
            + " Tm <" + hex + "> Tj\n";
    }
    if (body.isEmpty())
        return {};

    std::vector<std::pair<int, char32_t>> byCid;
    for (const auto &[c, cid] : cids)
        byCid.emplace_back(cid, c);
    std::sort(byCid.begin(), byCid.end());
    QByteArray cmap = "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
                      "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
                      "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
                      "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n";
    for (size_t i = 0; i < byCid.size(); i += 100) {
        const size_t n = std::min<size_t>(100, byCid.size() - i);
        cmap += QByteArray::number(qulonglong(n)) + " beginbfchar\n";
        for (size_t j = i; j < i + n; ++j)
            cmap += '<' + QByteArray::number(byCid[j].first, 16).rightJustified(4, '0') + "> <"
                + utf16Hex(byCid[j].second) + ">\n";
        cmap += "endbfchar\n";
    }
    cmap += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";

    std::string gidMap(size_t(2 * (byCid.size() + 1)), '\0');
    for (size_t i = 1; i <= byCid.size(); ++i)
        gidMap[2 * i + 1] = 1; // every character uses glyph 1, which has no outline

    QPDF &out = ctx.out;
    QPDFObjectHandle sysinfo = QPDFObjectHandle::newDictionary();
    sysinfo.replaceKey("/Registry", QPDFObjectHandle::newString("Adobe"));
    sysinfo.replaceKey("/Ordering", QPDFObjectHandle::newString("Identity"));
    sysinfo.replaceKey("/Supplement", QPDFObjectHandle::newInteger(0));
    QPDFObjectHandle cidFont = QPDFObjectHandle::newDictionary();
    cidFont.replaceKey("/Type", QPDFObjectHandle::newName("/Font"));
    cidFont.replaceKey("/Subtype", QPDFObjectHandle::newName("/CIDFontType2"));
    cidFont.replaceKey("/BaseFont", QPDFObjectHandle::newName("/GlyphLessFont"));
    cidFont.replaceKey("/CIDSystemInfo", sysinfo);
    cidFont.replaceKey("/FontDescriptor", ctx.descriptor());
    cidFont.replaceKey("/DW", QPDFObjectHandle::newInteger(500));
    cidFont.replaceKey("/CIDToGIDMap", out.newStream(gidMap));
    QPDFObjectHandle descendants = QPDFObjectHandle::newArray();
    descendants.appendItem(out.makeIndirectObject(cidFont));
    QPDFObjectHandle type0 = QPDFObjectHandle::newDictionary();
    type0.replaceKey("/Type", QPDFObjectHandle::newName("/Font"));
    type0.replaceKey("/Subtype", QPDFObjectHandle::newName("/Type0"));
    type0.replaceKey("/BaseFont", QPDFObjectHandle::newName("/GlyphLessFont"));
    type0.replaceKey("/Encoding", QPDFObjectHandle::newName("/Identity-H"));
    type0.replaceKey("/DescendantFonts", descendants);
    type0.replaceKey("/ToUnicode", out.newStream(cmap.toStdString()));
    font = out.makeIndirectObject(type0);

    const QTransform &t = page.textTransform;
    QByteArray content = "q\n";
    if (!t.isIdentity() && finite({ t.m11(), t.m12(), t.m21(), t.m22(), t.dx(), t.dy() }))
        content += num(t.m11()) + ' ' + num(t.m12()) + ' ' + num(t.m21()) + ' ' + num(t.m22()) + ' '
            + num(t.dx()) + ' ' + num(t.dy()) + " cm\n";
    content += "BT\n3 Tr\n/BvGL 1 Tf\n" + body + "ET\nQ\n";
    return content;
}

} // namespace

QByteArray qmPdfTextLayerContent(
    QPDF &out, const QmPdfOutputPage &page, QPDFObjectHandle &font, QPDFObjectHandle &descriptor)
{
    OutputContext ctx { out, descriptor };
    const QByteArray content = textLayerContent(ctx, page, font);
    descriptor = ctx.fontDescriptor;
    return content;
}

namespace
{

QPDFObjectHandle copiedResourceDict(QPDFObjectHandle resources, const char *key)
{
    QPDFObjectHandle sub = resources.getKey(key);
    QPDFObjectHandle copy = sub.isDictionary() ? sub.shallowCopy() : QPDFObjectHandle::newDictionary();
    resources.replaceKey(key, copy);
    return copy;
}

// qpdf's copier answers an empty handle for what it does not copy (a page tree node, which a
// damaged file may name as an embedded file); one left in the output ends the program when the
// output is freed. Such an object is refused as the copier's errors are.
QPDFObjectHandle copiedForeign(QPDF &out, QPDFObjectHandle foreign)
{
    QPDFObjectHandle copy = out.copyForeignObject(foreign);
    if (!copy.isInitialized())
        throw std::runtime_error("object " + std::to_string(foreign.getObjectID()) + " cannot be copied");
    return copy;
}

// Copies an annotation of another file without dragging in its page: page references turn into
// nulls in the copy, and /P is set to the new page.
QPDFObjectHandle copyAnnotation(QPDF &out, const QmPdfAnnotation &annotation, QPDFObjectHandle page)
{
    QPDFObjectHandle foreign
        = annotation.source->impl().qpdf->getObjectByID(annotation.objectId, annotation.generation);
    if (!foreign.isDictionary())
        return {};
    QPDFObjectHandle copy = copiedForeign(out, foreign);
    copy.replaceKey("/P", page);
    copy.removeKey("/Popup");
    return copy;
}

// A copy in `out` of an object of another file. Indirect objects go through qpdf's copier (which
// keeps shared objects shared and never crosses into pages); direct containers are rebuilt.
QPDFObjectHandle copyForeign(QPDF &out, QPDFObjectHandle foreign, int depth = 0)
{
    if (depth > 32)
        return QPDFObjectHandle::newNull();
    if (foreign.isIndirect())
        return copiedForeign(out, foreign);
    if (foreign.isDictionary()) {
        QPDFObjectHandle copy = QPDFObjectHandle::newDictionary();
        for (const std::string &key : foreign.getKeys())
            copy.replaceKey(key, copyForeign(out, foreign.getKey(key), depth + 1));
        return copy;
    }
    if (foreign.isArray()) {
        QPDFObjectHandle copy = QPDFObjectHandle::newArray();
        for (int i = 0; i < foreign.getArrayNItems(); ++i)
            copy.appendItem(copyForeign(out, foreign.getArrayItem(i), depth + 1));
        return copy;
    }
    return foreign.shallowCopy();
}

// "factur-x.xml" taken: "factur-x (2).xml", then (3), ...
std::string uniqueName(const std::string &name, const std::set<std::string> &taken)
{
    if (!taken.count(name))
        return name;
    const size_t dot = name.rfind('.');
    const bool hasExtension = dot != std::string::npos && dot > 0 && name.size() - dot <= 8;
    const std::string stem = hasExtension ? name.substr(0, dot) : name;
    const std::string extension = hasExtension ? name.substr(dot) : std::string();
    for (int n = 2;; ++n) {
        std::string candidate = stem + " (" + std::to_string(n) + ")" + extension;
        if (!taken.count(candidate))
            return candidate;
    }
}

QPDFObjectHandle catalogAF(QPDF &out)
{
    QPDFObjectHandle root = out.getRoot();
    QPDFObjectHandle af = root.getKey("/AF");
    if (!af.isArray()) {
        af = QPDFObjectHandle::newArray();
        root.replaceKey("/AF", af);
    }
    return af;
}

// Adds the embedded files of another file, and the document-level /AF entries that name them or
// other files, to the output. Each file on its own: one that cannot be copied is left out.
void copyAttachments(QPDF &out, const QmPdfSource &source, std::set<std::string> &takenNames)
{
    QPDF &foreign = *source.impl().qpdf;
    QPDFEmbeddedFileDocumentHelper foreignFiles(foreign);
    QPDFEmbeddedFileDocumentHelper files(out);
    std::map<QPDFObjGen, QPDFObjectHandle> copied;
    if (foreignFiles.hasEmbeddedFiles()) {
        for (const auto &[name, spec] : foreignFiles.getEmbeddedFiles()) {
            try {
                QPDFObjectHandle original = spec->getObjectHandle();
                if (!original.isDictionary())
                    continue;
                QPDFObjectHandle copy = copyForeign(out, original);
                const std::string key = uniqueName(name, takenNames);
                takenNames.insert(key);
                if (key != name) {
                    // The file keeps its place in the output under its new name; viewers save
                    // attachments under /UF, so that one changes too.
                    if (copy.getKey("/UF").isString())
                        copy.replaceKey("/UF", QPDFObjectHandle::newUnicodeString(key));
                    if (copy.getKey("/F").isString())
                        copy.replaceKey("/F", QPDFObjectHandle::newString(key));
                }
                if (!copy.isIndirect())
                    copy = out.makeIndirectObject(copy);
                files.replaceEmbeddedFile(key, QPDFFileSpecObjectHelper(copy));
                if (original.isIndirect())
                    copied.emplace(original.getObjGen(), copy);
            } catch (const std::exception &) {
            }
        }
    }
    QPDFObjectHandle af = foreign.getRoot().getKey("/AF");
    if (af.isArray()) {
        QPDFObjectHandle target = catalogAF(out);
        for (int i = 0; i < std::min(af.getArrayNItems(), 10000); ++i) {
            try {
                QPDFObjectHandle item = af.getArrayItem(i);
                if (!item.isDictionary())
                    continue;
                auto it = item.isIndirect() ? copied.find(item.getObjGen()) : copied.end();
                target.appendItem(it != copied.end() ? it->second : copyForeign(out, item));
            } catch (const std::exception &) {
            }
        }
    }
}

void dropAttachments(QPDF &out)
{
    QPDFObjectHandle root = out.getRoot();
    QPDFObjectHandle names = root.getKey("/Names");
    if (names.isDictionary())
        names.removeKey("/EmbeddedFiles");
    root.removeKey("/AF");
    root.removeKey("/Collection"); // a portfolio without its files
}

// Takes the PDF/A identification out of the document's XMP: what was checked as PDF/A is not
// what is written any more.
void dropPdfaClaim(QPDF &out)
{
    QPDFObjectHandle metadata = out.getRoot().getKey("/Metadata");
    if (!metadata.isStream())
        return;
    std::string data;
    QByteArray error;
    if (!qmPdfReadStream(metadata, 16 * 1024 * 1024, data, error))
        return;
    QString xmp = QString::fromUtf8(data.data(), qsizetype(data.size()));
    // Per thread: parts of one split are written on several at once.
    static thread_local const QRegularExpression element(
        QStringLiteral("<pdfaid:(part|conformance|amd|corr|rev)>[^<]*</pdfaid:\\1>\\s*"));
    static thread_local const QRegularExpression attribute(
        QStringLiteral("\\s+pdfaid:(part|conformance|amd|corr|rev)\\s*=\\s*(\"[^\"]*\"|'[^']*')"));
    const QString before = xmp;
    xmp.remove(element);
    xmp.remove(attribute);
    if (xmp == before)
        return;
    metadata.replaceStreamData(
        xmp.toUtf8().toStdString(), QPDFObjectHandle::newNull(), QPDFObjectHandle::newNull());
}

// The document-level parts of the first page's file that a file of some of its pages keeps: what
// describes the document as a whole, and the form fields whose widgets are on the written pages.
// Everything else there (outline, structure, names) points into pages that are not written.
void copyDocumentParts(QPDF &out, const QmPdfSource &source, std::vector<QPDFObjectHandle> &written)
{
    QPDFObjectHandle foreignRoot = source.impl().qpdf->getRoot();
    QPDFObjectHandle root = out.getRoot();
    for (const char *key : { "/Metadata", "/Lang", "/ViewerPreferences", "/OutputIntents" }) {
        QPDFObjectHandle value = foreignRoot.getKey(key);
        if (!value.isNull())
            root.replaceKey(key, copyForeign(out, value));
    }
    QPDFObjectHandle form = foreignRoot.getKey("/AcroForm");
    if (!form.isDictionary())
        return;
    // Copied pages bring their widgets, and the widgets their fields (the copier never crosses into
    // other pages): the fields to list are the top ancestors of the written pages' widgets.
    QPDFObjectHandle fields = QPDFObjectHandle::newArray();
    std::set<QPDFObjGen> listed;
    for (QPDFObjectHandle &page : written) {
        QPDFObjectHandle annots = page.getKey("/Annots");
        for (int i = 0; annots.isArray() && i < annots.getArrayNItems(); ++i) {
            QPDFObjectHandle field = annots.getArrayItem(i);
            if (!field.isDictionary() || field.getKey("/Subtype").isNull()
                || field.getKey("/Subtype").getName() != "/Widget")
                continue;
            for (int depth = 0; depth < 32 && field.getKey("/Parent").isDictionary(); ++depth)
                field = field.getKey("/Parent");
            if (field.isIndirect() && listed.insert(field.getObjGen()).second)
                fields.appendItem(field);
        }
    }
    if (fields.getArrayNItems() == 0)
        return;
    QPDFObjectHandle copy = QPDFObjectHandle::newDictionary();
    for (const std::string &key : form.getKeys())
        if (key != "/Fields" && key != "/XFA")
            copy.replaceKey(key, copyForeign(out, form.getKey(key)));
    copy.replaceKey("/Fields", fields);
    root.replaceKey("/AcroForm", out.makeIndirectObject(copy));
}

} // namespace

QStringList QmPdfSource::attachmentNames() const
{
    QStringList names;
    const QmPdfQpdfLock lock;
    try {
        QPDFEmbeddedFileDocumentHelper files(*d->qpdf);
        if (files.hasEmbeddedFiles())
            for (const auto &entry : files.getEmbeddedFiles())
                names << QString::fromStdString(entry.first);
    } catch (const std::exception &) {
    }
    return names;
}

namespace
{

// A new file of the pages; the caller holds what the sources' use needs (the qpdf lock for shared
// sources, the C number format).
// Into memory, or into the file at `path` when one is given (answering nothing then).
QByteArray writeNewFile(const QList<QmPdfOutputPage> &pages, const QMap<QString, QString> &info,
    const QmPdfWriteOptions &options, const QString &path = QString())
{
    try {
        std::unique_ptr<QPDF> holder; // made once: a QPDF costs a few percent of a part of ten pages
        // The file of the first page is the base: its document-level parts (outline, form fields,
        // metadata, embedded files, structure) stay. Its page objects keep their numbers in the
        // fresh parse; those not written are replaced by nulls below, so that an outline entry or
        // a link to a removed page cannot drag the page into the output.
        const QmPdfSource *base = nullptr;
        std::vector<QPDFObjectHandle> basePages;
        if (!pages.isEmpty() && pages.first().source && options.keepBaseDocument) {
            try {
                const QByteArray &bytes = pages.first().source->bytes();
                holder = std::make_unique<QPDF>();
                holder->setSuppressWarnings(true);
                holder->processMemoryFile("base", bytes.constData(), size_t(bytes.size()));
                QPDFPageDocumentHelper baseHelper(*holder);
                baseHelper.pushInheritedAttributesToPage();
                for (QPDFPageObjectHelper &page : baseHelper.getAllPages())
                    basePages.push_back(page.getObjectHandle());
                const auto &sourcePages = pages.first().source->impl().pages;
                bool same = basePages.size() == sourcePages.size();
                for (size_t i = 0; same && i < basePages.size(); ++i)
                    same = basePages[i].getObjGen() == sourcePages[i].getObjGen();
                if (!same)
                    throw std::runtime_error("base pages differ");
                // The pages leave the tree all at once below, when /Kids is replaced: removing
                // them one by one costs time in proportion to the pages left, for each page.
                base = pages.first().source.get();
            } catch (const std::exception &) {
                base = nullptr;
                basePages.clear();
            }
        }
        if (!base) {
            holder = std::make_unique<QPDF>();
            holder->setSuppressWarnings(true);
            holder->emptyPDF();
        }
        QPDF &out = *holder;
        OutputContext ctx { out, {} };
        // The pages go straight into one flat /Kids array, set up once at the end.
        QPDFObjectHandle tree = out.getRoot().getKey("/Pages");
        if (!tree.isDictionary())
            throw std::runtime_error("no page tree");
        QPDFObjectHandle kids = QPDFObjectHandle::newArray();
        tree.replaceKey("/Kids", kids);
        // A page taken twice from the same source page gets its own dictionary, made from an
        // untouched copy of the first one (qpdf copies a foreign page only once).
        using PageKey = std::pair<const QmPdfSource *, int>;
        std::map<PageKey, int> uses;
        for (const QmPdfOutputPage &p : pages)
            ++uses[{ p.source.get(), p.index }];
        std::map<PageKey, QPDFObjectHandle> pristine;
        std::vector<bool> baseWritten(basePages.size(), false);
        std::vector<QPDFObjectHandle> written;
        written.reserve(size_t(pages.size()));
        // Pages of other files or drawn over were never checked against the base's PDF/A claim.
        bool keepsPdfa = true;
        const QmPdfSource *claimant
            = options.keepBaseDocument || pages.isEmpty() ? base : pages.first().source.get();

        for (const QmPdfOutputPage &p : pages) {
            if (!p.source || p.index < 0 || p.index >= p.source->pageCount())
                throw QmPdfError(
                    QmPdfError::BadIndex, QStringLiteral("page %1 is not in its source").arg(p.index));
            const PageKey key { p.source.get(), p.index };
            QPDFObjectHandle page;
            auto it = pristine.find(key);
            if (it != pristine.end()) {
                page = out.makeIndirectObject(it->second.shallowCopy());
            } else {
                if (p.source.get() == base) {
                    page = basePages[size_t(p.index)];
                    baseWritten[size_t(p.index)] = true;
                } else {
                    // A copy takes what the page inherits along with it.
                    p.source->impl().pushInheritedAttributes(size_t(p.index));
                    page = copiedForeign(out, p.source->impl().pages[size_t(p.index)]);
                }
                if (uses[key] > 1)
                    pristine.emplace(key, page.shallowCopy());
            }
            page.replaceKey("/Parent", tree);
            kids.appendItem(page);

            const int rotation = p.keepsOwnRotation ? p.source->pageInfo(p.index).rotation
                                                    : ((p.rotation % 360) + 360) % 360 / 90 * 90;
            if (rotation == 0)
                page.removeKey("/Rotate");
            else
                page.replaceKey("/Rotate", QPDFObjectHandle::newInteger(rotation));

            if (p.replaceAnnotations) {
                QPDFObjectHandle annots = QPDFObjectHandle::newArray();
                for (const QmPdfAnnotation &a : p.annotations) {
                    if (!a.source)
                        continue;
                    QPDFObjectHandle copy = copyAnnotation(out, a, page);
                    if (copy.isInitialized())
                        annots.appendItem(copy);
                }
                if (annots.getArrayNItems() > 0)
                    page.replaceKey("/Annots", annots);
                else
                    page.removeKey("/Annots");
            }

            QByteArray overlay;
            QPDFObjectHandle font, stampForm;
            if (!p.textLayer.isEmpty())
                overlay += textLayerContent(ctx, p, font);
            if (p.stamp && p.stamp->pageCount() > 0) {
                p.stamp->impl().pushInheritedAttributes(0);
                QPDFObjectHandle stampPage = p.stamp->impl().pages[0];
                QPDFObjectHandle form = QPDFPageObjectHelper(stampPage).getFormXObjectForPage(false);
                stampForm = copiedForeign(out, form);
                // The stamp is made for the displayed (crop) box and set at its corner.
                const QRectF box = p.source->pageInfo(p.index).cropBox;
                overlay += "q 1 0 0 1 " + num(box.x()) + ' ' + num(box.y()) + " cm /BvWm Do Q\n";
            }
            if (p.source.get() != claimant || !overlay.isEmpty())
                keepsPdfa = false;
            if (!overlay.isEmpty()) {
                QPDFObjectHandle resources = page.getKey("/Resources");
                resources
                    = resources.isDictionary() ? resources.shallowCopy() : QPDFObjectHandle::newDictionary();
                page.replaceKey("/Resources", resources);
                if (font.isInitialized())
                    copiedResourceDict(resources, "/Font").replaceKey("/BvGL", font);
                if (stampForm.isInitialized())
                    copiedResourceDict(resources, "/XObject").replaceKey("/BvWm", stampForm);
                QPDFObjectHandle contents = QPDFObjectHandle::newArray();
                contents.appendItem(out.newStream(std::string("q\n")));
                QPDFObjectHandle old = page.getKey("/Contents");
                if (old.isStream())
                    contents.appendItem(old);
                else if (old.isArray())
                    for (int i = 0; i < old.getArrayNItems(); ++i)
                        if (old.getArrayItem(i).isStream())
                            contents.appendItem(old.getArrayItem(i));
                contents.appendItem(out.newStream(("\nQ\n" + overlay).toStdString()));
                page.replaceKey("/Contents", contents);
            }
            written.push_back(page);
        }

        tree.replaceKey("/Count", QPDFObjectHandle::newInteger(kids.getArrayNItems()));
        out.updateAllPagesCache();
        for (size_t i = 0; i < basePages.size(); ++i)
            if (!baseWritten[i])
                out.replaceObject(basePages[i].getObjGen(), QPDFObjectHandle::newNull());

        if (options.imageRewriter)
            qmPdfRewriteImages(written, options.imageRewriter);

        // Embedded files: those of the base stay where they are, those of other files are copied.
        std::vector<const QmPdfSource *> attachmentSources;
        auto addSource = [&](const QmPdfSource *source) {
            if (source
                && std::find(attachmentSources.begin(), attachmentSources.end(), source)
                    == attachmentSources.end())
                attachmentSources.push_back(source);
        };
        if (options.attachmentsFrom)
            for (const auto &source : *options.attachmentsFrom)
                addSource(source.get());
        else
            for (const QmPdfOutputPage &p : pages)
                addSource(p.source.get());
        if (base
            && std::find(attachmentSources.begin(), attachmentSources.end(), base) == attachmentSources.end())
            dropAttachments(out);
        std::set<std::string> takenNames;
        {
            QPDFEmbeddedFileDocumentHelper files(out);
            if (files.hasEmbeddedFiles())
                for (const auto &entry : files.getEmbeddedFiles())
                    takenNames.insert(entry.first);
        }
        for (const QmPdfSource *source : attachmentSources)
            if (source != base)
                copyAttachments(out, *source, takenNames);

        if (!options.keepBaseDocument && !pages.isEmpty() && pages.first().source) {
            const QmPdfSource &first = *pages.first().source;
            copyDocumentParts(out, first, written);
            // A claim of a tagged conformance needs the structure, which stays behind.
            if (first.impl().qpdf->getRoot().getKey("/StructTreeRoot").isDictionary())
                keepsPdfa = false;
            if (!keepsPdfa)
                dropPdfaClaim(out);
        }
        if (base && !keepsPdfa)
            dropPdfaClaim(out);

        // The base's information dictionary stays, with the entries given set over it.
        QPDFObjectHandle baseInfo = base ? out.getTrailer().getKey("/Info") : QPDFObjectHandle::newNull();
        QPDFObjectHandle infoDict
            = baseInfo.isDictionary() ? baseInfo.shallowCopy() : QPDFObjectHandle::newDictionary();
        (void)qmPdfSetInfoEntries(infoDict, info);
        out.getTrailer().replaceKey("/Info", out.makeIndirectObject(infoDict));

        // The writer puts /Size into the trailer only where the trailer read had one: a file
        // repaired without it would come out without it, unreadable when it ends in an xref stream.
        if (!out.getTrailer().getKey("/Size").isInteger())
            out.getTrailer().replaceKey("/Size", QPDFObjectHandle::newInteger(0)); // the writer sets it

        QPDFWriter writer(out);
        const std::string file = QFile::encodeName(path).toStdString();
        if (path.isEmpty())
            writer.setOutputMemory();
        else
            writer.setOutputFilename(file.c_str());
        writer.setPreserveEncryption(false);
        writer.setCompressStreams(true);
        writer.setObjectStreamMode(options.generateObjectStreams ? qpdf_o_generate : qpdf_o_disable);
        writer.write();
        if (!path.isEmpty())
            return {};
        std::shared_ptr<Buffer> buffer = writer.getBufferSharedPointer();
        return QByteArray(reinterpret_cast<const char *>(buffer->getBuffer()), qsizetype(buffer->getSize()));
    } catch (const QmPdfError &) {
        throw;
    } catch (const std::exception &e) {
        throw QmPdfError(QmPdfError::WriteFailed, QString::fromStdString(e.what()));
    }
}

} // namespace

QByteArray qmPdfWrite(
    const QList<QmPdfOutputPage> &pages, const QMap<QString, QString> &info, const QmPdfWriteOptions &options)
{
    const QmPdfQpdfLock lock;
    if (options.incrementalUpdate)
        if (std::optional<QByteArray> update = qmPdfWriteIncremental(pages, info, options))
            return *update;
    return writeNewFile(pages, info, options);
}

void qmPdfWriteFile(const QList<QmPdfOutputPage> &pages, const QMap<QString, QString> &info,
    const QString &path, const QmPdfWriteOptions &options)
{
    const QmPdfQpdfLock lock;
    if (options.incrementalUpdate && qmPdfWriteIncrementalFile(pages, info, options, path))
        return;
    try {
        (void)writeNewFile(pages, info, options, path);
    } catch (const QmPdfError &) {
        QFile::remove(path);
        throw;
    }
}

void qmPdfWritePartsTo(const QList<QList<QmPdfOutputPage>> &parts, const QMap<QString, QString> &info,
    const QList<QmPdfWriteOptions> &options, int threads, const std::function<void(int, QByteArray &)> &take)
{
    if (options.size() != parts.size())
        throw QmPdfError(QmPdfError::InvalidArgument, QStringLiteral("one set of options per part"));
    const int n = int(parts.size());
    // Every thread parses each file the parts come from once more, so that is only worth it for
    // parts of a few files.
    std::set<const QmPdfSource *> sources;
    bool separable = true;
    auto note = [&](const std::shared_ptr<QmPdfSource> &source) {
        if (source && sources.insert(source.get()).second && source->bytes().isEmpty())
            separable = false;
    };
    for (int i = 0; i < n && separable; ++i) {
        const QmPdfWriteOptions &o = options[i];
        if (o.imageRewriter || o.incrementalUpdate || o.keepBaseDocument)
            separable = false;
        for (const QmPdfOutputPage &p : parts[i]) {
            note(p.source);
            note(p.stamp);
            for (const QmPdfAnnotation &a : p.annotations)
                note(a.source);
        }
        if (o.attachmentsFrom)
            for (const auto &source : *o.attachmentsFrom)
                note(source);
    }
    threads = std::min({ threads, n / 4, 8 });
    if (!separable || sources.size() > 4 || threads < 2) {
        for (int i = 0; i < n; ++i) {
            QByteArray written;
            try {
                written = qmPdfWrite(parts[i], info, options[i]);
            } catch (const QmPdfError &e) {
                throw QmPdfError(e.pdfCode(), QStringLiteral("part %1: %2").arg(i + 1).arg(e.message()));
            }
            take(i, written);
        }
        return;
    }

    // One part is handed on at a time; the writers go on meanwhile.
    std::mutex takeMutex;
    // Each thread writes a run of neighbouring parts first, then helps with the others' runs: a
    // parse holds what its thread's pages reached, so a thread that reached every page held as
    // much as a whole parse.
    std::vector<std::atomic<int>> next(static_cast<size_t>(threads));
    std::vector<int> end(static_cast<size_t>(threads));
    for (int t = 0; t < threads; ++t) {
        next[size_t(t)] = int(qint64(n) * t / threads);
        end[size_t(t)] = int(qint64(n) * (t + 1) / threads);
    }
    std::atomic<bool> stop { false };
    std::mutex failureMutex;
    int failedPart = n; // the lowest part that failed
    std::optional<QmPdfError> failure;
    // Every thread writes from its own parse of each file, the calling one too: such a parse holds
    // only what its thread's pages reached, where the files' own parses would be left holding every
    // page the copier looked at (see QmPdfSource::Impl::spareCopierThePageList).
    auto work = [&](int thread) {
        const QmCNumericScope numbers;
        // This thread's own parse of each file, made when first needed.
        std::map<const QmPdfSource *, std::shared_ptr<QmPdfSource>> copies;
        auto copyOf = [&](std::shared_ptr<QmPdfSource> &source) {
            if (!source)
                return;
            std::shared_ptr<QmPdfSource> &copy = copies[source.get()];
            if (!copy)
                copy = source->separateCopy();
            source = copy;
        };
        for (int run = 0; run < threads && !stop; ++run) {
            std::atomic<int> &claim = next[size_t((thread + run) % threads)];
            const int last = end[size_t((thread + run) % threads)];
            for (int i = claim++; i < last && !stop; i = claim++) {
                try {
                    QList<QmPdfOutputPage> pages = parts[i];
                    for (QmPdfOutputPage &p : pages) {
                        copyOf(p.source);
                        copyOf(p.stamp);
                        for (QmPdfAnnotation &a : p.annotations)
                            copyOf(a.source);
                    }
                    QmPdfWriteOptions o = options[i];
                    if (o.attachmentsFrom)
                        for (auto &source : *o.attachmentsFrom)
                            copyOf(source);
                    QByteArray written = writeNewFile(pages, info, o);
                    std::lock_guard lock(takeMutex);
                    if (!stop)
                        take(i, written);
                } catch (const std::exception &e) {
                    const QmPdfError *error = dynamic_cast<const QmPdfError *>(&e);
                    std::lock_guard lock(failureMutex);
                    if (i < failedPart) {
                        failedPart = i;
                        failure.emplace(error ? error->pdfCode() : QmPdfError::WriteFailed,
                            QStringLiteral("part %1: %2")
                                .arg(i + 1)
                                .arg(error ? error->message() : QString::fromStdString(e.what())));
                    }
                    stop = true;
                }
            }
        }
        // The parts are written: the parses are freed here, by every thread at once.
        copies.clear();
    };
    std::vector<std::thread> helpers;
    for (int t = 1; t < threads; ++t) {
        try {
            helpers.emplace_back(work, t);
        } catch (const std::system_error &) {
            break; // fewer threads do the same work
        }
    }
    work(0);
    for (std::thread &helper : helpers)
        helper.join();
    if (failure)
        throw *failure;
}

QList<QByteArray> qmPdfWriteParts(const QList<QList<QmPdfOutputPage>> &parts,
    const QMap<QString, QString> &info, const QList<QmPdfWriteOptions> &options, int threads)
{
    QList<QByteArray> written(parts.size());
    qmPdfWritePartsTo(parts, info, options, threads, [&](int part, QByteArray &bytes) { written[part] = std::move(bytes); });
    return written;
}

bool qmPdfSetInfoEntries(QPDFObjectHandle &dict, const QMap<QString, QString> &info)
{
    bool changed = false;
    for (auto it = info.cbegin(); it != info.cend(); ++it) {
        if (it.key().isEmpty())
            continue;
        const std::string key = "/" + it.key().toStdString();
        const std::string value = it.value().toStdString();
        QPDFObjectHandle current = dict.getKey(key);
        if (!current.isString() || current.getUTF8Value() != value) {
            dict.replaceKey(key, QPDFObjectHandle::newUnicodeString(value));
            changed = true;
        }
    }
    return changed;
}
