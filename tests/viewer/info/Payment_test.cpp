#include "InfoFixture.h"
#include "LogCapture.h"

#include "foundation/QmDefaults.h"
#include "model/ContactSchema.h"
#include "platform/qrcode/QmQRCode.h"
#include "uikit/ZEIBANTextField.h"
#include "viewer/info/ZEBankPayment.h"
#include "viewer/info/DateTextField.h"
#include "viewer/info/ZEInfoBank.h"
#include "viewer/info/ZEInfoValuePanels.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFrame>
#include <QMenu>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QScreen>
#include <QTest>
#include <QToolButton>
#include <QUrlQuery>
#include <QVBoxLayout>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

namespace
{
QmPaymentValues sample()
{
    QmPaymentValues v;
    v.creditorName = QStringLiteral("Café Mayer & Söhne \"GmbH\"");
    v.creditorIBAN = QStringLiteral("DE89370400440532013000");
    v.gross = Decimal::fromString(u"119.5");
    v.currency = QStringLiteral("EUR");
    v.defaultCurrency = QStringLiteral("EUR");
    v.debtorName = QStringLiteral("Belvora Test GmbH");
    v.debtorIBAN = QStringLiteral("DE02120300000000202051");
    v.debtorBIC = QStringLiteral("BYLADEM1001");
    v.hasDebtorBIC = true;
    v.templateReason = QStringLiteral("Invoice 2024-17");
    return v;
}

bool wellFormed(const QString &xml)
{
    QXmlStreamReader reader(xml);
    while (!reader.atEnd())
        reader.readNext();
    return !reader.hasError();
}

QString element(const QString &xml, const QString &name)
{
    QXmlStreamReader reader(xml);
    while (reader.readNextStartElement() || !reader.atEnd()) {
        if (reader.isStartElement() && reader.name() == name)
            return reader.readElementText();
        if (reader.atEnd())
            break;
        if (!reader.isStartElement())
            reader.readNext();
    }
    return {};
}

QStringList elements(const QString &xml, const QStringList &names)
{
    QStringList out;
    QXmlStreamReader reader(xml);
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement() && names.contains(reader.name().toString()))
            out << reader.readElementText();
    }
    return out;
}
} // namespace

TEST(SepaFilter, Table)
{
    struct Case {
        QString in;
        std::optional<QString> out;
    };
    const QList<Case> cases = {
        { QStringLiteral("Rechnung 12/2024 – Miete"), QStringLiteral("Rechnung 12/2024   Miete") },
        { QStringLiteral("Søren"), QStringLiteral("S ren") },
        { QStringLiteral("Ã¼ber"), QStringLiteral("  ber") },
        { QStringLiteral("a\tb\nc"), QStringLiteral("a b c") },
        { QStringLiteral("→←"), std::nullopt },
        { QStringLiteral("   "), std::nullopt },
        { QStringLiteral("Müller & Co. (50%)"), QStringLiteral("Müller & Co. (50%)") },
    };
    for (const Case &c : cases)
        EXPECT_EQ(qmSepaCharacterFilter(c.in), c.out) << c.in.toStdString();
    EXPECT_EQ(qmSepaCharacterFilter(std::nullopt), std::nullopt);
}

