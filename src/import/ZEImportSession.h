#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <atomic>
#include <memory>
#include <optional>

class QmOperation;

// The items one user action or trigger brings in (one drop, paste, command, watched-folder pass).
// Shared (std::shared_ptr) by its starter, every import operation of it and its completion.
//
// Threads: made on the GUI thread (isAltMode reads the keyboard state there). The starter sets
// the plain fields before it queues the first operation; afterwards they are only read.
// importCount and selectAfterImport are changed by operations on import threads (atomics);
// errorMessages is only appended to and read on the GUI thread.
class ZEImportSession
{
public:
    ZEImportSession();

    const QString id; // a new record uid
    const QDateTime date; // the import-group date of every document the session makes or finds
    bool userNotify = false; // notify at the end also when not a watched-folder session
    std::optional<QString> sourceID; // uid of the watched folder's source record
    qint64 duplicateCount = 0;
    std::atomic<qint64> importCount { 0 }; // one per successful import operation
    QStringList errorMessages; // "<title>: <message>" per failed item (GUI thread)
    QStringList duplicateMessages;
    QStringList warningMessages; // "<title>: <warning>" per item kept with a fault (GUI thread)
    std::optional<QString> notes; // copied into each new document
    QVariantMap additionalInfo;
    std::shared_ptr<QmOperation> completionOperation; // only while a starter queues the session
    bool deleteAfterImport = false;
    // Cleared for the whole session once an operation updates an existing document.
    std::atomic<bool> selectAfterImport { true };
    bool isAltMode; // Shift or Ctrl held when the session was made
    bool isManualMode = false; // the user started the import directly
    std::optional<QString> via; // "paste", "applescript", ...: copied into the documents
    bool isSidecarMode = false;
};
