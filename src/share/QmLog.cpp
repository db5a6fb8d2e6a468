/*
 * Filters log records by level and writes those that pass to this run's file and, in debug mode,
 * to standard error as well. The constructor reads the settings, settles the folder and then opens
 * the file, so the sink is ready once it exists. log() is the path of a record: level check, tag,
 * console line, then the redacted file line under m_fileLock. That lock guards m_file, which
 * opening, flushing and closing also touch. A null m_file means that there is no file, and the
 * file steps then do nothing.
 */
#include "share/QmLog.h"

#include "foundation/QmDefaults.h"
#include "foundation/QmFiles.h"
#include "foundation/ZERegex.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QThread>

#include <cxxabi.h>
#include <execinfo.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace {

const QString kPrevSuffix = QStringLiteral("-prev.log");

QString firstWordOfProgram()
{
    QString name = QCoreApplication::applicationName();
    if (name.isEmpty())
        name = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    // The split keeps empty parts, so a name that starts with a blank has an empty first word and
    // becomes "App". "Belvora Share" gives "Belvora"; "belvora-share" has no blank and stays
    // whole.
    const QString first = name.split(QLatin1Char(' ')).value(0);
    return first.isEmpty() ? QStringLiteral("App") : first;
}

// The call stack of this thread without the two frames of the logger and without the frames of
// the C library, the loader, the C++ library and Qt; seven spaces before each frame.
QString callStack()
{
    // backtrace() starts at the innermost call, so a stack deeper than 64 frames loses its
    // outermost ones.
    void *frames[64];
    const int count = backtrace(frames, 64);
    // One allocated block holds the array and all its strings: a single free() of the array
    // releases them, and each string must be copied into a QString before that.
    char **symbols = backtrace_symbols(frames, count);
    if (!symbols)
        return {};
    QStringList lines;
    for (int i = 2; i < count; ++i) {
        const QString line = QString::fromLocal8Bit(symbols[i]);
        if (line.contains(QLatin1String("libc.so")) || line.contains(QLatin1String("ld-linux"))
            || line.contains(QLatin1String("libstdc++")) || line.contains(QLatin1String("libQt6")))
            continue;
        // "image(mangled+0x12) [0x...]": demangle the symbol when there is one.
        QString shown = line;
        const qsizetype open = line.indexOf(QLatin1Char('('));
        const qsizetype plus = line.indexOf(QLatin1Char('+'), open);
        // "app(_Z3foov+0x12) [0x1]" has open = 3 and plus = 11, so the 7 characters between them
        // are demangled and the line becomes "app(foo()+0x12) [0x1]". A frame without a symbol
        // name, "app(+0x12)", has plus == open + 1 and is shown as it is.
        if (open >= 0 && plus > open + 1) {
            const QByteArray mangled = line.mid(open + 1, plus - open - 1).toLocal8Bit();
            int status = 0;
            char *demangled = abi::__cxa_demangle(mangled.constData(), nullptr, nullptr, &status);
            if (status == 0 && demangled)
                shown = line.left(open + 1) + QString::fromLocal8Bit(demangled) + line.mid(plus);
            // On failure the pointer is null, which free() accepts, so both outcomes pass through
            // here.
            std::free(demangled);
        }
        lines.append(QStringLiteral("       ") + shown);
    }
    std::free(symbols);
    return lines.join(QLatin1Char('\n'));
}

} // namespace

QmLog::QmLog(std::optional<QString> folder, QmDefaults *settings)
{
    m_start.start();
    QmDefaults &defaults = settings ? *settings : QmDefaults::standard();
    if (defaults.boolValue(QStringLiteral("LogVerbose")))
        m_level = QmLogLevel_all;
    // Debug raises the level by itself, so LogVerbose need not be set for the console to show
    // every level.
    if (defaults.boolValue(QStringLiteral("Debug"))) {
        m_debug = true;
        m_level = QmLogLevel_all;
    }
    // Must be set before openLogFile(), which builds both file paths from it. The default folder
    // depends on the application name, so that name has to be set before the sink is constructed.
    m_folder = folder.value_or(defaultLogFolder());
    openLogFile();
}

QmLog::~QmLog()
{
    shutdown();
}

QString QmLog::defaultLogFolder()
{
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    // A relative value is treated like a missing one; otherwise the log folder would depend on the
    // directory the tool was started in.
    if (state.isEmpty() || !QDir::isAbsolutePath(state)) {
        const QString home = QDir::homePath();
        if (home.isEmpty())
            return {};
        state = home + QStringLiteral("/.local/state");
    }
    return state + QLatin1Char('/') + qmAppFolderName() + QLatin1Char('/') + firstWordOfProgram() + QStringLiteral("/Logs");
}

