/*
 * Runs the tool from the command line to the exit status. It looks for --post first, since that
 * decides which application object is made, then sets the names, installs the log sink and parses
 * the options. Without --post the dialog may change the items and the note, or end the run. The
 * remaining items are then sorted into slots, written as a package and handed to the application,
 * whose answer becomes the exit status.
 */
#include "share/ShareMain.h"

#include "foundation/AppInfo.h"
#include "foundation/QmLogger.h"
#include "share/QmLog.h"
#include "share/ShareDialog.h"
#include "share/ShareItems.h"
#include "share/SharePackage.h"
#include "share/ShareTranslator.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QIcon>
#include <QTimer>

#include <cstdio>
#include <memory>

int qmShareMain(int argc, char **argv, const std::function<void(ShareDialog &)> &onShown)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    // Searched for in the raw arguments because QCommandLineParser::process() needs an application
    // object, and the kind of that object depends on this answer.
    const bool post = arguments.contains(QStringLiteral("--post"));
    // Qt sees only the program's name: the options are the tool's.
    int qtArgc = argc > 0 ? 1 : 0;
    // Posting needs no display: the window is only made when it is shown.
    std::unique_ptr<QCoreApplication> app
        = post ? std::make_unique<QCoreApplication>(qtArgc, argv) : std::make_unique<QApplication>(qtArgc, argv);
    // Must precede the creation of the QmLog below, which takes the first word of this name for
    // its folder.
    QCoreApplication::setApplicationName(QStringLiteral("belvora-share"));
    QCoreApplication::setApplicationVersion(foundation::applicationVersion());
    if (!post) {
        // The GUI set-up is limited to the window run: with --post only a QCoreApplication exists.
        QGuiApplication::setDesktopFileName(QString::fromLatin1(foundation::kApplicationId) + QStringLiteral(".Share"));
        QIcon icon;
        for (const QString &file : foundation::applicationIconFiles())
            icon.addFile(file);
        QGuiApplication::setWindowIcon(icon);
        ShareTranslator::install();
    }
    qmSetApplicationLogSink(std::make_shared<QmLog>());

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Sends PDFs, images, mail messages and web links to Belvora."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption note(QStringLiteral("note"), QStringLiteral("A note for the import."), QStringLiteral("text"));
    const QCommandLineOption title(QStringLiteral("title"), QStringLiteral("The items' title."), QStringLiteral("text"));
    const QCommandLineOption url(QStringLiteral("url"), QStringLiteral("The items' source link."), QStringLiteral("link"));
    const QCommandLineOption postNow(QStringLiteral("post"), QStringLiteral("Send at once, without the window."));
    parser.addOptions({note, title, url, postNow});
    parser.addPositionalArgument(QStringLiteral("items"), QStringLiteral("Files and web links."), QStringLiteral("FILE|URL..."));
    // Ends the process itself for --help, --version or an option it does not know, so nothing
    // below runs in those cases.
    parser.process(arguments);

    QStringList items = parser.positionalArguments();
    std::optional<QString> noteText = parser.isSet(note) ? std::optional<QString>(parser.value(note)) : std::nullopt;
    if (!post) {
        ShareDialog dialog(items);
        if (noteText)
            dialog.setNote(*noteText);
        // A zero timer fires once the event loop of exec() runs, and exec() shows the dialog
        // before that. The references captured here stay valid because both objects outlive
        // exec().
        if (onShown)
            QTimer::singleShot(0, &dialog, [&dialog, &onShown] { onShown(dialog); });
        if (dialog.exec() != QDialog::Accepted) {
            qmLog().info(QStringLiteral("ShareExtension: cancelled"));
            return 1;
        }
        // Replaces the command line's items with the dialog's list, which began with them and also
        // holds whatever was dropped.
        items = dialog.items();
        if (const auto typed = dialog.note())
            noteText = typed;
    }
    // Said, not only logged: a post from a script or file manager shows no window.
    for (const QString &item : std::as_const(items))
        if (classifyShareArgument(item).kind == ShareItem::Kind::ignored) {
            // Ignored items do not stop the run; they are reported here, and makeShareSlots()
            // leaves them out when it classifies the list again.
            qmLog().warning(QStringLiteral("ShareExtension: not sent: ") + item);
            std::fprintf(stderr, "belvora-share: not sent: %s (not a PDF, image, mail, e-invoice or web link)\n",
                qPrintable(item));
        }
    const auto slots = makeShareSlots(items, parser.isSet(url) ? std::optional<QString>(parser.value(url)) : std::nullopt,
        parser.isSet(title) ? std::optional<QString>(parser.value(title)) : std::nullopt);
    const auto package = qmWriteShare(slots, noteText);
    if (!package)
        return 3;
    // Both successes give 0: a running application that answered, and one that was started just
    // now.
    switch (qmOpenShareInApp(*package)) {
    case ShareOpenResult::opened:
    case ShareOpenResult::started:
        return 0;
    case ShareOpenResult::appNotFound:
        return 2;
    case ShareOpenResult::failed:
        break;
    }
    return 3;
}
