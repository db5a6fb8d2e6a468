/*
 * Drives the importer of one open library from the URLs it is given to the documents, session
 * counters, messages, alerts and notifications that come out. The usual path is to write files
 * under `files`, pass their URLs with a ZEImportSession, wait for the import queue to empty and
 * then for results that may arrive later through the event loop. The session is the state shared
 * by the operations of one request, so a test reads its count and messages after the queue has
 * ended. Tests of what gets queued suspend the queue before adding anything, look at the waiting
 * operations, and cancel them before they resume it. Handlers set through global functions capture
 * locals of the test and are therefore replaced before those locals go.
 */
#include "import/ZEImport.h"

#include "ImportTestSupport.h"
#include "assets/DocumentAssets.h"
#include "foundation/QmNotificationCenter.h"
#include "foundation/QmNotificationNames.h"
#include "foundation/QmNotificationObserver.h"
#include "foundation/UserLogStore.h"
#include "foundation/VelKit.h"
#include "import/ZEImportFiles.h"
#include "import/ZEImportOperation.h"
#include "import/ZEImportPasteboard.h"
#include "import/ZEImportSession.h"
#include "library/ZEBelvoraLibrary.h"
#include "model/SourceSchema.h"
#include "model/TagSchema.h"
#include "platform/objectstore/QmManagedObjectContext.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMimeData>

#include <thread>

#include <sys/xattr.h>

namespace
{
// Inserted documents of the main context with their busy mark at insertion.
struct InsertWatch {
    // Takes down busy() inside the change signal itself, because the mark is cleared by the time
    // an import has ended and a later look would find it false. It must be created before the
    // import starts, and it must stay at its address, since the connected lambda holds `this`.
    explicit InsertWatch(QmManagedObjectContext *moc)
    {
        connection = QObject::connect(moc, &QmManagedObjectContext::objectsDidChange, [this](const QmObjectsDidChange &c) {
            // The inserted objects can be of other record types too; the cast keeps documents and
            // passes over the rest.
            for (QmManagedObject *o : c.inserted)
                if (auto *d = dynamic_cast<DocumentSchema *>(o))
                    insertedBusy.append(d->busy());
        });
    }
    // The connection has no receiver object that would end it, and the context lives longer than
    // the watch. Without this a later insertion would append to a destroyed list.
    ~InsertWatch() { QObject::disconnect(connection); }
    QMetaObject::Connection connection;
    QList<bool> insertedBusy;
};

// Gives an operation a short label for comparing queues: a local file by its name without the
// folder, a web address in full, and an operation that is no ZEImportOperation by its own name,
// such as "import.completion".
QString urlPath(const std::shared_ptr<QmOperation> &op)
{
    auto *io = dynamic_cast<ZEImportOperation *>(op.get());
    return io ? (io->url.isLocalFile() ? QFileInfo(io->url.toLocalFile()).fileName() : io->url.toString()) : op->name();
}
} // namespace

TEST(ZEImportSession, FreshSessionsHaveTheirDefaultsAndDistinctIds)
{
    ZEImportSession a;
    ZEImportSession b;
    EXPECT_FALSE(a.isAltMode);
    EXPECT_FALSE(a.isManualMode);
    EXPECT_TRUE(a.selectAfterImport);
    // No source is the starting state; a session with a sourceID is treated as one of a watched
    // folder, which changes whether alerts and notifications appear.
    EXPECT_FALSE(a.sourceID);
    EXPECT_TRUE(a.errorMessages.isEmpty());
    EXPECT_EQ(a.importCount, 0);
    EXPECT_NE(a.id, b.id);
    // Not a strict comparison: both sessions can be made within one tick of the clock and then
    // carry equal dates.
    EXPECT_LE(a.date, b.date);
}

TEST(ZEImportSession, ConcurrentIncrementsAreNotLost)
{
    // Import operations run side by side and share one session, so its counter has to take
    // increments from several threads. Four threads with 1000 increments each must give exactly
    // 4000; a plain read, add and write would lose some.
    ZEImportSession s;
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&] {
            for (int k = 0; k < 1000; ++k)
                ++s.importCount;
        });
    // Every thread has to be joined before the count is read, and before `s`, which they hold by
    // reference, goes out of scope.
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(s.importCount, 4000);
}

