#include "web/AppRESTHandler.h"

#include "foundation/QmError.h"
#include "foundation/QmHelpers.h"
#include "foundation/QmLogger.h"
#include "foundation/QmURL.h"

#include <QThreadPool>

#include <exception>

struct AppRESTHandler::State {
    mutable QMutex mutex;
    QHash<QString, Work> works;
    QList<std::shared_ptr<AppRESTOperation>> operations; // queued or running
    std::atomic<bool> released { false };

    void forget(const AppRESTOperation *operation)
    {
        QMutexLocker lock(&mutex);
        operations.removeIf([operation](const std::shared_ptr<AppRESTOperation> &o) { return o.get() == operation; });
    }
};

AppRESTOperation::AppRESTOperation(std::shared_ptr<AppRESTTask> task) : m_task(std::move(task))
{
    const QUrl url = m_task->url();
    if (url.isValid())
        m_query = qmQueryParameters(url);
    m_body = m_task->body();
}

bool AppRESTOperation::claim()
{
    if (m_cancelled.load())
        return false;
    bool expected = false;
    if (!m_answered.compare_exchange_strong(expected, true))
        return false;
    if (m_finished)
        m_finished(this);
    return true;
}

AppRESTTask::Headers AppRESTOperation::headers(const QString &contentType, qint64 length, const QString &fileName)
{
    const QByteArray exposed = "Content-Type, x-app-filename, x-app-checksum";
    return { { "Access-Control-Allow-Origin", "*" }, { "Access-Control-Allow-Methods", "GET, POST, OPTIONS" },
        { "Access-Control-Allow-Headers", exposed }, { "Access-Control-Expose-Headers", exposed },
        { "Content-Type", contentType.toUtf8() }, { "Content-Length", QByteArray::number(length) },
        { "Cache-Control", "nocache, max-age=0" }, { "x-app-filename", fileName.toUtf8() } };
}

void AppRESTOperation::respond(const QByteArray &data, const QString &contentType, const QString &fileName, int status)
{
    if (m_cancelled.load())
        return;
    if (!m_task->url().isValid()) {
        responseError(QStringLiteral("Fail"), 404);
        return;
    }
    if (!claim())
        return;
    m_task->reply(status, headers(contentType, data.size(), fileName), data);
    m_answeredBytes.store(data.size());
}

void AppRESTOperation::respondJSON(const QByteArray &json, int status)
{
    respond(json, QStringLiteral("application/json"), QString(), status);
}

void AppRESTOperation::responseError(const QString &message, int status)
{
    if (!claim())
        return;
    qmLog().warning(QStringLiteral("%1: %2").arg(status).arg(message));
    m_task->fail(status, message);
}

AppRESTHandler::AppRESTHandler() : m_state(std::make_shared<State>()) { }

AppRESTHandler::~AppRESTHandler()
{
    qmLog().debug(QStringLiteral("#deinit AppRESTHandler"));
    m_state->released.store(true);
    cancelAll();
    removeAll();
}

void AppRESTHandler::add(const QString &key, Work work)
{
    QMutexLocker lock(&m_state->mutex);
    m_state->works.insert(key, std::move(work));
}

bool AppRESTHandler::hasWork(const QString &key) const
{
    QMutexLocker lock(&m_state->mutex);
    return m_state->works.contains(key);
}

AppRESTHandler::Work AppRESTHandler::work(const QString &key) const
{
    QMutexLocker lock(&m_state->mutex);
    return m_state->works.value(key);
}

void AppRESTHandler::removeAll()
{
    QMutexLocker lock(&m_state->mutex);
    m_state->works.clear();
}

QString AppRESTHandler::key(const QByteArray &method, const QUrl &url)
{
    const QString name = method.isEmpty() ? QStringLiteral("GET") : QString::fromLatin1(method).toUpper();
    return name + QLatin1Char('_') + url.path(QUrl::FullyDecoded);
}

std::shared_ptr<AppRESTOperation> AppRESTHandler::start(std::shared_ptr<AppRESTTask> task)
{
    auto operation = std::make_shared<AppRESTOperation>(std::move(task));
    // Kept in the list until answered, so that stop() also reaches works that answer later.
    std::weak_ptr<State> owner = m_state;
    operation->m_finished = [owner](const AppRESTOperation *op) {
        if (const auto state = owner.lock())
            state->forget(op);
    };
    {
        QMutexLocker lock(&m_state->mutex);
        m_state->operations.append(operation);
    }
    // The pool job holds the state and the operation weakly: a released handler or a dropped
    // operation leaves the task unanswered.
    std::weak_ptr<State> weakState = m_state;
    std::weak_ptr<AppRESTOperation> weakOperation = operation;
    QThreadPool::globalInstance()->start([weakState, weakOperation] {
        const auto state = weakState.lock();
        const auto op = weakOperation.lock();
        if (!state || !op || state->released.load())
            return;
        run(state, op);
    });
    return operation;
}

void AppRESTHandler::run(const std::shared_ptr<State> &state, const std::shared_ptr<AppRESTOperation> &op)
{
    if (op->isCancelled())
        return;
    const QUrl url = op->task()->url();
    if (!url.isValid()) {
        op->responseError(QStringLiteral("Fail"), 404);
        return;
    }
    const QByteArray method = op->task()->method();
    const QString key = AppRESTHandler::key(method, url);
    const auto &body = op->body();
    qmLog().info(QStringLiteral("%1 %2 %3").arg(method.isEmpty() ? QStringLiteral("GET") : QString::fromLatin1(method),
        url.toString(), body ? QStringLiteral("%1 bytes").arg(body->size()) : QStringLiteral("nil")));
    Work work;
    {
        QMutexLocker lock(&state->mutex);
        work = state->works.value(key);
    }
    if (!work) {
        qmLog().warning(QStringLiteral("Unknown handler: ") + key);
        op->responseError(QStringLiteral("Fail"), 404);
        return;
    }
    try {
        work(op);
    } catch (const std::exception &e) {
        qmLog().warning(QStringLiteral("Failed while executing work for ") + key);
        const auto *qm = dynamic_cast<const QmError *>(&e);
        op->responseError(qm ? qm->message() : QString::fromUtf8(e.what()), 404);
    }
    // The records of a whole library, written and copied, leave tens of MB of free blocks that the
    // allocator would keep for the program's life.
    constexpr qint64 kLargeAnswer = qint64(4) << 20;
    if (op->m_answeredBytes.load() >= kLargeAnswer)
        qmReleaseFreeMemory();
}

void AppRESTHandler::stop(const AppRESTTask *task)
{
    QMutexLocker lock(&m_state->mutex);
    for (qsizetype i = 0; i < m_state->operations.size(); ++i)
        if (m_state->operations[i]->task().get() == task) {
            m_state->operations[i]->cancel();
            m_state->operations.removeAt(i);
            return;
        }
}

void AppRESTHandler::cancelAll()
{
    QMutexLocker lock(&m_state->mutex);
    for (const auto &op : std::as_const(m_state->operations))
        op->cancel();
    m_state->operations.clear();
}

int AppRESTHandler::pendingCount() const
{
    QMutexLocker lock(&m_state->mutex);
    return int(m_state->operations.size());
}
