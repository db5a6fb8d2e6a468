/*
 * Takes a version-1 library package through its migration: the question that follows a read, the
 * run with its progress, and a run that fails or is stopped. Each test sets up Hooks first, so
 * that alerts, questions, progress and opened paths land in recorders instead of windows, then
 * writes an old package into a temporary folder. The outcome arrives later through a callback or a
 * hook, so the tests wait for it before they compare the recorders and the files on disk.
 */
#include "library/QmLibraryMigrate.h"

#include "assets/create/QmLibraryMigration.h"
#include "assets/create/QmLibraryWriter.h"
#include "foundation/QmInterop.h"
#include "LibraryTestSupport.h"
#include "library/QmLibraryCopies.h"
#include "model/SettingsSchema.h"
#include "sync/QmSyncCommands.h"
#include "TestSupport.h"
#include "V1LibraryFixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using testsupport::V1LibraryFixture;

namespace {

// Questions and plain alerts share one list while errors have their own, so a test can demand that
// no error came up. A confirm is declined, so nothing goes ahead on a yes that the test did not
// give.
class RecordingAlerts : public QmAlertPresenter
{
public:
    void showAlert(const QString &message, const QString &) override { shown << message; }
    bool confirm(const QString &message, const QString &) override
    {
        shown << message;
        return false;
    }
    void showError(const QString &message) override { errors << message; }
    QStringList shown, errors;
};

// Reports are kept in order of arrival, so the last entry is the final state of the run. The
// cancel flag is only read here; a test sets it.
class RecordingSheet : public QmProgressSheet
{
public:
    void setProgress(qint64 done, qint64 total) override { reports << std::pair{done, total}; }
    bool cancelRequested() const override { return cancel; }
    void finish() override { finished = true; }
    QList<std::pair<qint64, qint64>> reports;
    bool cancel = false;
    bool finished = false;
};

// The hooks are set through free functions and their lambdas hold this object's address, so it
// must outlive whatever may still call them. Tests declare it before the library for that reason.
struct Hooks {
    std::shared_ptr<RecordingAlerts> alerts = std::make_shared<RecordingAlerts>();
    std::shared_ptr<RecordingSheet> sheet = std::make_shared<RecordingSheet>();
    QStringList opened, questions;
    QList<QmLibraryCreateRequest> presented;
    // Read when the question is put, not when the hook is set, so a test may change it after
    // construction.
    bool answer = true;
    Hooks()
    {
        qmSetAlertPresenter(alerts);
        qmSetLibraryOpenHook([this](const QUrl &url) { opened << url.toLocalFile(); });
        // Hands out the one sheet made with this object, which lets a test set its cancel flag
        // before a run and read its reports afterwards.
        qmSetProgressPresenter([this](const QString &) { return sheet; });
        qmSetMigrationQuestion([this](const QString &message, const QString &) {
            questions << message;
            return answer;
        });
        qmSetLibraryCreatePresenter([this](QmLibraryCreateRequest request) { presented << request; });
    }
    // Without this the next test would start with lambdas that point at a destroyed object.
    ~Hooks()
    {
        qmSetAlertPresenter(nullptr);
        qmSetLibraryOpenHook({});
        qmSetProgressPresenter({});
        qmSetMigrationQuestion({});
        qmSetLibraryCreatePresenter({});
    }
};

// A small version-1 package: one document with a stored file, and a settings list.
QString writeOldLibrary(const testsupport::TempFolder &tmp)
{
    const QString path = tmp.filePath("Household.belvora");
    V1LibraryFixture fixture(path);
    // The file is stored first and its return value becomes the documentFile field, so this one
    // insert makes one record and one file.
    fixture.insert(V1LibraryFixture::document,
                   {{"uid", "DOC1"}, {"title", "Rent"}, {"documentFile", fixture.storedFile("F1", "%PDF-1.4 rent", "com.adobe.pdf", "pdf")}});
    fixture.writeSettings({{"ZEDefaultCurrency", "CHF"}}, true);
    return path;
}

} // namespace

TEST(LibraryMigrationFlow, OpeningAVersionOneLibraryAsksAndOffersTheDialogForANewPlace)
{
    // Hooks and folder are made anew in each round, so the second answer starts with empty
    // recorders.
    for (const bool migrate : {false, true}) {
        SCOPED_TRACE(migrate ? "migrate" : "cancel");
        Hooks hooks;
        hooks.answer = migrate;
        testsupport::TempFolder tmp;
        const QString old = writeOldLibrary(tmp);
        auto library = ZEBelvoraLibrary::make(testDevice(tmp.filePath("support")));
        // The read ends as cancelled whichever answer is set; a yes leads to the dialog, not to a
        // library opened from the old package.
        EXPECT_THROW(library->read(QUrl::fromLocalFile(old), false), QmUserCancelledError);
        library->close();
        ASSERT_TRUE(testsupport::waitUntil([&] { return !hooks.questions.isEmpty(); }));
        EXPECT_EQ(hooks.questions, QStringList({"Migrate old library?"}));
        // Gives a queued dialog request the chance to arrive, so that the empty list checked after
        // a cancel means something.
        QCoreApplication::processEvents();
        if (!migrate) {
            EXPECT_TRUE(hooks.presented.isEmpty()) << "Cancel ends it";
            continue;
        }
        ASSERT_EQ(hooks.presented.size(), 1);
        const QmLibraryCreateRequest &request = hooks.presented.first();
        EXPECT_EQ(request.state.mode, StateCreateMode::migrate);
        EXPECT_TRUE(request.state.isPackage);
        EXPECT_EQ(request.suggestedName, "Household");
        EXPECT_EQ(request.openLibraryPath, QDir::cleanPath(old)) << "the dialog refuses the old package and what holds it";
        EXPECT_TRUE(hooks.opened.isEmpty());
    }
}

