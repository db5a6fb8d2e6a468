#include "import/ZESources.h"

#include "foundation/QmFiles.h"
#include "foundation/QmLogger.h"
#include "foundation/QmNotificationCenter.h"
#include "foundation/QmNotificationNames.h"
#include "foundation/QmWaitClock.h"
#include "foundation/VelKit.h"
#include "import/ZEImport.h"
#include "import/ZEImportFiles.h"
#include "import/ZEImportSession.h"
#include "library/ZEBelvoraLibrary.h"
#include "model/SourceSchema.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QTimer>

#include <algorithm>

namespace
{
std::function<bool()> &observeHook()
{
    static std::function<bool()> hook;
    return hook;
}
std::function<bool(const QString &)> &missingFolderHandler()
{
    static std::function<bool(const QString &)> handler;
    return handler;
}

// Only below the watched folder: a folder the user chose inside a hidden one (~/.local/...) is
// watched like any other.
bool hasHiddenComponent(const QString &path, const QStringList &roots)
{
    QStringView below = path;
    for (const QString &root : roots)
        if (path.startsWith(root) && path.size() > root.size() && path.at(root.size()) == QLatin1Char('/')) {
            below = QStringView(path).mid(root.size() + 1);
            break;
        }
    const auto parts = below.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    return std::any_of(
        parts.begin(), parts.end(), [](QStringView c) { return c.startsWith(QLatin1Char('.')); });
}

// Size and modification time: what tells a file still being written from a settled one.
struct Stamp {
    qint64 size = -1;
    qint64 mtime = 0;
    bool operator==(const Stamp &) const = default;
};
std::optional<Stamp> stampOf(const QString &path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return std::nullopt;
    return Stamp { info.size(), info.lastModified().toMSecsSinceEpoch() };
}

// The folder holds the path by whole components ("/x/Scan" holds "/x/Scan/a" but not "/x/Scan2/a").
bool folderHolds(const QString &folder, const QString &path)
{
    if (folder == QLatin1String("/"))
        return path.startsWith(QLatin1Char('/'));
    return path == folder || (path.startsWith(folder) && path.at(folder.size()) == QLatin1Char('/'));
}
} // namespace

struct ZESources::Batch {
    QStringList paths;
    QHash<QString, std::optional<Stamp>> stamps;
    std::unique_ptr<QmWaitAlarm> alarm;
};

ZESources::ZESources(ZEBelvoraLibrary &library)
    : ZESources(library, Options())
{
}

ZESources::ZESources(ZEBelvoraLibrary &library, Options options)
    : m_shouldObserve(observeHook() ? observeHook()() : true)
    , m_library(library.weak_from_this())
    , m_options(std::move(options))
{
    if (!m_options.clock)
        m_options.clock = QmWaitClock::bootTime();
}

ZESources::~ZESources()
{
    qmLog().debug(QStringLiteral("#deinit"));
    m_batches.clear();
    if (m_folderObserver)
        m_folderObserver->stop();
    m_folderObserver.reset();
}

QString ZESources::displayPath(const QUrl &folder)
{
    const QString raw = folder.toLocalFile();
    const QString p = qmGetNormalizedPath(raw).value_or(raw);
    const QString home = QDir::homePath();
    if (p.startsWith(home))
        return QChar(0x02DC) + p.mid(home.size());
    return p;
}

std::shared_ptr<ZEImportSession> ZESources::makeSourceSession(const SourceSchema &source)
{
    auto session = std::make_shared<ZEImportSession>();
    session->sourceID = source.uid();
    session->deleteAfterImport = source.deleteAfterImport();
    session->isManualMode = false;
    return session;
}

