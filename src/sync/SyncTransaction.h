#pragma once

#include "foundation/QmError.h"

#include <QByteArray>
#include <QString>
#include <QVariantList>

#include <optional>
#include <string>

// One transaction file of a device's log, in plain bytes (opened already when the library is
// encrypted): a compact JSON header line, a line feed, then the change lines joined by line
// feeds. The header's "c" is the hash form of the body, "s" its length, "p" the hash form of the
// stored bytes of the same client's previous file (the library checksum for file 0).
// Pure functions; any thread.

struct SyncTransactionHeader {
    std::optional<QString> app; // "bv" in a client's first file
    std::optional<quint32> b;   // build number of the writer
    QString c;                  // hash form of the body
    std::optional<QString> did; // device id, together with app
    std::optional<QString> p;   // previous hash
    qint64 s = 0;               // body length in bytes
    qint64 t = 0;               // seconds since 1970 when the changes were collected
    qint64 v = 1;               // format version

    QVariantMap toVariant() const;
};

struct SyncTransactionDescription {
    SyncTransactionHeader header;
    QVariantList lines; // parsed change lines, in file order
};

enum class SyncTransactionErrorCode {
    invalidChecksum = 0, // the body's hash differs from "c"
    invalidHeader = 1,   // no header line, no line feed after it, or a header that does not decode
    dataCorruption = 2,  // the body's length differs from "s"
    missingData = 3,     // the file is empty
    invalidLine = 4,     // strict reading: a change line that is not JSON
};

class SyncTransactionError : public QmError
{
public:
    SyncTransactionError(SyncTransactionErrorCode code, QString message)
        : QmError(QStringLiteral("SyncTransactionError"), static_cast<int>(code), std::move(message))
    {
    }
    SyncTransactionErrorCode transactionCode() const { return static_cast<SyncTransactionErrorCode>(code()); }
};

// Record versions ("_v") are per-record counters that other implementations may hold as JSON
// doubles: a reader accepts 0..kMaxRecordVersion and this program never writes more.
constexpr qint64 kMaxRecordVersion = qint64(1) << 53;

// The record version of a change line, read like every JSON integer (true and false as 1 and 0,
// 2.0 as 2). An absent or non-numeric "_v" reads as 0; nullopt when the number is not an integer in
// 0..kMaxRecordVersion, so the caller refuses the line. Every reader of change lines uses this.
[[nodiscard]] std::optional<qint64> qmChangeVersion(const QVariantMap &change);
// The version after `version` for a local change; never overflows and never passes kMaxRecordVersion.
qint64 qmNextRecordVersion(qint64 version);

// Encodes one transaction; writes nothing. Each change is written with qmJSONString (absent
// values as null). timestamp: seconds since 1970, now when absent.
[[nodiscard]] QByteArray writeRawTransaction(const QVariantList &changes, std::optional<qint64> timestamp,
                               const std::optional<QString> &previousHash, const std::optional<QString> &deviceId = std::nullopt,
                               const std::optional<QString> &app = std::nullopt);

// The first transaction of a new library, copy, sample or migrated library: drops values that
// are not objects and objects without a text "_type" (logged), fills "_v" (0), "_id" (a new
// uid) and "_deleted" (false) when missing, strips absent values; stamped now with the device id
// and "bv".
QByteArray transactionInitalChanges(const QVariantList &changes, const std::optional<QString> &previousHash,
                                    const QString &deviceId);
// The same in two steps, for writers that make some lines themselves: the lines of `changes` as
// transactionInitalChanges writes them (each after a '\n' unless out is empty), and the
// transaction of lines already written so.
void appendInitialChangeLines(std::string &out, const QVariantList &changes);
QByteArray transactionOfInitialLines(const std::string &lines, const std::optional<QString> &previousHash,
                                     const QString &deviceId);

// Strict reading (lenient = false, a sync round): length, then hash, then every line must parse.
// Lenient reading (copies, integrity check, history): no checks, unparsable lines left out.
// Throws SyncTransactionError.
[[nodiscard]] SyncTransactionDescription parseTransaction(const QByteArray &data, bool lenient);

// The build number written as "b".
quint32 qmBuildNumber();
