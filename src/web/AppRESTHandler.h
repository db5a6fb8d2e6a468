#pragma once

// The REST router of one web screen: the page's requests ("GET /env", "POST /export") become
// AppRESTOperations that run on worker threads, find the work registered under their key and
// answer through it. The key is the method (GET when none is named), "_" and the percent-decoded
// path without query or fragment; host and port play no part: "app-rest://x/a%20b?q" is
// "GET_/a b".
//
// A failure never is an HTTP error answer: the task fails with the status as its code, so the
// page sees a failed request (the web engine adapter maps 404 to "not found", others to "failed").
//
// Threads: works are registered on the GUI thread while the screen sets itself up, before its page
// can send requests, and only read afterwards. start() and stop() may come from any thread. A work
// runs on a worker thread; one that needs the GUI thread moves there itself (qmRunOnMainThread) and
// answers from there. Every answer checks the operation's cancelled flag just before it is sent,
// and an operation answers at most once.

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QString>
#include <QUrl>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

// One request as the web engine adapter (or the bridge's "rest" command) hands it over.
// reply() and fail() may be called from any thread; an implementation hops to its own thread and
// drops the answer when its request is gone.
class AppRESTTask
{
public:
    virtual ~AppRESTTask() = default;
    virtual QByteArray method() const = 0; // empty: GET
    virtual QUrl url() const = 0; // invalid: the request carries no URL
    virtual std::optional<QByteArray> body() const = 0;
    using Headers = QList<std::pair<QByteArray, QByteArray>>;
    virtual void reply(int status, const Headers &headers, const QByteArray &data) = 0;
    virtual void fail(int status, const QString &message) = 0;
};

class AppRESTOperation
{
public:
    explicit AppRESTOperation(std::shared_ptr<AppRESTTask> task);

    const std::shared_ptr<AppRESTTask> &task() const { return m_task; }
    // The URL's query items (a later item replaces an earlier one, an item without value removes
    // its name); empty without URL or query.
    const QMap<QString, QString> &query() const { return m_query; }
    const std::optional<QByteArray> &body() const { return m_body; }

    bool isCancelled() const { return m_cancelled.load(); }
    void cancel() { m_cancelled.store(true); }

    // A success: the eight headers (access control for any origin, content type and length,
    // "Cache-Control" "nocache, max-age=0", "x-app-filename") and the data. Nothing when
    // cancelled or answered already; a request without URL fails with 404 "Fail" instead.
    void respond(const QByteArray &data, const QString &contentType, const QString &fileName = {}, int status = 200);
    void respondJSON(const QByteArray &json, int status = 200);
    // A failure with the status as its code; logged at warning level as "<status>: <message>".
    void responseError(const QString &message, int status);

    static AppRESTTask::Headers headers(const QString &contentType, qint64 length, const QString &fileName);

private:
    bool claim();

    std::shared_ptr<AppRESTTask> m_task;
    QMap<QString, QString> m_query;
    std::optional<QByteArray> m_body;
    std::atomic<bool> m_cancelled { false };
    std::atomic<bool> m_answered { false };
    std::atomic<qint64> m_answeredBytes { 0 };
    std::function<void(const AppRESTOperation *)> m_finished;
    friend class AppRESTHandler;
};

class AppRESTHandler
{
public:
    // A work may throw (its message becomes the failure's text, status 404); when it returns, it
    // has answered or will answer later.
    using Work = std::function<void(const std::shared_ptr<AppRESTOperation> &operation)>;

    AppRESTHandler();
    // Cancels every operation still waiting or running; their tasks are never answered.
    ~AppRESTHandler();
    AppRESTHandler(const AppRESTHandler &) = delete;
    AppRESTHandler &operator=(const AppRESTHandler &) = delete;

    // A later registration under the same key replaces the earlier one. GUI thread, at set-up.
    void add(const QString &key, Work work);
    bool hasWork(const QString &key) const;
    Work work(const QString &key) const;
    void removeAll();

    static QString key(const QByteArray &method, const QUrl &url);

    // Queues the request; returns its operation at once.
    std::shared_ptr<AppRESTOperation> start(std::shared_ptr<AppRESTTask> task);
    // The web engine gave the request up: its operation is cancelled, a later answer dropped.
    void stop(const AppRESTTask *task);
    void cancelAll();
    int pendingCount() const;

private:
    struct State;
    static void run(const std::shared_ptr<State> &state, const std::shared_ptr<AppRESTOperation> &operation);

    std::shared_ptr<State> m_state;
};
