/*
 * Drives page commands through a detail view and checks the PDF bytes that come out, then follows
 * such bytes into a library and back. Without a library, a static observer records each edit as a
 * label with the complete new file, and the tests reopen those bytes to read page order, count and
 * rotation. With one, an edit passes through the import queue and becomes a new asset. The pane
 * tests wait for documents that arrive late from a cloud or an encrypted library. The static hooks
 * outlive a test, so they are cleared in its last steps.
 */
#include "viewer/ZEPDFView.h"

#include "SyncHarness.h"
#include "assets/AssetInfo.h"
#include "assets/DocumentAssets.h"
#include "assets/QmAssetLibrary.h"
#include "assets/QmAssetLoader.h"
#include "common/DatabaseFixture.h"
#include "common/LogCapture.h"
#include "foundation/QmDefaults.h"
#include "foundation/QmOperationQueue.h"
#include "library/ZEBelvoraLibrary.h"
#include "library/ZELibraryModules.h"
#include "model/DocumentSchema.h"
#include "model/SettingsSchema.h"
#include "pdf/PdfTestSupport.h"
#include "platform/cloud/QmFakeCloudItems.h"
#include "platform/objectstore/QmManagedObjectContext.h"
#include "storage/QmStorage.h"
#include "viewer/ZEPDFController.h"
#include "viewer/ZEPDFDetailViewController.h"
#include "viewer/ZEPDFPageStore.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QPushButton>
#include <QThread>

#include <gtest/gtest.h>

namespace {

// One inner list for each page, holding a single line such as "Doc page 1". The text counts from 1
// while the view's page indexes count from 0, so index 2 carries "page 3".
QList<QStringList> numbered(int count, const QString &prefix)
{
    QList<QStringList> pages;
    for (int i = 0; i < count; ++i)
        pages.append({ QStringLiteral("%1 page %2").arg(prefix).arg(i + 1) });
    return pages;
}

// Returns an empty string when qpdf accepts the file, which is what the callers compare with. A
// file that cannot be written gives a text instead, so it fails the same comparison.
QString qpdfCheck(const QByteArray &bytes, const QString &folder)
{
    const QString path = folder + QStringLiteral("/check.pdf");
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return QStringLiteral("cannot write");
    f.write(bytes);
    // Closing flushes the buffered bytes; qpdf reads the file by its path and would otherwise see
    // only a part of it.
    f.close();
    return pdftest::runTool(QStringLiteral("qpdf"), { QStringLiteral("--check"), path });
}

// The first words of each page of a PDF.
QStringList firstWords(const QByteArray &bytes)
{
    QStringList out;
    SmartPDFDocument::Ptr doc = SmartPDFDocument::fromData(bytes);
    // Unreadable bytes give a null document and so an empty list. Three words are kept of each
    // page (fields 0 to 2), just the length of "Doc page 2" once runs of white space are
    // collapsed.
    for (int i = 0; doc && i < doc->pageCount(); ++i)
        out << doc->page(i)->string().simplified().section(QLatin1Char(' '), 0, 2);
    return out;
}

// A detail view over a document of a plain database (no library): edits are seen by the commit
// observer only.
class PageEditTest : public DatabaseFixture
{
protected:
    void SetUp() override
    {
        DatabaseFixture::SetUp();
        defaults = std::make_unique<QmDefaults>(folder.filePath(QStringLiteral("defaults.ini")));
        doc = qmCreateRecord<DocumentSchema>(moc, QStringLiteral("DOC1"));
        moc->qmSaveAndHandleError();
        ZEPDFController::setFoundScript([](const QString &, const QVariantMap &) { return std::optional<QVariantMap>(); });
        ZEPDFView::setCommitObserver([this](const QString &label, const QByteArray &bytes) { commits.append({ label, bytes }); });
        // The second argument is the library. It is null here, whereas the tests further down pass
        // that of an open device.
        detail = std::make_unique<ZEPDFDetailViewController>(nullptr, nullptr, defaults.get());
        detail->resize(800, 1000);
    }
    void TearDown() override
    {
        // The view goes before the database that holds its record. The observer captures this
        // fixture, so it is emptied as well; a later test would otherwise call into a destroyed
        // object.
        detail.reset();
        ZEPDFView::setCommitObserver({});
        ZEPDFController::setFoundScript({});
        DatabaseFixture::TearDown();
    }
    void show(const QByteArray &pdf)
    {
        // The record comes first, because selecting another record clears the pane and would throw
        // away bytes set before it. The bytes are then handed over directly, as there is no
        // library to read them from.
        detail->setRepresentedObject(QVariant::fromValue<QmManagedObject *>(doc));
        detail->pdfController()->setAssetData(pdf);
    }
    ZEPDFView *view() const { return detail->pdfView(); }
    // A page command as the page menu sends it, for a chosen page.
    void onPage(int page, void (ZEPDFView::*command)(QObject *))
    {
        QmContextMenuItem item(QStringLiteral("item"));
        // The commands take no page number but work on the current page, so it has to be set
        // before the call.
        view()->setCurrentPageIndex(page);
        (view()->*command)(&item);
    }

