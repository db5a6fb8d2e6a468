#include "SyncFixtures.h"

#include "TestSupport.h"
#include "foundation/QmCrypto.h"
#include "model/BaseSchema.h"
#include "platform/objectstore/QmManagedObjectContext.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <cerrno>

using testsupport::FaultFileSystem;
using Op = FaultFileSystem::Op;
using Fault = FaultFileSystem::Fault;

namespace
{

using Library = SyncTestLibrary;

// The values each device last saved, by record uid: every device edits only records it made, so
// after the rounds settle these are the values every device holds.
struct Ledger {
    struct Entry {
        QString title;
        QString notes;
    };
    QMap<QString, Entry> made;
    QMap<QString, QString> owner; // uid -> device name
    QMap<QString, QStringList> notes; // uid -> every notes value it had, in order ("" first)
    QMap<QString, Entry> saved; // what was reported written when the snapshot was taken
};

// Makes or edits one record of the device; answers the uid touched.
QString edit(SimDevice &d, Ledger &ledger, QRandomGenerator &rng, int step)
{
    QStringList own;
    for (auto it = ledger.owner.begin(); it != ledger.owner.end(); ++it)
        if (it.value() == d.name())
            own << it.key();
    if (own.isEmpty() || rng.bounded(2) == 0) {
        auto *r = BaseSchema::qmCreateRecord(
            d.context(), "TagSchema", {}, QString("%1 %2").arg(d.name()).arg(step));
        ledger.owner.insert(r->uid(), d.name());
        ledger.made.insert(r->uid(), { r->title(), {} });
        ledger.notes.insert(r->uid(), { QString() });
        return r->uid();
    }
    const QString uid = own[rng.bounded(int(own.size()))];
    BaseSchema *r = record(d, uid);
    if (!r)
        return {};
    const QString notes = QString("note %1").arg(step);
    r->setValue("notes", notes);
    ledger.made[uid].notes = notes;
    ledger.notes[uid] << notes;
    return uid;
}

// Saves the device's context; true when every change of the device is in its log.
bool save(SimDevice &d)
{
    if (!d.context()->qmSaveAndHandleError())
        return false;
    d.context()->processPendingChanges();
    return d.waitForWrites() && d.manager()->unwrittenTransactionCount() == 0;
}

// Problems with the ledger's saved values on a device, empty when each is there (or a later edit
// of it, which may have been written before the crash without being reported yet).
QStringList missingOn(SimDevice &d, const Ledger &ledger, const QMap<QString, Ledger::Entry> &saved)
{
    QStringList out;
    for (auto it = saved.begin(); it != saved.end(); ++it) {
        BaseSchema *r = record(d, it.key());
        const QStringList history = ledger.notes.value(it.key());
        if (!r)
            out << QString("%1 lacks %2 (%3)").arg(d.name(), it.key(), it->title);
        else if (r->title() != it->title
            || history.lastIndexOf(r->value("notes").toString()) < history.lastIndexOf(it->notes))
            out << QString("%1 has %2 as %3/%4, saved %5/%6")
                       .arg(d.name(), it.key(), r->title(), r->value("notes").toString(), it->title,
                           it->notes);
    }
    return out;
}

// A rule that meets each matching operation with the fault at the given rate, from a seeded
// generator (the calls come from several threads). everywhere: on every file of the library and
// of the device's own folder (info.json, status, outbox); else on transaction files only.
FaultFileSystem::Rule seeded(quint32 seed, Op op, Fault fault, int percent, bool everywhere)
{
    auto rng = std::make_shared<QRandomGenerator>(seed);
    auto lock = std::make_shared<std::mutex>();
    return [=](const FaultFileSystem::Call &call) {
        if (call.op != op || (!everywhere && !call.path.contains("/transactions/")))
            return Fault::none();
        std::lock_guard guard(*lock);
        return int(rng->bounded(100)) < percent ? fault : Fault::none();
    };
}

// Opens the device, again while faults make the open fail (an unreadable info.json).
bool reopen(SimDevice &d)
{
    for (int attempt = 0; attempt < 50; ++attempt)
        if (d.open())
            return true;
    return false;
}

} // namespace

