#include "library/ui/ZEBelvoraWindowController.h"

#include "TestSupport.h"
#include "foundation/QmNotificationCenter.h"
#include "foundation/QmNotificationNames.h"
#include "library/PasteboardHelper.h"
#include "library/QmLoadingStatus.h"
#include "library/ZEBelvoraLibrary.h"
#include "library/ui/QmCloudDownloadViewController.h"
#include "library/ui/QmOverlayViewController.h"
#include "library/ui/QmUnlockViewController.h"
#include "library/ui/ZEActionRouter.h"
#include "library/ui/ZEBelvoraWindow.h"
#include "library/ui/ZEDualAppearanceColorView.h"
#include "library/ui/ZEErrorAlertPresenter.h"
#include "library/ui/ZELibraryActionTarget.h"
#include "library/ui/ZELibraryUi.h"
#include "model/DocumentSchema.h"
#include "platform/cloud/QmFakeCloudItems.h"
#include "platform/objectstore/QmManagedObjectContext.h"
#include "library/ZELibraryWindowHost.h"
#include "uikit/QmView.h"
#include "uikit/ZELocalization.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QDirIterator>
#include <QDragEnterEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPointer>
#include <QToolBar>

#include <gtest/gtest.h>

#include <optional>

namespace
{

QString copyFixture(const QString &name, const testsupport::TempFolder &tmp)
{
    const QString from = testsupport::fixturePath(name);
    const QString to = tmp.filePath(name);
    QDirIterator it(from, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        const QString target = to + file.mid(from.size());
        QDir().mkpath(QFileInfo(target).path());
        QFile::copy(file, target);
    }
    return to;
}

QAction *boundAction(QWidget *window, const QByteArray &name)
{
    for (QAction *action : window->findChildren<QAction *>()) {
        if (ZEActionRouter::boundAction(action) == name)
            return action;
    }
    return nullptr;
}

// A screen inside the window that takes some actions.
class Screen : public QWidget
{
    Q_OBJECT
public:
    using QWidget::QWidget;
    QStringList received;
    Q_INVOKABLE void doPrint(QObject *) { received << QStringLiteral("doPrint"); }
    Q_INVOKABLE void doMoveUp() { received << QStringLiteral("doMoveUp"); }
};

class LibraryWindow : public ::testing::Test
{
protected:
    void SetUp() override { qmInstallLibraryUi(); }
};

} // namespace

TEST_F(LibraryWindow, GatedActionsFollowTheLibraryState)
{
    testsupport::TempFolder tmp;
    const QString path = copyFixture(QStringLiteral("library-plain"), tmp);
    auto library = ZEBelvoraLibrary::make();
    ZEBelvoraWindowController controller(library);
    QWidget *window = controller.window();
    ZEActionRouter::updateActions(window);

    const QList<QByteArray> gated { "doNewEntry", "doSync", "doSyncFull", "doVerifyLibrary" };
    const QList<QByteArray> always { "doSearchHelp", "doOpenImportHelpPage", "doShowSearch" };
    const auto check = [&](bool ready, const char *state) {
        ZEActionRouter::updateActions(window);
        for (const QByteArray &name : gated) {
            EXPECT_EQ(ZEActionRouter::validateAction(name, window), ready)
                << name.constData() << " " << state;
            if (QAction *item = boundAction(window, name))
                EXPECT_EQ(item->isEnabled(), ready) << name.constData() << " " << state;
        }
        for (const QByteArray &name : always)
            EXPECT_TRUE(ZEActionRouter::validateAction(name, window)) << name.constData() << " " << state;
        // No screen of the window prints: Print has nothing to print.
        EXPECT_FALSE(ZEActionRouter::validateAction("printDocument", window)) << state;
        // The fixture's trash is empty: Empty Trash has nothing to do in either state.
        EXPECT_FALSE(ZEActionRouter::validateAction("doTrashDeletePermanentlyAll", window)) << state;
        // Modules not here yet: no taker, so they stay off.
        for (const char *name : { "doImport", "doExport", "doReport", "doImportFromGrandTotal" })
            EXPECT_FALSE(ZEActionRouter::validateAction(name, window)) << name << " " << state;
    };
    check(false, "initializing");
    library->open(QUrl::fromLocalFile(path));
    ASSERT_TRUE(testsupport::waitUntil([&] { return library->isReady(); }, 30000));
    check(true, "ready");
    EXPECT_TRUE(ZEActionRouter::sendAction("doNewEntry", nullptr, window));
    library->close();
    check(false, "closed");
}

