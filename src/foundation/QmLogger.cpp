/*
 * Carries log records from the program and from Qt to a set of sinks. The hub takes a snapshot of
 * its handler list and calls the handlers in turn on the caller's thread; the file and console
 * sinks filter by level, format one line and write it under their own mutex. Methods ending in
 * Locked expect the caller to hold that mutex. The file opens at the first write once a
 * QCoreApplication exists, and earlier lines wait in memory. An application sink must be set
 * before the first qmLog().
 */
#include "foundation/QmLogger.h"

#include "foundation/QmDefaults.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QStandardPaths>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace
{
// Set while this thread is inside one of our sinks or the Qt bridge: a Qt message raised there (QFile
// warnings, say) must not come back into the hub, where the sink's lock is already held.
thread_local bool t_inQtHandler = false;

// Restores the earlier value instead of false, because a sink may run within the Qt bridge, which
// set the flag itself and still needs it for the sinks that follow. Declare it before the
// QMutexLocker, so that it outlives the lock.
struct SinkGuard {
    bool previous = t_inQtHandler;
    SinkGuard() { t_inQtHandler = true; }
    ~SinkGuard() { t_inQtHandler = previous; }
};
} // namespace

QmLogHandler::~QmLogHandler() = default;

void QmLogHandler::logBatch(QmLogLevel level, const char *file, const char *function, qint64 line,
    const QString &context, const QStringList &messages)
{
    for (const QString &message : messages)
        log(level, file, function, line, context, message, QVariant());
}

QString qmLogLevelName(QmLogLevel level)
{
    switch (level) {
    case QmLogLevel_error:
        return QStringLiteral("ERROR");
    case QmLogLevel_warning:
        return QStringLiteral("WARN");
    case QmLogLevel_userWarn:
        return QStringLiteral("UWARN");
    case QmLogLevel_user:
        return QStringLiteral("USER");
    case QmLogLevel_info:
        return QStringLiteral("INFO");
    case QmLogLevel_timer:
        return QStringLiteral("TIMER");
    case QmLogLevel_debug:
        return QStringLiteral("DEBUG");
    default:
        return QString::number(level);
    }
}

// ---- hub

QmLogHub &QmLogHub::shared()
{
    // Never destroyed: records may still arrive from static destructors of other files.
    static QmLogHub *hub = new QmLogHub;
    return *hub;
}

// Ignores null and a handler already in the list, so registering a sink twice does not double its
// lines.
void QmLogHub::addHandler(std::shared_ptr<QmLogHandler> handler)
{
    if (!handler)
        return;
    QMutexLocker locker(&m_lock);
    for (const auto &h : *m_handlers)
        if (h.get() == handler.get())
            return;
    // Copy on write: snapshots handed out earlier keep their list untouched.
    auto list = std::make_shared<List>(*m_handlers);
    list->push_back(std::move(handler));
    m_handlers = std::move(list);
}

// A log() call that took its snapshot earlier still holds the old list, so the handler can receive
// a record even after this returns.
void QmLogHub::removeHandler(const QmLogHandler *handler)
{
    std::shared_ptr<const List> old;
    {
        QMutexLocker locker(&m_lock);
        auto list = std::make_shared<List>(*m_handlers);
        auto end
            = std::remove_if(list->begin(), list->end(), [&](const auto &h) { return h.get() == handler; });
        if (end == list->end())
            return;
        list->erase(end, list->end());
        old = std::move(m_handlers);
        m_handlers = std::move(list);
    }
    // `old` may hold the last reference to the handler: release it outside the lock, since its
    // destructor may log.
}

bool QmLogHub::containsHandler(const QmLogHandler *handler) const
{
    QMutexLocker locker(&m_lock);
    return std::any_of(
        m_handlers->begin(), m_handlers->end(), [&](const auto &h) { return h.get() == handler; });
}

std::shared_ptr<const QmLogHub::List> QmLogHub::snapshot() const
{
    QMutexLocker locker(&m_lock);
    return m_handlers;
}

// Runs the handlers without holding m_lock, so one of them may add or remove handlers. Null file
// and function names reach them as empty strings.
void QmLogHub::log(QmLogLevel level, const char *file, const char *function, qint64 line,
    const QString &context, const QString &message, const QVariant &userInfo)
{
    const auto list = snapshot();
    for (const auto &h : *list)
        h->log(level, file ? file : "", function ? function : "", line, context, message, userInfo);
}

