/*
 * Exercises the functions that write a library to disk: a new library, a full copy made from
 * transaction logs, and a stripped copy made from an open context. Sources come in two kinds: one
 * is written file by file, so a test can leave index gaps or damage assets, and the other is
 * opened on a simulated device. A test runs a writer, checks the counts in its result, then reads
 * the written folder back through a fresh storage or a second simulated device. Failed or stopped
 * runs are handed to the discard function with a callback that records which folder it was asked
 * to remove. Encrypted folders have to be unlocked on each new storage object before their
 * transactions can be read.
 */
#include "assets/create/QmLibraryWriter.h"

#include "assets/AssetInfo.h"
#include "assets/DocumentAssets.h"
#include "FaultFileSystem.h"
#include "LogCapture.h"
#include "foundation/QmCrypto.h"
#include "foundation/QmJSON.h"
#include "foundation/QmLogger.h"
#include "foundation/QmUID.h"
#include "model/BaseSchema.h"
#include "model/DocumentSchema.h"
#include "platform/objectstore/QmManagedObjectContext.h"
#include "storage/QmStorage.h"
#include "storage/SyncInfoFile.h"
#include "sync/QmIntegrityCheck.h"
#include "sync/SyncTransaction.h"
#include "SyncHarness.h"
#include "TestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>

#include <gtest/gtest.h>

#include <mutex>

namespace {

// Collects the user-level lines logged while it lives.
class LogLines : public QmLogHandler
{
public:
    // Keeps the message text and drops the other arguments, so tests can search for wording but
    // not for where a line was logged.
    void log(QmLogLevel level, const char *, const char *, qint64, const QString &, const QString &message, const QVariant &) override
    {
        // Levels are compared by order: a level that sorts after the user level is dropped, while
        // the user level and those before it are kept.
        if (level > QmLogLevel_user)
            return;
        // The lock lets lines arrive from several threads while a test searches the list.
        std::lock_guard lock(m_lock);
        m_lines << message;
    }
    bool contains(const QString &text) const
    {
        // Takes the same lock as log(), since appending could otherwise reallocate the list during
        // the search.
        std::lock_guard lock(m_lock);
        return std::any_of(m_lines.begin(), m_lines.end(), [&](const QString &l) { return l.contains(text); });
    }

private:
    // Mutable because contains() is const and still has to lock.
    mutable std::mutex m_lock;
    QStringList m_lines;
};
// Registers a collector for the length of a scope. The member initializer runs before the
// constructor body, so the handler exists when it is registered. The destructor removes it by its
// raw pointer, and the shared pointer keeps the lines readable until the guard itself goes.
struct LogGuard {
    std::shared_ptr<LogLines> lines = std::make_shared<LogLines>();
    LogGuard() { QmLogHub::shared().addHandler(lines); }
    ~LogGuard() { QmLogHub::shared().removeHandler(lines.get()); }
};

// The integrity check passes on a written library.
void expectIntact(QmStorage &storage)
{
    // The storage must already be unlocked by the caller if the library is encrypted, as this
    // helper takes no password.
    const auto check = QmIntegrityCheck(storage).run();
    // Guards the dereferences below. A failed ASSERT returns from this helper only, so the calling
    // test carries on after it.
    ASSERT_TRUE(check.has_value());
    EXPECT_TRUE(check->passed()) << "missing " << check->missingAssets.size() << " orphaned " << check->orphanedAssets.size()
                                 << " hash " << check->hashMismatches << " holes " << check->missingTransactions;
}

// A new library in a folder of its own, open on one simulated device: the source of a copy.
struct OpenSource {
    // The order of members matters: the path initializer uses the folder, so the folder must be
    // declared first. Destruction runs in reverse, which drops the device pointer before the
    // folder.
    testsupport::TempFolder tmp;
    QString path = tmp.filePath("Open.belvora-space");
    std::shared_ptr<SimDevice> device;
    // Stays null when the device fails to open, which is why tests assert it before they create
    // records.
    QmManagedObjectContext *moc = nullptr;
    OpenSource()
    {
        createLibrary(path);
        device = SimDevice::make("a", QUrl::fromLocalFile(path), tmp.filePath("support"));
        if (device->open())
            moc = device->context();
    }
};

// Takes a picture of a folder tree as relative path to bytes, so that two pictures can be compared
// with one equality check. Empty folders do not show up in it, and a file that cannot be opened is
// left out.
QMap<QString, QByteArray> folderBytes(const QString &root)
{
    QMap<QString, QByteArray> out;
    // Hidden files are included because a library also holds .info.json, whose name starts with a
    // dot.
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile f(path);
        if (f.open(QIODevice::ReadOnly))
            out.insert(QDir(root).relativeFilePath(path), f.readAll());
    }
    return out;
}

// The plain transaction files of a library, per client in index order.
QMap<QString, QList<SyncTransactionDescription>> readLogs(const QString &path, const std::optional<QString> &password)
{
    QmStorageSystem storage(QUrl::fromLocalFile(path));
    const SyncInfoFile info = storage.readInfoFile();
    // Both conditions are needed: the encryption block is dereferenced, and a plain library has
    // none. A failed unlock is reported, but reading still goes on.
    if (password && info.encryption)
        EXPECT_TRUE(storage.tryUnlock(*password, *info.encryption));
    QMap<QString, QList<SyncTransactionDescription>> out;
    for (const QString &client : storage.qmStorageClientIdList(QStringLiteral("transactions")))
        for (qint64 i = 0;; ++i) {
            // The end of a log is found by the first index that has no file. Files 0, 1, 2 and 5
            // would therefore give three entries, with 5 never reached.
            auto file = storage.readTransactionFile(client, i);
            if (!file)
                break;
            // The map entry comes into being with the first file, so a client folder without files
            // does not appear in the result at all.
            out[client] << parseTransaction(file->first, false);
        }
    return out;
}

// A source library written file by file, so that logs can have gaps and assets can be damaged.
struct SourceLibrary {
    // Path is built from the folder and storage from the path, so these members have to stay in
    // this order.
    testsupport::TempFolder tmp;
    QString path;
    std::optional<QString> password;
    QmStorageSystem storage;
    // Comes from creating the info file and serves as the start of the transaction chain.
    QString checksum;
    QString client = qmUUID();
    // What the next transaction names as its predecessor: first the library checksum, then the
    // hash of the file written last.
    std::optional<QString> previous;

