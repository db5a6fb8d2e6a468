/*
 * Removes a consumed source file in two stages: the import operation captures path, identity and
 * library, and a timer on the main thread later does the move. In between the file may be replaced
 * or the library closed, so both are checked again when the timer fires. A refused Trash leads to
 * the fallback folder, and failures end in the log or a false result.
 */
#include "import/ZEImportTrash.h"

#include "foundation/QmFiles.h"
#include "foundation/QmLogger.h"
#include "foundation/QmOperationQueue.h"
#include "import/ZEImportOperation.h"
#include "library/ZEBelvoraLibrary.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <sys/stat.h>

namespace
{
std::function<bool(const QString &)> &trashFunction()
{
    static std::function<bool(const QString &)> f;
    return f;
}
} // namespace

std::optional<QmFileIdentity> QmFileIdentity::of(const QString &path)
{
    struct stat st {
    };
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    // Seconds and nanoseconds become one number, so 5 s and 20 ns give 5000000020; two writes
    // within the same second can still be told apart.
    return QmFileIdentity { quint64(st.st_dev), quint64(st.st_ino), qint64(st.st_size),
        qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec };
}

void qmSetMoveToTrashFunction(std::function<bool(const QString &)> function)
{
    trashFunction() = std::move(function);
}

void ZEImportOperation::scheduleTrashOfOriginal()
{
    if (!importSession || !importSession->deleteAfterImport || m_assetOriginal.isEmpty())
        return;
    const QUrl url = qmFileURLNative(m_assetOriginal);
    if (!url.isValid() || !url.isLocalFile())
        return;
    const QString path = url.toLocalFile();
    const std::optional<QmFileIdentity> expected = m_originalIdentity;
    std::weak_ptr<ZEBelvoraLibrary> weak = m_library;
    // The lambdas hold copies and a weak pointer, not this, because the operation may be gone when
    // the timer fires. The timer is started on the main thread since it needs a running event
    // loop.
    qmRunOnMainThread([path, expected, weak] {
        QTimer::singleShot(
            kTrashDelay, [path, expected, weak] { qmMoveFileToTrash(path, expected, weak.lock()); });
    });
}

void qmMoveFileToTrash(const QString &path, const std::optional<QmFileIdentity> &expected,
    const std::shared_ptr<ZEBelvoraLibrary> &library)
{
    // A null library, released during the delay, passes this check and the move goes on.
    if (library && library->isClosingOrClosed()) {
        qmLog().debug(QStringLiteral("#import Skipping trash - library is closing"));
        return;
    }
    // The name alone could now stand for a new file that was never imported.
    const std::optional<QmFileIdentity> now = QmFileIdentity::of(path);
    // A missing file ends here silently, a replaced one with a log entry; without an expected
    // identity nothing is moved.
    if (!now || !expected || !(*now == *expected)) {
        if (now)
            qmLog().info(
                QStringLiteral("#import Not moved to trash, the file was replaced since its import: ")
                + QFileInfo(path).fileName());
        return;
    }
    const auto &custom = trashFunction();
    QFile file(path);
    const bool moved = custom ? custom(path) : file.moveToTrash();
    if (moved) {
        qmLog().debug(QStringLiteral("#import Moved to trash: ") + QFileInfo(path).fileName());
        return;
    }
    qmLog().warning(QStringLiteral("#import Item at URL %1 has not been moved to trash, due to error: %2")
                        .arg(QUrl::fromLocalFile(path).toString(),
                            custom ? QStringLiteral("refused") : file.errorString()));
    qmMoveToFallbackTrashFolder(path);
}

bool qmMoveToFallbackTrashFolder(const QString &path)
{
    if (!qmIsExistingFile(path))
        return false;
    qmLog().info(QStringLiteral("#import Trying to move to trash folder"));
    const QFileInfo info(path);
    // The folder lies in the file's own directory, so /in/a.pdf becomes /in/.BelvoraTrash/a.pdf,
    // normally a plain rename within one file system.
    const QString folder = info.absolutePath() + QStringLiteral("/.BelvoraTrash");
    if (!qmMakeDirectory(folder)) {
        qmLog().warning(QStringLiteral("#import Was not able to create folder ")
            + QUrl::fromLocalFile(folder).toString());
        return false;
    }
    qmLog().info(QStringLiteral("#import Moving to ") + QUrl::fromLocalFile(folder).toString());
    const QString target = folder + QLatin1Char('/') + info.fileName();
    if (QFileInfo::exists(target))
        return false; // never over an earlier file of that name
    return QFile::rename(path, target);
}
