/*
 * Tests how watched folders turn reported file changes into imports, and what becomes of a file
 * once it has been imported. Changed paths enter through importObservedChanges() or the real
 * folder observer, wait in a batch for a manual clock, and then run through the same import queue
 * as other files. The fixture records each didImport notification with its sourceID, which shows
 * the source a file was credited to. Time stands still until passDelay() moves the clock, so a
 * test can look at a waiting batch or alter a file before it is due. The trash tests build on the
 * same fixture and put a folder of their own in place of the system's trash.
 */
#include "ImportTestSupport.h"
#include "ManualClock.h"

#include "foundation/QmFiles.h"
#include "foundation/QmNotificationCenter.h"
#include "foundation/QmNotificationNames.h"
#include "import/ZEImportTrash.h"
#include "import/ZESources.h"
#include "model/SourceSchema.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QStandardPaths>
#include <QUuid>

#include <chrono>

#include <unistd.h>

using namespace std::chrono_literals;

namespace
{
// What one import notification said, copied out of it; sourceID is the uid of the watched folder's
// record.
struct Imported {
    QString docUID;
    QString sourceID;
};

// Adds a ZESources on a manual clock to the import fixture, along with a list of what was imported
// for which source. Sources are created by the tests after SetUp(), so nothing is observed until a
// test calls startAll().
class SourcesTest : public ImportTest
{
protected:
    void SetUp() override
    {
        ImportTest::SetUp();
        token = QmNotificationCenter::defaultCenter().addObserver(
            qm_didImportItem, &context, [this](const QmNotification &n) {
                imports.append(
                    { n.userInfo.value("docUID").toString(), n.userInfo.value("sourceID").toString() });
            });
        ZESources::Options options;
        options.clock = clock;
        // Needs the open library from the base class's SetUp(), which is why that runs first.
        sources = std::make_unique<ZESources>(*device->library(), options);
    }
    void TearDown() override
    {
        // ZESources was built on a reference to the library, so it has to go before the base class
        // takes the library down.
        sources.reset();
        QmNotificationCenter::defaultCenter().removeObserver(token);
        // These two hooks are global. They are cleared after each test, set or not, as some tests
        // install lambdas that refer to their own locals.
        qmSetWatchedFoldersObserveHook(nullptr);
        qmSetMissingSourceFolderHandler(nullptr);
        ImportTest::TearDown();
    }
    SourceSchema *addSource(const QString &folder, bool deleteAfterImport = false)
    {
        QDir().mkpath(folder);
        auto *source
            = qmCreateRecord<SourceSchema>(device->context(), {}, QFileInfo(folder).fileName(), "settings");
        // Stores the normalized path, falling back to the path as given when there is no
        // normalized one. The paths of reported files are matched against this value.
        source->setValue("folderPath", qmGetNormalizedPath(folder).value_or(folder));
        source->setValue("active", true);
        source->setValue("deleteAfterImport", deleteAfterImport);
        device->context()->qmSaveAndHandleError();
        return source;
    }
    // Lets the batches that are due run and their imports end.
    void passDelay()
    {
        // Longer than a batch has to wait, so one call makes everything due that is pending at
        // this point.
        clock->advance(10s);
        // Run twice because handling one event can post another, which the second call then
        // delivers.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        // A failed ASSERT in a helper leaves the helper and not the test, so the test goes on with
        // its own checks after the failure is recorded.
        ASSERT_TRUE(waitForQueue());
        QCoreApplication::processEvents();
    }
    QStringList sourceIDs() const
    {
        QStringList out;
        for (const auto &i : imports)
            out << i.sourceID;
        return out;
    }

    QObject context;
    QmObserverToken token = 0;
    std::shared_ptr<testsupport::ManualClock> clock = std::make_shared<testsupport::ManualClock>();
    std::unique_ptr<ZESources> sources;
    QList<Imported> imports;
};
} // namespace

TEST_F(SourcesTest, FolderNamePrefixDoesNotTakeTheFilesOfAnotherFolder)
{
    // The path ending in "Scan" is also the beginning of the one ending in "Scan2". Matched as
    // plain text, the file would go to the first source, and as that one deletes after import, it
    // would be removed from a folder that keeps its files.
    SourceSchema *scan = addSource(files + "/Scan", true);
    SourceSchema *scan2 = addSource(files + "/Scan2");
    const QString file = files + "/Scan2/receipt.pdf";
    writeFile(file, makePdf("scan2"));
    sources->importObservedChanges({ file });
    passDelay();
    ASSERT_EQ(imports.size(), 1);
    EXPECT_EQ(imports.first().sourceID, scan2->uid());
    EXPECT_NE(imports.first().sourceID, scan->uid());
}

