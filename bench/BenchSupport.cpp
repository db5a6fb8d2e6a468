#include "BenchSupport.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include <sys/resource.h>

namespace bench {

// Builds and other programs on the same machine preempt the timed runs: the benchmark asks for a
// higher priority (it and every thread and process it starts inherit it), where it may have one.
static const bool raisedPriority = [] {
    errno = 0;
    const int now = getpriority(PRIO_PROCESS, 0);
    return errno == 0 && setpriority(PRIO_PROCESS, 0, std::min(now, -10)) == 0;
}();

static double timeOnce(const std::function<void()> &fn)
{
    const auto start = std::chrono::steady_clock::now();
    fn();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

static double envSeconds(const char *name, double fallback)
{
    const char *v = std::getenv(name);
    const double d = v ? std::atof(v) : 0;
    return d > 0 ? d : fallback;
}

double bestSeconds(const std::function<void()> &fn, int repeat)
{
    fn();
    double best = std::numeric_limits<double>::max();
    for (int i = 0; i < repeat; ++i)
        best = std::min(best, timeOnce(fn));
    return best;
}

double compare(const std::string &name, double target, const std::function<void()> &ours,
               const std::function<void()> &reference, int repeat, const std::function<void()> &untimed)
{
    const auto timed = [&](const std::function<void()> &fn) {
        const double t = timeOnce(fn);
        if (untimed)
            untimed();
        return t;
    };
    // BENCH_PROFILE=ours or reference runs only that side, over and over for the budget, for a profiler.
    if (const char *side = std::getenv("BENCH_PROFILE")) {
        const std::function<void()> &fn = std::string(side) == "reference" ? reference : ours;
        const auto until = std::chrono::steady_clock::now()
            + std::chrono::duration<double>(envSeconds("BENCH_BUDGET_SECONDS", 10));
        double best = std::numeric_limits<double>::max();
        int runs = 0;
        while (std::chrono::steady_clock::now() < until) {
            best = std::min(best, timed(fn));
            ++runs;
        }
        std::fprintf(stderr, "  %s: %s %.4fs best of %d runs\n", name.c_str(), side, best, runs);
        return 0;
    }
    const auto start = std::chrono::steady_clock::now();
    // The first round warms the caches; as each side's best counts, a cold round only loses.
    double bestOurs = timed(ours);
    double bestRef = timed(reference);
    // On a shared machine one round says little: the minimum of each side settles only after enough
    // rounds. Rounds go on until neither minimum has fallen by more than 2% over the last three
    // rounds (after at least `repeat` rounds, and for at least a few seconds: short runs need many
    // rounds), or the time budget is spent: then two rounds are enough, so that a line of minutes a
    // round takes a few minutes, not `repeat` times as many.
    const double budget = envSeconds("BENCH_BUDGET_SECONDS", 30);
    const double least = std::min(budget, envSeconds("BENCH_LEAST_SECONDS", 5));
    const int atLeast = std::max(repeat, 2);
    constexpr int settle = 3;
    int rounds = 1, stale = 0;
    for (;;) {
        // The order flips every round, so neither side always runs on the caches the other left.
        double o, r;
        if (rounds % 2 == 0) {
            o = timed(ours);
            r = timed(reference);
        } else {
            r = timed(reference);
            o = timed(ours);
        }
        const bool improved = o < bestOurs * 0.98 || r < bestRef * 0.98;
        bestOurs = std::min(bestOurs, o);
        bestRef = std::min(bestRef, r);
        ++rounds;
        stale = improved ? 0 : stale + 1;
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (rounds >= atLeast && stale >= settle && elapsed >= least)
            break;
        if (rounds >= 2 && elapsed > budget)
            break;
    }
    const double ratio = bestRef > 0 ? bestOurs / bestRef : 0;
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("# %s: ours %.4f s, reference %.4f s, best of %d rounds in %.0f s%s\n", name.c_str(), bestOurs,
                bestRef, rounds, elapsed, raisedPriority ? "" : " (normal priority)");
    std::printf("%s ratio=%.3f target=%g\n", name.c_str(), ratio, target);
    std::fflush(stdout);
    return ratio;
}

void keep(const void *p)
{
    static const void *volatile sink;
    sink = p;
}

long long statusKb(const char *field, long long missing)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return missing;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(int(qstrlen(field))).trimmed().split(' ').value(0).toLongLong();
    return missing;
}

} // namespace bench