    // Declared before the detail view, which is given the raw pointer, so that it is destroyed
    // after it.
    std::unique_ptr<QmDefaults> defaults;
    DocumentSchema *doc = nullptr;
    std::unique_ptr<ZEPDFDetailViewController> detail;
    // One pair of label and complete PDF for each observed edit, in the order of the edits; the
    // tests address them by position.
    QList<std::pair<QString, QByteArray>> commits;
};

} // namespace

TEST_F(PageEditTest, MovesAtTheEndsStoreNothingAndMovesInsideDo)
{
    show(pdftest::textPdf(numbered(3, QStringLiteral("Doc"))));
    onPage(0, &ZEPDFView::doPDFPageMoveUp);
    onPage(2, &ZEPDFView::doPDFPageMoveDown);
    // A move that has nowhere to go is not reported at all, not even as an unchanged copy of the
    // file.
    EXPECT_TRUE(commits.isEmpty());
    // Starting from 1 2 3, the first command swaps the first two pages to 2 1 3. The second works
    // on that result and not on the file first shown: it lifts page 1 from index 2, which gives 2
    // 3 1.
    onPage(0, &ZEPDFView::doPDFPageMoveDown);
    onPage(2, &ZEPDFView::doPDFPageMoveUp);
    ASSERT_EQ(commits.size(), 2);
    EXPECT_EQ(commits[0].first, QStringLiteral("moved-page-down"));
    EXPECT_EQ(firstWords(commits[0].second),
        (QStringList{ QStringLiteral("Doc page 2"), QStringLiteral("Doc page 1"), QStringLiteral("Doc page 3") }));
    EXPECT_EQ(commits[1].first, QStringLiteral("moved-page-up"));
    EXPECT_EQ(firstWords(commits[1].second),
        (QStringList{ QStringLiteral("Doc page 2"), QStringLiteral("Doc page 3"), QStringLiteral("Doc page 1") }));
    for (const auto &[label, bytes] : commits)
        EXPECT_EQ(qpdfCheck(bytes, folder.path()), QString()) << label.toStdString();
}

TEST_F(PageEditTest, RotationsRemovalAndAppends)
{
    show(pdftest::textPdf(numbered(3, QStringLiteral("Doc"))));
    for (int i = 0; i < 4; ++i)
        onPage(1, &ZEPDFView::doPDFPageRotateLeft);
    ASSERT_EQ(commits.size(), 4);
    // Each left turn takes 90 degrees off and the angle is kept from 0 to 270, so the first turn
    // from 0 reads as 270. The fourth closes the circle, and each commit includes the turns before
    // it.
    const QList<int> expected = { 270, 180, 90, 0 };
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(commits[i].first, QStringLiteral("rotated-left"));
        SmartPDFDocument::Ptr pdf = SmartPDFDocument::fromData(commits[i].second);
        ASSERT_TRUE(pdf);
        EXPECT_EQ(pdf->page(1)->rotation(), expected[i]);
        // The neighbouring page shows that a turn touches the chosen page only.
        EXPECT_EQ(pdf->page(0)->rotation(), 0);
    }
    // A two-page PDF named in capitals and a PNG go to the end.
    const QString other = folder.filePath(QStringLiteral("other.PDF"));
    {
        // The block ends the file's life, and with it flushes the bytes, before appendFile reads
        // it by its path.
        QFile f(other);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(pdftest::textPdf(numbered(2, QStringLiteral("Other"))));
    }
    view()->appendFile(other);
    const QString png = folder.filePath(QStringLiteral("scan.png"));
    QImage(200, 100, QImage::Format_RGB32).save(png);
    view()->appendFile(png);
    // Four turns and one commit for each appended file. Both pages of the PDF arrive in a single
    // commit, making 3 + 2 = 5 pages, and the image adds one page more, making 6.
    ASSERT_EQ(commits.size(), 6);
    EXPECT_EQ(commits[4].first, QStringLiteral("added-page"));
    EXPECT_EQ(firstWords(commits[4].second),
        (QStringList{ QStringLiteral("Doc page 1"), QStringLiteral("Doc page 2"), QStringLiteral("Doc page 3"),
            QStringLiteral("Other page 1"), QStringLiteral("Other page 2") }));
    EXPECT_EQ(SmartPDFDocument::fromData(commits[5].second)->pageCount(), 6);
    // Index 5 is the sixth and last page, the one made from the image, so removing it leads back
    // to 5 pages.
    onPage(5, &ZEPDFView::doPDFPageRemove);
    ASSERT_EQ(commits.size(), 7);
    EXPECT_EQ(SmartPDFDocument::fromData(commits[6].second)->pageCount(), 5);
    for (const auto &[label, bytes] : commits)
        EXPECT_EQ(qpdfCheck(bytes, folder.path()), QString()) << label.toStdString();
}

