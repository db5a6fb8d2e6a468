// Documents arrive by every way a user has: the Import command, a drop, a paste, a second start,
// the share tool. Each arrives once, with the amount, date, currency and VAT the document says.

#include "Journey.h"
#include "JourneyScreens.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMainWindow>
#include <QMimeData>
#include <QSet>
#include <QUrl>

using namespace journey;

namespace
{
// What the document itself says, read by outside readers.
struct Expected {
    QString gross, date, currency, tax;
};

QString amount(const QString &text)
{
    return text.trimmed().isEmpty() ? QString() : QString::number(text.trimmed().toDouble(), 'f', 2);
}

QString xpath(const QString &file, const QString &localName)
{
    return QString::fromUtf8(runReader(QStringLiteral("xmllint"),
                                 { QStringLiteral("--xpath"),
                                     QStringLiteral("string((//*[local-name()='%1'])[1])").arg(localName), file }))
        .trimmed();
}

// The invoice2data truth table that comes with the invoices.
Expected fromTruth(const QString &name)
{
    QFile f(fixture(QStringLiteral("invoices/truth.json")));
    f.open(QIODevice::ReadOnly);
    const QJsonObject o = QJsonDocument::fromJson(f.readAll()).object().value(name).toObject();
    return { amount(o.value(QStringLiteral("gross")).toString()), o.value(QStringLiteral("date")).toString(),
        o.value(QStringLiteral("currency")).toString(), amount(o.value(QStringLiteral("tax")).toString()) };
}

Expected fromUbl(const QString &file)
{
    return { amount(xpath(file, QStringLiteral("TaxInclusiveAmount"))), xpath(file, QStringLiteral("IssueDate")),
        xpath(file, QStringLiteral("DocumentCurrencyCode")),
        amount(QString::fromUtf8(runReader(QStringLiteral("xmllint"),
            { QStringLiteral("--xpath"),
                QStringLiteral("string(//*[local-name()='TaxTotal']/*[local-name()='TaxAmount'])"), file }))) };
}

// The XML inside a hybrid PDF, taken out with qpdf.
Expected fromHybrid(const QString &pdf, const QString &attachment)
{
    const QString xml = home() + QStringLiteral("/") + attachment;
    QFile out(xml);
    out.open(QIODevice::WriteOnly);
    out.write(runReader(QStringLiteral("qpdf"), { QStringLiteral("--show-attachment=") + attachment, pdf }));
    out.close();
    QString day = xpath(xml, QStringLiteral("IssueDateTime")).remove(QLatin1Char(' ')).remove(QLatin1Char('\n'));
    day = day.left(4) + QLatin1Char('-') + day.mid(4, 2) + QLatin1Char('-') + day.mid(6, 2);
    return { amount(xpath(xml, QStringLiteral("GrandTotalAmount"))), day,
        xpath(xml, QStringLiteral("InvoiceCurrencyCode")), amount(xpath(xml, QStringLiteral("TaxTotalAmount"))) };
}

// A mail as a mail program saves it, with the PDF attached (written by python's email package).
QString mailWith(const QString &pdf)
{
    const QString eml = home() + QStringLiteral("/Mail/Rechnung.eml");
    QDir().mkpath(home() + QStringLiteral("/Mail"));
    runReader(python3(), { QStringLiteral("-c"), QStringLiteral(R"(import sys
from email.message import EmailMessage
m = EmailMessage()
m['From'] = 'billing@example.com'
m['To'] = 'me@example.com'
m['Subject'] = 'Ihre Rechnung'
m.set_content('Anbei Ihre Rechnung.')
m.add_attachment(open(sys.argv[1], 'rb').read(), maintype='application', subtype='pdf', filename='Rechnung.pdf')
open(sys.argv[2], 'wb').write(bytes(m)))"), pdf, eml });
    return eml;
}

class Arrivals
{
public:
    explicit Arrivals(QMainWindow *window) : m_window(window)
    {
        for (const QVariantMap &d : liveDocuments(readLibrary(libraryFolder())))
            m_known.insert(d.value(QStringLiteral("uid")).toString());
    }
    // Waits for the one new document and checks it against what the document says.
    void expectOne(const Expected &expected, const QString &what, QVariantMap *arrivedRecord = nullptr)
    {
        QList<QVariantMap> fresh;
        const bool arrived = waitUntil(
            [&] {
                fresh.clear();
                for (const QVariantMap &d : liveDocuments(readLibrary(libraryFolder())))
                    if (!m_known.contains(d.value(QStringLiteral("uid")).toString()) && !d.value(QStringLiteral("busy")).toBool()
                        && !d.value(QStringLiteral("asset")).toString().isEmpty())
                        fresh << d;
                return !fresh.isEmpty();
            },
            3 * kWait);
        ASSERT_TRUE(arrived) << what << " did not arrive";
        // A second copy would come right behind the first.
        waitUntil([] { return false; }, 1500);
        fresh.clear();
        for (const QVariantMap &d : liveDocuments(readLibrary(libraryFolder())))
            if (!m_known.contains(d.value(QStringLiteral("uid")).toString()))
                fresh << d;
        for (const QVariantMap &d : fresh)
            m_known.insert(d.value(QStringLiteral("uid")).toString());
        ASSERT_EQ(fresh.size(), 1) << what << " arrived " << fresh.size() << " times";
        const QVariantMap &d = fresh.front();
        if (arrivedRecord)
            *arrivedRecord = d;
        EXPECT_EQ(amount(d.value(QStringLiteral("gross")).toString()), expected.gross) << what << ": gross";
        EXPECT_EQ(d.value(QStringLiteral("date")).toString().left(10), expected.date) << what << ": date";
        EXPECT_EQ(d.value(QStringLiteral("currencyCode")).toString(), expected.currency) << what << ": currency";
        if (!expected.tax.isNull())
            EXPECT_EQ(amount(d.value(QStringLiteral("tax")).toString()), expected.tax) << what << ": VAT";
        // The list shows it at once.
        const QString uid = d.value(QStringLiteral("uid")).toString();
        JOURNEY_WAIT(documentUids(m_window).contains(uid), "the list to show " << what);
    }

private:
    QMainWindow *m_window;
    QSet<QString> m_known;
};
} // namespace

TEST(Journey, Import)
{
    QMainWindow *window = nullptr;
    std::unique_ptr<Arrivals> arrivals;
    step(QStringLiteral("the sample library is ready"), [&] {
        window = sampleLibraryReady();
        ASSERT_TRUE(window);
        ASSERT_NO_FATAL_FAILURE(selectSidebarNode(window, QStringLiteral("all")));
        arrivals = std::make_unique<Arrivals>(window);
    });
    step(QStringLiteral("Library > Import... imports two files and a folder"), [&] {
        JOURNEY_FAULT("the Library menu has no Import command");
        ASSERT_TRUE(menuAction(window, { shown(QStringLiteral("library.menu.library")), QStringLiteral("Import…") }));
    });
    QVariantMap dropped;
    step(QStringLiteral("a text PDF dropped on the window"), [&] {
        const QString pdf = copyFixture(QStringLiteral("invoices/coolblue1.pdf"), QStringLiteral("Downloads"));
        ASSERT_NO_FATAL_FAILURE(dropFiles(documentView(window), { pdf }));
        Expected expected = fromTruth(QStringLiteral("coolblue1.pdf"));
        expected.tax = QString(); // the next step
        arrivals->expectOne(expected, QStringLiteral("the dropped PDF"), &dropped);
    });
    step(QStringLiteral("the dropped PDF has the VAT it states"), [&] {
        JOURNEY_FAULT("the VAT a text PDF states (BTW 21 %) is not read");
        EXPECT_EQ(amount(dropped.value(QStringLiteral("tax")).toString()), fromTruth(QStringLiteral("coolblue1.pdf")).tax);
    });
    step(QStringLiteral("a PDF file copied in the file manager, pasted with Ctrl+V"), [&] {
        JOURNEY_FAULT("paste cannot be reached: Ctrl+V does nothing in the list");
        const QString pdf = copyFixture(QStringLiteral("invoices/QualityHosting.pdf"), QStringLiteral("Copied"));
        auto *data = new QMimeData;
        data->setUrls({ QUrl::fromLocalFile(pdf) });
        QApplication::clipboard()->setMimeData(data);
        documentView(window)->setFocus(Qt::MouseFocusReason);
        pressKeys(window, QKeySequence::Paste);
        arrivals->expectOne(fromTruth(QStringLiteral("QualityHosting.pdf")), QStringLiteral("the pasted PDF"));
    });
    step(QStringLiteral("a hybrid e-invoice PDF opened with a second start"), [&] {
        const QString pdf = copyFixture(QStringLiteral("einvoice/EN16931_Einfach.pdf"), QStringLiteral("Downloads"));
        const Expected expected = fromHybrid(pdf, QStringLiteral("factur-x.xml"));
        EXPECT_EQ(startProgramAgain({ pdf }), 0);
        arrivals->expectOne(expected, QStringLiteral("the hybrid PDF"));
    });
    step(QStringLiteral("an e-invoice XML sent with the share tool"), [&] {
        const QString xml = copyFixture(QStringLiteral("einvoice/xrechnung/01.01a-INVOICE_ubl.xml"), QStringLiteral("Shared"));
        JOURNEY_FAULT("a package from the share tool is handed over, then neither imported nor reported");
        const Expected expected = fromUbl(xml);
        EXPECT_EQ(runShareTool({ QStringLiteral("--post"), xml }), 0);
        arrivals->expectOne(expected, QStringLiteral("the shared e-invoice"));
    });
    QVariantMap mailed;
    step(QStringLiteral("a mail with a PDF attached, opened with a second start"), [&] {
        const QString eml = mailWith(fixture(QStringLiteral("invoices/NetpresseInvoice.pdf")));
        EXPECT_EQ(startProgramAgain({ eml }), 0);
        Expected expected = fromTruth(QStringLiteral("NetpresseInvoice.pdf"));
        expected.tax = QString(); // the next step
        arrivals->expectOne(expected, QStringLiteral("the mail's PDF"), &mailed);
    });
    step(QStringLiteral("the mail's PDF has the VAT it states"), [&] {
        JOURNEY_FAULT("the VAT a text PDF states (TVA 20 %) is not read");
        EXPECT_EQ(amount(mailed.value(QStringLiteral("tax")).toString()), fromTruth(QStringLiteral("NetpresseInvoice.pdf")).tax);
    });
    step(QStringLiteral("a scanned page (an image) dropped on the window"), [&] {
        const QString folder = home() + QStringLiteral("/Scans");
        QDir().mkpath(folder);
        runReader(QStringLiteral("pdftoppm"), { QStringLiteral("-png"), QStringLiteral("-r"), QStringLiteral("200"),
            QStringLiteral("-singlefile"), fixture(QStringLiteral("invoices/SammyMaystoneLinesTest.pdf")), folder + QStringLiteral("/scan") });
        ASSERT_NO_FATAL_FAILURE(dropFiles(documentView(window), { folder + QStringLiteral("/scan.png") }));
        Expected expected = fromTruth(QStringLiteral("SammyMaystoneLinesTest.pdf"));
        expected.tax = QString(); // not printed on the page
        arrivals->expectOne(expected, QStringLiteral("the scanned page"));
    });
}
