#include "library/QmUnlockRequest.h"

#include "foundation/QmLogger.h"
#include "foundation/QmOperationQueue.h"
#include "library/QmLibraryErrors.h"
#include "library/ZEBelvoraLibrary.h"
#include "library/ZELibraryWindowHost.h"

QmUnlockRequest::QmUnlockRequest(std::weak_ptr<ZEBelvoraLibrary> library, SyncEncryptionInfo encryption)
    : m_library(std::move(library))
    , m_encryption(std::move(encryption))
    , m_queue(std::make_unique<QmOperationQueue>(QStringLiteral("library.unlock")))
{
    m_queue->setMaxConcurrentOperationCount(1);
}

QmUnlockRequest::~QmUnlockRequest()
{
    m_cancelled = true;
    // The running derivation sees the cancel flag and drops its key; the queue waits for it.
    m_queue.reset();
}

void QmUnlockRequest::attempt(const QString &password, std::function<void(Result)> done)
{
    const auto answer = [done](Result r) {
        if (done)
            qmRunOnMainThread([done, r] { done(r); });
    };
    auto library = m_library.lock();
    if (m_cancelled || !library || library->isClosingOrClosed()) {
        if (!library)
            qmLog().error(QStringLiteral("#lib Library released during unlock attempt"));
        answer(Result::gone);
        return;
    }
    if (m_attempting.exchange(true)) {
        answer(Result::busy);
        return;
    }
    if (!library->storage()) {
        qmLog().error(QStringLiteral("#lib %1.%2 no storage during unlock")
                          .arg(library->libInstanceCount())
                          .arg(library->uid()));
        m_attempting = false;
        std::weak_ptr<ZEBelvoraLibrary> weak = m_library;
        qmRunOnMainThread([weak] {
            if (auto self = weak.lock()) {
                qmReportLibraryError(DocumentReadException(
                    DocumentReadError::internalDatabase, QStringLiteral("no storage during unlock")));
                self->close();
            }
        });
        answer(Result::gone);
        return;
    }
    library.reset(); // the worker holds the library only weakly
    std::weak_ptr<QmUnlockRequest> weakSelf = weak_from_this();
    std::weak_ptr<ZEBelvoraLibrary> weakLibrary = m_library;
    const SyncEncryptionInfo encryption = m_encryption;
    m_queue->addOperation([weakSelf, weakLibrary, encryption, password, done] {
        Result result = Result::gone;
        if (auto lib = weakLibrary.lock()) {
            auto self = weakSelf.lock();
            const bool cancelled = !self || self->m_cancelled;
            if (!cancelled && lib->tryUnlock(password, encryption)) {
                // Cancelled while deriving: the library closes anyway, so no step may continue.
                if (self->m_cancelled) {
                    if (auto storage = lib->storage())
                        storage->setEncryptionKey(QByteArray());
                } else {
                    result = Result::unlocked;
                }
            } else if (!cancelled && !lib->isClosingOrClosed()) {
                result = Result::wrong;
            }
        }
        qmRunOnMainThread([weakSelf, weakLibrary, result, done] {
            if (auto request = weakSelf.lock())
                request->m_attempting = false;
            Result r = result;
            auto lib = weakLibrary.lock();
            if (r == Result::unlocked) {
                if (lib && !lib->isClosingOrClosed())
                    qmRunOnMainThread([weakLibrary] {
                        if (auto l = weakLibrary.lock())
                            l->continueWithFinishRead();
                    });
                else
                    r = Result::gone;
            }
            if (done)
                done(r);
        });
    });
}

void QmUnlockRequest::cancel()
{
    if (m_cancelled.exchange(true))
        return;
    qmLog().user(QStringLiteral("Library unlock cancelled by user"));
    qmLog().info(QStringLiteral("#lib unlock cancelled by user"));
    if (auto library = m_library.lock()) {
        library->close();
    }
}