QString QmLog::currentFilePath() const
{
    return m_folder.isEmpty() ? QString() : m_folder + QLatin1Char('/') + kLogBaseName + QStringLiteral(".log");
}

QString QmLog::previousFilePath() const
{
    return m_folder.isEmpty() ? QString() : m_folder + QLatin1Char('/') + kLogBaseName + kPrevSuffix;
}

// Rotates by removing the older file first, because QFile::rename() does not overwrite an existing
// target. On a first run there is nothing to remove or rename, and both failures are ignored.
void QmLog::openLogFile()
{
    if (m_folder.isEmpty())
        return;
    (void)QDir().mkpath(m_folder);
    const QString current = currentFilePath();
    const QString previous = previousFilePath();
    (void)QFile::remove(previous);
    (void)QFile::rename(current, previous);
    auto file = std::make_unique<QFile>(current);
    // Append keeps what is already there if the rename did not succeed. Unbuffered hands each line
    // to the system at once, so the fsync() calls elsewhere have no Qt buffer to miss. If opening
    // fails, m_file stays null.
    if (!file->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
        return;
    file->setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    std::lock_guard guard(m_fileLock);
    m_file = std::move(file);
}

std::optional<QByteArray> QmLog::dataOfCurrentLogFile()
{
    // flush() takes m_fileLock itself and the mutex is not recursive, so this must not be called
    // with the lock held. The file is then read through a second handle, which leaves the writing
    // one untouched.
    flush();
    QFile file(currentFilePath());
    if (currentFilePath().isEmpty() || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

std::optional<QByteArray> QmLog::dataOfPreviousLogFile() const
{
    QFile file(previousFilePath());
    if (previousFilePath().isEmpty() || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

void QmLog::flush()
{
    std::lock_guard guard(m_fileLock);
    if (m_file)
        ::fsync(m_file->handle());
}

void QmLog::shutdown()
{
    // May be called more than once: the first call resets m_file, and later ones, such as the
    // destructor's, find it null. Records logged afterwards no longer reach the file but still go
    // to the console in debug mode.
    std::lock_guard guard(m_fileLock);
    if (m_file) {
        ::fsync(m_file->handle());
        m_file.reset();
    }
}

QString QmLog::levelPrefix(QmLogLevel level)
{
    // The levels are cumulative bit masks, each with one more low bit than the one before (1, 3,
    // 7, 15 and so on), so a larger number is a less urgent level. Every prefix is six characters
    // wide, which keeps the columns of the file aligned.
    switch (level) {
    case 1: return QStringLiteral("E|*** ");
    case 3: return QStringLiteral("W|**  ");
    case 7: return QStringLiteral("U|**  ");
    case 15: return QStringLiteral("U|*   ");
    case 31: return QStringLiteral("I|*   ");
    case 63: return QStringLiteral("T|    ");
    case 127: return QStringLiteral("D|    ");
    default: return QStringLiteral("?|    ");
    }
}

QString QmLog::levelSymbol(QmLogLevel level)
{
    const char *symbol = nullptr;
    switch (level) {
    case 1: symbol = "\U0001F6D1"; break;
    case 3:
    case 7: symbol = "\U0001F536"; break;
    case 15: symbol = "\U0001F575\U0001F3FB\u200D\u2640\uFE0F"; break;
    case 31: symbol = "\U0001F537"; break;
    case 63: symbol = "\u23F1"; break;
    case 127: symbol = "\u25FE\uFE0F"; break;
    default: symbol = "\u25FD\uFE0F"; break;
    }
    return QString::fromUtf8(symbol) + QLatin1Char(' ') + levelPrefix(level);
}

QString QmLog::tag(const char *file, const QString &context)
{
    // Tests for null, not for empty: a context that is given but empty yields "[]" and does not
    // fall back to the path.
    if (!context.isNull())
        return QLatin1Char('[') + context + QLatin1Char(']');
    const QStringList parts = QString::fromUtf8(file ? file : "").split(QLatin1Char('/'));
    // "src/share/QmLog.cpp" has three parts and gives "[share]"; "share/QmLog.cpp" has two and
    // gives "[*]".
    if (parts.size() >= 3)
        return QLatin1Char('[') + parts.at(parts.size() - 2) + QLatin1Char(']');
    return QStringLiteral("[*]");
}

QString QmLog::redact(const QString &message, const QString &homePath)
{
    // The patterns are static, so they are built once, on the first call, and then shared by all
    // callers.
    static const ZERegex email(QStringLiteral("[A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\\.[A-Za-z]{2,}"), 0);
    static const ZERegex token(QStringLiteral("eyJ[A-Za-z0-9_-]{10,}\\.[A-Za-z0-9_-]{10,}\\.[A-Za-z0-9_-]{10,}"), 0);
    static const ZERegex credential(
        QStringLiteral("(?i)(bearer|token|api[_-]?key|password|secret|credential)[\\s:=\"']+\\S+"), 0);
    const auto replaceAll = [](const QString &text, const ZERegex &regex, const std::function<QString(const ZERegexMatch &)> &with) {
        QString out;
        qsizetype at = 0;
        for (const ZERegexMatch &match : regex.allRegexMatchesInString(text)) {
            const auto range = match.range();
            out += text.mid(at, range.location - at) + with(match);
            at = range.location + range.length;
        }
        return out + text.mid(at);
    };
    QString text = replaceAll(message, email, [](const ZERegexMatch &) { return QStringLiteral("<email>"); });
    text = replaceAll(text, token, [](const ZERegexMatch &) { return QStringLiteral("<token>"); });
    // Runs on text that already carries the placeholders. Group 1 keeps the keyword as it was
    // written: "password: abc" becomes "password=<redacted>".
    text = replaceAll(text, credential, [](const ZERegexMatch &m) { return m.stringForGroup(1) + QStringLiteral("=<redacted>"); });
    // Takes the last non-empty path part, so "/home/ann/" gives "ann". A home of "/" gives
    // nothing, and the path rules are skipped.
    const QString user = homePath.section(QLatin1Char('/'), -1, -1, QString::SectionSkipEmpty);
    if (!user.isEmpty()) {
        text.replace(QStringLiteral("/Users/") + user + QLatin1Char('/'), QStringLiteral("/Users/<user>/"));
        // The real home folder on this system, wherever it lies.
        const QString home = QDir::cleanPath(homePath);
        // cleanPath() has dropped a trailing slash, so the user name is the end of the string:
        // "/home/ann" (9 characters) less 3 leaves "/home/", giving "/home/<user>". The slash
        // added to the search text below keeps "/home/anna/" from matching.
        const QString hidden = home.left(home.size() - user.size()) + QStringLiteral("<user>");
        text.replace(home + QLatin1Char('/'), hidden + QLatin1Char('/'));
    }
    return text;
}

void QmLog::writeConsole(QmLogLevel level, const char *file, qint64 line, const QString &tagText, const QString &message)
{
    QString shown = message;
    if (level == QmLogLevel_error || level == QmLogLevel_warning) {
        const QString stack = callStack();
        if (!stack.isEmpty())
            shown = message + QLatin1Char('\n') + stack + QLatin1Char('\n');
    }
    auto *app = QCoreApplication::instance();
    // Without an application object there is no main thread to compare with, and the record gets
    // the mark for other threads.
    const bool mainThread = app && QThread::currentThread() == app->thread();
    const QString mark = QString::fromUtf8(mainThread ? "\u25FD\uFE0F" : "\U0001F680");
    // Seconds since the sink was constructed: 1234567890 ns is shown as "1.235".
    const QString elapsed = QString::asprintf("%.3f", double(m_start.nsecsElapsed()) / 1e9);
    const QString place = QLatin1Char('<') + QFileInfo(QString::fromUtf8(file ? file : "")).fileName()
        + QLatin1Char(':') + QString::number(line) + QLatin1Char('>');
    // The whole record, call stack included, is put together first and handed over in one write,
    // so that records of several threads do not mix piece by piece.
    const QByteArray bytes = (mark + QLatin1Char(' ') + levelSymbol(level) + QLatin1Char(' ') + elapsed + QLatin1Char(' ')
        + tagText + QLatin1Char(' ') + place + QLatin1Char(' ') + shown + QLatin1Char('\n'))
                                 .toUtf8();
    (void)::write(STDERR_FILENO, bytes.constData(), size_t(bytes.size()));
}

void QmLog::log(QmLogLevel level, const char *file, const char *, qint64 line, const QString &context,
    const QString &message, const QVariant &)
{
    // m_level is the highest number let through: at 31, a record of level 63 is dropped before any
    // text is built.
    if (m_level < level)
        return;
    const QString tagText = tag(file, context);
    if (m_debug)
        writeConsole(level, file, line, tagText, message);
    // Taken after the console output, so the slow call stack lookup does not hold up other threads
    // that want the file.
    std::lock_guard guard(m_fileLock);
    if (!m_file)
        return;
    const QString date = QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
    const QByteArray bytes
        = (levelPrefix(level) + QLatin1Char(' ') + date + QLatin1Char(' ') + tagText + QLatin1Char(' ')
              + redact(message, QDir::homePath()) + QLatin1Char('\n'))
              .toUtf8();
    // A failed write (full disk, file gone) must not end the tool: it is dropped.
    (void)m_file->write(bytes);
    // Errors and warnings are forced to disk at once, since the process may not live long enough
    // for a later flush(). Other levels skip this cost.
    if (level == QmLogLevel_error || level == QmLogLevel_warning)
        ::fsync(m_file->handle());
}
