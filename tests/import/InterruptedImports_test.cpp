#include "ImportTestSupport.h"

#include "LogCapture.h"
#include "assets/DocumentAssets.h"
#include "assets/QmAssetLoader.h"
#include "foundation/QmNotificationCenter.h"
#include "foundation/QmNotificationNames.h"
#include "foundation/QmOperationQueue.h"
#include "import/ZEImportOperation.h"
#include "import/ZEImportTrash.h"
#include "library/ZEBelvoraLibrary.h"
#include "platform/cloud/QmFakeCloudItems.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QProcess>
#include <QThread>

#include <csignal>

namespace
{

const char *const kChildLibrary = "BELVORA_TEST_CHILD_LIBRARY";
const char *const kChildSupport = "BELVORA_TEST_CHILD_SUPPORT";
const char *const kChildFiles = "BELVORA_TEST_CHILD_FILES";
const char *const kChildEnds = "BELVORA_TEST_CHILD_ENDS";
const QString kDeviceId = QStringLiteral("9D3C2B1A-0000-4000-8000-00000000CAFE");

// Run by the test below in a process of its own: imports the files it is given and waits to be killed.
TEST(InterruptedImportsChild, DISABLED_ImportsUntilKilled)
{
    if (qEnvironmentVariableIsEmpty(kChildLibrary))
        GTEST_SKIP() << "the child process of InterruptedImports";
    qmInstallImportModule();
    auto device = SimDevice::make(QStringLiteral("child"),
        QUrl::fromLocalFile(qEnvironmentVariable(kChildLibrary) + "/"), qEnvironmentVariable(kChildSupport),
        kDeviceId);
    ASSERT_TRUE(device->open());
    auto *importer = dynamic_cast<ZEImport *>(device->library()->importModule());
    ASSERT_NE(importer, nullptr);
    QList<QUrl> urls;
    for (const QFileInfo &file :
        QDir(qEnvironmentVariable(kChildFiles)).entryInfoList(QDir::Files, QDir::Name))
        urls.append(QUrl::fromLocalFile(file.absoluteFilePath()));
    importer->addImport(urls);
    if (!qEnvironmentVariableIsSet(kChildEnds)) {
        testsupport::waitUntil([] { return false; }, 120000);
        return;
    }
    // Ends as the program does once every import has finished.
    ASSERT_TRUE(
        testsupport::waitUntil([&] { return importer->importQueue().operationCount() == 0; }, 120000));
    device->close();
}

QString journalOf(const QString &support)
{
    QDirIterator it(support, { QStringLiteral("*.imports-in-progress.jsonl") }, QDir::Files,
        QDirIterator::Subdirectories);
    return it.hasNext() ? it.next() : QString();
}

int linesWith(const QString &path, const QByteArray &key)
{
    if (path.isEmpty())
        return 0;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    return int(file.readAll().count("\"" + key + "\""));
}

// Calls back with every line logged, on the thread that logs it.
class LineWatch : public QmLogHandler
{
public:
    explicit LineWatch(std::function<void(const QString &)> seen) : m_seen(std::move(seen)) {}
    void log(QmLogLevel, const char *, const char *, qint64, const QString &, const QString &message,
        const QVariant &) override
    {
        m_seen(message);
    }

    // Watches from its making to its end.
    struct Registration {
        explicit Registration(const std::shared_ptr<LineWatch> &watch) : handler(watch.get())
        {
            QmLogHub::shared().addHandler(watch);
        }
        ~Registration() { QmLogHub::shared().removeHandler(handler); }
        const QmLogHandler *handler;
    };

private:
    std::function<void(const QString &)> m_seen;
};

// A PDF whose import waits in its download, with its busy document made, until release().
struct HeldDownload {
    HeldDownload(const QString &folder, const QString &name)
        : path(folder + QLatin1Char('/') + name)
    {
        QmCloudItems::setShared(cloud);
        writeFile(path, makePdf(name));
        normal = QFileInfo(path).canonicalFilePath();
        cloud->setState(normal, { QmCloudDownloadStatus::notDownloaded, true });
    }
    ~HeldDownload() { QmCloudItems::setShared(nullptr); }
    void release() { cloud->setState(normal, { QmCloudDownloadStatus::current, false }); }

