#pragma once

#include "TestSupport.h"
#include "app/QmExchangeImport.h"
#include "app/QmMainViewContent.h"
#include "app/QmViewerInstall.h"
#include "app/ZEAppDelegate.h"
#include "app/ZELibraryController.h"
#include "assets/QmAssetLibrary.h"
#include "export/ui/ZEExportUi.h"
#include "foundation/QmDefaults.h"
#include "foundation/QmFiles.h"
#include "foundation/QmLibraryProvider.h"
#include "foundation/QmOperationQueue.h"
#include "foundation/ZEUndoManager.h"
#include "import/ZEImport.h"
#include "import/ZESources.h"
#include "library/ZEBelvoraLibrary.h"
#include "library/ui/ZEBelvoraWindow.h"
#include "library/ui/ZEBelvoraWindowController.h"
#include "library/ui/ZELibraryUi.h"
#include "list/ZEDocumentArrayController.h"
#include "list/ZEDocumentListController.h"
#include "list/ui/ZEDocumentListViewController.h"
#include "model/BaseSchema.h"
#include "model/DocumentSchema.h"
#include "platform/dbus/QmApplicationService.h"
#include "platform/objectstore/QmManagedObject.h"
#include "platform/objectstore/QmManagedObjectContext.h"
#include "platform/objectstore/QmObjectStore.h"
#include "tree/ui/ZEContentViewController.h"
#include "tree/ui/ZESidebarViewController.h"
#include "tree/ui/ZETreeController.h"
#include "uikit/QmView.h"
#include "uikit/ZEAlertPresenter.h"
#include "uikit/ZELibraryHooks.h"
#include "uikit/ZETableView.h"
#include "uikit/ZEUikit.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QListView>
#include <QMenuBar>
#include <QMessageBox>
#include <QProcess>
#include <QTest>
#include <QTimer>

#include <functional>

namespace programwindow
{

// The program's screens as main() installs them (the web screens aside: no web engine here).
inline void installProgram()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    qmInstallUikit();
    qmInstallLibraryUi();
    qmInstallMainViewContent();
    qmInstallExport();
    qmInstallImportModule();
    qmInstallWatchedFolders();
    qmInstallExchange();
    qmInstallViewer();
    qmInstallRecordIdentity();
    // Message boxes are shown here too: the tests answer them as the user would.
    qmSetAlertPresenter(std::make_shared<ZEAlertPresenter>(ZEAlertPresenter::Presentation::always));
    qmSetLibraryProviderHook([]() -> std::shared_ptr<const QmLibraryProvider> {
        const auto library = currentLibrary();
        return library ? library->libraryProvider() : nullptr;
    });
    qmSetCurrentAssetLibraryHook([]() -> std::shared_ptr<QmAssetLibrary> { return currentLibrary(); });
    ZELibraryHooks::setCurrentLibraryHook([] { return static_cast<QObject *>(currentLibrary().get()); });
}

// Answers the next modal box or dialog once it shows: `answer` gets it and clicks or types.
inline void whenModalShows(std::function<void(QWidget *)> answer, int timeoutMs = 20000)
{
    auto *timer = new QTimer;
    auto started = std::make_shared<qint64>(QDateTime::currentMSecsSinceEpoch());
    QObject::connect(timer, &QTimer::timeout, timer, [timer, answer, started, timeoutMs] {
        QWidget *modal = QApplication::activeModalWidget();
        if (modal && modal->isVisible()) {
            timer->stop();
            timer->deleteLater();
            answer(modal);
        } else if (QDateTime::currentMSecsSinceEpoch() - *started > timeoutMs) {
            timer->stop();
            timer->deleteLater();
            ADD_FAILURE() << "no modal window showed";
        }
    });
    timer->start(20);
}

// Clicks the button of a message box whose role is `role`.
inline void clickButton(QWidget *box, QMessageBox::ButtonRole role)
{
    auto *message = qobject_cast<QMessageBox *>(box);
    ASSERT_TRUE(message) << "not a message box: " << box->metaObject()->className();
    for (QAbstractButton *button : message->buttons())
        if (message->buttonRole(button) == role) {
            QTest::mouseClick(button, Qt::LeftButton);
            return;
        }
    ADD_FAILURE() << "no such button";
}

