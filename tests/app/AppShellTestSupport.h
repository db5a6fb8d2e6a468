/*
 * Test doubles for the app shell: an import target that records calls instead of importing, and a
 * scoped collector of log messages. Tests run the code first and then read the recorded lists.
 */
#pragma once

#include "app/shell/ZEAppImportTarget.h"

#include "foundation/QmLogger.h"

#include <QStringList>

#include <memory>
#include <mutex>

// Records what the open routes queue.
struct FakeImportTarget : ZEAppImportTarget {
    struct Single {
        QUrl url;
        QString source;
        std::optional<QString> title;
        QString notes;
    };
    // batches and batchSessions grow together, so the same index in both belongs to one call.
    QList<QList<QUrl>> batches;
    QList<ZEAppImportSession> batchSessions;
    QList<Single> singles;
    QList<QByteArray> data;
    QList<QVariantList> grandTotal;

    void addImport(const QList<QUrl> &urls, const ZEAppImportSession &session) override
    {
        batches.append(urls);
        batchSessions.append(session);
    }
    void addImport(const QUrl &url, const ZEAppImportSession &session, const QString &sourceURLString,
                   const std::optional<QString> &suggestedTitle) override
    {
        // Of the session only the notes are kept; an absent title stays distinct from an empty
        // one.
        singles.append({url, sourceURLString, suggestedTitle, session.notes});
    }
    void addImportWithData(const QByteArray &bytes, const QString &, const ZEAppImportSession &) override
    {
        data.append(bytes);
    }
    void importFromGrandTotal(const QVariantList &records) override { grandTotal.append(records); }
};

// Collects log messages of warning level and above while it lives.
class LogCapture
{
public:
    LogCapture() : m_handler(std::make_shared<Handler>()) { QmLogHub::shared().addHandler(m_handler); }
    ~LogCapture() { QmLogHub::shared().removeHandler(m_handler); }
    QStringList messages() const
    {
        // Messages may be logged from other threads; the returned copy is made while the lock is
        // held.
        std::lock_guard lock(m_handler->mutex);
        return m_handler->messages;
    }

private:
    struct Handler : QmLogHandler {
        void log(QmLogLevel level, const char *, const char *, qint64, const QString &, const QString &message,
                 const QVariant &) override
        {
            // Level numbers rise as severity falls, so larger ones are dropped and userWarn itself
            // is kept.
            if (level > QmLogLevel_userWarn)
                return;
            std::lock_guard lock(mutex);
            messages.append(message);
        }
        mutable std::mutex mutex;
        QStringList messages;
    };
    std::shared_ptr<Handler> m_handler;
};
