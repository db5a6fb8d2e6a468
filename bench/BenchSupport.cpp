#include "BenchSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QCoreApplication>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <numeric>
#include <utility>

#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

namespace bench {

// Builds and other programs on the same machine preempt the timed runs: the benchmark asks for a
// higher priority (it and every thread and process it starts inherit it), where it may have one.
static const bool raisedPriority = [] {
    errno = 0;
    const int now = getpriority(PRIO_PROCESS, 0);
    return errno == 0 && setpriority(PRIO_PROCESS, 0, std::min(now, -10)) == 0;
}();

// CPU seconds and page faults of this process and of its ended children: over a round, how many
// cores a side kept busy and how much of its time the kernel may have had (BENCH_TRACE).
struct Usage {
    double cpu = 0;
    long long faults = 0;
};

static Usage usage()
{
    Usage total;
    for (const int who : { RUSAGE_SELF, RUSAGE_CHILDREN }) {
        rusage use {};
        if (getrusage(who, &use) == 0) {
            total.cpu += double(use.ru_utime.tv_sec + use.ru_stime.tv_sec)
                + double(use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6;
            total.faults += use.ru_minflt + use.ru_majflt;
        }
    }
    return total;
}

static double timeOnce(const std::function<void()> &fn)
{
    const auto start = std::chrono::steady_clock::now();
    fn();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A line's budget and least seconds (BENCH_BUDGET_SECONDS, BENCH_LEAST_SECONDS).
constexpr double kBudgetSeconds = 15, kLeastSeconds = 5;

static double envSeconds(const char *name, double fallback)
{
    const char *v = std::getenv(name);
    const double d = v ? std::atof(v) : 0;
    return d > 0 ? d : fallback;
}

static const std::vector<std::string> &wantedLines()
{
    static const std::vector<std::string> lines = [] {
        std::vector<std::string> names;
        std::string name;
        const char *v = std::getenv("BENCH_LINES");
        for (const char *c = v ? v : ""; ; ++c) {
            if (*c == 0 || *c == ',' || *c == ' ') {
                if (!name.empty())
                    names.push_back(name);
                name.clear();
                if (*c == 0)
                    break;
            } else {
                name += *c;
            }
        }
        return names;
    }();
    return lines;
}

bool wanted(const std::string &name)
{
    static const bool listing = std::getenv("BENCH_LIST_LINES") != nullptr;
    if (listing) {
        std::printf("bench-line %s\n", name.c_str());
        std::fflush(stdout);
        return false;
    }
    const std::vector<std::string> &lines = wantedLines();
    return lines.empty() || std::find(lines.begin(), lines.end(), name) != lines.end();
}

bool wanted(std::initializer_list<const char *> names)
{
    bool any = false;
    for (const char *name : names)
        any = wanted(name) || any;
    return any;
}

// Calls shorter than kBatchBelow run in batches of kBatchSeconds. A call of 10 to 50 ms is timed
// well alone, and one batched two or three times as its first calls fell takes its best of calls
// that pay each other's writes and caches: two runs of a line differed by the count by up to 30%.
constexpr double kBatchSeconds = 0.05;
constexpr double kBatchBelow = 0.01;

RoundRule::RoundRule(int atLeast, double leastSeconds, double budgetSeconds)
    : m_atLeast(atLeast)
    , m_least(leastSeconds)
    , m_budget(budgetSeconds)
{
}

void RoundRule::add(double ours, double reference, double probeOurs, double probeReference)
{
    m_speedOurs.push_back(probeOurs);
    m_speedRef.push_back(probeReference);
    const bool improved = m_ours.empty() || ours < m_bestOurs * (1 - RoundRule::kImproved)
        || reference < m_bestRef * (1 - RoundRule::kImproved);
    m_bestOurs = m_ours.empty() ? ours : std::min(m_bestOurs, ours);
    m_bestRef = m_ref.empty() ? reference : std::min(m_bestRef, reference);
    m_ours.push_back(ours);
    m_ref.push_back(reference);
    m_stale = improved ? 0 : m_stale + 1;
}

// How far the middle of a side's rounds lies above its best, as a fraction of the best.
static double spread(std::vector<double> times, double best)
{
    if (times.empty() || best <= 0)
        return 0;
    std::nth_element(times.begin(), times.begin() + times.size() / 2, times.end());
    return times[times.size() / 2] / best - 1;
}

static int nearBest(const std::vector<double> &times, double best)
{
    return int(std::count_if(
        times.begin(), times.end(), [best](double t) { return t <= best * (1 + RoundRule::kNear); }));
}

int RoundRule::settle() const
{
    // The wider the rounds scatter, the longer a best can stand before a lower one comes.
    const double s = std::max(spread(m_ours, m_bestOurs), spread(m_ref, m_bestRef));
    return std::clamp(3 + int(s / 0.1), 3, 6);
}

static int fastRounds(const std::vector<double> &speeds)
{
    const double fast = fastestProbe() * RoundRule::kFastSpell;
    return int(std::count_if(speeds.begin(), speeds.end(), [fast](double s) { return s <= fast; }));
}

int RoundRule::fastOurs() const
{
    return fastRounds(m_speedOurs);
}

int RoundRule::fastReference() const
{
    return fastRounds(m_speedRef);
}

bool RoundRule::done(double elapsed) const
{
    const int n = rounds();
    // Two rounds at least, however long they take: a line of minutes a round ends after two.
    if (n >= 2 && elapsed > m_budget)
        return true;
    if (n < m_atLeast || elapsed < m_least)
        return false;
    // A best that no other round came near may be one lucky or unlucky round: each side's best is
    // taken once it was met again.
    const bool met = metOurs() >= RoundRule::kMet && metReference() >= RoundRule::kMet;
    // A short line whose work runs fast only now and then (a collection of its engine's garbage, the
    // caches) has a best of a few rounds: one not met again by 20 rounds is waited for longer, or two
    // runs take one side's rare fast round in one and not the other.
    if (n >= RoundRule::kMost && (met || elapsed >= RoundRule::kUnmetLeast * m_least))
        return true;
    if (m_stale < settle())
        return false;
    // Settled in a slow spell is no best of a side the other may have had in a fast one; a fast
    // spell is waited for up to twice the least seconds, so that a whole run keeps its time.
    if ((fastOurs() == 0 || fastReference() == 0) && elapsed < 2 * m_least)
        return false;
    return met;
}

int RoundRule::metOurs() const
{
    return nearBest(m_ours, m_bestOurs);
}

int RoundRule::metReference() const
{
    return nearBest(m_ref, m_bestRef);
}

// Writes of the round before (of either side) still on their way to the disk would be paid by
// whichever round meets the kernel's write-back: they go before a round starts, outside its time.
static void settleWrites()
{
    // BENCH_SETTLE_WRITES=0 leaves them to the kernel.
    static const int folder = qEnvironmentVariable("BENCH_SETTLE_WRITES") == QLatin1String("0")
        ? -1
        : ::open(QFile::encodeName(QDir::tempPath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0)
        (void)::syncfs(folder);
}

void syncFileSystemOf(const std::string &path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_DIRECTORY);
    if (fd < 0)
        return;
    (void)::syncfs(fd);
    ::close(fd);
}

double bestSeconds(const std::function<void()> &fn, int repeat)
{
    fn();
    double best = std::numeric_limits<double>::max();
    for (int i = 0; i < repeat; ++i)
        best = std::min(best, timeOnce(fn));
    return best;
}

// One round of a side: a call (then `untimed`), or `calls` calls batched, a call's seconds; with the
// cores it kept busy and its page faults, for BENCH_TRACE, and the machine's speed around it.
struct Round {
    double seconds = 0, cores = 0, faults = 0, speed = 0;
};

static Round timeRound(const std::function<void()> &fn, int calls, const std::function<void()> &untimed)
{
    // Batched calls too: the writes of a line before are not the first batch's to pay.
    settleWrites();
    const double probeBefore = speedProbe();
    const Usage before = usage();
    double t;
    if (calls == 1) {
        t = timeOnce(fn);
        if (untimed)
            untimed();
    } else {
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < calls; ++i)
            fn();
        t = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    const Usage after = usage();
    Round r;
    r.speed = std::max(probeBefore, speedProbe());
    r.cores = t > 0 ? (after.cpu - before.cpu) / t : 0;
    r.faults = double(after.faults - before.faults) / calls;
    r.seconds = t / calls;
    return r;
}

// The line this process was started to run by ownProcesses, or empty.
static std::string processOf()
{
    const char *line = std::getenv("BENCH_PROCESS_OF");
    return line ? line : "";
}

// In a process of ownProcesses, prints a line's bests for its parent; answers whether it did.
static bool printBestsForParent(const std::string &name, double bestOurs, double bestRef, int rounds,
                                double seconds, double target)
{
    if (processOf() != name)
        return false;
    std::printf("bench-bests %s %.7f %.7f %d %.1f %g\n", name.c_str(), bestOurs, bestRef, rounds, seconds, target);
    std::fflush(stdout);
    return true;
}

double compare(const std::string &name, double target, const std::function<void()> &ours,
               const std::function<void()> &reference, int repeat, const std::function<void()> &untimed)
{
    if (!wanted(name))
        return 0;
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
    const auto since = [&start] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    // The first round warms the caches; as each side's best counts, a cold round only loses. The
    // writes of the lines and programs before are not its to pay.
    settleWrites();
    double firstOurs = timed(ours);
    settleWrites();
    double firstRef = timed(reference);
    // A call of a few milliseconds is at the mercy of the timer, the scheduler and the caches: such a
    // side runs as many calls a round as fill kBatchSeconds, and its time is the round's over its
    // calls. Only where nothing has to be undone between calls.
    int callsOurs = 1, callsRef = 1;
    if (!untimed) {
        const auto calls = [](const std::function<void()> &fn, double &first) {
            // The first call is a cold one: a second, warm one tells.
            if (first >= 10 * kBatchSeconds)
                return 1;
            first = std::min(first, timeOnce(fn));
            // Near the bound one warm call decides by chance, and a line batched in one run and
            // not in the next takes its best of other rounds: two more calls settle it.
            for (int i = 0; i < 2 && first < 2 * kBatchBelow; ++i)
                first = std::min(first, timeOnce(fn));
            return first >= kBatchBelow
                ? 1
                : int(std::min(1e6, std::ceil(kBatchSeconds / std::max(first, 1e-7))));
        };
        callsOurs = calls(ours, firstOurs);
        callsRef = calls(reference, firstRef);
    }
    // Of the last round, for BENCH_TRACE: cores kept busy, page faults a call, the machine's speed.
    double cores = 0, faults = 0, speed = 0;
    const auto round = [&](const std::function<void()> &fn, int calls) {
        const Round r = timeRound(fn, calls, untimed);
        cores = r.cores;
        faults = r.faults;
        speed = r.speed;
        return r.seconds;
    };
    // A whole run stays under half an hour with it; the rule stops most lines before it.
    const double budget = envSeconds("BENCH_BUDGET_SECONDS", kBudgetSeconds);
    RoundRule rule(std::max(repeat, 2), std::min(budget, envSeconds("BENCH_LEAST_SECONDS", kLeastSeconds)), budget);
    // A batched side's single calls are no figure of its rounds. Nor are the first calls of a side
    // under half a second: they ran on the caches its set-up left, and every later call on those
    // the other side left (list-sort-amount's first call took 21-27 ms, every later one 40-46 ms).
    // Such a line has rounds enough without them; one of seconds a round keeps them.
    if (callsOurs == 1 && callsRef == 1 && std::min(firstOurs, firstRef) >= 10 * kBatchSeconds)
        rule.add(firstOurs, firstRef, std::numeric_limits<double>::max(), std::numeric_limits<double>::max());
    // BENCH_TRACE prints every round's times, for seeing how a line's rounds scatter.
    const bool trace = std::getenv("BENCH_TRACE") != nullptr;
    if (trace)
        std::fprintf(stderr, "  %s first calls: ours %.4f s, reference %.4f s%s\n", name.c_str(), firstOurs,
            firstRef, rule.rounds() == 1 ? " (round 1)" : "");
    while (!rule.done(since())) {
        // The order flips every round, so neither side always runs on the caches the other left.
        double o, r, coresOurs, coresRef, faultsOurs, faultsRef, speedOurs, speedRef;
        const auto side = [&](const std::function<void()> &fn, int calls, double &c, double &f, double &s) {
            const double t = round(fn, calls);
            c = cores;
            f = faults;
            s = speed;
            return t;
        };
        if (rule.rounds() % 2 == 0) {
            o = side(ours, callsOurs, coresOurs, faultsOurs, speedOurs);
            r = side(reference, callsRef, coresRef, faultsRef, speedRef);
        } else {
            r = side(reference, callsRef, coresRef, faultsRef, speedRef);
            o = side(ours, callsOurs, coresOurs, faultsOurs, speedOurs);
        }
        rule.add(o, r, speedOurs, speedRef);
        if (trace)
            std::fprintf(stderr,
                "  %s round %d: ours %.4f s (%.1f cores, %.0f faults, speed %.2f), reference %.4f s (%.1f, "
                "%.0f, %.2f)\n",
                name.c_str(), rule.rounds(), o, coresOurs, faultsOurs, speedOurs / fastestProbe(), r, coresRef,
                faultsRef, speedRef / fastestProbe());
    }
    const double bestOurs = rule.bestOurs(), bestRef = rule.bestReference();
    const int rounds = rule.rounds();
    char batched[96] = "";
    if (callsOurs > 1 || callsRef > 1)
        std::snprintf(batched, sizeof batched, " (ours %d, reference %d calls a round)", callsOurs, callsRef);
    const double ratio = bestRef > 0 ? bestOurs / bestRef : 0;
    if (printBestsForParent(name, bestOurs, bestRef, rounds, since(), target))
        return ratio;
    std::printf(
        "# %s: ours %.4f s, reference %.4f s, best of %d rounds in %.0f s%s%s, fast rounds %d/%d, near best %d/%d\n",
        name.c_str(), bestOurs, bestRef, rounds, since(), batched, raisedPriority ? "" : " (normal priority)",
        rule.fastOurs(), rule.fastReference(), rule.metOurs(), rule.metReference());
    std::printf("%s ratio=%.3f target=%g\n", name.c_str(), ratio, target);
    std::fflush(stdout);
    return ratio;
}

double compareParts(const std::string &name, double target, int parts, const std::function<void(int)> &ours,
                    const std::function<void(int)> &reference, int repeat, const std::function<void()> &untimed)
{
    if (!wanted(name))
        return 0;
    parts = std::max(parts, 1);
    const auto sum = [](const std::vector<double> &v) { return std::accumulate(v.begin(), v.end(), 0.0); };
    if (const char *side = std::getenv("BENCH_PROFILE")) {
        const std::function<void(int)> &fn = std::string(side) == "reference" ? reference : ours;
        const auto until = std::chrono::steady_clock::now()
            + std::chrono::duration<double>(envSeconds("BENCH_BUDGET_SECONDS", 10));
        std::vector<double> best(size_t(parts), std::numeric_limits<double>::max());
        int passes = 0;
        for (; std::chrono::steady_clock::now() < until; ++passes)
            for (int i = 0; i < parts; ++i) {
                best[size_t(i)] = std::min(best[size_t(i)], timeOnce([&] { fn(i); }));
                if (untimed)
                    untimed();
            }
        std::fprintf(stderr, "  %s: %s %.4fs the sum of %d parts' bests of %d passes\n", name.c_str(), side,
            sum(best), parts, passes);
        return 0;
    }
    const auto start = std::chrono::steady_clock::now();
    const auto since = [&start] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    const double budget = envSeconds("BENCH_BUDGET_SECONDS", kBudgetSeconds);
    RoundRule rule(std::max(repeat, 2), std::min(budget, envSeconds("BENCH_LEAST_SECONDS", kLeastSeconds)), budget);
    std::vector<double> bestOurs(size_t(parts), std::numeric_limits<double>::max()), bestRef = bestOurs;
    const bool trace = std::getenv("BENCH_TRACE") != nullptr;
    // A pass's speed is the middle of its pieces': one slow piece does not make it a slow pass.
    const auto middle = [](std::vector<double> v) {
        std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
        return v[v.size() / 2];
    };
    for (int pass = 0; !rule.done(since()); ++pass) {
        double passOurs = 0, passRef = 0;
        std::vector<double> speedOurs, speedRef;
        for (int i = 0; i < parts; ++i) {
            const auto one = [&](const std::function<void(int)> &fn) { return timeRound([&] { fn(i); }, 1, untimed); };
            Round o, r;
            // The order flips every piece and every pass, so neither side always runs on the caches
            // the other left.
            if ((pass + i) % 2 == 0) {
                o = one(ours);
                r = one(reference);
            } else {
                r = one(reference);
                o = one(ours);
            }
            bestOurs[size_t(i)] = std::min(bestOurs[size_t(i)], o.seconds);
            bestRef[size_t(i)] = std::min(bestRef[size_t(i)], r.seconds);
            passOurs += o.seconds;
            passRef += r.seconds;
            speedOurs.push_back(o.speed);
            speedRef.push_back(r.speed);
        }
        // The rule watches the sums of the bests so far: they settle as the pieces' bests do.
        rule.add(sum(bestOurs), sum(bestRef), middle(speedOurs), middle(speedRef));
        if (trace)
            std::fprintf(stderr,
                "  %s round %d: ours %.4f s (sum of bests %.4f, speed %.2f), reference %.4f s (%.4f, %.2f)\n",
                name.c_str(), rule.rounds(), passOurs, sum(bestOurs), middle(speedOurs) / fastestProbe(), passRef,
                sum(bestRef), middle(speedRef) / fastestProbe());
    }
    const double oursSeconds = sum(bestOurs), refSeconds = sum(bestRef);
    const double ratio = refSeconds > 0 ? oursSeconds / refSeconds : 0;
    if (printBestsForParent(name, oursSeconds, refSeconds, rule.rounds(), since(), target))
        return ratio;
    std::printf("# %s: ours %.4f s, reference %.4f s, best of %d rounds in %.0f s (%d parts a round, the sums of "
                "their bests)%s, fast rounds %d/%d\n",
        name.c_str(), oursSeconds, refSeconds, rule.rounds(), since(), parts,
        raisedPriority ? "" : " (normal priority)", rule.fastOurs(), rule.fastReference());
    std::printf("%s ratio=%.3f target=%g\n", name.c_str(), ratio, target);
    std::fflush(stdout);
    return ratio;
}

static double g_fastestProbe = std::numeric_limits<double>::max();

double fastestProbe()
{
    return g_fastestProbe;
}

// Eight independent chains, kept scalar: a single chain waits on its own results and runs as fast
// while the host runs another thread on the same core, which slows the wide work of the lines (and
// this loop) by a half for a second or two at a time.
#if defined(__GNUC__) && !defined(__clang__)
__attribute__((optimize("no-tree-vectorize")))
#endif
double speedProbe()
{
    const auto start = std::chrono::steady_clock::now();
    std::uint64_t x[8];
    for (int j = 0; j < 8; ++j)
        x[j] = 88172645463325252ull + std::uint64_t(j);
    for (int i = 0; i < 250000; ++i) {
#if defined(__clang__)
#pragma clang loop vectorize(disable)
#endif
        for (int j = 0; j < 8; ++j) {
            x[j] ^= x[j] << 13;
            x[j] ^= x[j] >> 7;
            x[j] ^= x[j] << 17;
        }
    }
    static volatile std::uint64_t sink;
    sink = x[0] ^ x[1] ^ x[2] ^ x[3] ^ x[4] ^ x[5] ^ x[6] ^ x[7];
    const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    g_fastestProbe = std::min(g_fastestProbe, t);
    return t;
}

std::string outputFolderTemplate(const std::string &name)
{
    const QFileInfo shm(QStringLiteral("/dev/shm"));
    const QString folder = shm.isDir() && shm.isWritable() ? shm.filePath() : QDir::tempPath();
    return (folder + QLatin1Char('/') + QString::fromStdString(name) + QStringLiteral("-XXXXXX")).toStdString();
}

// Runs this program again with `arguments` and this environment plus `variables`, to its end;
// answers whether it succeeded.
static bool runSelf(QProcess &child, const QStringList &arguments,
                    const std::vector<std::pair<QString, QString>> &variables)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const auto &[variable, value] : variables)
        env.insert(variable, value);
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), arguments);
    return child.waitForFinished(-1) && child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0;
}