bool ZESources::startAll()
{
    if (m_hasStarted) {
        qmLog().info(QStringLiteral("#source Observed folders already started, skipping"));
        return true;
    }
    const auto library = m_library.lock();
    if (!library || library->libraryState() != LibraryState::ready) {
        qmLog().warning(QStringLiteral("#source Cannot start all: library not ready."));
        return false;
    }
    QmManagedObjectContext *moc = library->moc();
    if (!moc) {
        qmLog().warning(QStringLiteral("#source Cannot start all: library or moc is nil."));
        return false;
    }
    m_hasStarted = true;
    qmLog().debug(QStringLiteral("#source Start observing all tracked folders."));
    const QList<SourceSchema *> sources = SourceSchema::qmAllActive(moc);
    if (sources.isEmpty()) {
        updateFileObservers();
        return true;
    }
    for (SourceSchema *source : sources) {
        if (!source->pattern().isEmpty())
            continue;
        const QString path = source->folderPath();
        if (path.isEmpty() || !qmIsExistingFolder(qmFileURLNative(path)))
            continue;
        qmLog().info(QStringLiteral("#source Upgrade source to bookmark: ") + path);
        if (const auto bookmark = qmFileSecureBookmarkNative(path))
            source->setValue(QStringLiteral("pattern"), QString::fromLatin1(bookmark->toBase64()));
        else
            qmLog().warning(QStringLiteral("#source Failed to upgrade source to bookmark: ") + path);
    }
    updateFileObservers();
    for (SourceSchema *source : sources) {
        const QUrl url = source->folderURL();
        // There is no sandbox here: opening access always succeeds and only records the folder.
        if (url.isValid()) {
            m_accessedSecurityScopedURLs.insert(url);
            qmLog().user(QStringLiteral("Observing at ") + displayPath(url));
        }
        syncSource(*source);
    }
    return true;
}

bool ZESources::stopAll()
{
    qmLog().info(QStringLiteral("#source Stop observing all tracked folders."));
    m_hasStarted = false;
    if (m_folderObserver)
        m_folderObserver->stop();
    stopAccessingSecurityScopedURLs();
    return true;
}

void ZESources::close()
{
    if (m_folderObserver)
        m_folderObserver->stop();
    m_folderObserver.reset();
    m_batches.clear();
    m_waiting.clear();
    stopAccessingSecurityScopedURLs();
    stopAll();
}

void ZESources::stopAccessingSecurityScopedURLs()
{
    m_accessedSecurityScopedURLs.clear();
}

bool ZESources::syncSource(SourceSchema &source)
{
    const QUrl url = source.folderURL();
    if (url.isValid() && qmIsExistingFolder(url)) {
        const auto session = makeSourceSession(source);
        const auto library = m_library.lock();
        if (library)
            if (auto *importer = dynamic_cast<ZEImport *>(library->importModule()))
                importer->addImport({ url }, session);
        return true;
    }
    QPointer<ZESources> self(this);
    const QString uid = source.uid();
    QTimer::singleShot(0, this, [self, uid] {
        if (self)
            self->showFolderNotFound(uid);
    });
    return false;
}

void ZESources::showFolderNotFound(const QString &uid)
{
    const auto library = m_library.lock();
    QmManagedObjectContext *moc = library ? library->moc() : nullptr;
    auto *source = moc ? qmGetRecord<SourceSchema>(moc, uid) : nullptr;
    if (!source)
        return;
    const QUrl url = source->folderURL();
    const QString path = url.isValid() ? url.toLocalFile() : source->folderPath();
    const auto &handler = missingFolderHandler();
    if (!handler) {
        qmLog().warning(QStringLiteral("#source Tracked folder not found: ") + path);
        return;
    }
    if (!handler(path))
        return;
    SourceSchema::removeCachedFolderURL(uid);
    source->setQmIsDeleted(true);
    library->saveDocument();
    updateFileObservers();
}

QmFolderRefusal ZESources::addTrackedFolder(const QUrl &folder, bool sync, const QString &via)
{
    Q_UNUSED(sync)
    const auto library = m_library.lock();
    QmManagedObjectContext *moc = library ? library->moc() : nullptr;
    if (!moc) {
        qmLog().warning(QStringLiteral("#source Cannot add tracked folder: library or moc is nil."));
        return QmFolderRefusal::noLibrary;
    }
    if (const QmFolderRefusal refusal = qmObservableDirectoryRefusal(folder); refusal != QmFolderRefusal::none) {
        qmLog().warning(QStringLiteral("#source Cannot add tracked folder: %1 (%2).")
                            .arg(qmFolderRefusalLogText(refusal), folder.toLocalFile()));
        return refusal;
    }
    const QString path = qmGetNormalizedPath(folder.toLocalFile()).value_or(folder.toLocalFile());
    QString title = qmGetLastPathComponent(path).value_or(path);
    if (title.isEmpty())
        title = vel::lcText(QStringLiteral("New Source"));
    auto *source = qmCreateRecord<SourceSchema>(moc, {}, title, via);
    if (!source)
        return QmFolderRefusal::noLibrary;
    source->setValue(QStringLiteral("folderPath"), path);
    if (const auto bookmark = qmFileSecureBookmarkNative(path))
        source->setValue(QStringLiteral("pattern"), QString::fromLatin1(bookmark->toBase64()));
    else
        qmLog().warning(QStringLiteral("#source Failed to create bookmark for path: ") + path);
    source->setValue(QStringLiteral("archived"), false);
    source->setValue(QStringLiteral("deleteAfterImport"), false);
    source->setValue(QStringLiteral("active"), true);
    moc->qmSaveAndHandleError();
    syncSource(*source);
    updateFileObservers();
    return QmFolderRefusal::none;
}

