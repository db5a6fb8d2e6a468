/*
 * Builds a small two-device library with fixed content and writes it to a folder through the
 * library's own storage, asset and transaction writers. clients() is the single description of
 * that content: write() turns it into files, and the tests call it again to know what the files
 * must hold. It uses fixed ids and times, so each call gives the same assets and changes. Assets
 * are referred to by URLs worked out from content and position, so the order of an asset list
 * decides its numbers. In write() each client's log is a hash chain that begins at the checksum of
 * the info file.
 */
#include "LibraryFixture.h"

#include "assets/AssetInfo.h"
#include "assets/QmAssetLibrary.h"
#include "foundation/Decimal.h"
#include "foundation/QmCrypto.h"
#include "foundation/QmDates.h"
#include "foundation/QmUID.h"
#include "storage/QmStorage.h"
#include "storage/SyncInfoFile.h"
#include "sync/SyncTransaction.h"

#include <QDir>

namespace libraryfixture
{

namespace
{

// The device that stores the fixture's assets: numbers from 0 in its own client folder.
class FixtureAssets : public QmAssetLibrary
{
public:
    FixtureAssets(std::shared_ptr<QmStorage> storage, QUrl url, QString clientId)
        : m_storage(std::move(storage))
        , m_url(std::move(url))
        , m_clientId(std::move(clientId))
    {
    }
    QUrl fileURL() const override { return m_url; }
    std::shared_ptr<QmStorage> storage() const override { return m_storage; }
    std::optional<QString> syncWorkspaceId() const override { return kWorkspaceId; }
    // Hands out the current number and then steps the counter, so the first asset gets 0. The
    // numbers match assetUrl() only while assets are stored in list order by a fresh instance per
    // client.
    std::optional<QmAssetNumber> takeLocalAssetNumber() override
    {
        return QmAssetNumber { m_clientId, m_next++ };
    }

private:
    std::shared_ptr<QmStorage> m_storage;
    QUrl m_url;
    QString m_clientId;
    qint64 m_next = 0;
};

// The fields come in by value and the three underscore keys are inserted last, so a caller's own
// "_id", "_type" or "_v" would be overwritten.
QVariantMap change(const QString &id, const QString &type, qint64 version, QVariantMap fields)
{
    fields.insert(QStringLiteral("_id"), id);
    fields.insert(QStringLiteral("_type"), type);
    fields.insert(QStringLiteral("_v"), version);
    return fields;
}


// The position in this list is the asset number: 0 is the PDF, 1 the scanned text, 2 the XML. New
// assets belong at the end, or the numbers in existing URLs shift. The slash, the spaces and the
// percent sign in the names have to survive the trip through an asset URL.
QList<Asset> assetsOfA()
{
    return {
        { QByteArrayLiteral("%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n2 0 "
                            "obj<</Type/Pages/Kids[]/Count 0>>endobj\n"
                            "trailer<</Root 1 0 R>>\n%%EOF\n"),
            QStringLiteral("Invoice 2026-001.pdf"), QStringLiteral("application/pdf") },
        { QByteArrayLiteral("ACME GmbH\nInvoice 2026-001\nTotal EUR 119,00\nMüller & Söhne\n"),
            QStringLiteral("scan/original.txt"), QStringLiteral("text/plain") },
        { QByteArrayLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Invoice><ID>2026-002</ID><Total "
                            "currency=\"EUR\">59.50"
                            "</Total></Invoice>\n"),
            QStringLiteral("e-invoice 100%.xml"), QStringLiteral("application/xml") },
    };
}

// Numbering starts at 0 again, because numbers count per client. The umlaut in the second name
// covers non-ASCII text in asset URLs.
QList<Asset> assetsOfB()
{
    return {
        { QByteArrayLiteral("%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n2 0 "
                            "obj<</Type/Pages/Kids[]/Count 0>>endobj\n"
                            "trailer<</Root 1 0 R>>\n% Kassenbon\n%%EOF\n"),
            QStringLiteral("Kassenbon 2026-01-20.pdf"), QStringLiteral("application/pdf") },
        { QByteArrayLiteral("Datum;Betrag;Zweck\n20.01.2026;-12,50;Bäckerei Kassenbon\n"),
            QStringLiteral("Überweisung Jan.csv"), QStringLiteral("text/csv") },
    };
}

// Any id other than client A's gets B's list, so a third client would need its own case here.
QList<Asset> assetsOf(const QString &clientId)
{
    return clientId == kClientId ? assetsOfA() : assetsOfB();
}

} // namespace