    // Sets up an empty but valid library: folder, readme and info file. The argument is moved into
    // the member, and the body then uses the member, not the emptied argument.
    explicit SourceLibrary(std::optional<QString> pw = std::nullopt)
        : path(tmp.filePath("Source.belvora-space")), password(std::move(pw)), storage(QUrl::fromLocalFile(path))
    {
        QDir().mkpath(path);
        storage.writeReadme();
        checksum = storage.createInfoFile(qmUUID(), client, password);
        // The first transaction has no file before it, so it is chained to the checksum instead.
        previous = checksum;
    }
    // Writes the bytes under the numbered asset path and returns the URL computed from those same
    // bytes. Changing the file afterwards makes the checksum in the URL stale, which the mismatch
    // case relies on. An empty client means the library's own client.
    QString asset(qint64 index, const QByteArray &bytes, const QString &name = QStringLiteral("a.pdf"), const QString &client = {})
    {
        const QString owner = client.isEmpty() ? this->client : client;
        storage.write(storage.numberedPath("assets", owner, index), bytes, true);
        return AssetContent::fromData(bytes, "application/pdf", name).assetUrl(owner, index);
    }
    // Writes one log file at a freely chosen index. The chain follows the order of calls and not
    // the numbers: after 0, 1, 2 a call with 5 names the hash of file 2. Calls must therefore be
    // made in rising order.
    void transaction(qint64 index, const QVariantList &lines)
    {
        // The time grows with the index, so later files are also later in time. The extra unique
        // id is passed for index 0 alone.
        const QByteArray stored = storage.seal(writeRawTransaction(lines, 1700000000 + index, previous,
            index == 0 ? std::optional<QString>(qmUUID()) : std::nullopt, QStringLiteral("bv")));
        storage.qmWriteNew(storage.numberedPath("transactions", client, index), stored);
        // The hash is taken over the sealed bytes as they lie on disk, not over the readable text,
        // so in an encrypted library it covers the ciphertext.
        previous = qmHashString(stored);
    }
    // Builds one document change. Extra values are inserted last and replace a default of the same
    // key.
    static QVariantMap doc(const QString &uid, const QString &title, const QVariantMap &extra = {})
    {
        QVariantMap m{{"_id", uid}, {"_type", "doc"}, {"_v", qint64(1)}, {"title", title}};
        m.insert(extra);
        return m;
    }
};

// Plays the part of the Trash for the discard function: it notes the path, then deletes the folder
// for good. The list is held by pointer and must outlive the returned callback.
std::function<bool(const QString &)> removingTrash(QStringList *moved)
{
    return [moved](const QString &path) {
        *moved << path;
        return QDir(path).removeRecursively();
    };
}

} // namespace