void QmLogHub::logBatch(QmLogLevel level, const char *file, const char *function, qint64 line,
    const QString &context, const QStringList &messages)
{
    const auto list = snapshot();
    for (const auto &h : *list)
        h->logBatch(level, file ? file : "", function ? function : "", line, context, messages);
}

void QmLogHub::flush()
{
    const auto list = snapshot();
    for (const auto &h : *list)
        h->flush();
}

// ---- global logger and debug switch

namespace {
QMutex g_applicationSinkLock;
std::shared_ptr<QmLogHandler> g_applicationSink;
} // namespace

// Has an effect on logging only before the first qmLog(), which reads the sink a single time.
void qmSetApplicationLogSink(std::shared_ptr<QmLogHandler> sink)
{
    QMutexLocker locker(&g_applicationSinkLock);
    g_applicationSink = std::move(sink);
}

QmLogger &qmLog()
{
    // Runs once even when several threads arrive together. The logger is not deleted, so static
    // destructors can still use it.
    static QmLogger *logger = [] {
        std::shared_ptr<QmLogHandler> sink;
        {
            QMutexLocker locker(&g_applicationSinkLock);
            sink = g_applicationSink;
        }
        QmLogHub::shared().addHandler(sink ? sink : std::shared_ptr<QmLogHandler>(QmFileLogHandler::shared()));
        return new QmLogger(QmLogHub::shared());
    }();
    return *logger;
}

// The environment wins over the stored setting, and that over debugBuild. So "0" in the
// environment turns debugging off even when the setting is on, and other non-empty text, "false"
// included, turns it on.
bool qmDebugModeFrom(const QByteArray &environment, const QVariant &stored, bool debugBuild)
{
    // BELVORA_DEBUG=1 in the environment turns it on for one run without touching the settings.
    if (!environment.isEmpty())
        return environment != "0";
    if (stored.isValid())
        return stored.toBool();
    return debugBuild;
}

bool qmDebugMode()
{
    // Worked out once, so a changed setting shows at the next start. An absent setting is passed
    // as an invalid QVariant, which leaves the choice to debugBuild.
    static const bool debug = [] {
        QmDefaults &defaults = QmDefaults::standard();
        const QVariant stored = defaults.contains(QmDefaultsKey::Debug) ? defaults.value(QmDefaultsKey::Debug) : QVariant();
        return qmDebugModeFrom(qgetenv("BELVORA_DEBUG"), stored);
    }();
    return debug;
}

// ---- file sink

