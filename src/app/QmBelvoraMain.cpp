#include "QmBelvoraMain.h"
#include "QmCrashReporting.h"
#include "QmExchangeRates.h"
#include "QmInterfaceTexts.h"
#include "QmSupportActions.h"
#include "QmMainViewContent.h"
#include "QmViewerInstall.h"
#include "ZEAppDelegate.h"
#include "ZELibraryController.h"
#include "library/ui/QmLibraryCreateDialog.h"

#include "assets/QmAssetLibrary.h"
#include "export/ui/ZEExportUi.h"
#include "foundation/AppInfo.h"
#include "foundation/QmDefaults.h"
#include "foundation/QmFiles.h"
#include "foundation/QmLibraryProvider.h"
#include "foundation/QmLogger.h"
#include "import/ZEImport.h"
#include "import/ZESources.h"
#include "QmExchangeImport.h"
#include "QmScriptingClient.h"
#include "QmScriptingCommands.h"
#include "QmWebInstall.h"
#include "QmSettingsScreens.h"
#include "library/ZEBelvoraLibrary.h"
#include "library/ui/ZEErrorAlertPresenter.h"
#include "library/ui/ZELibraryUi.h"
#include "pdf/SmartPDFSqueezeMode.h"
#include "platform/dbus/QmApplicationService.h"
#include "platform/ocr/QmTextRecognizer.h"
#include "platform/webview/QmWebEngine.h"
#include "platform/objectstore/QmManagedObject.h"
#include "sync/QmSyncCommands.h"
#include "uikit/ZELibraryHooks.h"
#include "uikit/ZEUikit.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QFileInfo>
#include <QIcon>
#include <QMessageBox>
#include <QSessionManager>
#include <QSocketNotifier>
#include <QTimer>
#include <QUrl>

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

// The application object; the session manager's commit request quits through the delegate.
// Exceptions that reach the event loop end in one rule (qmDeliverGuarded).
class QmBelvoraApplication : public QApplication
{
public:
    using QApplication::QApplication;
    bool notify(QObject *receiver, QEvent *event) override
    {
        return qmDeliverGuarded([&] { return QApplication::notify(receiver, event); });
    }
};

// A session logout or `kill` ends the program through the normal quit sequence, so the sync
// status is written and the last change reaches the library.
void quitCleanlyOnTerminate(QApplication &app, std::function<void()> quit)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0)
        return;
    auto *notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [quit = std::move(quit)] {
        char byte;
        [[maybe_unused]] ssize_t ignored = ::read(signalPipe[0], &byte, 1);
        quit();
    });
    struct sigaction action = {};
    action.sa_handler = onTerminate;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
}

// Files as absolute file URLs (so the running instance, in another folder, finds them); URLs of
// a scheme as written (the scheme commands read them as given).
QStringList urisOfArguments(const QStringList &arguments)
{
    QStringList uris;
    for (const QString &argument : arguments) {
        const QUrl url(argument);
        if (url.isLocalFile())
            uris.append(QUrl::fromLocalFile(QFileInfo(url.toLocalFile()).absoluteFilePath()).toString(QUrl::FullyEncoded));
        else if (url.scheme().size() >= 2 && !argument.startsWith(QLatin1Char('/')))
            uris.append(argument);
        else
            uris.append(QUrl::fromLocalFile(QFileInfo(argument).absoluteFilePath()).toString(QUrl::FullyEncoded));
    }
    return uris;
}
} // namespace