TEST(ZEImportFiles, NamesAndFolders)
{
    // Each name is put to both functions. The last ending decides: "a.pdf.part" contains ".pdf"
    // but is unsupported and incomplete, while "notes.txt" is complete and simply of no supported
    // type. Upper and lower case count the same.
    struct Case {
        const char *name;
        bool supported;
        bool incomplete;
    } cases[] = {
        { "a.pdf", true, false },
        { "A.PDF", true, false },
        { "scan.jpeg", true, false },
        { "mail.eml", true, false },
        { "page.html", true, false },
        { "invoice.xml", true, false },
        { "notes.txt", false, false },
        { "program.exe", false, false },
        { "a.pdf.part", false, true },
        { "a.pdf.crdownload", false, true },
        { "a.pdf~", false, true },
    };
    for (const Case &c : cases) {
        EXPECT_EQ(qmIsSupportedImportFile(QString::fromLatin1(c.name)), c.supported) << c.name;
        EXPECT_EQ(qmIsIncompleteFileName(QString::fromLatin1(c.name)), c.incomplete) << c.name;
    }
    for (const char *path : { "/", "/tmp", "/tmp/x", "/proc/1", "/usr/share", "/etc", "/var/tmp/a", "/dev/shm" })
        EXPECT_TRUE(qmIsSystemDirectory(QUrl::fromLocalFile(QString::fromLatin1(path)))) << path;
    // "/tmpfolder" and "/usrx" begin with the letters of a system directory but are folders of
    // their own, so a match has to end at a path separator and not in the middle of a name.
    for (const char *path : { "/home/user/Receipts", "/tmpfolder", "/usrx" })
        EXPECT_FALSE(qmIsSystemDirectory(QUrl::fromLocalFile(QString::fromLatin1(path)))) << path;
}

TEST_F(ImportTest, ProgressCountsImportOperationsOfOneBusyPeriod)
{
    std::vector<std::pair<qint64, qint64>> posted;
    QmNotificationObserver observer("importtest");
    observer.addObserver(qm_shouldUpdateProgressUI, [&](const QmNotification &n) {
        posted.push_back({ n.userInfo.value("max").toLongLong(), n.userInfo.value("value").toLongLong() });
    });
    // Three files and a completion, then a later drop of four while two are left.
    for (qint64 n : { 4, 3, 2, 6, 5, 1, 0 })
        importer->updateOperationCount(n);
    // The value is the maximum less what is left: with a maximum of 4, three left give 1 and two
    // left give 2. The rise to 6 starts over at { 6, 0 }, one left then gives 6 - 1 = 5, and an
    // empty queue resets both numbers to 0.
    const std::vector<std::pair<qint64, qint64>> expected
        = { { 4, 0 }, { 4, 1 }, { 4, 2 }, { 6, 0 }, { 6, 1 }, { 6, 5 }, { 0, 0 } };
    EXPECT_EQ(posted, expected);
}

TEST_F(ImportTest, ProgressCountsOnlyImportOperationsOfTheQueue)
{
    QmOperationQueue &queue = importer->importQueue();
    // Held back so that the operations stay countable; the empty blocks would otherwise be gone
    // before the first refresh.
    queue.setSuspended(true);
    std::vector<std::shared_ptr<QmOperation>> ops;
    // Four of the six names start with "import.", the completion among them. "copy" and the
    // unnamed operation share the queue but must not show in the progress.
    for (const char *name : { "import.url", "import.url", "import.url", "import.completion", "copy", "" }) {
        auto op = QmBlockOperation::make([] {});
        op->setName(QString::fromLatin1(name));
        ops.push_back(op);
        queue.addOperation(op);
    }
    importer->refreshOperationProgress();
    EXPECT_EQ(importer->progressMax(), 4);
    EXPECT_EQ(importer->progressValue(), 0);
    ops[0]->cancel();
    // A cancelled operation leaves the queue even while it is suspended, though perhaps not at
    // once, hence the wait for five of the six.
    ASSERT_TRUE(testsupport::waitUntil([&] { return queue.operationCount() == 5; }));
    importer->refreshOperationProgress();
    EXPECT_EQ(importer->progressMax(), 4);
    // Three import operations are left of a maximum that stays at 4, so the value is 4 - 3 = 1.
    EXPECT_EQ(importer->progressValue(), 1);
    queue.setSuspended(false);
    ASSERT_TRUE(waitForQueue());
    importer->refreshOperationProgress();
    EXPECT_EQ(importer->progressMax(), 0);
    EXPECT_EQ(importer->progressValue(), 0);
}