namespace
{

// Counted in lines, not bytes. At the limit, newer lines are dropped and the oldest stay.
constexpr std::size_t kMaxPending = 2000;

// Now, with the local offset from UTC. Finding the offset is the costly part of a log line, so
// each thread finds it once per second.
QDateTime logNow()
{
    const QDateTime utc = QDateTime::currentDateTimeUtc();
    const qint64 second = utc.toSecsSinceEpoch();
    thread_local qint64 cachedSecond = std::numeric_limits<qint64>::min();
    thread_local int cachedOffset = 0;
    if (second != cachedSecond) {
        cachedOffset = utc.toLocalTime().offsetFromUtc();
        cachedSecond = second;
    }
    return utc.toOffsetFromUtc(cachedOffset);
}

const char *baseName(const char *path)
{
    if (!path)
        return "";
    const char *slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

} // namespace

std::shared_ptr<QmFileLogHandler> QmFileLogHandler::shared()
{
    static std::shared_ptr<QmFileLogHandler> *handler
        = new std::shared_ptr<QmFileLogHandler>(std::make_shared<QmFileLogHandler>());
    return *handler;
}

QmFileLogHandler::QmFileLogHandler(QString folder, QmLogLevel threshold)
    : m_folder(std::move(folder))
    , m_threshold(threshold)
{
}

QmFileLogHandler::~QmFileLogHandler()
{
    QMutexLocker locker(&m_mutex);
    closeLocked();
    releaseFolderLocked();
}

// The next line opens the file in the new folder. Without giving up the lock, ownsFolderLocked()
// would go on answering for the old folder. Clearing m_failed gives a handler that stopped after
// an error another try.
void QmFileLogHandler::setFolder(const QString &folder)
{
    SinkGuard guard;
    QMutexLocker locker(&m_mutex);
    if (folder == m_folder)
        return;
    closeLocked();
    releaseFolderLocked();
    m_folder = folder;
    m_failed = false;
}

QString QmFileLogHandler::folder() const
{
    QMutexLocker locker(&m_mutex);
    return folderLocked();
}

QString QmFileLogHandler::folderLocked() const
{
    if (!m_folder.isEmpty())
        return m_folder;
    // Asked for at each call, since this location depends on the application's name, which may be
    // set late. openLocked() treats an empty folder as a failure.
    const QString support = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    return support.isEmpty() ? QString() : support + QStringLiteral("/Logs");
}

QString QmFileLogHandler::currentFilePath() const
{
    const QString dir = folder();
    return dir.isEmpty() ? QString() : dir + QLatin1Char('/') + kFileName;
}

QString QmFileLogHandler::previousFilePath() const
{
    const QString dir = folder();
    return dir.isEmpty() ? QString() : dir + QLatin1Char('/') + kPreviousFileName;
}

void QmFileLogHandler::setThreshold(QmLogLevel threshold)
{
    m_threshold = threshold;
}

QmLogLevel QmFileLogHandler::threshold() const
{
    return m_threshold;
}

void QmFileLogHandler::setMaxFileSize(qint64 bytes)
{
    QMutexLocker locker(&m_mutex);
    m_maxFileSize = std::max<qint64>(bytes, 1024);
}

namespace
{

// The time of a line: Qt formats the second once per thread, the milliseconds are set in its text.
void appendLogTime(QString &text, const QDateTime &date)
{
    // With a fixed offset the ISO text ends in that offset; a plain local time would be written
    // without one.
    const QDateTime shown = date.toOffsetFromUtc(date.offsetFromUtc());
    const qint64 msecs = shown.toMSecsSinceEpoch();
    // Rounds down before 1970 too: -1 ms gives -(1000 / 1000) = -1, so the milliseconds below are
    // -1 + 1000 = 999 and stay within 0 to 999.
    const qint64 second = msecs >= 0 ? msecs / 1000 : -((999 - msecs) / 1000);
    const int offset = shown.offsetFromUtc();
    // Plain arrays: a line logged while the thread's objects are destroyed still finds them.
    constexpr qsizetype kMaxText = 48;
    thread_local qint64 cachedSecond = std::numeric_limits<qint64>::min();
    thread_local int cachedOffset = 0;
    thread_local char16_t cachedText[kMaxText];
    thread_local qsizetype cachedSize = 0;
    if (second != cachedSecond || offset != cachedOffset) {
        const QString formatted = shown.addMSecs(-(msecs - second * 1000)).toString(Qt::ISODateWithMs);
        // A size of kMaxText + 1 marks a text too long for the array: it is not copied, and the
        // test below formats that date in full.
        cachedSize = std::min(formatted.size(), kMaxText + 1);
        if (cachedSize <= kMaxText)
            std::copy_n(formatted.utf16(), cachedSize, cachedText);
        cachedSecond = second;
        cachedOffset = offset;
    }
    // Only the common form "yyyy-MM-ddTHH:mm:ss.zzz..." is patched; other years are formatted whole.
    constexpr qsizetype kMsAt = 20;
    if (cachedSize > kMaxText || cachedSize < kMsAt + 3 || cachedText[kMsAt - 1] != u'.') {
        text += shown.toString(Qt::ISODateWithMs);
        return;
    }
    const int ms = int(msecs - second * 1000);
    // "yyyy-MM-ddTHH:mm:ss." has 20 characters, so the milliseconds start at kMsAt, counted from
    // the end of what text already held. The cached text has 000 there; 45 ms is patched in as
    // 045.
    const qsizetype at = text.size() + kMsAt;
    text.append(reinterpret_cast<const QChar *>(cachedText), cachedSize);
    text[at] = QLatin1Char(char('0' + ms / 100));
    text[at + 1] = QLatin1Char(char('0' + ms / 10 % 10));
    text[at + 2] = QLatin1Char(char('0' + ms % 10));
}

// Tab passes, since it neither breaks the line nor starts an escape sequence. U+0080 to U+009F are
// included because terminals may act on them: U+009B opens a sequence like ESC [.
bool isLogEscaped(char16_t u)
{
    return u == u'\r' || u == u'\n' || (u != u'\t' && u < 0x20) || (u >= 0x7f && u < 0xa0) || u == 0x2028
        || u == 0x2029;
}

} // namespace

QString QmFileLogHandler::formatLine(const QDateTime &date, QmLogLevel level, const char *file,
    const char *function, qint64 line, const QString &context, const QString &message)
{
    const char *name = baseName(file);
    const char *functionName = function ? function : "";
    QString text;
    text.reserve(
        64 + qsizetype(std::strlen(name) + std::strlen(functionName)) + context.size() + message.size());
    appendLogTime(text, date);
    text += QLatin1Char(' ');
    text += qmLogLevelName(level);
    text += QLatin1Char(' ');
    text += QString::fromUtf8(name);
    text += QLatin1Char(':');
    text += QString::number(line);
    text += QLatin1Char(' ');
    text += QString::fromUtf8(functionName);
    if (!context.isNull()) {
        text += QStringLiteral(" [");
        text += context;
        text += QLatin1Char(']');
    }
    text += QLatin1Char(' ');
    // One record, one line: a name from outside with a line break, a terminal escape or a line
    // separator cannot fake a record or rewrite the screen of whoever reads the log.
    const QChar *chars = message.constData();
    const qsizetype size = message.size();
    // Start of the stretch not yet copied. For "ab", a line feed and "cd", the loop appends ab and
    // then \n as two characters; cd follows after the loop. ESC becomes \x{1b}.
    qsizetype plain = 0;
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t u = chars[i].unicode();
        // Printable ASCII first: a line of change records is nearly all of it.
        if (char16_t(u - 0x20) < 0x5f || !isLogEscaped(u))
            continue;
        text.append(chars + plain, i - plain);
        plain = i + 1;
        if (u == u'\r')
            text += QStringLiteral("\\r");
        else if (u == u'\n')
            text += QStringLiteral("\\n");
        else
            text += QStringLiteral("\\x{%1}").arg(int(u), 0, 16);
    }
    text.append(chars + plain, size - plain);
    return text;
}