bool runPartsInProcesses(const char *variable, const std::vector<ProcessPart> &parts)
{
    bool ok = true;
    for (const ProcessPart &part : parts) {
        if (std::none_of(part.lines.begin(), part.lines.end(), [](const std::string &l) { return wanted(l); }))
            continue;
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        const QString name = QString::fromStdString(part.name);
        if (!(variable ? runSelf(child, {}, { { QString::fromLatin1(variable), name } }) : runSelf(child, { name }, {})))
            ok = false;
    }
    return ok;
}

bool ownProcesses(const std::string &name, int processes)
{
    if (processOf() == name)
        return true;
    if (!wanted(name))
        return false;
    if (std::getenv("BENCH_PROFILE"))
        return true;
    double bestOurs = std::numeric_limits<double>::max(), bestRef = bestOurs, seconds = 0, target = 0;
    int rounds = 0;
    const bool trace = std::getenv("BENCH_TRACE") != nullptr;
    // A line that gave no figure fails the program, as it would have done in this process; the
    // caller's answer only says where the line runs.
    const auto fail = [&name](int i, const char *what) {
        std::fprintf(stderr, "%s: process %d %s\n", name.c_str(), i, what);
        std::fflush(stdout);
        std::exit(1);
    };
    const QString line = QString::fromStdString(name);
    // The processes share what three lines of one process would have: each its part of three
    // times a line's budget and least seconds (whole seconds, read in any locale).
    const double share = 3.0 / std::max(processes, 3);
    const double least = std::max(1.0, std::round(envSeconds("BENCH_LEAST_SECONDS", kLeastSeconds) * share));
    const double budget = std::max(least, std::round(envSeconds("BENCH_BUDGET_SECONDS", kBudgetSeconds) * share));
    for (int i = 1; i <= processes; ++i) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        if (!runSelf(child, QCoreApplication::arguments().mid(1),
                { { QStringLiteral("BENCH_PROCESS_OF"), line }, { QStringLiteral("BENCH_LINES"), line },
                    { QStringLiteral("BENCH_LEAST_SECONDS"), QString::number(least) },
                    { QStringLiteral("BENCH_BUDGET_SECONDS"), QString::number(budget) } }))
            fail(i, "failed");
        bool found = false;
        for (const QByteArray &line : child.readAllStandardOutput().split('\n')) {
            const QList<QByteArray> fields = line.split(' ');
            if (fields.size() != 7 || fields[0] != "bench-bests" || fields[1].toStdString() != name) {
                if (!line.isEmpty())
                    std::printf("%s\n", line.constData());
                continue;
            }
            found = true;
            bestOurs = std::min(bestOurs, fields[2].toDouble());
            bestRef = std::min(bestRef, fields[3].toDouble());
            rounds += fields[4].toInt();
            seconds += fields[5].toDouble();
            target = fields[6].toDouble();
            if (trace)
                std::fprintf(stderr, "  %s process %d: ours %.5f s, reference %.5f s\n", name.c_str(), i,
                    fields[2].toDouble(), fields[3].toDouble());
        }
        if (!found)
            fail(i, "gave no figures");
    }
    std::printf("# %s: ours %.4f s, reference %.4f s, each side's best of %d rounds in %d processes, %.0f s\n",
        name.c_str(), bestOurs, bestRef, rounds, processes, seconds);
    std::printf("%s ratio=%.3f target=%g\n", name.c_str(), bestRef > 0 ? bestOurs / bestRef : 0, target);
    std::fflush(stdout);
    return false;
}

void keepFreedMemory()
{
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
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
