/*
 * Registers a handler with the shared QmLogHub on construction and removes it on destruction, so a
 * test can ask which message texts were logged in between.
 */
#pragma once

#include "foundation/QmLogger.h"

#include <QStringList>

#include <memory>

// Collects the messages logged while it lives.
class LogCapture
{
public:
    LogCapture()
        : m_handler(std::make_shared<Handler>())
    {
        QmLogHub::shared().addHandler(m_handler);
    }
    ~LogCapture() { QmLogHub::shared().removeHandler(m_handler); }
    bool contains(const QString &part) const
    {
        // The match is a case-sensitive substring search, so a distinctive part of the message is
        // enough.
        for (const QString &m : m_handler->messages)
            if (m.contains(part))
                return true;
        return false;
    }
    const QStringList &messages() const { return m_handler->messages; }

private:
    struct Handler : QmLogHandler {
        QStringList messages;
        void log(QmLogLevel, const char *, const char *, qint64, const QString &, const QString &message,
            const QVariant &) override
        {
            messages << message;
        }
    };
    std::shared_ptr<Handler> m_handler;
};
