#include "ImportTestSupport.h"
#include "assets/AssetInfo.h"
#include "assets/DocumentAssets.h"
#include "assets/QmAssetLibrary.h"
#include "assets/QmAssetLoader.h"
#include "foundation/QmCrypto.h"
#include "foundation/QmFiles.h"
#include "import/ZEImportOperation.h"
#include "pdf/SmartPDFDocument.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QImage>
#include <QRandomGenerator>

namespace
{
// An invoice PDF; the creator makes the bytes of two copies differ, the page is the same.
QByteArray invoicePdf(const QString &creator)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    {
        QPdfWriter writer(&buffer);
        writer.setCreator(creator);
        QPainter painter(&writer);
        painter.drawText(100, 100, QStringLiteral("Musterfirma GmbH Rechnung Nr. 4711"));
        painter.drawText(100, 400, QStringLiteral("Datum 14.03.2024"));
        painter.drawText(100, 700, QStringLiteral("Gesamtbetrag 119,00 EUR inkl. 19% MwSt 19,00 EUR"));
    }
    return buffer.data();
}

// The files of the application's private temporary folder that an import left behind.
QStringList privateCopies()
{
    QStringList found;
    for (QDirIterator it(qmTemporaryFolder(), { QStringLiteral("import-*") }, QDir::Files); it.hasNext();)
        found << it.next();
    return found;
}

class ImportLargeFilesTest : public ImportTest
{
protected:
    void TearDown() override
    {
        ZEImportOperation::setLargeFileBytes(64LL * 1024 * 1024);
        ImportTest::TearDown();
    }
    // Imports the file as a drop does; the new document, or null with the session's messages.
    DocumentSchema *import(const QString &path, QStringList *messages = nullptr)
    {
        auto session = std::make_shared<ZEImportSession>();
        importer->addImport({ QUrl::fromLocalFile(path) }, session);
        EXPECT_TRUE(waitForQueue());
        QCoreApplication::processEvents();
        if (messages)
            *messages = session->errorMessages;
        for (DocumentSchema *d : documents())
            if (d->stringValue("urlString") == QUrl::fromLocalFile(path).toString())
                return d;
        return nullptr;
    }
};
} // namespace

// A PDF above the size that is streamed gives the document a small one gives: the same text, fields
// and proposals, its bytes stored unchanged (read back from the library's folder), no second copy as
// the original, and no private copy left behind.
TEST_F(ImportLargeFilesTest, ALargePdfIsStoredFromDiskToDiskWithWhatASmallOneGets)
{
    const QString small = files + "/small/Rechnung.pdf";
    const QString large = files + "/large/Rechnung.pdf";
    writeFile(small, invoicePdf("one"));
    writeFile(large, invoicePdf("two"));
    DocumentSchema *smallDoc = import(small);
    ASSERT_NE(smallDoc, nullptr);
    ZEImportOperation::setLargeFileBytes(1);
    QStringList messages;
    DocumentSchema *largeDoc = import(large, &messages);
    ASSERT_NE(largeDoc, nullptr) << messages.join("|").toStdString();

    EXPECT_FALSE(largeDoc->boolValue("busy"));
    EXPECT_TRUE(largeDoc->stringValue("content").contains("Rechnung Nr. 4711"))
        << largeDoc->stringValue("content").toStdString();
    for (const char *key : { "title", "content", "metaData", "gross", "date", "currencyCode", "ocr" })
        EXPECT_EQ(largeDoc->value(key), smallDoc->value(key)) << key;
    EXPECT_FALSE(qmAssetOriginal(*largeDoc).has_value());

    const std::optional<AssetInfo> info = assetInfoFromAssetUrl(qmAsset(*largeDoc));
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->type, "application/pdf");
    EXPECT_EQ(info->name, "Rechnung.pdf");
    QFile source(large);
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    const QByteArray bytes = source.readAll();
    EXPECT_EQ(info->size, bytes.size());
    EXPECT_EQ(info->checksum, qmHashString(bytes));
    const std::optional<QString> stored = qmAssetLibraryOf(*largeDoc)->assetFilePath(*info);
    ASSERT_TRUE(stored.has_value());
    QFile file(*stored);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), bytes);
    EXPECT_EQ(qmAssetData(*largeDoc), bytes);
    EXPECT_TRUE(privateCopies().isEmpty()) << privateCopies().join(", ").toStdString();
}

// The checks a small PDF passes are the large one's too: a file no reader can read is refused with
// the same message, nothing of it is kept, and its private copy is removed.
TEST_F(ImportLargeFilesTest, ALargeDamagedPdfIsRefusedAsASmallOne)
{
    const QByteArray damaged = "%PDF-1.4\n" + QByteArray(5000, 'x');
    writeFile(files + "/small/cut.pdf", damaged);
    writeFile(files + "/large/cut.pdf", damaged + " ");
    QStringList smallMessages;
    EXPECT_EQ(import(files + "/small/cut.pdf", &smallMessages), nullptr);
    ZEImportOperation::setLargeFileBytes(1);
    QStringList largeMessages;
    EXPECT_EQ(import(files + "/large/cut.pdf", &largeMessages), nullptr);
    ASSERT_EQ(smallMessages.size(), 1);
    ASSERT_EQ(largeMessages.size(), 1);
    EXPECT_EQ(largeMessages.front(), smallMessages.front());
    EXPECT_TRUE(documents().isEmpty());
    EXPECT_TRUE(privateCopies().isEmpty()) << privateCopies().join(", ").toStdString();
}

