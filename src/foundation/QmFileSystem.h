#pragma once

#include "foundation/QmFiles.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

// The file operations of a library package and of the per-device folder, behind one interface, so
// that tests can put a layer in between that fails, shortens, tears or reorders them, or stops
// ("crashes") between any two of them, and reach every file the storage and sync engine touch.
//
// The primitives are virtual and each is one operation on the file system; the composite writes
// (writeAtomic, writeExclusive) are built from them here, so a layer that intercepts primitives
// sees every step of a write. Paths are absolute local paths.
//
// Errors: a primitive throws QmFileError (io, with the system's reason; exists where it says so).
// Thread-safety: every member may be called from any thread at the same time; implementations
// keep no per-call state outside the open file object.
class QmFileSystem
{
public:
    enum class Kind { none, file, folder };

    // An open file being written. Not shared between threads. Destroying it closes it (without
    // reporting errors); close() reports them.
    class WritableFile
    {
    public:
        virtual ~WritableFile() = default;
        // Writes some of the bytes and answers how many (at least 1 for a non-empty request); a
        // caller wanting all of them loops (writeAll). Throws QmFileError(io).
        virtual qint64 write(const char *data, qint64 size) = 0;
        // Flushes the file's data to the device. Throws QmFileError(io).
        virtual void sync() = 0;
        // Starts writing the file's data to the device without waiting for it, so that a later
        // flush has less to wait for; nothing where the system cannot. Never throws.
        virtual void startWriteback() {}
        virtual void close() = 0;
    };

    virtual ~QmFileSystem() = default;

    // The real file system of this machine. One stateless object shared by the process.
    static std::shared_ptr<QmFileSystem> local();

    // --- Primitives ---

    // What is at the path (symbolic links followed); none when nothing or on any error.
    virtual Kind kind(const QString &path) = 0;
    // The whole file. mapped: a large file may be read through a memory map.
    virtual QByteArray readFile(const QString &path, bool mapped = false) = 0;
    // Names of the folder's entries (hidden ones included), folders only or files only; throws
    // when the folder cannot be listed (a missing folder too).
    virtual QStringList list(const QString &folder, bool folders) = 0;
    // Creates the folder with missing parents; an existing folder is fine. Answers the folders it
    // made, outermost first: their entries become durable only when their parents are flushed.
    virtual QStringList makeFolders(const QString &path) = 0;
    // Creates a new file (never an existing one: QmFileError(exists)) and opens it for writing.
    virtual std::unique_ptr<WritableFile> createNew(const QString &path) = 0;
    // Moves a file. replace true: a file at the target is replaced, and the moved file takes its
    // permissions. replace false: fails with QmFileError(exists) when the target exists, even
    // against a parallel writer.
    virtual void rename(const QString &from, const QString &to, bool replace) = 0;
    // Removes a file; a missing one is fine.
    virtual void remove(const QString &path) = 0;
    // Removes a folder with everything below it; a missing one is fine. A symbolic link in its place
    // is removed itself, never what it points to.
    virtual void removeTree(const QString &path) = 0;
    // Flushes the folder's entries (a rename into it) to the device.
    virtual void syncFolder(const QString &path) = 0;
    // Lets only the owner read and write the file, or list and enter the folder (a plain copy of
    // an encrypted library's data, changes not yet written).
    virtual void setPrivate(const QString &path) = 0;

    // --- Built from the primitives ---

    bool isFile(const QString &path) { return kind(path) == Kind::file; }
    bool isFolder(const QString &path) { return kind(path) == Kind::folder; }
    // Loops over short writes until every byte is written.
    static void writeAll(WritableFile &file, const QByteArray &data);
    // Replaces (or creates) the file: a hidden temporary file in the same folder, written,
    // flushed, closed and renamed over the target, then the folder (and the parents of folders it
    // had to make) flushed. Readers see the old or the new bytes, never a mix, even after a crash
    // or a power loss. Throws QmFileError.
    void writeAtomic(const QString &path, const QByteArray &data);
    // The same for a file that must be new: the rename never replaces, so the file appears
    // complete or not at all, and QmFileError(exists) says another writer was first.
    void writeExclusive(const QString &path, const QByteArray &data);
    // The same with the bytes of another file, copied in pieces (memory does not grow with its size).
    void writeExclusiveFromFile(const QString &path, const QString &source);
    // The same with bytes that fill writes to the open file (in pieces, as it makes them).
    void writeExclusiveWith(const QString &path, const std::function<void(WritableFile &)> &fill);
    // Regular files below the folder (hidden entries left out; with ignoringSystemFiles also
    // "Thumbs.db", "desktop.ini" and names ending in ".tmp"); 0 when it cannot be listed.
    qint64 countFiles(const QString &folder, bool ignoringSystemFiles);

private:
    void publish(const QString &path, const QByteArray &data, bool replace);
    void publish(const QString &path, const std::function<void(WritableFile &)> &fill, bool replace);
};
