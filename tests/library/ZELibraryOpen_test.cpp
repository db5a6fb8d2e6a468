/*
 * Takes libraries on disk through opening and closing: which folders the read accepts, when a
 * broken database is rebuilt, how plain and encrypted fixtures get ready, and what a cancel or a
 * missing window leaves behind. Each test works in its own temporary folder and calls either open,
 * which reports a refusal by exception, or read, after which the later stages run from the event
 * loop and are awaited with a time limit. A fake window stands in for the user and hands the test
 * the unlock request. The module factories and the error handler are shared state, so whoever sets
 * them also resets them.
 */
#include "LibraryTestSupport.h"

#include "TestSupport.h"
#include "foundation/QmCrypto.h"
#include "foundation/QmDefaults.h"
#include "foundation/QmJSON.h"
#include "foundation/QmNotificationCenter.h"
#include "foundation/QmNotificationNames.h"
#include "library/QmLibraryErrors.h"
#include "library/QmLibraryTexts.h"
#include "library/QmLoadingStatus.h"
#include "library/ZELibraryModules.h"
#include "model/BaseSchema.h"
#include "platform/objectstore/QmManagedObjectContext.h"
#include "platform/objectstore/QmObjectStoreError.h"
#include "storage/SyncInfoFile.h"
#include "storage/SyncStatus.h"
#include "sync/QmSyncManager.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <gtest/gtest.h>

namespace
{
// Opening finishes on the event loop, so this polls for up to 30 seconds and gives false when the
// time runs out.
bool waitReady(ZEBelvoraLibrary &library)
{
    return testsupport::waitUntil([&] { return library.isReady(); }, 30000);
}

// Gives a test its own copy of a fixture, since opening and closing may write to the folder.
// QFile::copy neither creates folders nor overwrites files, so each level makes its target folder
// first and the target should be new.
void copyFolder(const QString &from, const QString &to)
{
    QDir().mkpath(to);
    // Hidden is needed for dot files such as .info.json, and NoDotAndDotDot keeps the recursion
    // from entering the folder itself or its parent.
    for (const QFileInfo &info :
        QDir(from).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)) {
        if (info.isDir())
            copyFolder(info.filePath(), to + "/" + info.fileName());
        else
            QFile::copy(info.filePath(), to + "/" + info.fileName());
    }
}

// Builds the text of an info.json. The workspace id fills %2 and the type %3, the reverse of the
// parameter order: infoJson(5, "belvora2", "w5") gives workspaceId "w5" and workspaceType
// "belvora2". The strings go in unescaped, so they must not hold quotes or backslashes.
QByteArray infoJson(int apiVersion, const char *type, const char *workspaceId)
{
    return QStringLiteral(
        R"({"apiVersion":%1,"createClientId":"c","createDate":1700000000,"workspaceId":"%2","workspaceType":"%3"})")
        .arg(apiVersion)
        .arg(workspaceId, type)
        .toUtf8();
}

// Records the errors the library reports to the user, by code.
struct ReportedErrors {
    ReportedErrors()
    {
        // The handler captures this, so the destructor has to remove it before the object goes.
        // For the same reason the object must not be copied: the copy's destructor would switch
        // off the recording for both.
        qmSetLibraryErrorHandler([this](const std::exception &e) {
            const auto *read = dynamic_cast<const DocumentReadException *>(&e);
            // An error of another type is recorded as -1 and adds no recovery text, so the two
            // lists line up only while every error is a DocumentReadException.
            codes << (read ? int(read->readError()) : -1);
            if (read)
                recovery << read->recoverySuggestion();
        });
    }
    ~ReportedErrors() { qmSetLibraryErrorHandler({}); }
    QList<int> codes;
    QStringList recovery;
};
} // namespace