void QmFileLogHandler::log(QmLogLevel level, const char *file, const char *function, qint64 line,
    const QString &context, const QString &message, const QVariant & /*userInfo*/)
{
    if (level == QmLogLevel_off || level > m_threshold)
        return;
    // Format outside the lock; only the write is serialised.
    QByteArray bytes
        = formatLine(logNow(), level, file, function, line, context, message).toUtf8();
    bytes += '\n';
    SinkGuard guard;
    QMutexLocker locker(&m_mutex);
    writeLocked(bytes);
}

void QmFileLogHandler::logBatch(QmLogLevel level, const char *file, const char *function, qint64 line,
    const QString &context, const QStringList &messages)
{
    if (level == QmLogLevel_off || level > m_threshold || messages.isEmpty())
        return;
    std::vector<QByteArray> lines;
    lines.reserve(size_t(messages.size()));
    for (const QString &message : messages) {
        QByteArray bytes = formatLine(logNow(), level, file, function, line, context, message).toUtf8();
        bytes += '\n';
        lines.push_back(std::move(bytes));
    }
    SinkGuard guard;
    QMutexLocker locker(&m_mutex);
    // Opened before the grouping, which needs the m_size and m_ownsFolder found while opening.
    if (!m_file && !m_failed && QCoreApplication::instance())
        openLocked();
    // Passed on singly, so that each line counts towards kMaxPending while waiting; after a
    // failure writeLocked() drops them.
    if (!m_file) {
        for (const QByteArray &bytes : lines)
            writeLocked(bytes);
        return;
    }
    // One write and flush per run of lines; a run ends where a line would pass the size limit, so
    // the file turns over before the same line as it would line by line.
    constexpr qsizetype kRun = 256 * 1024;
    QByteArray run;
    run.reserve(kRun + 1024);
    for (const QByteArray &bytes : lines) {
        // With a limit of 1024, m_size 900 and lines of 100 bytes, the first line joins the run.
        // At the second, 900 + 100 + 100 = 1100 passes the limit, so the run is written (m_size
        // 1000) and the second line starts a new run, whose write turns the file over.
        if (!run.isEmpty() && m_ownsFolder && m_size + run.size() + bytes.size() > m_maxFileSize) {
            writeLocked(run);
            run.clear();
        }
        run += bytes;
        if (run.size() >= kRun) {
            writeLocked(run);
            run.clear();
        }
    }
    if (!run.isEmpty())
        writeLocked(run);
}

