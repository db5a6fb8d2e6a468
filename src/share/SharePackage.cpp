/*
 * Writes a share as a package folder and hands that folder to the application. qmWriteShare() runs
 * the first half in a fixed order: create the folders, copy each slot's file under a new name,
 * then write the manifest, which needs those names. A map from slot key to stored name links the
 * copying to the manifest. qmOpenShareInApp() is the second half: it asks the application over
 * D-Bus and, without a reply, starts a program with the folder as its argument.
 */
#include "share/SharePackage.h"

#include "foundation/AppInfo.h"
#include "foundation/QmJSONPretty.h"
#include "foundation/QmLogger.h"
#include "foundation/QmUID.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// Prefers the session's runtime folder and otherwise creates a folder of the application's own in
// the user's cache. An empty result means that neither can be used.
QString baseParentFolder()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QFileInfo(runtime).isDir())
        return runtime;
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (cache.isEmpty())
        return {};
    const QString folder = cache + QLatin1Char('/') + QString::fromLatin1(foundation::kApplicationId);
    return QDir().mkpath(folder) ? folder : QString();
}

// Copies in the kernel where the file system can; read and write where it cannot.
bool copyFile(const QString &from, const QString &to, QString *error)
{
    const int in = ::open(QFile::encodeName(from).constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    // O_EXCL makes an existing target an error, so a copy never overwrites a file. Mode 0600 keeps
    // the copy readable by its owner alone.
    const int out = ::open(QFile::encodeName(to).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    // The error text is taken before close(), which could change errno.
    if (out < 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        ::close(in);
        return false;
    }
    bool ok = true;
    bool kernel = true;
    char buffer[1 << 16];
    while (true) {
        ssize_t n = 0;
        if (kernel) {
            // The null offsets make the call use and advance the positions of both descriptors. If
            // the loop changes to read and write halfway, it goes on where the kernel copy
            // stopped. One call moves at most 1 GiB, so larger files take several rounds.
            n = ::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
            // These errors mean that the kernel cannot copy between these two files, not that the
            // copy has failed, so the loop starts again with the plain method.
            if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
                kernel = false;
                continue;
            }
        } else {
            n = ::read(in, buffer, sizeof buffer);
            // write() may take fewer bytes than it was offered. If it takes 4096 of 65536, done
            // becomes 4096 and the next call offers the other 61440.
            for (ssize_t done = 0; n > 0 && done < n;) {
                const ssize_t w = ::write(out, buffer + done, size_t(n - done));
                if (w < 0) {
                    n = -1;
                    break;
                }
                done += w;
            }
        }
        // Zero bytes mean the end of the source in both methods.
        if (n == 0)
            break;
        if (n < 0 && errno != EINTR) {
            *error = QString::fromLocal8Bit(std::strerror(errno));
            ok = false;
            break;
        }
    }
    // No fsync: the application reads the package right away, and the shared file itself stays.
    if (::close(out) != 0 && ok) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        // Some file systems report a failed write only at close(), so its result counts as part of
        // the copy. The test of ok keeps an earlier error text from being replaced.
        ok = false;
    }
    ::close(in);
    // A partial copy is removed, so a file left under this name is a complete one.
    if (!ok)
        ::unlink(QFile::encodeName(to).constData());
    return ok;
}

} // namespace

