#pragma once

// A very large PDF for the import of big files (the big-import journeys and benchmark): pages of a
// scanned archive as a scanner program writes them, each a picture of 1600 x 1600 grey pixels stored
// unpacked, so the file is as large as asked. With a text line, each page also has a line of text
// ("Archiv Musterfirma GmbH Rechnung Seite <n>") and its picture is noise (which does not pack);
// as pictures only (BigScanText::none), the picture is the scan of a page of text ("Archiv
// Musterfirma GmbH", "Rechnung") and the file has no text at all, so the import recognises it.
// Written in pieces into <path>.part, renamed when whole: the writer holds one picture, never the
// file. Pictures only needs a QGuiApplication (fonts).

#include <QByteArray>
#include <QFile>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QList>
#include <QRandomGenerator>
#include <QString>

#include <algorithm>

namespace testsupport
{
enum class BigScanText { line, none };

inline bool writeBigScanPdf(const QString &path, qint64 bytes, BigScanText text = BigScanText::line)
{
    constexpr int kSide = 1600;
    QByteArray picture(kSide * kSide, Qt::Uninitialized);
    if (text == BigScanText::line) {
        QRandomGenerator random(20240301);
        random.fillRange(reinterpret_cast<quint32 *>(picture.data()), picture.size() / 4);
    } else {
        // Black letters on white, as a scanner reads a page (the picture is drawn 400 pt wide,
        // about 290 dpi).
        QImage page(kSide, kSide, QImage::Format_Grayscale8);
        page.fill(255);
        QPainter painter(&page);
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPixelSize(80);
        painter.setFont(font);
        painter.setPen(Qt::black);
        painter.drawText(QRect(100, 200, 1400, 200), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Archiv Musterfirma GmbH"));
        painter.drawText(QRect(100, 450, 1400, 200), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Rechnung 2019"));
        painter.end();
        for (int y = 0; y < kSide; ++y)
            std::copy_n(reinterpret_cast<const char *>(page.constScanLine(y)), kSide, picture.data() + qsizetype(y) * kSide);
    }
    const int pages = int(std::max<qint64>(1, bytes / picture.size()));
    const QString part = path + QStringLiteral(".part");
    QFile file(part);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QList<qint64> offsets;
    auto object = [&](const QByteArray &body) {
        offsets.append(file.pos());
        file.write(QByteArray::number(offsets.size()) + " 0 obj\n" + body + "\nendobj\n");
    };
    file.write("%PDF-1.4\n%\xe2\xe3\xcf\xd3\n");
    object("<< /Type /Catalog /Pages 2 0 R >>");
    QByteArray kids;
    for (int i = 0; i < pages; ++i)
        kids += QByteArray::number(4 + 3 * i + 2) + " 0 R ";
    object("<< /Type /Pages /Count " + QByteArray::number(pages) + " /Kids [" + kids + "] >>");
    object("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    for (int i = 0; i < pages; ++i) {
        const int first = 4 + 3 * i;
        offsets.append(file.pos());
        file.write(QByteArray::number(first)
            + " 0 obj\n<< /Type /XObject /Subtype /Image /Width 1600 /Height 1600 /ColorSpace /DeviceGray "
              "/BitsPerComponent 8 /Length "
            + QByteArray::number(picture.size()) + " >>\nstream\n");
        file.write(picture);
        file.write("\nendstream\nendobj\n");
        const QByteArray content = (text == BigScanText::line
                ? "BT /F1 14 Tf 50 780 Td (Archiv Musterfirma GmbH Rechnung Seite " + QByteArray::number(i + 1) + ") Tj ET "
                : QByteArray())
            + "q 400 0 0 400 100 300 cm /Im0 Do Q";
        object("<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "\nendstream");
        object("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 3 0 R >> "
               "/XObject << /Im0 "
            + QByteArray::number(first) + " 0 R >> >> /Contents " + QByteArray::number(first + 1)
            + " 0 R >>");
    }
    const qint64 xref = file.pos();
    file.write("xref\n0 " + QByteArray::number(offsets.size() + 1) + "\n0000000000 65535 f \n");
    for (const qint64 at : std::as_const(offsets))
        file.write(QByteArray::number(at).rightJustified(10, '0') + " 00000 n \n");
    file.write("trailer\n<< /Size " + QByteArray::number(offsets.size() + 1) + " /Root 1 0 R >>\nstartxref\n"
        + QByteArray::number(xref) + "\n%%EOF\n");
    file.close();
    if (file.error() != QFile::NoError) {
        QFile::remove(part);
        return false;
    }
    QFile::remove(path);
    return QFile::rename(part, path);
}
} // namespace testsupport
