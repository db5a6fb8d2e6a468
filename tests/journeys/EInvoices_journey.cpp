// E-invoices and documents as other producers write them: hybrid PDFs that store their invoice XML in
// each of the ways producers do, whatever words the XML holds, and an HTML invoice that asks the viewer to
// refresh. Each is dropped on the window and arrives with what it states.

#include "Journey.h"
#include "JourneyScreens.h"
#include "HybridInvoicePdf.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMainWindow>
#include <QMessageBox>
#include <QSet>
#include <QTimer>

#include <functional>

using namespace journey;

namespace
{
// The value of the first element of that local name, as xmllint reads the file.
QString xpath(const QString &file, const QString &localName)
{
    return QString::fromUtf8(runReader(QStringLiteral("xmllint"),
                                 {QStringLiteral("--xpath"), QStringLiteral("string((//*[local-name()='%1'])[1])").arg(localName), file}))
        .trimmed();
}

QString amount(const QString &text)
{
    return text.trimmed().isEmpty() ? QString() : QString::number(text.trimmed().toDouble(), 'f', 2);
}

QString writeFile(const QString &folder, const QString &name, const QByteArray &bytes)
{
    QDir().mkpath(folder);
    const QString path = folder + QLatin1Char('/') + name;
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly)) << path;
    file.write(bytes);
    return path;
}

// The documents that were not there before, once `count` of them have their files (or `stop` holds).
QList<QVariantMap> newDocuments(const QSet<QString> &known, qsizetype count, const std::function<bool()> &stop = {})
{
    QList<QVariantMap> fresh;
    const bool arrived = waitUntil(
        [&] {
            fresh.clear();
            for (const QVariantMap &d : liveDocuments(readLibrary(libraryFolder())))
                if (!known.contains(d.value(QStringLiteral("uid")).toString()) && !d.value(QStringLiteral("busy")).toBool()
                    && !d.value(QStringLiteral("asset")).toString().isEmpty())
                    fresh << d;
            return fresh.size() >= count || (stop && stop());
        },
        3 * kWait);
    EXPECT_TRUE(arrived) << fresh.size() << " of " << count << " documents arrived";
    return fresh;
}

QSet<QString> knownUids()
{
    QSet<QString> uids;
    for (const QVariantMap &d : liveDocuments(readLibrary(libraryFolder())))
        uids.insert(d.value(QStringLiteral("uid")).toString());
    return uids;
}

// The titles of the tags a document carries.
QStringList tagTitles(const QVariantMap &document, const QMap<QString, QVariantMap> &records)
{
    // The record keeps its tags as an object of their uids.
    QStringList titles;
    const QJsonDocument json = QJsonDocument::fromJson(document.value(QStringLiteral("tagsJson")).toString().toUtf8());
    for (const QString &uid : json.object().keys())
        titles << records.value(uid).value(QStringLiteral("title")).toString();
    return titles;
}
} // namespace