void QmFileLogHandler::flush()
{
    SinkGuard guard;
    QMutexLocker locker(&m_mutex);
    if (m_file)
        m_file->flush();
}

void QmFileLogHandler::writeLocked(const QByteArray &bytes)
{
    // Waits for the QCoreApplication because the default folder depends on the application's name.
    // After a failure m_failed stops further attempts, so a read-only folder costs one message on
    // stderr, not one per line.
    if (!m_file && !m_failed && QCoreApplication::instance())
        openLocked();
    if (!m_file) {
        if (!m_failed && m_pending.size() < kMaxPending)
            m_pending.push_back(bytes);
        return;
    }
    // A process without the folder lock appends past the limit, since renaming would move the file
    // away under its owner. A line larger than the limit is still written whole, into the fresh
    // file.
    if (m_size + bytes.size() > m_maxFileSize && m_ownsFolder) {
        rotateLocked();
        if (!m_file)
            return;
    }
    // Flushing hands the bytes to the system at once, so they survive a crash of the process.
    // Errors go to stderr, as a log call from here would come back to this handler while m_mutex
    // is held.
    if (m_file->write(bytes) != bytes.size() || !m_file->flush()) {
        std::fprintf(stderr, "belvora: cannot write the log file %s\n", qPrintable(m_file->fileName()));
        closeLocked();
        m_failed = true;
        return;
    }
    m_size += bytes.size();
}

bool QmFileLogHandler::openLocked()
{
    const QString dir = folderLocked();
    if (dir.isEmpty() || !QDir().mkpath(dir)) {
        std::fprintf(stderr, "belvora: cannot create the log folder %s\n", qPrintable(dir));
        m_failed = true;
        m_pending.clear();
        return false;
    }
    QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QString current = dir + QLatin1Char('/') + kFileName;
    const QString previous = dir + QLatin1Char('/') + kPreviousFileName;
    // Each run starts a new current file; the last run's file becomes the previous one.
    if (ownsFolderLocked(dir) && QFileInfo(current).size() > 0) {
        // QFile::rename() does not overwrite, so the older file has to go first.
        QFile::remove(previous);
        QFile::rename(current, previous);
    }
    auto file = std::make_unique<QFile>(current);
    if (!file->open(QIODevice::WriteOnly | QIODevice::Append)) {
        std::fprintf(stderr, "belvora: cannot open the log file %s\n", qPrintable(current));
        m_failed = true;
        m_pending.clear();
        return false;
    }
    file->setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    m_file = std::move(file);
    std::vector<QByteArray> pending;
    // The waiting lines go in ahead of the line that caused the opening, which keeps their order.
    // m_size is then read from the file, which may already hold lines of another process.
    pending.swap(m_pending);
    for (const QByteArray &bytes : pending)
        m_file->write(bytes);
    m_file->flush();
    m_size = m_file->size();
    return true;
}

void QmFileLogHandler::closeLocked()
{
    if (m_file) {
        m_file->flush();
        m_file->close();
        m_file.reset();
    }
}

// Keeps its answer until releaseFolderLocked(). LOCK_NB gives a second process false at once
// instead of making it wait, and that process does not ask again when the owner ends. If the lock
// file cannot be opened, m_folderLock stays negative and the next openLocked() tries again.
bool QmFileLogHandler::ownsFolderLocked(const QString &dir)
{
    if (m_folderLock < 0) {
        const QByteArray path = QFile::encodeName(dir + QStringLiteral("/belvora.log.lock"));
        m_folderLock = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        // The kernel drops the lock with the process, however it ends.
        m_ownsFolder = m_folderLock >= 0 && ::flock(m_folderLock, LOCK_EX | LOCK_NB) == 0;
    }
    return m_ownsFolder;
}

// Closing the descriptor gives up the lock, so another process can become the owner; -1 makes the
// next ownsFolderLocked() ask anew.
void QmFileLogHandler::releaseFolderLocked()
{
    if (m_folderLock >= 0)
        ::close(m_folderLock);
    m_folderLock = -1;
    m_ownsFolder = false;
}