    const std::shared_ptr<QmFakeCloudItems> cloud = std::make_shared<QmFakeCloudItems>();
    const QString path;
    QString normal;
};

// The scanner window's session of its pages.
std::shared_ptr<ZEImportSession> scannerSession()
{
    auto session = std::make_shared<ZEImportSession>();
    session->isManualMode = true;
    session->via = QStringLiteral("scanner");
    session->notes = QStringLiteral("scanned at the front desk");
    return session;
}

// What an import of the bytes makes in a library of its own, as the user sees it.
struct Imported {
    QString title;
    QString via;
    QByteArray file;
    qsizetype documents = 0;
};

Imported importedIntoANewLibrary(const QByteArray &data, const QString &type)
{
    testsupport::TempFolder tmp;
    const QString library = tmp.filePath(QStringLiteral("Reference.belvora"));
    createLibrary(library);
    auto device = SimDevice::make(QStringLiteral("reference"), QUrl::fromLocalFile(library + "/"),
        tmp.filePath(QStringLiteral("support")));
    Imported out;
    if (!device->open())
        return out;
    auto *importer = dynamic_cast<ZEImport *>(device->library()->importModule());
    importer->addImportData(data, type, scannerSession());
    testsupport::waitUntil([&] { return importer->importQueue().operationCount() == 0; }, 60000);
    const auto docs = qmFetchRecords<DocumentSchema>(device->context(), qmActivePredicate(QmPredicate()), {});
    out.documents = docs.size();
    if (!docs.isEmpty()) {
        out.title = docs.front()->title();
        out.via = docs.front()->via();
        out.file = qmAssetData(*docs.front()).value_or(QByteArray());
    }
    device->close();
    return out;
}

} // namespace

// Data from the scanner window whose import the library's close cut off is imported at the next open from the
// bytes kept beside the journal: the same document as an import that was not cut off, and nothing
// is left of the kept bytes.
TEST_F(ImportTest, ScannedDataWhoseImportTheCloseCutOffIsImportedAtTheNextOpen)
{
    const QByteArray pdf = testsupport::readFixture(QStringLiteral("invoices/NetpresseInvoice.pdf"));
    const QString type = QStringLiteral("application/pdf");
    const Imported reference = importedIntoANewLibrary(pdf, type);
    ASSERT_EQ(reference.documents, 1);

    // Held after its busy document is made, until the close has marked the library closing.
    std::atomic<bool> held { false };
    std::atomic<bool> closing { false };
    const auto watch = std::make_shared<LineWatch>([&](const QString &line) {
        if (QThread::currentThread() == qApp->thread()) {
            if (line.startsWith(QLatin1String("#lib state:")) && line.endsWith(QLatin1String("closing")))
                closing = true;
            return;
        }
        if (!line.startsWith(QLatin1String("#import Process ")))
            return;
        held = true;
        for (int i = 0; i < 600 && !closing; ++i)
            QThread::msleep(50);
    });
    {
        const LineWatch::Registration watching(watch);
        importer->addImportData(pdf, type, scannerSession());
        ASSERT_TRUE(testsupport::waitUntil([&] { return bool(held); }, 30000));
        device->close();
        ASSERT_TRUE(closing);
    }
    EXPECT_EQ(keptFiles(tmp.filePath(QStringLiteral("support"))).size(), 1) << "the bytes were not kept";

    EXPECT_EQ(titlesAtTheNextOpen(), QStringList { reference.title });
    ASSERT_EQ(documents().size(), 1);
    EXPECT_EQ(qmAssetData(*documents().front()).value_or(QByteArray()), reference.file);
    EXPECT_EQ(documents().front()->via(), reference.via);
    EXPECT_EQ(documents().front()->notes(), QStringLiteral("scanned at the front desk"));
    EXPECT_TRUE(alerts->alerts.isEmpty()) << "told as cut off";
    EXPECT_EQ(keptFiles(tmp.filePath(QStringLiteral("support"))), QStringList());
}

// An import that meets the library's close at one of its stops before the close has stopped the import
// queue is cut off like the others: the next open imports its file.
TEST_F(ImportTest, AnImportThatSeesTheCloseBeforeItIsStoppedIsImportedAtTheNextOpen)
{
    HeldDownload held(files, QStringLiteral("late.pdf"));
    std::shared_ptr<QmOperation> import;
    bool released = false;
    std::atomic<bool> waiting { false };
    const auto watch = std::make_shared<LineWatch>([&](const QString &line) {
        if (line.startsWith(QLatin1String("#import iCloud file needs download")))
            waiting = true;
        // The close has marked the library closing and not yet stopped the queue: the download
        // arrives, and the import runs on to its next stop.
        if (QThread::currentThread() == qApp->thread() && !released && import
            && line.startsWith(QLatin1String("#lib state:")) && line.endsWith(QLatin1String("closing"))) {
            released = true;
            held.release();
            EXPECT_TRUE(testsupport::waitUntil([&] { return import->isFinished(); }, 30000));
        }
    });
    const LineWatch::Registration watching(watch);
    importer->addImport({ QUrl::fromLocalFile(held.path) });
    for (const auto &operation : importer->importQueue().operations())
        if (dynamic_cast<ZEImportOperation *>(operation.get()))
            import = operation;
    ASSERT_TRUE(import);
    ASSERT_TRUE(testsupport::waitUntil([&] { return bool(waiting); }, 30000));
    device->close();
    ASSERT_TRUE(released) << "the close was not seen";

    EXPECT_EQ(titlesAtTheNextOpen(), QStringList { QStringLiteral("late.pdf") });
}

