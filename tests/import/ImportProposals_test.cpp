/*
 * Writes small PDFs and runs them through the import queue to check two decisions: which contact a
 * new document is given, and whether a page is recognised or keeps its own text. pdfOf and scanOf
 * make the bytes; ImportProposalsTest stores the contacts and finds the finished document by its
 * title. Documents of earlier cases stay in the library, so a case needs a file name and bytes of
 * its own. One test calls qmFoundValues directly, without an import.
 */
#include "ImportTestSupport.h"

#include "import/ZEImportOperation.h"
#include "model/ContactSchema.h"
#include "model/SettingsSchema.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>

namespace {

// A PDF whose text layer holds these lines; with a picture, a scanned page of it underneath.
QByteArray pdfOf(const QStringList &lines, const QImage &picture = {})
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    {
        // The painter ends first and the writer after it, both at the close of this block. Only
        // then is the PDF complete in the buffer, so reading the data inside the block would give
        // a cut-off file.
        QPdfWriter writer(&buffer);
        writer.setPageSize(QPageSize(QPageSize::A4));
        // At 72 dpi one unit is one point, so the A4 page without margins measures about 595 by
        // 842 units, the rectangle the picture fills.
        writer.setResolution(72);
        writer.setPageMargins(QMarginsF(0, 0, 0, 0));
        QPainter painter(&writer);
        if (!picture.isNull())
            painter.drawImage(QRectF(0, 0, 595, 842), picture);
        int y = 80;
        for (const QString &line : lines) {
            painter.drawText(60, y, line);
            y += 20;
        }
    }
    return buffer.data();
}

