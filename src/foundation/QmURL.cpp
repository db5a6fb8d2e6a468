/*
 * Hands links and files to the desktop, finds and compares content types, reports the
 * application's name and versions, and starts other programs. A content type is sought among the
 * program's own file names first and then in the MIME database, with the generic type as the
 * answer when nothing is known. qmConforms() passes that result to qmTypeConforms(), which tries
 * the own types before it translates platform identifiers and walks the MIME inheritance.
 * Processes are created and reported on the main thread, whichever thread asks for them.
 */
#include "foundation/QmURL.h"

#include "foundation/QmTypeIdentifiers.h"

#include "foundation/AppInfo.h"
#include "foundation/QmLogger.h"
#include "foundation/QmOperationQueue.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHash>
#include <QMimeDatabase>
#include <QProcess>

// Later items override earlier ones, and an item without "=" takes its key out again:
// "a=1&b=2&a=3&b" leaves only a with "3".
QMap<QString, QString> qmQueryParameters(const QUrl &url)
{
    QMap<QString, QString> result;
    if (!url.hasQuery())
        return result;
    // The query is split while still encoded and decoded piece by piece, so "a=x%26y" gives "x&y"
    // for a; decoding first would turn the %26 into a separator. A "+" stays a plus sign.
    const QString query = url.query(QUrl::FullyEncoded);
    for (const QString &item : query.split(QLatin1Char('&'), Qt::SkipEmptyParts)) {
        // The first "=" divides key from value, so "a=b=c" gives "b=c" for a.
        const int equals = item.indexOf(QLatin1Char('='));
        if (equals < 0) {
            result.remove(QUrl::fromPercentEncoding(item.toUtf8()));
            continue;
        }
        result.insert(QUrl::fromPercentEncoding(item.left(equals).toUtf8()),
            QUrl::fromPercentEncoding(item.mid(equals + 1).toUtf8()));
    }
    return result;
}

// A list of permitted schemes: whatever is not named here, such as "file", is refused. Local files
// go through qmOpenLocalFile() instead.
bool qmIsOpenableExternalURL(const QUrl &url)
{
    if (!url.isValid())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        return !url.host().isEmpty();
    // A mailto link may carry its recipients in the query alone, which leaves the path empty.
    if (scheme == QLatin1String("mailto"))
        return !url.path().isEmpty() || url.hasQuery();
    return false;
}

bool openURL(const QString &text)
{
    if (text.trimmed().isEmpty())
        return false;
    // Strict mode rejects malformed text where the tolerant default would try to repair it. Text
    // without a scheme can still be valid as a relative URL; it is refused below, with an empty
    // scheme in the log.
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    if (!url.isValid())
        return false;
    if (!qmIsOpenableExternalURL(url)) {
        qmLog().warning(QStringLiteral("#url refused to open a link with scheme \"%1\"").arg(url.scheme()));
        return false;
    }
    // True means that the desktop accepted the request; the program it starts may still fail to
    // show the page.
    return QDesktopServices::openUrl(url);
}

bool qmOpenLocalFile(const QString &path)
{
    if (path.isEmpty() || !QFileInfo::exists(path))
        return false;
    // The path is made absolute because a file URL cannot depend on this program's working
    // directory.
    return QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()));
}

// ---- Content types -----------------------------------------------------------------------------

QString qmGenericDataType()
{
    return QStringLiteral("application/octet-stream");
}