std::optional<SharePackage> qmCreateSharePackage(const QString &baseParent)
{
    const QString parent = baseParent.isEmpty() ? baseParentFolder() : baseParent;
    QByteArray base = QFile::encodeName(parent + QStringLiteral("/belvora-share-XXXXXX"));
    // mkdtemp() replaces the six X characters inside base, which then holds the real folder name;
    // hence the writable data(). The empty parent is tested first, as the template would otherwise
    // point into the root folder.
    if (parent.isEmpty() || !::mkdtemp(base.data())) {
        qmLog().warning(QStringLiteral("ShareExtension: failed to create package directory"));
        return std::nullopt;
    }
    SharePackage package;
    package.folder = QFile::decodeName(base) + QLatin1Char('/') + qmUUID() + QStringLiteral(".belvora-package");
    package.files = package.folder + QStringLiteral("/Files");
    // The order matters: mkdir() makes one level at a time, and Files lies inside the package
    // folder.
    for (const QString &folder : {package.folder, package.files}) {
        if (::mkdir(QFile::encodeName(folder).constData(), 0700) != 0) {
            qmLog().warning(QStringLiteral("ShareExtension: failed to create directories: ")
                + QString::fromLocal8Bit(std::strerror(errno)));
            return std::nullopt;
        }
    }
    qmLog().info(QStringLiteral("ShareExtension: package=") + QFileInfo(package.folder).fileName());
    return package;
}

std::optional<QString> qmStoreShareFile(const SharePackage &package, const ShareSlot &slot)
{
    // A new uid as the name keeps two shared files with the same name apart. The readable name
    // travels in the manifest instead.
    const QString name = slot.fileExtension.isEmpty() ? qmUUID() : qmUUID() + QLatin1Char('.') + slot.fileExtension;
    QString error;
    if (!copyFile(slot.sourcePath, package.files + QLatin1Char('/') + name, &error)) {
        qmLog().error(QStringLiteral("ShareExtension: copy failed for slot %1: %2").arg(slot.key, error));
        return std::nullopt;
    }
    qmLog().info(QStringLiteral("ShareExtension: stored ") + name);
    return name;
}

bool qmWriteShareManifest(const SharePackage &package, const std::vector<ShareSlot> &slots,
    const std::map<QString, QString> &storedFiles, const std::optional<QString> &note)
{
    QVariantList files;
    for (const ShareSlot &slot : slots) {
        const auto stored = storedFiles.find(slot.key);
        // A slot without a stored name is one whose copy failed. Leaving it out keeps the manifest
        // from naming a file that is not there.
        if (stored == storedFiles.end())
            continue;
        QVariantMap entry{{QStringLiteral("filename"), stored->second}};
        // The optional keys are written only when they have a value. For "invoice.pdf" without
        // link or title, the entry holds just the stored filename and the name "invoice".
        if (slot.suggestedName)
            entry.insert(QStringLiteral("name"), *slot.suggestedName);
        if (slot.url)
            entry.insert(QStringLiteral("url"), *slot.url);
        if (slot.title)
            entry.insert(QStringLiteral("title"), *slot.title);
        files.append(entry);
    }
    // Both keys are present in every manifest: the note is an empty string when there is none, and
    // files may be an empty list.
    const QVariantMap manifest{{QStringLiteral("note"), note.value_or(QString())}, {QStringLiteral("files"), files}};
    const QByteArray bytes = qmJSONPrettyString(manifest);
    qmLog().info(QStringLiteral("ShareExtension manifest: ") + QString::fromUtf8(bytes));
    QFile file(package.folder + QStringLiteral("/Info.json"));
    // NewOnly refuses to replace an existing manifest. flush() is part of the test because write()
    // may only have filled Qt's buffer, and a full disk would show up here.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly) || file.write(bytes) != bytes.size() || !file.flush()) {
        qmLog().error(QStringLiteral("ShareExtension: manifest not written: ") + file.errorString());
        return false;
    }
    return true;
}

std::optional<SharePackage> qmWriteShare(
    const std::vector<ShareSlot> &slots, const std::optional<QString> &note, const QString &baseParent)
{
    auto package = qmCreateSharePackage(baseParent);
    if (!package)
        return std::nullopt;
    qmLog().info(QStringLiteral("ShareExtension: %1 slot(s)").arg(slots.size()));
    std::map<QString, QString> stored;
    // A failed copy does not end the share: that slot gets no entry in stored, and the others go
    // on.
    for (const ShareSlot &slot : slots)
        if (const auto name = qmStoreShareFile(*package, slot))
            stored.emplace(slot.key, *name);
    (void)qmWriteShareManifest(*package, slots, stored, note);
    return package;
}