// A large scan without text is recognised as a small one is: the searchable PDF is the content and
// the scan, stored from disk to disk, the original. The searchable PDF is the scan's own bytes with
// the recognised text appended: a scan of a gigabyte is not written again (nor held in memory).
TEST_F(ImportLargeFilesTest, ALargeScanKeepsItsScanAsTheOriginal)
{
    auto document = SmartPDFDocument::create();
    QImage picture(620, 877, QImage::Format_RGB32);
    picture.fill(Qt::white);
    {
        QPainter p(&picture);
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPixelSize(28);
        p.setFont(font);
        p.setPen(Qt::black);
        p.drawText(QRect(40, 80, 540, 40), Qt::AlignLeft, QStringLiteral("Invoice Kowalski Plumbing"));
    }
    document->insertPage(SmartPDFPage::fromImage(SmartImage(picture, QSizeF(298, 421))), 0);
    const QByteArray scan = document->dataRepresentation().value_or(QByteArray());
    ASSERT_FALSE(scan.isEmpty());
    writeFile(files + "/scan.pdf", scan);
    ZEImportOperation::setLargeFileBytes(1);
    QStringList messages;
    DocumentSchema *doc = import(files + "/scan.pdf", &messages);
    ASSERT_NE(doc, nullptr) << messages.join("|").toStdString();
    EXPECT_TRUE(doc->boolValue("ocr"));
    EXPECT_TRUE(doc->stringValue("content").contains("Kowalski"))
        << doc->stringValue("content").toStdString();
    const std::optional<QByteArray> content = qmAssetData(*doc);
    ASSERT_TRUE(content.has_value());
    EXPECT_NE(*content, scan);
    EXPECT_TRUE(content->startsWith(scan));
    EXPECT_EQ(SmartPDFDocument::fromData(*content)->pageCount(), 1);
    EXPECT_EQ(qmAssetToData(qmAssetOriginal(*doc), false, qmAssetLibraryOf(*doc).get()), scan);
    EXPECT_EQ(assetInfoFromAssetUrl(qmAssetOriginal(*doc))->type, "application/pdf");
    EXPECT_TRUE(privateCopies().isEmpty()) << privateCopies().join(", ").toStdString();
}

namespace
{
// An invoice whose picture of noise makes it several pieces of the streamed seal long.
QByteArray invoiceWithScan(const QString &creator)
{
    QImage picture(300, 300, QImage::Format_RGB32);
    QRandomGenerator random(4711);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            picture.setPixel(x, y, random.generate() | 0xff000000u);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    {
        QPdfWriter writer(&buffer);
        writer.setCreator(creator);
        QPainter painter(&writer);
        painter.drawText(100, 100, QStringLiteral("Musterfirma GmbH Rechnung Nr. 4711"));
        painter.drawText(100, 400, QStringLiteral("Gesamtbetrag 119,00 EUR inkl. 19% MwSt 19,00 EUR"));
        painter.drawImage(QRect(100, 800, 3000, 3000), picture);
    }
    return buffer.data();
}

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Every file below the folder, hidden ones too.
QStringList filesBelow(const QString &folder)
{
    QStringList found;
    for (QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories); it.hasNext();)
        found << it.next();
    return found;
}

constexpr qint64 kPiece = 16 * 1024;

// The same imports into a library with a password.
class ImportEncryptedLargeFilesTest : public ImportLargeFilesTest
{
protected:
    void SetUp() override
    {
        password = QStringLiteral("Geheim");
        ImportLargeFilesTest::SetUp();
        if (HasFatalFailure())
            return;
        QmStorage::setStreamChunkBytes(kPiece);
        ZEImportOperation::setLargeFileBytes(1);
        QmAssetLibrary::setStreamedAssetBytes(1);
    }
    void TearDown() override
    {
        QmStorage::setStreamChunkBytes(4 * 1024 * 1024);
        QmAssetLibrary::setStreamedAssetBytes(64LL * 1024 * 1024);
        ImportLargeFilesTest::TearDown();
    }
};
} // namespace