TEST(SepaFile, FilledTemplate)
{
    QmPaymentValues v = sample();
    const QmSepaFile file = qmSepaTransferXml(v, QStringLiteral("Reason __CREDITOR_IBAN__ & \"more\""));
    ASSERT_EQ(file.problem, QmPaymentProblem::none);
    ASSERT_TRUE(wellFormed(file.xml)) << file.xml.toStdString();
    EXPECT_TRUE(file.xml.contains(QStringLiteral("pain.001.001.09")));
    const QStringList ids = elements(file.xml, { QStringLiteral("MsgId"), QStringLiteral("PmtInfId"),
                                                   QStringLiteral("InstrId"), QStringLiteral("EndToEndId") });
    ASSERT_EQ(ids.size(), 4);
    EXPECT_EQ(QSet<QString>(ids.begin(), ids.end()).size(), 4);
    for (const QString &id : ids)
        EXPECT_EQ(id.size(), 26);
    EXPECT_EQ(elements(file.xml, { QStringLiteral("Nm") }).last(), v.creditorName) << "& and \" escaped and read back";
    EXPECT_TRUE(file.xml.contains(QStringLiteral("&amp;")));
    EXPECT_TRUE(file.xml.contains(QStringLiteral("&quot;")));
    // The reason's placeholder text stays text: one pass.
    EXPECT_EQ(elements(file.xml, { QStringLiteral("Ustrd") }).value(0), QStringLiteral("Reason __CREDITOR_IBAN__ & \"more\""));
    EXPECT_EQ(elements(file.xml, { QStringLiteral("InstdAmt") }).value(0), QStringLiteral("119.50"));
    EXPECT_EQ(file.xml.count(QStringLiteral("__")), 2) << "only the reason's own text";

    // A title holding a placeholder is not expanded either.
    v.creditorName = QStringLiteral("__REASON__ Ltd");
    const QmSepaFile titled = qmSepaTransferXml(v, QStringLiteral("Secret reason"));
    EXPECT_EQ(elements(titled.xml, { QStringLiteral("Nm") }).last(), QStringLiteral("__REASON__ Ltd"));

    // Limits and fallbacks.
    v.creditorName = QString(100, QLatin1Char('N'));
    v.hasDebtorBIC = false;
    const QmSepaFile cut = qmSepaTransferXml(v, QString(200, QLatin1Char('R')));
    EXPECT_EQ(elements(cut.xml, { QStringLiteral("Nm") }).last().size(), 70);
    EXPECT_EQ(elements(cut.xml, { QStringLiteral("Ustrd") }).value(0).size(), 140);
    EXPECT_EQ(elements(cut.xml, { QStringLiteral("BICFI") }).value(0), QStringLiteral("NOTPROVIDED"));
    v.creditorName.clear();
    const QmSepaFile empty = qmSepaTransferXml(v, std::nullopt);
    EXPECT_EQ(elements(empty.xml, { QStringLiteral("Nm") }).last(), QStringLiteral("NOTPROVIDED"));
    EXPECT_EQ(elements(empty.xml, { QStringLiteral("Ustrd") }).value(0), QStringLiteral("NOTPROVIDED"));
}

// What banks refuse in a transfer file: IBANs and BICs with blanks or small letters (as typed in
// the settings, as a document record gave them), names of characters outside the SEPA set.
TEST(SepaFile, AccountsAndNamesAsABankTakesThem)
{
    QmPaymentValues v = sample();
    v.creditorIBAN = QStringLiteral("pl61 1090 1014 0000 0712 1981 2874");
    v.debtorIBAN = QStringLiteral(" de02 1203 0000 0000 2020 51 ");
    v.debtorBIC = QStringLiteral("byla dem1 001");
    v.debtorName = QStringLiteral("Bäckerei Öz & Co. 🥐");
    v.creditorName = QStringLiteral("Łódź Żółć Sp. z o.o.\t\u0001");
    const QmSepaFile file = qmSepaTransferXml(v, std::nullopt);
    ASSERT_EQ(file.problem, QmPaymentProblem::none);
    ASSERT_TRUE(wellFormed(file.xml)) << file.xml.toStdString();
    EXPECT_EQ(elements(file.xml, { QStringLiteral("IBAN") }),
        (QStringList {
            QStringLiteral("DE02120300000000202051"), QStringLiteral("PL61109010140000071219812874") }));
    EXPECT_EQ(elements(file.xml, { QStringLiteral("BICFI") }), QStringList { QStringLiteral("BYLADEM1001") });
    EXPECT_EQ(elements(file.xml, { QStringLiteral("Nm") }),
        (QStringList { QStringLiteral("Bäckerei Öz & Co."), QStringLiteral("Bäckerei Öz & Co."),
            QStringLiteral("Lódz Zólc Sp. z o.o.") }));

    struct Case {
        QString in, out;
    };
    const QList<Case> names = {
        { QStringLiteral("Søren Ærø"), QStringLiteral("Soren AEro") },
        { QStringLiteral("Đorđević  Ñandú"), QStringLiteral("Dordevic Ñandú") },
        { QStringLiteral("Müller & Co. (50%)"), QStringLiteral("Müller & Co. (50%)") },
        { QStringLiteral("Счёт 東京 😀"), QString() },
    };
    for (const Case &c : names)
        EXPECT_EQ(qmSepaName(c.in), c.out) << c.in.toStdString();
    // Nothing left of the name: no creditor name is given, no debtor is set up.
    v.creditorName = QStringLiteral("Счёт 東京");
    EXPECT_EQ(elements(qmSepaTransferXml(v, std::nullopt).xml, { QStringLiteral("Nm") }).last(),
        QStringLiteral("NOTPROVIDED"));
    v.debtorName = QStringLiteral("😀");
    EXPECT_EQ(qmSepaTransferXml(v, std::nullopt).problem, QmPaymentProblem::debtorMissing);
}

