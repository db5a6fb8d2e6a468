// The embedded files of a PDF.
#include "platform/pdf/QmPdfSourceImpl.h"

#include "platform/pdf/QmPdfRepair.h"

#include <qpdf/QPDFEFStreamObjectHelper.hh>
#include <qpdf/QPDFEmbeddedFileDocumentHelper.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFFileSpecObjectHelper.hh>

#include <set>

namespace
{

// One file specification as a record; its data only when wanted. Throws for a specification qpdf
// cannot read.
QmPdfEmbeddedFile readSpec(QPDFFileSpecObjectHelper spec, const QString &key,
    const std::function<bool(const QmPdfEmbeddedFile &)> &wanted, qint64 maxBytes)
{
    QmPdfEmbeddedFile file;
    file.key = key;
    file.fileName = QString::fromStdString(spec.getFilename());
    QPDFObjectHandle stream = spec.getEmbeddedFileStream();
    if (!stream.isStream()) {
        file.dataError = "no embedded stream";
        return file;
    }
    file.mimeType = QString::fromStdString(QPDFEFStreamObjectHelper(stream).getSubtype());
    if (wanted && !wanted(file)) {
        file.dataError = "not read";
        return file;
    }
    std::string data;
    if (qmPdfReadStream(stream, size_t(std::max<qint64>(0, maxBytes)), data, file.dataError)) {
        file.data = QByteArray(data.data(), qsizetype(data.size()));
        file.dataOk = true;
    }
    return file;
}

QmPdfEmbeddedFiles readEmbeddedFiles(const QByteArray &pdf, const std::function<bool(const QmPdfEmbeddedFile &)> &wanted,
    qint64 maxBytes, bool mended)
{
    const QmCNumericScope numbers;
    QPDF qpdf;
    qpdf.setSuppressWarnings(true);
    try {
        qpdf.processMemoryFile("document", pdf.constData(), size_t(pdf.size()));
    } catch (const QPDFExc &e) {
        if (e.getErrorCode() == qpdf_e_password)
            return { true, {} };
        if (mended)
            throw QmPdfError(QmPdfError::NotAPdf, QString::fromStdString(e.what()));
        // A file qpdf cannot open (a cross-reference stream whose offset leads nowhere) is read with the
        // cross-references poppler rebuilds for it, still through qpdf, whose reads keep to the bound
        // while they decode (poppler decodes a stream whole, a compression bomb too).
        if (const std::optional<QByteArray> rewritten = qmPdfRewrittenByOtherReader(pdf))
            return readEmbeddedFiles(*rewritten, wanted, maxBytes, true);
        throw QmPdfError(QmPdfError::NotAPdf, QString::fromStdString(e.what()));
    } catch (const std::exception &e) {
        if (!mended)
            if (const std::optional<QByteArray> rewritten = qmPdfRewrittenByOtherReader(pdf))
                return readEmbeddedFiles(*rewritten, wanted, maxBytes, true);
        throw QmPdfError(QmPdfError::NotAPdf, QString::fromStdString(e.what()));
    }
    QmPdfEmbeddedFiles out;
    try {
        out.encrypted = qpdf.isEncrypted();
    } catch (const std::exception &e) {
        throw QmPdfError(QmPdfError::NotAPdf, QString::fromStdString(e.what()));
    }
    if (out.encrypted)
        return out;
    std::set<QPDFObjGen> seen; // specifications and streams already listed
    try {
        QPDFEmbeddedFileDocumentHelper tree(qpdf);
        if (tree.hasEmbeddedFiles())
            for (const auto &[name, spec] : tree.getEmbeddedFiles()) {
                try {
                    out.files.append(readSpec(*spec, QString::fromStdString(name), wanted, maxBytes));
                    seen.insert(spec->getObjectHandle().getObjGen());
                    seen.insert(spec->getEmbeddedFileStream().getObjGen());
                } catch (const std::exception &) {
                }
            }
    } catch (const std::exception &) {
    }
    try {
        QPDFObjectHandle af = qpdf.getRoot().getKey("/AF");
        if (af.isArray())
            for (QPDFObjectHandle spec : af.aitems()) {
                try {
                    if (!spec.isDictionary())
                        continue;
                    QPDFFileSpecObjectHelper helper(spec);
                    const QPDFObjGen stream = helper.getEmbeddedFileStream().getObjGen();
                    if ((spec.isIndirect() && seen.count(spec.getObjGen())) || (stream.isIndirect() && seen.count(stream)))
                        continue;
                    out.files.append(readSpec(helper, QString(), wanted, maxBytes));
                    seen.insert(spec.getObjGen());
                    seen.insert(stream);
                } catch (const std::exception &) {
                }
            }
    } catch (const std::exception &) {
    }
    return out;
}
} // namespace

QmPdfEmbeddedFiles qmPdfReadEmbeddedFiles(
    const QByteArray &pdf, const std::function<bool(const QmPdfEmbeddedFile &)> &wanted, qint64 maxBytes)
{
    if (pdf.isEmpty())
        throw QmPdfError(QmPdfError::NotAPdf, QStringLiteral("no data"));
    return readEmbeddedFiles(pdf, wanted, maxBytes, false);
}
