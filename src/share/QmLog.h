#pragma once

// The share tool's own log sink, registered in place of the application's file sink (the tool is a
// program of its own). Each run moves the last run's file aside and starts a new one:
//
//   $XDG_STATE_HOME/app.belvora.Belvora/<first word of the program name>/Logs/
//       app_belvora_Belvora_Share.log        this run
//       app_belvora_Belvora_Share-prev.log   the run before
//
// File lines: "<level prefix> <UTC date> [<tag>] <message>", the message with e-mail addresses,
// web tokens, credentials and the user's home folder name redacted. With the tool's setting
// "Debug" each record also goes to standard error, unredacted, with a symbol, the elapsed time, the
// source place and, for errors and warnings, the call stack. "LogVerbose" (or "Debug") keeps every
// level; otherwise levels up to info. Without a usable folder there is no file and nothing fails.
// Records may come from any thread: each line is one write.

#include "foundation/QmLogger.h"

#include <QElapsedTimer>
#include <QFile>
#include <QString>

#include <memory>
#include <mutex>
#include <optional>

class QmDefaults;

class QmLog final : public QmLogHandler
{
public:
    static inline const QString kLogBaseName = QStringLiteral("app_belvora_Belvora_Share");

    // Reads the two settings from `settings` (none: the tool's defaults file) and rotates the files
    // in `folder` (none: the folder above; empty: no file).
    explicit QmLog(std::optional<QString> folder = std::nullopt, QmDefaults *settings = nullptr);
    ~QmLog() override;

    // The folder above for this process, or empty when there is no state folder.
    static QString defaultLogFolder();
    // The rules applied to every file line.
    static QString redact(const QString &message, const QString &homePath);
    static QString levelPrefix(QmLogLevel level);
    static QString levelSymbol(QmLogLevel level);
    // "[context]", else "[<folder holding the source file>]" for a path of 3 or more parts, else "[*]".
    static QString tag(const char *file, const QString &context);

    bool debug() const { return m_debug; }
    QmLogLevel level() const { return m_level; }
    void setLevel(QmLogLevel level) { m_level = level; }
    void setDebug(bool debug) { m_debug = debug; }

    QString currentFilePath() const;
    QString previousFilePath() const;
    std::optional<QByteArray> dataOfCurrentLogFile();
    std::optional<QByteArray> dataOfPreviousLogFile() const;

    void log(QmLogLevel level, const char *file, const char *function, qint64 line, const QString &context,
        const QString &message, const QVariant &userInfo) override;
    void flush() override;
    void shutdown();

private:
    void openLogFile();
    void writeConsole(QmLogLevel level, const char *file, qint64 line, const QString &tagText, const QString &message);

    bool m_debug = false;
    QmLogLevel m_level = QmLogLevel_info;
    QElapsedTimer m_start;
    QString m_folder;
    std::mutex m_fileLock;
    std::unique_ptr<QFile> m_file;
};