TEST_F(LibraryWindow, FillsOnceTheStartupSyncHasFinished)
{
    testsupport::TempFolder tmp;
    const QString path = copyFixture(QStringLiteral("library-plain"), tmp);
    int made = 0;
    ZEBelvoraWindowController::setContentFactory(
        [&](const std::shared_ptr<ZEBelvoraLibrary> &library, ZEBelvoraWindowController *) {
            ++made;
            auto *label = new QLabel(QString::number(
                library->moc()->qmCount(DocumentSchema::kEntity, QmPredicate::truePredicate())));
            label->setObjectName(QStringLiteral("content"));
            return label;
        });
    auto library = ZEBelvoraLibrary::make();
    auto controller = std::make_unique<ZEBelvoraWindowController>(library);
    controller->window()->show();
    ASSERT_NE(controller->loadingOverlay(), nullptr);
    EXPECT_TRUE(qobject_cast<QmOverlayViewController *>(controller->loadingOverlay()->viewController()));
    EXPECT_FALSE(controller->toolbar()->isVisible()) << "an empty toolbar while loading";

    library->open(QUrl::fromLocalFile(path));
    ASSERT_TRUE(testsupport::waitUntil([&] { return controller->didFinishLoading(); }, 30000));
    EXPECT_EQ(made, 1);
    auto *content = qobject_cast<QLabel *>(controller->mainView()->viewController());
    ASSERT_NE(content, nullptr);
    EXPECT_GT(content->text().toInt(), 0) << "the fixture's documents are there";
    EXPECT_TRUE(testsupport::waitUntil([&] { return controller->loadingOverlay() == nullptr; }));
    EXPECT_TRUE(controller->toolbar()->isVisible());

    // A second start-up notice changes nothing.
    QmNotificationCenter::defaultCenter().post(qm_didFinishStartupSync, library->notificationSender());
    QApplication::processEvents();
    EXPECT_EQ(made, 1);

    controller->prepareClose();
    EXPECT_EQ(controller->mainView()->viewController(), nullptr);
    library->close();
    ZEBelvoraWindowController::setContentFactory(nullptr);
}

TEST_F(LibraryWindow, SleepAndCloseDropThePendingActionUpdate)
{
    testsupport::TempFolder tmp;
    const QString path = copyFixture(QStringLiteral("library-plain"), tmp);
    auto library = ZEBelvoraLibrary::make();
    ZEBelvoraWindowController controller(library);
    library->open(QUrl::fromLocalFile(path));
    ASSERT_TRUE(testsupport::waitUntil([&] { return library->isReady(); }, 30000));
    const auto host = controller.host();

    EXPECT_EQ(host->cancelDelayedWork(), 0) << "nothing pending";
    Q_EMIT qApp->focusChanged(nullptr, nullptr);
    ASSERT_TRUE(controller.hasDelayedWork());
    EXPECT_EQ(host->cancelDelayedWork(), 1);
    EXPECT_FALSE(controller.hasDelayedWork());

    Q_EMIT qApp->focusChanged(nullptr, nullptr);
    host->prepareClose();
    EXPECT_FALSE(controller.hasDelayedWork());
    Q_EMIT qApp->focusChanged(nullptr, nullptr);
    EXPECT_FALSE(controller.hasDelayedWork()) << "focus changes no longer reach a closing window";
    library->close();
}

