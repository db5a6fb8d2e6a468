// Errors of opening a library and of closing it are reported with their reason; the open
// rebuilds the local database only when the store says that file is unusable.
#include "SyncHarness.h"

#include "FaultFileSystem.h"
#include "TestSupport.h"
#include "foundation/QmLogger.h"
#include "model/BaseSchema.h"
#include "platform/objectstore/QmManagedObjectContext.h"

#include <QDirIterator>
#include <QFile>
#include <QMutex>

#include <gtest/gtest.h>

using testsupport::FaultFileSystem;

namespace {

struct Library {
    testsupport::TempFolder tmp;
    QString path = tmp.filePath("Library.belvora");
    QUrl url = QUrl::fromLocalFile(path + "/");
    Library() { createLibrary(path); }
    std::shared_ptr<SimDevice> device(const QString &name) { return SimDevice::make(name, url, tmp.filePath("support-" + name)); }
    QString deviceFile(const QString &device, const QString &name) const
    {
        QDirIterator it(tmp.filePath("support-" + device + "/data"), {name}, QDir::Files, QDirIterator::Subdirectories);
        return it.hasNext() ? it.next() : QString();
    }
};

class UserWarnings : public QmLogHandler
{
public:
    void log(QmLogLevel level, const char *, const char *, qint64, const QString &, const QString &message, const QVariant &) override
    {
        QMutexLocker lock(&m_lock);
        if (level == QmLogLevel_userWarn)
            m_warnings << message;
        else if (level == QmLogLevel_info)
            m_info << message;
    }
    int warnings(const QString &part) const
    {
        QMutexLocker lock(&m_lock);
        return int(m_warnings.filter(part).size());
    }
    int info(const QString &part) const
    {
        QMutexLocker lock(&m_lock);
        return int(m_info.filter(part).size());
    }

private:
    mutable QMutex m_lock;
    QStringList m_warnings, m_info;
};

struct LogGuard {
    std::shared_ptr<UserWarnings> lines = std::make_shared<UserWarnings>();
    LogGuard() { QmLogHub::shared().addHandler(lines); }
    ~LogGuard() { QmLogHub::shared().removeHandler(lines); }
};

QString newTag(SimDevice &d, const QString &title)
{
    const QString uid = BaseSchema::qmCreateRecord(d.context(), "TagSchema", {}, title)->uid();
    EXPECT_TRUE(d.context()->qmSaveAndHandleError());
    d.context()->processPendingChanges();
    EXPECT_TRUE(d.waitForWrites());
    return uid;
}

bool has(SimDevice &d, const QString &uid) { return BaseSchema::qmGetRecordIncludingDeleted(d.context(), uid) != nullptr; }

} // namespace

TEST(OpenErrors, ADamagedDatabaseIsRebuiltFromTheLog)
{
    Library lib;
    auto a = lib.device("a");
    ASSERT_TRUE(a->open());
    const QString uid = newTag(*a, "kept");
    a->close();
    const QString database = lib.deviceFile("a", "database-20.sqlite");
    ASSERT_FALSE(database.isEmpty());
    for (const QString &extra : {database + "-wal", database + "-shm"})
        QFile::remove(extra);
    QFile f(database);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(QByteArray(8192, 'x'));
    f.close();
    ASSERT_TRUE(a->open());
    EXPECT_TRUE(has(*a, uid));
}

TEST(OpenErrors, AnOldDatabaseThatCannotBeRemovedStopsTheRebuild)
{
    LogGuard log;
    Library lib;
    auto a = lib.device("a");
    ASSERT_TRUE(a->open());
    const QString uid = newTag(*a, "kept");
    a->close();
    ASSERT_TRUE(QFile::remove(lib.deviceFile("a", "status-20.json"))); // as after a crash: rebuild
    a->setFaults([](const FaultFileSystem::Call &call) {
        return call.op == FaultFileSystem::Op::removeTree || (call.op == FaultFileSystem::Op::remove && call.path.endsWith(".sqlite"))
            ? FaultFileSystem::Fault::failWith(EACCES)
            : FaultFileSystem::Fault::none();
    });
    EXPECT_FALSE(a->open()) << "never a rebuild on top of the old database";
    EXPECT_EQ(log.lines->warnings("The old local database could not be removed"), 1);
    a->setFaults({});
    ASSERT_TRUE(a->open());
    EXPECT_TRUE(has(*a, uid));
}

TEST(OpenErrors, AStatusThatCannotBeSavedIsReportedNotClaimedSaved)
{
    LogGuard log;
    Library lib;
    auto a = lib.device("a");
    ASSERT_TRUE(a->open());
    const QString uid = newTag(*a, "kept");
    a->setFaults([](const FaultFileSystem::Call &call) {
        return call.op == FaultFileSystem::Op::create && call.path.contains("status-20")
            ? FaultFileSystem::Fault::failWith(ENOSPC)
            : FaultFileSystem::Fault::none();
    });
    a->close();
    EXPECT_EQ(log.lines->warnings("The sync status could not be saved"), 1);
    EXPECT_EQ(log.lines->info("Status saved to disk"), 0);
    a->setFaults({});
    ASSERT_TRUE(a->open()); // rebuilds
    EXPECT_TRUE(has(*a, uid));
}
