#pragma once

#include "foundation/QmError.h"

// Errors of the sync engine's set-up (QmSyncManager::make), the one error type of this area
// besides the transaction reader's SyncTransactionError. Most sync operations log and carry on
// instead of throwing (see QmSyncManager.h).
class QmSyncError : public QmError
{
public:
    enum Code {
        libraryUrlMissing = 1,    // the environment has no library URL
        infoFileMissing = 2,      // info.json cannot be read
        localDataNotRemoved = 3,  // a rebuild could not remove the old per-device data
    };
    QmSyncError(Code code, QString message) : QmError(QStringLiteral("QmSyncError"), code, std::move(message)) {}
    Code syncCode() const noexcept { return static_cast<Code>(code()); }
    static bool is(const QmError &e, Code code) { return e.domain() == QLatin1String("QmSyncError") && e.code() == code; }
};
