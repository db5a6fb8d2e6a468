/*
 * Turns lists of changes into transaction files and reads such files back. The writers first build
 * the whole body as text and end in transactionFromBody, which measures and hashes that body and
 * puts the header line in front. parseTransaction goes the other way: it splits at the line feed
 * after the header, decodes the header and, in strict mode, checks length and hash before it
 * parses a change line. The functions share no mutable state; the worker threads of
 * appendInitialChangeLines end before it returns.
 */
#include "sync/SyncTransaction.h"

#include "foundation/QmCrypto.h"
#include "foundation/QmJSON.h"
#include "foundation/QmLogger.h"
#include "foundation/QmUID.h"

#include <QDateTime>

#include <algorithm>
#include <thread>

namespace {

SyncTransactionError headerError(const QString &why)
{
    return SyncTransactionError(SyncTransactionErrorCode::invalidHeader, QStringLiteral("Invalid header: %1").arg(why));
}

// Header numbers must be real integers: the header is not a change line, so booleans do not count.
std::optional<qint64> headerInteger(const QVariantMap &map, const QString &key)
{
    const QVariant v = map.value(key);
    if (v.typeId() == QMetaType::LongLong || v.typeId() == QMetaType::Int)
        return v.toLongLong();
    if (v.metaType() == QMetaType::fromType<Decimal>()) {
        bool ok = false;
        const qint64 i = qmJSONInt64(v, &ok);
        if (ok)
            return i;
    }
    return std::nullopt;
}

// Failures found here leave as invalidHeader, naming the key where one is at fault. "c", "s", "t"
// and "v" must be present; the others may be absent or null.
SyncTransactionHeader decodeHeader(QByteArrayView line)
{
    const QVariant parsed = qmJSONParse(line);
    if (parsed.typeId() != QMetaType::QVariantMap)
        throw headerError(QStringLiteral("not a JSON object"));
    const QVariantMap map = parsed.toMap();
    SyncTransactionHeader h;
    const auto text = [&](const char *key) -> std::optional<QString> {
        const QVariant v = map.value(QLatin1String(key));
        if (!v.isValid() || qmJSONIsNull(v))
            return std::nullopt;
        // A value of the wrong type throws instead of reading as absent, so a number under "p"
        // can't pass for a missing previous hash.
        if (v.typeId() != QMetaType::QString)
            throw headerError(QLatin1String(key));
        return v.toString();
    };
    h.app = text("app");
    h.did = text("did");
    h.p = text("p");
    const auto c = text("c");
    if (!c)
        throw headerError(QStringLiteral("c"));
    h.c = *c;
    if (map.contains(QStringLiteral("b")) && !qmJSONIsNull(map.value(QStringLiteral("b")))) {
        const auto b = headerInteger(map, QStringLiteral("b"));
        // The range is checked before narrowing: 4294967295 passes, while 4294967296 would wrap to
        // 0 in a quint32.
        if (!b || *b < 0 || *b > 0xFFFFFFFFLL)
            throw headerError(QStringLiteral("b"));
        h.b = quint32(*b);
    }
    const auto s = headerInteger(map, QStringLiteral("s"));
    const auto t = headerInteger(map, QStringLiteral("t"));
    const auto v = headerInteger(map, QStringLiteral("v"));
    if (!s || !t || !v)
        throw headerError(QStringLiteral("s, t or v"));
    h.s = *s;
    h.t = *t;
    h.v = *v;
    return h;
}

} // namespace

quint32 qmBuildNumber()
{
#ifdef BELVORA_BUILD_NUMBER
    return quint32(BELVORA_BUILD_NUMBER);
#else
    return 0;
#endif
}

// Unset optionals are left out instead of written as null; the four keys that decodeHeader insists
// on are written in all cases.
QVariantMap SyncTransactionHeader::toVariant() const
{
    QVariantMap map;
    if (app)
        map.insert(QStringLiteral("app"), *app);
    if (b)
        map.insert(QStringLiteral("b"), qint64(*b));
    map.insert(QStringLiteral("c"), c);
    if (did)
        map.insert(QStringLiteral("did"), *did);
    if (p)
        map.insert(QStringLiteral("p"), *p);
    map.insert(QStringLiteral("s"), s);
    map.insert(QStringLiteral("t"), t);
    map.insert(QStringLiteral("v"), v);
    return map;
}

