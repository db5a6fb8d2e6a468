// Page rotations and invisible text layers written as an incremental update of the loaded file,
// and the changes that are written as a new file instead.
#include "pdf/SmartPDFDocumentManagerGeneric.h"
#include "platform/pdf/QmPdfSource.h"

#include "PdfTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>

namespace
{

using pdftest::runTool;
using pdftest::textPdf;

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The bytes after a tool ran over them: qpdf with arguments between input and output.
QByteArray throughQpdf(const QByteArray &bytes, const QStringList &arguments)
{
    testsupport::TempFolder folder;
    const QString in = folder.write(QStringLiteral("in.pdf"), bytes);
    const QString out = folder.filePath(QStringLiteral("out.pdf"));
    QStringList all = arguments;
    all << in << out;
    const QString error = runTool(QStringLiteral("qpdf"), all);
    EXPECT_EQ(error, QString());
    return readFile(out);
}

QString qpdfCheck(const QByteArray &bytes)
{
    testsupport::TempFolder folder;
    return runTool(
        QStringLiteral("qpdf"), { QStringLiteral("--check"), folder.write(QStringLiteral("c.pdf"), bytes) });
}

QList<QStringList> pages(int count)
{
    QList<QStringList> out;
    for (int i = 0; i < count; ++i)
        out.append({ QStringLiteral("Page %1 of the letter").arg(i + 1) });
    return out;
}

// Three pages written by hand; the page tree gives every page /Rotate 90, page 2 overrides it.
QByteArray inheritedRotationPdf()
{
    QList<QByteArray> objects;
    objects << "<< /Type /Catalog /Pages 2 0 R >>";
    objects << "<< /Type /Pages /Kids [4 0 R 6 0 R 8 0 R] /Count 3 /Rotate 90 /MediaBox [0 0 300 400] >>";
    objects << "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
    for (int i = 0; i < 3; ++i) {
        const QByteArray content = QByteArray::number(5 + 2 * i);
        objects << "<< /Type /Page /Parent 2 0 R /Resources << /Font << /F1 3 0 R >> >> /Contents " + content
                + " 0 R" + (i == 1 ? " /Rotate 180" : "") + " >>";
        objects << pdftest::streamObject(
            "", "BT /F1 20 Tf 40 300 Td (Seite " + QByteArray::number(i + 1) + ") Tj ET");
    }
    return pdftest::handPdf(objects);
}

QList<QmPdfOutputPage> outputPages(const std::shared_ptr<QmPdfSource> &source, const QList<int> &rotations)
{
    QList<QmPdfOutputPage> out;
    for (int i = 0; i < source->pageCount(); ++i) {
        QmPdfOutputPage page;
        page.source = source;
        page.index = i;
        page.rotation = rotations.value(i, source->pageInfo(i).rotation);
        out.append(page);
    }
    return out;
}

QStringList wordTexts(const QmPdfSource &source, int page)
{
    QStringList out;
    for (const QmPdfWord &word : source.words(page))
        out << word.text;
    return out;
}

QmPdfWriteOptions incremental()
{
    QmPdfWriteOptions options;
    options.incrementalUpdate = true;
    return options;
}

} // namespace

// Files of each cross-reference form get their rotation appended: the original bytes stay as
// they were, the result passes qpdf's check and reads back with its rotations and text.
TEST(IncrementalUpdate, RotationsAreAppendedToFilesOfEachForm)
{
    const QByteArray plain = textPdf(pages(3));
    struct Case {
        const char *name;
        QByteArray bytes;
        QList<int> rotations; // wanted, per page
        QByteArray xrefMark; // what the appended section holds
    } cases[] = {
        { "xref table", plain, { 0, 90, 0 }, "\nxref\n" },
        { "xref stream and object streams",
            throughQpdf(plain, { QStringLiteral("--object-streams=generate") }), { 270, 0, 180 },
            "/Type /XRef" },
        { "rotation inherited from the page tree", inheritedRotationPdf(), { 0, 180, 270 }, "\nxref\n" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.bytes.isEmpty());
        const std::shared_ptr<QmPdfSource> source = QmPdfSource::fromBytes(c.bytes);
        const QByteArray out = qmPdfWrite(outputPages(source, c.rotations),
            { { QStringLiteral("Producer"), QStringLiteral("Belvora") } }, incremental());
        ASSERT_GT(out.size(), c.bytes.size());
        EXPECT_TRUE(out.startsWith(c.bytes));
        const QByteArray tail = out.mid(c.bytes.size());
        EXPECT_TRUE(tail.contains(c.xrefMark)) << tail.toStdString();
        EXPECT_TRUE(tail.contains("/Prev ")) << tail.toStdString();
        EXPECT_EQ(qpdfCheck(out), QString());
        const std::shared_ptr<QmPdfSource> back = QmPdfSource::fromBytes(out);
        ASSERT_EQ(back->pageCount(), source->pageCount());
        EXPECT_TRUE(back->warnings().isEmpty()) << back->warnings().join('\n').toStdString();
        for (int i = 0; i < back->pageCount(); ++i) {
            EXPECT_EQ(back->pageInfo(i).rotation, c.rotations[i]) << i;
            EXPECT_FALSE(wordTexts(*source, i).isEmpty()) << i;
            EXPECT_EQ(wordTexts(*back, i), wordTexts(*source, i)) << i;
        }
        EXPECT_EQ(back->info().value(QStringLiteral("Producer")), QStringLiteral("Belvora"));
        // The page renders turned: a portrait page at 90 or 270 degrees comes out landscape.
        const QImage image = back->render(0, 18);
        ASSERT_FALSE(image.isNull());
        const QSizeF box = back->pageInfo(0).cropBox.size();
        EXPECT_EQ(
            image.width() > image.height(), (c.rotations[0] % 180 == 90) == (box.width() < box.height()));
    }
}

