#include "library/QmLibraryCopies.h"
#include "library/QmLibraryMigrate.h"

#include "assets/create/QmLibraryWriter.h"
#include "foundation/QmCrypto.h"
#include "foundation/QmInterop.h"
#include "foundation/QmOperationQueue.h"
#include "foundation/QmUID.h"
#include "LibraryTestSupport.h"
#include "library/ZELibraryModules.h"
#include "model/BaseSchema.h"
#include "platform/objectstore/QmManagedObjectContext.h"
#include "storage/QmStorage.h"
#include "sync/QmSyncCommands.h"
#include "sync/SyncTransaction.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <QThread>

#include <atomic>
#include <mutex>

namespace {

// Answers confirmations as told and records what was shown.
class RecordingAlerts : public QmAlertPresenter
{
public:
    void showAlert(const QString &message, const QString &informative) override { shown << message + " | " + informative; }
    bool confirm(const QString &message, const QString &) override
    {
        confirmed << message;
        return answer;
    }
    void showError(const QString &message) override { errors << message; }
    QStringList shown, confirmed, errors;
    bool answer = true;
};

struct Hooks {
    std::shared_ptr<RecordingAlerts> alerts = std::make_shared<RecordingAlerts>();
    QStringList opened, trashed, presented;
    Hooks()
    {
        qmSetAlertPresenter(alerts);
        qmSetLibraryOpenHook([this](const QUrl &url) { opened << url.toLocalFile(); });
        qmSetLibraryTrashHandler([this](const QString &path) {
            trashed << path;
            return QFileInfo(path).isDir() ? QDir(path).removeRecursively() : QFile::remove(path);
        });
        qmSetLibraryCreatePresenter([this](QmLibraryCreateRequest request) { presented << request.suggestedName; });
    }
    ~Hooks()
    {
        qmSetAlertPresenter(nullptr);
        qmSetLibraryOpenHook({});
        qmSetLibraryTrashHandler({});
        qmSetLibraryCreatePresenter({});
    }
};

struct OpenLibrary {
    testsupport::TempFolder tmp;
    QString path = tmp.filePath("Books.belvora-space");
    std::shared_ptr<ZEBelvoraLibrary> library;
    OpenLibrary()
    {
        qmCreateLibrary(path);
        library = ZEBelvoraLibrary::make(testDevice(tmp.filePath("support")));
        library->open(QUrl::fromLocalFile(path));
        EXPECT_TRUE(testsupport::waitUntil([&] { return library->isReady(); }, 30000));
        BaseSchema::qmCreateRecord(library->moc(), "DocumentSchema", {}, "Invoice");
        EXPECT_TRUE(library->moc()->qmSaveAndHandleError());
        library->moc()->processPendingChanges();
    }
    ~OpenLibrary() { library->close(); }
    bool queueIdle()
    {
        return testsupport::waitUntil([&] { return library->importModule()->importQueue().operationCount() == 0; }, 30000);
    }
};

} // namespace

TEST(QmLibraryCopies, SaveACopyOffersTheLibrarysNameOnlyWhenReady)
{
    Hooks hooks;
    EXPECT_EQ(qmSuggestedCopyName("/x/Books.belvora-space"), "Books Copy");
    EXPECT_EQ(qmSuggestedCopyName(QString()), "Belvora Copy");
    auto loading = ZEBelvoraLibrary::make();
    qmSaveCopyAs(loading, false);
    EXPECT_TRUE(hooks.presented.isEmpty()) << "nothing while the library is not ready";
    OpenLibrary open;
    qmSaveCopyAs(open.library, true);
    EXPECT_EQ(hooks.presented, QStringList{"Books Copy"});
}