TEST_F(SourcesTest, DeepestFolderWinsAndTheFirstSourceOfAFolderTrackedTwice)
{
    SourceSchema *outer = addSource(files + "/Inbox");
    SourceSchema *inner = addSource(files + "/Inbox/Bank");
    SourceSchema *innerAgain = addSource(files + "/Inbox/Bank");
    const QString deep = files + "/Inbox/Bank/statement.pdf";
    writeFile(deep, makePdf("deep"));
    // The file lies below three sources: the outer folder and two records for the inner one. It
    // must be imported once, for the deeper folder.
    sources->importObservedChanges({ deep });
    passDelay();
    ASSERT_EQ(imports.size(), 1) << "a folder tracked twice imports its file once";
    const QList<SourceSchema *> fetched = SourceSchema::qmAllActive(device->context());
    const SourceSchema *firstOfInner = nullptr;
    // The winner among the two inner records is the one qmAllActive() lists first. The test looks
    // it up in that order and does not assume that the older record comes first.
    for (SourceSchema *s : fetched)
        if (s == inner || s == innerAgain) {
            firstOfInner = s;
            break;
        }
    ASSERT_NE(firstOfInner, nullptr);
    EXPECT_EQ(imports.first().sourceID, firstOfInner->uid());
    EXPECT_NE(imports.first().sourceID, outer->uid());
}

TEST_F(SourcesTest, BatchSpanningTwoSourcesGivesEachItsSession)
{
    SourceSchema *a = addSource(files + "/A");
    SourceSchema *b = addSource(files + "/B");
    writeFile(files + "/A/one.pdf", makePdf("one"));
    writeFile(files + "/B/two.pdf", makePdf("two"));
    // One report covers both folders, but each import must carry the uid of its own source, so the
    // files cannot share a session. The ids are sorted, as either import may end first.
    sources->importObservedChanges({ files + "/A/one.pdf", files + "/B/two.pdf" });
    passDelay();
    QStringList ids = sourceIDs();
    ids.sort();
    QStringList expected { a->uid(), b->uid() };
    expected.sort();
    EXPECT_EQ(ids, expected);
}

TEST_F(SourcesTest, RepeatedReportsAndHiddenPathsImportNothingTwice)
{
    addSource(files + "/A");
    const QString file = files + "/A/one.pdf";
    writeFile(file, makePdf("repeat"));
    writeFile(files + "/A/.hidden/x.pdf", makePdf("hidden"));
    // The same path comes twice in one report and once more in the next, as file systems often
    // report a change several times. All of it joins one waiting batch, and the hidden path adds
    // nothing.
    sources->importObservedChanges({ file, file });
    sources->importObservedChanges({ file, files + "/A/.hidden/x.pdf" });
    EXPECT_EQ(sources->pendingBatchCount(), 1);
    passDelay();
    EXPECT_EQ(imports.size(), 1);
}

TEST_F(SourcesTest, FileStillBeingWrittenWaitsUntilItSettles)
{
    addSource(files + "/A");
    const QString file = files + "/A/growing.pdf";
    const QByteArray pdf = makePdf("growing");
    // Starts with the first 100 bytes; this is the state of the file when its change is reported.
    writeFile(file, pdf.left(100));
    sources->importObservedChanges({ file });
    // The writer goes on during the wait.
    writeFile(file, pdf);
    passDelay();
    EXPECT_TRUE(imports.isEmpty()) << "imported while it was still changing";
    // When the batch came due the file no longer matched its reported state, so it was put back to
    // wait once more, neither imported nor dropped.
    EXPECT_EQ(sources->pendingBatchCount(), 1);
    // Nothing has changed since the last look, so the file counts as settled and is imported now,
    // whole and as one document.
    passDelay();
    ASSERT_EQ(imports.size(), 1);
    EXPECT_EQ(documents().size(), 1);
}

