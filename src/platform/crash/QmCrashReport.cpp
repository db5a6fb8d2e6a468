/*
 * Reads the crash files that ended runs have left behind and turns them into reports with readable
 * stack traces. qmPendingCrashReports() takes the files whose lock is free and passes their text
 * to parse(), which separates the header fields, the frame addresses and the raw memory map.
 * symbolize() later combines the addresses and that map with the ELF files found on disk, and
 * formatFrames() prints the outcome. Addresses mean something only together with the map of the
 * same run.
 */
#include "platform/crash/QmCrashReport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <elfutils/libdwfl.h>

#include <cxxabi.h>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <map>

namespace
{
// Falls back to the raw name when demangling fails, so a plain C symbol such as "main" comes
// through unchanged.
QString demangled(const char *name)
{
    if (!name)
        return {};
    int status = 0;
    char *text = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    const QString result = QString::fromUtf8(status == 0 && text ? text : name);
    std::free(text);
    return result;
}

// "0x1f" gives 31. Unreadable text gives 0 instead of an error, so one damaged number does not
// cost the whole record.
quint64 hexValue(QByteArray text)
{
    bool ok = false;
    if (text.startsWith("0x"))
        text.remove(0, 2);
    const quint64 value = text.toULongLong(&ok, 16);
    return ok ? value : 0;
}

// A run that is still alive holds the lock of its file.
bool ownerHasEnded(const QString &path)
{
    // A file that cannot be opened counts as still owned, so the caller leaves it alone instead of
    // deleting it.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    // Non-blocking, so a living run cannot hold up this start. Closing the descriptor gives back a
    // lock that was won here.
    const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return free;
}
} // namespace

QString QmCrashReport::title() const
{
    if (signal != 0)
        return QStringLiteral("%1 (signal %2)").arg(signalName).arg(signal);
    return QStringLiteral("terminate: %1").arg(terminateReason);
}

// Unknown lines are skipped, and a record that breaks off before "end" is still accepted, with
// `complete` not set. It answers nullopt only when the first line is not the expected one or when
// neither a signal number nor a terminate reason was found.
std::optional<QmCrashReport> QmCrashReport::parse(const QByteArray &text)
{
    if (!text.startsWith("belvora-crash 1\n"))
        return std::nullopt;
    QmCrashReport report;
    const QList<QByteArray> lines = text.split('\n');
    bool inMaps = false;
    QByteArray maps;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray &line = lines[i];
        // From "maps" on, lines are taken as they are until "end", so none of them can be mistaken
        // for a field. split() has removed the line breaks, which is why each is added again.
        if (inMaps) {
            if (line == "end") {
                report.complete = true;
                break;
            }
            maps += line + '\n';
            continue;
        }
        if (line.startsWith("signal ")) {
            const QList<QByteArray> parts = line.split(' ');
            // value() answers an empty item past the end, so a line cut off after "signal 11"
            // leaves the name empty instead of reading out of range.
            report.signal = parts.value(1).toInt();
            report.signalName = QString::fromLatin1(parts.value(2));
        } else if (line.startsWith("terminate ")) {
            // The numbers given to mid() here and below are the lengths of the prefixes, including
            // their space; they have to change together with the text.
            report.terminateReason = QString::fromUtf8(line.mid(10));
        } else if (line.startsWith("address ")) {
            report.faultAddress = hexValue(line.mid(8));
        } else if (line.startsWith("pc ")) {
            report.pc = hexValue(line.mid(3));
        } else if (line.startsWith("frame ")) {
            report.frames.append(hexValue(line.mid(6)));
        } else if (line == "maps") {
            inMaps = true;
        }
    }
    report.maps = QString::fromUtf8(maps);
    if (report.signal == 0 && report.terminateReason.isEmpty())
        return std::nullopt;
    return report;
}

