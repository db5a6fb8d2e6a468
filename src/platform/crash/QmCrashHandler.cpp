/*
 * Writes a text record of a fatal signal or an uncaught exception into a file that install() has
 * opened beforehand. The handlers get no pointer to any object, so the descriptor, flags and
 * previous handlers are globals. onSignal(), onTerminate() and recordFatalError() compete for
 * g_recording, and the first to set it writes the record. Both handlers then bring back the
 * default action and end the process, whereas recordFatalError() returns to its caller.
 * uninstall() undoes the registration and resets the flags.
 */
#include "platform/crash/QmCrashHandler.h"

#include <QDir>
#include <QFile>
#include <QUuid>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>

#include <cxxabi.h>
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/ucontext.h>
#include <unistd.h>

namespace
{
constexpr int kSignals[] = { SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT };
constexpr int kSignalCount = int(sizeof kSignals / sizeof kSignals[0]);
constexpr int kMaxFrames = 64;

// -1 means that no file is open, and nothing is recorded then. install() sets it before it
// registers the handlers, and uninstall() clears it after the old ones are back.
int g_fd = -1;
// One record per run: the first fault wins, a fault inside the handler only ends the process.
std::atomic<bool> g_recording { false };
std::atomic<bool> g_wrote { false };
// Filled in the order of kSignals; uninstall() relies on the same index to give each signal its
// old action.
struct sigaction g_previous[kSignalCount];
std::terminate_handler g_previousTerminate = nullptr;
QString g_path;
stack_t g_altStack {};
bool g_installed = false;

// write() may take only part of the data, so the loop carries on from where the last call stopped.
// On an error the rest is dropped, as a handler has nobody to report it to.
void writeAll(const char *data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(g_fd, data, size);
        if (n <= 0)
            return;
        data += n;
        size -= size_t(n);
    }
}

void put(const char *text)
{
    writeAll(text, std::strlen(text));
}

void putHex(std::uintptr_t value)
{
    // Digits come out lowest first, so the buffer is filled from its end: 0x2f stores 'f', then
    // '2', then the prefix. With 64-bit addresses it has 19 bytes, of which 18 can be used. The do
    // loop makes zero come out as "0x0".
    char buffer[2 + 2 * sizeof value + 1];
    char *end = buffer + sizeof buffer;
    char *p = end;
    do {
        *--p = "0123456789abcdef"[value & 0xf];
        value >>= 4;
    } while (value != 0);
    *--p = 'x';
    *--p = '0';
    writeAll(p, size_t(end - p));
}

void putDecimal(long value)
{
    char buffer[24];
    char *end = buffer + sizeof buffer;
    char *p = end;
    const bool negative = value < 0;
    // Negating in unsigned arithmetic keeps the smallest long defined: its magnitude,
    // 9223372036854775808 for 64 bits, does not fit into a long.
    unsigned long v = negative ? 0ul - static_cast<unsigned long>(value) : static_cast<unsigned long>(value);
    do {
        *--p = char('0' + v % 10);
        v /= 10;
    } while (v != 0);
    if (negative)
        *--p = '-';
    writeAll(p, size_t(end - p));
}

// One line, without line breaks that would end the record's line early.
void putLine(const char *text)
{
    for (const char *p = text; *p; ++p) {
        const char c = (*p == '\n' || *p == '\r') ? ' ' : *p;
        writeAll(&c, 1);
    }
}

const char *signalName(int signal)
{
    switch (signal) {
    case SIGSEGV:
        return "SIGSEGV";
    case SIGBUS:
        return "SIGBUS";
    case SIGFPE:
        return "SIGFPE";
    case SIGILL:
        return "SIGILL";
    case SIGABRT:
        return "SIGABRT";
    default:
        return "SIG?";
    }
}

void writeFramesAndMaps()
{
    // A fixed array on the stack avoids allocation; of a deeper stack only the innermost 64 frames
    // are kept.
    void *frames[kMaxFrames];
    const int count = ::backtrace(frames, kMaxFrames);
    for (int i = 0; i < count; ++i) {
        put("frame ");
        putHex(reinterpret_cast<std::uintptr_t>(frames[i]));
        put("\n");
    }
    put("maps\n");
    const int maps = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (maps >= 0) {
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(maps, buffer, sizeof buffer)) > 0)
            writeAll(buffer, size_t(n));
        ::close(maps);
    }
    // This line is how QmCrashReport::parse() tells a whole record from one that was cut off. It
    // must stay last, and g_wrote is set only after it has been written.
    put("end\n");
    ::fsync(g_fd);
    g_wrote.store(true);
}

void restoreDefault(int signal)
{
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
}

