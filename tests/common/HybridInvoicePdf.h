#pragma once

// Hybrid e-invoice PDFs written by hand, in the forms producers store their invoice XML: a one-page
// PDF (a line of text) whose EmbeddedFiles name tree and /AF array name one embedded file.
//   direct:   uncompressed, /Length a number
//   indirect: uncompressed, /Length an indirect object written after the stream
//   flate:    /FlateDecode, /Length a number
// The file's name inside the PDF is `fileName` (factur-x.xml unless told).

#include <QByteArray>
#include <QList>
#include <QString>

namespace testsupport
{
enum class EmbeddedForm { direct, indirect, flate };

inline const char *embeddedFormName(EmbeddedForm form)
{
    switch (form) {
    case EmbeddedForm::direct:
        return "direct";
    case EmbeddedForm::indirect:
        return "indirect";
    case EmbeddedForm::flate:
        return "flate";
    }
    return "?";
}

inline QByteArray hybridInvoicePdf(const QByteArray &xml, EmbeddedForm form,
    const QByteArray &fileName = QByteArrayLiteral("factur-x.xml"))
{
    QByteArray out("%PDF-1.7\n%\xe2\xe3\xcf\xd3\n");
    QList<qsizetype> offsets;
    const auto object = [&](const QByteArray &body) {
        offsets.append(out.size());
        out += QByteArray::number(offsets.size()) + " 0 obj\n" + body + "\nendobj\n";
    };
    const QByteArray text = "BT /F1 12 Tf 72 760 Td (Rechnung mit eingebetteter E-Rechnung) Tj ET";
    object("<< /Type /Catalog /Pages 2 0 R /Names << /EmbeddedFiles << /Names [(" + fileName
        + ") 6 0 R] >> >> /AF [6 0 R] >>");
    object("<< /Type /Pages /Count 1 /Kids [3 0 R] >>");
    object("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 4 0 R >> >> "
           "/Contents 5 0 R >>");
    object("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    object("<< /Length " + QByteArray::number(text.size()) + " >>\nstream\n" + text + "\nendstream");
    object("<< /Type /Filespec /F (" + fileName + ") /UF (" + fileName
        + ") /AFRelationship /Alternative /EF << /F 7 0 R /UF 7 0 R >> >>");
    QByteArray data = xml;
    QByteArray filter;
    if (form == EmbeddedForm::flate) {
        data = qCompress(xml, 9).mid(4); // a zlib stream without Qt's length prefix
        filter = " /Filter /FlateDecode";
    }
    const QByteArray length
        = form == EmbeddedForm::indirect ? QByteArray("8 0 R") : QByteArray::number(data.size());
    object("<< /Type /EmbeddedFile /Subtype /text#2Fxml" + filter + " /Params << /Size "
        + QByteArray::number(xml.size()) + " >> /Length " + length + " >>\nstream\n" + data + "\nendstream");
    object(QByteArray::number(data.size()));
    const qsizetype xref = out.size();
    out += "xref\n0 " + QByteArray::number(offsets.size() + 1) + "\n0000000000 65535 f \n";
    for (const qsizetype offset : offsets)
        out += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    out += "trailer\n<< /Size " + QByteArray::number(offsets.size() + 1) + " /Root 1 0 R >>\nstartxref\n"
        + QByteArray::number(xref) + "\n%%EOF\n";
    return out;
}
} // namespace testsupport