QString qmShareApplicationId(const QString &toolId)
{
    // "org.example.App.Share" gives "org.example.App". An id without a dot has no parent and gives
    // an empty string, which makes qmOpenShareInApp() skip D-Bus.
    QStringList parts = toolId.split(QLatin1Char('.'));
    if (parts.size() < 2)
        return {};
    parts.removeLast();
    return parts.join(QLatin1Char('.'));
}

ShareOpenResult qmOpenShareInApp(const SharePackage &package, const ShareOpenOptions &options)
{
    const QString service = options.serviceName.isEmpty()
        ? qmShareApplicationId(QString::fromLatin1(foundation::kApplicationId) + QStringLiteral(".Share"))
        : options.serviceName;
    const QString uri = QUrl::fromLocalFile(package.folder).toString(QUrl::FullyEncoded);
    if (!service.isEmpty()) {
        QDBusConnection bus = options.busAddress.isEmpty()
            ? QDBusConnection::sessionBus()
            : QDBusConnection::connectToBus(options.busAddress, QStringLiteral("belvora-share"));
        if (bus.isConnected()) {
            // The object path follows from the service name: "org.example.App" becomes
            // "/org/example/App". The replacement works on a copy, as service is still needed for
            // the log lines.
            const QString path = QLatin1Char('/') + QString(service).replace(QLatin1Char('.'), QLatin1Char('/'));
            QDBusMessage call = QDBusMessage::createMethodCall(service, path,
                QStringLiteral("org.freedesktop.Application"), QStringLiteral("Open"));
            QVariantMap platform;
            // Handing on the token of the user's click lets the application bring its window to
            // the front where the desktop asks for one.
            const QString token = qEnvironmentVariable("XDG_ACTIVATION_TOKEN");
            if (!token.isEmpty())
                platform.insert(QStringLiteral("activation-token"), token);
            call << QStringList{uri} << platform;
            // Lets the bus start the application if it is installed for activation, so a reply
            // does not mean that it was already running.
            call.setAutoStartService(true);
            // Blocks until the reply arrives or the timeout passes. An error and a timeout are
            // handled alike: both go on to the programs below.
            const QDBusMessage answer = bus.call(call, QDBus::Block, options.timeoutMs);
            // Only the named connection made for a given address is closed; the shared session bus
            // is left alone.
            if (!options.busAddress.isEmpty())
                QDBusConnection::disconnectFromBus(QStringLiteral("belvora-share"));
            if (answer.type() == QDBusMessage::ReplyMessage)
                return ShareOpenResult::opened;
            // Not running and not installed for activation: start the program below.
            qmLog().info(QStringLiteral("ShareExtension: no answer from %1: %2").arg(service, answer.errorName()));
        }
    }
    // Programs given by the caller replace the defaults entirely. The defaults are tried in order:
    // the one beside this tool, then the one on the PATH.
    QStringList programs = options.programs;
    if (programs.isEmpty()) {
        programs.append(QCoreApplication::applicationDirPath() + QStringLiteral("/belvora"));
        const QString onPath = QStandardPaths::findExecutable(QStringLiteral("belvora"));
        if (!onPath.isEmpty())
            programs.append(onPath);
    }
    for (const QString &program : programs) {
        if (!QFileInfo(program).isExecutable())
            continue;
        // Started detached so that the application outlives this tool. It gets the plain folder
        // path here, not the URI used over D-Bus.
        if (QProcess::startDetached(program, {package.folder}))
            return ShareOpenResult::started;
        // The first executable program decides the result: if it does not start, the rest of the
        // list is not tried. Entries that are not executable were merely passed over.
        qmLog().error(QStringLiteral("ShareExtension: open failed: %1 did not start").arg(program));
        return ShareOpenResult::failed;
    }
    qmLog().error(QStringLiteral("ShareExtension: app not found for bundle ID '%1'").arg(service));
    return ShareOpenResult::appNotFound;
}