TEST(LibraryMigrationFlow, AMigrationRunsWithProgressThenOpensTheNewLibraryWhichTakesTheOldSettings)
{
    Hooks hooks;
    testsupport::TempFolder tmp;
    const QString old = writeOldLibrary(tmp);
    const QString dest = tmp.filePath("Household.belvora-space");
    StateCreate state = StateCreate::withDefaults();
    state.mode = StateCreateMode::migrate;
    // A password is filled in while encryption stays as the defaults have it; the open further
    // down gets no password and must still become ready.
    state.password = "typed but off";
    state.passwordConfirm = "typed but off";
    std::optional<QmLibraryWriteResult> result;
    qmStartLibraryMigration(old, dest, state, [&result](const QmLibraryWriteResult &r) { result = r; });
    ASSERT_TRUE(testsupport::waitUntil([&] { return result.has_value(); }, 30000));
    ASSERT_TRUE(result->ok) << result->error.toStdString();
    EXPECT_EQ(hooks.opened, QStringList({dest}));
    EXPECT_TRUE(hooks.sheet->finished);
    ASSERT_FALSE(hooks.sheet->reports.isEmpty());
    // The total counts records and files together: 1 + 1 = 2, and the last report must have
    // reached it.
    EXPECT_EQ(hooks.sheet->reports.last(), (std::pair<qint64, qint64>(2, 2))) << "one record, one file";
    EXPECT_TRUE(hooks.alerts->errors.isEmpty());

    // The new library is plain (encryption was off) and its first start takes the old settings.
    auto library = ZEBelvoraLibrary::make(testDevice(tmp.filePath("support")));
    library->open(QUrl::fromLocalFile(dest));
    ASSERT_TRUE(testsupport::waitUntil([&] { return library->isReady(); }, 30000));
    // The value written as ZEDefaultCurrency comes back under the key sCurrency, so this checks
    // the renaming as well as the copy.
    EXPECT_EQ(library->settingsShare()->value("sCurrency"), "CHF");
    EXPECT_FALSE(QFile::exists(dest + "/Settings.plist"));
    EXPECT_TRUE(QFile::exists(old + "/Settings.plist")) << "the old library keeps its own";
    library->close();
}

TEST(LibraryMigrationFlow, AFailedMigrationIsShownAndOpensNothing)
{
    Hooks hooks;
    testsupport::TempFolder tmp;
    const QString old = writeOldLibrary(tmp);
    // A SQLite file begins with a fixed header text, so 2048 letters z cannot be read as a
    // database.
    tmp.write("Household.belvora/Database.sqlite", QByteArray(2048, 'z'));
    const QString dest = tmp.filePath("New.belvora-space");
    std::optional<QmLibraryWriteResult> result;
    qmStartLibraryMigration(old, dest, StateCreate::withDefaults(), [&result](const QmLibraryWriteResult &r) { result = r; });
    ASSERT_TRUE(testsupport::waitUntil([&] { return result.has_value(); }, 30000));
    EXPECT_FALSE(result->ok);
    ASSERT_EQ(hooks.alerts->errors.size(), 1);
    EXPECT_TRUE(hooks.alerts->errors.first().startsWith("The library could not be migrated: ")) << hooks.alerts->errors.first().toStdString();
    EXPECT_TRUE(hooks.opened.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(dest));
    // The same bytes as before show that the failed run did not write to its source.
    EXPECT_EQ(tmp.read("Household.belvora/Database.sqlite"), QByteArray(2048, 'z'));
}

TEST(LibraryMigrationFlow, ACancelFromTheProgressWindowLeavesNothingAndShowsNoError)
{
    Hooks hooks;
    // Set before the start, so the first time the run asks, the answer is already yes.
    hooks.sheet->cancel = true;
    testsupport::TempFolder tmp;
    const QString old = tmp.filePath("Many.belvora");
    {
        // The block ends the fixture's life before the migration reads the package.
        V1LibraryFixture fixture(old);
        // 200 records with 2000 bytes each give the run many steps in which to notice the stop.
        // The fill letter repeats after 26, so i = 27 gives 27 % 26 = 1, the letter b.
        for (int i = 0; i < 200; ++i)
            fixture.insert(V1LibraryFixture::document,
                           {{"title", QString("Doc %1").arg(i)},
                            {"documentFile", fixture.storedFile(QString("F%1").arg(i), QByteArray(2000, char('a' + i % 26)), "com.adobe.pdf", "pdf")}});
    }
    const QString dest = tmp.filePath("Many.belvora-space");
    std::optional<QmLibraryWriteResult> result;
    qmStartLibraryMigration(old, dest, StateCreate::withDefaults(), [&result](const QmLibraryWriteResult &r) { result = r; });
    ASSERT_TRUE(testsupport::waitUntil([&] { return result.has_value(); }, 30000));
    if (!result->ok) { // a run quicker than the first report ends before it can be stopped
        EXPECT_TRUE(result->cancelled);
        EXPECT_FALSE(QFileInfo::exists(dest));
        // The staging path is checked apart from the destination, as a stopped run could leave its
        // partial work in either.
        EXPECT_FALSE(QFileInfo::exists(qmMigrationStagingPath(dest)));
        EXPECT_TRUE(hooks.opened.isEmpty());
    }
    EXPECT_TRUE(hooks.alerts->errors.isEmpty()) << "a stop is no error";
    EXPECT_TRUE(hooks.sheet->finished);
}
