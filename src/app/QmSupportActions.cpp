/*
 * Connects the help menu, the support form and the update check with the rest of the program.
 * qmInstallSupportActions sets the menu and the list's handler, while qmConnectSupportActions
 * needs the delegate and makes the update checker, which qmCheckForUpdates does nothing without.
 * Each way to the support form ends in qmShowSupportForm, which collects system facts, logs and
 * attachment actions into a configuration and gives it to one shared presenter. Files chosen in
 * the document list travel through a shared pending list that the next configuration takes and
 * empties.
 */
#include "QmSupportActions.h"

#include "QmAboutWindow.h"
#include "QmCrashReporting.h"
#include "QmUpdateChecker.h"
#include "SupportFormPresenter.h"
#include "SupportFormView.h"
#include "ZEAppDelegate.h"
#include "foundation/AppInfo.h"
#include "foundation/QmDefaults.h"
#include "foundation/QmFiles.h"
#include "library/ZEBelvoraLibrary.h"
#include "platform/crash/VelManager.h"
#include "platform/zip/QmZipArchive.h"
#include "foundation/QmLogger.h"
#include "foundation/QmURL.h"
#include "library/ui/ZEActionRouter.h"
#include "library/ui/ZEBelvoraWindowController.h"
#include "list/ui/ZEDocumentListViewController.h"
#include "platform/appearance/QmSystemColors.h"
#include "uikit/ZELocalization.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QPointer>
#include <QTimer>
#include "platform/dbus/QmDesktopNotifications.h"
#include <QUrl>

// Does nothing when no log file has been written yet.
void qmShowLogFiles()
{
    const QString current = QmFileLogHandler::shared()->currentFilePath();
    if (current.isEmpty() || !QFileInfo::exists(current))
        return;
    // The file manager selects the file; without one the folder opens.
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"),
        QStringLiteral("/org/freedesktop/FileManager1"), QStringLiteral("org.freedesktop.FileManager1"),
        QStringLiteral("ShowItems"));
    // ShowItems takes a list of file URIs and a start-up id, which may be empty.
    call << QStringList { QUrl::fromLocalFile(current).toString() } << QString();
    // The call blocks the caller for at most 3 seconds. A missing service, an error and a timeout
    // all give a message that is no reply, and the folder is opened instead.
    const QDBusMessage answer = QDBusConnection::sessionBus().call(call, QDBus::Block, 3000);
    if (answer.type() != QDBusMessage::ReplyMessage)
        qmOpenLocalFile(QFileInfo(current).absolutePath());
}

