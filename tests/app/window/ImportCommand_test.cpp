/*
 * Runs the import commands through the real window with simulated keys and clicks, then checks in
 * the store which documents arrived. A test first puts PDFs into a temporary folder or opens the
 * window, registers a handler for the next modal dialog, and only then triggers the command that
 * brings the dialog up. Imports run on after the dialog closes, so results are polled with a time
 * limit instead of being read at once. The last test also quits in the middle of an import and
 * opens the same library a second time to look at what was left.
 */
#include "ProgramWindow.h"

#include "assets/DocumentAssets.h"
#include "assets/QmAssetLoader.h"

#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolBar>
#include <QToolButton>

using namespace programwindow;

namespace
{
// Shares the sample files and two ways to look at the result: importedNames tells which files
// arrived and is usable only once the queue is idle, while documents counts active records at any
// moment.
class ImportCommandTest : public ProgramWindowTest
{
protected:
    // Two PDFs and a folder with a third one beside them, in the folder the user looks into.
    QString prepareFiles()
    {
        const QString folder = dir.filePath(QStringLiteral("Scans"));
        // mkpath makes the parent folder along with the subfolder. It has to come before the
        // copies, because QFile::copy does not create folders.
        QDir().mkpath(folder + QStringLiteral("/Folder"));
        QFile::copy(testsupport::fixturePath(QStringLiteral("pdf/cropped-invoice.pdf")),
            folder + QStringLiteral("/a.pdf"));
        QFile::copy(testsupport::fixturePath(QStringLiteral("einvoice/zugferd_invoice.pdf")),
            folder + QStringLiteral("/b.pdf"));
        QFile::copy(testsupport::fixturePath(QStringLiteral("einvoice/EN16931_Einfach.pdf")),
            folder + QStringLiteral("/Folder/c.pdf"));
        return folder;
    }
    // The file names the documents came from, as the store holds them.
    QStringList importedNames(ZEBelvoraLibrary &library)
    {
        // While operations are queued the answer is an empty list, so a caller waiting for three
        // names cannot be satisfied by a half-finished import.
        if (library.importModule()->importQueue().operationCount() > 0)
            return {};
        QStringList names;
        for (const QString &url : queryStore(library,
                 QStringLiteral("SELECT DISTINCT urlString FROM records WHERE _entity='DocumentSchema' AND "
                                "deleted_ IS NOT 1 AND urlString IS NOT NULL")))
            names << QUrl(url).fileName();
        // DISTINCT compares whole URLs, but only the last path part is kept, so x/a.pdf and
        // y/a.pdf would both give a.pdf and count once. Sorting gives callers a fixed order to
        // compare with, whatever order the imports ended in.
        names.sort();
        names.removeDuplicates();
        return names;
    }
    qint64 documents(ZEBelvoraLibrary &library)
    {
        return library.moc()->qmCount(DocumentSchema::kEntity, qmPredicateActive());
    }
};
} // namespace

// Library > Import... (Ctrl+I): Qt's file dialog, two files and a folder chosen at once; each PDF
// becomes a document.
TEST_F(ImportCommandTest, TwoFilesAndAFolderChosenTogetherInTheFileDialog)
{
    const QString folder = prepareFiles();
    const auto library = openWindow(makeLibrary(QStringLiteral("Books.belvora-space")));
    ASSERT_TRUE(library);
    QAction *import = menuItem(QStringLiteral("libraryMenu"), "doImport");
    ASSERT_TRUE(import);
    EXPECT_EQ(import->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_I));
    bool answered = false;
    // Registered before the shortcut is pressed, since a modal dialog may run its own event loop
    // and hold up the key click until it is closed.
    whenModalShows([&](QWidget *modal) {
        auto *dialog = qobject_cast<QFileDialog *>(modal);
        ASSERT_TRUE(dialog) << modal->metaObject()->className();
        // The names typed below are relative, so the dialog must be in the folder before they are
        // entered.
        dialog->setDirectory(folder);
        auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        ASSERT_TRUE(name);
        // Qt's dialog reads several names from this one field when each stands in double quotes.
        QTest::keyClicks(name, QStringLiteral("\"a.pdf\" \"b.pdf\" \"Folder\""));
        QPushButton *accept = dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Open);
        ASSERT_TRUE(accept && accept->isEnabled());
        QTest::mouseClick(accept, Qt::LeftButton);
        // Reached only if every check above passed: a failed ASSERT leaves just this lambda, and
        // the flag that stays false then fails the wait in the test body.
        answered = true;
    });
    QTest::keyClick(window(), Qt::Key_I, Qt::ControlModifier);
    ASSERT_TRUE(testsupport::waitUntil([&] { return answered; }, 20000));
    // Each PDF arrives (an e-invoice may bring its attachment as a document of its own).
    ASSERT_TRUE(testsupport::waitUntil([&] { return importedNames(*library).size() == 3; }, 60000))
        << importedNames(*library).join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(importedNames(*library), (QStringList { "a.pdf", "b.pdf", "c.pdf" }));
}