TEST_F(PageEditTest, OnePageAndLockedDocumentsAreLeftAlone)
{
    show(pdftest::textPdf(numbered(1, QStringLiteral("Doc"))));
    // Removing the only page would leave a PDF without pages, so the command does nothing.
    onPage(0, &ZEPDFView::doPDFPageRemove);
    EXPECT_TRUE(commits.isEmpty());
    // The document counts as locked once the safety mode is set and it is confirmed. This is
    // asserted, since on an unlocked document the checks below would say nothing about the lock.
    SettingsSchema *settings = SettingsSchema::qmSingleton(moc);
    settings->setValue(QStringLiteral("sRevisionSafetyMode"), 1);
    doc->setValue(QStringLiteral("confirmed"), true);
    ASSERT_TRUE(doc->qmIsLocked());
    // A turn needs no second page, unlike the removal above, so here it is the lock that holds the
    // command back.
    onPage(0, &ZEPDFView::doPDFPageRotateRight);
    view()->doPDFRemove();
    EXPECT_TRUE(commits.isEmpty());
    // The document in the view is looked at too, because a turn made only in memory would not show
    // up among the commits.
    EXPECT_EQ(view()->document()->page(0)->rotation(), 0);
}

// With no library there is nowhere to store the edited file. The observer still receives the edit,
// and the failure is logged exactly once at the level meant for the user.
TEST_F(PageEditTest, AnEditThatCannotBeStoredIsToldToTheUser)
{
    // Made before the edit, so that it catches the message logged during the command.
    LogCapture log;
    show(pdftest::textPdf(numbered(2, QStringLiteral("Doc"))));
    onPage(0, &ZEPDFView::doPDFPageRotateRight);
    ASSERT_EQ(commits.size(), 1);
    EXPECT_EQ(log.lines->count(QStringLiteral("Failed to update PDF in database"), QmLogLevel_userWarn), 1);
}

// Two edits of document A and one of B go into a queue that could run them side by side. The
// second edit of A has to wait for the slow first one; if it overtook, the older bytes would be
// written last and win.
TEST(PageStore, StoresOfOneDocumentRunInEditOrder)
{
    QmOperationQueue queue(QStringLiteral("test.importQueue"));
    // More than one at a time must be possible here. A queue with a single worker would keep the
    // order by itself, and the test would show nothing about the page store.
    queue.setMaxConcurrentOperationCount(4);
    // The store function runs on worker threads that all append to the same list.
    QMutex mutex;
    QStringList order;
    auto store = [&](const QString &uid, const QByteArray &bytes, const QString &) {
        // The first edit is the slower one to write.
        if (bytes == "first")
            QThread::msleep(200);
        // Taken only after the sleep. Held during it, the lock would make document B wait as well,
        // and B could no longer come first.
        QMutexLocker lock(&mutex);
        order << uid + QLatin1Char(':') + QString::fromLatin1(bytes);
    };
    ZEPDFPageStore::enqueue(queue, QStringLiteral("A"), "first", QStringLiteral("rotated-left"), store);
    ZEPDFPageStore::enqueue(queue, QStringLiteral("A"), "second", QStringLiteral("rotated-left"), store);
    ZEPDFPageStore::enqueue(queue, QStringLiteral("B"), "other", QStringLiteral("removed-page"), store);
    // From here on no worker touches the list, so it can be read without the lock. After a timeout
    // one might still be writing, hence the assertion.
    ASSERT_TRUE(queue.waitUntilAllOperationsAreFinished(10000));
    EXPECT_EQ(order.indexOf(QStringLiteral("A:first")) < order.indexOf(QStringLiteral("A:second")), true);
    // Another document does not wait for them.
    EXPECT_EQ(order.first(), QStringLiteral("B:other"));
}