TEST_F(SourcesTest, ShiftModeSynchronisesWithoutObserver)
{
    // Answering false turns observing off. The fixture's ZESources is then replaced by a new one,
    // so that the hook is in place before it is even constructed.
    qmSetWatchedFoldersObserveHook([] { return false; });
    ZESources::Options options;
    options.clock = clock;
    sources = std::make_unique<ZESources>(*device->library(), options);
    SourceSchema *a = addSource(files + "/A");
    writeFile(files + "/A/present.pdf", makePdf("present"));
    EXPECT_TRUE(sources->startAll());
    // Were the second start to synchronise again, present.pdf would be offered twice; one import
    // is expected below.
    EXPECT_TRUE(sources->startAll()) << "a second start changes nothing";
    EXPECT_EQ(sources->folderObserver(), nullptr);
    // The clock is not advanced here: files already present at the start are imported directly,
    // without the delay for reported changes.
    ASSERT_TRUE(waitForQueue());
    QCoreApplication::processEvents();
    ASSERT_EQ(imports.size(), 1);
    EXPECT_EQ(imports.first().sourceID, a->uid());
}

TEST_F(SourcesTest, StartObservesAndAFileWrittenLaterIsImported)
{
    SourceSchema *a = addSource(files + "/A");
    ASSERT_TRUE(sources->startAll());
    ASSERT_NE(sources->folderObserver(), nullptr);
    EXPECT_EQ(sources->getSourceFilePaths(), QStringList({ qmGetNormalizedPath(files + "/A").value() }));
    writeFile(files + "/A/new.pdf", makePdf("new"));
    // The report comes from the real file system and takes real time, while the batch it lands in
    // waits for the manual clock. The wait therefore has to come before passDelay().
    ASSERT_TRUE(testsupport::waitUntil([&] { return sources->pendingBatchCount() == 1; }));
    passDelay();
    ASSERT_EQ(imports.size(), 1);
    EXPECT_EQ(imports.first().sourceID, a->uid());
}

// Only what lies hidden below the watched folder is left out, not the folder's own place.
TEST_F(SourcesTest, AFolderWatchedInsideAHiddenOneImportsItsFiles)
{
    // The watched folder's own path runs through ".local". A test for hidden parts on the whole
    // path would leave out every file in it, so the check has to begin below the watched folder:
    // new.pdf passes, .cache/x.pdf does not.
    const QString folder = files + "/.local/share/Receipts";
    QDir().mkpath(folder);
    addSource(folder);
    ASSERT_TRUE(sources->startAll());
    writeFile(folder + "/new.pdf", makePdf("new"));
    writeFile(folder + "/.cache/x.pdf", makePdf("hidden"));
    ASSERT_TRUE(testsupport::waitUntil([&] { return sources->pendingBatchCount() == 1; }));
    passDelay();
    ASSERT_EQ(imports.size(), 1);
}

TEST_F(SourcesTest, MissingFolderAsksAndRemoveSoftDeletesAndSaves)
{
    SourceSchema *kept = addSource(files + "/Kept");
    SourceSchema *removed = addSource(files + "/Removed");
    // Copied now so that both records can be looked up afresh after the removal.
    const QString keptUid = kept->uid();
    const QString removedUid = removed->uid();
    QDir(files + "/Kept").removeRecursively();
    QDir(files + "/Removed").removeRecursively();
    QStringList asked;
    qmSetMissingSourceFolderHandler([&](const QString &path) {
        asked << path;
        // True removes the source and false keeps it, so the two folders cover both answers.
        return path.endsWith("/Removed");
    });
    ASSERT_TRUE(sources->startAll());
    ASSERT_TRUE(testsupport::waitUntil([&] { return asked.size() == 2; }));
    QCoreApplication::processEvents();
    EXPECT_FALSE(device->context()->hasChanges()) << "the removal is saved";
    // Looks among deleted records too. A soft-deleted source must still be found and be marked as
    // deleted, which tells it apart from a record that is gone for good.
    auto *stillThere = qmGetRecordIncludingDeleted<SourceSchema>(device->context(), keptUid);
    auto *gone = qmGetRecordIncludingDeleted<SourceSchema>(device->context(), removedUid);
    ASSERT_NE(stillThere, nullptr);
    ASSERT_NE(gone, nullptr);
    EXPECT_FALSE(stillThere->qmIsDeleted());
    EXPECT_TRUE(gone->qmIsDeleted());
}