// A large PDF dropped on an encrypted library is sealed in pieces into the form every reader of
// the library opens: the stored file is the sealed content, the library reads it back whole, and a
// copy of the file (as export and the plain copies for other programs make it) is byte-identical.
TEST_F(ImportEncryptedLargeFilesTest, ALargePdfIsSealedInPiecesAndReadsBackUnchanged)
{
    const QString large = files + "/Rechnung.pdf";
    writeFile(large, invoiceWithScan("encrypted"));
    const QByteArray bytes = fileBytes(large);
    ASSERT_GT(bytes.size(), 3 * kPiece);
    QStringList messages;
    DocumentSchema *doc = import(large, &messages);
    ASSERT_NE(doc, nullptr) << messages.join("|").toStdString();
    EXPECT_TRUE(doc->stringValue("content").contains("Rechnung Nr. 4711"));

    const std::optional<AssetInfo> info = assetInfoFromAssetUrl(qmAsset(*doc));
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->size, bytes.size());
    EXPECT_EQ(info->checksum, qmHashString(bytes));
    const auto library = qmAssetLibraryOf(*doc);
    const QByteArray stored = fileBytes(library->assetFilePath(*info).value());
    EXPECT_EQ(stored.size(), bytes.size() + kQmSealOverhead);
    EXPECT_EQ(qmOpen(library->storage()->encryptionKey(), stored), bytes);
    EXPECT_EQ(qmAssetData(*doc), bytes);

    const QString exported = tmp.filePath("out/Rechnung.pdf");
    QDir().mkpath(tmp.filePath("out"));
    ASSERT_TRUE(qmAssetCopyToUrl(*doc, QUrl::fromLocalFile(exported)));
    EXPECT_EQ(fileBytes(exported), bytes);
    const std::optional<QUrl> copy = library->qmAssetLocalFileUrl(qmAsset(*doc));
    ASSERT_TRUE(copy.has_value());
    EXPECT_EQ(fileBytes(copy->toLocalFile()), bytes);
    EXPECT_EQ(QFile::permissions(copy->toLocalFile()) & (QFile::ReadGroup | QFile::ReadOther), 0);
    EXPECT_TRUE(privateCopies().isEmpty()) << privateCopies().join(", ").toStdString();
}

// A file the library sealed whole (a small import, as before) is opened in pieces too.
TEST_F(ImportEncryptedLargeFilesTest, AFileSealedWholeOpensInPieces)
{
    ZEImportOperation::setLargeFileBytes(64LL * 1024 * 1024);
    const QString small = files + "/Beleg.pdf";
    writeFile(small, invoiceWithScan("whole"));
    DocumentSchema *doc = import(small);
    ASSERT_NE(doc, nullptr);
    const QString exported = tmp.filePath("out/Beleg.pdf");
    QDir().mkpath(tmp.filePath("out"));
    qmAssetLibraryOf(*doc)->assetCache().removeAll();
    ASSERT_TRUE(qmAssetCopyToUrl(*doc, QUrl::fromLocalFile(exported)));
    EXPECT_EQ(fileBytes(exported), fileBytes(small));
}

// A stored file altered afterwards is refused with the reason, and neither the export nor the
// temporary folder holds any of its plain bytes afterwards.
TEST_F(ImportEncryptedLargeFilesTest, ATamperedFileIsRefusedAndLeavesNoPlainBytes)
{
    const QString large = files + "/Rechnung.pdf";
    writeFile(large, invoiceWithScan("tampered"));
    DocumentSchema *doc = import(large);
    ASSERT_NE(doc, nullptr);
    const auto library = qmAssetLibraryOf(*doc);
    const std::optional<AssetInfo> info = assetInfoFromAssetUrl(qmAsset(*doc));
    ASSERT_TRUE(info.has_value());
    const QString storedPath = library->assetFilePath(*info).value();
    QByteArray stored = fileBytes(storedPath);
    stored[2 * kPiece + 5] = char(stored[2 * kPiece + 5] ^ 0x40);
    QFile::setPermissions(storedPath, QFile::ReadOwner | QFile::WriteOwner);
    {
        QFile file(storedPath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(stored);
    }
    QDir().mkpath(tmp.filePath("out"));
    EXPECT_FALSE(qmAssetCopyToUrl(*doc, QUrl::fromLocalFile(tmp.filePath("out/Rechnung.pdf"))));
    const QmAssetReadResult refused
        = library->copyAssetFileTo(*info, tmp.filePath("out/Rechnung.pdf"), false);
    EXPECT_EQ(refused.failure, QmAssetReadFailure::readFailed);
    EXPECT_TRUE(refused.errorText.contains("damaged")) << refused.errorText.toStdString();
    EXPECT_TRUE(filesBelow(tmp.filePath("out")).isEmpty())
        << filesBelow(tmp.filePath("out")).join(", ").toStdString();
    EXPECT_FALSE(library->qmAssetLocalFileUrl(qmAsset(*doc)).has_value());
    const std::optional<QUrl> tmpFolder = library->computeTmpFolderUrl();
    ASSERT_TRUE(tmpFolder.has_value());
    EXPECT_TRUE(filesBelow(tmpFolder->toLocalFile()).isEmpty())
        << filesBelow(tmpFolder->toLocalFile()).join(", ").toStdString();
}