TEST(PageStore, EditsOfAnOpenLibraryBecomeNewAssets)
{
    testsupport::TempFolder tmp;
    const QString path = tmp.filePath(QStringLiteral("Edits.belvora"));
    createLibrary(path);
    auto device = SimDevice::make(QStringLiteral("A"), QUrl::fromLocalFile(path + QLatin1Char('/')), tmp.filePath(QStringLiteral("support")));
    ASSERT_TRUE(device->open());
    QmManagedObjectContext *moc = device->context();
    DocumentSchema *doc = qmCreateRecord<DocumentSchema>(moc, QStringLiteral("EDIT1"));
    const QByteArray original = pdftest::textPdf(numbered(2, QStringLiteral("Doc")));
    // The returned string identifies the stored asset. It is kept as the original, and the edits
    // below must leave that entry alone.
    const QString first = qmSetAsset(*doc, original, QStringLiteral("doc"), QStringLiteral("application/pdf"));
    setQmAssetOriginal(*doc, first);
    ASSERT_TRUE(moc->qmSaveAndHandleError());

    QmDefaults defaults(tmp.filePath(QStringLiteral("defaults.ini")));
    ZEPDFController::setFoundScript([](const QString &, const QVariantMap &) { return std::optional<QVariantMap>(); });
    auto detail = std::make_unique<ZEPDFDetailViewController>(nullptr, device->library(), &defaults);
    detail->resize(800, 1000);
    // No bytes are handed over this time: selecting the record makes the pane read its asset from
    // the library. For a small file on disk the document is there when the call returns.
    detail->setRepresentedObject(QVariant::fromValue<QmManagedObject *>(doc));
    ASSERT_TRUE(detail->pdfController()->pdfDoc());
    QmOperationQueue &queue = device->library()->importModule()->importQueue();
    QStringList assets{ first };
    for (int i = 0; i < 4; ++i) {
        QmContextMenuItem item(QStringLiteral("item"));
        detail->pdfView()->setCurrentPageIndex(0);
        detail->pdfView()->doPDFPageRotateLeft(&item);
        // The store saves into the main context: the GUI thread keeps its events going meanwhile.
        ASSERT_FALSE(queue.isSuspended());
        // Each edit has to be stored before the next one starts, so that the turns add up and each
        // one leaves an asset of its own.
        ASSERT_TRUE(testsupport::waitUntil([&] { return queue.operationCount() == 0; }, 20000));
        // Handles what the finished operation may have left in this thread's event queue before
        // the record is asked for its asset.
        QCoreApplication::processEvents();
        assets << qmAsset(*doc).value_or(QString());
    }
    // Four new assets, the last with the page turned back; the original stays.
    EXPECT_EQ(QSet<QString>(assets.begin(), assets.end()).size(), 5);
    EXPECT_EQ(qmAssetOriginal(*doc).value_or(QString()), first);
    for (int i = 1; i < assets.size(); ++i) {
        // Read back through the library rather than from the view, so that the stored bytes are
        // checked and not the document in memory.
        const std::optional<QByteArray> bytes = qmAssetToData(assets[i], false, qmAssetLibraryOf(*doc).get());
        ASSERT_TRUE(bytes) << i;
        EXPECT_EQ(qpdfCheck(*bytes, tmp.path()), QString()) << i;
        // Counted back from a full turn: i = 1 gives 270, i = 2 gives 180, i = 3 gives 90 and i =
        // 4 gives 0. Each asset therefore holds one left turn more than the one before.
        EXPECT_EQ(SmartPDFDocument::fromData(*bytes)->page(0)->rotation(), (360 - 90 * i) % 360) << i;
    }
    // The view was given the library and a record of its context, so it goes before the device is
    // closed.
    detail.reset();
    ZEPDFController::setFoundScript({});
    device->close();
}