QList<QmCrashFrame> QmCrashReport::symbolize() const
{
    QList<QmCrashFrame> result;
    // A signal's trace starts inside the handler: the crash itself is at the interrupted pc.
    const qsizetype start = pc != 0 && frames.contains(pc) ? frames.indexOf(pc) : 0;
    // With the pc at index 2, the handler's own entries 0 and 1 are dropped; without a known pc
    // all frames stay. The addresses are stored before any lookup, so the early returns below
    // still give a usable trace without names.
    for (quint64 address : frames.mid(start)) {
        QmCrashFrame frame;
        frame.address = address;
        result.append(frame);
    }
    // Each file's range of mappings is one module; libdw finds its load bias from the lowest one.
    std::map<QString, std::pair<quint64, quint64>> modules;
    for (const QString &line : maps.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QStringList fields = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (fields.size() < 6 || !fields[5].startsWith(QLatin1Char('/')) || fields.size() > 6)
            continue; // anonymous, special, or "(deleted)"
        const QStringList range = fields[0].split(QLatin1Char('-'));
        const quint64 low = range.value(0).toULongLong(nullptr, 16);
        const quint64 high = range.value(1).toULongLong(nullptr, 16);
        // Mappings 1000-2000 and 3000-5000 of the same file become the one range 1000-5000.
        auto [it, inserted] = modules.try_emplace(fields[5], low, high);
        if (!inserted) {
            it->second.first = std::min(it->second.first, low);
            it->second.second = std::max(it->second.second, high);
        }
    }
    if (modules.empty())
        return result;

    // The session keeps pointers to the callbacks and to this variable, so both have to outlive
    // it; hence static.
    static char *debuginfoPath = nullptr;
    static const Dwfl_Callbacks callbacks = {
        dwfl_linux_proc_find_elf,
        dwfl_standard_find_debuginfo,
        nullptr,
        &debuginfoPath,
    };
    Dwfl *dwfl = dwfl_begin(&callbacks);
    if (!dwfl)
        return result;
    dwfl_report_begin(dwfl);
    for (const auto &[path, range] : modules) {
        // A file that is gone since the crash is left out, and its frames then keep nothing but
        // their address.
        if (QFileInfo(path).isFile())
            dwfl_report_module(dwfl, QFile::encodeName(path).constData(), range.first, range.second);
    }
    // Ends the reporting phase; the address lookups below depend on the finished module list.
    dwfl_report_end(dwfl, nullptr, nullptr);
    for (qsizetype i = 0; i < result.size(); ++i) {
        QmCrashFrame &frame = result[i];
        // A return address points after its call: look up the call itself. The interrupted
        // instruction is exact (it may be a function's first one).
        const bool exact = i == 0;
        // If a function ends with a call that never returns, the return address already belongs to
        // the next function. For 0x401005 the lookup uses 0x401004, which is still inside the
        // call, while frame.address itself stays unchanged.
        const Dwarf_Addr lookup = exact ? frame.address : frame.address - 1;
        Dwfl_Module *module = dwfl_addrmodule(dwfl, lookup);
        if (!module)
            continue;
        // The strings libdwfl hands out belong to the session, so they are copied into the frame
        // before dwfl_end().
        const char *moduleName = dwfl_module_info(module, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        frame.module = QString::fromUtf8(moduleName ? moduleName : "");
        frame.function = demangled(dwfl_module_addrname(module, lookup));
        // Needs debug information; without it the frame still has its module and, where a symbol
        // covers the address, its function.
        if (Dwfl_Line *line = dwfl_module_getsrc(module, lookup)) {
            int lineNumber = 0;
            if (const char *source = dwfl_lineinfo(line, nullptr, &lineNumber, nullptr, nullptr, nullptr)) {
                frame.sourceFile = QString::fromUtf8(source);
                frame.line = lineNumber;
            }
        }
    }
    dwfl_end(dwfl);
    return result;
}

QString QmCrashReport::formatFrames(const QList<QmCrashFrame> &frames)
{
    QStringList lines;
    for (qsizetype i = 0; i < frames.size(); ++i) {
        const QmCrashFrame &frame = frames[i];
        // A fully resolved frame reads "#0 0x401136 main (main.cpp:12) in app"; unknown parts are
        // left out, down to "#0 0x401136".
        QString line = QStringLiteral("#%1 0x%2").arg(i).arg(frame.address, 0, 16);
        if (!frame.function.isEmpty())
            line += QLatin1Char(' ') + frame.function;
        if (!frame.sourceFile.isEmpty())
            line += QStringLiteral(" (%1:%2)").arg(QFileInfo(frame.sourceFile).fileName()).arg(frame.line);
        if (!frame.module.isEmpty())
            line += QStringLiteral(" in ") + QFileInfo(frame.module).fileName();
        lines.append(line);
    }
    return lines.join(QLatin1Char('\n'));
}

QList<QmCrashReport> qmPendingCrashReports(const QString &folder, const QString &skipPath)
{
    QList<QmCrashReport> reports;
    const QDir dir(folder);
    // QDir::Time puts the newest first, so Reversed makes the reports come oldest first.
    const QFileInfoList files = dir.entryInfoList({ QStringLiteral("run-*.crash") }, QDir::Files, QDir::Time | QDir::Reversed);
    for (const QFileInfo &info : files) {
        const QString path = info.absoluteFilePath();
        // The lock test comes last because it opens the file; the caller's own file and symbolic
        // links are sorted out before that.
        if (path == QFileInfo(skipPath).absoluteFilePath() || info.isSymLink() || !ownerHasEnded(path))
            continue;
        QFile file(path);
        std::optional<QmCrashReport> report;
        // Bounded: a record is a few hundred lines; anything far larger is no file of ours.
        if (info.size() < 16 * 1024 * 1024 && file.open(QIODevice::ReadOnly))
            report = QmCrashReport::parse(file.readAll());
        // A run that was killed without a record leaves an empty file, which parse() rejects. It
        // is deleted here, and so is a file that is too large or cannot be opened for reading.
        if (!report) {
            QFile::remove(path);
            continue;
        }
        // The file of an accepted report stays on disk and will be found again at the next start
        // unless it is removed through this path.
        report->path = path;
        report->time = info.lastModified();
        reports.append(*report);
    }
    return reports;
}