TEST_F(LibraryWindow, AnEncryptedLibraryUnlocksInItsWindowCountsWhatItReadsAndFills)
{
    testsupport::TempFolder tmp;
    const QString path = copyFixture(QStringLiteral("library-encrypted"), tmp);
    ZEBelvoraWindowController::setContentFactory(
        [](const std::shared_ptr<ZEBelvoraLibrary> &library, ZEBelvoraWindowController *) {
            return new QLabel(QString::number(
                library->moc()->qmCount(DocumentSchema::kEntity, QmPredicate::truePredicate())));
        });
    auto library = ZEBelvoraLibrary::make();
    ASSERT_EQ(library->read(QUrl::fromLocalFile(path)), ZEBelvoraLibrary::NextStep::unlock);
    auto controller = std::make_unique<ZEBelvoraWindowController>(library);
    controller->window()->show();

    // The password form takes the overlay's place once the queued unlock step runs.
    QmUnlockViewController *form = nullptr;
    ASSERT_TRUE(testsupport::waitUntil([&] {
        form = qobject_cast<QmUnlockViewController *>(controller->loadingOverlay()->viewController());
        return form != nullptr;
    }));
    form->passwordField()->setText(QStringLiteral("not the password"));
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(form->passwordField(), &enter);
    ASSERT_TRUE(testsupport::waitUntil([&] { return !form->errorMessage().isEmpty(); }, 30000));
    EXPECT_EQ(library->libraryState(), LibraryState::initializing);

    form->passwordField()->setText(QStringLiteral("belvora-fixture-2026"));
    QApplication::sendEvent(form->passwordField(), &enter);
    ASSERT_TRUE(testsupport::waitUntil([&] { return controller->didFinishLoading(); }, 30000));
    EXPECT_GT(QmLoadingStatus::shared().transactionCount(), 0)
        << "the start-up round counted what it applied";
    auto *content = qobject_cast<QLabel *>(controller->mainView()->viewController());
    ASSERT_NE(content, nullptr);
    EXPECT_GT(content->text().toInt(), 0);
    EXPECT_TRUE(testsupport::waitUntil([&] { return library->isReady(); }, 30000));
    library->close();
    ZEBelvoraWindowController::setContentFactory(nullptr);
}

TEST_F(LibraryWindow, CancellingThePasswordClosesTheLibraryAndItsWindow)
{
    testsupport::TempFolder tmp;
    const QString path = copyFixture(QStringLiteral("library-encrypted"), tmp);
    auto library = ZEBelvoraLibrary::make();
    ASSERT_EQ(library->read(QUrl::fromLocalFile(path)), ZEBelvoraLibrary::NextStep::unlock);
    auto controller = std::make_unique<ZEBelvoraWindowController>(library);
    int closed = 0;
    QObject::connect(controller->belvoraWindow(), &ZEBelvoraWindow::windowDidClose, [&] { ++closed; });
    controller->window()->show();
    QmUnlockViewController *form = nullptr;
    ASSERT_TRUE(testsupport::waitUntil([&] {
        form = qobject_cast<QmUnlockViewController *>(controller->loadingOverlay()->viewController());
        return form != nullptr;
    }));
    form->passwordField()->setText(QStringLiteral("belvora-fixture-2026"));
    form->submit();
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(form, &escape); // while the key is derived
    ASSERT_TRUE(
        testsupport::waitUntil([&] { return library->libraryState() == LibraryState::closed; }, 30000));
    EXPECT_TRUE(testsupport::waitUntil([&] { return closed == 1; }));
    testsupport::waitUntil([] { return false; }, 500); // the late right password must not open it
    EXPECT_EQ(library->libraryState(), LibraryState::closed);
    EXPECT_EQ(library->moc(), nullptr);
}