TEST_F(ImportTest, CandidatesPutPdfsFirstAndLeaveHiddenBundlesAndDownloadsAlone)
{
    writeFile(files + "/drop/b.jpg", "jpeg");
    writeFile(files + "/drop/a.pdf", makePdf("a"));
    writeFile(files + "/drop/.hidden.pdf", makePdf("hidden"));
    writeFile(files + "/drop/sub/c.pdf", makePdf("c"));
    writeFile(files + "/drop/sub/d.pdf.part", "half");
    // The Info.plist makes "Tool" a bundle, which is taken as a whole and not searched, so
    // inside.pdf must not turn up below.
    writeFile(files + "/drop/Tool/Info.plist", "<plist/>");
    writeFile(files + "/drop/Tool/inside.pdf", makePdf("inside"));

    QmOperationQueue &queue = importer->importQueue();
    // Keeps the queue as addImport() left it, so that its order can be read before an operation
    // starts or finishes.
    queue.setSuspended(true);
    QStringList selected;
    QmNotificationObserver observer("importtest");
    observer.addObserver(qm_shouldSelectTreeNode, [&](const QmNotification &n) { selected.append(n.userInfo.value("node").toString()); });
    // The folder is searched in depth, the missing file is dropped without an operation, and the
    // web address is kept, as it has no local file to check.
    importer->addImport({ QUrl::fromLocalFile(files + "/drop"), QUrl::fromLocalFile(files + "/missing.pdf"),
        QUrl("https://example.com/bill") });
    QStringList queued;
    for (const auto &op : queue.operations())
        queued.append(urlPath(op));
    // PDFs come first whatever their depth: c.pdf from the subfolder stands before b.jpg from the
    // top. The completion is last, behind all the imports it closes.
    EXPECT_EQ(queued, (QStringList { "a.pdf", "c.pdf", "b.jpg", "https://example.com/bill", "import.completion" }));
    // The list of recent documents is selected once for the whole request and while the queue is
    // still suspended, so this does not depend on an import succeeding.
    EXPECT_EQ(selected, QStringList { "filter/recent" });
    // Cancel first, resume after: in the other order the imports would start, and the web address
    // would be requested over the network.
    queue.cancelAllOperations();
    queue.setSuspended(false);
    ASSERT_TRUE(waitForQueue());
}

// The file dialog can answer one file twice, and a file may be chosen beside its folder: each is one document.
TEST_F(ImportTest, AFileNamedTwiceInOneRequestIsQueuedOnce)
{
    writeFile(files + "/drop/a.pdf", makePdf("a"));
    writeFile(files + "/drop/b.pdf", makePdf("b"));
    QmOperationQueue &queue = importer->importQueue();
    queue.setSuspended(true);
    // Five URLs for three things: "drop/./a.pdf" is the same file written differently, the folder
    // brings a.pdf a third time along with b.pdf, and the web address is repeated. Comparing the
    // URLs as text would let the second spelling through.
    importer->addImport({ QUrl::fromLocalFile(files + "/drop/a.pdf"), QUrl::fromLocalFile(files + "/drop/./a.pdf"),
        QUrl::fromLocalFile(files + "/drop"), QUrl("https://example.com/bill"), QUrl("https://example.com/bill") });
    QStringList queued;
    for (const auto &op : queue.operations())
        queued.append(urlPath(op));
    EXPECT_EQ(queued, (QStringList { "a.pdf", "b.pdf", "https://example.com/bill", "import.completion" }));
    queue.cancelAllOperations();
    queue.setSuspended(false);
    ASSERT_TRUE(waitForQueue());
}

TEST_F(ImportTest, LibraryPackageOpensAndImportsNothing)
{
    const QString other = tmp.filePath("Other.belvora");
    createLibrary(other);
    writeFile(files + "/a.pdf", makePdf("a"));
    QList<QUrl> opened;
    qmSetOpenLibraryHandler([&](const QUrl &u) { opened.append(u); });
    QStringList selected;
    QmNotificationObserver observer("importtest");
    observer.addObserver(qm_shouldSelectTreeNode, [&](const QmNotification &) { selected.append("x"); });
    // One library package among the URLs turns the whole request into opening it: a.pdf beside it
    // is not queued and no tree node is selected.
    importer->addImport({ QUrl::fromLocalFile(files + "/a.pdf"), QUrl::fromLocalFile(other) });
    // The handler is global and captures `opened`, so it is cleared as soon as the call returns.
    // The call to it has to come from within addImport() for the count below to be 1.
    qmSetOpenLibraryHandler({});
    EXPECT_EQ(opened.size(), 1);
    EXPECT_EQ(importer->importQueue().operationCount(), 0);
    EXPECT_TRUE(selected.isEmpty());
}