TEST(QmLibraryCopies, CopiesRunOnTheImportQueueAndOpenWhenAsked)
{
    Hooks hooks;
    OpenLibrary open;
    const struct {
        const char *name;
        bool strip;
        bool encrypt;
    } cases[] = {{"full", false, false}, {"stripped", true, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        hooks.opened.clear();
        StateCreate state;
        state.mode = StateCreateMode::duplicate;
        state.stripHistory = c.strip;
        state.repairMode = true; // ignored by a stripped copy
        state.openAfter = true;
        state.useEncryption = c.encrypt;
        state.password = state.passwordConfirm = "pw";
        const QString dest = open.tmp.filePath(QString("%1.belvora-space").arg(c.name));
        ASSERT_TRUE(qmStartLibraryCopy(open.library, dest, state));
        ASSERT_TRUE(open.queueIdle());
        ASSERT_TRUE(testsupport::waitUntil([&] { return !hooks.opened.isEmpty(); }));
        EXPECT_EQ(hooks.opened, QStringList{dest});
        EXPECT_EQ(readInfoFile(QUrl::fromLocalFile(dest))->encryption.has_value(), c.encrypt);
        EXPECT_TRUE(hooks.alerts->errors.isEmpty());
    }
}

TEST(QmLibraryCopies, AGapOutsideRepairModeOffersTheRepairingRetry)
{
    for (const bool agree : {false, true}) {
        SCOPED_TRACE(agree ? "retry" : "cancel");
        Hooks hooks;
        hooks.alerts->answer = agree;
        OpenLibrary open;
        // A device log with a hole: file 0 and file 2.
        QmStorageSystem storage(QUrl::fromLocalFile(open.path));
        const QString client = qmUUID();
        std::optional<QString> previous = storage.libraryChecksum();
        for (qint64 index : {0, 2}) {
            const QByteArray bytes = writeRawTransaction(
                {QVariantMap{{"_id", qmUUID()}, {"_type", "tag"}, {"_v", qint64(1)}, {"title", "t"}}}, 1700000000, previous);
            storage.qmWriteNew(storage.numberedPath("transactions", client, index), bytes);
            previous = qmHashString(bytes);
        }
        StateCreate state;
        const QString dest = open.tmp.filePath("Copy.belvora-space");
        ASSERT_TRUE(qmStartLibraryCopy(open.library, dest, state));
        ASSERT_TRUE(testsupport::waitUntil([&] { return !hooks.alerts->confirmed.isEmpty(); }, 30000));
        ASSERT_TRUE(open.queueIdle());
        if (agree) {
            ASSERT_TRUE(testsupport::waitUntil([&] { return !hooks.alerts->shown.isEmpty(); }, 30000))
                << "the repaired copy says what it left out";
            EXPECT_TRUE(hooks.alerts->shown.first().contains("1 item(s)")) << hooks.alerts->shown.first().toStdString();
            EXPECT_TRUE(QFileInfo::exists(dest + "/info.json"));
        } else {
            testsupport::waitUntil([] { return false; }, 200);
            EXPECT_FALSE(QFileInfo::exists(dest)) << "nothing is left at the place";
        }
        EXPECT_TRUE(hooks.alerts->errors.isEmpty());
    }
}

TEST(QmLibraryCopies, AFailedCopyIsShownOpensNothingAndTakesOnlyItsOwnFolder)
{
    Hooks hooks;
    OpenLibrary open;
    open.tmp.write("Taken/mine.txt", "keep");
    StateCreate state;
    state.openAfter = true;
    ASSERT_TRUE(qmStartLibraryCopy(open.library, open.tmp.filePath("Taken"), state));
    ASSERT_TRUE(testsupport::waitUntil([&] { return !hooks.alerts->errors.isEmpty(); }, 30000));
    EXPECT_TRUE(hooks.opened.isEmpty());
    EXPECT_TRUE(hooks.trashed.isEmpty());
    EXPECT_EQ(open.tmp.read("Taken/mine.txt"), "keep");
}

TEST(QmLibraryCopies, ANewLibraryFromTheDialogOpensOrSaysWhy)
{
    Hooks hooks;
    testsupport::TempFolder tmp;
    StateCreate state = StateCreate::withDefaults();
    state.currency = "EUR";
    state.useEncryption = false;
    state.password = "typed but off";
    EXPECT_TRUE(qmCreateNewLibraryAt(tmp.filePath("New.belvora-space"), state));
    EXPECT_EQ(hooks.opened, QStringList{tmp.filePath("New.belvora-space")});
    EXPECT_FALSE(readInfoFile(QUrl::fromLocalFile(tmp.filePath("New.belvora-space")))->encryption.has_value());

    tmp.write("file", "x");
    EXPECT_FALSE(qmCreateNewLibraryAt(tmp.filePath("file/New.belvora-space"), state));
    EXPECT_EQ(hooks.alerts->errors.size(), 1);
    EXPECT_EQ(hooks.opened.size(), 1) << "nothing opened";
}

TEST(QmLibraryCopies, ACopyShowsItsProgressWindowUntilItEndsAndStopsOnItsCancel)
{
    // A window that asks to stop at once when told to.
    struct Sheet : QmProgressSheet {
        bool cancel = false;
        std::atomic<int> finished = 0;
        mutable std::atomic<int> polls = 0;
        void setProgress(qint64, qint64) override {}
        bool cancelRequested() const override
        {
            ++polls;
            return cancel;
        }
        void finish() override { ++finished; }
    };
    Hooks hooks;
    OpenLibrary open;
    for (const bool cancel : {false, true}) {
        SCOPED_TRACE(cancel ? "cancelled" : "done");
        auto sheet = std::make_shared<Sheet>();
        sheet->cancel = cancel;
        QStringList titles;
        qmSetProgressPresenter([&](const QString &title) {
            titles << title;
            return sheet;
        });
        // Held back behind queued blocks on every lane, so that the window's Cancel is seen before
        // the copy starts.
        std::atomic<bool> release = false;
        QmOperationQueue &queue = open.library->importModule()->importQueue();
        for (int i = 0; i < std::max(1, queue.maxConcurrentOperationCount()); ++i)
            queue.addOperation(QmBlockOperation::make([&] {
                while (!release)
                    QThread::msleep(5);
            }));
        StateCreate state;
        const QString dest = open.tmp.filePath(cancel ? "Stopped.belvora-space" : "Saved.belvora-space");
        ASSERT_TRUE(qmStartLibraryCopy(open.library, dest, state));
        ASSERT_TRUE(testsupport::waitUntil([&] { return sheet->polls > 0; })) << "the window is asked for its Cancel";
        release = true;
        ASSERT_TRUE(open.queueIdle());
        ASSERT_TRUE(testsupport::waitUntil([&] { return sheet->finished > 0; }, 30000));
        EXPECT_EQ(titles, QStringList { "Saving a copy of the library…" });
        EXPECT_EQ(QFileInfo::exists(dest + "/info.json"), !cancel);
        EXPECT_TRUE(hooks.alerts->errors.isEmpty()) << "a cancelled copy is not an error";
        testsupport::waitUntil([] { return false; }, 100);
        EXPECT_EQ(sheet->finished, 1);
        qmSetProgressPresenter({});
    }
}