// Computes the URL from the content alone, without storing anything, so a transaction can name an
// asset before write() has stored it. The index must lie within the client's list: 0 to 2 for A, 0
// to 1 for B.
QString assetUrl(const QString &clientId, int i)
{
    const Asset a = assetsOf(clientId).at(i);
    return AssetContent::fromData(a.bytes, a.type, a.name).assetUrl(clientId, i);
}

QList<Client> clients()
{
    const qint64 invoiceDay = qmDays(QDate(2026, 1, 15));
    const qint64 receiptDay = qmDays(QDate(2026, 1, 20));
    // Client A: the first device. Its third transaction lists the document before the tag it uses
    // (readers apply documents last) and retitles the e-invoice at the version B uses too.
    Client a { kClientId, kDeviceId, assetsOfA(), {} };
    // Record versions run on across transactions and clients: the invoice has versions 1 to 3 here
    // and gets version 4 from B. Later changes carry just the fields they set, as version 2 does
    // with "star". The tax of 19.00 is the 19 percent contained in the gross 119.00.
    a.transactions = {
        { { change(kCategory, QStringLiteral("category"), 1,
                { { QStringLiteral("title"), QStringLiteral("Office") } }),
              change(kContact, QStringLiteral("contact"), 1,
                  { { QStringLiteral("title"), QStringLiteral("ACME GmbH") },
                      { QStringLiteral("category"), kCategory } }),
              change(kInvoice, QStringLiteral("doc"), 1,
                  { { QStringLiteral("title"), QStringLiteral("Invoice 2026-001") },
                      { QStringLiteral("contact"), kContact }, { QStringLiteral("category"), kCategory },
                      { QStringLiteral("gross"), QVariant::fromValue(Decimal::fromUtf8("119.00")) },
                      { QStringLiteral("currency"), QStringLiteral("EUR") },
                      { QStringLiteral("date"), invoiceDay }, { QStringLiteral("asset"), assetUrl(kClientId, 0) },
                      { QStringLiteral("assetOriginal"), assetUrl(kClientId, 1) } }) },
            kCreateDate + 60 },
        { { change(kEInvoice, QStringLiteral("doc"), 1,
                { { QStringLiteral("title"), QStringLiteral("E-Invoice 2026-002") },
                    { QStringLiteral("contact"), kContact },
                    { QStringLiteral("gross"), QVariant::fromValue(Decimal::fromUtf8("59.50")) },
                    { QStringLiteral("currency"), QStringLiteral("EUR") },
                    { QStringLiteral("date"), invoiceDay + 3 },
                    { QStringLiteral("assetOriginal"), assetUrl(kClientId, 2) } }),
              change(kInvoice, QStringLiteral("doc"), 2, { { QStringLiteral("star"), true } }) },
            kCreateDate + 120 },
        { { change(kInvoice, QStringLiteral("doc"), 3,
                { { QStringLiteral("tags"), QVariantMap { { kTag, true } } },
                    { QStringLiteral("taxDetails"),
                        QVariantMap { { QStringLiteral("19"), QVariant::fromValue(Decimal::fromUtf8("19.00")) } } },
                    { QStringLiteral("paymentDate"), receiptDay },
                    { QStringLiteral("notes"), QStringLiteral("paid by transfer") } }),
              change(kTag, QStringLiteral("tag"), 1, { { QStringLiteral("title"), QStringLiteral("Project Alpha") } }),
              change(kEInvoice, QStringLiteral("doc"), 2,
                  { { QStringLiteral("title"), QStringLiteral("E-Invoice 2026-002 (A)") } }) },
            kCreateDate + 180 },
    };
    // Client B: a second device. It stores two assets of its own, sends an amount as text, a tax
    // value with a document that refers to it, the older writers' "ibanString", a null Boolean
    // (not applied) and the same e-invoice version as A (A's client id sorts first and wins).
    Client b { kClientIdB, kDeviceIdB, assetsOfB(), {} };
    // These times start an hour after the library's creation, behind all of A's. The receipt's tax
    // fits its gross: 12.50 with 7 percent included holds 12.50 * 7 / 107, rounded to 0.82.
    b.transactions = {
        { { change(kReceipt, QStringLiteral("doc"), 1,
              { { QStringLiteral("title"), QStringLiteral("Kassenbon Bäckerei") },
                  { QStringLiteral("contact"), kContact }, { QStringLiteral("gross"), QStringLiteral("12.50") },
                  { QStringLiteral("currency"), QStringLiteral("EUR") }, { QStringLiteral("date"), receiptDay },
                  { QStringLiteral("credit"), false }, { QStringLiteral("asset"), assetUrl(kClientIdB, 0) } }) },
            kCreateDate + 3600 },
        { { change(kTaxValue, QStringLiteral("taxvalue"), 1,
                { { QStringLiteral("percent"), qint64(7) },
                    { QStringLiteral("amount"), QVariant::fromValue(Decimal::fromUtf8("0.82")) } }),
              change(kReceipt, QStringLiteral("doc"), 2,
                  { { QStringLiteral("taxValues"), QVariantMap { { kTaxValue, true } } },
                      { QStringLiteral("assetOriginal"), assetUrl(kClientIdB, 1) } }),
              change(kContact, QStringLiteral("contact"), 2,
                  { { QStringLiteral("ibanString"), QStringLiteral("DE89370400440532013000") } }) },
            kCreateDate + 3660 },
        { { change(kEInvoice, QStringLiteral("doc"), 2,
                { { QStringLiteral("title"), QStringLiteral("E-Invoice 2026-002 (B)") } }),
              change(kInvoice, QStringLiteral("doc"), 4,
                  { { QStringLiteral("star"), QVariant::fromValue(nullptr) } }) },
            kCreateDate + 3720 },
    };
    return { a, b };
}