// Recognised text laid over pages is appended too (a scan of a gigabyte gets the text of its first
// pages without being written again), beside the page's own fonts and those it inherits, also on a
// turned page; the same into a file copied from a mapped one. The text is found, the pages still
// show and read what they did.
TEST(IncrementalUpdate, TextLayersAreAppendedBesideThePagesOwnText)
{
    QList<QByteArray> objects;
    objects << "<< /Type /Catalog /Pages 2 0 R >>";
    objects << "<< /Type /Pages /Kids [4 0 R 6 0 R] /Count 2 /MediaBox [0 0 300 400] "
               "/Resources << /Font << /F1 3 0 R >> >> >>";
    objects << "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
    for (int i = 0; i < 2; ++i) {
        objects << "<< /Type /Page /Parent 2 0 R /Contents " + QByteArray::number(5 + 2 * i) + " 0 R >>";
        objects << pdftest::streamObject("", "BT /F1 20 Tf 40 300 Td (Seite " + QByteArray::number(i + 1) + ") Tj ET");
    }
    const QByteArray inherited = pdftest::handPdf(objects);
    struct Case {
        const char *name;
        QByteArray bytes;
        QList<int> rotations;
    } cases[] = {
        { "fonts of the page", textPdf(pages(3)), { 0, 0, 0 } },
        { "xref stream and a turned page", throughQpdf(textPdf(pages(3)), { QStringLiteral("--object-streams=generate") }),
            { 90, 0, 0 } },
        { "fonts inherited from the page tree", inherited, { 0, 0 } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.bytes.isEmpty());
        testsupport::TempFolder folder;
        const QString in = folder.write(QStringLiteral("in.pdf"), c.bytes);
        const std::shared_ptr<QmPdfSource> source = QmPdfSource::fromFile(in);
        QList<QmPdfOutputPage> layered = outputPages(source, c.rotations);
        layered[0].textLayer.append({ QRectF(40, 200, 120, 14), QStringLiteral("Musterfirma GmbH") });
        layered[0].textLayer.append({ QRectF(40, 180, 60, 14), QStringLiteral("Köln") });
        const QByteArray out = qmPdfWrite(layered, {}, incremental());
        ASSERT_TRUE(out.startsWith(c.bytes));
        EXPECT_EQ(qpdfCheck(out), QString());
        const QString file = folder.filePath(QStringLiteral("out.pdf"));
        qmPdfWriteFile(layered, {}, file, incremental());
        EXPECT_EQ(readFile(file), out);
        const std::shared_ptr<QmPdfSource> back = QmPdfSource::fromBytes(out);
        ASSERT_EQ(back->pageCount(), source->pageCount());
        EXPECT_TRUE(back->warnings().isEmpty()) << back->warnings().join('\n').toStdString();
        EXPECT_EQ(back->pageInfo(0).rotation, c.rotations[0]);
        const QStringList words = wordTexts(*back, 0);
        for (const QString &word : wordTexts(*source, 0) + QStringList { "Musterfirma", "GmbH", QStringLiteral("Köln") })
            EXPECT_TRUE(words.contains(word)) << word.toStdString() << " in " << words.join(' ').toStdString();
        for (int i = 1; i < back->pageCount(); ++i)
            EXPECT_EQ(wordTexts(*back, i), wordTexts(*source, i)) << i;
        // The layer draws nothing: the page looks as it did.
        EXPECT_EQ(back->render(0, 36), source->render(0, 36, c.rotations[0] - source->pageInfo(0).rotation));
    }
}