// Three devices edit, sync and reopen while their file operations on the log meet one kind of
// fault. Once the faults stop, every change is written, every device holds the same records as a
// fresh rebuild, and the logs run without gaps.
TEST(SyncFaults, SeededFaultsOnEveryDeviceLoseNoChange)
{
    const struct {
        const char *name;
        Op op;
        Fault fault;
        int percent;
        bool everywhere = false;
    } kinds[] = {
        { "short writes", Op::write, Fault::of(Fault::shortWrite), 60 },
        { "torn writes", Op::write, Fault::of(Fault::tornWrite), 30 },
        { "disk full", Op::create, Fault::failWith(ENOSPC), 30 },
        { "failing fsync", Op::sync, Fault::failWith(EIO), 30 },
        { "failing rename", Op::rename, Fault::failWith(EIO), 30 },
        { "failing folder fsync", Op::syncFolder, Fault::failWith(EIO), 50 },
        { "read errors", Op::read, Fault::failWith(EIO), 30 },
        { "files vanishing after the listing", Op::kind, Fault::failWith(ENOENT), 15 },
        { "files still arriving", Op::read, Fault::of(Fault::truncate), 30 },
        { "files replaced while read", Op::read, Fault::replaceWith("{\"c\":1}\n{garbage"), 20 },
        // The device's own files too: status, outbox, info.json.
        { "disk full everywhere", Op::create, Fault::failWith(ENOSPC), 30, true },
        { "torn writes everywhere", Op::write, Fault::of(Fault::tornWrite), 30, true },
        { "failing renames everywhere", Op::rename, Fault::failWith(EIO), 30, true },
        { "removals failing", Op::remove, Fault::failWith(EIO), 50, true },
        { "read errors everywhere", Op::read, Fault::failWith(EIO), 20, true },
    };
    quint32 seed = 20261226;
    for (const auto &kind : kinds) {
        SCOPED_TRACE(kind.name);
        Library lib;
        std::vector<std::shared_ptr<SimDevice>> devices { lib.device("a"), lib.device("b"), lib.device("c") };
        for (auto &d : devices)
            ASSERT_TRUE(d->open());
        for (auto &d : devices)
            d->setFaults(seeded(++seed, kind.op, kind.fault, kind.percent, kind.everywhere));
        QRandomGenerator rng(++seed);
        Ledger ledger;
        for (int step = 0; step < 24; ++step) {
            SimDevice &d = *devices[rng.bounded(3)];
            switch (rng.bounded(5)) {
            case 0:
            case 1:
            case 2:
                edit(d, ledger, rng, step);
                (void)save(d);
                break;
            case 3:
                ASSERT_TRUE(d.syncNow());
                break;
            case 4:
                d.close();
                ASSERT_TRUE(reopen(d));
                break;
            }
        }
        // Closed while the faults go on (the status and outbox writes meet them too), opened
        // without them.
        for (auto &d : devices)
            d->close();
        for (auto &d : devices) {
            d->setFaults({});
            ASSERT_TRUE(d->open());
            // The next save also writes what the faults held back.
            edit(*d, ledger, rng, 100);
            EXPECT_TRUE(save(*d)) << d->name().toStdString() << " still holds unwritten changes";
        }
        for (int pass = 0; pass < 2; ++pass)
            for (auto &d : devices)
                ASSERT_TRUE(d->syncNow());
        auto fresh = lib.device("fresh");
        ASSERT_TRUE(fresh->open());
        devices.push_back(fresh);
        QList<std::pair<QString, QMap<QString, QVariantMap>>> snapshots;
        for (auto &d : devices) {
            EXPECT_EQ((missingOn(*d, ledger, ledger.made)).join("\n").toStdString(), "");
            snapshots.append({ d->name(), d->snapshot() });
        }
        EXPECT_EQ((recordDifferences(snapshots)).join("\n").toStdString(), "");
        EXPECT_EQ((logProblems(lib.path)).join("\n").toStdString(), "");
        size_t injected = 0;
        for (auto &d : devices)
            injected += d->files().faultCount();
        EXPECT_GT(injected, 0u) << "the scenario met no fault";
    }
}

