/*
 * Lets a test pass a request to the REST code without a web engine and inspect the outcome.
 * reply() and fail() fill the public fields under the mutex and set done last, so once wait()
 * returns true the fields are complete, even if another thread answered.
 */
#pragma once

#include "TestSupport.h"
#include "web/AppRESTHandler.h"

#include <QMutex>

#include <atomic>

// A request of a page as the web engine would hand it over, recording its one answer.
class FakeTask : public AppRESTTask
{
public:
    FakeTask(QUrl url, QByteArray method = {}, std::optional<QByteArray> body = std::nullopt)
        : m_url(std::move(url)), m_method(std::move(method)), m_body(std::move(body))
    {
    }
    QByteArray method() const override { return m_method; }
    QUrl url() const override { return m_url; }
    std::optional<QByteArray> body() const override { return m_body; }
    void reply(int s, const Headers &h, const QByteArray &d) override
    {
        QMutexLocker lock(&mutex);
        status = s;
        headers = h;
        data = d;
        // A count, not a flag, so that a second answer to the same request shows.
        ++answers;
        done = true;
    }
    void fail(int s, const QString &message) override
    {
        QMutexLocker lock(&mutex);
        status = s;
        error = message;
        ++answers;
        done = true;
    }
    bool wait(int ms = 5000) { return testsupport::waitUntil([this] { return done.load(); }, ms); }
    // Compares names byte by byte, including case, and returns an empty array for a missing
    // header. It takes no lock, so call it after wait().
    QByteArray header(const QByteArray &name) const
    {
        for (const auto &[n, v] : headers)
            if (n == name)
                return v;
        return {};
    }

    mutable QMutex mutex;
    std::atomic<bool> done { false };
    int status = 0;
    int answers = 0;
    Headers headers;
    QByteArray data;
    QString error;

private:
    QUrl m_url;
    QByteArray m_method;
    std::optional<QByteArray> m_body;
};