TEST(PDFPane, ACloudPlaceholderShowsTheLoadingPanelUntilItsFileArrives)
{
    testsupport::TempFolder tmp;
    const QString path = tmp.filePath(QStringLiteral("Cloud.belvora"));
    createLibrary(path);
    auto device = SimDevice::make(QStringLiteral("A"), QUrl::fromLocalFile(path + QLatin1Char('/')), tmp.filePath(QStringLiteral("support")));
    ASSERT_TRUE(device->open());
    auto cloud = std::make_shared<QmFakeCloudItems>();
    QmCloudItems::setShared(cloud);
    // Short, so that the failed state is reached quickly; it is raised again before the retry.
    qmSetAssetDownloadTimeoutMs(300);
    QmManagedObjectContext *moc = device->context();
    DocumentSchema *doc = qmCreateRecord<DocumentSchema>(moc, QStringLiteral("CLOUD1"));
    const QString url = qmSetAsset(*doc, pdftest::textPdf(numbered(1, QStringLiteral("Cloud"))), QStringLiteral("c"));
    ASSERT_TRUE(moc->qmSaveAndHandleError());
    std::shared_ptr<QmAssetLibrary> assets = qmAssetLibraryOf(*doc);
    assets->assetCache().removeAll(); // as when another device stored it
    const QString file = assets->assetFilePath(assetInfoFromAssetUrl(url).value()).value();
    // The file is still on disk. Only the fake's answer for this path says that it has not been
    // downloaded, and that is enough to keep the pane waiting.
    cloud->setState(file, { QmCloudDownloadStatus::notDownloaded, false });

    QmDefaults defaults(tmp.filePath(QStringLiteral("defaults.ini")));
    ZEPDFController::setFoundScript([](const QString &, const QVariantMap &) { return std::optional<QVariantMap>(); });
    auto detail = std::make_unique<ZEPDFDetailViewController>(nullptr, device->library(), &defaults);
    ZEPDFController *pane = detail->pdfController();
    detail->setRepresentedObject(QVariant::fromValue<QmManagedObject *>(doc));
    ASSERT_NE(pane->loadingOverlayView(), nullptr);
    // State 1 stands for loading and 2 for failed, as the waits below show; 0 means that nothing
    // is pending.
    EXPECT_EQ(pane->assetLoadingState(), 1);
    EXPECT_EQ(pane->pdfDoc(), nullptr);
    // Not in time: the failure with its retry, which starts the download again.
    ASSERT_TRUE(testsupport::waitUntil([&] { return pane->assetLoadingState() == 2; }, 5000));
    EXPECT_FALSE(pane->loadingOverlayView()->findChild<QPushButton *>(QStringLiteral("retryButton"))->isHidden());
    // Set before the retry, so that the new attempt cannot run out of time before the test lets
    // the file arrive.
    qmSetAssetDownloadTimeoutMs(30000);
    pane->retry();
    EXPECT_EQ(pane->assetLoadingState(), 1);
    // The download completes: the panel goes and the PDF is shown.
    cloud->setState(file, { QmCloudDownloadStatus::current, false });
    // Adding the group right and taking it away again changes the file's metadata while its bytes
    // stay as they were stored.
    QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);
    QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner);
    // Called directly, so the arrival does not hang on the moment at which a watcher notices the
    // file.
    checkDownloadComplete(file, url);
    ASSERT_TRUE(testsupport::waitUntil([&] { return pane->pdfDoc() != nullptr; }, 5000));
    EXPECT_EQ(pane->loadingOverlayView(), nullptr);
    EXPECT_EQ(pane->assetLoadingState(), 0);
    detail.reset();
    // Ended before the fake cloud is taken away, so that no watch for this asset outlives the
    // test.
    stopDownloadWatcher(url);
    QmCloudItems::setShared(nullptr);
    ZEPDFController::setFoundScript({});
    device->close();
}

