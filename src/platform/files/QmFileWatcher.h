#pragma once

#include <QString>

#include <functional>
#include <memory>

// Watches a folder tree with inotify and reports what other processes do in it: the
// replacement of the platform's file-presenter callbacks. Network and FUSE mounts deliver
// no events; callers keep a periodic check as the fallback.
//
// Events are delivered one at a time on the watcher's own thread, in the order the kernel
// reported them (WatchLimit may also come from start()'s thread). Writes that this process
// announced with ignoreOwnWrite() are not reported, nor are hidden files (names starting with
// "."), which is where atomic writes stage their data.
//
// A folder moved out of the tree takes its watches with it (paired with its move-in by the
// kernel's cookie, or dropped when it left the tree), so no event arrives under its old path.
class QmFileWatcher
{
public:
    enum class Event {
        FolderChanged, // an item directly in the watched root appeared, changed or went away
        SubitemAppeared, // a file or folder below the root was created or moved in
        SubitemChanged, // a file below the root was written and closed, or removed
        RootDeleted, // the watched root itself was deleted or moved away
        Overflow, // the kernel's queue overflowed: events were lost, the caller rescans the root
        WatchLimit, // the folder (path) and what lies below it could not be watched: the
                    // user's inotify watch limit, or the watcher's own cap, was reached
    };
    using Handler = std::function<void(Event event, const QString &path)>;

    struct Options {
        // Items directly in the root are reported one by one with their own path, as items
        // below it are, instead of as one FolderChanged of the root.
        bool reportRootItems = false;
        // Only complete files are reported: SubitemChanged when a file was written and closed
        // or moved in; files found in a folder that appeared, as SubitemAppeared. Creations,
        // removals and folders themselves are not reported.
        bool completeFilesOnly = false;
        // Most folders watched; beyond it WatchLimit is reported once.
        int maxWatches = 20000;
    };

    // Does not start watching; call start().
    QmFileWatcher(QString rootPath, Handler handler);
    QmFileWatcher(QString rootPath, Handler handler, Options options);
    ~QmFileWatcher(); // stops and joins the thread

    QmFileWatcher(const QmFileWatcher &) = delete;
    QmFileWatcher &operator=(const QmFileWatcher &) = delete;

    // Starts the watch thread; answers false (and logs) when inotify is not available.
    bool start();
    // Stops watching; no handler call starts after this returns. Safe to call twice.
    void stop();
    bool isRunning() const;

    const QString &rootPath() const { return m_root; }

    // True for folders on mounts whose changes made elsewhere raise no inotify event (NFS, SMB/CIFS,
    // FUSE, 9p): callers poll those instead. False when the mount cannot be asked.
    static bool isEventlessMount(const QString &path);

    // The next event for this absolute path (a write this process is about to make) is not
    // reported. Entries expire after a few seconds. Thread-safe.
    void ignoreOwnWrite(const QString &absolutePath);

private:
    struct Impl;
    QString m_root;
    Handler m_handler;
    Options m_options;
    std::unique_ptr<Impl> d;
};