TEST(Journey, EInvoices)
{
    QMainWindow *window = nullptr;
    step(QStringLiteral("the sample library is ready"), [&] {
        window = sampleLibraryReady();
        ASSERT_TRUE(window);
        ASSERT_NO_FATAL_FAILURE(selectSidebarNode(window, QStringLiteral("all")));
    });
    step(QStringLiteral("three hybrid e-invoices whose XML is stored in three ways and names a Livestream, endstream and an octet-stream "
                        "attachment, dropped on the window, arrive as e-invoices"),
        [&] {
            QFile base(fixture(QStringLiteral("einvoice/xrechnung/01.01a-INVOICE_uncefact.xml")));
            ASSERT_TRUE(base.open(QIODevice::ReadOnly));
            const QByteArray invoice = base.readAll();
            const qsizetype noteAt = invoice.indexOf("<ram:Content>") + qsizetype(strlen("<ram:Content>"));
            const QByteArray agreement = "<ram:ApplicableHeaderTradeAgreement>";
            const auto withNote = [&](const QByteArray &note, const QByteArray &number) {
                QByteArray xml = invoice;
                xml.replace(noteAt, xml.indexOf("</ram:Content>", noteAt) - noteAt, note);
                return xml.replace("<ram:ID>123456XX</ram:ID>", "<ram:ID>" + number + "</ram:ID>");
            };
            const struct {
                const char *file;
                testsupport::EmbeddedForm form;
                QByteArray xml;
            } hybrids[] = {
                {"Abo-Rechnung.pdf", testsupport::EmbeddedForm::indirect, withNote("Abo Livestream Premium, 12 Monate", "LS-1")},
                {"Rechnung-Notiz.pdf", testsupport::EmbeddedForm::direct, withNote("Notiz: endstream endobj", "ES-2")},
                {"Rechnung-Anlage.pdf", testsupport::EmbeddedForm::flate,
                    withNote("Anlage", "OS-3").replace(agreement, agreement + "<ram:AdditionalReferencedDocument><ram:IssuerAssignedID>A1</ram:IssuerAssignedID>"
                        "<ram:TypeCode>916</ram:TypeCode><ram:AttachmentBinaryObject mimeCode=\"application/octet-stream\" filename=\"a.bin\">QUJD"
                        "</ram:AttachmentBinaryObject></ram:AdditionalReferencedDocument>")},
            };
            const QString downloads = home() + QStringLiteral("/Downloads");
            QStringList paths;
            for (const auto &h : hybrids)
                paths << writeFile(downloads, QString::fromLatin1(h.file), testsupport::hybridInvoicePdf(h.xml, h.form));
            // What each states, as qpdf takes its XML out and xmllint reads it.
            const QString extracted = home() + QStringLiteral("/.extracted/factur-x.xml");
            writeFile(QFileInfo(extracted).absolutePath(), QFileInfo(extracted).fileName(),
                runReader(QStringLiteral("qpdf"), {QStringLiteral("--show-attachment=factur-x.xml"), paths.first()}));
            const QString gross = amount(xpath(extracted, QStringLiteral("GrandTotalAmount")));
            const QString tax = amount(xpath(extracted, QStringLiteral("TaxTotalAmount")));
            const QString iban = xpath(extracted, QStringLiteral("IBANID"));
            const QString currency = xpath(extracted, QStringLiteral("InvoiceCurrencyCode"));
            ASSERT_FALSE(gross.isEmpty() || tax.isEmpty() || iban.isEmpty()) << "xmllint read no values";

            const QSet<QString> known = knownUids();
            ASSERT_NO_FATAL_FAILURE(dropFiles(documentView(window), paths));
            const QList<QVariantMap> arrived = newDocuments(known, 3);
            ASSERT_EQ(arrived.size(), 3);
            const QMap<QString, QVariantMap> records = readLibrary(libraryFolder());
            for (const QVariantMap &d : arrived) {
                const QString what = d.value(QStringLiteral("title")).toString();
                EXPECT_TRUE(tagTitles(d, records).contains(QStringLiteral("e-invoice"))) << what << ": not read as an e-invoice";
                EXPECT_EQ(amount(d.value(QStringLiteral("gross")).toString()), gross) << what;
                EXPECT_EQ(amount(d.value(QStringLiteral("tax")).toString()), tax) << what;
                EXPECT_EQ(d.value(QStringLiteral("currencyCode")).toString(), currency) << what;
                EXPECT_EQ(d.value(QStringLiteral("iban")).toString(), iban) << what;
            }
        });
    step(QStringLiteral("an HTML invoice that asks to be refreshed, dropped on the window, arrives with its text"), [&] {
        const QString html = writeFile(home() + QStringLiteral("/Downloads"), QStringLiteral("Rechnung-4711.html"),
            QByteArrayLiteral("<!DOCTYPE html><html><head><meta charset=\"utf-8\">"
                              "<meta http-equiv=\"refresh\" content=\"0; url=https://example.com/kundenkonto\"></head>"
                              "<body><h1>Rechnung 4711</h1><p>Gesamtbetrag 12,50 EUR</p></body></html>"));
        const QSet<QString> known = knownUids();
        // A failed import says why in an alert, which a timer sees while it is shown.
        QString alert;
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
                alert = box->text() + QLatin1Char(' ') + box->informativeText();
                box->close();
            }
        });
        watch.start(200);
        ASSERT_NO_FATAL_FAILURE(dropFiles(documentView(window), {html}));
        const QList<QVariantMap> arrived = newDocuments(known, 1, [&] { return !alert.isEmpty(); });
        watch.stop();
        ASSERT_TRUE(alert.isEmpty()) << "the import failed: " << alert;
        ASSERT_EQ(arrived.size(), 1);
        const QString content = arrived.first().value(QStringLiteral("content")).toString();
        EXPECT_TRUE(content.contains(QStringLiteral("Rechnung 4711")) && content.contains(QStringLiteral("12,50 EUR")))
            << "the stored page shows: " << content;
    });
}