// The start-up pass clears only marks an earlier run left: run again while an import of this run
// holds its busy document (the sync's start-up notice comes once more), it leaves that mark.
TEST_F(ImportTest, AnotherStartUpPassLeavesTheBusyMarkOfARunningImport)
{
    HeldDownload held(files, QStringLiteral("running.pdf"));
    importer->addImport({ QUrl::fromLocalFile(held.path) });
    const auto busy = [&] {
        return device->context()->qmFetch(DocumentSchema::kEntity, QmKey(QStringLiteral("busy")).isTrue()).size();
    };
    ASSERT_TRUE(testsupport::waitUntil([&] { return busy() == 1; }, 30000));

    qmPostNotification(qm_didFinishStartupSync, device->library());
    testsupport::waitUntil([] { return false; }, 300);
    EXPECT_EQ(busy(), 1) << "the running import's document is shown as ready";

    held.release();
    ASSERT_TRUE(waitForQueue());
    EXPECT_EQ(busy(), 0);
    ASSERT_EQ(documents().size(), 1);
    EXPECT_TRUE(qmAsset(*documents().front()));
}

// A consumed file whose import ended only after the library had closed, its document unsaved, stays
// where it was: the next open imports it.
TEST_F(ImportTest, AFileWhoseDocumentWasNotSavedIsNotMovedToTheTrash)
{
    const QString path = files + QStringLiteral("/consumed.pdf");
    writeFile(path, makePdf(QStringLiteral("consumed")));
    QStringList trashed;
    qmSetMoveToTrashFunction([&](const QString &file) {
        trashed << QFileInfo(file).fileName();
        return QFile::remove(file);
    });
    struct Restore {
        ~Restore() { qmSetMoveToTrashFunction(nullptr); }
    } restore;
    // Held after its file is stored, past its last stop, until the library has closed.
    std::atomic<bool> held { false };
    std::atomic<bool> closed { false };
    const auto watch = std::make_shared<LineWatch>([&](const QString &line) {
        if (QThread::currentThread() == qApp->thread() || !line.startsWith(QLatin1String("#import originalUTI=")))
            return;
        held = true;
        for (int i = 0; i < 400 && !closed; ++i)
            QThread::msleep(50);
    });
    const LineWatch::Registration watching(watch);
    auto session = std::make_shared<ZEImportSession>();
    session->isManualMode = true;
    session->deleteAfterImport = true;
    importer->addImport({ QUrl::fromLocalFile(path) }, session);
    ASSERT_TRUE(testsupport::waitUntil([&] { return bool(held); }, 30000));
    device->close();
    closed = true;
    // The import ends now, and a move to the Trash would come 2 s after.
    EXPECT_TRUE(testsupport::waitUntil([] { return qmDrainingLibraryCount() == 0; }, 30000));
    testsupport::waitUntil([] { return false; }, 3000);
    EXPECT_EQ(trashed, QStringList());
    ASSERT_TRUE(QFileInfo::exists(path));

    EXPECT_EQ(titlesAtTheNextOpen(), QStringList { QStringLiteral("consumed.pdf") });
}

