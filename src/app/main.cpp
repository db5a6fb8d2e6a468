#include "QmDocumentTableContent.h"
#include "QmSampleLibrary.h"
#include "ZELibraryController.h"
#include "library/ui/QmLibraryCreateDialog.h"

#include "assets/QmAssetLibrary.h"
#include "export/ui/ZEExportUi.h"
#include "foundation/AppInfo.h"
#include "foundation/QmFiles.h"
#include "foundation/QmLibraryProvider.h"
#include "foundation/QmLogger.h"
#include "import/ZEImport.h"
#include "import/ZEImportFiles.h"
#include "import/ZEImportPasteboard.h"
#include "library/ZEBelvoraLibrary.h"
#include "library/ui/ZEBelvoraWindow.h"
#include "library/ui/ZEErrorAlertPresenter.h"
#include "library/ui/ZELibraryUi.h"
#include "pdf/SmartPDFSqueezeMode.h"
#include "platform/dbus/QmApplicationService.h"
#include "platform/objectstore/QmManagedObject.h"
#include "sync/QmSyncCommands.h"
#include "uikit/ZELibraryHooks.h"
#include "uikit/ZEUikit.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QUrl>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QSocketNotifier>
#include <QTimer>
#include <QWindow>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
int signalPipe[2] = { -1, -1 };

void onTerminate(int)
{
    const char byte = 1;
    [[maybe_unused]] ssize_t ignored = ::write(signalPipe[1], &byte, 1);
}

// A session logout or `kill` ends the program through the normal close sequence, so the sync
// status is written and the last change reaches the library.
void quitCleanlyOnTerminate(QApplication &app)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0)
        return;
    auto *notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [&app] {
        char byte;
        [[maybe_unused]] ssize_t ignored = ::read(signalPipe[0], &byte, 1);
        app.quit();
    });
    struct sigaction action = {};
    action.sa_handler = onTerminate;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
}
} // namespace