// An update of an update, as several edits of one document make it.
TEST(IncrementalUpdate, UpdatesFollowEachOther)
{
    QByteArray bytes = textPdf(pages(2));
    for (int turn = 1; turn <= 5; ++turn) {
        const std::shared_ptr<QmPdfSource> source = QmPdfSource::fromBytes(bytes);
        const QByteArray out = qmPdfWrite(outputPages(source, { 90 * turn, 0 }), {}, incremental());
        EXPECT_TRUE(out.startsWith(bytes)) << turn;
        EXPECT_EQ(qpdfCheck(out), QString()) << turn;
        bytes = out;
        EXPECT_EQ(QmPdfSource::fromBytes(bytes)->pageInfo(0).rotation, 90 * turn % 360) << turn;
    }
}

// What an update cannot carry, or what it cannot be trusted on, is written as a new file; so is
// every write that does not ask for an update. A rotation back to what the file has leaves it as
// it is.
TEST(IncrementalUpdate, OtherChangesAndUnsuitedFilesAreWrittenAnew)
{
    const QByteArray plain = textPdf(pages(3));
    testsupport::TempFolder folder;
    const QString in = folder.write(QStringLiteral("plain.pdf"), plain);
    const QString locked = folder.filePath(QStringLiteral("locked.pdf"));
    ASSERT_EQ(runTool(QStringLiteral("qpdf"),
                  { QStringLiteral("--encrypt"), QString(), QStringLiteral("owner"), QStringLiteral("256"),
                      QStringLiteral("--"), in, locked }),
        QString());
    QByteArray shifted = plain;
    shifted.insert(shifted.indexOf('\n') + 1, QByteArray("% moved\n% moved again\n"));

    const std::shared_ptr<QmPdfSource> source = QmPdfSource::fromBytes(plain);
    QList<QmPdfOutputPage> removed = outputPages(source, { 90 });
    removed.removeLast();
    QList<QmPdfOutputPage> moved = outputPages(source, { 90 });
    moved.swapItemsAt(0, 1);
    QmPdfWriteOptions plainWrite;

    struct Case {
        const char *name;
        QByteArray base;
        QList<QmPdfOutputPage> pages;
        QmPdfWriteOptions options;
    } cases[] = {
        { "a page removed", plain, removed, incremental() },
        { "pages moved", plain, moved, incremental() },
        { "no update asked for", plain, outputPages(source, { 90 }), plainWrite },
        { "encrypted file", readFile(locked), {}, incremental() },
        { "repaired file", shifted, {}, incremental() },
        { "linearized file", throughQpdf(plain, { QStringLiteral("--linearize") }), {}, incremental() },
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.base.isEmpty());
        if (c.pages.isEmpty())
            c.pages = outputPages(QmPdfSource::fromBytes(c.base), { 90 });
        const QByteArray out = qmPdfWrite(c.pages, {}, c.options);
        EXPECT_FALSE(out.startsWith(c.base.left(c.base.size() - 10)));
        EXPECT_EQ(qpdfCheck(out), QString());
        const std::shared_ptr<QmPdfSource> back = QmPdfSource::fromBytes(out);
        EXPECT_FALSE(back->isEncrypted());
        EXPECT_EQ(back->pageCount(), c.pages.size());
        EXPECT_EQ(back->pageInfo(0).rotation, c.pages[0].rotation);
    }
    EXPECT_EQ(qmPdfWrite(outputPages(source, {}), {}, incremental()), plain);
}

// The engine's edited output: a turned page of a loaded file is appended, a removed page is not.
TEST(IncrementalUpdate, EditedDocumentsUseTheUpdateForRotationsOnly)
{
    const QByteArray plain = textPdf(pages(3));
    SmartPDFDocumentManagerGeneric manager;
    ASSERT_TRUE(manager.load(plain));
    manager.rotate(2, false);
    const std::optional<QByteArray> turned = manager.editedDataRepresentation();
    ASSERT_TRUE(turned);
    EXPECT_TRUE(turned->startsWith(plain));
    EXPECT_EQ(QmPdfSource::fromBytes(*turned)->pageInfo(2).rotation, 90);
    manager.remove(0);
    const std::optional<QByteArray> shorter = manager.editedDataRepresentation();
    ASSERT_TRUE(shorter);
    EXPECT_FALSE(shorter->startsWith(plain));
    const std::shared_ptr<QmPdfSource> back = QmPdfSource::fromBytes(*shorter);
    ASSERT_EQ(back->pageCount(), 2);
    EXPECT_EQ(back->pageInfo(1).rotation, 90);
    EXPECT_EQ(qpdfCheck(*shorter), QString());
}