void qmInstallSupportActions(const QmSupportMenuActions &actions)
{
    qmInstallSupportTexts();
    QmAppearanceMonitor::shared();
    // The files must be stored before the form is shown, because building its configuration is
    // what takes them.
    ZEDocumentListViewController::setSupportFormHandler([](const QStringList &files) {
        qmSetPendingSupportDocuments(files);
        qmShowSupportForm(QmSupportVariant::general);
    });
    // The extension is run with a given menu and window, so everything it sets up belongs to that
    // menu; the actions are captured by value because the caller's structure may be gone by then.
    ZEBelvoraWindowController::setMenuExtension([actions](QMenu *help, QWidget *window) {
        help->addSeparator();
        // An empty function adds no entry at all. The menu is the context of the connection, so
        // the action and its handler end with it.
        const auto add = [help](const QString &key, const QString &name, std::function<void()> run) {
            if (!run)
                return;
            QAction *item = help->addAction(qmLocalized(key));
            item->setObjectName(name);
            QObject::connect(item, &QAction::triggered, help, [run] { run(); });
        };
        // With documents selected in the list, the list adds their files first.
        QPointer<QWidget> target(window);
        // The window is held by a guarded pointer, as it may be closed before the entry is chosen.
        // If it is gone, or nothing along the router's way takes the action, the general form
        // opens without documents.
        add(QStringLiteral("app.menu.support"), QStringLiteral("doShowSupportForm"),
            actions.showSupportForm ? actions.showSupportForm : [target] {
                if (!target || !ZEActionRouter::sendAction("doShowSupportForm", nullptr, target))
                    qmShowSupportForm(QmSupportVariant::general);
            });
        add(QStringLiteral("app.menu.openLog"), QStringLiteral("doOpenLogFile"), qmShowLogFiles);
        help->addSeparator();
        // The help page and the maker's pages, each in the browser (the addresses read when chosen,
        // as the settings may change them). The store's review page has no place here: the program
        // does not come from that store.
        using foundation::WebLink;
        const auto helpPage = [] { openURL(foundation::helpURL()); };
        const auto makersPage = [](WebLink link) { return [link] { openURL(foundation::webLinkURL(link)); }; };
        add(QStringLiteral("app.menu.help"), QStringLiteral("doShowHelp"), helpPage);
        add(QStringLiteral("app.menu.revisionHelp"), QStringLiteral("doShowRevisionHelp"), helpPage);
        add(QStringLiteral("app.menu.newsletter"), QStringLiteral("doShowNewsletter"), makersPage(WebLink::newsletter));
        add(QStringLiteral("app.menu.videos"), QStringLiteral("doShowVideos"), makersPage(WebLink::videos));
        add(QStringLiteral("app.menu.bluesky"), QStringLiteral("doShowTwitter"), makersPage(WebLink::bluesky));
        add(QStringLiteral("app.menu.mastodon"), QStringLiteral("doShowMastodon"), makersPage(WebLink::mastodon));
        add(QStringLiteral("app.menu.facebook"), QStringLiteral("doShowFacebook"), makersPage(WebLink::facebook));
        add(QStringLiteral("app.menu.tessivo"), QStringLiteral("doShowTessivo"), makersPage(WebLink::tessivo));
        add(QStringLiteral("app.menu.faxolen"), QStringLiteral("doShowFaxolen"), makersPage(WebLink::faxolen));
        help->addSeparator();
        // A function given by the caller replaces the built-in check; the same holds for the beta
        // entry and the support form.
        add(QStringLiteral("app.menu.checkUpdates"), QStringLiteral("checkForUpdates"),
            actions.checkForUpdates ? actions.checkForUpdates : [] { qmCheckForUpdates(false); });
        add(QStringLiteral("app.menu.checkBetaUpdates"), QStringLiteral("checkForBetaUpdates"),
            actions.checkForBetaUpdates ? actions.checkForBetaUpdates : [] { qmCheckForUpdates(true); });
        help->addSeparator();
        add(QStringLiteral("app.menu.about"), QStringLiteral("doShowAboutWindow"), [] { QmAboutWindow::showAboutWindow(); });
    });
}

// ---- The support form -----------------------------------------------------------------------

namespace
{
// Files waiting for the next support form. qmSetPendingSupportDocuments fills the list and
// qmSupportFormConfig empties it.
QStringList &pendingDocuments()
{
    static QStringList paths;
    return paths;
}

// Made on first use and never deleted, so no widget is destroyed by static clean-up after the
// application object has gone.
SupportFormPresenter &presenter()
{
    static SupportFormPresenter *shared = new SupportFormPresenter;
    return *shared;
}

const QString kAnalyticsDashboardURL = QStringLiteral("AnalyticsDashboardURL");
} // namespace

void qmSetPendingSupportDocuments(const QStringList &paths)
{
    // Replaces what was waiting and does not add to it; an empty list clears it.
    pendingDocuments() = paths;
}

// A file that cannot be made into an attachment is left out without a message, so the result can
// be shorter than the list of paths. The order is kept.
QList<SupportAttachment> qmSupportAttachments(const QStringList &paths)
{
    QList<SupportAttachment> attachments;
    for (const QString &path : paths)
        if (std::optional<SupportAttachment> attachment = SupportAttachment::fromFile(path))
            attachments.append(*attachment);
    return attachments;
}