TEST_F(ImportTest, PdfBecomesADocumentShownBusyAtOnce)
{
    // Connected before the import, as the insertion it waits for happens while the queue runs.
    InsertWatch watch(device->context());
    const QByteArray pdf = makePdf("receipt");
    writeFile(files + "/Receipt.PDF", pdf);
    QStringList imported;
    QmNotificationObserver observer("importtest");
    observer.addObserver(qm_didImportItem, [&](const QmNotification &n) { imported.append(n.userInfo.value("docUID").toString()); });
    auto session = std::make_shared<ZEImportSession>();
    importer->addImport({ QUrl::fromLocalFile(files + "/Receipt.PDF") }, session);
    ASSERT_TRUE(waitForQueue());
    // An empty queue does not yet mean that the notification has been delivered, so it is awaited
    // separately before the lists are compared.
    ASSERT_TRUE(testsupport::waitUntil([&] { return !imported.isEmpty(); }));
    const auto docs = documents();
    ASSERT_EQ(docs.size(), 1);
    // One insertion, and busy at that moment; the same document is no longer busy on the next
    // line. Together they show that the document appears first and is filled afterwards.
    EXPECT_EQ(watch.insertedBusy, QList<bool> { true });
    EXPECT_FALSE(docs[0]->busy());
    // The title keeps the file name with its ending and its capitals.
    EXPECT_EQ(docs[0]->title(), "Receipt.PDF");
    EXPECT_EQ(docs[0]->uid(), imported.front());
    // Documents carry the date of their session, which is what ties those of one request together.
    EXPECT_EQ(docs[0]->value("importGroupDate").toDateTime(), session->date);
    EXPECT_TRUE(qmAsset(*docs[0]).has_value());
    EXPECT_EQ(session->importCount, 1);
    EXPECT_TRUE(session->errorMessages.isEmpty());
}

// A file's name becomes its title as it reads: an override that draws "gpj.pdf" as "fdp.jpg", or a
// line break, is not kept.
TEST_F(ImportTest, AFileNameBecomesATitleWithoutOverridesOrControls)
{
    // The two characters are treated differently: the override U+202E is dropped and leaves
    // "Rechnunggpj.pdf", whereas the line break turns into a space so that the words stay apart.
    const QStringList names = { QString::fromUtf8("Rechnung\u202Egpj.pdf"), QStringLiteral("two\nlines.pdf") };
    QList<QUrl> urls;
    for (const QString &name : names) {
        writeFile(files + "/" + name, makePdf(name));
        urls.append(QUrl::fromLocalFile(files + "/" + name));
    }
    auto session = std::make_shared<ZEImportSession>();
    importer->addImport(urls, session);
    ASSERT_TRUE(waitForQueue());
    ASSERT_TRUE(testsupport::waitUntil([&] { return documents().size() == 2; }));
    QStringList titles;
    for (DocumentSchema *doc : documents())
        titles.append(doc->title());
    // The two imports may finish in either order, so the titles are sorted before they are
    // compared.
    titles.sort();
    EXPECT_EQ(titles, (QStringList { QStringLiteral("Rechnunggpj.pdf"), QStringLiteral("two lines.pdf") }));
}

// A file the pipeline cannot take used to get a busy document that was saved and deleted again:
// two log transactions at every pass of a watched folder.
TEST_F(ImportTest, UnsupportedFileMakesNoDocumentButAMessage)
{
    InsertWatch watch(device->context());
    writeFile(files + "/notes.txt", "hello");
    auto session = std::make_shared<ZEImportSession>();
    importer->addImportURL(QUrl::fromLocalFile(files + "/notes.txt"), session);
    importer->addImportURL(QUrl::fromLocalFile(files + "/half.pdf.part"), session);
    writeFile(files + "/half.pdf.part", makePdf("half"));
    ASSERT_TRUE(waitForQueue());
    ASSERT_TRUE(testsupport::waitUntil([&] { return session->errorMessages.size() == 2; }));
    // The watch would also have caught a document that was inserted and deleted again, which a
    // look at documents() afterwards would miss.
    EXPECT_TRUE(watch.insertedBusy.isEmpty());
    // Messages have the form "file name: reason". The wording is checked for notes.txt; the
    // partial download is covered by the count of two messages alone.
    EXPECT_TRUE(session->errorMessages.contains("notes.txt: Unsupported file type")) << session->errorMessages.join("|").toStdString();
    EXPECT_EQ(session->importCount, 0);
}