namespace
{

QString nameOrGeneric(const QMimeType &type)
{
    if (!type.isValid() || type.isDefault())
        return qmGenericDataType();
    return type.name();
}

// Platform type identifiers that stored data, pasteboards and scripts may still name.
const QHash<QString, QString> &identifierTable()
{
    static const QHash<QString, QString> table = {
        { QStringLiteral("public.data"), QStringLiteral("application/octet-stream") },
        { QStringLiteral("public.item"), QStringLiteral("application/octet-stream") },
        { QStringLiteral("public.content"), QStringLiteral("application/octet-stream") },
        { QStringLiteral("public.folder"), QStringLiteral("inode/directory") },
        { QStringLiteral("public.directory"), QStringLiteral("inode/directory") },
        { QStringLiteral("com.adobe.pdf"), QStringLiteral("application/pdf") },
        { QStringLiteral("public.image"), QStringLiteral("image/*") },
        { QStringLiteral("public.jpeg"), QStringLiteral("image/jpeg") },
        { QStringLiteral("public.png"), QStringLiteral("image/png") },
        { QStringLiteral("public.tiff"), QStringLiteral("image/tiff") },
        { QStringLiteral("public.heic"), QStringLiteral("image/heic") },
        { QStringLiteral("public.heif"), QStringLiteral("image/heif") },
        { QStringLiteral("com.compuserve.gif"), QStringLiteral("image/gif") },
        { QStringLiteral("org.webmproject.webp"), QStringLiteral("image/webp") },
        { QStringLiteral("public.svg-image"), QStringLiteral("image/svg+xml") },
        { QStringLiteral("com.microsoft.bmp"), QStringLiteral("image/bmp") },
        { QStringLiteral("public.text"), QStringLiteral("text/*") },
        { QStringLiteral("public.plain-text"), QStringLiteral("text/plain") },
        { QStringLiteral("public.utf8-plain-text"), QStringLiteral("text/plain") },
        { QStringLiteral("public.html"), QStringLiteral("text/html") },
        { QStringLiteral("public.xml"), QStringLiteral("application/xml") },
        { QStringLiteral("public.json"), QStringLiteral("application/json") },
        { QStringLiteral("public.comma-separated-values-text"), QStringLiteral("text/csv") },
        { QStringLiteral("public.rtf"), QStringLiteral("text/rtf") },
        { QStringLiteral("public.vcard"), QStringLiteral("text/vcard") },
        { QStringLiteral("public.url"), QStringLiteral("text/uri-list") },
        { QStringLiteral("public.file-url"), QStringLiteral("text/uri-list") },
        { QStringLiteral("public.zip-archive"), QStringLiteral("application/zip") },
        { QStringLiteral("public.email-message"), QStringLiteral("message/rfc822") },
        { QStringLiteral("com.apple.mail.email"), QStringLiteral("message/rfc822") },
        { QStringLiteral("org.openxmlformats.spreadsheetml.sheet"),
            QStringLiteral("application/vnd.openxmlformats-officedocument.spreadsheetml.sheet") },
        { QStringLiteral("org.openxmlformats.wordprocessingml.document"),
            QStringLiteral("application/vnd.openxmlformats-officedocument.wordprocessingml.document") },
        { QStringLiteral("com.microsoft.excel.xls"), QStringLiteral("application/vnd.ms-excel") },
        { QStringLiteral("com.microsoft.word.doc"), QStringLiteral("application/msword") },
    };
    return table;
}

bool isPattern(const QString &type)
{
    return type.endsWith(QLatin1String("/*"));
}

} // namespace

// The own names have to be tested before the folder check: a library package is a folder on disk
// and would otherwise come back as "inode/directory". That first test looks at the name alone, so
// the path need not exist for it.
QString qmContentType(const QString &path)
{
    if (path.isEmpty())
        return qmGenericDataType();
    // Our own types are in no system MIME database unless the program is installed.
    if (const QString own = qmOwnContentTypeForPath(path); !own.isEmpty())
        return own;
    static const QMimeDatabase database;
    // A folder is a folder whatever its name says.
    if (QFileInfo(path).isDir())
        return QStringLiteral("inode/directory");
    // The default mode may read the file's content when the name does not settle the type.
    return nameOrGeneric(database.mimeTypeForFile(path, QMimeDatabase::MatchDefault));
}

QString qmContentType(const QUrl &fileUrl)
{
    // A remote address is not fetched; it counts as generic data.
    return fileUrl.isLocalFile() ? qmContentType(fileUrl.toLocalFile()) : qmGenericDataType();
}

QString qmContentTypeForData(const QByteArray &data)
{
    const QMimeDatabase database;
    return nameOrGeneric(database.mimeTypeForData(data));
}

QString qmContentTypeForFileName(const QString &fileName)
{
    if (const QString own = qmOwnContentTypeForPath(fileName); !own.isEmpty())
        return own;
    const QMimeDatabase database;
    // Matching by extension needs no existing file, so this suits names whose data is not on disk.
    return nameOrGeneric(database.mimeTypeForFile(fileName, QMimeDatabase::MatchExtension));
}