TEST(SepaFile, SwissTemplateAndRefusals)
{
    QmPaymentValues v = sample();
    v.defaultCurrency = QStringLiteral("CHF");
    v.currency = QStringLiteral("EUR");
    const QmSepaFile ch = qmSepaTransferXml(v, std::nullopt);
    EXPECT_TRUE(ch.xml.contains(QStringLiteral("pain.001.001.09.ch.03")));
    EXPECT_TRUE(ch.xml.contains(QStringLiteral("Ccy=\"EUR\"")));
    EXPECT_TRUE(wellFormed(ch.xml));

    struct Case {
        const char *what;
        std::function<void(QmPaymentValues &)> change;
        QmPaymentProblem problem;
    };
    const QList<Case> cases = {
        { "no debtor", [](QmPaymentValues &x) { x.debtorName.clear(); }, QmPaymentProblem::debtorMissing },
        { "no debtor IBAN", [](QmPaymentValues &x) { x.debtorIBAN.clear(); }, QmPaymentProblem::debtorMissing },
        { "no creditor IBAN", [](QmPaymentValues &x) { x.creditorIBAN.clear(); }, QmPaymentProblem::creditorIBANMissing },
        { "no gross", [](QmPaymentValues &x) { x.gross.reset(); }, QmPaymentProblem::amountMissing },
        { "zero gross", [](QmPaymentValues &x) { x.gross = Decimal(0); }, QmPaymentProblem::amountMissing },
        { "negative gross", [](QmPaymentValues &x) { x.gross = Decimal(-5); }, QmPaymentProblem::amountMissing },
    };
    for (const Case &c : cases) {
        QmPaymentValues x = sample();
        c.change(x);
        const QmSepaFile file = qmSepaTransferXml(x, std::nullopt);
        EXPECT_EQ(file.problem, c.problem) << c.what;
        EXPECT_TRUE(file.xml.isEmpty()) << c.what;
    }
}

TEST(PaymentCode, PayloadAndDecodedImage)
{
    QmPaymentValues v = sample();
    v.creditorName = QStringLiteral("Cafe Mayer");
    v.templateReason = QString(80, QLatin1Char('x'));
    const std::optional<QString> payload = qmEpcPayload(v);
    ASSERT_TRUE(payload);
    const QStringList lines = payload->split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 11);
    EXPECT_EQ(lines.mid(0, 4), QStringList({ "BCD", "002", "1", "SCT" }));
    EXPECT_EQ(lines[5], QStringLiteral("Cafe Mayer"));
    EXPECT_EQ(lines[6], v.creditorIBAN);
    EXPECT_EQ(lines[7], QStringLiteral("EUR119.50"));
    EXPECT_EQ(lines[10].size(), 69);

    const QImage image = qmQRCodeImage(payload->toUtf8(), QmQRErrorCorrection::medium);
    ASSERT_FALSE(image.isNull());
    testsupport::TempFolder folder;
    const QString png = folder.filePath(QStringLiteral("code.png"));
    ASSERT_TRUE(image.save(png));
    QProcess zbar;
    zbar.start(QStringLiteral("zbarimg"), { QStringLiteral("--raw"), QStringLiteral("-q"), png });
    ASSERT_TRUE(zbar.waitForFinished(20000));
    ASSERT_EQ(zbar.exitCode(), 0) << zbar.readAllStandardError().toStdString();
    QString decoded = QString::fromUtf8(zbar.readAllStandardOutput());
    if (decoded.endsWith(QLatin1Char('\n')))
        decoded.chop(1);
    EXPECT_EQ(decoded, *payload);

    QmPaymentProblem problem = QmPaymentProblem::none;
    v.currency = QStringLiteral("CHF");
    EXPECT_FALSE(qmEpcPayload(v, &problem));
    EXPECT_EQ(problem, QmPaymentProblem::notEuro);
    v = sample();
    v.creditorIBAN.clear();
    EXPECT_FALSE(qmEpcPayload(v, &problem));
    EXPECT_EQ(problem, QmPaymentProblem::creditorIBANMissing);
}

