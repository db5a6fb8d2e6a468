#pragma once

#include "foundation/QmError.h"

// Errors of the storage objects; the code is the case's position and is stable.
enum class QmStorageErrorCode {
    storageNotAvailable = 0, // the storage has no root folder (its library is gone)
    fileExists = 1,          // a numbered file that must be new already exists
    noData = 2,              // a file that must hold data gave none
    writeFailed = 3,         // the file system refused a write
    pathEmpty = 4,           // an empty path was given
    missingLibrary = 5,      // the open library or its presenter is gone
    onMainThread = 6,        // reserved
    readFailed = 7,          // a file could not be read
    cryptoFailed = 8,        // sealing failed, or a sealed file did not open (wrong key, damage)
    checksumMismatch = 9,    // a file opened, but its content is not what its checksum says
};

class QmStorageError : public QmError
{
public:
    QmStorageError(QmStorageErrorCode code, QString message)
        : QmError(QStringLiteral("QmStorageError"), static_cast<int>(code), std::move(message))
    {
    }
    QmStorageErrorCode storageCode() const { return static_cast<QmStorageErrorCode>(code()); }
};
