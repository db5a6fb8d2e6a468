#pragma once

#include <QMap>
#include <QString>
#include <QUrl>
#include <QVariantList>

#include <optional>

class QmFileSystem;

// Transactions of this device that could not be written into the library yet. They live in a file
// of their own beside the per-device folder, <data>/<workspace hash>.outbox.json, written
// atomically before the user is told that the changes are kept: neither a rebuild nor a forced
// open (both delete the per-device folder) nor a crash before the next status write loses them.
//
// Each queued transaction is {"changes": [change records], "t": seconds since 1970}.
struct SyncOutboxLog {
    QString clientId;                       // the log they go to
    qint64 localIndex = 0;                  // its next number
    std::optional<QString> localPreviousHash; // hash form of its last stored file (the library checksum at 0)
    QVariantList transactions;              // oldest first
    bool operator==(const SyncOutboxLog &) const = default;
};

struct SyncOutbox {
    // For this device's own log (number and chain from the sync status); the local database
    // already holds these changes.
    QVariantList local;
    // Changes the local database no longer holds because it was rebuilt since: they go to a log of
    // their own, so the next round reads them back like another device's.
    std::optional<SyncOutboxLog> carried;

    bool isEmpty() const { return local.isEmpty() && (!carried || carried->transactions.isEmpty()); }
    QVariantMap toVariant() const;
    static SyncOutbox fromVariant(const QVariantMap &map); // unknown or malformed members are ignored
    bool operator==(const SyncOutbox &) const = default;
};

// The outbox file of a per-device folder (…/data/<hash>/ gives …/data/<hash>.outbox.json).
QUrl syncOutboxUrl(const QUrl &localStorageUrl);
// Writes the outbox atomically, or removes the file when the outbox is empty. False (logged with
// the reason) when the file could not be written or removed. fileSystem: the local one when null.
[[nodiscard]] bool writeSyncOutbox(const QUrl &url, const SyncOutbox &outbox, QmFileSystem *fileSystem = nullptr);
// The outbox in the file; empty when there is none. A file that exists but cannot be read is
// moved aside (a user warning names where), so that nothing in it is overwritten unseen.
[[nodiscard]] SyncOutbox readSyncOutbox(const QUrl &url, QmFileSystem *fileSystem = nullptr);

// The logs this device began: client id -> the device id written into their first transaction.
// They are listed in a file of their own beside the per-device folder, <data>/<workspace
// hash>.logs.json, which neither a rebuild nor a forced open deletes, so that the device knows the
// changes of its earlier sessions as its own even when the first file of such a log cannot be read.
// Entries under another device id (a data folder copied from another computer) are not its own.
QUrl syncOwnLogsUrl(const QUrl &localStorageUrl);
// The list in the file; empty when there is none or it cannot be read (logged).
[[nodiscard]] QMap<QString, QString> readSyncOwnLogs(const QUrl &url, QmFileSystem *fileSystem = nullptr);
// Adds one log to the file, atomically; false (logged with the reason) when it cannot be written.
[[nodiscard]] bool noteSyncOwnLog(
    const QUrl &url, const QString &clientId, const QString &deviceId, QmFileSystem *fileSystem = nullptr);
