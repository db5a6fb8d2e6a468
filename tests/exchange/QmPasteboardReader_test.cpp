#include "exchange/QmPasteboardReader.h"

#include "ExchangeFixture.h"
#include "LogCapture.h"
#include "exchange/QmPasteboardImport.h"
#include "foundation/QmTypeIdentifiers.h"
#include "platform/clipboard/QmPasteboardMimeData.h"

#include <QMimeData>

namespace
{

// What a read hands to the import, as text lines in order.
struct Calls {
    QStringList lines;
    QList<QVariantMap> records;
};

class FakeImport : public QmPasteboardImport
{
public:
    explicit FakeImport(Calls &calls)
        : m_calls(calls)
    {
    }
    void importRecord(
        const QVariantMap &record, const std::optional<QString> &via, DocumentJSONSource source) override
    {
        m_calls.lines << QStringLiteral("record %1 via=%2 %3")
                             .arg(record.value("id").toString(), via.value_or("-"),
                                 source == DocumentJSONSource::clipboard ? "clipboard" : "other");
        m_calls.records << record;
    }
    void importGrandTotal(const QVariant &plist) override
    {
        m_calls.lines << "grandtotal " + qmJSONText(plist);
    }
    void importData(const QByteArray &data, const QString &type) override
    {
        m_calls.lines << "data " + type + " " + QString::fromLatin1(data);
    }
    void importURLs(const QList<QUrl> &urls) override
    {
        QStringList texts;
        for (const QUrl &url : urls)
            texts << (url.isLocalFile() ? url.toLocalFile() : url.toString());
        m_calls.lines << "urls " + texts.join(" ");
    }
    void importURL(const QUrl &url, const QString &uid) override
    {
        m_calls.lines << "url " + (url.isLocalFile() ? url.toLocalFile() : url.toString()) + " into " + uid;
    }

private:
    Calls &m_calls;
};

class PasteboardReader : public ExchangeFixture
{
protected:
    void SetUp() override
    {
        ExchangeFixture::SetUp();
        qmSetPasteboardImportFactory(
            [this](ZEBelvoraLibrary &) { return std::make_unique<FakeImport>(calls); });
        existing = tmp.write("in/scan.pdf", "pdf bytes");
        other = tmp.write("in/other.pdf", "other bytes");
    }
    void TearDown() override
    {
        qmSetPasteboardImportFactory(nullptr);
        ExchangeFixture::TearDown();
    }
    static QByteArray uriList(const QStringList &urls) { return urls.join("\r\n").toUtf8() + "\r\n"; }
    QByteArray ownPayload(const QString &libraryId) const
    {
        return qmJSONString(QVariantMap { { "id", libraryId },
            { "items", QVariantList { QVariantMap { { "id", "R1" } }, QVariantMap { { "id", "R2" } } } } });
    }
    QStringList read(
        const QList<std::pair<QString, QByteArray>> &formats, bool expected, const QString &uid = {})
    {
        calls = {};
        QMimeData data;
        for (const auto &[type, bytes] : formats)
            data.setData(type, bytes);
        EXPECT_EQ(QmPasteboardReader().read(&data, library(), uid), expected);
        return calls.lines;
    }
    QString fileUrl(const QString &path) const { return QUrl::fromLocalFile(path).toString(); }

