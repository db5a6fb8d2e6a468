// A long file split into many parts through the page manager, as the program splits a document,
// with every part read back by poppler's and qpdf's own tools.

#include "pdf/SmartPDFDocumentManagerGeneric.h"

#include "PdfTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QSet>

#include <algorithm>

namespace
{

using pdftest::runTool;

QString pdfText(const QString &path)
{
    QByteArray text;
    EXPECT_EQ(runTool("pdftotext", { "-layout", path, "-" }, &text), QString());
    return QString::fromUtf8(text);
}

int pdfinfoValue(const QString &path, const QString &key, int page = 0)
{
    QByteArray info;
    QStringList arguments;
    if (page > 0)
        arguments << "-f" << QString::number(page) << "-l" << QString::number(page);
    EXPECT_EQ(runTool("pdfinfo", arguments << path, &info), QString());
    const QRegularExpression line(
        QStringLiteral("^%1:\\s+(\\d+)").arg(key), QRegularExpression::MultilineOption);
    const QRegularExpressionMatch match = line.match(QString::fromUtf8(info));
    return match.hasMatch() ? match.captured(1).toInt() : -1;
}

} // namespace

TEST(Split, ManyPartsOfALongFileOpenInOtherReadersWithTheirPagesInOrder)
{
    constexpr int kPages = 237; // 24 parts, the last one of 7 pages
    QStringList texts;
    for (int i = 0; i < kPages; ++i)
        texts << QStringLiteral("Seite %1 von %2").arg(i + 1).arg(kPages);
    const QList<int> annotated { 0, 76, 150, 236 };
    // Two pages turned in the file itself, one more by the user below.
    testsupport::TempFolder folder;
    const QString plain = folder.write(QStringLiteral("plain.pdf"), pdftest::annotatedPdf(texts, annotated));
    const QString turnedInFile = folder.filePath(QStringLiteral("turned.pdf"));
    ASSERT_EQ(runTool("qpdf", { "--rotate=180:5,140", plain, turnedInFile }), QString());
    SmartPDFDocumentManagerGeneric manager;
    ASSERT_TRUE(manager.load(turnedInFile));
    ASSERT_EQ(manager.pdfDoc()->pageCount(), kPages);
    SmartPDFPageMeta turned = *manager.meta(123);
    turned.rotation = 90;
    manager.update(turned);

    QList<QList<int>> parts;
    for (int first = 0; first < kPages; first += 10) {
        QList<int> part;
        for (int i = first; i < std::min(first + 10, kPages); ++i)
            part << i;
        parts << part;
    }
    const std::optional<QList<QByteArray>> written = manager.split(parts);
    ASSERT_TRUE(written);
    ASSERT_EQ(written->size(), parts.size());

    for (qsizetype p = 0; p < parts.size(); ++p) {
        SCOPED_TRACE(p + 1);
        const QString path = folder.write(QStringLiteral("part-%1.pdf").arg(p + 1), written->at(p));
        EXPECT_EQ(runTool("qpdf", { "--check", path }), QString());
        EXPECT_EQ(pdfinfoValue(path, QStringLiteral("Pages")), parts[p].size());
        // Each page's own text, in the order of the part.
        const QString text = pdfText(path);
        qsizetype at = -1;
        for (int index : parts[p]) {
            const qsizetype next = text.indexOf(QStringLiteral("Seite %1 von").arg(index + 1));
            EXPECT_GT(next, at) << "page " << index + 1;
            at = next;
        }
        EXPECT_FALSE(text.contains(QStringLiteral("Seite %1 von").arg(parts[p].first())));
        EXPECT_FALSE(text.contains(QStringLiteral("Seite %1 von").arg(parts[p].last() + 2)));
        // The notes stay on their pages, and only there.
        QByteArray qdf;
        EXPECT_EQ(runTool("qpdf", { "--qdf", "--object-streams=disable", path, "-" }, &qdf), QString());
        for (int i : annotated)
            EXPECT_EQ(qdf.contains("(note " + QByteArray::number(i) + ")"), parts[p].contains(i))
                << "note " << i;
    }
    const struct {
        int part, page, rotation;
    } rotations[] = { { 13, 4, 90 }, { 13, 3, 0 }, { 1, 5, 180 }, { 1, 4, 0 }, { 14, 10, 180 } };
    for (const auto &r : rotations)
        EXPECT_EQ(pdfinfoValue(folder.filePath(QStringLiteral("part-%1.pdf").arg(r.part)),
                      QStringLiteral("Page %1 rot").arg(r.page, 4), r.page),
            r.rotation)
            << r.part << " " << r.page;
}

