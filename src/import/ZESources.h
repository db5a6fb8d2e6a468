#pragma once

#include "import/ZEImportFiles.h"

#include "import/DirectoryObserver.h"
#include "library/ZELibraryModules.h"

#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <functional>
#include <list>
#include <memory>

class QmWaitAlarm;
class QmWaitClock;
class SourceSchema;
class ZEBelvoraLibrary;
class ZEImportSession;

// The watched (tracked) folders of one open library on this device. Each is a SourceSchema record
// of this device. While the library is open this object imports every folder's content when the
// library becomes ready and when a folder is added, watches all folders with one DirectoryObserver
// and imports each reported batch `importDelay` (10 s) later, and asks the user what to do when a
// folder cannot be found.
//
// Matching a batch to sources: a file belongs to the source whose folder holds it by whole path
// components, the deepest such folder winning (the first in fetch order on a tie), so each file is
// imported once and into the session of its own source; a batch that spans several sources gives
// one session per source. A file that is already waiting in a batch is not queued again, and a
// file whose size or modification time changed during the wait is held back until it settles.
//
// Made by the library through the module factory (qmInstallWatchedFolders) while it loads; holds
// the library weakly. GUI thread for every member.
class ZESources : public QObject, public ZESourcesModule
{
    Q_OBJECT
public:
    struct Options {
        std::chrono::milliseconds importDelay { 10000 };
        std::shared_ptr<QmWaitClock> clock; // default: QmWaitClock::bootTime()
        DirectoryObserver::Options observer;
    };

    explicit ZESources(ZEBelvoraLibrary &library);
    ZESources(ZEBelvoraLibrary &library, Options options);
    ~ZESources() override;

    // Opens access to, synchronises and (unless observing is off for this run) observes every
    // folder. False when the library is not ready or has no context; true otherwise, also when
    // already started.
    bool startAll() override;
    bool stopAll(); // always true; the observer object stays
    void close() override;

    // Makes and saves a source for the folder, synchronises it and rebuilds the observer; answers
    // none. A folder that is not observable (or no library) is refused with a log line and its
    // reason answered, for the caller to tell the user. `sync` is not consulted: every new folder
    // is synchronised once. `via`: "import" or "settings".
    [[nodiscard]] QmFolderRefusal addTrackedFolder(const QUrl &folder, bool sync, const QString &via);
    // Imports the folder's content now (true), or, when the folder cannot be found, asks later on
    // the GUI thread whether to keep or remove the source (false at once).
    bool syncSource(SourceSchema &source);
    // The normalised folder paths of this device's sources, without repeats.
    QStringList getSourceFilePaths() const;
    QStringList sourceFilePaths() const override { return getSourceFilePaths(); }
    int observedFoldersCount() const { return int(getSourceFilePaths().size()); }
    // Rebuilds the observer over getSourceFilePaths() (which reports every present file again).
    void updateFileObservers();
    void stopAccessingSecurityScopedURLs();
    // The observer's callback: imports the batch after importDelay.
    void importObservedChanges(const QStringList &paths);

    bool hasStarted() const { return m_hasStarted; }
    bool shouldObserve() const { return m_shouldObserve; }
    DirectoryObserver *folderObserver() const { return m_folderObserver.get(); }
    int pendingBatchCount() const { return int(m_batches.size()); }

    // The import session of a source's files.
    static std::shared_ptr<ZEImportSession> makeSourceSession(const SourceSchema &source);
    // The display form of a folder in the log ("˜" for the home folder).
    static QString displayPath(const QUrl &folder);

private:
    struct Batch;
    void scheduleBatch(QStringList paths);
    void runBatch(Batch *batch);
    void importMatched(const QStringList &paths);
    void showFolderNotFound(const QString &uid);

    const bool m_shouldObserve;
    bool m_hasStarted = false;
    std::weak_ptr<ZEBelvoraLibrary> m_library;
    std::unique_ptr<DirectoryObserver> m_folderObserver;
    QStringList m_observedRoots;
    QSet<QUrl> m_accessedSecurityScopedURLs;
    Options m_options;
    std::list<std::unique_ptr<Batch>> m_batches;
    QSet<QString> m_waiting; // paths in batches not yet imported
};

// Installs ZESources as the library's watched-folder module (keeps the other factories).
void qmInstallWatchedFolders();
// Whether this run may observe folders (false: Shift held at launch). Installed by the application;
// read when a ZESources is made. Default: observe.
void qmSetWatchedFoldersObserveHook(std::function<bool()> hook);
// Asks what to do about a source whose folder cannot be found: true removes the source, false keeps
// it (asked again at the next start). `path` is the folder as stored (may be empty). Installed by
// the screens; without one the source is kept and the problem logged.
void qmSetMissingSourceFolderHandler(std::function<bool(const QString &path)> handler);