namespace
{

// The folders a crash leaves: the library and each device's support folder, copied file by file
// at one moment (hidden temporary files included).
struct Snapshot {
    QMap<QString, QByteArray> files; // path relative to the scenario's folder -> bytes
    QMap<QString, Ledger::Entry> saved;
    qint64 serial = 0;
    const char *kind = "crash";
};

QMap<QString, QByteArray> copyFolder(const QString &root, const QStringList &folders)
{
    QMap<QString, QByteArray> out;
    for (const QString &folder : folders) {
        QDirIterator it(
            root + "/" + folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            if (path.endsWith(".lock"))
                continue; // held by the running device, not part of what it wrote
            QFile f(path);
            if (f.open(QIODevice::ReadOnly))
                out.insert(path.mid(root.size() + 1), f.readAll());
        }
    }
    return out;
}

void restore(const QString &root, const QStringList &folders, const QMap<QString, QByteArray> &files)
{
    for (const QString &folder : folders)
        QDir(root + "/" + folder).removeRecursively();
    for (auto it = files.begin(); it != files.end(); ++it) {
        const QString path = root + "/" + it.key();
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(it.value());
    }
}

} // namespace

// Two devices edit, sync, close and reopen; the library and both device folders are copied before
// every file operation that changes something, as a crash of the program and as a power loss of
// both machines (without what was never flushed) would leave them. Reopened from each copy, both
// devices come up, settle, and hold the same records with every change reported written or kept
// before that moment, and the logs are sound.
TEST(SyncFaults, ACrashBetweenAnyTwoFileOperationsLosesNoSavedChange)
{
    Library lib;
    const QString root = lib.tmp.path();
    const QStringList folders { "Library.belvora", "support-a", "support-b" };
    auto a = lib.device("a"), b = lib.device("b");
    ASSERT_TRUE(a->open());
    ASSERT_TRUE(b->open());

    Ledger ledger;
    std::mutex lock;
    std::vector<Snapshot> snapshots;
    QSet<QByteArray> seen;
    const auto observer = [&](const FaultFileSystem::Call &call) {
        if (!call.mutates())
            return;
        std::lock_guard guard(lock);
        const QMap<QString, QByteArray> files = copyFolder(root, folders);
        // A crash of the program keeps what the system holds; a power loss of both machines only
        // what was flushed.
        const QMap<QString, QByteArray> powerLoss
            = b->files().afterPowerLoss(root, a->files().afterPowerLoss(root, files));
        for (const auto &[kind, state] :
            { std::pair { "crash", files }, std::pair { "power loss", powerLoss } }) {
            // Identical states need checking once.
            QCryptographicHash hash(QCryptographicHash::Sha256);
            for (auto it = state.begin(); it != state.end(); ++it) {
                hash.addData(it.key().toUtf8());
                hash.addData(qmHashString(it.value()).toUtf8());
            }
            if (!seen.contains(hash.result())) {
                seen.insert(hash.result());
                snapshots.push_back({ state, ledger.saved, call.serial, kind });
            }
        }
    };
    a->files().setObserver(observer);
    b->files().setObserver(observer);

    QRandomGenerator rng(4711);
    // A change counts once it is in the log, or once the device said it is kept for later (its
    // outbox is on disk before that).
    const auto saveAndRecord = [&](SimDevice &d, bool libraryWritable) {
        const bool written = save(d);
        ASSERT_EQ(written, libraryWritable);
        std::lock_guard guard(lock);
        for (auto it = ledger.made.begin(); it != ledger.made.end(); ++it)
            if (ledger.owner.value(it.key()) == d.name())
                ledger.saved.insert(it.key(), it.value());
    };
    for (int step = 0; step < 12; ++step) {
        SimDevice &d = step % 2 ? *b : *a;
        {
            std::lock_guard guard(lock);
            edit(d, ledger, rng, step);
        }
        // Steps 4 and 5 meet a library that cannot be written: the changes wait in the outbox
        // until the device's next save (a's) or its next open (b's, closed right after).
        const bool writable = step != 4 && step != 5;
        d.failWrites = !writable;
        saveAndRecord(d, writable);
        d.failWrites = false;
        ASSERT_TRUE((step % 2 ? a : b)->syncNow());
        if (step == 3 || step == 5 || step == 8) {
            d.close();
            ASSERT_TRUE(d.open());
        }
    }
    a->close();
    b->close();
    a->files().setObserver({});
    b->files().setObserver({});
    ASSERT_GT(snapshots.size(), 10u);

    for (const Snapshot &s : snapshots) {
        SCOPED_TRACE(std::string(s.kind) + " before operation " + std::to_string(s.serial));
        restore(root, folders, s.files);
        ASSERT_TRUE(a->open());
        ASSERT_TRUE(b->open());
        for (int pass = 0; pass < 2; ++pass) {
            ASSERT_TRUE(a->syncNow());
            ASSERT_TRUE(b->syncNow());
        }
        EXPECT_EQ((missingOn(*a, ledger, s.saved)).join("\n").toStdString(), "");
        EXPECT_EQ((missingOn(*b, ledger, s.saved)).join("\n").toStdString(), "");
        EXPECT_EQ(
            (recordDifferences({ { "a", a->snapshot() }, { "b", b->snapshot() } })).join("\n").toStdString(),
            "");
        EXPECT_EQ((logProblems(lib.path)).join("\n").toStdString(), "");
        a->close();
        b->close();
        if (::testing::Test::HasFailure())
            break; // one crash point's report is enough to work on
    }
}

