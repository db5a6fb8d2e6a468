#pragma once

#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class ZEBelvoraLibrary;

// Moving the source file of an import that consumes it (a watched folder with deletion on, or a
// session with deleteAfterImport) to the Trash, 2.0 s after the import, or, when the Trash refuses
// it, into the hidden folder ".BelvoraTrash" beside it. The import operation schedules it as its
// last step (ZEImportOperation::scheduleTrashOfOriginal, in ZEImportTrash.cpp).

// What tells the imported file from another file that later took its name.
struct QmFileIdentity {
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = -1;
    qint64 mtimeNs = 0;
    bool operator==(const QmFileIdentity &) const = default;
    // The identity of the regular file at the path (symbolic links followed); none when there is none.
    static std::optional<QmFileIdentity> of(const QString &path);
};

constexpr std::chrono::milliseconds kTrashDelay { 2000 };

// Moves the file to the Trash, else into ".BelvoraTrash" beside it; only while the file at the path
// is still the imported one (`expected`; none: the file is left), and not while the library is
// closing (a released library does not stop it). GUI thread. Reports nothing.
void qmMoveFileToTrash(const QString &path, const std::optional<QmFileIdentity> &expected,
    const std::shared_ptr<ZEBelvoraLibrary> &library);
// Moves an existing file into ".BelvoraTrash" beside it under its own name; a file of that name
// already there leaves it where it is. False when it was not moved.
bool qmMoveToFallbackTrashFolder(const QString &path);

// The move to the system Trash (default: QFile::moveToTrash); true when it was moved. Tests put a
// refusing or recording one in. GUI thread.
void qmSetMoveToTrashFunction(std::function<bool(const QString &path)> function);