// Pages that take their fonts, size and rotation from the page tree keep them in their parts, each
// part handed on as soon as it is written (a split of ten thousand pages never holds its thousand
// parts at once); a part that cannot be kept ends the split. A link to a page of another part
// stays a link and brings no page along.
TEST(Split, PartsKeepWhatTheirPagesInheritAndAreHandedOnAsWritten)
{
    constexpr int kPages = 60;
    const QList<int> linked { 0, 25 }; // to page 56
    const QByteArray target = QByteArray::number(4 + 2 * 55);
    QList<QByteArray> objects;
    QByteArray kids;
    for (int i = 0; i < kPages; ++i)
        kids += QByteArray::number(4 + 2 * i) + " 0 R ";
    objects << "<< /Type /Catalog /Pages 2 0 R >>";
    objects << "<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(kPages)
            + " /MediaBox [0 0 300 400] /Rotate 90 /Resources << /Font << /F1 3 0 R >> >> >>";
    objects << "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
    for (int i = 0; i < kPages; ++i) {
        const QByteArray annots = linked.contains(i)
            ? " /Annots [" + QByteArray::number(4 + 2 * kPages + linked.indexOf(i)) + " 0 R]"
            : QByteArray();
        objects << "<< /Type /Page /Parent 2 0 R /Contents " + QByteArray::number(5 + 2 * i) + " 0 R" + annots + " >>";
        objects << pdftest::streamObject("", "BT /F1 20 Tf 40 300 Td (Seite " + QByteArray::number(i + 1) + ") Tj ET");
    }
    for (qsizetype i = 0; i < linked.size(); ++i)
        objects << "<< /Type /Annot /Subtype /Link /Rect [0 0 50 50] /Dest [" + target + " 0 R /Fit] >>";
    const SmartPDFDocument::Ptr document = SmartPDFDocument::fromData(pdftest::handPdf(objects));
    ASSERT_TRUE(document);
    // Parts of five: enough parts to be written on more than one thread.
    QList<QList<int>> parts;
    for (int first = 0; first < kPages; first += 5) {
        QList<int> part;
        for (int i = first; i < first + 5; ++i)
            part << i;
        parts << part;
    }
    testsupport::TempFolder folder;
    QSet<int> handed;
    ASSERT_TRUE(document->split(parts, [&](int part, QByteArray &bytes) {
        EXPECT_FALSE(handed.contains(part));
        handed.insert(part);
        folder.write(QStringLiteral("part-%1.pdf").arg(part + 1), bytes);
        return true;
    }));
    EXPECT_EQ(handed.size(), parts.size());
    for (qsizetype p = 0; p < parts.size(); ++p) {
        SCOPED_TRACE(p + 1);
        const QString path = folder.filePath(QStringLiteral("part-%1.pdf").arg(p + 1));
        EXPECT_EQ(runTool("qpdf", { "--check", path }), QString());
        const QString text = pdfText(path);
        for (int index : parts[p])
            EXPECT_TRUE(text.contains(QStringLiteral("Seite %1\n").arg(index + 1)) || text.contains(QStringLiteral("Seite %1 ").arg(index + 1)))
                << index + 1;
        QByteArray qdf;
        EXPECT_EQ(runTool("qpdf", { "--qdf", "--object-streams=disable", path, "-" }, &qdf), QString());
        const bool links = std::any_of(linked.begin(), linked.end(), [&](int i) { return parts[p].contains(i); });
        EXPECT_EQ(qdf.contains("/Link"), links);
        EXPECT_EQ(qdf.contains("(Seite 56)"), parts[p].contains(55));
        for (int page = 1; page <= 5; page += 4) {
            EXPECT_EQ(pdfinfoValue(path, QStringLiteral("Page %1 rot").arg(page, 4), page), 90);
            QByteArray info;
            runTool("pdfinfo", { "-f", QString::number(page), "-l", QString::number(page), path }, &info);
            EXPECT_TRUE(info.contains("300 x 400 pts")) << info.toStdString();
        }
    }
    int taken = 0;
    EXPECT_FALSE(document->split(parts, [&](int, QByteArray &) { return ++taken < 2; }));
    EXPECT_EQ(taken, 2); // nothing more is handed on
}