// What the read accepts, and how each refusal reaches the user.
TEST(LibraryOpen, ReadTable)
{
    testsupport::TempFolder tmp;
    int migrationAsked = 0;
    ZELibraryModuleFactories factories;
    // Counts how often the user would be asked to migrate. The lambda refers to a local variable,
    // so the factories are put back to empty ones at the end of the test.
    factories.askToMigrateOldLibrary = [&](const QUrl &) { ++migrationAsked; };
    qmSetLibraryModuleFactories(factories);
    // The exception type tells the refusals apart: invalidFormat and newerVersion arrive as
    // DocumentReadException, cancelled as QmUserCancelledError, and storageError as some other
    // QmError.
    enum class Outcome { opens, invalidFormat, newerVersion, cancelled, storageError };
    const struct {
        const char *name;
        QByteArray info;
        const char *extra; // "file" or "folder": a Database.sqlite at the top
        Outcome outcome;
    } cases[] = {
        { "api5", infoJson(5, "belvora2", "w5"), "", Outcome::opens },
        { "api6", infoJson(6, "belvora2", "w6"), "", Outcome::newerVersion },
        { "belvora1", infoJson(5, "belvora1", "w7"), "", Outcome::invalidFormat },
        { "emptyId", infoJson(5, "belvora2", ""), "", Outcome::invalidFormat },
        { "dbFile", infoJson(5, "belvora2", "w8"), "file", Outcome::cancelled },
        { "dbFolder", infoJson(5, "belvora2", "w9"), "folder", Outcome::opens },
        { "noInfo", QByteArray(), "", Outcome::storageError },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = tmp.filePath(c.name);
        QDir().mkpath(path);
        // Empty info means that no info.json is written at all. The read must then fail with a
        // storage error, not with invalidFormat.
        if (!c.info.isEmpty())
            tmp.write(QString(c.name) + "/info.json", c.info);
        // Only a file of this name makes the read ask about migration and cancel. A folder of the
        // same name, as in "dbFolder", does not stop the opening.
        if (QByteArray(c.extra) == "file")
            tmp.write(QString(c.name) + "/Database.sqlite", "SQLite format 3");
        if (QByteArray(c.extra) == "folder")
            QDir().mkpath(path + "/Database.sqlite");
        auto library = ZEBelvoraLibrary::make(testDevice(tmp.filePath("support")));
        // The counter runs on over all cases, so the check compares it with its value just before
        // this open.
        const int askedBefore = migrationAsked;
        try {
            library->open(QUrl::fromLocalFile(path));
            // Reached only when open did not throw, so a case that expects a refusal fails here.
            EXPECT_EQ(c.outcome, Outcome::opens);
            EXPECT_TRUE(waitReady(*library));
        } catch (const DocumentReadException &e) {
            if (c.outcome == Outcome::newerVersion) {
                EXPECT_EQ(e.readError(), DocumentReadError::newerVersionRequired);
                EXPECT_EQ(
                    e.recoverySuggestion(), qmLibraryText("library.error.newerVersionRequired.recovery"));
            } else {
                EXPECT_EQ(c.outcome, Outcome::invalidFormat);
                EXPECT_EQ(e.readError(), DocumentReadError::invalidFormat);
                EXPECT_EQ(e.code(), 1) << "code 1: the document controller shows no alert";
            }
        } catch (const QmUserCancelledError &) {
            EXPECT_EQ(c.outcome, Outcome::cancelled);
            EXPECT_EQ(migrationAsked, askedBefore + 1);
        } catch (const QmError &e) {
            // Handlers are tried from the top, so this general one stays last and gets only what
            // the two specific ones leave.
            EXPECT_EQ(c.outcome, Outcome::storageError) << e.what();
        }
        // Runs after a refused open as well, so close has to cope with a library that never became
        // ready.
        library->close();
    }
    qmSetLibraryModuleFactories({});
}

