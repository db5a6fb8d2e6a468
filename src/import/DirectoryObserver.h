#pragma once

#include "platform/files/QmFileWatcher.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

// Watches a set of folders with all their sub-folders and hands its owner the paths of files that
// are ready to be read: visible (the name does not begin with "."), downloaded when they are cloud
// items (QmCloudItems), and readable. It knows nothing of libraries or imports.
//
// Order of use: create, set `callback`, then observe(): observe() runs the forced check (every
// visible file already in the folders is reported) before it returns, and reports made while
// `callback` is unset are dropped. The forced check walks whole trees at every start, so it
// reports the regular files of its listing without asking each whether it is readable (a file's
// rights can change before its import anyway): owners test that when they take a file.
//
// What is reported: files written and closed, or moved in (a file still open for writing is not
// reported at its creation), and the files of folders that appear. The reports of one folder set
// are gathered for `latency` and handed over as one batch without repeats. Folders on mounts
// without inotify events (NFS, SMB, FUSE, 9p), and folders beyond the inotify watch limit, are
// polled every `pollInterval` by path, size and modification time. A lost event queue runs the
// forced check of that folder; a folder that is deleted or moved away is reported through
// `rootLost` and no longer observed.
//
// Thread: the GUI thread (or the thread that made it, which runs a Qt event loop): every member,
// the callback and the retries. The inotify threads only queue their events to it.
class DirectoryObserver : public QObject
{
    Q_OBJECT
public:
    using Callback = std::function<void(const QStringList &paths)>;

    struct Options {
        std::chrono::milliseconds latency { 250 };
        std::chrono::milliseconds pollInterval { 60000 };
        std::chrono::milliseconds cloudRetry { 5000 };
        int maxWatches = 20000; // per folder, before it falls back to polling
        // Which folders are polled instead of watched (default: QmFileWatcher::isEventlessMount).
        std::function<bool(const QString &folder)> isPolled;
    };

    explicit DirectoryObserver(QObject *parent = nullptr);
    explicit DirectoryObserver(Options options, QObject *parent = nullptr);
    ~DirectoryObserver() override; // ends every watch; pending retries die with it

    Callback callback;
    // A folder that was deleted or moved away; it is no longer observed.
    std::function<void(const QString &folder)> rootLost;

    // Replaces the observed folders by those of the list that resolve (qmFileURLNative) and
    // refreshes.
    void observe(const QStringList &paths);
    // Ends every watch, runs the forced check and starts watching the observed folders again.
    void refresh();
    // Observes nothing any more (pending cloud retries still report while the object lives).
    void stop();
    // Filters the paths (hidden, cloud download, readable) and calls back once with those left.
    void handleFileChanges(const QStringList &paths);

    const QSet<QString> &observedDirectories() const { return m_observedDirectories; }
    // True while the folder is polled rather than watched.
    bool isPolling(const QString &folder) const;
    // One poll round over the polled folders now (the timer does it every pollInterval).
    void pollNow();
    // Reports every visible file of the folder now (what refresh() does for each folder first).
    void forcedCheck(const QString &folder);
    // What a folder's watcher reported, on this object's thread (public for fault tests).
    void handleWatcherEvent(const QString &folder, QmFileWatcher::Event event, const QString &path);

private:
    struct Root;
    void startRoot(Root &root);
    // What a forced check's walk learnt of its files: a sync client's virtual file beside a file is
    // in the same folder's listing; only a FUSE client's folder holds files whose bytes are elsewhere.
    struct Listing {
        std::vector<unsigned char> hints; // per file, from its folder's listing
        bool maybeUnallocated = true;
    };
    // The filters and the callback (the forced check's files are not tested for reading).
    void deliver(const QStringList &paths, bool testReadable, const Listing *listing = nullptr);
    void switchToPolling(const QString &folder);
    void dropRoot(const QString &folder);
    void flush();

    Options m_options;
    QSet<QString> m_observedDirectories;
    std::vector<std::unique_ptr<Root>> m_roots;
    QStringList m_pending;
    QSet<QString> m_pendingSet;
    QTimer m_latency;
    QTimer m_poll;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
