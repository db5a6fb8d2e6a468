/*
 * Checks the two checked-in fixture folders against the content that clients() rebuilds in memory.
 * The first tests compare files, headers and hash chains, then the encrypted folder with the plain
 * one, both whole and opened in small pieces. The last test copies each folder, opens it on a
 * simulated device and compares the merged records and the asset bytes. A change to clients() or
 * to a writer's output therefore needs both folders written again. The tests read the checked-in
 * folders and write just to temporary ones.
 */
#include "LibraryFixture.h"

#include "AssetTestLibrary.h"
#include "SyncHarness.h"

#include "assets/AssetInfo.h"
#include "assets/QmAssetLibrary.h"
#include "foundation/Decimal.h"
#include "foundation/QmCrypto.h"
#include "foundation/QmDates.h"
#include "foundation/QmJSON.h"
#include "foundation/QmFiles.h"
#include "storage/QmStorage.h"
#include "storage/SyncInfoFile.h"
#include "sync/SyncTransaction.h"

#include <QDirIterator>
#include <QFile>

#include <gtest/gtest.h>

using namespace libraryfixture;

namespace
{

const QString kPlain = QStringLiteral("library-plain");
const QString kEncrypted = QStringLiteral("library-encrypted");

QUrl fixtureUrl(const QString &name)
{
    return QUrl::fromLocalFile(testsupport::fixturePath(name) + "/");
}

// An unreadable file gives the text "<missing>" instead of empty bytes, so a comparison fails with
// a visible reason and can't be mistaken for an empty file.
QByteArray bytesAt(const QString &library, const QString &relative)
{
    QFile f(testsupport::fixturePath(library + "/" + relative));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Lists what is really there, hidden files included, so a stray file fails the comparison just as
// an absent one does.
QStringList numberedFiles(const QString &library)
{
    QStringList files;
    for (const QString area : { "assets", "transactions" }) {
        // Cutting off the root's length leaves a path such as "/<client>/1/0.dat", and the area in
        // front makes it relative to the library.
        const QString root = testsupport::fixturePath(library + "/" + area);
        QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            files << area + it.next().mid(root.size());
    }
    // QDirIterator promises no order, so both this list and the expected one are sorted before
    // they are compared.
    files.sort();
    return files;
}

// Gives 11 paths for the present content: three assets and three transactions of A, two assets and
// three transactions of B. The fixed folder "1" fits these low numbers.
QStringList expectedFiles()
{
    QStringList files;
    for (const Client &client : clients()) {
        for (int i = 0; i < client.assets.size(); ++i)
            files << QStringLiteral("assets/%1/1/%2.dat").arg(client.clientId).arg(i);
        for (int i = 0; i < client.transactions.size(); ++i)
            files << QStringLiteral("transactions/%1/1/%2.dat").arg(client.clientId).arg(i);
    }
    files.sort();
    return files;
}

// Drops the key "b", so a fixture written earlier still matches when the current writer puts
// another value there. All other header keys stay in the comparison.
QVariantMap headerWithoutBuild(const SyncTransactionHeader &header)
{
    QVariantMap map = header.toVariant();
    map.remove("b");
    return map;
}

// The header is the first line and the body is all that follows it. Without a newline indexOf
// gives -1, so mid(0) returns the whole input and a "<missing>" marker stays visible.
QByteArray body(const QByteArray &transaction)
{
    return transaction.mid(transaction.indexOf('\n') + 1);
}

// The source path must have no trailing slash, because the rest after its length is appended to
// the target as it is. Folders arise from the files in them, so empty ones are not copied.
// ASSERT_TRUE needs a void function and ends just this function, not the calling test.
void copyFolder(const QString &from, const QString &to)
{
    QDirIterator it(from, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString source = it.next();
        const QString target = to + source.mid(from.size());
        QDir().mkpath(QFileInfo(target).path());
        ASSERT_TRUE(QFile::copy(source, target)) << target.toStdString();
    }
}

// The asset side of a simulated device, as the library document provides it.
class DeviceAssets : public QmAssetLibrary
{
public:
    // Keeps a reference, so the device must outlive this object.
    explicit DeviceAssets(SimDevice &device)
        : m_device(device)
    {
    }
    QUrl fileURL() const override { return m_device.library()->fileURL(); }
    std::shared_ptr<QmStorage> storage() const override { return m_device.library()->storage(); }
    std::optional<QString> syncWorkspaceId() const override
    {
        return m_device.manager() ? std::optional(m_device.manager()->config().workspaceId) : std::nullopt;
    }
    // The number is read and the counter raised inside one mutateStatus call, so the device's own
    // status moves on with each number taken. Without a manager there is no client id to number
    // under, and the result is empty.
    std::optional<QmAssetNumber> takeLocalAssetNumber() override
    {
        if (!m_device.manager())
            return std::nullopt;
        return m_device.manager()->mutateStatus([](SyncStatus &s) {
            return QmAssetNumber { s.localClientId, s.localAssetIndex++ };
        });
    }

private:
    SimDevice &m_device;
};

} // namespace

// Assets and info are compared byte for byte. Transactions are compared in two halves, because one
// header key may differ from what the writer gives today.
TEST(LibraryFixture, PlainReadsBackByteForByte)
{
    const QByteArray info = bytesAt(kPlain, "info.json");
    EXPECT_EQ(info, expectedInfo().encode());
    EXPECT_EQ(bytesAt(kPlain, ".info.json"), info);
    EXPECT_EQ(bytesAt(kPlain, "⚠️ README.txt"), qmLibraryReadmeText().toUtf8());
    EXPECT_EQ(numberedFiles(kPlain), expectedFiles());

    // The loop below would pass without checking anything if the list were empty, so the counts
    // are fixed first.
    ASSERT_EQ(clients().size(), 2);
    for (const Client &client : clients()) {
        SCOPED_TRACE(client.clientId.toStdString());
        EXPECT_EQ(client.transactions.size(), 3);
        EXPECT_FALSE(client.assets.isEmpty());
        for (int i = 0; i < client.assets.size(); ++i) {
            EXPECT_EQ(bytesAt(kPlain, QStringLiteral("assets/%1/1/%2.dat").arg(client.clientId).arg(i)),
                client.assets[i].bytes)
                << i;
            // Takes the URL apart again: the name must come back unchanged, special characters
            // included, and the checksum must fit the bytes.
            const auto parsed = assetInfoFromAssetUrl(assetUrl(client.clientId, i));
            ASSERT_TRUE(parsed.has_value());
            EXPECT_EQ(parsed->name, client.assets[i].name);
            EXPECT_TRUE(assetChecksumMatches(client.assets[i].bytes, parsed->checksum));
        }
        // Every client's log starts at the library checksum and chains its own stored files.
        QString previous = qmHashString(info);
        for (int i = 0; i < client.transactions.size(); ++i) {
            SCOPED_TRACE(i);
            const Transaction &tx = client.transactions[i];
            const QByteArray stored = bytesAt(
                kPlain, QStringLiteral("transactions/%1/1/%2.dat").arg(client.clientId).arg(i));
            const auto parsed = parseTransaction(stored, false);
            // Writes the same transaction again with the current writer, using the chain value
            // from the files on disk, so the two differ at most in the header.
            const QByteArray expected = writeRawTransaction(tx.changes, tx.timestamp, previous,
                i == 0 ? std::optional(client.deviceId) : std::nullopt,
                i == 0 ? std::optional(QStringLiteral("bv")) : std::nullopt);
            EXPECT_EQ(body(stored), body(expected));
            EXPECT_EQ(headerWithoutBuild(parsed.header),
                headerWithoutBuild(parseTransaction(expected, false).header));
            // An absent link reads as an empty string, which equals no hash, so it fails here.
            EXPECT_EQ(parsed.header.p.value_or(QString()), previous);
            // Hashes the stored file and not the rewritten one: the two may differ in the header,
            // and the next file is linked to what is on disk.
            previous = qmHashString(stored);
        }
    }
}

// Works without fixed ciphertext: it opens each sealed file and compares the result with the plain
// folder, so the encrypted folder may be written again with other sealed bytes.
TEST(LibraryFixture, EncryptedUnlocksAndHoldsThePlainContent)
{
    QmStorageSystem storage(fixtureUrl(kEncrypted));
    // The info file can be read before unlocking, since it carries the data needed to unlock the
    // rest.
    const SyncInfoFile info = storage.readInfoFile();
    ASSERT_TRUE(info.encryption.has_value());
    EXPECT_EQ(info.encryption->kdfIterations.value_or(0), 100000);
    SyncInfoFile withoutEncryption = info;
    withoutEncryption.encryption.reset();
    EXPECT_EQ(withoutEncryption, expectedInfo());
    EXPECT_EQ(bytesAt(kEncrypted, ".info.json"), bytesAt(kEncrypted, "info.json"));
    EXPECT_EQ(numberedFiles(kEncrypted), expectedFiles());

    // A wrong password has to leave the storage locked, with no key set, before the right one is
    // tried on the same object.
    EXPECT_FALSE(storage.tryUnlock(QStringLiteral("wrong password"), *info.encryption));
    EXPECT_TRUE(storage.encryptionKey().isEmpty());
    ASSERT_TRUE(storage.tryUnlock(kPassword, *info.encryption));

    for (const Client &client : clients()) {
        SCOPED_TRACE(client.clientId.toStdString());
        for (int i = 0; i < client.assets.size(); ++i) {
            const QString path = QStringLiteral("assets/%1/1/%2.dat").arg(client.clientId).arg(i);
            const QByteArray sealed = bytesAt(kEncrypted, path);
            // Sealing adds 28 bytes whatever the content's length, and the transactions below show
            // the same difference.
            EXPECT_EQ(sealed.size(), client.assets[i].bytes.size() + 28);
            EXPECT_EQ(storage.open(sealed), bytesAt(kPlain, path)) << i;
        }
        QString previous = storage.libraryChecksum().value();
        for (int i = 0; i < client.transactions.size(); ++i) {
            SCOPED_TRACE(i);
            const QString path = QStringLiteral("transactions/%1/1/%2.dat").arg(client.clientId).arg(i);
            const QByteArray plain = bytesAt(kPlain, path);
            // Gives a pair: the opened bytes first, and second the value that the next transaction
            // must carry as its link.
            const auto tx = storage.readTransactionFile(client.clientId, i).value();
            EXPECT_EQ(tx.first.size() + 28, bytesAt(kEncrypted, path).size());
            EXPECT_EQ(body(tx.first), body(plain));
            auto header = parseTransaction(tx.first, false).header;
            auto plainHeader = parseTransaction(plain, false).header;
            EXPECT_EQ(header.p.value_or(QString()), previous); // chained to the stored (sealed) bytes
            // The links hash stored bytes, which differ between the sealed and the plain folder,
            // so they are taken out on both sides. The key "b" stays in this time, so both folders
            // have to agree on it.
            header.p.reset();
            plainHeader.p.reset();
            EXPECT_EQ(header.toVariant(), plainHeader.toVariant());
            previous = tx.second;
        }
    }
}

// The stored assets, sealed whole, open in pieces into the plain fixture's bytes.
TEST(LibraryFixture, EncryptedAssetsOpenInPieces)
{
    QmStorageSystem storage(fixtureUrl(kEncrypted));
    ASSERT_TRUE(storage.tryUnlock(kPassword, *storage.readInfoFile().encryption));
    testsupport::TempFolder out;
    // The piece size is a static setting shared by all storages. The destructor sets it to 4 MiB
    // again even when an ASSERT leaves the test early, so later tests don't run with 7-byte
    // pieces. Every fixture asset is longer than 7 bytes and so spans several pieces.
    struct SmallPieces {
        SmallPieces() { QmStorage::setStreamChunkBytes(7); }
        ~SmallPieces() { QmStorage::setStreamChunkBytes(4 * 1024 * 1024); }
    } pieces;
    for (const Client &client : clients())
        for (int i = 0; i < client.assets.size(); ++i) {
            const QString path = QStringLiteral("assets/%1/1/%2.dat").arg(client.clientId).arg(i);
            const QByteArray plain = bytesAt(kPlain, path);
            // Both clients number from 0, so the client id is part of the name to keep their files
            // apart.
            const QString target = out.filePath(QStringLiteral("%1-%2").arg(client.clientId).arg(i));
            storage.openFileTo(
                testsupport::fixturePath(kEncrypted + "/" + path), target, qmHashString(plain));
            QFile opened(target);
            ASSERT_TRUE(opened.open(QIODevice::ReadOnly));
            EXPECT_EQ(opened.readAll(), plain) << path.toStdString();
        }
}

// Both fixtures open on a device like any library and give the same records and asset bytes.
TEST(LibraryFixture, OpensOnADevice)
{
    // Holds the records of the plain round, which the encrypted round must equal.
    QMap<QString, QVariantMap> first;
    for (const QString &name : { kPlain, kEncrypted }) {
        SCOPED_TRACE(name.toStdString());
        testsupport::TempFolder tmp;
        const QString path = tmp.filePath("Library.belvora");
        // The device works on a copy, because this test stores a new asset in the library and the
        // checked-in folder must not change.
        copyFolder(testsupport::fixturePath(name), path);
        auto device = SimDevice::make("fixture", QUrl::fromLocalFile(path + "/"), tmp.filePath("support"));
        const bool encrypted = name == kEncrypted;
        if (encrypted) {
            // The refused attempt comes first on purpose: the same device must still open with the
            // right password afterwards.
            EXPECT_FALSE(device->open(QStringLiteral("wrong")));
        }
        ASSERT_TRUE(device->open(encrypted ? std::optional(kPassword) : std::nullopt));
        QMap<QString, QVariantMap> records;
        const auto snapshot = device->snapshot();
        for (const QString &uid : { kCategory, kContact, kInvoice, kEInvoice, kTag, kReceipt }) {
            ASSERT_TRUE(snapshot.contains(uid)) << uid.toStdString();
            records.insert(uid, snapshot.value(uid));
        }
        EXPECT_FALSE(snapshot.contains(kTaxValue)); // a tax value feeds documents, it is no record
        const QVariantMap invoice = records.value(kInvoice), einvoice = records.value(kEInvoice),
                          receipt = records.value(kReceipt);
        EXPECT_EQ(invoice.value("title").toString(), QStringLiteral("Invoice 2026-001"));
        EXPECT_EQ(invoice.value("asset").toString(), assetUrl(kClientId, 0));
        EXPECT_TRUE(invoice.value("star").toBool()); // B's null is not applied to a Boolean
        EXPECT_EQ(invoice.value("notes").toString(), QStringLiteral("paid by transfer"));
        // The transaction carries a day number while the record gives a date and time, so both
        // sides are turned into day numbers before they are compared.
        EXPECT_EQ(qmDays(invoice.value("paymentDate").toDateTime()), qmDays(QDate(2026, 1, 20)));
        EXPECT_EQ(qmDays(invoice.value("date").toDateTime()), qmDays(QDate(2026, 1, 15)));
        EXPECT_EQ(qmJSONParse(invoice.value("tagsJson").toString().toUtf8()).toMap(),
            (QVariantMap { { kTag, true } }));
        EXPECT_EQ(qmJSONDecimal(qmJSONParse(invoice.value("taxDetailsJson").toString().toUtf8()).toMap().value("19")),
            Decimal::fromUtf8("19"));
        EXPECT_EQ(records.value(kTag).value("title").toString(), QStringLiteral("Project Alpha"));
        // Same version from both clients: the client id that sorts first wins, whatever the order read.
        EXPECT_EQ(einvoice.value("title").toString(), QStringLiteral("E-Invoice 2026-002 (A)"));
        EXPECT_EQ(Decimal::fromString(einvoice.value("gross").toString()), Decimal::fromUtf8("59.50"));
        EXPECT_EQ(records.value(kContact).value("iban").toString(), QStringLiteral("DE89370400440532013000"));
        // B's version 2 of the contact carries just the IBAN, so the title from A's version 1 must
        // remain: changes merge field by field.
        EXPECT_EQ(records.value(kContact).value("title").toString(), QStringLiteral("ACME GmbH"));
        // This amount was sent as text and must read like those sent as decimals.
        EXPECT_EQ(Decimal::fromString(receipt.value("gross").toString()), Decimal::fromUtf8("12.50"));
        EXPECT_EQ(receipt.value("asset").toString(), assetUrl(kClientIdB, 0));
        EXPECT_EQ(receipt.value("assetOriginal").toString(), assetUrl(kClientIdB, 1));
        // The amount comes from the separate tax value record, which the receipt names by id, and
        // ends up under its percentage: 7 gives 0.82.
        EXPECT_EQ(qmJSONDecimal(qmJSONParse(receipt.value("taxDetailsJson").toString().toUtf8()).toMap().value("7")),
            Decimal::fromUtf8("0.82"));
        if (first.isEmpty())
            first = records;
        else
            EXPECT_EQ(records, first);

        auto assetSide = std::make_shared<DeviceAssets>(*device);
        for (const Client &client : clients())
            for (int i = 0; i < client.assets.size(); ++i)
                EXPECT_EQ(assetSide->qmAssetDataForUrl(assetUrl(client.clientId, i)).value_or(QByteArray()),
                    client.assets[i].bytes)
                    << client.clientId.toStdString() << " " << i;
        // A new asset of this device goes to its own client folder, sealed like the library.
        const QString url = assetSide->qmAssetStoreInLibrary("new", "n.pdf", "application/pdf");
        const auto info = assetInfoFromAssetUrl(url).value();
        EXPECT_EQ(info.clientId, device->clientId());
        EXPECT_NE(info.clientId, kClientId);
        EXPECT_NE(info.clientId, kClientIdB);
        // With the cache emptied, the next read has to come from the stored file, so it also
        // proves that the file can be opened again.
        assetSide->assetCache().removeAll();
        EXPECT_EQ(assetSide->qmAssetDataForUrl(url).value_or(QByteArray()), QByteArray("new"));
        const QString file = assetSide->assetFilePath(info).value();
        // "new" has 3 bytes, so the file has 3 in the plain library and 31 in the encrypted one.
        EXPECT_EQ(QFileInfo(file).size(), encrypted ? 3 + 28 : 3);
        // Released before the device closes, because it reaches the library and the storage
        // through that device.
        assetSide.reset();
        device->close();
    }
}
