#include "storage/QmStorage.h"

#include "FaultFileSystem.h"
#include "TestSupport.h"
#include "foundation/QmCrypto.h"

#include <QDirIterator>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

using testsupport::FaultFileSystem;
using Op = FaultFileSystem::Op;
using Fault = FaultFileSystem::Fault;

namespace
{

// Every file below the folder, hidden ones (temporary files) included, with its bytes.
QMap<QString, QByteArray> contents(const QString &folder)
{
    QMap<QString, QByteArray> out;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile f(path);
        f.open(QIODevice::ReadOnly);
        out.insert(path.mid(folder.size() + 1), f.readAll());
    }
    return out;
}

FaultFileSystem::Rule once(Op op, Fault fault)
{
    auto used = std::make_shared<std::atomic<bool>>(false);
    return [=](const FaultFileSystem::Call &call) {
        return call.op == op && !used->exchange(true) ? fault : Fault::none();
    };
}

} // namespace

// A write that meets a fault leaves the old file or the new one, never a mix and no temporary
// file; it fails exactly when the new bytes are not in place.
TEST(StorageFaults, EveryFaultOfAWriteLeavesTheOldFileOrTheNewOne)
{
    struct Case {
        const char *name;
        Op op;
        Fault fault;
        bool written; // the new bytes are in place and the write reports success
    } cases[] = {
        { "short writes are continued", Op::write, Fault::of(Fault::shortWrite), true },
        { "torn write", Op::write, Fault::of(Fault::tornWrite), false },
        { "disk full on write", Op::write, Fault::failWith(ENOSPC), false },
        { "disk full on create", Op::create, Fault::failWith(ENOSPC), false },
        { "folder cannot be made", Op::makeFolders, Fault::failWith(EACCES), false },
        { "fsync fails", Op::sync, Fault::failWith(EIO), false },
        { "close fails", Op::close, Fault::failWith(EIO), false },
        { "rename fails", Op::rename, Fault::failWith(EIO), false },
        // The file is visible already; failing would make the caller write the number again.
        { "folder fsync fails", Op::syncFolder, Fault::failWith(EIO), true },
    };
    const QByteArray oldBytes(300, 'o'), newBytes(5000, 'n');
    for (const Case &c : cases) {
        for (const bool newFile : { true, false }) {
            SCOPED_TRACE(std::string(c.name) + (newFile ? " (new file)" : " (replacing)"));
            testsupport::TempFolder tmp;
            auto fs = std::make_shared<FaultFileSystem>();
            QmStorageSystem storage(QUrl::fromLocalFile(tmp.path()));
            storage.setFileSystem(fs);
            const QmStoragePath path { "transactions", "c", "1", "0.dat" };
            if (!newFile)
                storage.qmWrite(path, oldBytes);
            fs->setRule(once(c.op, c.fault));
            bool succeeded = true;
            try {
                if (newFile)
                    storage.qmWriteNew(path, newBytes);
                else
                    storage.qmWrite(path, newBytes);
            } catch (const QmStorageError &e) {
                succeeded = false;
                EXPECT_EQ(e.storageCode(), QmStorageErrorCode::writeFailed);
                if (c.fault.error == ENOSPC) {
                    // The system's own text, in the language of the process locale.
                    EXPECT_TRUE(e.message().contains(QString::fromLocal8Bit(std::strerror(ENOSPC))))
                        << e.message().toStdString();
                }
            }
            EXPECT_EQ(fs->faultCount(), 1);
            EXPECT_EQ(succeeded, c.written);
            QMap<QString, QByteArray> expected;
            if (c.written)
                expected.insert("transactions/c/1/0.dat", newBytes);
            else if (!newFile)
                expected.insert("transactions/c/1/0.dat", oldBytes);
            EXPECT_EQ(contents(tmp.path()), expected);
        }
    }
}

// A file that another program changes or takes away between the listing and the read is reported
// as it is found: missing, unreadable, or with the bytes actually read and their hash.
TEST(StorageFaults, AFileChangedBetweenListingAndReadingIsReadAsFound)
{
    testsupport::TempFolder tmp;
    auto fs = std::make_shared<FaultFileSystem>();
    QmStorageSystem storage(QUrl::fromLocalFile(tmp.path()));
    storage.setFileSystem(fs);
    const QString client = "0123456789abcdefghjkmnpqrt";
    const QByteArray bytes(1000, 'x');
    storage.write(storage.numberedPath("transactions", client, 0), bytes, true);

    fs->setRule(once(Op::kind, Fault::failWith(ENOENT)));
    EXPECT_FALSE(storage.readTransactionFile(client, 0).has_value()) << "gone after the listing: missing";

    fs->setRule(once(Op::read, Fault::failWith(EIO)));
    try {
        (void)storage.readTransactionFile(client, 0);
        ADD_FAILURE() << "an unreadable file is an error, not a missing file";
    } catch (const QmStorageError &e) {
        EXPECT_EQ(e.storageCode(), QmStorageErrorCode::readFailed);
    }

    fs->setRule(once(Op::read, Fault::replaceWith("other")));
    auto replaced = storage.readTransactionFile(client, 0);
    ASSERT_TRUE(replaced.has_value());
    EXPECT_EQ(replaced->first, "other");
    EXPECT_EQ(replaced->second, qmHashString("other"));

    fs->setRule(once(Op::read, Fault::of(Fault::truncate)));
    auto truncated = storage.readTransactionFile(client, 0);
    ASSERT_TRUE(truncated.has_value());
    EXPECT_EQ(truncated->first, bytes.left(500));
    EXPECT_EQ(storage.readTransactionFile(client, 0)->first, bytes) << "the file itself is whole";

    fs->setRule(once(Op::list, Fault::failWith(EIO)));
    EXPECT_THROW((void)storage.qmStorageClientIdList("transactions"), QmStorageError);
    EXPECT_EQ(storage.qmStorageClientIdList("transactions"), QStringList { client });
}
