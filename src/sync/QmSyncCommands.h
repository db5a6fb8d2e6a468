#pragma once

#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

class QmFileSystem;

// What the sync commands need of the open library document.
class QmSyncCommandsHost
{
public:
    virtual ~QmSyncCommandsHost() = default;
    virtual bool isLibraryReady() const = 0; // the library state is ready (read under the state lock)
    virtual QUrl libraryFileURL() const = 0; // the package, or empty
    // Asks the library's sync manager for a round now; false when the library has none.
    virtual bool requestSyncRound(const QString &reason) = 0;
    // The normal close sequence (writes the sync status). When it has finished the document calls
    // QmSyncCommands::libraryDidClose().
    virtual void closeLibrary() = 0;
};

// The three ways of the library document into the sync engine: a round whenever a window becomes
// active, "Sync now", and "Rebuild" (close, delete this device's data of the library, open again).
// One per library document, owned by it. Main thread only.
class QmSyncCommands
{
public:
    QmSyncCommands(QmSyncCommandsHost &host, qint64 libInstanceCount, QString uid);

    // Window did become key. The first activation after the library was made asks for nothing
    // (the start-up round runs); later ones ask for a round unless SyncIgnoreWindowActive is set.
    void triggerSyncWindowActive();
    // "Sync now": a round, only while the library is ready.
    void doSync();
    // "Rebuild": only while ready; remembers where to reopen, then closes the library.
    void doSyncFull();
    // End of the close sequence: when a rebuild asked for it, opens the package again with force
    // 0.05 s later (through openBelvoraLibrary). Safe to call when nothing was asked.
    void libraryDidClose();

    qint64 windowActiveCount() const { return m_windowActiveCount; }
    std::optional<QUrl> reopenLibraryAt() const { return m_reopenLibraryAt; }

private:
    QString tag(const char *prefix) const;

    QmSyncCommandsHost &m_host;
    qint64 m_libInstanceCount;
    QString m_uid;
    qint64 m_windowActiveCount = 0;
    std::optional<QUrl> m_reopenLibraryAt;
};

// Whether a rebuild has closed a library and not yet opened it again (the application must not
// take the closed window for the end of the program). Main thread.
bool qmLibraryReopenPending();

// How the application opens a library package (the application delegate installs it at launch).
using QmLibraryOpenHook = std::function<void(const QUrl &url)>;
void qmSetLibraryOpenHook(QmLibraryOpenHook hook);

// Opens a library package. With force, first deletes this device's data folder of that library
// (local database, its companion files and the sync status), so the open rebuilds from the log
// under a new client id; an unreadable info.json deletes nothing. The folder is deleted only when
// its name is a single entry directly inside `dataFolder` (a workspace id from the package never
// reaches outside it). Without an open hook: a warning, nothing opened. Main thread.
void openBelvoraLibrary(const QUrl &url, bool force);
// The same with the per-device data folder given (tests, simulated devices), and the file layer
// the deletion goes through (the machine's own when null).
void openBelvoraLibrary(
    const QUrl &url, bool force, const QUrl &dataFolder, QmFileSystem *fileSystem = nullptr);