int main(int argc, char **argv)
{
    // Text recognition runs one engine per import worker; OpenMP threads inside each would only
    // compete with the other workers.
    qputenv("OMP_THREAD_LIMIT", "1");
    QApplication app(argc, argv);
    QApplication::setApplicationName(foundation::applicationName());
    QApplication::setApplicationVersion(foundation::applicationVersion());
    QApplication::setOrganizationDomain(QStringLiteral("belvora.app"));
    QApplication::setDesktopFileName(QString::fromLatin1(foundation::kApplicationId));
    quitCleanlyOnTerminate(app);
    qmInstallUikit();
    qmInstallLibraryUi();
    qmInstallLibraryCreateDialog();
    qmInstallDocumentTableContent();
    qmInstallExport();
    qmInstallImportModule();
    qmInstallImportPasteboard();
    qmInstallRecordIdentity(); // one record from two contexts is the same object
    SmartPDFSqueezeMode::loadDefinitionsFromDefaults();
    qmRemoveAssetTmpBase(); // plain copies a crashed run may have left

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QApplication::translate("main", "A library of receipts, invoices and bank statements."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument(
        QStringLiteral("library"), QApplication::translate("main", "The library folder to open."));
    parser.addPositionalArgument(QStringLiteral("files"),
        QApplication::translate("main", "Files to import into the library."), QStringLiteral("[files...]"));
    QCommandLineOption create(
        QStringLiteral("new"), QApplication::translate("main", "Create the library folder first."));
    parser.addOption(create);
    parser.process(app);

    // One instance per session: a later start hands its files and URLs to the running one.
    QmLaunchRequest launch;
    for (const QString &argument : parser.positionalArguments()) {
        const QUrl url(argument);
        if (url.isLocalFile() || url.scheme().size() < 2)
            launch.uris.append(QUrl::fromLocalFile(
                QFileInfo(url.isLocalFile() ? url.toLocalFile() : argument).absoluteFilePath())
                    .toString(QUrl::FullyEncoded));
        else
            launch.uris.append(argument);
    }
    if (parser.isSet(create))
        launch.options.append(QStringLiteral("new"));
    launch.activationToken = QmApplicationService::activationTokenFromEnvironment();
    QmApplicationService instance;
    switch (instance.start(launch)) {
    case QmApplicationService::Role::forwarded:
        return 0;
    case QmApplicationService::Role::failed:
        QMessageBox::critical(nullptr, foundation::applicationName(),
            QApplication::translate("main", "Belvora is already running but does not answer."));
        return 1;
    case QmApplicationService::Role::primary:
    case QmApplicationService::Role::alone:
        break;
    }
    // Only the instance that stays writes (and rotates) the log file.
    qmSetupLogging();

    // A first argument that is no library is a file to import, into the sample library. The
    // desktop entry hands files over as URLs.
    QStringList arguments;
    for (const QString &argument : parser.positionalArguments()) {
        const QUrl url(argument);
        arguments.append(url.isLocalFile() ? url.toLocalFile() : argument);
    }
    QList<QUrl> imports;
    QString path;
    if (!arguments.isEmpty()
        && (parser.isSet(create)
            || qmIsLibraryPackage(QUrl::fromLocalFile(QFileInfo(arguments.front()).absoluteFilePath()))))
        path = arguments.takeFirst();
    for (const QString &file : std::as_const(arguments))
        imports.append(QUrl::fromUserInput(file, QDir::currentPath(), QUrl::AssumeLocalFile));
    bool sample = false;
    if (path.isEmpty()) {
        path = qmSampleLibraryPath();
        sample = true;
    }
    path = QFileInfo(path).absoluteFilePath();
    try {
        if ((sample || parser.isSet(create))
            && !QFileInfo::exists(QDir(path).filePath(QStringLiteral("info.json"))))
            qmCreateLibrary(path);
    } catch (const std::exception &e) {
        QMessageBox::critical(nullptr, foundation::applicationName(), QString::fromUtf8(e.what()));
        return 1;
    }

    ZELibraryController libraries;
    // Code that has no record of a library to ask (screens, an asset URL alone) works in the
    // library this program shows; each library carries its own state in its contexts.
    qmSetLibraryProviderHook([]() -> std::shared_ptr<const QmLibraryProvider> {
        const auto library = currentLibrary();
        return library ? library->libraryProvider() : nullptr;
    });
    qmSetCurrentAssetLibraryHook([]() -> std::shared_ptr<QmAssetLibrary> { return currentLibrary(); });
    // A full rebuild closes the library and opens it again here.
    qmSetLibraryOpenHook([&](const QUrl &url) {
        if (!libraries.openLibrary(url.toLocalFile()))
            QApplication::quit();
    });
    // A library among dropped files is opened, later: the drop's module goes with the old library.
    qmSetOpenLibraryHandler([&](const QUrl &url) {
        QTimer::singleShot(0, &app, [&libraries, url] { libraries.openLibrary(url.toLocalFile()); });
    });
    ZELibraryHooks::setCurrentLibraryHook([] { return static_cast<QObject *>(currentLibrary().get()); });
    std::exception_ptr failure;
    if (!libraries.openLibrary(path, sample, &failure)) {
        if (failure) {
            try {
                std::rethrow_exception(failure);
            } catch (const std::exception &error) {
                qmShowErrorAlertNow(error);
            }
        }
        qmRemoveAppTempFolder();
        return 1;
    }
    // The program ends with its last library window, unless another library is on its way: a
    // rebuild reopens the library right after closing it (queued behind the close, hence the
    // second turn), and an alert about the close is read first.
    app.setQuitOnLastWindowClosed(false);
    if (!imports.isEmpty()) {
        // The queue waits for the library's start; the documents appear busy as each one begins.
        if (auto *importer = dynamic_cast<ZEImport *>(currentLibrary()->importModule()))
            importer->addImport(imports);
    }
    std::function<void()> quitWhenNoLibrary = [&] {
        QTimer::singleShot(0, &app, [&] {
            if (QApplication::activeModalWidget()) {
                QTimer::singleShot(200, &app, quitWhenNoLibrary);
                return;
            }
            if (!libraries.currentDocument())
                QApplication::quit();
        });
    };
    QObject::connect(&libraries, &ZELibraryController::libraryWindowClosed, &app,
        [&] { QTimer::singleShot(0, &app, quitWhenNoLibrary); });
    QObject::connect(&instance, &QmApplicationService::requested, &app, [&](const QmLaunchRequest &request) {
        if (request.options.contains(QStringLiteral("new")) && !request.uris.isEmpty()) {
            const QString library = QUrl(request.uris.front()).toLocalFile();
            try {
                if (!QFileInfo::exists(QDir(library).filePath(QStringLiteral("info.json"))))
                    qmCreateLibrary(library);
            } catch (const std::exception &error) {
                qmShowErrorAlert(error);
                return;
            }
        }
        QList<QUrl> files;
        for (const QString &text : request.uris) {
            const QUrl url(text);
            if (!url.isLocalFile())
                continue;
            if (qmIsLibraryPackage(url)) {
                libraries.openLibrary(url.toLocalFile());
                files.clear();
            } else {
                files.append(url);
            }
        }
        if (ZEBelvoraWindowController *controller = libraries.windowController()) {
            if (!request.activationToken.isEmpty())
                qputenv("XDG_ACTIVATION_TOKEN", request.activationToken.toUtf8());
            ZEBelvoraWindow *window = controller->belvoraWindow();
            window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
            window->show();
            window->raise();
            window->activateWindow();
        }
        const auto library = currentLibrary();
        if (!files.isEmpty() && library)
            if (auto *importer = dynamic_cast<ZEImport *>(library->importModule()))
                importer->addImport(files);
    });
    const int result = app.exec();
    // The close at the end cannot be refused: a failed save is shown and the close goes on.
    libraries.closeLibrary(false);
    qmRemoveAssetTmpBase();
    qmRemoveAppTempFolder();
    return result;
}