// What another reader finds in the library's local database: python's sqlite3 runs `sql` (one
// result column) and answers the rows as text.
inline QStringList queryStore(const ZEBelvoraLibrary &library, const QString &sql)
{
    const std::shared_ptr<QmObjectStore> store = library.moc() ? library.moc()->store() : nullptr;
    const QString database = store ? store->path() : QString();
    if (database.isEmpty()) {
        ADD_FAILURE() << "no local database";
        return {};
    }
    QProcess python;
    python.start(QStringLiteral(PYTHON_EXECUTABLE),
        { QStringLiteral("-c"),
            QStringLiteral("import sqlite3,sys\n"
                           "c=sqlite3.connect('file:'+sys.argv[1]+'?mode=ro',uri=True)\n"
                           "for r in c.execute(sys.argv[2]): print('' if r[0] is None else r[0])\n"),
            database, sql });
    python.waitForFinished(30000);
    EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    QStringList rows = QString::fromUtf8(python.readAllStandardOutput()).split(QLatin1Char('\n'));
    rows.removeAll(QString());
    return rows;
}

// The program with one library window, as a user sees it after opening a library.
class ProgramWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The settings of this process (its own folder, removed when it ends), emptied for each
        // test as for a first start: the program keeps what a user last did (the sidebar's node,
        // the list's form), and where one test left the sidebar must not be where the next starts.
        settingsFile = QmDefaults::standard().filePath();
        clearDefaults();
        // A support folder of its own too: quitting removes parts of it.
        applicationName = QCoreApplication::applicationName();
        QCoreApplication::setApplicationName(
            QStringLiteral("%1-window-%2").arg(applicationName).arg(QCoreApplication::applicationPid()));
        installProgram();
        delegate = std::make_unique<ZEAppDelegate>(service);
        delegate->endProgram = [this] { ++ended; };
    }
    void TearDown() override
    {
        delegate.reset();
        // The windows closed above go now, not in a later test's events (their list would then
        // outlive what this test gave it, such as a hand-moved clock).
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        clearDefaults();
        QDir(qmAppSupportFolder()).removeRecursively();
        QCoreApplication::setApplicationName(applicationName);
        QDir(QFileInfo(settingsFile).path()).removeRecursively();
    }
    static void clearDefaults()
    {
        QmDefaults &defaults = QmDefaults::standard();
        for (const QString &key : defaults.allKeys())
            defaults.remove(key);
    }

    QString makeLibrary(const QString &name)
    {
        const QString path = dir.filePath(name);
        qmCreateLibrary(path);
        return path;
    }
    // Opens the library and waits until its window shows the document list.
    std::shared_ptr<ZEBelvoraLibrary> openWindow(const QString &path)
    {
        EXPECT_TRUE(delegate->libraryController().openLibrary(path));
        const auto library = delegate->libraryController().currentDocument();
        EXPECT_TRUE(library);
        if (!library)
            return nullptr;
        EXPECT_TRUE(testsupport::waitUntil(
            [&] { return library->isReady() && library->importModule() && sidebar(); }, 30000))
            << "ready " << library->isReady() << " modules " << bool(library->importModule());
        QTest::qWait(100); // the state's announcement is queued: the menus follow it
        if (QWidget *w = window()) {
            w->activateWindow();
            EXPECT_TRUE(QTest::qWaitForWindowActive(w));
        }
        return library;
    }
    ZEBelvoraWindow *window() const
    {
        ZEBelvoraWindowController *controller = delegate->libraryController().windowController();
        return controller ? controller->belvoraWindow() : nullptr;
    }
    ZESidebarViewController *sidebar() const
    {
        ZEBelvoraWindow *w = window();
        return w ? w->findChild<ZESidebarViewController *>() : nullptr;
    }
    // The document list (an empty library shows its placeholder instead).
    ZEDocumentListViewController *list() const
    {
        ZEBelvoraWindow *w = window();
        return w ? w->findChild<ZEDocumentListViewController *>() : nullptr;
    }
    // Documents in a library before its window opens (the list shows from the start), as the log
    // of the library holds them.
    QStringList seed(const QString &path, const QStringList &titles)
    {
        auto library = ZEBelvoraLibrary::make();
        library->open(QUrl::fromLocalFile(path));
        EXPECT_TRUE(testsupport::waitUntil([&] { return library->isReady(); }, 30000));
        QStringList uids;
        QDateTime date = QDateTime::currentDateTime();
        for (const QString &title : titles) {
            auto *doc = DocumentSchema::qmNewDocument(library->moc());
            doc->setValue(QStringLiteral("title"), title);
            doc->setValue(QStringLiteral("date"), date);
            date = date.addDays(-1); // the list's order is the order of the titles
            uids << doc->uid();
        }
        EXPECT_TRUE(library->saveDocument());
        library->close();
        return uids;
    }
    // Opens a library with these documents in its window.
    std::shared_ptr<ZEBelvoraLibrary> openWithDocuments(
        const QString &path, const QStringList &titles, QStringList *uids)
    {
        *uids = seed(path, titles);
        const auto library = openWindow(path);
        EXPECT_TRUE(library
            && testsupport::waitUntil(
                [&] {
                    return list() && list()->isVisible()
                        && list()->arrayController()->rowOfUid(uids->last()) >= 0;
                },
                30000))
            << mainAreaState(library.get());
        return library;
    }
    // What the main area shows, for a failure message.
    std::string mainAreaState(ZEBelvoraLibrary *library) const
    {
        QStringList parts;
        if (library)
            parts << QStringLiteral("state %1 count %2 documents %3")
                         .arg(libraryStateText(library->libraryState()))
                         .arg(library->count())
                         .arg(library->moc()
                                 ? library->moc()->qmCount(DocumentSchema::kEntity, qmPredicateActive())
                                 : -1);
        ZESidebarViewController *side = sidebar();
        const ZETreeObject *node
            = side && side->treeController() ? side->treeController()->selectedNode() : nullptr;
        parts << QStringLiteral("node %1").arg(node ? node->uid() : QStringLiteral("none"));
        auto *content = window() ? window()->findChild<ZEContentViewController *>() : nullptr;
        QWidget *shown
            = content && content->destinationView() ? content->destinationView()->viewController() : nullptr;
        parts << QStringLiteral("shown %1")
                     .arg(shown ? QString::fromLatin1(shown->metaObject()->className())
                                : QStringLiteral("nothing"));
        if (ZEDocumentListViewController *l = list()) {
            ZEDocumentArrayController *array = l->arrayController();
            parts << QStringLiteral("list visible %1 rows %2 blocked %3 invalidated %4")
                         .arg(l->isVisible())
                         .arg(array->rowCount())
                         .arg(array->isBlocked())
                         .arg(array->isInvalidated());
        } else {
            parts << QStringLiteral("no list");
        }
        return parts.join(QStringLiteral("; ")).toStdString();
    }
    // A click on the row of a document in the list on screen (the table or the cards).
    void clickRow(const QString &uid, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        ZEDocumentListViewController *l = list();
        ASSERT_TRUE(l);
        const int row = l->arrayController()->rowOfUid(uid);
        ASSERT_GE(row, 0);
        QAbstractItemView *view = l->isTableForm() ? static_cast<QAbstractItemView *>(l->tableView())
                                                   : static_cast<QAbstractItemView *>(l->cardView());
        const QModelIndex index = l->arrayController()->index(row,
            l->isTableForm() ? int(ZEDocumentArrayController::TitleColumn)
                             : int(ZEDocumentArrayController::ContactColumn));
        view->scrollTo(index);
        // A message box that closed may leave no window active here (no window manager).
        window()->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(window()));
        QTest::mouseClick(view->viewport(), Qt::LeftButton, modifiers, view->visualRect(index).center());
        view->setFocus(Qt::MouseFocusReason);
    }
    QWidget *listView() const
    {
        ZEDocumentListViewController *l = list();
        return l->isTableForm() ? static_cast<QWidget *>(l->tableView())
                                : static_cast<QWidget *>(l->cardView());
    }
    QAction *menuItem(const QString &menuName, const QByteArray &action) const
    {
        auto *menu = window()->menuBar()->findChild<QMenu *>(menuName);
        if (!menu)
            return nullptr;
        for (QAction *a : menu->actions())
            if (a->objectName() == QString::fromLatin1(action))
                return a;
        return nullptr;
    }

    testsupport::TempFolder dir;
    QmApplicationService service { QStringLiteral("unix:path=/nonexistent/bus") }; // runs alone
    std::unique_ptr<ZEAppDelegate> delegate;
    int ended = 0;
    QString applicationName, settingsFile;
};

} // namespace programwindow