// A folder chosen alone opens in Qt's dialog (the way into it); Import Folder... takes it.
TEST_F(ImportCommandTest, AFolderAloneThroughImportFolder)
{
    const QString folder = prepareFiles();
    const auto library = openWindow(makeLibrary(QStringLiteral("Books.belvora-space")));
    ASSERT_TRUE(library);
    QAction *item = menuItem(QStringLiteral("libraryMenu"), "doImportFolder");
    ASSERT_TRUE(item);
    bool answered = false;
    whenModalShows([&](QWidget *modal) {
        auto *dialog = qobject_cast<QFileDialog *>(modal);
        ASSERT_TRUE(dialog);
        dialog->setDirectory(folder);
        auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        QTest::keyClicks(name, QStringLiteral("Folder"));
        QTest::keyClick(name, Qt::Key_Return); // into the folder
        QTest::mouseClick(
            dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Open), Qt::LeftButton);
        answered = true;
    });
    QTest::keyClick(window(), Qt::Key_I, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_TRUE(testsupport::waitUntil([&] { return answered; }, 20000));
    ASSERT_TRUE(testsupport::waitUntil([&] { return importedNames(*library).size() == 1; }, 60000));
    // a.pdf and b.pdf lie one level up, so their absence shows that the subfolder was taken and
    // not the folder the dialog started in.
    EXPECT_EQ(importedNames(*library), QStringList { "c.pdf" });
}

// The toolbar's Import button opens the import menu; its first item is the same file dialog, and
// a cancelled dialog imports nothing.
TEST_F(ImportCommandTest, TheToolbarButtonOpensTheImportMenu)
{
    const auto library = openWindow(makeLibrary(QStringLiteral("Books.belvora-space")));
    ASSERT_TRUE(library);
    QToolBar *toolbar = window()->findChild<QToolBar *>(QStringLiteral("toolbar"));
    ASSERT_TRUE(toolbar);
    QAction *button = nullptr;
    for (QAction *a : toolbar->actions())
        if (a->objectName() == QStringLiteral("doImportMenu"))
            button = a;
    ASSERT_TRUE(button);
    ASSERT_TRUE(button->isEnabled());
    QMenu *menu = window()->findChild<QMenu *>(QStringLiteral("importMenu"));
    ASSERT_TRUE(menu);
    // The toolbar lists actions, not widgets; a mouse click needs the widget that stands for the
    // action.
    QTest::mouseClick(toolbar->widgetForAction(button), Qt::LeftButton);
    ASSERT_TRUE(testsupport::waitUntil([&] { return menu->isVisible(); }));
    // value(0) gives null for an empty menu where at(0) would assert, so the next line can report
    // it as a test failure.
    QAction *files = menu->actions().value(0);
    ASSERT_TRUE(files && files->isEnabled());
    bool cancelled = false;
    whenModalShows([&](QWidget *modal) {
        ASSERT_TRUE(qobject_cast<QFileDialog *>(modal));
        QTest::keyClick(modal, Qt::Key_Escape);
        cancelled = true;
    });
    QTest::keyClick(menu, Qt::Key_Down);
    // Makes sure Return will trigger the first item and not some other one.
    ASSERT_EQ(menu->activeAction(), files);
    QTest::keyClick(menu, Qt::Key_Return);
    ASSERT_TRUE(testsupport::waitUntil([&] { return cancelled; }, 20000));
    // Zero documents is also the state before anything happens, so it cannot be waited for. This
    // pause lets an import started by mistake show itself first.
    QTest::qWait(200);
    EXPECT_EQ(documents(*library), 0);
}