int qmBelvoraMain(int argc, char **argv, const std::function<int(ZEAppDelegate &)> &driver)
{
    // The scripting client talks to the running program and needs no window.
    if (argc > 1 && qstrcmp(argv[1], "script") == 0) {
        QCoreApplication client(argc, argv);
        return qmRunScriptClient(QCoreApplication::arguments().mid(2));
    }
    // Text recognition runs one engine per import worker; OpenMP threads inside each would only
    // compete with the other workers.
    qputenv("OMP_THREAD_LIMIT", "1");
    // The web engine cannot sandbox its helper processes for root and ends the whole program
    // instead: as root the web screens run without that sandbox (said in the log).
    const bool webWithoutSandbox = ::geteuid() == 0 && !qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX");
    if (webWithoutSandbox)
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    // The web screens' private schemes exist only when registered before the application object.
    qmRegisterWebSchemes();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QmBelvoraApplication app(argc, argv);
    QApplication::setApplicationName(foundation::applicationName());
    QApplication::setApplicationVersion(foundation::applicationVersion());
    QApplication::setOrganizationDomain(QStringLiteral("belvora.app"));
    QApplication::setDesktopFileName(QString::fromLatin1(foundation::kApplicationId));
    // The program's own icon on every window (task bars, window lists, About), also where the
    // desktop has no installed one to look up by the desktop file's name (a build that is run in place).
    QIcon icon;
    for (const QString &file : foundation::applicationIconFiles())
        icon.addFile(file);
    QApplication::setWindowIcon(icon);

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QApplication::translate("main", "A library of receipts, invoices and bank statements."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("files"),
        QApplication::translate("main",
            "Library folders to open (the last one), files to import into the open library, belvora: URLs."),
        QStringLiteral("[FILE|URL...]"));
    const QCommandLineOption chooseLibrary(QStringLiteral("choose-library"),
        QApplication::translate("main", "Choose the library to open instead of the last one."));
    const QCommandLineOption noWatchedFolders(QStringLiteral("no-watched-folders"),
        QApplication::translate("main", "Leave watched folders off until the program quits."));
    const QCommandLineOption create(
        QStringLiteral("new"), QApplication::translate("main", "Create the library folder named first."));
    parser.addOptions({ chooseLibrary, noWatchedFolders, create });
    parser.process(app);

    QmLaunchRequest launch;
    launch.uris = urisOfArguments(parser.positionalArguments());
    for (const QCommandLineOption *option : { &chooseLibrary, &noWatchedFolders, &create })
        if (parser.isSet(*option))
            launch.options.append(option->names().front());
    launch.activationToken = QmApplicationService::activationTokenFromEnvironment();

    // One instance per session: a later start hands its request to the running one and ends,
    // before it touches the log file or any library.
    QmApplicationService instance;
    switch (instance.start(launch)) {
    case QmApplicationService::Role::forwarded:
        return 0;
    case QmApplicationService::Role::failed:
        // Before the interface texts are installed: Qt's own translation.
        QMessageBox::critical(nullptr, foundation::applicationName(),
            QApplication::translate("main", "Belvora is already running but does not answer."));
        return 1;
    case QmApplicationService::Role::primary:
    case QmApplicationService::Role::alone:
        break;
    }

    qmSetupLogging();
    if (webWithoutSandbox)
        qmLog().warning(QStringLiteral("Running as root: the web screens run without the web engine's sandbox"));
    qmInstallUikit();
    qmInstallInterfaceTexts(); // the main string table and the translator of tr() and vel::lc
    qmStartCrashReporting();
    qmInstallSupportActions();
    qmInstallLibraryUi();
    qmInstallLibraryCreateDialog();
    qmInstallMainViewContent();
    qmInstallExchangeRates();
    qmInstallSettingsScreens();
    qmInstallExport();
    qmInstallImportModule();
    qmInstallWatchedFolders();
    qmInstallExchange(); // clipboard and drops: the reader and its import
    qmInstallViewer(); // the detail view beside the document list
    qmInstallWebScreens(); // the dashboard beside the list, the history in the info sidebar
    qmInstallRecordIdentity(); // one record from two contexts is the same object
    SmartPDFSqueezeMode::loadDefinitionsFromDefaults();
    qmRemoveAssetTmpBase(); // plain copies a crashed run may have left

    ZEAppDelegate delegate(instance);
    ZELibraryController &libraries = delegate.libraryController();
    libraries.addMenuItems = [](QMenu *menu, ZEBelvoraWindowController *) { qmAddSettingsMenuItem(menu); };
    quitCleanlyOnTerminate(app, [&delegate] { delegate.quit(false); });
    qmSetFatalExitHandler([&delegate] { delegate.quit(false); });
    qmConnectSupportActions(delegate);
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &app, [&delegate](QSessionManager &) {
        // The session ends: nothing may be asked, the work is saved and the program ends.
        delegate.quit(false);
    });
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
            delegate.quit(false);
    });
    // A library among dropped files is opened, later: the drop's module goes with the old library.
    qmSetOpenLibraryHandler([&](const QUrl &url) {
        QTimer::singleShot(0, &app, [&libraries, url] { libraries.openLibrary(url.toLocalFile()); });
    });
    ZELibraryHooks::setCurrentLibraryHook([] { return static_cast<QObject *>(currentLibrary().get()); });
    // The program ends when its last window closes with nothing opening (the delegate decides).
    app.setQuitOnLastWindowClosed(false);
    // Scripts reach the open library over the bus, only while the user allows it.
    qmInstallScripting(instance.busObject(),
        { [] {
             const auto library = currentLibrary();
             return library && !library->isClosingOrClosed() && library->importModule() ? library : nullptr;
         },
            [&delegate] { delegate.openDefaultDocumentAndDisplay(true); },
            [] { return QmDefaults::standard().boolValue(QmScriptingCommands::kAccessDefault); } });
    qmWarmUpTextRecognition();
    delegate.setupApplication(launch);
    int driven = 0;
    if (driver && !delegate.isTerminating()) {
        // The driver runs inside the event loop, as the user's input would come; the program then
        // ends through its normal quit.
        QTimer::singleShot(0, &app, [&] {
            driven = driver(delegate);
            delegate.quit(false);
        });
    }
    int result = delegate.isTerminating() ? 0 : app.exec();
    if (driver)
        result = driven;
    delegate.quit(false); // the signal path and the end of the event loop alike
    qmEndTextRecognition();
    qmStopCrashReporting();
    return result;
}
