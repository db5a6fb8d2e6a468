/*
 * Guards a library with Qt's QLockFile: the constructor prepares the folder and the stale rule,
 * tryLock() succeeds at once if already held, and destruction releases the lock.
 */
#include "platform/files/QmLibraryLock.h"

#include <QDir>
#include <QFileInfo>
#include <QLockFile>

QmLibraryLock::QmLibraryLock(const QString &lockFilePath) : m_lock(std::make_unique<QLockFile>(lockFilePath))
{
    // QLockFile does not create missing folders, so locking would fail without this.
    QDir().mkpath(QFileInfo(lockFilePath).absolutePath());
    m_lock->setStaleLockTime(0); // only a dead holder makes a lock stale, never its age
}

QmLibraryLock::~QmLibraryLock() { unlock(); }

bool QmLibraryLock::tryLock(int timeoutMs) { return m_lock->isLocked() || m_lock->tryLock(timeoutMs); }

void QmLibraryLock::unlock()
{
    if (m_lock->isLocked())
        m_lock->unlock();
}

bool QmLibraryLock::isLocked() const { return m_lock->isLocked(); }

qint64 QmLibraryLock::holderPid() const
{
    qint64 pid = 0;
    QString host, app;
    return m_lock->getLockInfo(&pid, &host, &app) ? pid : 0;
}
