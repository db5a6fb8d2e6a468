#include "ProgramWindow.h"

#include "library/ui/QmLibraryCreateDialog.h"
#include "uikit/ZELocalization.h"

#include <QFileDialog>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>

using namespace programwindow;

namespace
{
class OldLibraryTest : public ProgramWindowTest
{
protected:
    void SetUp() override
    {
        ProgramWindowTest::SetUp();
        qmInstallLibraryCreateDialog(); // the migration question, as main() installs it
        // A library among dropped files opens, later (as main() installs it).
        qmSetOpenLibraryHandler([this](const QUrl &url) {
            QTimer::singleShot(0, delegate.get(), [this, url] { delegate->libraryController().openLibrary(url.toLocalFile()); });
        });
    }
    void TearDown() override
    {
        qmSetOpenLibraryHandler({});
        ProgramWindowTest::TearDown();
    }
    // A version-1 library: its store, its settings and a stored file, in a folder without the
    // new extension.
    QString makeOldLibrary()
    {
        const QString old = dir.filePath(QStringLiteral("Old Receipts"));
        QDir().mkpath(old + QStringLiteral("/Documents"));
        QFile store(old + QStringLiteral("/Database.sqlite"));
        EXPECT_TRUE(store.open(QIODevice::WriteOnly));
        store.write("SQLite format 3");
        store.close();
        QFile settings(old + QStringLiteral("/Settings.plist"));
        EXPECT_TRUE(settings.open(QIODevice::WriteOnly));
        settings.write("<plist version=\"1.0\"><dict/></plist>");
        settings.close();
        return old;
    }
    // Answers the migration question with Cancel once it shows; `asked` tells it showed.
    void declineTheMigrationWhenAsked(bool *asked)
    {
        whenModalShows([asked](QWidget *modal) {
            auto *box = qobject_cast<QMessageBox *>(modal);
            ASSERT_TRUE(box) << modal->metaObject()->className();
            bool offered = false;
            for (QAbstractButton *button : box->buttons())
                offered = offered
                    || button->text() == qmLocalized(QStringLiteral("Migrate and choose new location"));
            EXPECT_TRUE(offered) << box->text().toStdString();
            *asked = offered;
            clickButton(box, QMessageBox::RejectRole);
        });
    }
    // Library > Open Library... (Ctrl+O) with the folder chosen in the file dialog.
    void openInTheDialog(const QString &folder)
    {
        whenModalShows([folder](QWidget *modal) {
            auto *dialog = qobject_cast<QFileDialog *>(modal);
            ASSERT_TRUE(dialog) << modal->metaObject()->className();
            dialog->setDirectory(QFileInfo(folder).path());
            auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
            ASSERT_TRUE(name);
            QTest::keyClicks(name, QFileInfo(folder).fileName());
            QTest::keyClick(name, Qt::Key_Return); // into the folder
            QTest::mouseClick(
                dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Open), Qt::LeftButton);
        });
        QTest::keyClick(window(), Qt::Key_O, Qt::ControlModifier);
    }
    qint64 documents(ZEBelvoraLibrary &library)
    {
        return library.moc()->qmCount(DocumentSchema::kEntity, qmPredicateActive());
    }
};
} // namespace

// Open Library... on a version-1 library whose folder lacks the new extension asks to migrate
// it; declined, the open library stays open and nothing of the old one was imported.
TEST_F(OldLibraryTest, OpenLibraryAsksToMigrateAVersion1Library)
{
    const QString old = makeOldLibrary();
    const auto library = openWindow(makeLibrary(QStringLiteral("Current.belvora-space")));
    ASSERT_TRUE(library);
    bool asked = false;
    openInTheDialog(old);
    // The file dialog closes first; then the question shows.
    ASSERT_TRUE(testsupport::waitUntil([&] { return !QApplication::activeModalWidget(); }, 20000));
    declineTheMigrationWhenAsked(&asked);
    ASSERT_TRUE(testsupport::waitUntil([&] { return asked; }, 20000));
    QTest::qWait(300);
    EXPECT_EQ(delegate->libraryController().currentDocument(), library) << "the open library stays";
    EXPECT_EQ(documents(*library), 0);
    EXPECT_FALSE(QApplication::activeModalWidget()) << "no further message";
}

// The same library named on the command line (a later start hands its files over) is asked
// about too, and none of its files (Settings.plist, Database.sqlite) becomes a document.
TEST_F(OldLibraryTest, TheCommandLineAsksToMigrateAndImportsNothing)
{
    const QString old = makeOldLibrary();
    const auto library = openWindow(makeLibrary(QStringLiteral("Current.belvora-space")));
    ASSERT_TRUE(library);
    bool asked = false;
    declineTheMigrationWhenAsked(&asked);
    delegate->handleRequest(QmLaunchRequest { { QUrl::fromLocalFile(old).toString() }, {}, {} });
    ASSERT_TRUE(testsupport::waitUntil([&] { return asked; }, 20000));
    QTest::qWait(500);
    EXPECT_EQ(delegate->libraryController().currentDocument(), library);
    EXPECT_EQ(documents(*library), 0);
    EXPECT_FALSE(QApplication::activeModalWidget()) << "no failure alert";
}

// Open Library... on an ordinary folder says that it is no library instead of doing nothing.
TEST_F(OldLibraryTest, OpenLibraryOnAnOrdinaryFolderSaysSo)
{
    const QString plain = dir.filePath(QStringLiteral("Receipts"));
    QDir().mkpath(plain);
    const auto library = openWindow(makeLibrary(QStringLiteral("Current.belvora-space")));
    ASSERT_TRUE(library);
    QString shown;
    auto *timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, timer, [&, timer] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        timer->stop();
        timer->deleteLater();
        shown = box->text();
        clickButton(box, QMessageBox::AcceptRole);
    });
    timer->start(20);
    openInTheDialog(plain);
    if (!testsupport::waitUntil([&] { return !shown.isEmpty(); }, 20000)) {
        timer->stop();
        timer->deleteLater();
        FAIL() << "no message";
    }
    EXPECT_EQ(shown, qmLocalized(QStringLiteral("library.open.notLibrary")).arg(plain));
    EXPECT_EQ(delegate->libraryController().currentDocument(), library);
}

// The version-1 library dropped on the library window is asked about, not imported.
TEST_F(OldLibraryTest, ADroppedVersion1LibraryIsAskedAboutNotImported)
{
    const QString old = makeOldLibrary();
    const auto library = openWindow(makeLibrary(QStringLiteral("Current.belvora-space")));
    ASSERT_TRUE(library);
    bool asked = false;
    declineTheMigrationWhenAsked(&asked);
    // What the window system delivers for a drop from the file manager.
    QWidget *target = window()->childAt(window()->rect().center());
    while (target && !target->acceptDrops())
        target = target->parentWidget();
    ASSERT_TRUE(target) << "nothing in the window takes drops";
    const QPoint at = target->rect().center();
    QMimeData data;
    data.setUrls({ QUrl::fromLocalFile(old) });
    QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, &data, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    ASSERT_TRUE(enter.isAccepted());
    QDragMoveEvent move(at, enter.possibleActions(), &data, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(target, &move);
    QDropEvent drop(QPointF(at), move.possibleActions(), &data, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    ASSERT_TRUE(testsupport::waitUntil([&] { return asked; }, 20000));
    QTest::qWait(500);
    EXPECT_EQ(delegate->libraryController().currentDocument(), library);
    EXPECT_EQ(documents(*library), 0);
}