TEST_F(LibraryWindow, PackageFilesStillInTheCloudAreDownloadedInTheWindowBeforeTheLibraryLoads)
{
    testsupport::TempFolder tmp;
    const QString path = copyFixture(QStringLiteral("library-plain"), tmp);
    auto cloud = std::make_shared<QmFakeCloudItems>();
    const QString info = QDir(path).filePath(QStringLiteral("info.json"));
    cloud->setState(info, { QmCloudDownloadStatus::notDownloaded, false });
    QmCloudItems::setShared(cloud);
    auto library = ZEBelvoraLibrary::make();
    ASSERT_EQ(library->read(QUrl::fromLocalFile(path)), ZEBelvoraLibrary::NextStep::finishRead);
    auto controller = std::make_unique<ZEBelvoraWindowController>(library);
    controller->window()->show();

    QmCloudDownloadViewController *sheet = nullptr;
    ASSERT_TRUE(testsupport::waitUntil(
        [&] {
            sheet = controller->loadingOverlay() ? qobject_cast<QmCloudDownloadViewController *>(
                        controller->loadingOverlay()->viewController())
                                                 : nullptr;
            return sheet && sheet->progress().totalFiles == 1;
        },
        30000));
    EXPECT_EQ(cloud->downloadRequests(), QStringList { info });
    EXPECT_FALSE(controller->didFinishLoading()) << "nothing loads while files are missing";
    cloud->setState(info, { QmCloudDownloadStatus::current, false });
    ASSERT_TRUE(
        testsupport::waitUntil([&] { return library->isReady() && controller->didFinishLoading(); }, 30000));
    QmCloudItems::setShared(nullptr);
    library->close();
}

TEST_F(LibraryWindow, ASyncClientsVirtualFileHoldsTheLoadUntilTheClientBringsTheOriginal)
{
    testsupport::TempFolder tmp;
    const QString path = copyFixture(QStringLiteral("library-plain"), tmp);
    QmCloudItems::setShared(nullptr); // the program's own provider, as it runs
    // The client has synchronised one change file only as its virtual file so far.
    const QString change
        = QDir(path).filePath(QStringLiteral("transactions/0fxture0c1ent000000000000b/1/2.dat"));
    const QString placeholder = change + QStringLiteral(".nextcloud");
    QFile original(change);
    ASSERT_TRUE(original.open(QIODevice::ReadOnly));
    const QByteArray bytes = original.readAll();
    original.close();
    ASSERT_TRUE(QFile::rename(change, placeholder));

    auto library = ZEBelvoraLibrary::make();
    ASSERT_EQ(library->read(QUrl::fromLocalFile(path)), ZEBelvoraLibrary::NextStep::finishRead);
    auto controller = std::make_unique<ZEBelvoraWindowController>(library);
    controller->window()->show();
    // The sheet goes with the overlay once the library has loaded.
    QPointer<QmCloudDownloadViewController> sheet;
    ASSERT_TRUE(testsupport::waitUntil(
        [&] {
            sheet = controller->loadingOverlay() ? qobject_cast<QmCloudDownloadViewController *>(
                        controller->loadingOverlay()->viewController())
                                                 : nullptr;
            return sheet && sheet->progress().totalFiles == 1;
        },
        30000));
    EXPECT_FALSE(controller->didFinishLoading()) << "nothing loads while a change file is missing";
    std::optional<QmCloudDownloadProgress> completedWith;
    sheet->onComplete = [&completedWith, sheet, go = sheet->onComplete] {
        completedWith = sheet->progress();
        go();
    };

    QFile arrived(change);
    ASSERT_TRUE(arrived.open(QIODevice::WriteOnly));
    arrived.write(bytes);
    arrived.close();
    ASSERT_TRUE(QFile::remove(placeholder));
    ASSERT_TRUE(
        testsupport::waitUntil([&] { return library->isReady() && controller->didFinishLoading(); }, 30000));
    ASSERT_TRUE(completedWith);
    EXPECT_EQ(completedWith->downloadedFiles, 1);
    EXPECT_FALSE(completedWith->isCancelled);
    EXPECT_TRUE(testsupport::waitUntil([&] { return sheet.isNull(); }));
    library->close();
}