TEST(BankingURL, ReasonLines)
{
    const QString two = QString(200, QLatin1Char('a'));
    struct Case {
        std::optional<QString> reason;
        QStringList lines;
    };
    const QList<Case> cases = {
        { two, { QString(35, 'a'), QString(35, 'a'), QString(35, 'a'), QString(35, 'a') } },
        { QStringLiteral("AB"), { "AB", "", "", "" } },
        { QStringLiteral("A"), { "", "", "", "" } },
        { QStringLiteral("first\nsecond\nthird"), { "first", "second", "third", "" } },
        { std::nullopt, { "", "", "", "" } },
    };
    for (const Case &c : cases)
        EXPECT_EQ(qmBankReasonLines(c.reason), c.lines) << c.reason.value_or(QStringLiteral("none")).toStdString();
}

TEST(BankingURL, NamesAndReasonsCannotChangeTheKeys)
{
    QmPaymentValues v = sample();
    const QStringList hostile = { QStringLiteral("X&iban=DE00000000000000000000"), QStringLiteral("A=B#frag"),
        QStringLiteral("plus+space %41"), QStringLiteral("semi;colon?x=y") };
    for (const QString &name : hostile) {
        v.creditorName = name;
        for (const QUrl &url : { qmBankingURL(v, name, QStringLiteral("119,50")), qmIFinanceURL(v, name) }) {
            ASSERT_TRUE(url.isValid()) << url.toString().toStdString();
            EXPECT_TRUE(url.fragment().isEmpty()) << url.toString().toStdString();
            const QUrlQuery query(url.query(QUrl::FullyEncoded));
            const auto items = query.queryItems(QUrl::FullyDecoded);
            QStringList keys;
            for (const auto &item : items)
                keys << item.first;
            const bool bank = url.scheme() == QLatin1String("bank");
            EXPECT_EQ(keys, bank ? QStringList({ "name", "iban", "amount", "reason1", "reason2", "reason3", "reason4" })
                                 : QStringList({ "creditorname", "iban", "amount", "remittancetext" }))
                << url.toString().toStdString();
            EXPECT_EQ(query.queryItemValue(QStringLiteral("iban"), QUrl::FullyDecoded), v.creditorIBAN);
            EXPECT_EQ(query.queryItemValue(bank ? QStringLiteral("name") : QStringLiteral("creditorname"), QUrl::FullyDecoded), name);
        }
    }
    v.gross.reset();
    const QUrlQuery noGross(qmIFinanceURL(v, std::nullopt).query(QUrl::FullyEncoded));
    EXPECT_EQ(noGross.queryItemValue(QStringLiteral("amount")), QString());
    EXPECT_FALSE(noGross.hasQueryItem(QStringLiteral("remittancetext")));
    EXPECT_EQ(QUrlQuery(qmBankingURL(v, std::nullopt, QString()).query()).queryItemValue(QStringLiteral("amount")),
        QStringLiteral("0"));
    EXPECT_EQ(qmMaskedIBANs(QStringLiteral("iban=DE89370400440532013000&x")), QStringLiteral("iban=DE89**************3000&x"));
}

class BankPanel : public InfoFixture
{
protected:
    void SetUp() override
    {
        InfoFixture::SetUp();
        defaults = std::make_unique<QmDefaults>(folder.filePath(QStringLiteral("defaults.ini")));
        ZEInfoBank::setDefaults(defaults.get());
        ZEInfoBank::setAlertPresenter([this](QWidget *, const QString &title, const QString &) { alerts << title; });
        ZEInfoBank::setSaveFileChooser([this](QWidget *) { return folder.filePath(QStringLiteral("out.xml")); });
        ZEInfoBank::setUrlOpener([this](const QUrl &url) {
            opened << url;
            return true;
        });
        settings->setValue(QStringLiteral("sSepaDebitorName"), QStringLiteral("Belvora Test"));
        settings->setValue(QStringLiteral("sSepaDebitorIBAN"), QStringLiteral("DE02120300000000202051"));
        save();
    }
    void TearDown() override
    {
        ZEInfoBank::setDefaults(nullptr);
        InfoFixture::TearDown();
    }
    std::unique_ptr<QmDefaults> defaults;
    QStringList alerts;
    QList<QUrl> opened;
};

