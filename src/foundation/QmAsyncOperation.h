#pragma once

#include "foundation/QmOperationQueue.h"

#include <functional>

// Base of operations whose work is asynchronous: the operation counts as executing from the moment
// its body starts until the body calls finish(), possibly much later and from another thread. It
// takes part in dependencies and concurrency limits like any operation, but occupies no worker
// thread while it waits.
//
// A subclass implements mainAsync() and calls finish() exactly once when its work is over (later
// calls do nothing). The state (ready, executing, finished) is guarded by the operation's lock
// and only ever moves forward.
class QmAsyncOperation : public QmOperation
{
public:
    QmAsyncOperation() = default;

    bool isAsynchronous() const final { return true; }

    // A cancelled operation becomes finished without running mainAsync(); otherwise it becomes
    // executing and mainAsync() is called on the calling thread (a worker of the queue).
    void start() override;
    // Marks the operation cancelled and, while mainAsync()'s work is running, calls
    // cancelExecution() so the work can stop early. The operation still finishes only when the
    // body calls finish().
    void cancel() override;
    // Ends the operation: the state becomes finished, the completion block runs, dependants and
    // the queue go on. Callable from any thread; only the first call counts.
    void finish();

    // Must never be called: the work of an asynchronous operation is mainAsync().
    void main() final;

protected:
    // The body: start the work and return; call finish() when it is done. An exception escaping
    // it is logged and finishes the operation.
    virtual void mainAsync() = 0;
    // Called (on the cancelling thread) when the operation is cancelled while its body runs.
    virtual void cancelExecution() { }
};

// An asynchronous operation whose body is a function; the body receives the operation and calls
// its finish() when done.
class QmAsyncBlockOperation : public QmAsyncOperation
{
public:
    using Body = std::function<void(QmAsyncBlockOperation &operation)>;
    explicit QmAsyncBlockOperation(Body body)
        : m_body(std::move(body))
    {
    }
    static std::shared_ptr<QmAsyncBlockOperation> make(Body body)
    {
        return std::make_shared<QmAsyncBlockOperation>(std::move(body));
    }

protected:
    void mainAsync() override;

private:
    Body m_body;
};
