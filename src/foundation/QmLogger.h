#pragma once

// Process-wide logging: a fan-out hub of sinks, the global logger qmLog(), the file sink that keeps
// the current and the previous log file, and the bridge that brings Qt's own messages into the hub.
//
//   qmLog().warning(QStringLiteral("#sync cannot read %1").arg(path));
//
// Messages start with area tags ("#sync", "#import #ocr"). Never log a secret (passwords, keys,
// tokens, decrypted contents): log files are attached to support requests.

#include <QDateTime>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <atomic>
#include <cstdint>
#include <memory>
#include <source_location>
#include <vector>

class QFile;

using QmLogLevel = std::uint8_t;

// Each level is one less than a power of two, so a level contains the bits of every more severe level:
// a sink keeps a record when (record level & ~threshold) == 0, i.e. when level <= threshold.
inline constexpr QmLogLevel QmLogLevel_off = 0; // threshold only: lets nothing through
inline constexpr QmLogLevel QmLogLevel_error = 1; // a failure; an error entry of the user log
inline constexpr QmLogLevel QmLogLevel_warning = 3; // a problem the program handled (for developers)
inline constexpr QmLogLevel QmLogLevel_userWarn = 7; // a warning meant for the user
inline constexpr QmLogLevel QmLogLevel_user = 15; // information meant for the user
inline constexpr QmLogLevel QmLogLevel_info = 31; // progress and state
inline constexpr QmLogLevel QmLogLevel_timer = 63; // timing records
inline constexpr QmLogLevel QmLogLevel_debug = 127; // detailed tracing
inline constexpr QmLogLevel QmLogLevel_all = 255; // threshold only: lets everything through

// Short upper-case name of a level ("ERROR", "WARN", "UWARN", "USER", "INFO", "TIMER", "DEBUG");
// other values give their number.
QString qmLogLevelName(QmLogLevel level);

// A log sink. Handlers are called on the logging thread, outside every lock of the hub, and must
// therefore be safe to call from any thread and may themselves log or add/remove handlers.
// `file` and `function` are NUL-terminated UTF-8 texts that live for the whole process (the build's
// static texts); either may be empty but never null. A null `context` means "no context".
class QmLogHandler
{
public:
    virtual ~QmLogHandler();
    virtual void log(QmLogLevel level, const char *file, const char *function, qint64 line,
        const QString &context, const QString &message, const QVariant &userInfo)
        = 0;
    // Records of one level and place, in order, as that many log() calls (without userInfo) would
    // give them; a sink may write them together. The default calls log() for each.
    virtual void logBatch(QmLogLevel level, const char *file, const char *function, qint64 line,
        const QString &context, const QStringList &messages);
    virtual void flush() { }
};

// The process-wide fan-out. It never filters by level; each sink decides what it keeps.
// Thread-safe: a non-recursive mutex guards only the handler list; delivery works on a snapshot
// taken under the lock and runs outside it, in registration order. A handler removed during a
// delivery may still receive that one record from the snapshot.
class QmLogHub final : public QmLogHandler
{
public:
    // The one hub of the process, made on first use (thread-safe), never destroyed.
    static QmLogHub &shared();

    QmLogHub() = default;
    QmLogHub(const QmLogHub &) = delete;
    QmLogHub &operator=(const QmLogHub &) = delete;

    // Registers a handler (held strongly) at the end of the list; the same object twice is ignored.
    void addHandler(std::shared_ptr<QmLogHandler> handler);
    // Unregisters every registration of the object; unknown handlers are ignored.
    void removeHandler(const QmLogHandler *handler);
    void removeHandler(const std::shared_ptr<QmLogHandler> &handler) { removeHandler(handler.get()); }
    bool containsHandler(const QmLogHandler *handler) const;

    void log(QmLogLevel level, const char *file, const char *function, qint64 line, const QString &context,
        const QString &message, const QVariant &userInfo) override;
    void logBatch(QmLogLevel level, const char *file, const char *function, qint64 line, const QString &context,
        const QStringList &messages) override;
    void flush() override;

private:
    using List = std::vector<std::shared_ptr<QmLogHandler>>;
    std::shared_ptr<const List> snapshot() const;

    mutable QMutex m_lock;
    std::shared_ptr<const List> m_handlers = std::make_shared<const List>();
};

