/*
 * Holds byte buffers in one hash from identifier to bytes and hands them out as sizes, Base64
 * slices or a direct look at the bytes. A script's request enters at getChunkFromScript, which
 * turns its doubles into integers; getChunk then checks the range and encodes under the read lock.
 * makeScriptDataObject fills the shared instance first and only then describes the entry to the
 * script.
 */
#include "platform/jsengine/DataRegistry.h"

#include "foundation/QmHelpers.h"
#include "foundation/QmLogger.h"

#include <cmath>
#include <limits>

DataRegistry &DataRegistry::shared()
{
    static DataRegistry *instance = new DataRegistry; // never released: scripts may still call in at exit
    return *instance;
}

void DataRegistry::store(const QByteArray &data, const QString &identifier)
{
    {
        // The inner block ends the lock before the message is built, so logging does not hold up
        // readers.
        QWriteLocker locker(&m_lock);
        m_dataStore.insert(identifier, data);
    }
    qmLog().debug(QStringLiteral("#js Stored data object '%1' (%2 bytes)").arg(identifier).arg(data.size()));
}

void DataRegistry::remove(const QString &identifier)
{
    {
        QWriteLocker locker(&m_lock);
        m_dataStore.remove(identifier);
    }
    qmLog().debug(QStringLiteral("#js Removed data object '%1'").arg(identifier));
}

std::optional<QByteArray> DataRegistry::getChunk(const QString &identifier, qint64 offset, qint64 length) const
{
    QByteArray encoded;
    qint64 end = 0;
    {
        QReadLocker locker(&m_lock);
        auto it = m_dataStore.constFind(identifier);
        if (it == m_dataStore.constEnd() || offset < 0 || length < 0 || offset >= it->size()) {
            locker.unlock();
            qmLog().warning(QStringLiteral("#js Invalid chunk request for '%1': offset=%2, length=%3")
                                .arg(identifier)
                                .arg(offset)
                                .arg(length));
            return std::nullopt;
        }
        // With 10 bytes stored, offset 8 and length 5 give end = 8 + min(5, 2) = 10, so two bytes
        // are encoded. A length of 0 at a valid offset gives an empty result, not none.
        const qint64 size = it->size();
        // offset < size here, so size - offset cannot overflow, and neither can the sum below.
        end = offset + std::min(length, size - offset);
        // Encoded in place under the read lock: no copy of the slice.
        encoded = qmBase64(QByteArrayView(it->constData() + offset, end - offset));
    }
    qmLog().debug(QStringLiteral("#js Retrieved chunk from '%1': %2-%3 (%4 bytes)")
                      .arg(identifier)
                      .arg(offset)
                      .arg(end)
                      .arg(end - offset));
    return encoded;
}

std::optional<QByteArray> DataRegistry::getChunkFromScript(const QString &identifier, double offset, double length) const
{
    auto toInteger = [](double value) -> std::optional<qint64> {
        if (!std::isfinite(value) || std::trunc(value) != value)
            return std::nullopt;
        // The literal has no exact double and rounds up to 2^63, so values from 2^63 on are caught
        // here; casting one of them to qint64 would be undefined.
        if (value >= 9223372036854775807.0)
            return std::numeric_limits<qint64>::max();
        if (value <= -9223372036854775808.0)
            return std::numeric_limits<qint64>::min();
        return qint64(value);
    };
    const auto o = toInteger(offset);
    const auto l = toInteger(length);
    if (!o || !l) {
        qmLog().warning(QStringLiteral("#js Invalid chunk request for '%1': offset=%2, length=%3")
                            .arg(identifier)
                            .arg(offset)
                            .arg(length));
        return std::nullopt;
    }
    // A saturated offset is refused by getChunk, as negative or as past the size; a saturated
    // length is cut to what is left.
    return getChunk(identifier, *o, *l);
}

std::optional<qint64> DataRegistry::size(const QString &identifier) const
{
    QReadLocker locker(&m_lock);
    auto it = m_dataStore.constFind(identifier);
    if (it == m_dataStore.constEnd())
        return std::nullopt;
    return it->size();
}

bool DataRegistry::read(const QString &identifier, const std::function<void(const QByteArray &)> &read) const
{
    // The lock is not recursive, so a store from inside the callback would wait for this very
    // reader and never return.
    QReadLocker locker(&m_lock);
    auto it = m_dataStore.constFind(identifier);
    if (it == m_dataStore.constEnd())
        return false;
    read(*it);
    return true;
}

bool DataRegistry::contains(const QString &identifier) const
{
    QReadLocker locker(&m_lock);
    return m_dataStore.contains(identifier);
}

int DataRegistry::count() const
{
    QReadLocker locker(&m_lock);
    return int(m_dataStore.size());
}

QVariant DataRegistry::makeScriptDataObject(const QByteArray &data, const QString &identifier)
{
    shared().store(data, identifier);
    return QVariant::fromValue(JavascriptData{identifier, data.size()});
}