// Checks a new library both as raw files and as parsed records, for each combination of currency,
// tax rates and password in the table.
TEST(QmLibraryWriter, NewLibraryHoldsReadmeInfoAndTheFirstTransaction)
{
    TaxRateTable rates{{"19", TaxRate{19}}, {"7", TaxRate{7}}};
    // The last two columns are expectations. An empty currency is expected to be written as USD
    // with month-first dates, while the EUR rows expect the flag to be false.
    const struct {
        const char *name;
        QString currency;
        TaxRateTable rates;
        std::optional<QString> password;
        QString currencyWritten;
        bool mdy;
    } cases[] = {
        {"no currency", "", rates, std::nullopt, "USD", true},
        {"USD", "USD", rates, std::nullopt, "USD", true},
        {"EUR, no rates", "EUR", {}, std::nullopt, "EUR", false},
        {"EUR encrypted", "EUR", rates, QString("secret"), "EUR", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempFolder tmp;
        const QString path = tmp.filePath("New.belvora-space");
        QmLibraryWriteOptions options;
        options.password = c.password;
        options.deviceId = qmUUID();
        options.deviceTitle = "me@host";
        // Set up before the write, so that a complaint about an unknown key while the first
        // records are built is caught.
        LogCapture log;
        const QmLibraryWriteResult result = qmWriteNewLibrary(path, c.currency, c.rates, options);
        ASSERT_TRUE(result.ok) << result.error.toStdString();
        EXPECT_EQ(log.lines->with("Invalid key name"), QStringList()) << "every key of the first records is known";
        EXPECT_TRUE(result.createdFolder);
        // The client that owns the log gets an id of its own and does not reuse the device id
        // passed in.
        EXPECT_NE(result.clientId, options.deviceId);

        // README and info files are plain in every case.
        EXPECT_TRUE(tmp.read("New.belvora-space/" + kLibraryReadmeName).startsWith(qmLibraryReadmeText().left(10).toUtf8()));
        const SyncInfoFile info = SyncInfoFile::decode(tmp.read("New.belvora-space/info.json"));
        // The info file exists twice, and both must hold the same bytes.
        EXPECT_EQ(tmp.read("New.belvora-space/info.json"), tmp.read("New.belvora-space/.info.json"));
        EXPECT_EQ(info.apiVersion, 5);
        EXPECT_EQ(info.createClientId, result.clientId);
        EXPECT_EQ(info.createDeviceId, options.deviceId);
        EXPECT_EQ(info.workspaceType, "belvora2");
        EXPECT_EQ(info.encryption.has_value(), c.password.has_value());

        // This storage is never given the password, so the raw read below shows the bytes as
        // stored.
        QmStorageSystem plain(QUrl::fromLocalFile(path));
        const QByteArray stored = *plain.readRaw(plain.numberedPath("transactions", result.clientId, 0), false);
        // A sealed file begins with its random nonce, a "{" once in 256: what tells is the plain text.
        EXPECT_EQ(stored.contains("\"sCurrency\""), !c.password) << "sealed exactly when encrypted";

        const auto logs = readLogs(path, c.password);
        // Both sizes are asserted, not just expected, because first() on an empty container is
        // undefined.
        ASSERT_EQ(logs.size(), 1);
        ASSERT_EQ(logs.first().size(), 1);
        const SyncTransactionDescription &first = logs.first().first();
        // The first file is chained to the library itself. For a plain library the test computes
        // that hash from the info file on its own; for an encrypted one it takes the checksum the
        // writer reported.
        EXPECT_EQ(first.header.p, info.encryption ? result.checksum : qmHashString(tmp.read("New.belvora-space/info.json")));
        EXPECT_EQ(first.header.did, options.deviceId);
        ASSERT_EQ(first.lines.size(), 2);
        const QVariantMap settings = first.lines[0].toMap(), local = first.lines[1].toMap();
        EXPECT_EQ(settings["_type"], "settings");
        EXPECT_EQ(settings["_id"], "00000000000000000000000001");
        EXPECT_EQ(settings["sCurrency"], c.currencyWritten);
        EXPECT_EQ(settings["sFeatureDateFormatMDY"], c.mdy);
        // Compares the rate names only. The row without rates expects an empty map.
        EXPECT_EQ(settings["sTaxRates"].toMap().keys(), c.rates.keys());
        EXPECT_EQ(local["_type"], "local");
        EXPECT_EQ(local["_id"], options.deviceId);
        EXPECT_EQ(local["title"], "me@host");
        // Both first records must start at change version 0 and carry an explicit false for
        // deletion, not just lack the key.
        for (const QVariantMap &line : {settings, local}) {
            EXPECT_EQ(qmChangeVersion(line), 0);
            EXPECT_EQ(line["_deleted"], false);
        }
    }
}

// Goes the whole way through opening a device instead of parsing files, which shows that the
// written settings record is also applied. A fractional rate key such as 8.1 is part of the input.
TEST(QmLibraryWriter, EncryptedNewLibraryOpensWithItsSettings)
{
    testsupport::TempFolder tmp;
    const QString path = tmp.filePath("Opened.belvora-space");
    QmLibraryWriteOptions options;
    options.password = QStringLiteral("pw");
    ASSERT_TRUE(qmWriteNewLibrary(path, "CHF", {{"8.1", TaxRate{8.1}}}, options).ok);
    auto device = SimDevice::make("a", QUrl::fromLocalFile(path), tmp.filePath("support"));
    ASSERT_TRUE(device->open(QStringLiteral("pw")));
    EXPECT_EQ(device->library()->currency(), "CHF");
    device->close();
}

// Covers three failures: no folder could be made, the folder was made but a later write failed,
// and the folder was there before with content. In the second case alone does discarding remove
// something.
TEST(QmLibraryWriter, FailedNewLibraryLeavesNothingAndSaysWhy)
{
    testsupport::TempFolder tmp;
    // A place where no folder can be made (read-only for everyone, root included: below a file).
    tmp.write("locked", "a file");
    // Since locked is a file, no folder can be created below it. The result must not claim a
    // created folder, or discarding could touch something this run did not make.
    const QmLibraryWriteResult locked = qmWriteNewLibrary(tmp.filePath("locked/New.belvora-space"), "EUR", {});
    EXPECT_FALSE(locked.ok);
    EXPECT_FALSE(locked.error.isEmpty());
    EXPECT_FALSE(locked.createdFolder);
    EXPECT_EQ(tmp.read("locked"), "a file");

    // A write failing midway: only the folder this run made goes to the Trash.
    auto faults = std::make_shared<testsupport::FaultFileSystem>();
    // Fails only the creation of files below the transactions folder, with a full-disk error.
    // Other operations pass, so the run gets far enough to have made its folder.
    faults->setRule([](const testsupport::FaultFileSystem::Call &call) {
        return call.op == testsupport::FaultFileSystem::Op::create && call.path.contains("/transactions/")
            ? testsupport::FaultFileSystem::Fault::failWith(ENOSPC)
            : testsupport::FaultFileSystem::Fault::none();
    });
    QmLibraryWriteOptions options;
    options.fileSystem = faults;
    const QmLibraryWriteResult midway = qmWriteNewLibrary(tmp.filePath("Full.belvora-space"), "EUR", {}, options);
    EXPECT_FALSE(midway.ok);
    EXPECT_TRUE(midway.createdFolder);
    QStringList trashed;
    EXPECT_TRUE(qmDiscardFailedLibrary(midway, removingTrash(&trashed)));
    EXPECT_EQ(trashed, QStringList{tmp.filePath("Full.belvora-space")});
    EXPECT_FALSE(QFileInfo::exists(tmp.filePath("Full.belvora-space")));

    // An existing folder with content is refused and never taken away.
    tmp.write("Busy/keep.txt", "mine");
    const QmLibraryWriteResult busy = qmWriteNewLibrary(tmp.filePath("Busy"), "EUR", {});
    EXPECT_FALSE(busy.ok);
    // The path from the previous discard is still in the list and would make the emptiness check
    // below fail.
    trashed.clear();
    // Having nothing to discard counts as success: the call returns true without invoking the
    // callback.
    EXPECT_TRUE(qmDiscardFailedLibrary(busy, removingTrash(&trashed)));
    EXPECT_TRUE(trashed.isEmpty());
    EXPECT_EQ(tmp.read("Busy/keep.txt"), "mine");
}

namespace {

struct CopyCheck {
    QString path;
    std::optional<QString> password;
};

// The oracles every successful full copy meets.
void expectSoundCopy(const SourceLibrary &source, const CopyCheck &copy, const QmLibraryWriteResult &result)
{
    // A fresh storage is used so that nothing the writer still held in memory can hide a problem
    // on disk.
    QmStorageSystem storage(QUrl::fromLocalFile(copy.path));
    const SyncInfoFile info = storage.readInfoFile();
    EXPECT_EQ(info.encryption.has_value(), copy.password.has_value());
    // Unlocking has to come before the integrity check, which works on this same storage object.
    if (copy.password)
        ASSERT_TRUE(storage.tryUnlock(*copy.password, *info.encryption));
    // A full copy keeps the workspace id of its source, unlike a stripped copy, which is expected
    // to get a new one.
    EXPECT_EQ(info.workspaceId, QmStorageSystem(QUrl::fromLocalFile(source.path)).readInfoFile().workspaceId);
    expectIntact(storage);
    for (const auto &log : readLogs(copy.path, copy.password)) {
        ASSERT_FALSE(log.isEmpty());
        EXPECT_EQ(log.first().header.p, result.checksum) << "every chain starts at the copy's checksum";
        // The source writes these three keys into each document, so finding none of them here
        // shows that the writer took them out and that they were not simply absent.
        for (const auto &file : log)
            for (const QVariant &line : file.lines)
                for (const char *key : {"assetExtraction", "busy", "net"})
                    EXPECT_FALSE(line.toMap().contains(key)) << key;
    }
}

} // namespace

// Runs the full copy over combinations of encryption, gaps and asset damage, and checks the
// counts, the files and the records of an opened copy.
TEST(QmLibraryWriter, FullCopiesTable)
{
    const QString uidA = qmUUID(), uidB = qmUUID();
    struct Case {
        const char *name;
        std::optional<QString> sourcePassword, copyPassword;
        // Defaults describe a complete three-file log that copies without losses, so a row spells
        // out just what differs from that.
        QList<qint64> files = {0, 1, 2};
        bool repair = false;
        bool ok = true;
        qint64 skippedTransactions = 0, skippedAssets = 0, corrected = 0;
        bool missingAsset = false, damagedAsset = false;
    };
    // Skipped counts follow from the indices. Files 0, 1, 2, 5 lack 3 and 4, which makes 2; files
    // 0, 1, 2, 1003 lack 3 to 1002, which makes 1000. A missing asset counts as skipped, one with
    // changed bytes as corrected.
    const Case cases[] = {
        {"plain to plain", {}, {}},
        {"plain to encrypted", {}, QString("new")},
        {"encrypted to plain", QString("old"), {}},
        {"encrypted to encrypted", QString("old"), QString("new")},
        {"repair mode over a gap", {}, {}, {0, 1, 2, 5}, true, true, 2},
        {"a gap outside repair mode", {}, {}, {0, 1, 2, 5}, false, false},
        {"far after the last file, repair mode", {}, {}, {0, 1, 2, 1003}, true, true, 1000},
        {"a missing asset", {}, {}, {0, 1, 2}, false, true, 0, 1, 0, true},
        {"a checksum mismatch", {}, {}, {0, 1, 2}, false, true, 0, 0, 1, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SourceLibrary source(c.sourcePassword);
        const QString pdfA = source.asset(0, "%PDF-a"), pdfB = source.asset(1, "%PDF-b", "b.pdf");
        // Every file names an asset, so that one left out would leave a reference behind.
        for (qsizetype i = 0; i < c.files.size(); ++i) {
            const qint64 index = c.files[i];
            // The choice goes by position in the list, not by index. In 0, 1, 2, 5 the file with
            // index 5 is at position 3, so it belongs to the second document and the second asset.
            QVariantMap extra{{"asset", i % 2 ? pdfB : pdfA}, {"busy", true}, {"net", "1"}, {"assetExtraction", "x"}};
            source.transaction(index, {SourceLibrary::doc(i % 2 ? uidB : uidA, QString("v%1").arg(index), extra)});
        }
        if (c.missingAsset)
            QFile::remove(source.storage.filePath(source.storage.numberedPath("assets", source.client, 1)));
        if (c.damagedAsset)
            source.storage.write(source.storage.numberedPath("assets", source.client, 1), "%PDF-changed");
        // Taken after the damage is done, so that the damage itself is not seen as a change made
        // by the copy.
        const auto before = folderBytes(source.path);

        testsupport::TempFolder out;
        QmStorageSystem reader(QUrl::fromLocalFile(source.path));
        // The reader is a new storage object, so the unlocked state of the source's own storage
        // does not carry over to it.
        if (c.sourcePassword)
            ASSERT_TRUE(reader.tryUnlock(*c.sourcePassword, *reader.readInfoFile().encryption));
        QmFullCopyOptions options;
        options.repairMode = c.repair;
        options.password = c.copyPassword;
        LogGuard log;
        const QString dest = out.filePath("Copy.belvora-space");
        const QmLibraryWriteResult result = qmWriteFullCopy(reader, dest, options);
        EXPECT_EQ(folderBytes(source.path), before) << "the source is never changed";
        EXPECT_EQ(result.ok, c.ok) << result.error.toStdString();
        // Outside repair mode a gap ends the run, and the result offers repair instead. There is
        // no copy to look at, so the remaining checks are left out.
        if (!c.ok) {
            EXPECT_TRUE(result.repairOffered);
            EXPECT_FALSE(QFileInfo::exists(dest)) << "a gap is found before anything is written";
            continue;
        }
        EXPECT_EQ(result.skippedTransactions, c.skippedTransactions);
        EXPECT_EQ(result.skippedAssets, c.skippedAssets);
        EXPECT_EQ(result.correctedAssets, c.corrected);
        // Counts files that exist and not index numbers: 0, 1, 2, 5 gives 4 written next to 2
        // skipped.
        EXPECT_EQ(result.transactionsWritten, c.files.size());
        if (c.skippedTransactions == 2)
            EXPECT_TRUE(log.lines->contains("Skipped 2 missing transaction(s) at index 3-4"));
        if (c.missingAsset)
            EXPECT_TRUE(log.lines->contains("not found, skipping."));
        expectSoundCopy(source, {dest, c.copyPassword}, result);

        // The copy opens and holds the source's records, each pointing at its copied asset.
        testsupport::TempFolder support;
        auto device = SimDevice::make("copy", QUrl::fromLocalFile(dest), support.filePath("s"));
        ASSERT_TRUE(device->open(c.copyPassword));
        const auto records = device->snapshot();
        const QString lastIndex = QString::number(c.files.last());
        for (const QString &uid : {uidA, uidB}) {
            ASSERT_TRUE(records.contains(uid));
            // The source stored true here. As the key is taken out of the copied changes, the
            // opened record reads false.
            EXPECT_EQ(records[uid]["busy"], false);
            const QString asset = records[uid]["asset"].toString();
            // Only the second document used the removed file, so its reference must be empty while
            // the first keeps a valid URL.
            if (c.missingAsset && uid == uidB)
                EXPECT_TRUE(asset.isEmpty());
            else
                EXPECT_TRUE(asset.startsWith("asset:///")) << asset.toStdString();
        }
        // The last position is the file count minus one. Three files end at position 2, so the
        // first document holds the title v2; four files end at position 3, so the second one holds
        // v5 or v1003.
        EXPECT_EQ(records[c.files.size() % 2 ? uidA : uidB]["title"], "v" + lastIndex) << "the last file was applied";
        if (c.damagedAsset) {
            const auto info = assetInfoFromAssetUrl(records[uidB]["asset"].toString());
            ASSERT_TRUE(info);
            // The expected checksum is computed from the changed bytes, so a URL that still
            // carried the old one would fail.
            EXPECT_EQ(info->checksum, AssetContent::fromData("%PDF-changed").checksum) << "URL corrected, bytes kept";
        }
        device->close();
    }
}

TEST(QmLibraryWriter, FullCopyEndsEachLogAtItsLastFileOutsideRepairMode)
{
    // A log that simply ends is no gap: the run succeeds without repair (and an empty client too).
    SourceLibrary source;
    for (qint64 i = 0; i < 3; ++i)
        source.transaction(i, {SourceLibrary::doc(qmUUID(), "t")});
    // Adds a second client whose folder holds no files. It must neither count as a gap nor stop
    // the run.
    QDir().mkpath(source.path + "/transactions/" + qmUUID());
    testsupport::TempFolder out;
    const QmLibraryWriteResult result = qmWriteFullCopy(source.storage, out.filePath("c"));
    ASSERT_TRUE(result.ok) << result.error.toStdString();
    EXPECT_FALSE(result.repairOffered);
    EXPECT_EQ(result.transactionsWritten, 3);
}

// Fixes the numbering order of copied assets: old numbers are sorted as text, so 10 and 11 come
// before 2.
TEST(QmLibraryWriter, FullCopyRenumbersAssetsInTextOrderOfTheirKeys)
{
    SourceLibrary source;
    QVariantList lines;
    // The title repeats the old asset number, which allows a copied line to be traced back to the
    // file it came from.
    for (qint64 i = 0; i < 12; ++i)
        lines << SourceLibrary::doc(qmUUID(), QString::number(i), {{"asset", source.asset(i, "%PDF-" + QByteArray::number(i))}});
    source.transaction(0, lines);
    testsupport::TempFolder out;
    const QmLibraryWriteResult result = qmWriteFullCopy(source.storage, out.filePath("c"));
    ASSERT_TRUE(result.ok);
    EXPECT_EQ(result.assetsWritten, 12);
    // The position in this list is the expected new number. Old number 10 stands at position 2 and
    // becomes 2, while old number 2 stands at position 4 and becomes 4.
    const QList<qint64> oldOrder{0, 1, 10, 11, 2, 3, 4, 5, 6, 7, 8, 9};
    // Taking the lines by value matters: first() refers into the temporary map, which is gone
    // after this statement.
    const auto copied = readLogs(out.filePath("c"), std::nullopt).first().first().lines;
    for (const QVariant &line : copied) {
        const qint64 old = line.toMap()["title"].toString().toLongLong();
        const auto info = assetInfoFromAssetUrl(line.toMap()["asset"].toString());
        ASSERT_TRUE(info);
        EXPECT_EQ(info->index, oldOrder.indexOf(old)) << old;
        QmStorageSystem copy(QUrl::fromLocalFile(out.filePath("c")));
        // Reading the bytes under the new number shows that file and reference moved together, not
        // just the reference.
        EXPECT_EQ(copy.read(copy.numberedPath("assets", info->clientId, info->index), false), "%PDF-" + QByteArray::number(old));
    }
}

// Asset reads are made to come back short in one round and to fail in the other. In both, the copy
// as a whole must still succeed.
TEST(QmLibraryWriter, FullCopyOfAnAssetCutShortWhileReadIsCorrectedOrSkippedNeverACrash)
{
    for (const auto action : {testsupport::FaultFileSystem::Fault::truncate, testsupport::FaultFileSystem::Fault::fail}) {
        SourceLibrary source;
        const QString pdf = source.asset(0, QByteArray(200000, 'p'));
        source.transaction(0, {SourceLibrary::doc(qmUUID(), "t", {{"asset", pdf}})});
        auto faults = std::make_shared<testsupport::FaultFileSystem>();
        // Only reads below an assets folder are hit, so info and transaction files still load.
        faults->setRule([&](const testsupport::FaultFileSystem::Call &call) {
            return call.op == testsupport::FaultFileSystem::Op::read && call.path.contains("/assets/")
                ? testsupport::FaultFileSystem::Fault::of(action)
                : testsupport::FaultFileSystem::Fault::none();
        });
        QmStorageSystem reader(QUrl::fromLocalFile(source.path));
        // Set on the reader alone. The source wrote its files through its own storage and was not
        // affected.
        reader.setFileSystem(faults);
        testsupport::TempFolder out;
        const QmLibraryWriteResult result = qmWriteFullCopy(reader, out.filePath("c"));
        ASSERT_TRUE(result.ok) << result.error.toStdString();
        // The one asset must end up in exactly one of the two counts; the test leaves open which.
        // The next check adds that a failed read has to count as something skipped.
        EXPECT_EQ(result.correctedAssets + result.failedAssets, 1);
        EXPECT_GE(result.skippedItems(), action == testsupport::FaultFileSystem::Fault::fail ? 1 : 0);
    }
}

TEST(QmLibraryWriter, FullCopyStopsWhenAskedAndNamesTheFolderItMade)
{
    SourceLibrary source;
    for (qint64 i = 0; i < 5; ++i)
        source.transaction(i, {SourceLibrary::doc(qmUUID(), "t")});
    testsupport::TempFolder out;
    QmFullCopyOptions options;
    // Atomic because the writer may ask from more than one thread.
    std::atomic<int> polls{0};
    // The first four polls answer no and the fifth yes. By then the folder must exist, as the
    // created flag is expected below.
    options.shouldStop = [&] { return ++polls > 4; };
    const QmLibraryWriteResult result = qmWriteFullCopy(source.storage, out.filePath("c"), options);
    EXPECT_FALSE(result.ok);
    EXPECT_TRUE(result.cancelled);
    EXPECT_TRUE(result.createdFolder);
    QStringList trashed;
    EXPECT_TRUE(qmDiscardFailedLibrary(result, removingTrash(&trashed)));
    EXPECT_FALSE(QFileInfo::exists(out.filePath("c")));
}

// Builds one document per situation: an asset with its original, a second document with the same
// asset, a reference to a file that is not there, and a deleted record. It then copies them with
// and without originals.
TEST(QmLibraryWriter, StrippedCopiesTable)
{
    for (const bool stripOriginals : {false, true}) {
        SCOPED_TRACE(stripOriginals ? "originals stripped" : "with originals");
        OpenSource source;
        ASSERT_TRUE(source.moc);
        // Binds references to the members in the order they are declared, so adding or reordering
        // members of the source struct affects these bindings.
        auto &[tmp, path, device, moc] = source;
        auto *kept = qmCreateRecord<DocumentSchema>(moc, {}, "kept");
        qmSetAsset(*kept, "%PDF-kept", QStringLiteral("kept.pdf"));
        qmSetAssetOriginal(*kept, "original bytes", QStringLiteral("kept.png"), QStringLiteral("image/png"));
        auto *shared = qmCreateRecord<DocumentSchema>(moc, {}, "shared");
        // Takes over the URL, so two documents point at one file in the source. The copy is
        // expected to give each a file of its own.
        setQmAsset(*shared, qmAsset(*kept));
        auto *unreadable = qmCreateRecord<DocumentSchema>(moc, {}, "unreadable");
        // The URL is well formed, but its client id is new and no file was ever written for it.
        setQmAsset(*unreadable, AssetContent::fromData("gone").assetUrl(qmUUID(), 0));
        auto *gone = qmCreateRecord<DocumentSchema>(moc, {}, "deleted");
        gone->setValue("deleted_", true);
        ASSERT_TRUE(moc->qmSaveAndHandleError());
        // Copied out as strings while the context is open. The record pointers are not used after
        // the device is closed.
        const QString keptUid = kept->uid(), sharedUid = shared->uid(), goneUid = gone->uid(), unreadableUid = unreadable->uid();
        const QString openWorkspace = *device->library()->syncWorkspaceId();

        QmStrippedCopyOptions options;
        options.stripOriginalAssets = stripOriginals;
        options.password = QStringLiteral("pw");
        const QString dest = tmp.filePath("Stripped.belvora-space");
        const QmLibraryWriteResult result = qmWriteStrippedCopy(moc, *device->library()->storage(), dest, options);
        ASSERT_TRUE(result.ok) << result.error.toStdString();
        EXPECT_EQ(result.failedAssets, 1) << "the unreadable asset is counted";
        // The kept asset and the shared one make 2; the original of the first document makes 3
        // unless originals are stripped. The unreadable file is not part of this count.
        EXPECT_EQ(result.assetsWritten, stripOriginals ? 2 : 3) << "a shared file is written for each document";
        // A stripped copy is a library of its own: neither the workspace id nor the client id of
        // the source may be reused.
        EXPECT_NE(result.workspaceId, openWorkspace);
        EXPECT_NE(result.clientId, device->clientId());
        // However many clients the source has, the copy holds the log of a single new client.
        EXPECT_EQ(QDir(dest + "/transactions").entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList{result.clientId});
        device->close();

        auto copy = SimDevice::make("b", QUrl::fromLocalFile(dest), tmp.filePath("support-b"));
        ASSERT_TRUE(copy->open(QStringLiteral("pw")));
        const auto records = copy->snapshot();
        EXPECT_FALSE(records.contains(goneUid)) << "deleted records are left out";
        ASSERT_TRUE(records.contains(keptUid) && records.contains(sharedUid) && records.contains(unreadableUid));
        EXPECT_TRUE(records[unreadableUid]["asset"].toString().isEmpty());
        const auto keptAsset = assetInfoFromAssetUrl(records[keptUid]["asset"].toString());
        const auto sharedAsset = assetInfoFromAssetUrl(records[sharedUid]["asset"].toString());
        ASSERT_TRUE(keptAsset && sharedAsset);
        // Both documents used one number in the source, so differing numbers here prove that the
        // file was written twice.
        EXPECT_NE(keptAsset->index, sharedAsset->index);
        EXPECT_EQ(keptAsset->clientId, result.clientId);
        EXPECT_EQ(records[keptUid]["assetOriginal"].toString().isEmpty(), stripOriginals);
        QmStorageSystem storage(QUrl::fromLocalFile(dest));
        ASSERT_TRUE(storage.tryUnlock("pw", *storage.readInfoFile().encryption));
        expectIntact(storage);
        copy->close();
    }
}

// Uses enough documents for several batches, and checks that files left out neither shift bytes to
// a wrong document nor leave holes in the numbering.
TEST(QmLibraryWriter, StrippedCopyOfManyAssetsKeepsEachDocumentsOwnFileAndNumbersWithoutGaps)
{
    OpenSource source;
    ASSERT_TRUE(source.moc);
    auto &[tmp, path, device, moc] = source;
    // More documents than are read at a time, with files missing here and there.
    QMap<QString, QByteArray> expected;
    for (int i = 0; i < 150; ++i) {
        auto *doc = qmCreateRecord<DocumentSchema>(moc, {}, QStringLiteral("doc %1").arg(i));
        // True for 5, 42, 79 and 116, the four failed assets expected below; 150 less 4 leaves the
        // 146 written.
        if (i % 37 == 5) {
            setQmAsset(*doc, AssetContent::fromData("gone").assetUrl(qmUUID(), i));
            // Empty bytes mark a document whose reference must be empty in the copy.
            expected.insert(doc->uid(), {});
        } else {
            const QByteArray bytes = "%PDF-" + QByteArray::number(i);
            qmSetAsset(*doc, bytes, QStringLiteral("d.pdf"));
            expected.insert(doc->uid(), bytes);
        }
    }
    ASSERT_TRUE(moc->qmSaveAndHandleError());
    const QString dest = tmp.filePath("Stripped.belvora-space");
    const QmLibraryWriteResult result = qmWriteStrippedCopy(moc, *device->library()->storage(), dest);
    ASSERT_TRUE(result.ok) << result.error.toStdString();
    EXPECT_EQ(result.failedAssets, 4);
    EXPECT_EQ(result.assetsWritten, 146);
    device->close();

    auto copy = SimDevice::make("b", QUrl::fromLocalFile(dest), tmp.filePath("support-b"));
    ASSERT_TRUE(copy->open());
    const auto records = copy->snapshot();
    QmStorageSystem storage(QUrl::fromLocalFile(dest));
    QSet<qint64> indices;
    for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
        SCOPED_TRACE(it.key().toStdString());
        ASSERT_TRUE(records.contains(it.key()));
        const QString url = records[it.key()]["asset"].toString();
        if (it->isEmpty()) {
            EXPECT_TRUE(url.isEmpty());
            continue;
        }
        const auto asset = assetInfoFromAssetUrl(url);
        ASSERT_TRUE(asset);
        indices.insert(asset->index);
        // An unreadable file turns into empty bytes, which cannot equal the non-empty content
        // expected on this path.
        EXPECT_EQ(storage.read(storage.numberedPath("assets", asset->clientId, asset->index), false).value_or(QByteArray()), *it);
    }
    // 146 distinct numbers with 145 as the highest leave no room for a hole from 0 to 145. Neither
    // check would show that alone.
    EXPECT_EQ(indices.size(), 146);
    EXPECT_EQ(*std::max_element(indices.cbegin(), indices.cend()), 145) << "numbers without gaps";
    copy->close();
}

// A stripped copy reads its records from the context, so without one it must fail before the
// target folder is made.
TEST(QmLibraryWriter, StrippedCopyWithoutContextFailsAndWritesNothing)
{
    SourceLibrary source;
    testsupport::TempFolder out;
    const QmLibraryWriteResult result = qmWriteStrippedCopy(nullptr, source.storage, out.filePath("s"));
    EXPECT_FALSE(result.ok);
    EXPECT_FALSE(QFileInfo::exists(out.filePath("s")));
}

// Sends awkward values through a stripped copy and compares the result, field by field, with what
// a new device reads from the source.
TEST(QmLibraryWriter, StrippedCopyOpensWithEveryValueOfTheSource)
{
    OpenSource source;
    ASSERT_TRUE(source.moc);
    auto &[tmp, path, device, moc] = source;
    // Null, empty, quotes and backslash, control characters, and text outside ASCII with a line
    // separator: these are where escaping tends to go wrong. There are as many texts as cases, so
    // each case gets its own.
    const QString texts[] = {QString(), QStringLiteral(""), QStringLiteral("Quote \" and \\ back"),
                             QStringLiteral("Line\nbreak\ttab\x01"), QStringLiteral("Müller & Söhne 🧾 \u2028")};
    struct Case {
        // A null pointer means that the value is left unset, which is different from zero, an
        // empty string or an empty map.
        const char *gross, *tax, *amount, *details, *tags;
    };
    // Mixes number spellings such as 119.00 and 1e3, an amount with more digits than a double can
    // hold, and map fields holding a null value, a list or no JSON at all.
    const Case cases[] = {
        {"119.00", "19.00", "119", R"({"19":19.00})", R"({"t1":true,"t2":false})"},
        {"0", "0", nullptr, nullptr, nullptr},
        {"-50.5", nullptr, "-50.5", R"({"7":1.5,"19":null})", "{}"},
        {nullptr, "3", nullptr, "not json", "[1,2]"},
        {"1e3", "0.1", "33.333333333333333333", "{}", R"({"only":true,"gone":null})"},
    };
    int n = 0;
    for (const Case &c : cases) {
        auto *doc = qmCreateRecord<DocumentSchema>(moc, {}, QStringLiteral("doc %1").arg(n));
        const QString text = texts[n % std::size(texts)];
        if (c.gross)
            doc->setGross(Decimal::fromString(QString::fromLatin1(c.gross)));
        if (c.tax)
            doc->setTax(Decimal::fromString(QString::fromLatin1(c.tax)));
        if (c.amount)
            doc->setValue("amount", QVariant::fromValue(Decimal::fromString(QString::fromLatin1(c.amount))));
        doc->setValue("taxDetailsJson", c.details ? QVariant(QString::fromUtf8(c.details)) : QVariant());
        doc->setValue("tagsJson", c.tags ? QVariant(QString::fromUtf8(c.tags)) : QVariant());
        // The key is appended so that two swapped fields would show. Only the null text leaves the
        // fields unset; the empty text gives the bare key, such as name.
        for (const char *key : {"name", "notes", "category", "contact", "doctype", "iban", "reference", "currencyCode", "urlString", "via"})
            doc->setValue(QString::fromLatin1(key), text.isNull() ? QVariant() : QVariant(text + QLatin1String(key)));
        // Alternates with the case and the key length. For case 0, busy has 4 letters and gets
        // true while ocr has 3 and gets false; case 1 turns both around.
        for (const char *key : {"busy", "confirmed", "credit", "ocr", "star"})
            doc->setValue(QString::fromLatin1(key), (n + int(strlen(key))) % 2 == 0);
        // Gives all three states: unset for even cases, false for case 1 and true for case 3.
        if (n % 2)
            doc->setValue("archived", n % 3 == 0);
        // Half an hour before midnight UTC, and the payment date below a quarter past it: a stray
        // time zone conversion would move the calendar day. Cases 1, 2 and 4 get a date, in
        // February, March and May.
        if (n % 3)
            doc->setDayDate(QDateTime(QDate(2024, 1 + n, 28), QTime(23, 30), Qt::UTC));
        if (n % 2 == 0)
            doc->setValue("paymentDate", QDateTime(QDate(2025, 12, 31), QTime(0, 15), Qt::UTC));
        if (n % 2)
            doc->setValue("linksJson", QByteArray("[\"https://example.com/?a=1&b=2\"]"));
        // Files kept, shared, unreadable and none; an original now and then.
        if (n % 4 == 0)
            qmSetAsset(*doc, "%PDF-" + QByteArray::number(n), QStringLiteral("d \"%1\".pdf").arg(n));
        else if (n % 4 == 1)
            setQmAsset(*doc, AssetContent::fromData("gone").assetUrl(qmUUID(), 0));
        if (n % 2 == 0)
            qmSetAssetOriginal(*doc, "original " + QByteArray::number(n), QStringLiteral("o.png"), QStringLiteral("image/png"));
        ++n;
    }
    ASSERT_TRUE(moc->qmSaveAndHandleError());

    const QString dest = tmp.filePath("Stripped.belvora-space");
    const QmLibraryWriteResult result = qmWriteStrippedCopy(moc, *device->library()->storage(), dest);
    ASSERT_TRUE(result.ok) << result.error.toStdString();
    EXPECT_EQ(result.failedAssets, 1);
    // Remembers the calendar days as the open source shows them, to be compared after both
    // libraries were read from disk.
    QMap<QString, QDate> days;
    for (const auto &[uid, values] : device->snapshot().asKeyValueRange())
        if (values.value("date").isValid())
            days.insert(uid, values.value("date").toDateTime().date());
    device->close();

    // The copy read back as a library holds what another device reads of the source from its log:
    // every record that was not deleted, each value as there; a file under its new number with the
    // same name, type, size and checksum.
    auto reader = SimDevice::make("c", QUrl::fromLocalFile(path), tmp.filePath("support-c"));
    ASSERT_TRUE(reader->open());
    QMap<QString, QVariantMap> expected = reader->snapshot();
    reader->close();
    auto copy = SimDevice::make("b", QUrl::fromLocalFile(dest), tmp.filePath("support-b"));
    ASSERT_TRUE(copy->open());
    QMap<QString, QVariantMap> opened = copy->snapshot();
    // Makes a copied URL comparable. It puts the copy's client and number into the source's asset
    // info, and if the two are then equal, the record takes the source URL. Any other difference
    // leaves the URL as it is, so it shows up in the comparison.
    const auto sameFile = [](QVariantMap &record, const QVariantMap &source, const char *key) {
        const QString name = QString::fromLatin1(key);
        const auto copied = assetInfoFromAssetUrl(record.value(name).toString());
        const auto original = assetInfoFromAssetUrl(source.value(name).toString());
        if (copied && original && copied->index >= 0) {
            AssetInfo renumbered = *original;
            renumbered.clientId = copied->clientId;
            renumbered.index = copied->index;
            if (renumbered == *copied)
                record.insert(name, source.value(name));
        }
    };
    int documents = 0;
    // syncTime_ counts this device's own saves; an empty map and none read the same.
    const auto comparable = [](QVariantMap &record) {
        // Applied to both sides, so that neither of these harmless differences is reported.
        record.remove("syncTime_");
        for (const char *key : {"tagsJson", "taxDetailsJson"})
            if (record.value(key) == QLatin1String("{}"))
                record.insert(key, QVariant());
    };
    for (QVariantMap &record : opened)
        comparable(record);
    // Has no step in the loop head because erase() already returns the next entry; stepping again
    // would pass over a record.
    for (auto it = expected.begin(); it != expected.end();) {
        comparable(*it);
        if (it->value("deleted_").toBool()) {
            it = expected.erase(it);
            continue;
        }
        // A document absent from the copy is not counted here, so it is caught by the count below
        // as well as by the comparison.
        if (it->value("_entity") == QLatin1String("DocumentSchema") && opened.contains(it.key())) {
            ++documents;
            QVariantMap &record = opened[it.key()];
            sameFile(record, *it, "asset");
            sameFile(record, *it, "assetOriginal");
            // A file that could not be read is left out of the copy.
            if (record.value("asset").toString().isEmpty())
                it->insert("asset", record.value("asset"));
        }
        ++it;
    }
    // Ensures that the file handling above really ran for every document created, not for some of
    // them.
    EXPECT_EQ(documents, n);
    for (const QString &difference : recordDifferences({{"source", expected}, {"copy", opened}}))
        ADD_FAILURE() << difference.toStdString();
    // With no days collected, the loop below would pass without checking anything.
    EXPECT_FALSE(days.isEmpty());
    for (const auto &[uid, day] : days.asKeyValueRange())
        EXPECT_EQ(opened[uid].value("date").toDateTime().date(), day) << "the calendar day the source showed";
    copy->close();
}

// Leaves out the file of the first document and one from the second folder, so later files have to
// move down and across folder borders to close the holes.
TEST(QmLibraryWriter, StrippedCopyMovesFilesAcrossFoldersOverTheNumbersLeftOut)
{
    OpenSource source;
    ASSERT_TRUE(source.moc);
    auto &[tmp, path, device, moc] = source;
    // Two more files than two folders hold, two of them missing: the last folder ends up empty.
    constexpr int kDocuments = 2002;
    for (int i = 0; i < kDocuments; ++i) {
        auto *doc = qmCreateRecord<DocumentSchema>(moc, {}, QString::number(i));
        if (i == 0 || i == 1500)
            setQmAsset(*doc, AssetContent::fromData("gone").assetUrl(qmUUID(), i));
        else
            qmSetAsset(*doc, "%PDF-" + QByteArray::number(i), QStringLiteral("d.pdf"));
    }
    ASSERT_TRUE(moc->qmSaveAndHandleError());
    // Through the library's own storage (one file after the other) and a plain one on this disk
    // (several at a time).
    QmStorageSystem plain(QUrl::fromLocalFile(path));
    // The loop variable hides the source struct of the same name, whose parts stay reachable
    // through the bindings above. Each round writes to a folder of its own.
    for (QmStorage *source : {device->library()->storage().get(), static_cast<QmStorage *>(&plain)}) {
    SCOPED_TRACE(source == &plain ? "several at a time" : "one after the other");
    const QString dest = tmp.filePath(QStringLiteral("Stripped-%1.belvora-space").arg(source == &plain));
    const QmLibraryWriteResult result = qmWriteStrippedCopy(moc, *source, dest);
    ASSERT_TRUE(result.ok) << result.error.toStdString();
    EXPECT_EQ(result.failedAssets, 2);
    EXPECT_EQ(result.assetsWritten, kDocuments - 2);

    QmStorageSystem storage(QUrl::fromLocalFile(dest));
    QSet<qint64> numbers;
    // value() returns copies, and the loop keeps the last one alive through its member. A client
    // without a log gives no lines, which the size check after the loop would catch.
    for (const QVariant &line : readLogs(dest, std::nullopt).value(result.clientId).value(0).lines) {
        const QVariantMap change = line.toMap();
        // The log also holds records that are not documents, and their titles are no numbers to
        // trace back.
        if (change.value("_type") != QLatin1String("doc"))
            continue;
        const qint64 i = change.value("title").toString().toLongLong();
        const auto asset = assetInfoFromAssetUrl(change.value("asset").toString());
        // Document 0 and 1500 must have no reference, and all others must have one.
        ASSERT_EQ(bool(asset), i != 0 && i != 1500) << i;
        if (!asset)
            continue;
        numbers.insert(asset->index);
        EXPECT_EQ(storage.read(storage.numberedPath("assets", asset->clientId, asset->index), false).value_or(QByteArray()),
                  "%PDF-" + QByteArray::number(i));
    }
    EXPECT_EQ(numbers.size(), kDocuments - 2);
    // The highest number is 1999: together with 2000 distinct numbers, that rules out holes.
    EXPECT_EQ(*std::max_element(numbers.cbegin(), numbers.cend()), kDocuments - 3) << "numbers without gaps";
    qint64 files = 0;
    // Counts what is really on disk, so a file left behind under its old number would be noticed
    // even though no record refers to it.
    for (QDirIterator it(dest + "/assets", QDir::Files, QDirIterator::Subdirectories); it.hasNext(); it.next())
        ++files;
    EXPECT_EQ(files, kDocuments - 2);
    // Number 2000 is the first one not in use, so the folder it would belong to must not exist.
    const QString lastFolder = QFileInfo(storage.filePath(storage.numberedPath("assets", result.clientId, 2000))).path();
    EXPECT_FALSE(QFileInfo::exists(lastFolder)) << "a folder left without files goes";
    expectIntact(storage);
    }
    device->close();
}

// Stops stripped copies at three points for each of two ways of reading, then checks that the
// source context still supports a complete copy.
TEST(QmLibraryWriter, StrippedCopyStopsWhenAskedWhileReadingOrCopyingFiles)
{
    OpenSource source;
    ASSERT_TRUE(source.moc);
    auto &[tmp, path, device, moc] = source;
    for (int i = 0; i < 300; ++i)
        qmSetAsset(*qmCreateRecord<DocumentSchema>(moc, {}, QString::number(i)), "%PDF-" + QByteArray::number(i), QStringLiteral("d.pdf"));
    ASSERT_TRUE(moc->qmSaveAndHandleError());
    // The files read through the library's own storage (one after the other) and through a plain
    // one on this disk (several at a time). Polled once per record read and once per file copied on
    // the reading thread: early, in the middle of the documents, and among the files, which the
    // reading thread copies itself only one after the other.
    QmStorageSystem plain(QUrl::fromLocalFile(path));
    for (QmStorage *source : {device->library()->storage().get(), static_cast<QmStorage *>(&plain)})
    for (const int polls : {1, 150, source == &plain ? 300 : 400}) {
        SCOPED_TRACE(polls);
        QmStrippedCopyOptions options;
        std::atomic<int> count{0};
        // The poll after the given number answers yes. With 150 that is the 151st, halfway through
        // the 300 records; with 400 the records are done and files are being copied.
        options.shouldStop = [&] { return ++count > polls; };
        // Both the kind of storage and the poll count go into the name, so none of the six runs
        // meets the folder of another.
        const QString dest = tmp.filePath(QStringLiteral("Stripped-%1-%2.belvora-space").arg(source == &plain).arg(polls));
        const QmLibraryWriteResult result = qmWriteStrippedCopy(moc, *source, dest, options);
        EXPECT_FALSE(result.ok);
        EXPECT_TRUE(result.cancelled);
        EXPECT_TRUE(result.createdFolder);
        QStringList trashed;
        EXPECT_TRUE(qmDiscardFailedLibrary(result, removingTrash(&trashed)));
        EXPECT_FALSE(QFileInfo::exists(dest));
    }
    // Nothing of the stopped runs is left in the open library, which goes on working.
    QmStrippedCopyOptions options;
    // Runs on the same context after the six stopped copies. All 300 files being written shows
    // that a stopped run did not alter the records or their references.
    const QmLibraryWriteResult result = qmWriteStrippedCopy(moc, *device->library()->storage(), tmp.filePath("Done.belvora-space"), options);
    ASSERT_TRUE(result.ok) << result.error.toStdString();
    EXPECT_EQ(result.assetsWritten, 300);
    device->close();
}