// Ctrl+Q while an import of several files runs: no question, the program ends, and on the next
// open every document that made it in has its PDF and none is left half-made (busy, without file).
TEST_F(ImportCommandTest, QuitDuringAnImportAsksNothingAndKeepsWhatWasImported)
{
    const QString folder = dir.filePath(QStringLiteral("Scans"));
    QDir().mkpath(folder);
    QStringList names;
    QStringList files;
    for (const QString &fixture :
        { QStringLiteral("invoices/NetpresseInvoice.pdf"), QStringLiteral("invoices/QualityHosting.pdf"),
            QStringLiteral("invoices/SammyMaystoneLinesTest.pdf"), QStringLiteral("invoices/coolblue1.pdf"),
            QStringLiteral("invoices/oyo.pdf"), QStringLiteral("pdf/cropped-invoice.pdf"),
            QStringLiteral("einvoice/zugferd_invoice.pdf"),
            QStringLiteral("einvoice/EN16931_Einfach.pdf") }) {
        const QString name = QFileInfo(fixture).fileName();
        ASSERT_TRUE(QFile::copy(testsupport::fixturePath(fixture), folder + QLatin1Char('/') + name));
        // The quoted form is typed into the dialog; the plain form is kept for the comparison at
        // the end.
        names << QLatin1Char('"') + name + QLatin1Char('"');
        files << name;
    }
    // importedNames returns sorted names, and the fixtures are not listed in that order.
    files.sort();
    const QString path = makeLibrary(QStringLiteral("Books.belvora-space"));
    const auto library = openWindow(path);
    ASSERT_TRUE(library);
    bool chosen = false;
    whenModalShows([&](QWidget *modal) {
        auto *dialog = qobject_cast<QFileDialog *>(modal);
        ASSERT_TRUE(dialog) << modal->metaObject()->className();
        dialog->setDirectory(folder);
        auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        ASSERT_TRUE(name);
        QTest::keyClicks(name, names.join(QLatin1Char(' ')));
        QTest::mouseClick(
            dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Open), Qt::LeftButton);
        chosen = true;
    });
    QTest::keyClick(window(), Qt::Key_I, Qt::ControlModifier);
    ASSERT_TRUE(testsupport::waitUntil([&] { return chosen; }, 20000));
    // Quit once the first documents are in, while the rest still runs.
    const auto finished = [&] {
        // Counts the active documents that are no longer busy. importedNames cannot serve here, as
        // it stays empty until the whole queue is done.
        int count = 0;
        for (QmManagedObject *object : library->moc()->qmFetch(DocumentSchema::kEntity, qmPredicateActive()))
            count += static_cast<DocumentSchema *>(object)->busy() ? 0 : 1;
        return count;
    };
    ASSERT_TRUE(testsupport::waitUntil([&] { return finished() > 0; }, 60000));
    // Counted again, as more may have finished since the wait ended. It is the lower bound for the
    // documents found after the next open.
    const int kept = finished();
    // With an empty queue the quit would interrupt nothing and the rest of the test would prove
    // little.
    EXPECT_GT(library->importModule()->importQueue().operationCount(), 0) << "the import ended already";

    // Whatever would ask is refused and remembered: quitting must not ask.
    QStringList asked;
    // Declared after the list it writes to, so the timer is destroyed first.
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (QWidget *modal = QApplication::activeModalWidget(); modal && modal->isVisible()) {
            const auto *label = modal->findChild<QLabel *>();
            asked << modal->windowTitle() + QStringLiteral(": ") + (label ? label->text() : QString());
            if (auto *dialog = qobject_cast<QDialog *>(modal))
                dialog->reject();
        }
    });
    watch.start(20);
    window()->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(window()));
    QTest::keyClick(window(), Qt::Key_Q, Qt::ControlModifier);
    EXPECT_TRUE(testsupport::waitUntil([&] { return ended == 1; }, 30000)) << "the program did not end";
    watch.stop();
    EXPECT_TRUE(asked.isEmpty()) << asked.join(QLatin1Char('\n')).toStdString();
    // The same path is opened again below, so the first instance must have closed it by then.
    EXPECT_TRUE(testsupport::waitUntil([&] { return library->libraryState() == LibraryState::closed; }));

    // The next open, from the library's log.
    auto again = ZEBelvoraLibrary::make();
    again->open(QUrl::fromLocalFile(path));
    ASSERT_TRUE(testsupport::waitUntil([&] { return again->isReady(); }, 30000));
    // The imports the quit cut off are done again now, shown busy until each has its file.
    EXPECT_TRUE(testsupport::waitUntil(
        [&] { return again->importModule()->importQueue().operationCount() == 0; }, 60000));
    EXPECT_EQ(importedNames(*again), files) << "a chosen file was not imported after the next open";
    const QList<QmManagedObject *> found
        = again->moc()->qmFetch(DocumentSchema::kEntity, qmPredicateActive());
    // Not an exact count: imports resumed after the open add documents, and one file may bring
    // more than one.
    EXPECT_GE(found.size(), kept) << "documents imported before the quit are gone";
    for (QmManagedObject *object : found) {
        const auto *document = static_cast<DocumentSchema *>(object);
        SCOPED_TRACE(document->uid().toStdString());
        EXPECT_FALSE(document->busy());
        const std::optional<QString> asset = qmAsset(*document);
        EXPECT_TRUE(asset) << "a document without its file";
        // The missing file is already reported; going on to the next document lets one run name
        // each faulty one.
        if (!asset)
            continue;
        // A reference to a file does not prove that its content was stored, so the bytes are
        // loaded and checked for the PDF signature.
        const std::optional<QByteArray> pdf = qmAssetToData(asset, false, again.get());
        EXPECT_TRUE(pdf && pdf->startsWith("%PDF"));
    }
    again->close();
}