bool qmTypeConforms(const QString &type, const QString &to)
{
    if (to.isEmpty() || type.isEmpty())
        return false;
    // Own types come first because the MIME database may not know them. False is no final answer
    // here, and the general rules below go on.
    if (qmOwnTypeConforms(type, to))
        return true;
    const QString target = qmMimeTypeForTypeIdentifier(to);
    // Everything is data: with this target, even a type that the database does not know conforms.
    if (target == qmGenericDataType())
        return true;
    const QMimeDatabase database;
    const QMimeType mime = database.mimeTypeForName(qmMimeTypeForTypeIdentifier(type));
    // The database's canonical name replaces an alias, so the comparisons below see one spelling.
    // An unknown type keeps the text it came with.
    const QString name = mime.isValid() ? mime.name() : type;
    if (isPattern(target)) {
        const QString family = target.left(target.size() - 1); // "image/"
        if (name.startsWith(family))
            return true;
        if (!mime.isValid())
            return false;
        const QStringList ancestors = mime.allAncestors();
        return std::any_of(
            ancestors.begin(), ancestors.end(), [&](const QString &a) { return a.startsWith(family); });
    }
    if (name == target || (mime.isValid() && (mime.inherits(target) || mime.aliases().contains(target))))
        return true;
    // The target may itself be an alias, so the inheritance is asked once more with its canonical
    // name.
    const QMimeType targetMime = database.mimeTypeForName(target);
    return targetMime.isValid() && mime.isValid() && mime.inherits(targetMime.name());
}

bool qmConforms(const QString &path, const QList<std::optional<QString>> &types)
{
    // The type is found once for the whole list, as this may read the file. Entries without a
    // value are skipped, and an empty list gives false.
    const QString type = qmContentType(path);
    for (const auto &entry : types) {
        if (entry && qmTypeConforms(type, *entry))
            return true;
    }
    return false;
}

bool qmConforms(const QUrl &fileUrl, const QList<std::optional<QString>> &types)
{
    const QString type = qmContentType(fileUrl);
    for (const auto &entry : types) {
        if (entry && qmTypeConforms(type, *entry))
            return true;
    }
    return false;
}

QString qmMimeTypeForTypeIdentifier(const QString &identifier)
{
    // The slash tells a MIME type from an identifier; such a text is returned unchanged and not
    // checked against the database.
    if (identifier.contains(QLatin1Char('/')))
        return identifier;
    return identifierTable().value(identifier, qmGenericDataType());
}

QString qmTypeIdentifierForMimeType(const QString &mimeType)
{
    static const QHash<QString, QString> reverse = [] {
        QHash<QString, QString> map;
        const auto &table = identifierTable();
        // The more specific identifiers win where several share a MIME type.
        for (auto it = table.begin(); it != table.end(); ++it) {
            // QHash has no fixed iteration order, so the alphabetically smallest identifier is
            // kept to give the same result in each run.
            if (!map.contains(it.value()) || it.key() < map.value(it.value()))
                map.insert(it.value(), it.key());
        }
        // These run after the loop because insert() replaces what the loop chose: for
        // "message/rfc822" it would have kept "com.apple.mail.email", which sorts before
        // "public.email-message".
        map.insert(QStringLiteral("application/octet-stream"), QStringLiteral("public.data"));
        map.insert(QStringLiteral("text/plain"), QStringLiteral("public.plain-text"));
        map.insert(QStringLiteral("inode/directory"), QStringLiteral("public.folder"));
        map.insert(QStringLiteral("text/uri-list"), QStringLiteral("public.url"));
        map.insert(QStringLiteral("message/rfc822"), QStringLiteral("public.email-message"));
        return map;
    }();
    // A MIME type without an identifier is returned as it came, so the result can be either kind
    // of text.
    return reverse.value(mimeType, mimeType);
}

QString qmPreferredExtensionForMimeType(const QString &mimeType)
{
    const QMimeDatabase database;
    const QMimeType mime = database.mimeTypeForName(mimeType);
    // The suffix comes without a dot, and is empty when the type is unknown or has none.
    return mime.isValid() ? mime.preferredSuffix() : QString();
}

