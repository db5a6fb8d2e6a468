// Another device's transaction file: the input is the change lines of a new client's first
// transaction, framed with a header that strict reading accepts, so the lines reach the apply code;
// half of them name this device in the header, as an earlier session of it would. One input in
// eight (by its checksum) is the whole file, header included. One round of an open device on the
// library must read it and end, and the library must stay open.
#include "FuzzDriver.h"

#include "foundation/QmCrypto.h"
#include "foundation/QmDefaults.h"
#include "foundation/QmJSON.h"
#include "foundation/QmUID.h"
#include "library/ZEBelvoraLibrary.h"
#include "model/BaseSchema.h"
#include "platform/objectstore/QmManagedObjectContext.h"
#include "storage/QmStorage.h"
#include "sync/QmSyncManager.h"
#include "sync/SyncTransaction.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <utility>

namespace {

// Records pile up from input to input, so later inputs meet earlier ones; a new library now and
// then keeps the round's cost and the state a crash depends on small.
constexpr int kInputsPerLibrary = 100;
constexpr int kRoundTimeoutMs = 60000;
// Fixed, so that whole files of the corpus can name this device too.
const QString kDeviceId = QStringLiteral("0fuzz0device0000000000000a");

[[noreturn]] void fail(const char *why)
{
    std::fprintf(stderr, "fuzz_sync_apply: %s\n", why);
    std::abort();
}

bool waitUntil(const std::function<bool()> &done, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired())
            return done();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::usleep(200);
    }
    return true;
}

class Device
{
public:
    Device()
    {
        const QString path = m_dir.filePath(QStringLiteral("Library.belvora"));
        QDir().mkpath(path);
        QmStorageSystem storage(QUrl::fromLocalFile(path));
        storage.writeReadme();
        m_checksum = storage.createInfoFile(qmUUID(), qmUUID(), std::nullopt);
        m_url = QUrl::fromLocalFile(path + QLatin1Char('/'));
        ZEBelvoraLibrary::DeviceOptions options;
        options.dataFolder = QUrl::fromLocalFile(m_dir.filePath(QStringLiteral("support/data/")));
        options.deviceId = kDeviceId;
        m_library = ZEBelvoraLibrary::make(options);
        try {
            m_library->open(m_url);
        } catch (const std::exception &e) {
            std::fprintf(stderr, "fuzz_sync_apply: %s\n", e.what());
            fail("the library does not open");
        }
        if (!waitUntil([this] { return m_library->isReady() && roundsDone(); }, kRoundTimeoutMs))
            fail("the library does not become ready");
        // Records of the corpus's uids that this session made and edited: changes of them that
        // name this device meet its own edits.
        QmManagedObjectContext *moc = m_library->moc();
        const std::pair<const char *, const char *> own[] = {{"TagSchema", "1b2c3d4e5f6g7h8j9k0m1n2p3q"},
            {"ContactSchema", "3d4e5f6g7h8j9k0m1n2p3q4r5t"}, {"DocumentSchema", "4e5f6g7h8j9k0m1n2p3q4r5t6u"}};
        QList<BaseSchema *> records;
        for (const auto &[entity, uid] : own) {
            records << BaseSchema::qmCreateRecord(moc, QString::fromLatin1(entity), QString::fromLatin1(uid), QStringLiteral("own"));
            if (!records.last())
                fail("the device cannot make its own records");
        }
        save();
        for (BaseSchema *record : std::as_const(records))
            record->setValue(QStringLiteral("notes"), QStringLiteral("edited here"));
        save();
    }
    ~Device() { m_library->close(); }

    // One new client's transaction 0, then one round that must end with the library still open
    // and, when the file reads strictly, past it: a file refused as a whole stops its own log only,
    // one that reads must never keep the round from saving.
    void apply(const QByteArray &file)
    {
        const QString client = qmUUID();
        QmStorageSystem storage(m_url);
        storage.qmWriteNew(storage.numberedPath(QStringLiteral("transactions"), client, 0), file);
        QmSyncManager *sync = m_library->sync();
        const qint64 before = sync->lastStartedRound();
        sync->triggerSyncImmediate(QStringLiteral("fuzz"));
        if (!waitUntil([&] { return sync->lastFinishedRound() > before; }, kRoundTimeoutMs))
            fail("the round did not end");
        if (!m_library->isReady())
            fail("the library is no longer open");
        bool readable = true;
        try {
            (void)parseTransaction(file, false);
        } catch (const std::exception &) {
            readable = false;
        }
        if (readable && sync->status().remoteClientIndex.value(client) != 1)
            fail("a file that reads was not taken in");
    }

    // The body as a transaction of its own, linked to info.json like a client's first file.
    QByteArray frame(QByteArrayView body, bool thisDevice) const
    {
        SyncTransactionHeader header;
        if (thisDevice)
            header.did = kDeviceId;
        header.c = qmHashString(body);
        header.p = m_checksum;
        header.s = body.size();
        header.t = 1767225600;
        return qmJSONString(header.toVariant()) + '\n' + body.toByteArray();
    }

private:
    void save()
    {
        if (!m_library->moc()->qmSaveAndHandleError())
            fail("the device's own edit does not save");
        m_library->moc()->processPendingChanges();
        if (!m_library->sync()->waitForWrites(kRoundTimeoutMs))
            fail("the device's own edit is not written");
    }
    bool roundsDone() const
    {
        QmSyncManager *sync = m_library->sync();
        return sync && sync->lastFinishedRound() >= sync->lastStartedRound();
    }

    QTemporaryDir m_dir;
    QString m_checksum;
    QUrl m_url;
    std::shared_ptr<ZEBelvoraLibrary> m_library;
};

// Closed when the application ends (the driver's). libFuzzer leaves through exit(), after this
// thread's buffers that closing writes through are gone: there it stays open.
Device *device = nullptr;
int inputs = 0;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    // Settings and caches of this process stay in a folder of its own.
    static QTemporaryDir home;
    for (const char *name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
        qputenv(name, home.filePath(QString::fromLatin1(name)).toLocal8Bit());
    if (!QCoreApplication::instance())
        new QGuiApplication(*argc, *argv);
    // Rounds start when this target asks, not when the file watcher sees a new file.
    QmDefaults::standard().setBool(QStringLiteral("SyncIgnoreFileChanges"), true);
    qAddPostRoutine([] { delete std::exchange(device, nullptr); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (!device || ++inputs % kInputsPerLibrary == 0) {
        delete device;
        device = new Device;
    }
    const QByteArrayView input(data, qsizetype(size));
    const quint16 checksum = qChecksum(input);
    device->apply(checksum % 8 == 0 ? input.toByteArray() : device->frame(input, checksum % 2 == 1));
    return 0;
}