// Fills in the caller's place and hands records to its handler. Cheap to copy; thread-safe.
// The handler is not owned and must outlive the logger (the global logger uses QmLogHub::shared()).
class QmLogger
{
public:
    explicit QmLogger(QmLogHandler &handler, QString context = QString())
        : m_handler(&handler)
        , m_context(std::move(context))
    {
    }

    QmLogHandler &handler() const { return *m_handler; }
    const QString &context() const { return m_context; }

    void error(const QString &message, const QVariant &userInfo = {},
        std::source_location where = std::source_location::current()) const
    {
        write(QmLogLevel_error, message, userInfo, where);
    }
    void warning(const QString &message, const QVariant &userInfo = {},
        std::source_location where = std::source_location::current()) const
    {
        write(QmLogLevel_warning, message, userInfo, where);
    }
    void userWarn(const QString &message, const QVariant &userInfo = {},
        std::source_location where = std::source_location::current()) const
    {
        write(QmLogLevel_userWarn, message, userInfo, where);
    }
    void user(const QString &message, const QVariant &userInfo = {},
        std::source_location where = std::source_location::current()) const
    {
        write(QmLogLevel_user, message, userInfo, where);
    }
    void info(const QString &message, const QVariant &userInfo = {},
        std::source_location where = std::source_location::current()) const
    {
        write(QmLogLevel_info, message, userInfo, where);
    }
    void debug(const QString &message, const QVariant &userInfo = {},
        std::source_location where = std::source_location::current()) const
    {
        write(QmLogLevel_debug, message, userInfo, where);
    }
    // Records of one level from one place, in order: the file sink writes and flushes them at once.
    void logBatch(QmLogLevel level, const QStringList &messages,
        std::source_location where = std::source_location::current()) const
    {
        if (!messages.isEmpty())
            m_handler->logBatch(level, where.file_name(), where.function_name(), qint64(where.line()), m_context,
                messages);
    }
    // Any level, for code that picks the level at run time.
    void log(QmLogLevel level, const QString &message, const QVariant &userInfo = {},
        std::source_location where = std::source_location::current()) const
    {
        write(level, message, userInfo, where);
    }

    // Pass-through helpers kept for call sites that wrap an expression; they write nothing.
    template <typename T> T &&value(const QString & /*label*/, T &&value) const
    {
        return std::forward<T>(value);
    }
    template <typename T> T &&object(T &&value) const { return std::forward<T>(value); }

    // Kept for the share program's call sites: dev() writes nothing, devAssert() checks nothing.
    void dev(const QString & /*message*/, const QVariant & /*userInfo*/ = {}) const { }
    bool devAssert(bool /*condition*/, const QString & /*message*/ = QString()) const { return true; }

private:
    void write(QmLogLevel level, const QString &message, const QVariant &userInfo,
        const std::source_location &where) const
    {
        m_handler->log(level, where.file_name(), where.function_name(), qint64(where.line()), m_context,
            message, userInfo);
    }

    QmLogHandler *m_handler;
    QString m_context;
};

// The global logger (no context, logging to QmLogHub::shared()). Its first use registers
// QmFileLogHandler::shared() with the hub, so the very first record reaches the log file.
QmLogger &qmLog();
// Another program of ours (the share tool) keeps its own log: called before the first qmLog(), the
// given sink is registered in place of the application's file sink. Later calls change nothing.
void qmSetApplicationLogSink(std::shared_ptr<QmLogHandler> sink);

// Whether this is a debug build (NDEBUG not defined): the default of the debug switch.
#ifdef NDEBUG
inline constexpr bool kQmDebugBuild = false;
#else
inline constexpr bool kQmDebugBuild = true;
#endif

// The debug switch: the environment variable BELVORA_DEBUG when set ("0" = off, anything else = on),
// else the user default "Debug" when the settings file holds it, else the build type (on in debug
// builds, off in release builds). Read once on first use and constant afterwards.
// Shows debug-only menu items and enables extra diagnostics; also raises the file sink to debug level.
bool qmDebugMode();
// The rule above on given inputs: `environment` is the variable's value (empty = unset), `stored` the
// user default (invalid = absent), `debugBuild` the build type.
bool qmDebugModeFrom(const QByteArray &environment, const QVariant &stored, bool debugBuild = kQmDebugBuild);