// A failed import used to leave its duplicate reservation behind, so a later (watched) try of the
// same content was called a duplicate and never imported.
TEST_F(ImportTest, FailedImportReleasesItsDuplicateReservation)
{
    InsertWatch watch(device->context());
    // The name ends in .pdf, so the check of the name passes and a busy document is inserted. The
    // failure comes later, from the content.
    writeFile(files + "/page.pdf", "<html>not a pdf</html>");
    auto session = std::make_shared<ZEImportSession>();
    importer->addImportURL(QUrl::fromLocalFile(files + "/page.pdf"), session);
    ASSERT_TRUE(waitForQueue());
    ASSERT_TRUE(testsupport::waitUntil([&] { return session->errorMessages.size() == 1; }));
    EXPECT_EQ(watch.insertedBusy, QList<bool> { true }) << "the busy document was shown";
    EXPECT_TRUE(documents().isEmpty()) << "and removed again";
    // The lookup is made on the same file and must call it new. A lookup that finds no duplicate
    // reserves the content itself, which is why the test hands the result back two lines below.
    const DuplicateCache::Lookup again = device->library()->duplicatesCache()->findDuplicate(files + "/page.pdf");
    EXPECT_FALSE(again.isDuplicate());
    device->library()->duplicatesCache()->releaseReservation(again);
}

TEST_F(ImportTest, SecondImportOfTheSameContentIsADuplicate)
{
    // One set of bytes for both files: two writes of the same text differ when a second passes
    // between them (the writer stamps its creation time).
    const QByteArray pdf = makePdf("same");
    writeFile(files + "/a.pdf", pdf);
    writeFile(files + "/copy/a.pdf", pdf);
    auto first = std::make_shared<ZEImportSession>();
    importer->addImport({ QUrl::fromLocalFile(files + "/a.pdf") }, first);
    ASSERT_TRUE(waitForQueue());
    ASSERT_TRUE(testsupport::waitUntil([&] { return documents().size() == 1; }));
    auto second = std::make_shared<ZEImportSession>();
    importer->addImport({ QUrl::fromLocalFile(files + "/copy/a.pdf") }, second);
    ASSERT_TRUE(waitForQueue());
    // Nothing is expected to change, so there is no condition to wait for. Pending events are run
    // once to give an unwanted second document the chance to appear.
    QCoreApplication::processEvents();
    EXPECT_EQ(documents().size(), 1);
    // A duplicate ends quietly: it neither counts as an import nor leaves a message.
    EXPECT_EQ(second->importCount, 0);
    EXPECT_TRUE(second->errorMessages.isEmpty());
}

TEST_F(ImportTest, FourConcurrentSuccessesCountFour)
{
    QList<QUrl> urls;
    for (int i = 0; i < 4; ++i) {
        // The number goes into the content as well as the name; equal content would make the later
        // files duplicates and lower the count.
        writeFile(files + QString("/%1.pdf").arg(i), makePdf(QString::number(i)));
        urls.append(QUrl::fromLocalFile(files + QString("/%1.pdf").arg(i)));
    }
    auto session = std::make_shared<ZEImportSession>();
    importer->addImport(urls, session);
    ASSERT_TRUE(waitForQueue());
    // Read straight after the queue has ended, before the wait for the documents: the operations
    // themselves must have counted all four by then.
    EXPECT_EQ(session->importCount, 4);
    ASSERT_TRUE(testsupport::waitUntil([&] { return documents().size() == 4; }));
}

// The alert names the first ten failures and says how many more there are and where they are: the
// library's log, which holds every one.
TEST_F(ImportTest, FailuresEndInOneAlertWithTheFirstTen)
{
    QList<QUrl> urls;
    for (int i = 0; i < 12; ++i) {
        // Two digits with a leading zero, "00.txt" to "11.txt", give twelve different names of
        // unsupported files.
        writeFile(files + QString("/%1.txt").arg(i, 2, 10, QChar('0')), "x");
        urls.append(QUrl::fromLocalFile(files + QString("/%1.txt").arg(i, 2, 10, QChar('0'))));
    }
    // Called without a session here, and the failures of this one request are still gathered into
    // a single alert.
    importer->addImport(urls);
    ASSERT_TRUE(waitForQueue());
    ASSERT_TRUE(testsupport::waitUntil([&] { return !alerts->alerts.isEmpty(); }));
    EXPECT_EQ(alerts->alerts.size(), 1);
    EXPECT_EQ(alerts->alerts.front().first, "12 entries failed to import.");
    const QStringList lines = alerts->alerts.front().second.split('\n');
    // Ten failures by name and one closing line make eleven; the closing line speaks of the other
    // 12 - 10 = 2.
    ASSERT_EQ(lines.size(), 11);
    EXPECT_EQ(lines.mid(0, 10).filter(": Unsupported file type").size(), 10);
    // The expected text goes through the same translation and plural lookup as the alert. The next
    // check makes sure that the number really ends up in it.
    EXPECT_EQ(lines.last(), vel::lcn(QStringLiteral("%d more failed to import."), 2));
    EXPECT_TRUE(lines.last().contains(QStringLiteral("2"))) << lines.last().toStdString();
    // The log is awaited apart from the alert. Each matching entry adds 1, and all twelve must be
    // there, including the two the alert leaves unnamed.
    ASSERT_TRUE(testsupport::waitUntil([&] {
        int logged = 0;
        for (const UserLogEntry &entry : device->library()->userLog()->entries())
            logged += entry.message.contains(QStringLiteral(": Unsupported file type"));
        return logged == 12;
    }));
}