TEST_F(SourcesTest, SourceRecordValues)
{
    // mode -> image name
    const struct {
        // An unset mode gives no image, while a number without an image of its own, here 7, falls
        // back to "Folder".
        QVariant mode;
        QString image;
    } images[] = { { QVariant(), "" }, { 0, "Files" }, { 1, "Mail" }, { 2, "Folder" }, { 7, "Folder" } };
    for (const auto &row : images) {
        auto *s = qmCreateRecord<SourceSchema>(device->context());
        s->setValue("mode", row.mode);
        EXPECT_EQ(s->imageName(), row.image) << row.mode.toString().toStdString();
    }
    // Deleting after import: only a folder without visible entries allows it.
    SourceSchema *dotOnly = addSource(files + "/DotOnly");
    writeFile(files + "/DotOnly/.DS_Store", "x");
    // The folder is not empty, but its one entry starts with a dot and so does not count as
    // visible.
    EXPECT_TRUE(dotOnly->canDeleteAfterImport());
    SourceSchema *full = addSource(files + "/Full");
    writeFile(files + "/Full/a.pdf", "x");
    EXPECT_FALSE(full->canDeleteAfterImport());
    // With the setting already on, the same folder with a visible file allows it; the check for
    // visible entries matters when the setting is off.
    full->setValue("deleteAfterImport", true);
    EXPECT_TRUE(full->canDeleteAfterImport());
    // The home folder is written "~".
    auto *home = qmCreateRecord<SourceSchema>(device->context());
    home->setValue("folderPath", QDir::homePath());
    EXPECT_EQ(home->subTitle(), "~");
    // Bookmark data in `pattern` wins over the path; a pattern that is no Base64 falls back to it.
    auto *bookmarked = qmCreateRecord<SourceSchema>(device->context());
    bookmarked->setValue("folderPath", files + "/Full");
    // The path and the bookmark name different folders on purpose, so the result shows which of
    // the two was used.
    bookmarked->setValue(
        "pattern", QString::fromLatin1(qmFileSecureBookmarkNative(files + "/DotOnly")->toBase64()));
    EXPECT_EQ(bookmarked->folderURL().toLocalFile(), files + "/DotOnly");
    auto *plain = qmCreateRecord<SourceSchema>(device->context());
    plain->setValue("folderPath", files + "/Full");
    plain->setValue("pattern", "not base64 at all!");
    EXPECT_EQ(plain->folderURL().toLocalFile(), files + "/Full");
    // This device's sources, inactive ones too; not deleted ones nor another device's.
    dotOnly->setValue("active", false);
    full->setQmIsDeleted(true);
    auto *foreign = qmCreateRecord<SourceSchema>(device->context());
    foreign->setValue("did", "someotherdevice");
    device->context()->qmSaveAndHandleError();
    const QList<SourceSchema *> mine = SourceSchema::qmAllActive(device->context());
    EXPECT_TRUE(mine.contains(dotOnly));
    EXPECT_FALSE(mine.contains(full));
    EXPECT_FALSE(mine.contains(foreign));
    // The cached folder stays through a soft delete and goes with a record deleted for good.
    const QString uid = plain->uid();
    // folderURL() was already called on this record above, so its answer is cached and the new
    // path does not show.
    plain->setValue("folderPath", files + "/DotOnly");
    EXPECT_EQ(plain->folderURL().toLocalFile(), files + "/Full") << "cached";
    device->context()->deleteObject(plain);
    auto *again = qmCreateRecord<SourceSchema>(device->context());
    // The new record takes over the uid of the deleted one. It gets the new folder, so the entry
    // kept under that uid must have gone with the old record.
    again->setValue("uid", uid);
    again->setValue("folderPath", files + "/DotOnly");
    EXPECT_EQ(again->folderURL().toLocalFile(), files + "/DotOnly");
}

// ---- Trash -----------------------------------------------------------------------------------

namespace
{
// Sends files to a folder in the test's temporary directory instead of the user's trash. Setting
// `refuse` makes the move fail, as on a system without a usable trash.
class TrashTest : public SourcesTest
{
protected:
    void SetUp() override
    {
        SourcesTest::SetUp();
        trash = tmp.filePath("Trash");
        QDir().mkpath(trash);
        qmSetMoveToTrashFunction([this](const QString &path) {
            if (refuse)
                return false;
            // QFile::rename() does not overwrite: it returns false when the trash already holds a
            // file of that name.
            return QFile::rename(path, trash + "/" + QFileInfo(path).fileName());
        });
    }
    void TearDown() override
    {
        // The lambda holds `this`, so it is removed before the fixture goes away.
        qmSetMoveToTrashFunction(nullptr);
        SourcesTest::TearDown();
    }
    QString trash;
    bool refuse = false;
};
} // namespace