TEST_F(BankPanel, MethodsSepaFileAndAlerts)
{
    auto *contact = BaseSchema::qmCreateRecord(moc, ContactSchema::kEntity, {}, QStringLiteral("Lieferant & Co"));
    contact->setValue(QStringLiteral("iban"), QStringLiteral("DE89370400440532013000"));
    DocumentSchema *d = newDoc();
    d->qmSetContact(contact->uid());
    save();
    ZEInfoBank panel;
    panel.setRepresentedObject(qmDocumentVariant(d));
    // The banking applications are looked up off the GUI thread.
    ASSERT_TRUE(testsupport::waitUntil([&] { return !panel.chosenMethod().isEmpty(); }));
    EXPECT_EQ(panel.methods().mid(panel.methods().size() - 2), QStringList({ "sepa", "sepa_qr" }));
    EXPECT_EQ(panel.chosenMethod(), panel.methods().first()) << "no saved choice: the first method";
    EXPECT_EQ(panel.iban(), QStringLiteral("DE89370400440532013000"));
    EXPECT_EQ(panel.ibanField()->placeholderText(), QStringLiteral("DE89370400440532013000"));

    panel.chooseMethod(QStringLiteral("sepa"));
    panel.performPayment(QStringLiteral("Rechnung 1"));
    EXPECT_EQ(alerts, QStringList({ "Amount is missing" })) << "no gross: refused";
    EXPECT_FALSE(QFile::exists(folder.filePath(QStringLiteral("out.xml"))));

    d->setGross(Decimal(42));
    save();
    panel.performPayment(QStringLiteral("Rechnung 1"));
    QFile out(folder.filePath(QStringLiteral("out.xml")));
    ASSERT_TRUE(out.open(QIODevice::ReadOnly));
    const QString xml = QString::fromUtf8(out.readAll());
    EXPECT_TRUE(xml.contains(QStringLiteral("Lieferant &amp; Co")));
    EXPECT_TRUE(xml.contains(QStringLiteral("<Ustrd>Rechnung 1</Ustrd>")));

    panel.chooseMethod(QStringLiteral("sepa_qr"));
    panel.doPayment();
    EXPECT_FALSE(panel.image().isNull());
    d->setValue(QStringLiteral("currencyCode"), QStringLiteral("USD"));
    save();
    panel.doPayment();
    EXPECT_TRUE(panel.image().isNull()) << "no code for another currency than EUR";
    panel.qrPopover()->hide();
}

TEST_F(BankPanel, LoggedXmlAndUrlsMaskIBANs)
{
    auto *contact = BaseSchema::qmCreateRecord(moc, ContactSchema::kEntity, {}, QStringLiteral("Payee"));
    contact->setValue(QStringLiteral("iban"), QStringLiteral("DE89370400440532013000"));
    DocumentSchema *d = newDoc();
    d->qmSetContact(contact->uid());
    d->setGross(Decimal(10));
    save();
    qmSetSchemeHandlerLookup([](const QString &scheme) { return scheme == QLatin1String("bank"); });
    auto restore = qScopeGuard([] { qmSetSchemeHandlerLookup({}); });
    ZEInfoBank panel;
    panel.setRepresentedObject(qmDocumentVariant(d));
    EXPECT_EQ(panel.methods(), QStringList({ "bank", "sepa", "sepa_qr" }));
    LogCapture capture;
    panel.chooseMethod(QStringLiteral("sepa"));
    panel.performPayment(QStringLiteral("Invoice"));
    panel.chooseMethod(QStringLiteral("bank"));
    panel.performPayment(QStringLiteral("Invoice"));
    ASSERT_EQ(opened.size(), 1);
    EXPECT_TRUE(opened.first().toString(QUrl::FullyDecoded).contains(QStringLiteral("DE89370400440532013000")))
        << "the banking application gets the IBAN";
    EXPECT_EQ(capture.lines->count(QStringLiteral("Result XML: ")), 1);
    EXPECT_EQ(capture.lines->count(QStringLiteral("Starting payment request with URL: ")), 1);
    EXPECT_EQ(capture.lines->count(QStringLiteral("370400440532013000")), 0);
    EXPECT_EQ(capture.lines->count(QStringLiteral("120300000000202051")), 0);
}

