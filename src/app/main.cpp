#include "QmMainWindow.h"
#include "QmSampleLibrary.h"

#include "foundation/AppInfo.h"
#include "foundation/QmFiles.h"
#include "foundation/QmLibraryProvider.h"
#include "foundation/QmLogger.h"
#include "assets/QmAssetLibrary.h"
#include "library/ZEBelvoraLibrary.h"
#include "pdf/SmartPDFSqueezeMode.h"
#include "platform/objectstore/QmManagedObject.h"
#include "sync/QmSyncCommands.h"
#include "uikit/ZELibraryHooks.h"
#include "uikit/ZEUikit.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>
#include <QInputDialog>
#include <QMessageBox>
#include <QSocketNotifier>
#include <QWindow>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {
int signalPipe[2] = {-1, -1};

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
    QApplication app(argc, argv);
    QApplication::setApplicationName(foundation::applicationName());
    QApplication::setApplicationVersion(foundation::applicationVersion());
    QApplication::setOrganizationDomain(QStringLiteral("belvora.app"));
    QApplication::setDesktopFileName(QString::fromLatin1(foundation::kApplicationId));
    qmSetupLogging();
    quitCleanlyOnTerminate(app);
    qmInstallUikit();
    qmInstallRecordIdentity(); // one record from two contexts is the same object
    SmartPDFSqueezeMode::loadDefinitionsFromDefaults();
    qmRemoveAssetTmpBase(); // plain copies a crashed run may have left

    QCommandLineParser parser;
    parser.setApplicationDescription(QApplication::translate("main", "A library of receipts, invoices and bank statements."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("library"), QApplication::translate("main", "The library folder to open."));
    QCommandLineOption create(QStringLiteral("new"), QApplication::translate("main", "Create the library folder first."));
    parser.addOption(create);
    parser.process(app);

    QString path = parser.positionalArguments().value(0);
    bool sample = false;
    if (path.isEmpty()) {
        path = qmSampleLibraryPath();
        sample = true;
    }
    path = QFileInfo(path).absoluteFilePath();
    try {
        if ((sample || parser.isSet(create)) && !QFileInfo::exists(QDir(path).filePath(QStringLiteral("info.json"))))
            qmCreateLibrary(path);
    } catch (const std::exception &e) {
        QMessageBox::critical(nullptr, foundation::applicationName(), QString::fromUtf8(e.what()));
        return 1;
    }

    std::unique_ptr<QmMainWindow> window;
    // Opens a library package for the window; used at start and when a rebuild opens it again.
    const auto openLibrary = [&](const QString &libraryPath, bool fillSample) -> bool {
        auto library = ZEBelvoraLibrary::make();
        try {
            library->open(QUrl::fromLocalFile(libraryPath), [](int attempt) -> std::optional<QString> {
                bool ok = false;
                const QString label = attempt == 1 ? QApplication::translate("main", "Password of the library:")
                                                   : QApplication::translate("main", "Wrong password. Try again:");
                const QString text = QInputDialog::getText(nullptr, foundation::applicationName(), label, QLineEdit::Password, QString(), &ok);
                return ok ? std::optional(text) : std::nullopt;
            });
        } catch (const std::exception &e) {
            QMessageBox::critical(window.get(), foundation::applicationName(),
                                  QApplication::translate("main", "The library could not be opened.\n\n%1").arg(QString::fromUtf8(e.what())));
            return false;
        }
        if (fillSample) {
            QObject::connect(library.get(), &ZEBelvoraLibrary::stateChanged, library.get(), [raw = library.get()](LibraryState state) {
                if (state == LibraryState::ready)
                    qmFillSampleLibrary(raw->moc());
            });
        }
        if (window)
            window->setLibrary(library);
        else
            window = std::make_unique<QmMainWindow>(library);
        return true;
    };
    // Code that has no record of a library to ask (screens, an asset URL alone) works in the
    // library this program shows; each library carries its own state in its contexts.
    qmSetLibraryProviderHook([]() -> std::shared_ptr<const QmLibraryProvider> {
        const auto library = currentLibrary();
        return library ? library->libraryProvider() : nullptr;
    });
    qmSetCurrentAssetLibraryHook([]() -> std::shared_ptr<QmAssetLibrary> { return currentLibrary(); });
    qmSetLibraryOpenHook([&](const QUrl &url) {
        if (!openLibrary(url.toLocalFile(), false))
            QApplication::quit();
    });
    if (!openLibrary(path, sample))
        return 1;
    ZELibraryHooks::setCurrentLibraryHook([] { return static_cast<QObject *>(currentLibrary().get()); });
    // Another device's changes are fetched as soon as the user comes back to the window.
    QObject::connect(&app, &QGuiApplication::focusWindowChanged, &app, [&](QWindow *focused) {
        if (focused && window && window->libraryDocument())
            window->libraryDocument()->triggerSyncWindowActive();
    });
    window->show();
    const int result = app.exec();
    if (window && window->libraryDocument())
        window->libraryDocument()->close();
    qmRemoveAssetTmpBase();
    qmRemoveAppTempFolder();
    return result;
}