QStringList ZESources::getSourceFilePaths() const
{
    const auto library = m_library.lock();
    QmManagedObjectContext *moc = library ? library->moc() : nullptr;
    if (!moc) {
        qmLog().debug(QStringLiteral("#source Cannot get source file paths: library or moc is nil."));
        return {};
    }
    QStringList out;
    QSet<QString> seen;
    for (SourceSchema *source : SourceSchema::qmAllActive(moc)) {
        const auto path = qmGetNormalizedPath(source->folderPath());
        if (path && !seen.contains(*path)) {
            seen.insert(*path);
            out.append(*path);
        }
    }
    qmLog().info(QStringLiteral("#source Unique source paths: ") + out.join(QStringLiteral(", ")));
    return out;
}

void ZESources::updateFileObservers()
{
    if (!m_shouldObserve) {
        qmLog().info(QStringLiteral("#source Skipping file observer callback due to shift key mode."));
        return;
    }
    const QStringList paths = getSourceFilePaths();
    if (paths.isEmpty()) {
        qmLog().info(QStringLiteral("#source No source file paths to observe. Skipping observer setup."));
        if (m_folderObserver)
            m_folderObserver->stop();
        m_folderObserver.reset();
        return;
    }
    if (m_folderObserver)
        m_folderObserver->stop();
    m_folderObserver = std::make_unique<DirectoryObserver>(m_options.observer);
    QPointer<ZESources> self(this);
    m_folderObserver->callback = [self](const QStringList &files) {
        if (self)
            self->importObservedChanges(files);
    };
    m_folderObserver->rootLost = [](const QString &folder) {
        qmLog().userWarn(
            QStringLiteral("#source A tracked folder went away and is no longer watched: ") + folder);
    };
    const auto library = m_library.lock();
    QmManagedObjectContext *moc = library ? library->moc() : nullptr;
    if (!moc)
        return;
    moc->processPendingChanges();
    moc->qmSaveAndHandleError();
    m_observedRoots = paths;
    m_folderObserver->observe(paths);
}

void ZESources::importObservedChanges(const QStringList &paths)
{
    const auto library = m_library.lock();
    if (!library || library->libraryState() != LibraryState::ready || !library->moc()) {
        qmLog().warning(QStringLiteral(
            "#source Failed to get library or moc in file observer callback, or library not ready."));
        return;
    }
    qmLog().user(QStringLiteral("Oberved %1 changes, will import in %2 seconds.")
                     .arg(paths.size())
                     .arg(m_options.importDelay.count() / 1000));
    qmLog().info(QStringLiteral("#source File observer presents %1 files.").arg(paths.size()));
    QStringList visible;
    for (const QString &p : paths)
        if (!hasHiddenComponent(p, m_observedRoots) && !m_waiting.contains(p) && !visible.contains(p))
            visible.append(p);
    if (visible.isEmpty())
        return;
    qmLog().debug(QStringLiteral("#source ### Files: ") + visible.join(QStringLiteral(", ")));
    scheduleBatch(visible);
}