QList<SupportAttachment> qmExtensionLogAttachments()
{
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    // The XDG rules ask for an absolute path and for a relative one to be ignored. With the
    // variable unset and the home folder /home/a, the search starts in /home/a/.local/state.
    if (state.isEmpty() || !QDir::isAbsolutePath(state))
        state = QDir::homePath() + QStringLiteral("/.local/state");
    QStringList paths;
    const QDir programs(state + QLatin1Char('/') + qmAppFolderName());
    // Looks one level down, in the Logs folder of each program, for files with "Share" in their
    // name. A folder that does not exist just lists nothing. Sorting by name keeps the order of
    // the attachments stable.
    for (const QString &program : programs.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        const QDir logs(programs.filePath(program) + QStringLiteral("/Logs"));
        for (const QString &name : logs.entryList({ QStringLiteral("*Share*.log") }, QDir::Files, QDir::Name))
            paths.append(logs.filePath(name));
    }
    QList<SupportAttachment> attachments;
    for (const SupportAttachment &log : qmSupportAttachments(paths)) {
        SupportAttachment text = log;
        // Set for every log, whatever type was found for the file, so that all of them are sent as
        // plain text.
        text.mimeType = QStringLiteral("text/plain");
        attachments.append(text);
    }
    return attachments;
}

std::optional<SupportAttachment> qmLibraryArchiveAttachment(const QString &packagePath)
{
    // A library's path ends in "/": without cleaning, its name would be empty.
    const QFileInfo package(QDir::cleanPath(packagePath));
    // The empty path is tested by itself because cleaning and resolving it could end at the
    // working folder. This is the case of a form opened without a library.
    if (packagePath.isEmpty() || !package.isDir())
        return std::nullopt;
    const QString name = package.fileName();
    // A new UUID in the name keeps two archives made at the same time from writing to one file.
    const QString zipPath = qmTemporaryFolder() + QLatin1Char('/') + QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".zip");
    // The items are given relative to the folder above the library, so a library at /home/a/Books/
    // is packed as Books/transactions and Books/info.json. Nothing else from the library is named
    // for the archive.
    const QmZipResult zipped = qmZipItems(package.absolutePath(),
        { name + QStringLiteral("/transactions"), name + QStringLiteral("/info.json") }, zipPath);
    if (!zipped.ok) {
        qmLog().warning(QStringLiteral("#support Error creating library zip: %1").arg(zipped.error));
        return std::nullopt;
    }
    QFile file(zipPath);
    if (!file.open(QIODevice::ReadOnly)) {
        qmLog().warning(QStringLiteral("#support Error creating library zip: %1").arg(file.errorString()));
        return std::nullopt;
    }
    // The attachment is built from the bytes and not from the file, which is why the temporary
    // archive can be removed before it is made.
    const QByteArray data = file.readAll();
    file.close();
    QFile::remove(zipPath);
    return SupportAttachment::make(QStringLiteral("library.zip"), data, QStringLiteral("application/zip"));
}

// The keys are the labels under which each fact goes into the form's metadata. The links and the
// library's entry are added only when there is something to show, so a reader of the map must not
// count on them.
QMap<QString, QString> qmSupportInfo(QmDefaults &defaults)
{
    VelManager &manager = VelManager::sharedManager();
    QMap<QString, QString> info = SupportFormPresenter::systemInfo(defaults, manager.userID());
    const QString reports = manager.userReportsURL();
    if (!reports.isEmpty())
        info.insert(QStringLiteral("App Sentry User URL"), reports);
    // Trimmed first, so that a setting of blanks counts as not set and no link is built from it.
    const QString dashboard = defaults.stringValue(kAnalyticsDashboardURL).trimmed();
    if (!dashboard.isEmpty())
        info.insert(QStringLiteral("App Plausible Updates"),
            dashboard + QStringLiteral("?props=%7B%22aid%22%3A%22") + manager.userID() + QStringLiteral("%22%7D"));
    // Taken from the library that is open now; the form does not follow a later change.
    if (const auto library = currentLibrary())
        info.insert(QStringLiteral("Library"), library->libraryInfo());
    return info;
}

