#pragma once

// The crash files that earlier runs left behind (written by QmCrashHandler), read and symbolised
// in a later start.
//
// Thread: any thread; symbolize() reads the modules' ELF files and debug information (libdw) and
// may take a while, so the program calls it off the GUI thread.

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

struct QmCrashFrame {
    quint64 address = 0;
    QString function; // demangled; empty when unknown
    QString module; // path of the ELF file; empty when no mapping holds the address
    QString sourceFile; // empty when there is no line information
    int line = 0;
};

struct QmCrashReport {
    QString path; // the crash file
    QDateTime time; // when it was written (the file's modification time)
    int signal = 0; // 0 for an uncaught exception or a fatal error of the program
    QString signalName; // "SIGSEGV", ...
    QString terminateReason; // the exception's type and text, when signal is 0
    quint64 faultAddress = 0;
    quint64 pc = 0; // the instruction a signal interrupted (0 when unknown)
    QList<quint64> frames; // innermost first; for a signal, the handler's own frames come first
    QString maps; // the process's memory map at the crash
    bool complete = false; // the record ended with its "end" line

    // "SIGSEGV (signal 11)" or "terminate: <reason>".
    QString title() const;
    // None when the text holds no crash record.
    static std::optional<QmCrashReport> parse(const QByteArray &text);
    // The frames with function, module and source line, from the recorded memory map; for a
    // signal from the interrupted instruction on (the handler's own frames left out).
    QList<QmCrashFrame> symbolize() const;
    // The title and one line per symbolised frame ("#3 0x… function (file:line) in module").
    static QString formatFrames(const QList<QmCrashFrame> &frames);
};

// Crash files in `folder` of runs that have ended (their lock is free), oldest first; a file
// `skipPath` (this run's own) is passed over. Files of ended runs that hold no record (a run killed
// before it could write, or one that ended normally without removing its file) are removed here.
QList<QmCrashReport> qmPendingCrashReports(const QString &folder, const QString &skipPath = QString());
