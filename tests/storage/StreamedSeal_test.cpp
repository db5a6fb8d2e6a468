#include "storage/QmStorage.h"

#include "TestSupport.h"
#include "foundation/QmCrypto.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>

#include <gtest/gtest.h>

namespace
{

constexpr qint64 kChunk = 4096;

QByteArray noise(qint64 size, quint32 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator random(seed);
    for (char &c : bytes)
        c = char(random.bounded(256));
    return bytes;
}

class StreamedSeal : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QmStorage::setStreamChunkBytes(kChunk);
        storage.setEncryptionKey(key);
    }
    void TearDown() override { QmStorage::setStreamChunkBytes(4 * 1024 * 1024); }

    // The names in the output folder: nothing but what a successful open made.
    QStringList outputNames() const
    {
        return QDir(tmp.filePath("out")).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    testsupport::TempFolder tmp;
    QByteArray key = qmRandomBytes(32);
    QmStorageSystem storage { QUrl::fromLocalFile(tmp.path()) };
};

} // namespace

// A file sealed in pieces is the form a whole seal makes (n + 28 bytes, opened by the whole open),
// and a whole seal opens in pieces, at every size around the pieces' edges.
TEST_F(StreamedSeal, PiecesAndWholeSealsOpenEachOther)
{
    QDir().mkpath(tmp.filePath("out"));
    for (const qint64 size : { qint64(0), qint64(1), kChunk - 1, kChunk, kChunk + 1, 3 * kChunk + 17 }) {
        SCOPED_TRACE(size);
        const QByteArray content = noise(size, quint32(size) + 1);
        const QString source = tmp.write(QStringLiteral("in/%1.bin").arg(size), content);
        const QString name = QStringLiteral("%1.dat").arg(size);

        const QByteArray digest = storage.writeNewFromFile({ "streamed", name }, source);
        EXPECT_EQ(digest, qmSHA256(content));
        const QByteArray stored = tmp.read("streamed/" + name);
        EXPECT_EQ(stored.size(), size + kQmSealOverhead);
        EXPECT_EQ(qmOpen(key, stored), content);
        EXPECT_EQ(storage.read({ "streamed", name }, false).value(), content);

        storage.write({ "whole", name }, content);
        const QString target = tmp.filePath("out/" + name);
        storage.openFileTo(tmp.filePath("whole/" + name), target, qmHashString(content));
        QFile opened(target);
        ASSERT_TRUE(opened.open(QIODevice::ReadOnly));
        EXPECT_EQ(opened.readAll(), content);
        EXPECT_EQ(opened.permissions() & (QFile::ReadGroup | QFile::ReadOther), 0);
    }
    EXPECT_EQ(outputNames().size(), 6) << outputNames().join(", ").toStdString();
}

// A sealed file that was altered anywhere, cut short, or sealed under another key is refused with
// the crypto error, and none of its plain bytes stay behind; a file that opens but is not what its
// checksum says is refused with its own error. An existing copy at the target stays as it was.
TEST_F(StreamedSeal, ADamagedFileLeavesNoPlainBytes)
{
    const QByteArray content = noise(3 * kChunk + 100, 7);
    storage.write({ "a.dat" }, content);
    const QByteArray good = tmp.read("a.dat");
    QDir().mkpath(tmp.filePath("out"));
    const QString target = tmp.filePath("out/a.pdf");
    struct Case {
        const char *what;
        QByteArray stored;
        QByteArray key;
        QmStorageErrorCode code;
    };
    auto flipped = [&](qsizetype at) {
        QByteArray bytes = good;
        bytes[at] = char(bytes[at] ^ 0x01);
        return bytes;
    };
    const QList<Case> cases = {
        { "nonce", flipped(3), key, QmStorageErrorCode::cryptoFailed },
        { "last piece", flipped(good.size() - 20), key, QmStorageErrorCode::cryptoFailed },
        { "middle piece", flipped(kChunk + 50), key, QmStorageErrorCode::cryptoFailed },
        { "tag", flipped(good.size() - 1), key, QmStorageErrorCode::cryptoFailed },
        { "cut short", good.left(good.size() - 1), key, QmStorageErrorCode::cryptoFailed },
        { "shorter than a seal", good.left(27), key, QmStorageErrorCode::cryptoFailed },
        { "another key", good, qmRandomBytes(32), QmStorageErrorCode::cryptoFailed },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const QString stored = tmp.write("damaged.dat", c.stored);
        QmStorageSystem reader(QUrl::fromLocalFile(tmp.path()));
        reader.setEncryptionKey(c.key);
        try {
            reader.openFileTo(stored, target, qmHashString(content));
            ADD_FAILURE() << "opened";
        } catch (const QmStorageError &e) {
            EXPECT_EQ(e.storageCode(), c.code);
            EXPECT_TRUE(e.message().contains("damaged")) << e.message().toStdString();
        }
        EXPECT_TRUE(outputNames().isEmpty()) << outputNames().join(", ").toStdString();
    }

    tmp.write("out/a.pdf", "the copy made before");
    try {
        storage.openFileTo(tmp.filePath("a.dat"), target, qmHashString("other bytes"));
        ADD_FAILURE() << "opened";
    } catch (const QmStorageError &e) {
        EXPECT_EQ(e.storageCode(), QmStorageErrorCode::checksumMismatch);
    }
    EXPECT_EQ(outputNames(), QStringList { "a.pdf" });
    EXPECT_EQ(tmp.read("out/a.pdf"), "the copy made before");
}

// Without a key both ways copy the bytes unchanged; the open still checks the checksum.
TEST_F(StreamedSeal, PlainStorageCopies)
{
    QmStorageSystem plain(QUrl::fromLocalFile(tmp.path()));
    const QByteArray content = noise(2 * kChunk + 3, 9);
    const QString source = tmp.write("in/plain.bin", content);
    EXPECT_TRUE(plain.writeNewFromFile({ "p.dat" }, source).isEmpty());
    EXPECT_EQ(tmp.read("p.dat"), content);
    QDir().mkpath(tmp.filePath("out"));
    plain.openFileTo(tmp.filePath("p.dat"), tmp.filePath("out/p.pdf"), qmHashString(content), false);
    EXPECT_EQ(tmp.read("out/p.pdf"), content);
    EXPECT_THROW(plain.openFileTo(tmp.filePath("p.dat"), tmp.filePath("out/q.pdf"), qmHashString("x")),
        QmStorageError);
    EXPECT_EQ(outputNames(), QStringList { "p.pdf" });
}
