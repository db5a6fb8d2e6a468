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
    FixtureAssets(std::shared_ptr<QmStorage> storage, QUrl url)
        : m_storage(std::move(storage))
        , m_url(std::move(url))
    {
    }
    QUrl fileURL() const override { return m_url; }
    std::shared_ptr<QmStorage> storage() const override { return m_storage; }
    std::optional<QString> syncWorkspaceId() const override { return kWorkspaceId; }
    std::optional<QmAssetNumber> takeLocalAssetNumber() override
    {
        return QmAssetNumber { kClientId, m_next++ };
    }

private:
    std::shared_ptr<QmStorage> m_storage;
    QUrl m_url;
    qint64 m_next = 0;
};

QVariantMap change(const QString &id, const QString &type, qint64 version, QVariantMap fields)
{
    fields.insert(QStringLiteral("_id"), id);
    fields.insert(QStringLiteral("_type"), type);
    fields.insert(QStringLiteral("_v"), version);
    return fields;
}

} // namespace

QList<Asset> assets()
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

QString assetUrl(int i)
{
    const Asset a = assets().at(i);
    return AssetContent::fromData(a.bytes, a.type, a.name).assetUrl(kClientId, i);
}

QList<Transaction> transactions()
{
    const qint64 invoiceDay = qmDays(QDate(2026, 1, 15));
    return {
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
                      { QStringLiteral("date"), invoiceDay }, { QStringLiteral("asset"), assetUrl(0) },
                      { QStringLiteral("assetOriginal"), assetUrl(1) } }) },
            kCreateDate + 60 },
        { { change(kEInvoice, QStringLiteral("doc"), 1,
                { { QStringLiteral("title"), QStringLiteral("E-Invoice 2026-002") },
                    { QStringLiteral("contact"), kContact },
                    { QStringLiteral("gross"), QVariant::fromValue(Decimal::fromUtf8("59.50")) },
                    { QStringLiteral("currency"), QStringLiteral("EUR") },
                    { QStringLiteral("date"), invoiceDay + 3 },
                    { QStringLiteral("assetOriginal"), assetUrl(2) } }),
              change(kInvoice, QStringLiteral("doc"), 2, { { QStringLiteral("star"), true } }) },
            kCreateDate + 120 },
    };
}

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

void write(const QString &folder, const std::optional<QString> &password)
{
    QDir().mkpath(folder);
    const QUrl url = QUrl::fromLocalFile(folder + QLatin1Char('/'));
    auto storage = std::make_shared<QmStorageSystem>(url);
    SyncInfoFile info = expectedInfo();
    if (password)
        info.encryption = storage->createEncryptionInfo(*password);
    QString previous = storage->writeInfoFile(info);
    storage->writeReadme();

    FixtureAssets store(storage, url);
    for (const Asset &a : assets())
        (void)store.qmAssetStoreInLibrary(a.bytes, a.name, a.type);

    const auto txs = transactions();
    for (qsizetype i = 0; i < txs.size(); ++i) {
        const bool first = i == 0;
        const QByteArray raw = writeRawTransaction(txs[i].changes, txs[i].timestamp, previous,
            first ? std::optional(kDeviceId) : std::nullopt,
            first ? std::optional(QStringLiteral("bv")) : std::nullopt);
        const QByteArray stored = storage->seal(raw);
        storage->qmWriteNew(storage->numberedPath(QStringLiteral("transactions"), kClientId, i), stored);
        previous = qmHashString(stored);
    }
}

} // namespace libraryfixture