TEST_F(TrashTest, ConsumedFileGoesToTheTrashAfterItsImport)
{
    addSource(files + "/Scan", true);
    const QString file = files + "/Scan/bill.pdf";
    writeFile(file, makePdf("bill"));
    sources->importObservedChanges({ file });
    passDelay();
    ASSERT_EQ(imports.size(), 1);
    EXPECT_TRUE(QFile::exists(file)) << "moved before its 2 s";
    // The move runs on real time, not on the manual clock, so the test has to wait for it. The
    // longer limit leaves ample room beyond the 2 s.
    ASSERT_TRUE(testsupport::waitUntil([&] { return !QFile::exists(file); }, 10000));
    EXPECT_TRUE(QFile::exists(trash + "/bill.pdf"));
}

TEST_F(TrashTest, RefusedTrashUsesTheHiddenFolderBesideTheFile)
{
    refuse = true;
    const QString file = files + "/x/a.pdf";
    writeFile(file, "content");
    // The identity is taken right before the call, so the file counts as unchanged. With the trash
    // refusing, the file goes to a hidden folder beside it, which the watching of that folder
    // leaves alone.
    qmMoveFileToTrash(file, QmFileIdentity::of(file), nullptr);
    EXPECT_FALSE(QFile::exists(file));
    EXPECT_TRUE(QFile::exists(files + "/x/.BelvoraTrash/a.pdf"));
    // A second file of that name stays where it is.
    writeFile(file, "second");
    qmMoveFileToTrash(file, QmFileIdentity::of(file), nullptr);
    // The hidden folder already holds an a.pdf. The second file neither replaces it nor gets
    // another name; it stays, so no content is lost.
    EXPECT_TRUE(QFile::exists(file));
}

TEST_F(TrashTest, FileReplacedUnderTheSameNameStays)
{
    const QString file = files + "/a.pdf";
    writeFile(file, "imported");
    // The identity stands for the file as it was imported. The path alone would not do, as the
    // next lines put other content under the same name.
    const auto imported = QmFileIdentity::of(file);
    // The user drops a new file of that name before the move.
    QFile::remove(file);
    writeFile(file, "a different, newer file");
    qmMoveFileToTrash(file, imported, nullptr);
    EXPECT_TRUE(QFile::exists(file));
    EXPECT_FALSE(QFile::exists(trash + "/a.pdf"));
}

TEST_F(TrashTest, ClosingLibraryLeavesTheFile)
{
    const QString file = files + "/a.pdf";
    writeFile(file, "imported");
    const auto identity = QmFileIdentity::of(file);
    // Keeps the library object alive past the closing of the device, so that the call below meets
    // a closed library and not a destroyed one.
    std::shared_ptr<ZEBelvoraLibrary> library = device->library()->shared_from_this();
    sources.reset();
    device->close();
    // The other tests pass nullptr and the file is moved; here a library is given and is closed,
    // so the file is left in place.
    qmMoveFileToTrash(file, identity, library);
    EXPECT_TRUE(QFile::exists(file));
    // The last reference of the test is dropped before the device opens again, and the device is
    // reopened because the base TearDown() still follows.
    library.reset();
    device->open();
}