TEST_F(ImportTest, WatchedSessionShowsNoAlert)
{
    writeFile(files + "/x.txt", "x");
    auto session = std::make_shared<ZEImportSession>();
    // The sourceID alone marks the session as one of a watched folder; no source record of that id
    // exists here. The message is still collected, but no alert interrupts the user.
    session->sourceID = QStringLiteral("source");
    importer->addImport({ QUrl::fromLocalFile(files + "/x.txt") }, session);
    ASSERT_TRUE(waitForQueue());
    ASSERT_TRUE(testsupport::waitUntil([&] { return session->errorMessages.size() == 1; }));
    // Lets an alert that is still on its way arrive before its absence is checked.
    QCoreApplication::processEvents();
    EXPECT_TRUE(alerts->alerts.isEmpty());
}

TEST_F(ImportTest, StopAllBeforeTheQueueRunsLeavesNothing)
{
    writeFile(files + "/a.pdf", makePdf("a"));
    writeFile(files + "/b.txt", "b");
    QmOperationQueue &queue = importer->importQueue();
    queue.setSuspended(true);
    auto session = std::make_shared<ZEImportSession>();
    importer->addImport({ QUrl::fromLocalFile(files + "/a.pdf"), QUrl::fromLocalFile(files + "/b.txt") }, session);
    std::atomic<bool> done { false };
    // Called while the queue is suspended, so both imports are stopped before they start. The flag
    // is atomic because the callback may come from another thread than the waiting one.
    importer->stopAll([&] { done = true; });
    queue.setSuspended(false);
    ASSERT_TRUE(testsupport::waitUntil([&] { return done.load(); }));
    QCoreApplication::processEvents();
    EXPECT_TRUE(documents().isEmpty());
    // b.txt would have left an "Unsupported file type" message had it run, so an empty list shows
    // that cancelled operations report nothing.
    EXPECT_TRUE(session->errorMessages.isEmpty());
    EXPECT_TRUE(alerts->alerts.isEmpty());
}

TEST_F(ImportTest, FolderInASharedTemporaryFolderIsImportedWithoutAnOffer)
{
    const QString folder = files + "/drop";
    writeFile(folder + "/a.pdf", makePdf("tmp"));
    // A condition of the test: the temporary folder has to contain the files so that the folder
    // counts as a system directory, which the next line confirms. Elsewhere the missing offer
    // would prove nothing.
    ASSERT_TRUE(folder.startsWith(QDir::tempPath()));
    EXPECT_TRUE(qmIsSystemDirectory(QUrl::fromLocalFile(folder)));
    int offers = 0;
    qmSetTrackedFolderOfferHandler([&](ZEImport &, const QUrl &) { ++offers; });
    auto session = std::make_shared<ZEImportSession>();
    importer->addImport({ QUrl::fromLocalFile(folder) }, session);
    // The handler captures the local counter and is global, so it is taken away right after the
    // request, before the queue is awaited.
    qmSetTrackedFolderOfferHandler({});
    ASSERT_TRUE(waitForQueue());
    QCoreApplication::processEvents();
    // Being a system directory stops the offer to watch the folder, not the import of what lies in
    // it.
    EXPECT_EQ(session->importCount, 1) << session->errorMessages.join("|").toStdString();
    EXPECT_EQ(offers, 0);
}

TEST_F(ImportTest, DroppedFilesAndPastedPdfBytesBecomeDocumentsOfOneSession)
{
    ZEImportPasteboard reader;
    writeFile(files + "/a.pdf", makePdf("dropped"));
    QMimeData drop;
    drop.setUrls({ QUrl::fromLocalFile(files + "/a.pdf") });
    ASSERT_TRUE(reader.containsSupportedType(&drop));
    ASSERT_TRUE(reader.read(&drop, device->library(), QString()));
    QMimeData paste;
    // Raw bytes without a URL or file name: the reader has to accept these as well as the file
    // URLs of a drop.
    paste.setData("application/pdf", makePdf("pasted"));
    ASSERT_TRUE(reader.read(&paste, device->library(), QString()));
    QMimeData text;
    text.setText("hello");
    // Plain text is refused with false, so it adds nothing to the two documents counted below.
    EXPECT_FALSE(reader.read(&text, device->library(), QString()));
    ASSERT_TRUE(waitForQueue());
    ASSERT_TRUE(testsupport::waitUntil([&] { return documents().size() == 2; }));
    // Dropped files are marked "paste" too; the mark does not tell the two ways apart.
    for (DocumentSchema *d : documents())
        EXPECT_EQ(d->stringValue("via"), "paste");
}