TEST_F(LibraryWindow, ActionsGoToFocusThenSupplementalTargetsThenControllerThenDocument)
{
    auto library = ZEBelvoraLibrary::make();
    ZEBelvoraWindowController controller(library);
    auto *window = controller.belvoraWindow();
    auto *screen = new Screen;
    auto *field = new QLineEdit(screen);
    controller.mainView()->setViewController(screen);
    window->show();

    EXPECT_EQ(ZEActionRouter::targetForAction("doMoveUp", window), &controller)
        << "the controller ends the arrow keys";
    EXPECT_EQ(ZEActionRouter::targetForAction("doPrint", window), nullptr);
    window->addSupplementalTarget(screen);
    EXPECT_EQ(ZEActionRouter::targetForAction("doPrint", window), screen);
    EXPECT_EQ(ZEActionRouter::targetForAction("doMoveUp", window), screen)
        << "a screen comes before the controller";
    field->setFocus();
    window->removeSupplementalTarget(screen);
    EXPECT_EQ(ZEActionRouter::targetForAction("doPrint", window), screen)
        << "the focus widget's parents come first";
    EXPECT_EQ(ZEActionRouter::targetForAction("doSearchHelp", window),
        ZELibraryActionTarget::forLibrary(library.get()));
    EXPECT_TRUE(ZEActionRouter::sendAction("doPrint", nullptr, window));
    EXPECT_EQ(screen->received, QStringList { QStringLiteral("doPrint") });

    // Up and Down in the search field go through the chain and type nothing.
    field->clearFocus();
    QKeyEvent up(QEvent::KeyPress, Qt::Key_Up, Qt::NoModifier);
    QApplication::sendEvent(controller.searchField(), &up);
    EXPECT_TRUE(controller.searchField()->text().isEmpty());
}

TEST_F(LibraryWindow, SearchTextIsLibraryWideAndDropsGoToThePasteboardHelper)
{
    auto library = ZEBelvoraLibrary::make();
    ZEBelvoraWindowController controller(library);
    ZELibraryActionTarget *actions = ZELibraryActionTarget::forLibrary(library.get());
    int posted = 0;
    QObject context;
    QmNotificationCenter::defaultCenter().addObserver(
        qm_didChangeSearchString, &context, [&](const QmNotification &) { ++posted; });
    controller.setSearchString(QStringLiteral("a"));
    controller.setSearchString(QStringLiteral("ab"));
    controller.setSearchString(QStringLiteral("abc"));
    controller.setSearchString(QStringLiteral("abc"));
    EXPECT_EQ(actions->searchString(), QStringLiteral("abc"));
    EXPECT_EQ(controller.searchField()->text(), QStringLiteral("abc"));
    ASSERT_TRUE(testsupport::waitUntil([&] { return posted == 1; }));
    testsupport::waitUntil([] { return false; }, 300);
    EXPECT_EQ(posted, 1) << "one notice for a burst of typing";
    QmNotificationCenter::defaultCenter().removeObservers(&context);

    struct Helper : PasteboardHelper {
        int reads = 0;
        ZEBelvoraLibrary *library = nullptr;
        QStringList readableTypes() const override { return { QStringLiteral("application/pdf") }; }
        bool read(const QMimeData *, ZEBelvoraLibrary *l, const QString &) override
        {
            ++reads;
            library = l;
            return true;
        }
    };
    auto helper = std::make_shared<Helper>();
    PasteboardHelper::setShared(helper);
    QMimeData pdf;
    pdf.setData(QStringLiteral("application/pdf"), "%PDF-1.4");
    QMimeData text;
    text.setText(QStringLiteral("plain"));
    auto *window = controller.belvoraWindow();
    QDragEnterEvent enterText(QPoint(5, 5), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window, &enterText);
    EXPECT_FALSE(enterText.isAccepted());
    QDragEnterEvent enterPdf(QPoint(5, 5), Qt::CopyAction, &pdf, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window, &enterPdf);
    EXPECT_TRUE(enterPdf.isAccepted());
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &pdf, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window, &drop);
    EXPECT_EQ(helper->reads, 1);
    EXPECT_EQ(helper->library, library.get());
    PasteboardHelper::setShared(nullptr);
}