// ---- Application -------------------------------------------------------------------------------

QString qmBundleIdentifier()
{
    return QString::fromLatin1(foundation::kApplicationId);
}

QString appName()
{
    const QString name = foundation::applicationName();
    return name.isEmpty() ? QStringLiteral("App") : name;
}

QString appShortVersion()
{
    const QString version = foundation::applicationVersion();
    return version.isEmpty() ? QStringLiteral("0.0") : version;
}

// The number is fixed when the program is built; without the macro the answer is "0".
QString appBuildVersion()
{
    // The build number the logs and exports carry too.
#ifdef BELVORA_BUILD_NUMBER
    return QString::number(BELVORA_BUILD_NUMBER);
#else
    return QStringLiteral("0");
#endif
}

// ---- Processes ---------------------------------------------------------------------------------

void qmLaunchProcess(
    const QString &executablePath, const QStringList &arguments, std::function<void(int status)> completion)
{
    // A refusal is reported like a failed start, as -1 and on the main thread, so the completion
    // need not care which path led to it.
    auto fail = [completion](const QString &why) {
        qmLog().error(why);
        if (completion)
            qmRunOnMainThread([completion] { completion(-1); });
    };
    // QProcess would search for a bare name in PATH; an absolute path leaves no doubt about which
    // program runs.
    if (!QFileInfo(executablePath).isAbsolute()) {
        fail(QStringLiteral("#process refused to start a program by relative path: %1").arg(executablePath));
        return;
    }
    // QProcess belongs to the thread that made it and reports through its event loop, so it lives
    // on the GUI thread.
    qmRunOnMainThread([executablePath, arguments, completion] {
        // The application object as parent bounds the lifetime: a process object that has not been
        // deleted earlier goes with it.
        auto *process = new QProcess(QCoreApplication::instance());
        // Both signal handlers hold a copy of report, so the flag is shared through a pointer; a
        // bool captured by value would be separate in each copy and the completion could run
        // twice.
        auto reported = std::make_shared<bool>(false);
        auto report = [process, completion, reported](int status) {
            if (*reported)
                return;
            *reported = true;
            // Deletion is deferred because this runs inside a signal of the same object.
            process->deleteLater();
            if (completion)
                completion(status);
        };
        QObject::connect(process, &QProcess::finished, process,
            [process, report](int exitCode, QProcess::ExitStatus exitStatus) {
                if (exitStatus == QProcess::CrashExit)
                    qmLog().warning(QStringLiteral("#process %1 crashed").arg(process->program()));
                // The exit code has meaning only after a normal end: a program that exits with 3
                // reports 3, a crashed one -1.
                report(exitStatus == QProcess::NormalExit ? exitCode : -1);
            });
        QObject::connect(
            process, &QProcess::errorOccurred, process, [process, report](QProcess::ProcessError error) {
                // A program that fails to start sends no finished(), so it is reported here. A
                // crash raises this signal too, but finished() follows and reports it.
                if (error == QProcess::FailedToStart) {
                    qmLog().error(QStringLiteral("#process cannot start %1: %2")
                                      .arg(process->program(), process->errorString()));
                    report(-1);
                }
            });
        process->setProgram(executablePath);
        process->setArguments(arguments);
        // The program's output goes straight to the application's own output channels, so none of
        // it can be read from the process object.
        process->setProcessChannelMode(QProcess::ForwardedChannels);
        // Started only after both signals are connected, since a failure may be signalled during
        // start() itself.
        process->start();
        // The program gets an empty standard input, never the application's.
        process->closeWriteChannel();
    });
}

// ---- Values ------------------------------------------------------------------------------------

QVariant unwrapOptionalAny(const QVariant &value)
{
    // An invalid variant becomes a valid one that holds nullptr, so callers can tell "no value" by
    // its type.
    if (!value.isValid())
        return QVariant::fromValue(nullptr);
    // Nested variants are opened level by level: one that holds a variant with 5 gives 5, and one
    // that holds an invalid variant ends in the nullptr case above.
    if (value.metaType() == QMetaType::fromType<QVariant>())
        return unwrapOptionalAny(value.value<QVariant>());
    // Only validity is tested, so a null QString comes back as it is.
    return value;
}