QImage scanOf(const QString &text)
{
    // A4 at 150 dpi: 595 / 72 * 150 is about 1240 and 842 / 72 * 150 about 1754, so pdfOf draws
    // the scan onto its page without distorting it.
    QImage image(1240, 1754, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(44);
    p.setFont(font);
    p.setPen(Qt::black);
    p.drawText(QRect(100, 400, 1040, 80), Qt::AlignLeft, text);
    return image;
}

class ImportProposalsTest : public ImportTest
{
protected:
    ContactSchema *contact(const QString &title, const QString &iban, const QString &vatId = {})
    {
        auto *c = qmCreateRecord<ContactSchema>(device->context(), QString(), title);
        // An empty argument leaves the field unset instead of storing an empty text.
        if (!iban.isEmpty())
            c->setValue("iban", iban);
        if (!vatId.isEmpty())
            c->setValue("vatId", vatId);
        return c;
    }
    DocumentSchema *importPdf(const QString &name, const QByteArray &pdf)
    {
        EXPECT_TRUE(device->context()->save());
        writeFile(files + "/" + name, pdf);
        auto session = std::make_shared<ZEImportSession>();
        importer->addImportURL(QUrl::fromLocalFile(files + "/" + name), session);
        EXPECT_TRUE(waitForQueue(120000));
        QCoreApplication::processEvents();
        EXPECT_EQ(session->importCount, 1) << session->errorMessages.join("|").toStdString();
        // The title is expected to be the file name with its ending, so a name used twice in one
        // test could return the earlier document.
        for (DocumentSchema *d : documents())
            if (d->title() == name)
                return d;
        return nullptr;
    }
};

const QString kIban = QStringLiteral("DE89370400440532013000");
const QString kVat = QStringLiteral("DE136695976");

// A found IBAN (written in groups, lower case) or VAT id names the contact only when exactly one active
// contact holds it; the classifier key of earlier documents decides otherwise.
TEST_F(ImportProposalsTest, AFoundIbanOrVatIdProposesTheOneContactThatHoldsIt)
{
    const QStringList text = {"Rechnung Nr. 4711 vom 12.03.2024", "Bitte zahlen Sie auf IBAN de89 3704 0044 0532 0130 00",
        "USt-IdNr. DE136695976", "Gesamtbetrag 119,00 EUR"};
    // The found IBAN loses its blanks and lower case before it is looked up, the stored one does
    // not: "DE89 3704 ..." in a contact is no match for "DE893704...". Where A and B share the
    // IBAN it decides nothing, and V wins by its VAT id alone.
    struct Case {
        const char *name;
        QList<std::tuple<QString, QString, QString>> contacts; // title, iban, vat id
        const char *proposed; // nullptr: none
        bool classification = true;
    } cases[] = {
        {"one by IBAN", {{"Bank", kIban, ""}, {"Other", "", ""}}, "Bank"},
        {"IBAN on two, VAT decides", {{"A", kIban, ""}, {"B", kIban, ""}, {"V", "", kVat}}, "V"},
        {"IBAN on two, nothing else", {{"A", kIban, ""}, {"B", kIban, ""}}, nullptr},
        {"stored with spaces", {{"Spaced", "DE89 3704 0044 0532 0130 00", ""}}, nullptr},
        {"proposals off", {{"Bank", kIban, ""}}, nullptr, false},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Contacts of earlier cases are marked deleted, so only the case's own contacts count as
        // active holders.
        for (ContactSchema *old : qmFetchRecords<ContactSchema>(device->context(), qmPredicateNotDeleted(), {}))
            old->setQmIsDeleted(true);
        for (const auto &[title, iban, vat] : c.contacts)
            contact(title, iban, vat);
        SettingsSchema::qmSingleton(device->context())->setValue("sFeatureClassification", c.classification);
        // Each case's own bytes (the same would be a duplicate).
        DocumentSchema *doc = importPdf(QStringLiteral("case%1.pdf").arg(n++), pdfOf(text + QStringList{c.name}));
        ASSERT_NE(doc, nullptr);
        EXPECT_EQ(doc->qmContactTitle(), c.proposed ? QString::fromLatin1(c.proposed) : QString());
        if (c.proposed && QLatin1String(c.proposed) == QLatin1String("Bank")) {
            EXPECT_EQ(doc->stringValue("iban"), kIban);
        }
        // The found fields are written whether or not a contact is proposed.
        EXPECT_EQ(doc->gross(), Decimal::fromString(u"119.00"));
    }
}

TEST(ImportFoundValues, OnlyTextValuesOfTheTypeWithoutBlanksInUpperCase)
{
    const QVariantList found = {QVariantMap{{"type", "iban"}, {"value", "de89 3704\n0044"}},
        QVariantMap{{"type", "vatid"}, {"value", "de1"}}, QVariantMap{{"type", "iban"}, {"value", 12}},
        QString("iban"), QVariantMap{{"type", "IBAN"}, {"value", "X"}}, QVariantMap{{"type", "iban"}, {"value", "b"}}};
    // "de89 3704\n0044" becomes "DE8937040044" and "b" becomes "B", in the order of the list. The
    // number 12, the bare string and the entry typed "IBAN" drop out: the type is compared with
    // its case.
    EXPECT_EQ(qmFoundValues(found, "iban"), (QStringList{"DE8937040044", "B"}));
    EXPECT_EQ(qmFoundValues(found, "vatid"), (QStringList{"DE1"}));
    EXPECT_TRUE(qmFoundValues({}, "iban").isEmpty());
}

// A PDF is recognised when its first pages hold 8 ASCII letters or fewer; with 9 it keeps its own text.
TEST_F(ImportProposalsTest, APdfWithEightLettersOrFewerIsRecognised)
{
    const QImage scan = scanOf(QStringLiteral("Quittung Total 12,50 EUR"));
    struct Case {
        const char *layer;
        bool recognised;
    } cases[] = {{"abcdefgh", true}, {"abcdefghi", false}, {"12,50 \xc3\xa4\xc3\xb6\xc3\xbc 2024", true}};
    // The same scan lies under each text layer, so the layer alone decides. Eight letters are
    // recognised, nine are not; the third layer has digits and umlauts but no ASCII letter, so it
    // counts as 0.
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.layer);
        DocumentSchema *doc = importPdf(QStringLiteral("scan%1.pdf").arg(n++), pdfOf({QString::fromUtf8(c.layer)}, scan));
        ASSERT_NE(doc, nullptr);
        EXPECT_EQ(doc->boolValue("ocr"), c.recognised);
    }
}

} // namespace