void ZESources::scheduleBatch(QStringList paths)
{
    auto batch = std::make_unique<Batch>();
    for (const QString &p : paths) {
        batch->stamps.insert(p, stampOf(p));
        m_waiting.insert(p);
    }
    batch->paths = std::move(paths);
    Batch *raw = batch.get();
    QPointer<ZESources> self(this);
    batch->alarm = m_options.clock->makeAlarm([self, raw] {
        // Not run inside the alarm's own call: the batch (and its alarm) ends there.
        QTimer::singleShot(0, self.data(), [self, raw] {
            if (self)
                self->runBatch(raw);
        });
    });
    batch->alarm->arm(m_options.clock->now() + m_options.importDelay);
    m_batches.push_back(std::move(batch));
}

void ZESources::runBatch(Batch *batch)
{
    auto it = std::find_if(
        m_batches.begin(), m_batches.end(), [batch](const auto &b) { return b.get() == batch; });
    if (it == m_batches.end())
        return;
    std::unique_ptr<Batch> owned = std::move(*it);
    m_batches.erase(it);
    QmNotificationCenter::defaultCenter().post(
        qm_willUpdateWatchedFoldersList, nullptr, { { QStringLiteral("paths"), QVariant(owned->paths) } });
    QStringList settled;
    QStringList moving;
    for (const QString &p : std::as_const(owned->paths)) {
        const std::optional<Stamp> now = stampOf(p);
        if (!now || !QFileInfo(p).isReadable()) {
            if (now)
                qmLog().info(QStringLiteral("#source Not readable, not imported: ") + p);
            m_waiting.remove(p); // gone meanwhile, or not ours to read
            continue;
        }
        if (now != owned->stamps.value(p)) {
            moving.append(p); // still being written: waits another round
            continue;
        }
        m_waiting.remove(p);
        settled.append(p);
    }
    if (!moving.isEmpty()) {
        qmLog().info(
            QStringLiteral("#source Still changing, imported later: ") + moving.join(QStringLiteral(", ")));
        for (const QString &p : std::as_const(moving))
            m_waiting.remove(p);
        scheduleBatch(moving);
    }
    if (!settled.isEmpty())
        importMatched(settled);
}

void ZESources::importMatched(const QStringList &paths)
{
    const auto library = m_library.lock();
    QmManagedObjectContext *moc = library ? library->moc() : nullptr;
    if (!moc || library->isClosingOrClosed())
        return;
    auto *importer = dynamic_cast<ZEImport *>(library->importModule());
    const QList<SourceSchema *> sources = SourceSchema::qmAllActive(moc);
    QList<QString> folders;
    for (SourceSchema *source : sources) {
        const QString stored = source->folderPath();
        folders.append(stored.isEmpty() ? QString() : qmGetNormalizedPath(stored).value_or(QString()));
    }
    // Each file goes to the deepest folder that holds it; the first source of that folder wins.
    QList<QStringList> matched(sources.size());
    for (const QString &p : paths) {
        const std::optional<QString> normalized = qmGetNormalizedPath(p);
        if (!normalized)
            continue;
        qsizetype best = -1;
        for (qsizetype i = 0; i < folders.size(); ++i) {
            const QString &f = folders.at(i);
            if (f.isEmpty() || !folderHolds(f, *normalized))
                continue;
            if (best < 0 || f.size() > folders.at(best).size())
                best = i;
        }
        if (best >= 0)
            matched[best].append(p);
    }
    for (qsizetype i = 0; i < sources.size(); ++i) {
        if (matched.at(i).isEmpty())
            continue;
        SourceSchema *source = sources.at(i);
        qmLog().info(QStringLiteral("#source Importing files from source: ") + source->title());
        const auto session = makeSourceSession(*source);
        QList<QUrl> urls;
        for (const QString &p : matched.at(i))
            if (const QUrl url = qmFileURLNative(p); url.isValid())
                urls.append(url);
        if (importer && !urls.isEmpty())
            importer->addImport(urls, session);
    }
}

void qmInstallWatchedFolders()
{
    ZELibraryModuleFactories f = qmLibraryModuleFactories();
    f.sources = [](ZEBelvoraLibrary &library) -> std::shared_ptr<ZESourcesModule> {
        return std::make_shared<ZESources>(library);
    };
    qmSetLibraryModuleFactories(std::move(f));
}

void qmSetWatchedFoldersObserveHook(std::function<bool()> hook)
{
    observeHook() = std::move(hook);
}

void qmSetMissingSourceFolderHandler(std::function<bool(const QString &)> handler)
{
    missingFolderHandler() = std::move(handler);
}
