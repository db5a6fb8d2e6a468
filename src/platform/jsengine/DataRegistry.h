#pragma once

// Byte buffers that scripts read piece by piece: native code registers the bytes under an identifier and
// passes the script a data object {id, size, getChunk(offset, length), cleanup()}; getChunk gives
// {data: Base64 text, offset, actualLength} or undefined for an invalid request.
//
// Thread-safe: reads share a lock, writes take it alone, so a read after a store (any thread) sees it.

#include "platform/jsengine/JavascriptApi.h"

#include <QByteArray>
#include <QHash>
#include <QReadWriteLock>
#include <QString>

#include <functional>
#include <optional>

class DataRegistry
{
public:
    static DataRegistry &shared();

    // Registers (or replaces) the bytes of an identifier.
    void store(const QByteArray &data, const QString &identifier);
    void remove(const QString &identifier);
    // Base64 of the slice [offset, min(size, offset + length)); nothing for an unknown identifier, a negative
    // offset or length, or an offset not below the size (so an empty buffer has no valid chunk).
    std::optional<QByteArray> getChunk(const QString &identifier, qint64 offset, qint64 length) const;
    std::optional<qint64> size(const QString &identifier) const;
    // Runs `read` on the bytes of an identifier (false, without running it, for an unknown one). It runs
    // under the registry's read lock, so the bytes (which may point into a caller's file map) stay while it
    // reads: stores and removals wait for it. It must not call the registry.
    bool read(const QString &identifier, const std::function<void(const QByteArray &)> &read) const;
    bool contains(const QString &identifier) const;
    int count() const;

    // The request as a script sent it (numbers as doubles): non-finite, fractional or negative values are
    // invalid; values beyond the 64-bit range saturate, so a huge length reads to the end.
    std::optional<QByteArray> getChunkFromScript(const QString &identifier, double offset, double length) const;

    // Registers the bytes on the shared registry and returns the argument that becomes the data object.
    static QVariant makeScriptDataObject(const QByteArray &data, const QString &identifier);

private:
    mutable QReadWriteLock m_lock;
    QHash<QString, QByteArray> m_dataStore;
};