TEST_F(LibraryWindow, AFailedSaveKeepsTheWindowOpenWithTheErrorShownUnlessTheCloseCannotWait)
{
    testsupport::TempFolder tmp;
    const QString path = copyFixture(QStringLiteral("library-plain"), tmp);
    QStringList alerts;
    qmSetErrorAlertHandler([&](const QmErrorAlert &alert) { alerts << alert.text; });
    auto library = ZEBelvoraLibrary::make();
    ZEBelvoraWindowController controller(library);
    ZEBelvoraWindow *window = controller.belvoraWindow();
    library->open(QUrl::fromLocalFile(path));
    ASSERT_TRUE(testsupport::waitUntil([&] { return library->isReady(); }, 30000));
    window->show();

    // A second document with the uid of one that exists: the store refuses the save.
    QmManagedObjectContext *moc = library->moc();
    const QList<QmManagedObject *> documents
        = moc->qmFetch(DocumentSchema::kEntity, QmPredicate::truePredicate());
    ASSERT_FALSE(documents.isEmpty());
    moc->insertObject(DocumentSchema::kEntity)
        ->setValue(QStringLiteral("uid"), documents.first()->value(QStringLiteral("uid")));

    EXPECT_FALSE(window->close());
    EXPECT_TRUE(window->isVisible()) << "the unsaved change stays with its window";
    EXPECT_EQ(library->libraryState(), LibraryState::ready);
    ASSERT_TRUE(testsupport::waitUntil([&] { return alerts.size() == 1; }));
    EXPECT_FALSE(alerts.first().isEmpty());

    alerts.clear();
    EXPECT_TRUE(controller.saveBeforeClose(false)) << "a close that cannot wait goes on";
    EXPECT_EQ(alerts, QStringList { ZELocalization::localizedString(QStringLiteral("library.save.failed")) })
        << "and shows the error at once";

    moc->rollback();
    EXPECT_TRUE(window->close());
    qmSetErrorAlertHandler(nullptr);
    library->close();
}

TEST_F(LibraryWindow, OverlayAndAcceptedPasswordFormShowTheOneLoadingStatus)
{
    QmOverlayViewController overlay;
    QmUnlockViewController form;
    form.onUnlock = [](const QString &) { return true; };
    form.passwordField()->setText(QStringLiteral("x"));
    form.submit();
    ASSERT_TRUE(testsupport::waitUntil([&] { return form.unlockSucceeded(); }));
    QmLoadingStatus::shared().setMessage(QStringLiteral("step two"));
    EXPECT_EQ(overlay.message(), QStringLiteral("step two"));
    const QList<QLabel *> labels = form.findChildren<QLabel *>(QStringLiteral("status"));
    ASSERT_EQ(labels.size(), 1);
    EXPECT_EQ(labels.first()->text(), QStringLiteral("step two"));
    QmLoadingStatus::shared().reset();
}

TEST_F(LibraryWindow, FindClipboardTextSearchesForItAndLeavesTheSearchAloneWithoutText)
{
    auto library = ZEBelvoraLibrary::make();
    ZEBelvoraWindowController controller(library);
    QStringList nodes;
    QObject context;
    QmNotificationCenter::defaultCenter().addObserver(qm_shouldSelectTreeNode, &context,
        [&](const QmNotification &n) { nodes << n.userInfo.value(QStringLiteral("node")).toString(); });
    controller.setSearchString(QStringLiteral("before"));
    QGuiApplication::clipboard()->setText(QString());
    controller.doShowSearchUsingClipboard(nullptr);
    EXPECT_EQ(controller.searchString(), QStringLiteral("before"));
    QGuiApplication::clipboard()->setText(QStringLiteral("ACME"));
    controller.doShowSearchUsingClipboard(nullptr);
    EXPECT_EQ(controller.searchString(), QStringLiteral("ACME"));
    EXPECT_EQ(controller.searchField()->text(), QStringLiteral("ACME"));
    EXPECT_EQ(nodes, (QStringList { QStringLiteral("all"), QStringLiteral("all") }))
        << "the sidebar shows all documents";
    QmNotificationCenter::defaultCenter().removeObservers(&context);
}

