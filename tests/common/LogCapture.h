#pragma once

// Log lines caught while a test runs, from the program's log hub.
#include "foundation/QmLogger.h"

#include <QList>
#include <QMutex>
#include <QStringList>

#include <initializer_list>
#include <memory>
#include <optional>
#include <utility>

// Collects the log lines of the given levels while it is installed.
class CapturedLines : public QmLogHandler
{
public:
    // No levels: every level.
    explicit CapturedLines(std::initializer_list<QmLogLevel> levels = {}) : m_levels(levels) {}
    void log(QmLogLevel level, const char *, const char *, qint64, const QString &, const QString &message, const QVariant &) override
    {
        if (!m_levels.isEmpty() && !m_levels.contains(level))
            return;
        QMutexLocker lock(&m_lock);
        m_lines.append({level, message});
    }
    // The lines containing `part`, of one level only when given.
    QStringList with(const QString &part, std::optional<QmLogLevel> level = std::nullopt) const
    {
        QMutexLocker lock(&m_lock);
        QStringList out;
        for (const auto &[l, message] : m_lines)
            if ((!level || l == *level) && message.contains(part))
                out << message;
        return out;
    }
    int count(const QString &part, std::optional<QmLogLevel> level = std::nullopt) const { return int(with(part, level).size()); }

private:
    QList<QmLogLevel> m_levels;
    mutable QMutex m_lock;
    QList<std::pair<QmLogLevel, QString>> m_lines;
};

struct LogCapture {
    std::shared_ptr<CapturedLines> lines;
    explicit LogCapture(std::initializer_list<QmLogLevel> levels = {}) : lines(std::make_shared<CapturedLines>(levels))
    {
        QmLogHub::shared().addHandler(lines);
    }
    ~LogCapture() { QmLogHub::shared().removeHandler(lines); }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;
};
