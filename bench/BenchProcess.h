#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace bench {

// Runs a reference tool to its end (at most 20 minutes) in `folder` when given; false, with the
// tool's error output printed, when it fails. Started with posix_spawn, which does not copy this
// process's page tables as QProcess's fork does: a benchmark holding a large library would
// otherwise pay for its own memory in every start of the reference. Its output goes to /dev/null.
inline bool run(const QString &program, const QStringList &arguments, const QString &folder = QString(),
                const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment())
{
    std::vector<QByteArray> owned;
    owned.push_back(QFile::encodeName(program));
    for (const QString &a : arguments)
        owned.push_back(a.toLocal8Bit());
    std::vector<char *> argv;
    for (QByteArray &a : owned)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<QByteArray> environment;
    for (const QString &entry : env.toStringList())
        environment.push_back(entry.toLocal8Bit());
    std::vector<char *> envp;
    for (QByteArray &e : environment)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    int errors[2];
    if (pipe2(errors, O_CLOEXEC) != 0)
        return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, errors[1], STDERR_FILENO);
    const QByteArray where = QFile::encodeName(folder);
    if (!folder.isEmpty())
        posix_spawn_file_actions_addchdir_np(&actions, where.constData());
    pid_t pid = -1;
    const int started = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(errors[1]);
    QByteArray errorOutput;
    if (started == 0) {
        // Read as it comes, so that a tool that writes much to stderr is not held on a full pipe.
        const QDeadlineTimer deadline(1200000);
        char buffer[4096];
        for (;;) {
            pollfd fd { errors[0], POLLIN, 0 };
            const int ready = ::poll(&fd, 1, int(std::min<qint64>(deadline.remainingTime(), 1000)));
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready == 0) {
                if (deadline.hasExpired()) {
                    ::kill(pid, SIGKILL);
                    errorOutput += "(killed after 20 minutes)";
                    break;
                }
                continue;
            }
            const ssize_t n = ::read(errors[0], buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            errorOutput.append(buffer, qsizetype(n));
        }
    } else {
        errorOutput = QByteArray("cannot start: ") + std::strerror(started);
    }
    ::close(errors[0]);
    int status = 0;
    bool ok = false;
    if (started == 0) {
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
        ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    if (!ok)
        std::fprintf(stderr, "%s failed: %s\n", qPrintable(program), errorOutput.constData());
    return ok;
}

} // namespace bench