TEST_F(ImportTest, ExistingDocumentEndings)
{
    writeFile(files + "/new.pdf", makePdf("update"));
    writeFile(files + "/bad.pdf", "<html/>");
    auto *doc = DocumentSchema::qmNewDocument(device->context());
    doc->setTitle("Kept");
    // The document is saved before the imports look for it by its uid.
    ASSERT_TRUE(device->library()->saveDocument());
    const QString uid = doc->uid();

    auto missing = std::make_shared<ZEImportSession>();
    // With an unknown uid the import fails instead of making a new document. There is no title to
    // name, so the message starts with the file's name.
    importer->addImportURL(QUrl::fromLocalFile(files + "/new.pdf"), missing, QStringLiteral("no-such-uid"));
    ASSERT_TRUE(waitForQueue());
    ASSERT_TRUE(testsupport::waitUntil([&] { return missing->errorMessages.size() == 1; }));
    EXPECT_EQ(missing->errorMessages.front(), "new.pdf: Did not find object to update.");

    auto failing = std::make_shared<ZEImportSession>();
    importer->addImportURL(QUrl::fromLocalFile(files + "/bad.pdf"), failing, uid);
    ASSERT_TRUE(waitForQueue());
    ASSERT_TRUE(testsupport::waitUntil([&] { return failing->errorMessages.size() == 1; }));
    // Here the document was found, so the message starts with its title and not with "bad.pdf".
    EXPECT_EQ(failing->errorMessages.front(), "Kept: The content is not of the type its name says.");
    // Set to false by the failed update; it is true in a fresh session.
    EXPECT_FALSE(failing->selectAfterImport);

    auto updating = std::make_shared<ZEImportSession>();
    importer->addImportURL(QUrl::fromLocalFile(files + "/new.pdf"), updating, uid);
    ASSERT_TRUE(waitForQueue());
    // The same document takes this update after the failed one, so a failure must not leave it
    // busy or otherwise blocked.
    EXPECT_EQ(updating->importCount, 1);
    ASSERT_EQ(documents().size(), 1) << "the document stays, nothing new";
    auto *kept = qmGetRecord<DocumentSchema>(device->context(), uid);
    ASSERT_NE(kept, nullptr);
    EXPECT_FALSE(kept->busy());
    // An update brings in the file but leaves the title alone: it does not become "new.pdf".
    EXPECT_EQ(kept->title(), "Kept");
    EXPECT_TRUE(qmAsset(*kept).has_value());
}