// A rebuild that meets a file still arriving skips it and reads it in a later round. An edit the
// user makes in between gets the version that the skipped change carries; when the skipped file's
// client id sorts first, the tie gives the older change the win on every device and the user's
// later edit is lost.
// DISABLED: fails today: equal versions are settled by client id alone, so the skipped change wins.
TEST(SyncFaults, DISABLED_AFileSkippedByARebuildNeverOutranksALaterEdit)
{
    for (int attempt = 0; attempt < 40; ++attempt) {
        Library lib;
        auto a = lib.device("a"), b = lib.device("b");
        ASSERT_TRUE(a->open());
        auto *r = BaseSchema::qmCreateRecord(a->context(), "TagSchema", {}, "r");
        const QString uid = r->uid();
        r->setValue("notes", "first");
        ASSERT_TRUE(save(*a));
        record(*a, uid)->setValue("notes", "second");
        ASSERT_TRUE(save(*a));
        const QString last = QString("/transactions/%1/1/%2.dat")
                                 .arg(a->clientId())
                                 .arg(a->manager()->status().localIndex - 1);
        // A new device b builds its database while a's last file is still arriving.
        b->setFaults([last](const FaultFileSystem::Call &call) {
            return call.op == Op::read && call.path.endsWith(last) ? Fault::of(Fault::truncate)
                                                                   : Fault::none();
        });
        ASSERT_TRUE(b->open());
        if (!(a->clientId() < b->clientId()))
            continue; // the skipped change must come from the client that sorts first
        ASSERT_EQ(record(*b, uid)->value("notes").toString().toStdString(), "first");
        record(*b, uid)->setValue("notes", "third");
        ASSERT_TRUE(save(*b));
        b->setFaults({});
        ASSERT_TRUE(b->syncNow());
        ASSERT_TRUE(a->syncNow());
        EXPECT_EQ(record(*b, uid)->value("notes").toString().toStdString(), "third");
        EXPECT_EQ(record(*a, uid)->value("notes").toString().toStdString(), "third");
        return;
    }
    FAIL() << "no pair of client ids in the needed order";
}