// Leaves the encryption unset, so write() can add it and a test can compare an encrypted library's
// info after removing that block.
SyncInfoFile expectedInfo()
{
    SyncInfoFile info;
    info.apiVersion = SyncInfoFile::kCurrentApiVersion;
    info.createClientId = kClientId;
    info.createDate = kCreateDate;
    info.createDeviceId = kDeviceId;
    info.workspaceId = kWorkspaceId;
    return info;
}

// The order matters: the info file comes first because its checksum starts every log, and a
// client's assets come before the transactions that refer to them. Without a password the same
// steps give the plain library.
void write(const QString &folder, const std::optional<QString> &password)
{
    QDir().mkpath(folder);
    const QUrl url = QUrl::fromLocalFile(folder + QLatin1Char('/'));
    auto storage = std::make_shared<QmStorageSystem>(url);
    // The encryption block must be in place before the info file is written, since the checksum
    // that starts the logs is taken from that write.
    SyncInfoFile info = expectedInfo();
    if (password)
        info.encryption = storage->createEncryptionInfo(*password);
    QString previous = storage->writeInfoFile(info);
    storage->writeReadme();

    // Kept apart from the running value, because both clients start their chain here and not at
    // the end of the other's log.
    const QString checksum = previous;
    for (const Client &client : clients()) {
        // A new instance for each client starts its asset numbers at 0 again.
        FixtureAssets store(storage, url, client.clientId);
        for (const Asset &a : client.assets)
            (void)store.qmAssetStoreInLibrary(a.bytes, a.name, a.type);
        previous = checksum;
        for (qsizetype i = 0; i < client.transactions.size(); ++i) {
            const Transaction &tx = client.transactions[i];
            // Just the first transaction of a log names the device; later ones pass no value for
            // it.
            const bool first = i == 0;
            const QByteArray raw = writeRawTransaction(tx.changes, tx.timestamp, previous,
                first ? std::optional(client.deviceId) : std::nullopt,
                first ? std::optional(QStringLiteral("bv")) : std::nullopt);
            // Sealing comes before hashing: the next transaction refers to the bytes as they lie
            // on disk, so a reader can check the chain without the password. The encrypted library
            // therefore has other chain values than the plain one.
            const QByteArray stored = storage->seal(raw);
            storage->qmWriteNew(
                storage->numberedPath(QStringLiteral("transactions"), client.clientId, i), stored);
            previous = qmHashString(stored);
        }
    }
}

} // namespace libraryfixture
