#include "ImportTestSupport.h"
#include "assets/DocumentAssets.h"
#include "assets/QmAssetLoader.h"
#include "import/SmartOCR.h"
#include "import/ZEImportFiles.h"
#include "pdf/SmartPDFDocument.h"

#include <QCoreApplication>
#include <QImage>
#include <QPainter>

namespace
{
// A page picture at 150 dpi with a few lines of text.
QImage scanPicture(const QString &text, QSize size = QSize(620, 877))
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(28);
    p.setFont(font);
    p.setPen(Qt::black);
    for (int line = 0; line < 3; ++line)
        p.drawText(QRect(40, 80 + line * 50, size.width() - 80, 40), Qt::AlignLeft, text);
    return image;
}

QByteArray pngOf(const QImage &image)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return buffer.data();
}

// A PDF of picture pages only, as a scanner writes it.
QByteArray scannedPdf(int pages)
{
    auto document = SmartPDFDocument::create();
    for (int i = 0; i < pages; ++i) {
        const QImage picture = scanPicture(QStringLiteral("Invoice page %1").arg(i + 1));
        document->insertPage(SmartPDFPage::fromImage(SmartImage(picture, QSizeF(298, 421))), i);
    }
    return document->dataRepresentation().value_or(QByteArray());
}

QStringList pageTexts(const QByteArray &pdf)
{
    QStringList out;
    const auto document = SmartPDFDocument::fromData(pdf);
    for (int i = 0; document && i < document->pageCount(); ++i)
        out << document->page(i)->string().simplified();
    return out;
}
} // namespace

TEST(SmartOCR, WhatNeedsRecognitionAndWhatGivesNoResult)
{
    EXPECT_FALSE(makeSearchablePDF("not a pdf at all", "application/pdf").has_value());
    EXPECT_FALSE(makeSearchablePDF("plain words", "text/plain").has_value());
    EXPECT_FALSE(makeSearchablePDF("\x89PNG broken", "image/png").has_value());
    struct Case {
        QString text;
        bool recognise;
    } cases[] = { { "abcdefgh", true }, { "abcdefghi", false }, { "12,50 / 2025-03-04", true }, { "", true },
        { QString::fromUtf8("äöüßéèêàç"), true } };
    for (const Case &c : cases) {
        auto document = SmartPDFDocument::create();
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        {
            QPdfWriter writer(&buffer);
            QPainter painter(&writer);
            painter.drawText(100, 100, c.text);
        }
        EXPECT_EQ(qmPDFNeedsTextRecognition(buffer.data()), c.recognise) << c.text.toStdString();
    }
}

TEST_F(ImportTest, AScannedImageBecomesASearchablePage)
{
    writeFile(files + "/receipt.png", pngOf(scanPicture(QStringLiteral("Total 12,50 EUR"))));
    auto session = std::make_shared<ZEImportSession>();
    importer->addImportURL(QUrl::fromLocalFile(files + "/receipt.png"), session);
    ASSERT_TRUE(waitForQueue());
    QCoreApplication::processEvents();
    ASSERT_EQ(session->importCount, 1) << session->errorMessages.join("|").toStdString();
    const auto docs = documents();
    ASSERT_EQ(docs.size(), 1);
    EXPECT_TRUE(docs[0]->boolValue("ocr"));
    const QStringList texts = pageTexts(qmAssetData(*docs[0]).value_or(QByteArray()));
    ASSERT_EQ(texts.size(), 1);
    EXPECT_TRUE(texts[0].contains("Total 12,50 EUR")) << texts[0].toStdString();
}

TEST_F(ImportTest, ALongScanGetsTextOnItsFirstThreePagesOnly)
{
    const QByteArray scan = scannedPdf(10);
    ASSERT_TRUE(pageTexts(scan).join("").isEmpty());
    writeFile(files + "/scan.pdf", scan);
    auto session = std::make_shared<ZEImportSession>();
    importer->addImportURL(QUrl::fromLocalFile(files + "/scan.pdf"), session);
    ASSERT_TRUE(waitForQueue(120000));
    QCoreApplication::processEvents();
    ASSERT_EQ(session->importCount, 1) << session->errorMessages.join("|").toStdString();
    const auto docs = documents();
    ASSERT_EQ(docs.size(), 1);
    EXPECT_TRUE(docs[0]->boolValue("ocr"));
    const QStringList texts = pageTexts(qmAssetData(*docs[0]).value_or(QByteArray()));
    ASSERT_EQ(texts.size(), 10);
    for (int i = 0; i < 10; ++i) {
        if (i < 3) {
            EXPECT_TRUE(texts[i].contains(QString("Invoice page %1").arg(i + 1))) << i << " " << texts[i].toStdString();
        } else {
            EXPECT_TRUE(texts[i].isEmpty()) << i << " " << texts[i].toStdString();
        }
    }
}