// A window at the right edge of its screen: the payment code opens beside the pay button on the
// side that has room, inside the screen, and so does the date field's calendar.
TEST_F(BankPanel, PopoversStayOnTheScreenOfTheirWindow)
{
    auto *contact = BaseSchema::qmCreateRecord(moc, ContactSchema::kEntity, {}, QStringLiteral("Payee"));
    contact->setValue(QStringLiteral("iban"), QStringLiteral("DE89370400440532013000"));
    DocumentSchema *d = newDoc();
    d->qmSetContact(contact->uid());
    d->setGross(Decimal(10));
    save();
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *bank = new ZEInfoBank(&window);
    auto *date = new InfoDate(&window);
    layout->addWidget(bank);
    layout->addWidget(date);
    bank->setRepresentedObject(qmDocumentVariant(d));
    date->setRepresentedObject(qmDocumentVariant(d));
    bank->chooseMethod(QStringLiteral("sepa_qr"));
    window.resize(280, 200);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const QRect area = window.screen()->availableGeometry();
    window.move(area.right() - window.frameGeometry().width() + 1, area.top() + 40);
    QCoreApplication::processEvents();

    QTest::mouseClick(bank->payButton(), Qt::LeftButton);
    ASSERT_TRUE(bank->qrPopover()->isVisible());
    EXPECT_TRUE(area.contains(bank->qrPopover()->frameGeometry())) << "the code is off the screen";
    bank->qrPopover()->hide();

    date->dateTextField()->showPopover();
    ASSERT_TRUE(date->dateTextField()->popover()->isVisible());
    EXPECT_TRUE(area.contains(date->dateTextField()->popover()->frameGeometry())) << "the calendar is off the screen";
    date->dateTextField()->closePopover();
}

// The first document shown does not wait for the look-up of the banking applications (a shell
// script): the panel shows at once, and offers the banking application once it is known, keeping
// the method chosen before.
TEST_F(BankPanel, ShowsAtOnceAndOffersTheBankingApplicationOnceKnown)
{
    const QString bin = folder.filePath(QStringLiteral("bin"));
    ASSERT_TRUE(QDir().mkpath(bin));
    const QString go = folder.filePath(QStringLiteral("go"));
    QFile script(bin + QStringLiteral("/xdg-mime"));
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write("#!/bin/sh\nwhile [ ! -e '" + go.toUtf8()
        + "' ]; do sleep 0.05; done\n"
          "[ \"$3\" = x-scheme-handler/bank ] && echo bankapp.desktop\nexit 0\n");
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", bin.toLocal8Bit() + ':' + path);
    qmSetSchemeHandlerLookup({}); // forgets what earlier tests looked up
    auto restore = qScopeGuard([&] {
        QFile(go).open(QIODevice::WriteOnly); // lets a look-up still running end
        qputenv("PATH", path);
        qmSetSchemeHandlerLookup({});
    });
    defaults->setValue(QStringLiteral("ZEPrefPayAppID"), QStringLiteral("bank"));
    DocumentSchema *d = newDoc();
    d->setGross(Decimal(10));
    save();
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *bank = new ZEInfoBank(&window);
    layout->addWidget(bank);
    bank->setRepresentedObject(qmDocumentVariant(d));
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_EQ(bank->chosenMethod(), QStringLiteral("bank")) << "the saved choice is kept while unknown";

    ASSERT_TRUE(QFile(go).open(QIODevice::WriteOnly));
    const auto offered = [&] {
        QStringList titles;
        if (QMenu *menu = bank->payButton()->menu())
            for (QAction *action : menu->actions())
                titles << action->data().toString();
        return titles;
    };
    ASSERT_TRUE(testsupport::waitUntil([&] { return offered().contains(QStringLiteral("bank")); }, 10000))
        << offered().join(QLatin1Char(',')).toStdString();
    EXPECT_EQ(offered(), QStringList({ "bank", "sepa", "sepa_qr" }));
    EXPECT_EQ(bank->chosenMethod(), QStringLiteral("bank"));
    EXPECT_EQ(bank->payButton()->toolTip(), QStringLiteral("Banking"));
}