namespace {

QByteArray transactionFromBody(const std::string &body, std::optional<qint64> timestamp,
                               const std::optional<QString> &previousHash, const std::optional<QString> &deviceId,
                               const std::optional<QString> &app)
{
    const QByteArrayView bodyView(body.data(), qsizetype(body.size()));
    SyncTransactionHeader header;
    header.app = app;
    header.b = qmBuildNumber();
    // Hash and length cover just the bytes after the header's line feed: two lines "{}" and "{}"
    // give s = 5. An empty body gives s = 0 and a file that ends at that line feed, which
    // parseTransaction reads as zero lines.
    header.c = qmHashString(bodyView);
    header.did = deviceId;
    header.p = previousHash;
    header.s = qint64(body.size());
    header.t = timestamp.value_or(QDateTime::currentSecsSinceEpoch());
    header.v = 1;
    QByteArray out = qmJSONString(header.toVariant());
    out.reserve(out.size() + 1 + qsizetype(body.size()));
    out += '\n';
    out.append(bodyView);
    return out;
}

// One change of a first transaction, checked and completed, appended as one line; false when it
// is left out.
bool appendInitialChange(std::string &out, const QVariant &value)
{
    if (value.typeId() != QMetaType::QVariantMap)
        return false;
    QVariantMap change = value.toMap();
    if (change.value(QStringLiteral("_type")).typeId() != QMetaType::QString) {
        qmLog().warning(QStringLiteral("Skipping change without _type: %1").arg(QString::fromUtf8(qmJSONString(change))));
        return false;
    }
    // An unusable version such as -1 comes back as nullopt and becomes 0 here, so the change is
    // kept instead of refused.
    change.insert(QStringLiteral("_v"), qmChangeVersion(change).value_or(0));
    if (change.value(QStringLiteral("_id")).typeId() != QMetaType::QString)
        change.insert(QStringLiteral("_id"), qmUUID());
    if (change.value(QStringLiteral("_deleted")).typeId() != QMetaType::Bool)
        change.insert(QStringLiteral("_deleted"), false);
    const QVariant stripped = qmJSONCompatible(change);
    if (stripped.typeId() != QMetaType::QVariantMap) {
        qmLog().warning(QStringLiteral("Could not strip nils from change: %1").arg(QString::fromUtf8(qmJSONString(change))));
        return false;
    }
    // The separator goes before a line and depends on what was written, not on an index, because
    // skipped changes write nothing and must leave no empty line.
    if (!out.empty())
        out += '\n';
    qmJSONAppend(out, stripped, false);
    return true;
}

} // namespace

QByteArray writeRawTransaction(const QVariantList &changes, std::optional<qint64> timestamp,
                               const std::optional<QString> &previousHash, const std::optional<QString> &deviceId,
                               const std::optional<QString> &app)
{
    std::string body;
    for (qsizetype i = 0; i < changes.size(); ++i) {
        if (i > 0)
            body += '\n';
        qmJSONAppend(body, changes[i], false);
    }
    return transactionFromBody(body, timestamp, previousHash, deviceId, app);
}

void appendInitialChangeLines(std::string &out, const QVariantList &changes)
{
    // Copies and migrations hand over tens of thousands of records: each slice of them is written on
    // a thread of its own and the slices are joined in order.
    constexpr qsizetype kPerThread = 4096;
    const qsizetype count = changes.size();
    // Full blocks of 4096 decide: 8191 records give 1 thread, 10000 give 2, capped by the core
    // count. The inner max covers hardware_concurrency returning 0 when it can't tell, which would
    // put clamp's upper bound below its lower one.
    const qsizetype threads = std::clamp<qsizetype>(count / kPerThread, 1,
                                                    std::max(1, int(std::thread::hardware_concurrency())));
    // Sized before a thread starts, so no slot moves while it is written, and each thread appends
    // to its own slot without a lock.
    std::vector<std::string> slices(static_cast<size_t>(threads));
    const auto writeSlice = [&](qsizetype t) {
        std::string &slice = slices[size_t(t)];
        // Neighbouring slices share a bound, so rounding neither loses nor doubles a record: 10001
        // records on 2 threads split into 0..4999 and 5000..10000.
        for (qsizetype i = count * t / threads, end = count * (t + 1) / threads; i < end; ++i)
            appendInitialChange(slice, changes[i]);
    };
    std::vector<std::thread> pool;
    // Slice 0 is left to the calling thread. The joins must come before the slices are read and
    // before the captured locals go out of scope.
    for (qsizetype t = 1; t < threads; ++t)
        pool.emplace_back(writeSlice, t);
    writeSlice(0);
    for (std::thread &thread : pool)
        thread.join();
    for (std::string &slice : slices) {
        // A slice stays empty when its changes were all skipped; joining it would put an empty
        // line in the body.
        if (slice.empty())
            continue;
        if (out.empty())
            out = std::move(slice);
        else
            (out += '\n') += slice;
    }
}