SupportFormConfig qmSupportFormConfig(QmSupportVariant variant, QmDefaults &defaults, bool beta)
{
    SupportFormConfig config;
    config.endpointURL = SupportFormPresenter::defaultEndpoint(defaults);
    config.project = QStringLiteral("Belvora");
    config.metadata = qmSupportInfo(defaults);
    config.category = variant == QmSupportVariant::afterCrash ? QStringLiteral("crash") : QStringLiteral("support");
    if (variant == QmSupportVariant::afterCrash)
        config.messageHint = qmLocalized(QStringLiteral("support.feedbackError"));
    // A general form carries neither logs nor preferences, one after a crash carries the logs, and
    // withLogs carries both.
    const bool logs = variant != QmSupportVariant::general;
    const bool preferences = variant == QmSupportVariant::withLogs;
    const auto file = QmFileLogHandler::shared();
    config.preAttachments = SupportFormPresenter::preAttachments(logs, preferences, qmExtensionLogAttachments(), beta,
        SupportFormPresenter::logAttachments(file->currentFilePath(), file->previousFilePath()),
        SupportFormPresenter::preferencesAttachment(defaults));

    // Taken and emptied in one step, so the files are offered in this form only and the next one
    // starts without them. Each call does this, so building a configuration that is not shown
    // would lose them.
    const QStringList documents = std::exchange(pendingDocuments(), {});
    if (!documents.isEmpty()) {
        SupportAttachmentAction action;
        action.title = qmLocalized(QStringLiteral("support.form.attachDocuments"));
        action.icon = QStringLiteral("doc.on.doc");
        // The provider keeps its own copy of the paths and reads the files only when it is called,
        // not while the form is being put together.
        action.provider = [documents] { return qmSupportAttachments(documents); };
        config.attachmentActions.append(action);
    }
    const auto library = currentLibrary();
    // The path is noted now, so the action still means this library if another one is opened while
    // the form is up. Only the path is captured, which lets the library close.
    const QString package = library ? library->fileURL().toLocalFile() : QString();
    SupportAttachmentAction archive;
    archive.title = qmLocalized(QStringLiteral("support.form.attachLibrary"));
    archive.icon = QStringLiteral("archivebox");
    // Without a library, or when packing fails, this gives an empty list; the reason for a failure
    // is in the log. The action is offered in either case.
    archive.provider = [package]() -> QList<SupportAttachment> {
        if (std::optional<SupportAttachment> zip = qmLibraryArchiveAttachment(package))
            return { *zip };
        return {};
    };
    config.attachmentActions.append(archive);
    return config;
}

// A request decides for itself what is attached, and the variant is then ignored. The pointer is
// read only during this call, so the caller may pass the address of something short-lived.
void qmShowSupportForm(QmSupportVariant variant, const ZESupportRequest *request)
{
    QmDefaults &defaults = QmDefaults::standard();
    const bool beta = SupportFormPresenter::isBeta(defaults, appShortVersion());
    SupportFormConfig config;
    if (request) {
        config = qmSupportFormConfig(QmSupportVariant::general, defaults, beta);
        const auto file = QmFileLogHandler::shared();
        // Replaces the attachments that the general configuration came with: the request chooses
        // logs and preferences separately, which no variant can express in full, such as
        // preferences without logs.
        config.preAttachments = SupportFormPresenter::preAttachments(request->includeLogs, request->includePreferences,
            qmExtensionLogAttachments(), beta,
            SupportFormPresenter::logAttachments(file->currentFilePath(), file->previousFilePath()),
            SupportFormPresenter::preferencesAttachment(defaults));
        config.initialBody = request->initialBody;
        config.threadId = request->threadId;
    } else {
        config = qmSupportFormConfig(variant, defaults, beta);
    }
    presenter().present(config);
}

namespace
{
// Null until qmConnectSupportActions has run, and again once the delegate has deleted the checker
// with its other children.
QPointer<QmUpdateChecker> &updateChecker()
{
    static QPointer<QmUpdateChecker> checker;
    return checker;
}
} // namespace