// The database: only a store that cannot be added is rebuilt, once; a missing model is not.
TEST(LibraryOpen, DatabaseSetupTable)
{
    testsupport::TempFolder tmp;
    const QString path = tmp.filePath("Books.belvora-space");
    qmCreateLibrary(path);
    // The first session and all cases share this support folder, so each case starts from the
    // database left by the one before.
    const QString support = tmp.filePath("support");
    {
        auto first = ZEBelvoraLibrary::make(testDevice(support));
        first->open(QUrl::fromLocalFile(path));
        ASSERT_TRUE(waitReady(*first));
        BaseSchema::qmCreateRecord(first->moc(), "DocumentSchema", {}, "Kept");
        ASSERT_TRUE(first->saveDocument());
        // The record must be in the library folder before the close. The garbage case destroys the
        // database, and then only the log can bring "Kept" back.
        ASSERT_TRUE(first->sync()->waitForWrites(30000));
        first->close();
    }
    enum Failure { none, garbage, problemsAlways, missingModel };
    const struct {
        const char *name;
        Failure failure;
        // An empty error means that open must succeed. The setups number counts calls of the stack
        // factory: 2 is the failed first try plus one rebuild, 1 means that no rebuild was tried.
        std::optional<DocumentReadError> error;
        int setups;
    } cases[] = {
        { "garbage database is rebuilt", garbage, std::nullopt, 2 },
        { "rebuild fails too", problemsAlways, DocumentReadError::internalDatabaseNoRepair, 2 },
        { "missing model", missingModel, DocumentReadError::internalDatabase, 1 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto options = testDevice(support);
        int setups = 0;
        // Replaces the normal database setup, so that a case can fail it on purpose. It refers to
        // variables of this loop pass, so the library must be closed before the pass ends.
        options.stackFactory
            = [&](const QString &db, AppWorkspacePtr workspace) -> std::unique_ptr<QmCoreDataStack> {
            // Counted before any throw, so failed tries are included. For garbage the first call
            // fails in qmSetupCoreDataStack and the second one succeeds, which makes 2.
            ++setups;
            if (c.failure == problemsAlways)
                throw QmObjectStoreError(QmObjectStoreError::ProblemsWithStore, "cannot add");
            if (c.failure == missingModel)
                throw QmObjectStoreError(QmObjectStoreError::MissingModel, "no model");
            return qmSetupCoreDataStack(db, std::move(workspace));
        };
        // Overwrites the database of every workspace folder under data. The file name carries the
        // database version, so it is built from the same constant the program uses.
        if (c.failure == garbage) {
            QDir data(support + "/data");
            for (const QString &folder : data.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
                QFile db(data.filePath(folder)
                    + QStringLiteral("/database-%1.sqlite").arg(SyncStatus::kDatabaseVersion));
                // SQLite keeps recent changes in these side files. They go first, so that nothing
                // of the earlier session can be read back into the overwritten database.
                QFile::remove(db.fileName() + "-wal");
                QFile::remove(db.fileName() + "-shm");
                ASSERT_TRUE(db.open(QIODevice::WriteOnly | QIODevice::Truncate));
                // A block of 4096 x characters lacks the header SQLite looks for, so the file
                // cannot be used as a database. The QFile leaves scope after each folder, which
                // flushes and closes it before the library opens the same path.
                db.write(QByteArray(4096, 'x'));
            }
        }
        auto library = ZEBelvoraLibrary::make(options);
        try {
            library->open(QUrl::fromLocalFile(path));
            EXPECT_FALSE(c.error);
            ASSERT_TRUE(waitReady(*library));
            // Exactly one: 0 would mean that the record was lost with the database, 2 that the
            // rebuild applied the log on top of old data.
            EXPECT_EQ(library->moc()->qmCount("DocumentSchema", QmPredicate::truePredicate()), 1)
                << "rebuilt from the log";
        } catch (const DocumentReadException &e) {
            ASSERT_TRUE(c.error);
            EXPECT_EQ(e.readError(), *c.error);
        }
        EXPECT_EQ(setups, c.setups);
        library->close();
        // Holds for the failed opens too: close ends in the closed state whatever happened before.
        EXPECT_EQ(library->libraryState(), LibraryState::closed);
    }
}

// The staged open: read, the password form through the window, the key on a worker, the loading
// steps, ready; the overlay's status counts the fixture's transactions, then tells of the search
// index.
TEST(LibraryOpen, StagedOpenOfTheFixturesThroughAWindow)
{
    for (const bool encrypted : { false, true }) {
        SCOPED_TRACE(encrypted ? "encrypted" : "plain");
        testsupport::TempFolder tmp;
        const QString path = tmp.filePath("Fixture");
        copyFolder(testsupport::fixturePath(encrypted ? "library-encrypted" : "library-plain"), path);
        // Handed to the library as a plain pointer, so it is declared first and destroyed after
        // the local library handle.
        QmLoadingStatus status;
        auto options = testDevice(tmp.filePath("support"));
        options.loadingStatus = &status;
        double now = 0;
        // Each reading moves the clock on by a full second, more than the half second the throttle
        // wants between two refreshes.
        status.setClock([&] { return now += 1.0; }); // every count refreshes
        QStringList messages;
        QObject::connect(&status, &QmLoadingStatus::messageChanged, [&](const QString &m) { messages << m; });
        auto library = ZEBelvoraLibrary::make(options);
        auto window = std::make_shared<FakeWindow>();
        library->addWindowController(window);
        // The read only tells which step comes next: an encrypted folder has to be unlocked, a
        // plain one can go on. The window is added before it, because the unlock step needs one.
        EXPECT_EQ(library->read(QUrl::fromLocalFile(path)),
            encrypted ? ZEBelvoraLibrary::NextStep::unlock : ZEBelvoraLibrary::NextStep::finishRead);
        EXPECT_EQ(currentLibrary(), library);
        EXPECT_FALSE(library->sync()) << "nothing loads inside the read";
        if (encrypted) {
            // The request reaches the window through the event loop, not inside the read.
            ASSERT_TRUE(testsupport::waitUntil([&] { return window->request != nullptr; }));
            std::optional<QmUnlockRequest::Result> result;
            window->request->attempt("wrong", [&](QmUnlockRequest::Result r) { result = r; });
            // Starts with a value the check below does not accept, so a callback that never runs
            // is noticed.
            QmUnlockRequest::Result second = QmUnlockRequest::Result::gone;
            window->request->attempt("again", [&](QmUnlockRequest::Result r) { second = r; });
            ASSERT_TRUE(testsupport::waitUntil([&] { return result.has_value(); }, 30000));
            EXPECT_EQ(*result, QmUnlockRequest::Result::wrong);
            EXPECT_EQ(second, QmUnlockRequest::Result::busy) << "one attempt at a time";
            // Cleared so that the next wait cannot end on the old answer. The wrong password has
            // used up nothing: the same request takes another attempt.
            result.reset();
            window->request->attempt(
                QStringLiteral("belvora-fixture-2026"), [&](QmUnlockRequest::Result r) { result = r; });
            ASSERT_TRUE(testsupport::waitUntil([&] { return result.has_value(); }, 30000));
            EXPECT_EQ(*result, QmUnlockRequest::Result::unlocked);
            EXPECT_FALSE(library->pendingEncryption());
        }
        ASSERT_TRUE(waitReady(*library));
        EXPECT_EQ(status.transactionCount(), 6) << "every applied transaction is counted";
        // After the count, the overlay says why the database takes longer still.
        const QString counted = qmLibraryText("overlay.loading.transactions").arg(6),
                      indexing = qmLibraryText("overlay.loading.textIndex");
        // The index text may come after the library is ready, so it is awaited and not checked at
        // once.
        EXPECT_TRUE(testsupport::waitUntil([&] { return messages.contains(indexing); }))
            << messages.join(" | ").toStdString();
        EXPECT_GE(messages.indexOf(counted), 0) << messages.join(" | ").toStdString();
        // The order matters, not just the presence: the full count of 6 has to be shown before the
        // index text replaces it.
        EXPECT_GT(messages.indexOf(indexing), messages.indexOf(counted));
        EXPECT_EQ(status.message(), indexing);
        EXPECT_GT(library->moc()->qmCount("DocumentSchema", QmPredicate::truePredicate()), 0);
        library->close();
        // One close prepares the window once and then closes it as the last call.
        EXPECT_EQ(window->calls.filter("prepareClose").size(), 1);
        EXPECT_EQ(window->calls.last(), "closeWindow");
        EXPECT_EQ(currentLibrary(), nullptr);
    }
}

// Escape while the key is derived: the library closes, and the right password arriving late
// does nothing on it and leaves no key behind.
TEST(LibraryOpen, CancelMidUnlockThenLateRightPassword)
{
    testsupport::TempFolder tmp;
    const QString path = tmp.filePath("Fixture");
    copyFolder(testsupport::fixturePath("library-encrypted"), path);
    auto library = ZEBelvoraLibrary::make(testDevice(tmp.filePath("support")));
    auto window = std::make_shared<FakeWindow>();
    library->addWindowController(window);
    library->read(QUrl::fromLocalFile(path));
    ASSERT_TRUE(testsupport::waitUntil([&] { return window->request != nullptr; }));
    // A reference of its own lets the test look at the key after the library has closed.
    std::shared_ptr<QmStorage> storage = library->storage();
    std::optional<QmUnlockRequest::Result> result;
    window->request->attempt(
        QStringLiteral("belvora-fixture-2026"), [&](QmUnlockRequest::Result r) { result = r; });
    // No event loop turn lies between the attempt and the cancel, so whatever the attempt queues
    // for this thread meets a closed library.
    window->request->cancel();
    EXPECT_EQ(library->libraryState(), LibraryState::closed);
    ASSERT_TRUE(testsupport::waitUntil([&] { return result.has_value(); }, 30000));
    // The password was right, yet the answer is gone: the state of the library decides, not the
    // password. The callback still runs, so a caller waiting for it is not left hanging.
    EXPECT_EQ(*result, QmUnlockRequest::Result::gone);
    testsupport::waitUntil([] { return false; }, 200); // anything queued late runs now
    EXPECT_FALSE(library->sync()) << "no loading step ran on the closed library";
    EXPECT_TRUE(storage->encryptionKey().isEmpty()) << "the key is dropped";
    EXPECT_EQ(library->libraryState(), LibraryState::closed);
}

// Escape while the key is still being derived (a derivation of seconds, so that the cancel falls
// inside it): the library closes locked, and the key the derivation makes afterwards is dropped,
// never kept in the storage.
TEST(LibraryOpen, CancelDuringTheKeyDerivationLeavesTheLibraryLockedWithoutAKey)
{
    testsupport::TempFolder tmp;
    const QString path = tmp.filePath("Fixture");
    copyFolder(testsupport::fixturePath("library-encrypted"), path);
    const QString password = QStringLiteral("belvora-fixture-2026");
    QVariantMap info = qmJSONParse(tmp.read("Fixture/info.json")).toMap();
    QVariantMap encryption = info.value("encryption").toMap();
    // Enough rounds to make the derivation slow, so that there is time to cancel inside it.
    constexpr qint64 kRounds = 2'000'000;
    QElapsedTimer clock;
    clock.start();
    // Derives the key once here, both to seal the new verify value and to measure how long this
    // machine takes.
    const QByteArray key
        = qmDeriveKey(password.toUtf8(), qmBase64Lenient(encryption.value("salt").toString()).value(), kRounds);
    const qint64 derivation = clock.elapsed();
    encryption.insert("kdfIterations", kRounds);
    // Must change together with the round count: verify is sealed with the key of the new rounds,
    // so the fixture's password still fits.
    encryption.insert("verify", qmBase64Unpadded(qmSeal(key, "slow")));
    info.insert("encryption", encryption);
    // Both copies are rewritten, so that neither keeps the old round count.
    for (const char *name : { "Fixture/info.json", "Fixture/.info.json" })
        tmp.write(QString::fromLatin1(name), qmJSONString(info));

    auto library = ZEBelvoraLibrary::make(testDevice(tmp.filePath("support")));
    auto window = std::make_shared<FakeWindow>();
    library->addWindowController(window);
    library->read(QUrl::fromLocalFile(path));
    ASSERT_TRUE(testsupport::waitUntil([&] { return window->request != nullptr; }));
    std::shared_ptr<QmStorage> storage = library->storage();
    std::optional<QmUnlockRequest::Result> result;
    window->request->attempt(password, [&](QmUnlockRequest::Result r) { result = r; });
    // The condition is never true, so this just runs the event loop for a fifth of the measured
    // time: 2000 ms gives a wait of 400 ms. The floor of 20 ms gives the worker time to start on a
    // fast machine.
    testsupport::waitUntil([] { return false; }, int(std::max<qint64>(20, derivation / 5)));
    // Stops the test if the answer is already there, because the cancel would then no longer fall
    // inside the derivation.
    ASSERT_FALSE(result.has_value()) << "the key is still being derived";
    window->request->cancel();
    EXPECT_EQ(library->libraryState(), LibraryState::closed);
    // The derivation may still run to its end after the cancel, hence the longer limit.
    ASSERT_TRUE(testsupport::waitUntil([&] { return result.has_value(); }, 60000));
    EXPECT_EQ(*result, QmUnlockRequest::Result::gone);
    testsupport::waitUntil([] { return false; }, 200); // anything queued late runs now
    EXPECT_TRUE(storage->encryptionKey().isEmpty()) << "the key is dropped";
    EXPECT_FALSE(library->sync()) << "no loading step ran";
    EXPECT_EQ(library->libraryState(), LibraryState::closed);
}

// The password form and the download sheet need a window; without one the error is shown and
// the library closed.
TEST(LibraryOpen, NoWindowForThePasswordFormShowsInternalDatabase)
{
    testsupport::TempFolder tmp;
    const QString path = tmp.filePath("Fixture");
    copyFolder(testsupport::fixturePath("library-encrypted"), path);
    // Installed before the library is made, so that no error can come before the recording starts.
    ReportedErrors reported;
    auto library = ZEBelvoraLibrary::make(testDevice(tmp.filePath("support")));
    library->read(QUrl::fromLocalFile(path));
    // The read returns normally although no window was added. The failure comes later through the
    // error handler, so the test waits for a code and not for an exception.
    ASSERT_TRUE(testsupport::waitUntil([&] { return !reported.codes.isEmpty(); }));
    EXPECT_EQ(reported.codes.front(), int(DocumentReadError::internalDatabase));
    EXPECT_EQ(reported.recovery.front(), qmLibraryText("library.error.internalDatabase.recovery"));
    EXPECT_EQ(library->libraryState(), LibraryState::closed);
}
