/*
 * Places pages of other PDFs onto pages of a base PDF and returns the rewritten bytes. Each
 * placement turns its source page into a form XObject, copies that into the base document,
 * registers it in the target page's resources and adds a content stream that draws it. Parsed
 * sources and copied forms are cached for the length of the call. A failure at any placement
 * throws out of the loop, so a partly changed document is never returned.
 */
#include "platform/pdf/QmPdfPlacePages.h"

#include "foundation/QmCNumericScope.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <map>
#include <memory>
#include <vector>

namespace
{

// The QPDF reads from the caller's buffer without copying it, so `bytes` must stay alive and
// unchanged for as long as the result is used. Input that cannot be parsed throws.
std::unique_ptr<QPDF> readPdf(const QByteArray &bytes, const char *name)
{
    auto pdf = std::make_unique<QPDF>();
    pdf->setSuppressWarnings(true);
    pdf->processMemoryFile(name, bytes.constData(), size_t(bytes.size()));
    return pdf;
}

} // namespace

std::optional<QByteArray> qmPdfPlacePages(
    const QByteArray &base, const QList<QmPdfPlacement> &placements, QString *error)
{
    // qpdf reads the boxes' reals with atof.
    const QmCNumericScope cNumbers;
    try {
        auto out = readPdf(base, "base");
        std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(*out).getAllPages();
        // The sources must outlive the write: copied objects are read from them then.
        std::map<QByteArray, std::unique_ptr<QPDF>> sources;
        // Keyed by parsed source and page index, so a page placed ten times is copied once and
        // drawn ten times.
        std::map<std::pair<QPDF *, int>, QPDFObjectHandle> forms;
        for (const QmPdfPlacement &p : placements) {
            if (p.basePage < 0 || size_t(p.basePage) >= pages.size())
                throw std::runtime_error("base page outside the document");
            auto &source = sources[p.source];
            if (!source)
                source = readPdf(p.source, "source");
            std::vector<QPDFPageObjectHelper> sourcePages = QPDFPageDocumentHelper(*source).getAllPages();
            if (p.sourcePage < 0 || size_t(p.sourcePage) >= sourcePages.size())
                throw std::runtime_error("source page outside the document");
            QPDFObjectHandle &form = forms[{ source.get(), p.sourcePage }];
            if (!form.isInitialized())
                form = out->copyForeignObject(sourcePages[size_t(p.sourcePage)].getFormXObjectForPage(true));
            if (!form.isInitialized()) // what qpdf does not copy: left in the output, it ends the program
                throw std::runtime_error("page cannot be copied");
            QPDFPageObjectHelper &dest = pages[size_t(p.basePage)];
            QPDFObjectHandle page = dest.getObjectHandle();
            QPDFObjectHandle resources = page.getKey("/Resources");
            if (!resources.isDictionary()) {
                resources = QPDFObjectHandle::newDictionary();
                page.replaceKey("/Resources", resources);
            }
            QPDFObjectHandle xobjects = resources.getKey("/XObject");
            if (!xobjects.isDictionary()) {
                xobjects = QPDFObjectHandle::newDictionary();
                resources.replaceKey("/XObject", xobjects);
            }
            // The search starts at /Fx0 and skips names already taken, so a second placement on
            // the same page gets /Fx1.
            int suffix = 0;
            const std::string name = resources.getUniqueResourceName("/Fx", suffix);
            xobjects.replaceKey(name, form);
            // With the origin at the bottom left, top() is the lower edge: a box at (10, 20) sized
            // 100 x 50 gives 10, 20, 110, 70.
            const QPDFObjectHandle::Rectangle rect(p.box.left(), p.box.top(), p.box.right(), p.box.bottom());
            const std::string content
                = "q\n" + dest.placeFormXObject(form, name, rect, true, true, false) + "Q\n";
            // The true puts the stream before the existing contents, so of two overlapping
            // placements on one page the later lies beneath the earlier.
            dest.addPageContents(QPDFObjectHandle::newStream(out.get(), content), true);
        }
        QPDFWriter writer(*out);
        writer.setOutputMemory();
        writer.setStaticID(false);
        writer.write();
        auto buffer = writer.getBufferSharedPointer();
        return QByteArray(reinterpret_cast<const char *>(buffer->getBuffer()), qsizetype(buffer->getSize()));
    } catch (const std::exception &e) {
        if (error)
            *error = QString::fromUtf8(e.what());
        return std::nullopt;
    }
}