// Keeps the folder lock, so this process still owns the folder while the file is renamed. If
// reopening fails, m_file stays null and writeLocked() drops the line.
void QmFileLogHandler::rotateLocked()
{
    closeLocked();
    openLocked(); // moves the full file to the previous one
}

// ---- console sink

void QmConsoleLogHandler::log(QmLogLevel level, const char *file, const char *function, qint64 line,
    const QString &context, const QString &message, const QVariant & /*userInfo*/)
{
    if (level == QmLogLevel_off || level > m_threshold)
        return;
    const QByteArray bytes = QmFileLogHandler::formatLine(
        logNow(), level, file, function, line, context, message)
                                 .toUtf8();
    SinkGuard guard;
    QMutexLocker locker(&m_mutex);
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stderr);
    std::fputc('\n', stderr);
}

void QmConsoleLogHandler::flush()
{
    QMutexLocker locker(&m_mutex);
    std::fflush(stderr);
}

// ---- Qt message bridge

namespace
{

std::atomic<bool> g_qtHandlerInstalled { false };
QtMessageHandler g_previousQtHandler = nullptr;

QmLogLevel levelForQtType(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return QmLogLevel_debug;
    case QtInfoMsg:
        return QmLogLevel_info;
    case QtWarningMsg:
        return QmLogLevel_warning;
    case QtCriticalMsg:
    case QtFatalMsg:
        return QmLogLevel_error;
    }
    return QmLogLevel_warning;
}

void qtMessageToHub(QtMsgType type, const QMessageLogContext &ctx, const QString &message)
{
    if (t_inQtHandler) {
        // A sink raised a Qt message while handling one: print it rather than recurse.
        std::fprintf(stderr, "%s\n", qPrintable(message));
    } else {
        t_inQtHandler = true;
        QString text = message;
        QString context;
        const char *category = ctx.category ? ctx.category : "default";
        // 8 is the length of the prefix. What follows it becomes a tag: for a category ending in
        // "sync", the text "done" turns into "#sync done", while a text that already starts with #
        // stays as it is. Other categories except "default" become the context, shown in brackets
        // as in [qt.network].
        if (std::strncmp(category, "belvora.", 8) == 0) {
            if (!text.startsWith(QLatin1Char('#')))
                text = QLatin1Char('#') + QString::fromUtf8(category + 8) + QLatin1Char(' ') + text;
        } else if (std::strcmp(category, "default") != 0) {
            context = QString::fromUtf8(category);
        }
        QmLogHub::shared().log(levelForQtType(type), ctx.file ? ctx.file : "",
            ctx.function ? ctx.function : "", ctx.line, context, text, QVariant());
        t_inQtHandler = false;
    }
    if (type == QtFatalMsg) {
        QmLogHub::shared().flush();
        std::abort();
    }
}

} // namespace

void qmInstallQtMessageHandler()
{
    // Lets one caller through. A second installation would store qtMessageToHub as its own
    // previous handler, and removal would then put the bridge back.
    if (g_qtHandlerInstalled.exchange(true))
        return;
    qmLog(); // the file sink is registered before the first Qt record arrives
    g_previousQtHandler = qInstallMessageHandler(qtMessageToHub);
}

void qmRemoveQtMessageHandler()
{
    if (!g_qtHandlerInstalled.exchange(false))
        return;
    qInstallMessageHandler(g_previousQtHandler);
    g_previousQtHandler = nullptr;
}

// Sets folder and threshold before the bridge is installed, so the first Qt record it passes on
// already meets these settings.
void qmSetupLogging(const QString &logFolder, bool console)
{
    auto file = QmFileLogHandler::shared();
    if (!logFolder.isEmpty())
        file->setFolder(logFolder);
    if (qmDebugMode())
        file->setThreshold(QmLogLevel_debug);
    qmLog();
    if (console) {
        // Built once, with the threshold found then; later calls pass the same object, which
        // addHandler() ignores.
        static std::shared_ptr<QmConsoleLogHandler> consoleSink
            = std::make_shared<QmConsoleLogHandler>(qmDebugMode() ? QmLogLevel_debug : QmLogLevel_warning);
        QmLogHub::shared().addHandler(consoleSink);
    }
    qmInstallQtMessageHandler();
}