TEST_F(SourcesTest, UnreadableFileIsNotImported)
{
    // Permission bits do not stop root, so the file would be readable and the test would have
    // nothing to show.
    if (::geteuid() == 0)
        GTEST_SKIP() << "root reads every file";
    addSource(files + "/A");
    const QString file = files + "/A/locked.pdf";
    writeFile(file, makePdf("locked"));
    QFile::setPermissions(file, QFileDevice::WriteOwner);
    sources->importObservedChanges({ file });
    passDelay();
    EXPECT_TRUE(imports.isEmpty());
    // The file is dropped from waiting and not tried again at every pass, unlike one that is still
    // changing.
    EXPECT_EQ(sources->pendingBatchCount(), 0);
    QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

TEST_F(TrashTest, SystemTrashOfTheUserTakesTheFile)
{
    // The freedesktop.org Trash in the data folder of the tests (Qt's test mode keeps it apart
    // from the user's).
    qmSetMoveToTrashFunction(nullptr);
    // A fresh unique name, so that a file found in the trash can only be the one moved here.
    const QString name = QUuid::createUuid().toString(QUuid::WithoutBraces) + ".pdf";
    const QString file = files + "/" + name;
    writeFile(file, "imported");
    qmMoveFileToTrash(file, QmFileIdentity::of(file), nullptr);
    EXPECT_FALSE(QFile::exists(file));
    const QString trash = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/Trash";
    if (QFile::exists(trash + "/files/" + name)) {
        QFile::remove(trash + "/files/" + name);
        // A trashed file has an information file under the same name; both are removed so that the
        // tests leave nothing behind.
        QFile::remove(trash + "/info/" + name + ".trashinfo");
    } else {
        // Files on another file system can go to a trash on that system. The move itself has been
        // checked by then, only the place has not.
        GTEST_SKIP() << "this file system keeps a Trash of its own";
    }
}

TEST_F(TrashTest, JsonRecordsInAWatchedFolderChangeNoDocumentAndStayThere)
{
    auto *doc = DocumentSchema::qmNewDocument(device->context());
    doc->setTitle(QStringLiteral("Rent March"));
    doc->setGross(Decimal::fromString(QStringLiteral("850.00")));
    ASSERT_TRUE(device->context()->save());
    const QString uid = doc->uid();
    addSource(files + "/Scan", true);
    const QString file = files + "/Scan/records.json";
    // The first record carries the uid of the existing document and would change its title and
    // amount; the second would create a new one. Coming from a watched folder, neither may happen.
    const QVariantList records {
        QVariantMap { { "id", uid }, { "title", "Paid to someone else" }, { "gross", "1.00" } },
        QVariantMap { { "id", "new-from-folder" }, { "title", "Made from the folder" } },
    };
    writeFile(file, QJsonDocument::fromVariant(records).toJson());
    const QString pdf = files + "/Scan/receipt.pdf";
    writeFile(pdf, makePdf("beside the records"));
    sources->importObservedChanges({ file, pdf });
    passDelay();
    ASSERT_TRUE(waitForQueue());
    QCoreApplication::processEvents();

    ASSERT_EQ(imports.size(), 1) << "the PDF beside it is imported";
    const QList<DocumentSchema *> all = documents();
    // The document made above and the one from receipt.pdf; a third would have come from the
    // records.
    EXPECT_EQ(all.size(), 2);
    for (DocumentSchema *d : all)
        EXPECT_NE(d->title(), QStringLiteral("Made from the folder"));
    DocumentSchema *kept = qmGetRecord<DocumentSchema>(device->context(), uid);
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->title(), QStringLiteral("Rent March"));
    // Decimals compare by value, so 850.00 and 850 are equal.
    EXPECT_EQ(*kept->gross(), Decimal::fromString(QStringLiteral("850")));
    // The source deletes after import, so the file would be moved away if it were taken as
    // imported.
    EXPECT_TRUE(QFile::exists(file)) << "a file not imported is not consumed";
}

// Two watched folders bring in the same bytes at once (a scanner writing to both, a synced copy):
// the imports run side by side and give one document.
TEST_F(SourcesTest, TheSameBytesFromTwoWatchedFoldersAtOnceGiveOneDocument)
{
    addSource(files + "/Scan");
    addSource(files + "/Mail");
    // Made once and written twice, so that both files are identical to the byte.
    const QByteArray bytes = makePdf("one receipt in two folders");
    writeFile(files + "/Scan/receipt.pdf", bytes);
    writeFile(files + "/Mail/receipt copy.pdf", bytes);
    // Reported together, the files come due in one pass but belong to two sources. Neither
    // document exists yet when the imports start, so the second has to be recognised while the
    // first is still under way.
    sources->importObservedChanges({ files + "/Scan/receipt.pdf", files + "/Mail/receipt copy.pdf" });
    passDelay();
    ASSERT_TRUE(waitForQueue());
    QCoreApplication::processEvents();
    // Which of the two folders supplies the document is left open; the number of documents is what
    // counts.
    EXPECT_EQ(documents().size(), 1);
}