    Calls calls;
    QString existing, other;
};

TEST_F(PasteboardReader, ReadsEachKindInItsOrder)
{
    const QString uri = QmPasteboardMimeData::kUriList;
    const QString missing = tmp.filePath("in/gone.pdf");
    struct Case {
        const char *name;
        QList<std::pair<QString, QByteArray>> formats;
        bool result;
        QStringList lines;
        QString uid;
    };
    const QByteArray grandTotal = "<?xml version=\"1.0\"?><plist version=\"1.0\"><array><dict><key>n</key>"
                                  "<string>1</string></dict></array></plist>";
    const Case cases[] = {
        { "own records of this library import nothing, before any file URL",
            { { QmMimeType::ownPasteboard3, ownPayload(library()->uid()) },
                { uri, uriList({ fileUrl(existing) }) } },
            true, {} },
        { "own records of another library",
            { { uri, uriList({ fileUrl(existing) }) },
                { QmMimeType::ownPasteboard3, ownPayload("OTHERLIB") } },
            true, { "record R1 via=- clipboard", "record R2 via=- clipboard" } },
        { "an existing file beats inline PDF",
            { { uri, uriList({ fileUrl(existing) }) }, { "application/pdf", "inline" } }, true,
            { "urls " + existing } },
        { "inline PDF", { { "application/pdf", "inline" } }, true, { "data application/pdf inline" } },
        { "inline PNG before JPEG", { { "image/jpeg", "j" }, { "image/png", "p" } }, true,
            { "data image/png p" } },
        { "inline mail", { { "message/rfc822", "Subject: x" } }, true, { "data message/rfc822 Subject: x" } },
        { "GrandTotal after a file URL drops the URL",
            { { uri, uriList({ fileUrl(existing) }) }, { QmMimeType::grandTotalRecords, grandTotal } }, true,
            { "grandtotal [{\"n\":\"1\"}]" } },
        { "a/./b once",
            { { uri,
                uriList({ fileUrl(existing), fileUrl(tmp.filePath("in/./scan.pdf")), fileUrl(missing) }) } },
            true, { "urls " + existing + " " + missing } },
        { "existing uid with three files keeps the first",
            { { uri, uriList({ fileUrl(other), fileUrl(existing), fileUrl(missing) }) } }, true,
            { "url " + other + " into DOC7" }, "DOC7" },
        { "existing uid and inline PDF makes a new document", { { "application/pdf", "inline" } }, true,
            { "data application/pdf inline" }, "DOC7" },
        { "web address", { { uri, uriList({ "https://example.org/a.pdf" }) } }, true,
            { "urls https://example.org/a.pdf" } },
        { "browser link",
            { { "text/x-moz-url",
                QByteArray(reinterpret_cast<const char *>(u"https://example.org/p\ntitle"), 2 * 27) } },
            true, { "urls https://example.org/p" } },
        { "ftp address unsupported", { { uri, uriList({ "ftp://example.org/a.pdf" }) } }, false, {} },
        { "a web address copied as text", { { "text/plain", "https://example.org/r.pdf\n" } }, true,
            { "urls https://example.org/r.pdf" } },
        { "plain text unsupported", { { "text/plain", "just words" } }, false, {} },
        { "nothing readable", { { "application/x-unknown", "?" } }, false, {} },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(read(c.formats, c.result, c.uid), c.lines);
    }
}

TEST_F(PasteboardReader, WithoutImportOrDataAnswersFalse)
{
    LogCapture log;
    QMimeData data;
    data.setData("application/pdf", "x");
    EXPECT_FALSE(QmPasteboardReader().read(&data, nullptr, {}));
    EXPECT_EQ(log.lines->count("#paste No import module available"), 1);
    QMimeData empty;
    EXPECT_FALSE(QmPasteboardReader().read(&empty, library(), {}));
    EXPECT_TRUE(calls.lines.isEmpty());
    EXPECT_TRUE(QmPasteboardReader().containsSupportedType(&data));
    EXPECT_FALSE(QmPasteboardReader().containsSupportedType(&empty));
    // Edit > Paste is offered for a web address copied as text, not for other text.
    QMimeData link;
    link.setText(QStringLiteral("https://example.org/r.pdf"));
    EXPECT_TRUE(QmPasteboardReader().containsSupportedType(&link));
    QMimeData words;
    words.setText(QStringLiteral("see https://example.org/r.pdf"));
    EXPECT_FALSE(QmPasteboardReader().containsSupportedType(&words));
    QMimeData local;
    local.setText(QStringLiteral("file:///etc/passwd"));
    EXPECT_FALSE(QmPasteboardReader().containsSupportedType(&local));
}

TEST_F(PasteboardReader, OwnRecordsAskForTheFilesFirst)
{
    int asked = 0;
    QmPasteboardMimeData data;
    data.setPayloads({ { QmMimeType::ownPasteboard3, ownPayload("OTHERLIB") } });
    data.setFiles({ { "a.pdf", [&]() -> std::optional<QString> {
                         ++asked;
                         return existing;
                     } } });
    EXPECT_TRUE(QmPasteboardReader().read(&data, library(), {}));
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(calls.lines.size(), 2);
}

TEST(MoneyMoney, TransactionsBecomeRecords)
{
    const QDateTime booked(QDate(2024, 5, 1), QTime(0, 0), Qt::UTC);
    const QVariantList transactions {
        QVariantMap { { "amount", -42.5 }, { "id", 4711 }, { "purpose", "Rent" }, { "bookingDate", booked },
            { "valueDate", booked.addDays(1) }, { "name", "Landlord" }, { "category", "Home\\Flat\\Rent" },
            { "currency", "EUR" }, { "accountNumber", "DE02120300000000202051" } },
        QVariantMap { { "amount", 1234567.89 }, { "id", "x" }, { "category", "\\\\" } },
        QVariantMap { { "amount", "12" }, { "id", "text amount" } },
        QVariantMap { { "amount", 0 } },
    };
    const QVariantList records = qmMoneyMoneyRecords(transactions);
    ASSERT_EQ(records.size(), 3);
    const QVariantMap rent = records[0].toMap();
    EXPECT_EQ(rent.value("id").toString(), "MoneyMoney-4711");
    EXPECT_EQ(rent.value("isCredit"), false);
    EXPECT_EQ(rent.value("amountsOriginal").toMap().value("gross").toString(), "42.5");
    EXPECT_EQ(rent.value("amountsOriginal").toMap().value("currency").toString(), "EUR");
    EXPECT_EQ(rent.value("title").toString(), "Rent");
    EXPECT_EQ(rent.value("date").toDateTime(), booked);
    EXPECT_EQ(rent.value("datePayment").toDateTime(), booked.addDays(1));
    EXPECT_EQ(rent.value("contact").toString(), "Landlord");
    EXPECT_EQ(rent.value("category").toString(), "Rent");
    EXPECT_EQ(rent.value("tags").toStringList(), QStringList({ "MoneyMoney" }));
    const QVariantMap big = records[1].toMap();
    EXPECT_EQ(big.value("amountsOriginal").toMap().value("gross").toString(), "1234567.89");
    EXPECT_EQ(big.value("isCredit"), true);
    EXPECT_FALSE(big.contains("category"));
    EXPECT_FALSE(big.contains("contact"));
    const QVariantMap zero = records[2].toMap();
    EXPECT_EQ(zero.value("isCredit"), false);
    EXPECT_EQ(zero.value("id").toString().size(), 26);
    EXPECT_NE(qmMoneyMoneyRecords({ transactions[3] })[0].toMap().value("id"), zero.value("id"));
}

// The exact amount reaches the document through the reader.
TEST_F(PasteboardReader, MoneyMoneyAmountIsExactInTheDocument)
{
    const QVariantList records = qmMoneyMoneyRecords({ QVariantMap { { "amount", 1234567.89 } } });
    DocumentSchema *doc = newReceipt();
    qmApplyDocumentJSON(*doc, records[0].toMap(), {});
    EXPECT_EQ(doc->gross()->toString(), "1234567.89");
    EXPECT_TRUE(doc->credit());
}

} // namespace