TEST(QmDateTimeTransformer, ShowsDatesAsShortDateAndTimeOnly)
{
    qmInstallLibraryUi();
    const auto transformer
        = ZEValueTransformer::valueTransformerForName(QStringLiteral("QmDateTimeTransformer"));
    ASSERT_NE(transformer, nullptr);
    const QDateTime when(QDate(2026, 3, 4), QTime(17, 5));
    EXPECT_EQ(transformer->transformedValue(when).toString(), QLocale().toString(when, QLocale::ShortFormat));
    EXPECT_FALSE(transformer->transformedValue(42).isValid());
    EXPECT_FALSE(transformer->transformedValue(QStringLiteral("2026-03-04")).isValid());
    EXPECT_FALSE(transformer->transformedValue(QVariant()).isValid());
    EXPECT_FALSE(transformer->allowsReverseTransformation());
}

#include "LibraryWindow_test.moc"

TEST_F(LibraryWindow, UndoAndRedoNeedTheLibrarysUndoManagerAndSomethingToUndo)
{
    testsupport::TempFolder tmp;
    const QString path = copyFixture(QStringLiteral("library-plain"), tmp);
    auto library = ZEBelvoraLibrary::make();
    ZEBelvoraWindowController controller(library);
    QWidget *window = controller.window();
    EXPECT_EQ(controller.undoManager(), nullptr) << "no undo manager before the library is ready";
    EXPECT_FALSE(ZEActionRouter::validateAction("undo", window));
    EXPECT_FALSE(ZEActionRouter::validateAction("redo", window));

    library->open(QUrl::fromLocalFile(path));
    ASSERT_TRUE(testsupport::waitUntil([&] { return library->isReady(); }, 30000));
    ASSERT_NE(controller.undoManager(), nullptr);
    // An undone new document stays in the store, deleted, so that redo can bring it back.
    const auto documents = [&] { return library->moc()->qmCount(DocumentSchema::kEntity, qmPredicateActive()); };
    const auto before = documents();
    ASSERT_TRUE(ZEActionRouter::sendAction("doNewEntry", nullptr, window));
    EXPECT_EQ(documents(), before + 1);
    ASSERT_TRUE(ZEActionRouter::validateAction("undo", window));
    EXPECT_FALSE(ZEActionRouter::validateAction("redo", window));
    ASSERT_TRUE(ZEActionRouter::sendAction("undo", nullptr, window));
    EXPECT_EQ(documents(), before);
    ASSERT_TRUE(ZEActionRouter::validateAction("redo", window));
    ASSERT_TRUE(ZEActionRouter::sendAction("redo", nullptr, window));
    EXPECT_EQ(documents(), before + 1);

    library->close();
    EXPECT_FALSE(ZEActionRouter::validateAction("undo", window)) << "closed: no undo manager";
}

TEST(ZEDualAppearanceColorView, PaintsTheWindowColourOfItsPaletteOrNothing)
{
    QWidget host;
    host.resize(40, 40);
    QPalette palette = host.palette();
    palette.setColor(QPalette::Window, QColor(12, 34, 56));
    auto *view = new ZEDualAppearanceColorView(&host);
    view->setPalette(palette);
    view->setLightColor(Qt::white);
    view->setDarkColor(Qt::black);
    view->resize(40, 40);
    EXPECT_TRUE(view->appliesBackgroundColor());

    QImage image = view->grab().toImage();
    EXPECT_EQ(image.pixelColor(20, 20), QColor(12, 34, 56));
    EXPECT_EQ(view->retainedBackgroundColor(), QColor(12, 34, 56));

    // A theme switch changes the palette; the view repaints with the new colour.
    palette.setColor(QPalette::Window, QColor(200, 210, 220));
    view->setPalette(palette);
    image = view->grab().toImage();
    EXPECT_EQ(image.pixelColor(20, 20), QColor(200, 210, 220));

    view->setAppliesBackgroundColor(false);
    (void)view->grab();
    EXPECT_EQ(view->retainedBackgroundColor(), QColor(Qt::transparent));
}
