#pragma once

#include "storage/SyncInfoFile.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

class ZEBelvoraLibrary;
class QmOperationQueue;

// One request for the password of an encrypted library, handed to the password form by
// ZEBelvoraLibrary::unlockLibrary(). The form calls attempt() with each typed password and cancel()
// when the user gives up. It holds the library weakly and keeps the encryption block of the
// package taken when the form was shown.
//
// Threads: attempt(), cancel() and the callbacks on the GUI thread; the key derivation runs on a
// worker of the request. After cancel(), or once the library is closing or gone, an attempt does
// nothing, and a derivation still running when that happens drops the key it made: a right
// password typed too late never reaches a closed library.
class QmUnlockRequest : public std::enable_shared_from_this<QmUnlockRequest>
{
public:
    enum class Result {
        unlocked, // the key is in the library's storage; the library goes on loading
        wrong, // the password is not the library's; try again
        busy, // an attempt is running already (one attempt per Return)
        gone, // cancelled, or the library is closing or gone: nothing was done
    };

    QmUnlockRequest(std::weak_ptr<ZEBelvoraLibrary> library, SyncEncryptionInfo encryption);
    ~QmUnlockRequest();

    // Derives the key on a worker and checks it; `done` gets the result on the GUI thread (for
    // busy and gone at once, still later than this call). On success the library's pending
    // encryption is emptied and continueWithFinishRead() is queued.
    void attempt(const QString &password, std::function<void(Result)> done);
    // The user gave up: closes the library (or only the window when the library is gone).
    void cancel();
    bool isAttempting() const { return m_attempting.load(); }
    bool isCancelled() const { return m_cancelled.load(); }

private:
    std::weak_ptr<ZEBelvoraLibrary> m_library;
    SyncEncryptionInfo m_encryption;
    std::atomic<bool> m_attempting { false };
    std::atomic<bool> m_cancelled { false };
    std::unique_ptr<QmOperationQueue> m_queue;
};
