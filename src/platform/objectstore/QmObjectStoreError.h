#pragma once

#include "foundation/QmError.h"

// Errors of the object store. ProblemsWithStore: the file cannot be opened as a store (damaged, not a
// database, unreadable); the caller rebuilds the database from the log and opens it again.
// ManagerClosed: QmCoreDataManager used after close(). SaveFailed: a write to the store failed.
class QmObjectStoreError : public QmError
{
public:
    enum Code { MissingModel = 1, ProblemsWithStore = 2, ManagerClosed = 3, SaveFailed = 4 };
    QmObjectStoreError(Code code, QString message)
        : QmError(QStringLiteral("QmObjectStoreError"), code, std::move(message))
    {
    }
    Code storeCode() const noexcept { return static_cast<Code>(code()); }
};
