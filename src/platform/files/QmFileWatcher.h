#pragma once

#include <QString>

#include <functional>
#include <memory>

// Watches a folder tree with inotify and reports what other processes do in it: the
// replacement of the platform's file-presenter callbacks. Network and FUSE mounts deliver
// no events; callers keep a periodic check as the fallback.
//
// Events are delivered one at a time on the watcher's own thread, in the order the kernel
// reported them. Writes that this process announced with ignoreOwnWrite() are not reported,
// nor are hidden files (names starting with "."), which is where atomic writes stage their data.
class QmFileWatcher
{
public:
    enum class Event {
        FolderChanged,   // an item directly in the watched root appeared, changed or went away
        SubitemAppeared, // a file or folder below the root was created or moved in
        SubitemChanged,  // a file below the root was written and closed, or removed
        RootDeleted,     // the watched root itself was deleted or moved away
    };
    using Handler = std::function<void(Event event, const QString &path)>;

    // Does not start watching; call start().
    QmFileWatcher(QString rootPath, Handler handler);
    ~QmFileWatcher(); // stops and joins the thread

    QmFileWatcher(const QmFileWatcher &) = delete;
    QmFileWatcher &operator=(const QmFileWatcher &) = delete;

    // Starts the watch thread; answers false (and logs) when inotify is not available.
    bool start();
    // Stops watching; no handler call starts after this returns. Safe to call twice.
    void stop();
    bool isRunning() const;

    const QString &rootPath() const { return m_root; }

    // The next event for this absolute path (a write this process is about to make) is not
    // reported. Entries expire after a few seconds. Thread-safe.
    void ignoreOwnWrite(const QString &absolutePath);

private:
    struct Impl;
    QString m_root;
    Handler m_handler;
    std::unique_ptr<Impl> d;
};