// The sink that owns the log files: <folder>/belvora.log and, from the run or size limit before,
// <folder>/belvora.previous.log. The folder defaults to <support folder>/Logs (AppDataLocation).
// Lines: "<ISO date with ms and offset> <LEVEL> <file>:<line> <function> [<context>] <message>", one record
// per line (line breaks in a message are written as "\n"); userInfo is never written.
// The file is opened lazily on the first record after a QCoreApplication exists (records before are
// kept in a small buffer); opening a file moves a non-empty current file to the previous one, and so
// does passing maxFileSize while writing. Every record is flushed to the operating system at once, so a
// crash loses nothing; the records of a batch are flushed together before logBatch() returns.
// Thread-safe. Failures to write are reported once on stderr and otherwise ignored.
class QmFileLogHandler final : public QmLogHandler
{
public:
    static constexpr qint64 kDefaultMaxFileSize = 8 * 1024 * 1024;
    static inline const QString kFileName = QStringLiteral("belvora.log");
    static inline const QString kPreviousFileName = QStringLiteral("belvora.previous.log");

    // The application's sink (registered by qmLog()'s first use).
    static std::shared_ptr<QmFileLogHandler> shared();

    // folder empty = <support folder>/Logs, decided when the file is opened.
    explicit QmFileLogHandler(QString folder = QString(), QmLogLevel threshold = QmLogLevel_info);
    ~QmFileLogHandler() override;

    // Moves logging to another folder (closing the current file); the next record opens it.
    void setFolder(const QString &folder);
    QString folder() const;
    // Absolute paths of the current and the previous file (support requests attach both).
    QString currentFilePath() const;
    QString previousFilePath() const;

    void setThreshold(QmLogLevel threshold);
    QmLogLevel threshold() const;
    void setMaxFileSize(qint64 bytes);

    void log(QmLogLevel level, const char *file, const char *function, qint64 line, const QString &context,
        const QString &message, const QVariant &userInfo) override;
    void logBatch(QmLogLevel level, const char *file, const char *function, qint64 line, const QString &context,
        const QStringList &messages) override;
    void flush() override;

    // One formatted line without the line break (exposed for tests and the console sink).
    static QString formatLine(const QDateTime &date, QmLogLevel level, const char *file, const char *function,
        qint64 line, const QString &context, const QString &message);

private:
    bool openLocked();
    void closeLocked();
    void rotateLocked();
    void writeLocked(const QByteArray &bytes);
    QString folderLocked() const;
    bool ownsFolderLocked(const QString &dir);
    void releaseFolderLocked();

    mutable QMutex m_mutex;
    QString m_folder;
    std::atomic<QmLogLevel> m_threshold;
    qint64 m_maxFileSize = kDefaultMaxFileSize;
    std::unique_ptr<QFile> m_file;
    qint64 m_size = 0; // of the open file, kept here rather than asked per line
    std::vector<QByteArray> m_pending; // records before a file could be opened
    bool m_failed = false;
    // A lock held for as long as this process writes the folder's log: a second process (a start
    // that found no session bus to hand over through) appends and never rotates the first one's file.
    int m_folderLock = -1;
    bool m_ownsFolder = false;
};

// Writes records to stderr in the file format; used in debug runs and when Qt's messages are routed
// into the hub (so they are not lost from the terminal).
class QmConsoleLogHandler final : public QmLogHandler
{
public:
    explicit QmConsoleLogHandler(QmLogLevel threshold = QmLogLevel_warning)
        : m_threshold(threshold)
    {
    }
    void log(QmLogLevel level, const char *file, const char *function, qint64 line, const QString &context,
        const QString &message, const QVariant &userInfo) override;
    void flush() override;

private:
    QmLogLevel m_threshold;
    QMutex m_mutex;
};

// Routes Qt's messages (qDebug/qInfo/qWarning/qCritical/qFatal and logging categories) into the hub:
// debug -> debug, info -> info, warning -> warning, critical and fatal -> error. Records of categories
// named "belvora.<area>" get the area tag "#<area>" when the message has none; other non-default
// categories become the record's context. A fatal message is flushed and then aborts as Qt would.
// Messages raised while a sink handles a Qt message go straight to stderr (no recursion).
// Idempotent; call from the main thread at start-up.
void qmInstallQtMessageHandler();
void qmRemoveQtMessageHandler();

// Start-up helper for the programs: registers the file sink (optionally in `logFolder`), installs the Qt
// message bridge and, when `console` is true, a stderr sink (debug level in debug mode, warnings otherwise).
void qmSetupLogging(const QString &logFolder = QString(), bool console = false);