// A finished session notifies when a watched folder or a script imported something: several documents by
// their count and the folder's title, one by its title, date and amount; with the first document's
// picture and uid. Other sessions post nothing.
TEST_F(ImportTest, FinishedSessionsNotifyForWatchedFoldersAndScriptsOnly)
{
    QList<QmDesktopNotifications::Notification> posted;
    qmSetImportNotificationPoster([&](const QmDesktopNotifications::Notification &n) { posted.append(n); });
    // The record's title, "Scanner inbox", is what the body of the first case has to show.
    auto *source = qmCreateRecord<SourceSchema>(device->context(), QString(), QStringLiteral("Scanner inbox"));
    ASSERT_TRUE(device->context()->save());
    struct Case {
        const char *name;
        int files;
        bool watched;
        bool userNotify;
        const char *title; // nullptr: nothing posted
        const char *body;
    } cases[] = {
        { "watched", 3, true, false, "3 receipts imported", "From tracker: Scanner inbox" },
        { "script", 1, false, true, "script0.pdf", "" },
        { "dropped", 2, false, false, nullptr, "" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        posted.clear();
        QList<QUrl> urls;
        for (int i = 0; i < c.files; ++i) {
            const QString path = files + QStringLiteral("/%1%2.pdf").arg(QString::fromLatin1(c.name)).arg(i);
            // The case name and the number are both part of the content, so that no file is a
            // duplicate of one from an earlier case.
            writeFile(path, makePdf(QStringLiteral("%1 %2").arg(QString::fromLatin1(c.name)).arg(i)));
            urls.append(QUrl::fromLocalFile(path));
        }
        auto session = std::make_shared<ZEImportSession>();
        session->userNotify = c.userNotify;
        if (c.watched)
            session->sourceID = source->uid();
        importer->addImport(urls, session);
        ASSERT_TRUE(waitForQueue());
        // The case that expects nothing passes this wait at once. The events run on the next line
        // then give an unwanted notification time to show up.
        ASSERT_TRUE(testsupport::waitUntil([&] { return !posted.isEmpty() || !c.title; }));
        QCoreApplication::processEvents();
        EXPECT_EQ(session->importCount, c.files);
        if (!c.title) {
            EXPECT_TRUE(posted.isEmpty());
            continue;
        }
        ASSERT_EQ(posted.size(), 1);
        const QmDesktopNotifications::Notification &n = posted.first();
        EXPECT_EQ(n.title, QString::fromLatin1(c.title));
        EXPECT_EQ(n.body, QString::fromLatin1(c.body));
        // The subtitle holds ": " when exactly one document was imported; for the three watched
        // ones it must be absent.
        EXPECT_EQ(n.subtitle.contains(QLatin1String(": ")), c.files == 1);
        EXPECT_FALSE(n.image.isNull());
        auto *doc = qmGetRecord<DocumentSchema>(device->context(), n.userInfo.value("uid").toString());
        ASSERT_NE(doc, nullptr);
        // Compares the session's date and not a fixed uid, since imports running side by side
        // leave open which document is the first.
        EXPECT_EQ(doc->value("importGroupDate").toDateTime(), session->date);
    }
    EXPECT_TRUE(alerts->alerts.isEmpty());
    qmSetImportNotificationPoster(nullptr);
}

// The file manager's tags of a file and of its folder become a new document's tags (each once), its
// comment the notes; a document being updated takes neither.
TEST_F(ImportTest, FileManagerTagsAndCommentComeWithANewDocument)
{
    const QString folder = files + "/tagged";
    writeFile(folder + "/bill.pdf", makePdf("tagged bill"));
    // Writes the bytes with their exact length and no closing zero, and tells whether the file
    // system accepted them.
    auto set = [](const QString &path, const char *name, const QByteArray &value) {
        return ::setxattr(QFile::encodeName(path).constData(), name, value.constData(), size_t(value.size()), 0) == 0;
    };
    // "Auto" stands on both the file and its folder, and "2024" has a space before it. Steuer,
    // Auto, Auto and 2024 must therefore come out as three trimmed tags.
    if (!set(folder + "/bill.pdf", "user.xdg.tags", "Steuer,Auto") || !set(folder, "user.xdg.tags", "Auto, 2024")
        || !set(folder + "/bill.pdf", "user.xdg.comment", "Paid in cash"))
        GTEST_SKIP() << "this file system keeps no user attributes";
    auto session = std::make_shared<ZEImportSession>();
    importer->addImportURL(QUrl::fromLocalFile(folder + "/bill.pdf"), session);
    ASSERT_TRUE(waitForQueue());
    QCoreApplication::processEvents();
    ASSERT_EQ(session->importCount, 1) << session->errorMessages.join("|").toStdString();
    const auto docs = documents();
    ASSERT_EQ(docs.size(), 1);
    QStringList titles;
    for (TagSchema *tag : docs.first()->qmTags())
        titles << tag->title();
    titles.sort();
    EXPECT_EQ(titles, (QStringList { "2024", "Auto", "Steuer" }));
    EXPECT_EQ(docs.first()->notes(), "Paid in cash");
    // A folder without the attribute gives no value at all, which is kept apart from an empty
    // comment.
    EXPECT_EQ(qmFinderComment(files), std::nullopt);

    // Updating an existing document reads neither.
    auto *kept = DocumentSchema::qmNewDocument(device->context());
    kept->setTitle("Kept");
    ASSERT_TRUE(device->context()->save());
    // This file lies in the same tagged folder, so the folder's tags would reach the updated
    // document if the update read them.
    writeFile(folder + "/other.pdf", makePdf("tagged other"));
    ASSERT_TRUE(set(folder + "/other.pdf", "user.xdg.comment", "not for updates"));
    auto updating = std::make_shared<ZEImportSession>();
    importer->addImportURL(QUrl::fromLocalFile(folder + "/other.pdf"), updating, kept->uid());
    ASSERT_TRUE(waitForQueue());
    QCoreApplication::processEvents();
    EXPECT_EQ(updating->importCount, 1);
    EXPECT_TRUE(kept->qmTags().isEmpty());
    EXPECT_TRUE(kept->notes().isEmpty());
}
