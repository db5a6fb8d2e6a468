#include "LibraryFixture.h"

#include "AssetTestLibrary.h"
#include "SyncHarness.h"

#include "assets/AssetInfo.h"
#include "assets/QmAssetLibrary.h"
#include "foundation/Decimal.h"
#include "foundation/QmCrypto.h"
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

QByteArray bytesAt(const QString &library, const QString &relative)
{
    QFile f(testsupport::fixturePath(library + "/" + relative));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

QStringList numberedFiles(const QString &library)
{
    QStringList files;
    for (const QString area : { "assets", "transactions" }) {
        const QString root = testsupport::fixturePath(library + "/" + area);
        QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            files << area + it.next().mid(root.size());
    }
    files.sort();
    return files;
}

QStringList expectedFiles()
{
    QStringList files;
    for (int i = 0; i < assets().size(); ++i)
        files << QStringLiteral("assets/%1/1/%2.dat").arg(kClientId).arg(i);
    for (int i = 0; i < transactions().size(); ++i)
        files << QStringLiteral("transactions/%1/1/%2.dat").arg(kClientId).arg(i);
    files.sort();
    return files;
}

QVariantMap headerWithoutBuild(const SyncTransactionHeader &header)
{
    QVariantMap map = header.toVariant();
    map.remove("b");
    return map;
}

QByteArray body(const QByteArray &transaction)
{
    return transaction.mid(transaction.indexOf('\n') + 1);
}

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

// Rewrites the checked-in fixture with the current writers: BELVORA_WRITE_FIXTURES=1.
TEST(LibraryFixture, Regenerate)
{
    if (qEnvironmentVariableIsEmpty("BELVORA_WRITE_FIXTURES"))
        GTEST_SKIP() << "set BELVORA_WRITE_FIXTURES=1 to rewrite tests/fixtures/library-*";
    for (const QString &name : { kPlain, kEncrypted }) {
        const QString folder = testsupport::fixturePath(name);
        for (const QString &entry : { "assets", "transactions" })
            QDir(folder + "/" + entry).removeRecursively();
        for (const QString &entry : { "info.json", ".info.json", "⚠️ README.txt" })
            QFile::remove(folder + "/" + entry);
        write(folder, name == kEncrypted ? std::optional(kPassword) : std::nullopt);
    }
}

TEST(LibraryFixture, PlainReadsBackByteForByte)
{
    const QByteArray info = bytesAt(kPlain, "info.json");
    EXPECT_EQ(info, expectedInfo().encode());
    EXPECT_EQ(bytesAt(kPlain, ".info.json"), info);
    EXPECT_EQ(bytesAt(kPlain, "⚠️ README.txt"), qmLibraryReadmeText().toUtf8());
    EXPECT_EQ(numberedFiles(kPlain), expectedFiles());

    for (int i = 0; i < assets().size(); ++i) {
        EXPECT_EQ(
            bytesAt(kPlain, QStringLiteral("assets/%1/1/%2.dat").arg(kClientId).arg(i)), assets()[i].bytes)
            << i;
        EXPECT_TRUE(assetChecksumMatches(assets()[i].bytes, assetInfoFromAssetUrl(assetUrl(i))->checksum));
    }
    QString previous = qmHashString(info);
    const auto txs = transactions();
    for (int i = 0; i < txs.size(); ++i) {
        SCOPED_TRACE(i);
        const QByteArray stored
            = bytesAt(kPlain, QStringLiteral("transactions/%1/1/%2.dat").arg(kClientId).arg(i));
        const auto parsed = parseTransaction(stored, false);
        const QByteArray expected = writeRawTransaction(txs[i].changes, txs[i].timestamp, previous,
            i == 0 ? std::optional(kDeviceId) : std::nullopt,
            i == 0 ? std::optional(QStringLiteral("bv")) : std::nullopt);
        EXPECT_EQ(body(stored), body(expected));
        EXPECT_EQ(
            headerWithoutBuild(parsed.header), headerWithoutBuild(parseTransaction(expected, false).header));
        EXPECT_EQ(parsed.header.p.value_or(QString()), previous);
        previous = qmHashString(stored);
    }
}

TEST(LibraryFixture, EncryptedUnlocksAndHoldsThePlainContent)
{
    QmStorageSystem storage(fixtureUrl(kEncrypted));
    const SyncInfoFile info = storage.readInfoFile();
    ASSERT_TRUE(info.encryption.has_value());
    EXPECT_EQ(info.encryption->kdfIterations.value_or(0), 100000);
    SyncInfoFile withoutEncryption = info;
    withoutEncryption.encryption.reset();
    EXPECT_EQ(withoutEncryption, expectedInfo());
    EXPECT_EQ(bytesAt(kEncrypted, ".info.json"), bytesAt(kEncrypted, "info.json"));
    EXPECT_EQ(numberedFiles(kEncrypted), expectedFiles());

    EXPECT_FALSE(storage.tryUnlock(QStringLiteral("wrong password"), *info.encryption));
    EXPECT_TRUE(storage.encryptionKey().isEmpty());
    ASSERT_TRUE(storage.tryUnlock(kPassword, *info.encryption));

    for (int i = 0; i < assets().size(); ++i) {
        const QString path = QStringLiteral("assets/%1/1/%2.dat").arg(kClientId).arg(i);
        const QByteArray sealed = bytesAt(kEncrypted, path);
        EXPECT_EQ(sealed.size(), assets()[i].bytes.size() + 28);
        EXPECT_EQ(storage.open(sealed), bytesAt(kPlain, path)) << i;
    }
    QString previous = storage.libraryChecksum().value();
    for (int i = 0; i < transactions().size(); ++i) {
        SCOPED_TRACE(i);
        const QString path = QStringLiteral("transactions/%1/1/%2.dat").arg(kClientId).arg(i);
        const QByteArray plain = bytesAt(kPlain, path);
        const auto tx = storage.readTransactionFile(kClientId, i).value();
        EXPECT_EQ(tx.first.size() + 28, bytesAt(kEncrypted, path).size());
        EXPECT_EQ(body(tx.first), body(plain));
        auto header = parseTransaction(tx.first, false).header;
        auto plainHeader = parseTransaction(plain, false).header;
        EXPECT_EQ(header.p.value_or(QString()), previous); // chained to the stored (sealed) bytes
        header.p.reset();
        plainHeader.p.reset();
        EXPECT_EQ(header.toVariant(), plainHeader.toVariant());
        previous = tx.second;
    }
}

// Both fixtures open on a device like any library and give the same records and asset bytes.
TEST(LibraryFixture, OpensOnADevice)
{
    QMap<QString, QVariantMap> first;
    for (const QString &name : { kPlain, kEncrypted }) {
        SCOPED_TRACE(name.toStdString());
        testsupport::TempFolder tmp;
        const QString path = tmp.filePath("Library.belvora");
        copyFolder(testsupport::fixturePath(name), path);
        auto device = SimDevice::make("fixture", QUrl::fromLocalFile(path + "/"), tmp.filePath("support"));
        const bool encrypted = name == kEncrypted;
        if (encrypted)
            EXPECT_FALSE(device->open(QStringLiteral("wrong")));
        ASSERT_TRUE(device->open(encrypted ? std::optional(kPassword) : std::nullopt));
        QMap<QString, QVariantMap> records;
        const auto snapshot = device->snapshot();
        for (const QString &uid : { kCategory, kContact, kInvoice, kEInvoice }) {
            ASSERT_TRUE(snapshot.contains(uid)) << uid.toStdString();
            records.insert(uid, snapshot.value(uid));
        }
        EXPECT_EQ(records.value(kInvoice).value("title").toString(), QStringLiteral("Invoice 2026-001"));
        EXPECT_EQ(records.value(kInvoice).value("asset").toString(), assetUrl(0));
        EXPECT_TRUE(records.value(kInvoice).value("star").toBool());
        EXPECT_EQ(Decimal::fromString(records.value(kEInvoice).value("gross").toString()),
            Decimal::fromUtf8("59.50"));
        if (first.isEmpty())
            first = records;
        else
            EXPECT_EQ(records, first);

        auto assetSide = std::make_shared<DeviceAssets>(*device);
        for (int i = 0; i < assets().size(); ++i)
            EXPECT_EQ(assetSide->qmAssetDataForUrl(assetUrl(i)).value_or(QByteArray()), assets()[i].bytes)
                << i;
        // A new asset of this device goes to its own client folder, sealed like the library.
        const QString url = assetSide->qmAssetStoreInLibrary("new", "n.pdf", "application/pdf");
        const auto info = assetInfoFromAssetUrl(url).value();
        EXPECT_EQ(info.clientId, device->clientId());
        EXPECT_NE(info.clientId, kClientId);
        assetSide->assetCache().removeAll();
        EXPECT_EQ(assetSide->qmAssetDataForUrl(url).value_or(QByteArray()), QByteArray("new"));
        const QString file = assetSide->assetFilePath(info).value();
        EXPECT_EQ(QFileInfo(file).size(), encrypted ? 3 + 28 : 3);
        assetSide.reset();
        device->close();
    }
}