// Answers 0 without a context or on another architecture; QmCrashReport::symbolize() takes 0 as
// "not known" and then keeps the whole trace.
std::uintptr_t interruptedPC(void *context)
{
    if (!context)
        return 0;
    const auto *uc = static_cast<const ucontext_t *>(context);
#if defined(__x86_64__)
    return std::uintptr_t(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
    return std::uintptr_t(uc->uc_mcontext.pc);
#else
    (void)uc;
    return 0;
#endif
}

void onSignal(int signal, siginfo_t *info, void *context)
{
    if (g_fd >= 0 && !g_recording.exchange(true)) {
        // QmCrashReport::parse() goes by this first line and by the word that starts each
        // following one, so a change of either has to be made on both sides.
        put("belvora-crash 1\nsignal ");
        putDecimal(signal);
        put(" ");
        put(signalName(signal));
        put("\naddress ");
        putHex(reinterpret_cast<std::uintptr_t>(info ? info->si_addr : nullptr));
        put("\npc ");
        putHex(interruptedPC(context));
        put("\n");
        writeFramesAndMaps();
    }
    // The default action ends the process (with a core dump where enabled) once we return: the
    // signal stays blocked until then, and a fault repeats when its instruction runs again.
    restoreDefault(signal);
    ::raise(signal);
}

void writeTerminateRecord(const char *reason)
{
    put("belvora-crash 1\nterminate ");
    putLine(reason);
    put("\n");
    writeFramesAndMaps();
}

// Runs outside a signal handler: naming the exception may allocate.
void onTerminate()
{
    if (g_fd >= 0 && !g_recording.exchange(true)) {
        QByteArray reason = "uncaught exception";
        // Null when std::terminate was called with no exception in flight; the general reason then
        // stands.
        if (const std::type_info *type = abi::__cxa_current_exception_type()) {
            int status = 0;
            char *name = abi::__cxa_demangle(type->name(), nullptr, nullptr, &status);
            reason = QByteArray(status == 0 && name ? name : type->name());
            // The demangled name comes from malloc() and was copied into `reason` above; free()
            // accepts the null of a failed call.
            std::free(name);
            try {
                // Rethrown only to get at what(): a std::runtime_error("disk full") gives
                // "std::runtime_error: disk full". A type not derived from std::exception ends in
                // the second catch and is recorded by its name alone.
                throw;
            } catch (const std::exception &error) {
                reason += QByteArray(": ") + error.what();
            } catch (...) {
            }
        }
        writeTerminateRecord(reason.constData());
    }
    // Without this, abort() would pass through onSignal() before the process ends.
    restoreDefault(SIGABRT);
    std::abort();
}
} // namespace

namespace QmCrashHandler
{

QString defaultFolder()
{
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    if (state.isEmpty() || !QDir::isAbsolutePath(state))
        state = QDir::homePath() + QStringLiteral("/.local/state");
    return state + QStringLiteral("/belvora/crashes");
}

bool install(const QString &folder)
{
    if (g_installed)
        return true;
    if (!QDir().mkpath(folder))
        return false;
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // Process ids are reused while an old file may still be waiting, so 12 random hex digits keep
    // the names apart. qmPendingCrashReports() finds the files by the pattern "run-*.crash", which
    // this name must match.
    const QString path = QDir(folder).filePath(QStringLiteral("run-%1-%2.crash")
            .arg(::getpid())
            .arg(QUuid::createUuid().toString(QUuid::Id128).left(12)));
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return false;
    // The lock tells a later start that this run is still alive.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        ::unlink(QFile::encodeName(path).constData());
        return false;
    }
    g_fd = fd;
    g_path = path;
    // The first backtrace() loads the unwinder; inside a handler that load could deadlock.
    void *warmUp[4];
    ::backtrace(warmUp, 4);

    g_altStack.ss_size = 64 * 1024 + SIGSTKSZ;
    g_altStack.ss_sp = std::malloc(g_altStack.ss_size);
    g_altStack.ss_flags = 0;
    // Without this memory the handlers are still installed and run on the normal stack.
    if (g_altStack.ss_sp)
        ::sigaltstack(&g_altStack, nullptr);

    struct sigaction action = {};
    action.sa_sigaction = onSignal;
    // No further signals are blocked, so a different fatal signal during the writing is delivered
    // at once, finds g_recording set and ends the process.
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    // Registered only now, since a fault may arrive right after the first sigaction() and needs
    // the open file, the loaded unwinder and the alternate stack.
    for (int i = 0; i < kSignalCount; ++i)
        ::sigaction(kSignals[i], &action, &g_previous[i]);
    g_previousTerminate = std::set_terminate(onTerminate);
    g_installed = true;
    return true;
}

void uninstall()
{
    if (!g_installed)
        return;
    for (int i = 0; i < kSignalCount; ++i)
        ::sigaction(kSignals[i], &g_previous[i], nullptr);
    std::set_terminate(g_previousTerminate);
    struct stat info = {};
    // The file is removed only when it is known to be empty: a failed fstat() or a single written
    // byte keeps it for the next start.
    const bool empty = ::fstat(g_fd, &info) == 0 && info.st_size == 0 && !g_wrote.load();
    if (empty)
        ::unlink(QFile::encodeName(g_path).constData());
    ::close(g_fd);
    g_fd = -1;
    g_installed = false;
    g_recording.store(false);
    g_wrote.store(false);
}

QString currentFilePath()
{
    return g_path;
}

bool recordFatalError(const QString &reason)
{
    if (g_fd < 0)
        return false;
    // The answer is true even if another record came first and this reason was not written. The
    // process carries on afterwards, but a later crash adds no second record, because g_recording
    // stays set.
    if (!g_recording.exchange(true))
        writeTerminateRecord(reason.toUtf8().constData());
    return true;
}

} // namespace QmCrashHandler