// A large file of an encrypted library is opened from disk to disk into the library's private
// temporary folder and shown from there; a file altered since it was stored is not shown, is named
// in the log, and leaves no plain bytes behind.
TEST(PDFPane, ALargeFileOfAnEncryptedLibraryIsShownFromItsOpenedCopy)
{
    testsupport::TempFolder tmp;
    const QString path = tmp.filePath(QStringLiteral("Sealed.belvora"));
    createLibrary(path, QStringLiteral("Geheim"));
    auto device = SimDevice::make(QStringLiteral("A"), QUrl::fromLocalFile(path + QLatin1Char('/')),
        tmp.filePath(QStringLiteral("support")));
    ASSERT_TRUE(device->open(QStringLiteral("Geheim")));
    // Lowers the limits for this test and restores them in the destructor, which also runs when a
    // failed assertion leaves the function early. With a limit of one byte, even these small PDFs
    // take the way of large files.
    struct Streamed {
        Streamed()
        {
            QmStorage::setStreamChunkBytes(256);
            QmAssetLibrary::setStreamedAssetBytes(1);
        }
        ~Streamed()
        {
            QmStorage::setStreamChunkBytes(4 * 1024 * 1024);
            QmAssetLibrary::setStreamedAssetBytes(64LL * 1024 * 1024);
        }
    } streamed;
    QmManagedObjectContext *moc = device->context();
    const QByteArray pdf = pdftest::textPdf(numbered(3, QStringLiteral("Sealed")));
    // More than three pieces of 256 bytes, so the copying has to go through at least four rounds.
    ASSERT_GT(pdf.size(), 3 * 256);
    const QString source = tmp.filePath(QStringLiteral("in.pdf"));
    {
        QFile file(source);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(pdf);
    }
    DocumentSchema *shown = qmCreateRecord<DocumentSchema>(moc, QStringLiteral("SEAL1"));
    DocumentSchema *altered = qmCreateRecord<DocumentSchema>(moc, QStringLiteral("SEAL2"));
    qmSetAssetFromFile(*shown, source, QStringLiteral("shown"), QStringLiteral("application/pdf"));
    qmSetAsset(*altered, pdftest::textPdf(numbered(2, QStringLiteral("Altered"))), QStringLiteral("altered"),
        QStringLiteral("application/pdf"));
    ASSERT_TRUE(moc->qmSaveAndHandleError());
    std::shared_ptr<QmAssetLibrary> assets = qmAssetLibraryOf(*shown);
    // Emptied so that the pane has to open the encrypted files and cannot answer from memory.
    assets->assetCache().removeAll();
    const QString alteredFile
        = assets->assetFilePath(assetInfoFromAssetUrl(qmAsset(*altered)).value()).value();
    // Gives the owner the right to write, which the opening below needs.
    QFile::setPermissions(alteredFile, QFile::ReadOwner | QFile::WriteOwner);
    {
        QFile file(alteredFile);
        // ReadWrite keeps the contents, where WriteOnly alone would cut the file to nothing. One
        // byte is overwritten in place, so the length stays the same and only the contents can
        // give the change away.
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        file.seek(500);
        file.write("x");
    }

    QmDefaults defaults(tmp.filePath(QStringLiteral("defaults.ini")));
    ZEPDFController::setFoundScript(
        [](const QString &, const QVariantMap &) { return std::optional<QVariantMap>(); });
    auto detail = std::make_unique<ZEPDFDetailViewController>(nullptr, device->library(), &defaults);
    ZEPDFController *pane = detail->pdfController();
    detail->setRepresentedObject(QVariant::fromValue<QmManagedObject *>(shown));
    ASSERT_TRUE(testsupport::waitUntil([&] { return pane->pdfDoc() != nullptr; }, 10000));
    ASSERT_EQ(pane->pdfDoc()->pageCount(), 3);
    EXPECT_TRUE(pane->pdfDoc()->page(2)->string().contains(QStringLiteral("Sealed page 3")));
    const QString tmpFolder = assets->computeTmpFolderUrl().value().toLocalFile();
    QStringList copies;
    // Hidden files and subfolders are included, so that a copy left under another name would be
    // counted too.
    for (QDirIterator it(tmpFolder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories); it.hasNext();)
        copies << it.next();
    ASSERT_EQ(copies.size(), 1) << copies.join(", ").toStdString();
    QFile copy(copies.front());
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), pdf);
    EXPECT_EQ(copy.permissions() & (QFile::ReadGroup | QFile::ReadOther), 0);

    // Starts only now, so that it holds nothing from the opening of the first document.
    LogCapture log;
    detail->setRepresentedObject(QVariant::fromValue<QmManagedObject *>(altered));
    // The log is what to wait for: the pane has no document right after the selection and none
    // after the failure, so its state cannot tell the two apart.
    ASSERT_TRUE(
        testsupport::waitUntil([&] { return log.lines->count(QStringLiteral("damaged")) > 0; }, 10000));
    QCoreApplication::processEvents();
    EXPECT_EQ(pane->pdfDoc(), nullptr);
    EXPECT_EQ(log.lines->with(QStringLiteral("damaged")).front().contains(qmAsset(*altered).value()), true);
    copies.clear();
    for (QDirIterator it(tmpFolder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories); it.hasNext();)
        copies << it.next();
    // Still one file, as before the second selection: the failed opening has added none.
    EXPECT_EQ(copies.size(), 1) << copies.join(", ").toStdString();

    detail.reset();
    ZEPDFController::setFoundScript({});
    device->close();
}