QByteArray transactionOfInitialLines(const std::string &lines, const std::optional<QString> &previousHash,
                                     const QString &deviceId)
{
    return transactionFromBody(lines, std::nullopt, previousHash, deviceId, QStringLiteral("bv"));
}

QByteArray transactionInitalChanges(const QVariantList &changes, const std::optional<QString> &previousHash,
                                    const QString &deviceId)
{
    std::string body;
    appendInitialChangeLines(body, changes);
    return transactionOfInitialLines(body, previousHash, deviceId);
}

SyncTransactionDescription parseTransaction(const QByteArray &data, bool lenient)
{
    if (data.isEmpty())
        throw SyncTransactionError(SyncTransactionErrorCode::missingData, QStringLiteral("Transaction file is empty"));
    qsizetype start = 0;
    while (start < data.size() && data[start] == '\n')
        ++start;
    const qsizetype newline = data.indexOf('\n', start);
    if (start >= data.size() || newline < 0)
        throw headerError(QStringLiteral("no line feed after the header"));
    SyncTransactionDescription result;
    result.header = decodeHeader(QByteArrayView(data).sliced(start, newline - start));
    const QByteArrayView body = QByteArrayView(data).sliced(newline + 1);
    // Length goes first, so a truncated body is reported as dataCorruption and not as a checksum
    // mismatch. A lenient read still throws on an empty file or a bad header.
    if (!lenient) {
        if (result.header.s != body.size())
            throw SyncTransactionError(SyncTransactionErrorCode::dataCorruption,
                                       QStringLiteral("Body length %1 differs from %2").arg(body.size()).arg(result.header.s));
        if (qmHashString(body) != result.header.c)
            throw SyncTransactionError(SyncTransactionErrorCode::invalidChecksum, QStringLiteral("Body checksum differs"));
    }
    qsizetype pos = 0;
    // Ends because pos moves past each line end: for "{}" plus a line feed (3 bytes) it goes 0, 3,
    // 4, and the empty rest at 3 is skipped.
    while (pos <= body.size()) {
        qsizetype end = body.indexOf('\n', pos);
        if (end < 0)
            end = body.size();
        const QByteArrayView line = body.sliced(pos, end - pos);
        pos = end + 1;
        if (line.isEmpty())
            continue;
        QString error;
        const QVariant value = qmJSONParse(line, &error);
        // Lists pass as well as objects, so callers that need an object must test each line's
        // type.
        const bool container = value.typeId() == QMetaType::QVariantMap || value.typeId() == QMetaType::QVariantList;
        if (!container) {
            if (lenient)
                continue;
            throw SyncTransactionError(SyncTransactionErrorCode::invalidLine,
                                       error.isEmpty() ? QStringLiteral("Change line is not an object") : error);
        }
        result.lines << value;
    }
    return result;
}

std::optional<qint64> qmChangeVersion(const QVariantMap &change)
{
    const QVariant v = change.value(QStringLiteral("_v"));
    if (!v.isValid() || !qmJSONIsNumber(v, true))
        return qint64(0);
    bool ok = false;
    const qint64 n = qmJSONInt64(v, &ok);
    // The upper bound is inclusive: 9007199254740992 is accepted, 9007199254740993 is not.
    // Returning nullopt instead of 0 lets callers tell a bad number from a missing one.
    if (!ok || n < 0 || n > kMaxRecordVersion)
        return std::nullopt;
    return n;
}

qint64 qmNextRecordVersion(qint64 version)
{
    if (version < 0)
        return 1;
    // Comparing before adding avoids signed overflow. At the limit the version stays put, so
    // successive changes there carry the same number.
    return version < kMaxRecordVersion ? version + 1 : kMaxRecordVersion;
}