// A program killed while it imports leaves no document without its file, and every file handed over
// is imported or named in the alert at the next start (also when the files are gone by then).
TEST(InterruptedImports, AKilledImportIsFinishedOrToldAtTheNextStart)
{
    qmInstallImportModule();
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        testsupport::TempFolder tmp;
        const QString library = tmp.filePath(QStringLiteral("Books.belvora"));
        createLibrary(library);
        const QString support = tmp.filePath(QStringLiteral("support"));
        const QString in = tmp.filePath(QStringLiteral("in"));
        QStringList names;
        for (int i = 0; i < 8; ++i) {
            names.append(QStringLiteral("receipt-%1-%2.pdf").arg(round).arg(i));
            writeFile(in + "/" + names.last(), makePdf(names.last()));
        }
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(kChildLibrary), library);
        env.insert(QString::fromLatin1(kChildSupport), support);
        env.insert(QString::fromLatin1(kChildFiles), in);
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(),
            { QStringLiteral("--gtest_filter=InterruptedImportsChild.DISABLED_ImportsUntilKilled"),
                QStringLiteral("--gtest_also_run_disabled_tests") });
        ASSERT_TRUE(child.waitForStarted());
        // Killed once busy documents exist, a little later in each round.
        ASSERT_TRUE(
            testsupport::waitUntil([&] { return linesWith(journalOf(support), "doc") >= 1 + round; }, 60000))
            << "the child made no busy document";
        QThread::msleep(50 * round);
        ::kill(pid_t(child.processId()), SIGKILL);
        ASSERT_TRUE(child.waitForFinished(10000));
        // In every other round the files went away meanwhile: what was not imported is told.
        if (round % 2 == 1)
            ASSERT_TRUE(QDir(in).removeRecursively());

        QFile journalFile(journalOf(support));
        const QByteArray journalText
            = journalFile.open(QIODevice::ReadOnly) ? journalFile.readAll() : QByteArray();
        auto alerts = std::make_shared<RecordingAlerts>();
        qmSetAlertPresenter(alerts);
        auto device = SimDevice::make(
            QStringLiteral("again"), QUrl::fromLocalFile(library + "/"), support, kDeviceId);
        ASSERT_TRUE(device->open());
        auto *importer = dynamic_cast<ZEImport *>(device->library()->importModule());
        ASSERT_NE(importer, nullptr);
        const auto titles = [&] {
            QStringList out;
            for (DocumentSchema *doc :
                qmFetchRecords<DocumentSchema>(device->context(), qmActivePredicate(QmPredicate()), {}))
                out.append(doc->title());
            return out;
        };
        const auto told = [&](const QString &name) {
            for (const auto &alert : std::as_const(alerts->alerts))
                if (alert.second.contains(name + ": "))
                    return true;
            return false;
        };
        ASSERT_TRUE(testsupport::waitUntil(
            [&] {
                if (importer->importQueue().operationCount() > 0)
                    return false;
                const QStringList now = titles();
                return std::all_of(names.cbegin(), names.cend(),
                    [&](const QString &n) { return now.contains(n) || told(n); });
            },
            60000))
            << "imported: " << titles().join(", ").toStdString()
            << "; queued: " << importer->importQueue().operationCount()
            << "; alerts: " << alerts->alerts.size() << " "
            << (alerts->alerts.isEmpty() ? std::string() : alerts->alerts.front().second.toStdString())
            << "\n"
            << journalText.toStdString();
        for (DocumentSchema *doc :
            qmFetchRecords<DocumentSchema>(device->context(), qmActivePredicate(QmPredicate()), {})) {
            EXPECT_FALSE(doc->busy()) << doc->title().toStdString();
            EXPECT_TRUE(qmAssetData(*doc).has_value())
                << "a document without its file: " << doc->title().toStdString() << " "
                << qmAsset(*doc).value_or("none").toStdString();
        }
        EXPECT_EQ(linesWith(journalOf(support), "add"), linesWith(journalOf(support), "done"))
            << "nothing is left to finish";
        device->close();
        qmSetAlertPresenter(nullptr);
    }
}

// A run whose imports all finished before it ended leaves nothing to tell at the next start.
TEST(InterruptedImports, FinishedImportsAreNotToldAsCutOffAtTheNextStart)
{
    qmInstallImportModule();
    testsupport::TempFolder tmp;
    const QString library = tmp.filePath(QStringLiteral("Books.belvora"));
    createLibrary(library);
    const QString support = tmp.filePath(QStringLiteral("support"));
    const QString in = tmp.filePath(QStringLiteral("in"));
    for (int i = 0; i < 3; ++i)
        writeFile(
            in + QStringLiteral("/receipt-%1.pdf").arg(i), makePdf(QStringLiteral("receipt-%1").arg(i)));
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kChildLibrary), library);
    env.insert(QString::fromLatin1(kChildSupport), support);
    env.insert(QString::fromLatin1(kChildFiles), in);
    env.insert(QString::fromLatin1(kChildEnds), QStringLiteral("1"));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(),
        { QStringLiteral("--gtest_filter=InterruptedImportsChild.DISABLED_ImportsUntilKilled"),
            QStringLiteral("--gtest_also_run_disabled_tests") });
    ASSERT_TRUE(child.waitForFinished(120000));
    ASSERT_EQ(child.exitCode(), 0);
    ASSERT_EQ(linesWith(journalOf(support), "add"), 3) << "the child noted its imports";

    LogCapture log;
    auto device
        = SimDevice::make(QStringLiteral("again"), QUrl::fromLocalFile(library + "/"), support, kDeviceId);
    ASSERT_TRUE(device->open());
    auto *importer = dynamic_cast<ZEImport *>(device->library()->importModule());
    ASSERT_NE(importer, nullptr);
    ASSERT_TRUE(testsupport::waitUntil([&] { return importer->importQueue().operationCount() == 0; }, 30000));
    QCoreApplication::processEvents();
    EXPECT_EQ(
        qmFetchRecords<DocumentSchema>(device->context(), qmActivePredicate(QmPredicate()), {}).size(), 3);
    EXPECT_EQ(log.lines->with(QStringLiteral("were cut off")), QStringList());
    device->close();
}
