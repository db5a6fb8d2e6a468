#pragma once

#include <QString>

#include <memory>

class QLockFile;

// An exclusive lock on one library for this device, held as a lock file in the library's
// per-device folder while the library is open, so that two processes never write with the
// same client id. A lock left by a crashed process is taken over.
class QmLibraryLock
{
public:
    explicit QmLibraryLock(const QString &lockFilePath);
    ~QmLibraryLock(); // releases the lock

    // Waits up to timeoutMs for the lock; answers whether this object now holds it.
    [[nodiscard]] bool tryLock(int timeoutMs = 0);
    void unlock();
    bool isLocked() const;
    // The process id of the holder when tryLock() failed, or 0.
    qint64 holderPid() const;

private:
    std::unique_ptr<QLockFile> m_lock;
};