void qmCheckForUpdates(bool beta)
{
    // A request made too early or during shutdown is dropped without a message.
    if (updateChecker())
        updateChecker()->check(beta);
}

void qmConnectSupportActions(ZEAppDelegate &delegate)
{
    // A child of the delegate, which also ends its timers and connections, since these use the
    // checker as parent or context.
    auto *checker = new QmUpdateChecker(QmDefaults::standard(), &delegate);
    updateChecker() = checker;
    checker->askConsent = [] {
        QMessageBox box(QMessageBox::Question, qmLocalized(QStringLiteral("update.consent.title")),
            qmLocalized(QStringLiteral("update.consent.text")));
        QPushButton *yes = box.addButton(qmLocalized(QStringLiteral("update.consent.yes")), QMessageBox::AcceptRole);
        QPushButton *no = box.addButton(qmLocalized(QStringLiteral("update.consent.no")), QMessageBox::RejectRole);
        // No is the default button, so pressing Enter does not give consent.
        box.setDefaultButton(no);
        box.exec();
        // Only a click on the yes button is consent; closing the box in another way counts as no.
        return box.clickedButton() == yes;
    };
    checker->showAnswer = [](const QString &message) {
        QMessageBox::information(nullptr, qmLocalized(QStringLiteral("app.menu.checkUpdates")), message);
    };
    // The notifications belong to the delegate, which also owns the checker that keeps this
    // pointer in its callback.
    QmDesktopNotifications *notifications = &delegate.notifications();
    checker->announce = [notifications](const QmAppcastItem &item, bool userInitiated) {
        const QString title = qmLocalizedFormat(QStringLiteral("update.available.title"), { item.shortVersion });
        const QString text = qmLocalizedFormat(QStringLiteral("update.available.text"), { appShortVersion() });
        // Someone who asked for the check gets a dialog at once. A check in the background posts a
        // notification instead, so it does not interrupt the work with a modal box.
        if (userInitiated) {
            QMessageBox box(QMessageBox::Information, title, title);
            box.setInformativeText(text);
            // Without a valid link there is no button to open it, and the pointer stays null; the
            // test after exec relies on that.
            QPushButton *notes = item.link.isValid()
                ? box.addButton(qmLocalized(QStringLiteral("update.available.open")), QMessageBox::ActionRole)
                : nullptr;
            box.addButton(QMessageBox::Ok);
            box.exec();
            if (notes && box.clickedButton() == notes)
                openURL(item.link.toString());
            return;
        }
        QmDesktopNotifications::Notification notice;
        notice.title = title;
        notice.body = text + (item.link.isValid() ? QStringLiteral("\n") + item.link.toString() : QString());
        // The link travels with the notification, because the handler below learns of a click only
        // through this map.
        notice.userInfo.insert(QStringLiteral("updateLink"), item.link.toString());
        notifications->post(notice);
    };
    QObject::connect(notifications, &QmDesktopNotifications::actionInvoked, checker,
        [](const QString &, const QVariantMap &userInfo) {
            // The signal is not limited to update notices. One without this key gives an empty
            // text and is left to other handlers.
            const QString link = userInfo.value(QStringLiteral("updateLink")).toString();
            if (!link.isEmpty())
                openURL(link);
        });
    // Checked a minute after the start and then hourly; a check runs at most once a day.
    auto *timer = new QTimer(checker);
    timer->setInterval(60 * 60 * 1000);
    QObject::connect(timer, &QTimer::timeout, checker, [checker] { checker->checkInBackgroundIfDue(); });
    timer->start();
    // The repeating timer fires for the first time after a full hour, so a program that is closed
    // sooner would not check without this separate shot.
    QTimer::singleShot(60 * 1000, checker, [checker] { checker->checkInBackgroundIfDue(); });

    // The form is set up within the call, so passing the address of the request is enough.
    delegate.urlSchemes().presentSupportForm = [](const ZESupportRequest &request) {
        qmShowSupportForm(QmSupportVariant::general, &request);
    };
    qmSetSupportFormAfterCrash([] { qmShowSupportForm(QmSupportVariant::afterCrash); });
}
