#pragma once

#include <functional>
#include <string>
#include <vector>

#include <initializer_list>

namespace bench {

// Whether the line `name` runs: every line, unless BENCH_LINES names some (separated by commas or
// spaces). A program asks before making a line's inputs. Under BENCH_LIST_LINES=1 it prints
// "bench-line <name>" and answers false, so that a program run so lists its lines and does nothing.
bool wanted(const std::string &name);
// Whether any of the lines runs (a block whose set-up several lines share); asks each of them.
bool wanted(std::initializer_list<const char *> names);

// Best wall time in seconds of `repeat` runs of fn (after one warm-up run).
double bestSeconds(const std::function<void()> &fn, int repeat = 5);

// When the alternating rounds of a line may stop. On a shared machine one round says little: a
// side's minimum is its figure once neither minimum fell by more than 2% over the last rounds (three,
// up to six the wider the rounds scatter above their best), and each best was met again (two
// more rounds within 5% of it); after at least `atLeast` rounds and `leastSeconds`. After 20 rounds
// it stops anyway once each best was met again, or else after twice `leastSeconds`; past
// `budgetSeconds` two rounds are enough, so that a line of minutes a round takes a few minutes.
// The machine's speed comes and goes in spells of seconds: a side whose rounds all fell in slow
// spells has a slow best, however well it settled. Each round is told how fast the machine ran
// around it (`probeOurs`, `probeReference`: the slower of two speedProbe()s before and after it);
// before 20 rounds and twice `leastSeconds` a line stops only once each side had a round in a fast
// spell, one whose probes came near the fastest probe of the process.
class RoundRule
{
public:
    RoundRule(int atLeast, double leastSeconds, double budgetSeconds);
    // One round's seconds a call of each side.
    void add(double ours, double reference, double probeOurs = 0, double probeReference = 0);
    bool done(double elapsedSeconds) const;
    int rounds() const { return int(m_ours.size()); }
    double bestOurs() const { return m_bestOurs; }
    double bestReference() const { return m_bestRef; }
    int settle() const;
    // Rounds of each side that ran in a fast spell.
    int fastOurs() const;
    int fastReference() const;
    // Rounds of each side within kNear of its best, the best included.
    int metOurs() const;
    int metReference() const;

    static constexpr double kImproved = 0.02;
    static constexpr double kNear = 0.05;
    static constexpr int kMet = 3;
    static constexpr int kMost = 20;
    // Past kMost rounds, a line whose bests were not met again goes on up to this many times its
    // least seconds.
    static constexpr double kUnmetLeast = 2;
    // A loop slower than this over the fastest ran in a slow spell (they are 1.85 times apart;
    // a fast spell's loops scatter up to 1.16).
    static constexpr double kFastSpell = 1.3;

private:
    int m_atLeast;
    double m_least, m_budget;
    std::vector<double> m_ours, m_ref, m_speedOurs, m_speedRef;
    double m_bestOurs = 0, m_bestRef = 0;
    int m_stale = 0;
};

// Flushes the file system that holds `path` (a folder), as `sync -f` does: for a reference whose
// copy must be durable when its time ends, as ours is. The rounds start with the disk's writes
// settled, so it waits for the round's own writes.
void syncFileSystemOf(const std::string &path);

// Times ours and the reference side by side (nothing when the line is not wanted) (alternating, each side's best over at least `repeat`
// rounds, the first included, more as RoundRule asks or until BENCH_BUDGET_SECONDS, default 15, are
// spent) and prints a comment with both times and the rounds, then
//   <name> ratio=<ours/reference> target=<max>
// A side whose call takes under 10 ms runs as many calls a round as fill 50 ms (its time is a
// call's), unless `untimed` is given: that runs after every run of either side, outside the timing
// (clean-up). Answers the ratio.
double compare(const std::string &name, double target, const std::function<void()> &ours,
               const std::function<void()> &reference, int repeat = 5,
               const std::function<void()> &untimed = {});

// As compare, for work made of `parts` like pieces (`ours(i)` and `reference(i)` do piece i of
// each side): each round is one piece of each side, one after the other, the pieces in turn, and a
// side's figure is the sum over the pieces of each piece's best. A whole side's call of seconds seldom
// falls whole in one of the machine's fast spells; pieces of a fraction of a second do, so that two
// runs agree. `repeat` counts passes over all the pieces; `untimed` runs after every piece.
double compareParts(const std::string &name, double target, int parts, const std::function<void(int)> &ours,
                    const std::function<void(int)> &reference, int repeat = 3,
                    const std::function<void()> &untimed = {});

// Seconds of a short fixed loop of eight independent chains on one core (a few milliseconds): how
// fast the machine runs now.
double speedProbe();
// The fastest speedProbe() of the process so far.
double fastestProbe();

// A QTemporaryDir template for the files both sides of a line write and neither makes durable: in
// memory where the machine has a tmpfs, as on a disk a round's time hung on the write-back of the
// round before (40 rendered pages, 260 MB, took 1.2 and 2.1 s in turn).
std::string outputFolderTemplate(const std::string &name);

// Runs this program again for each part whose lines are wanted, one after the other, each in a
// process of its own with the environment variable `variable` set to the part's name (or, with no
// variable, the name as its argument) and its output forwarded; answers whether every one
// succeeded. A line's time can hang on what the lines before it left in the heap: the store's
// counts took a quarter longer after its fetches than alone.
struct ProcessPart
{
    std::string name;
    std::vector<std::string> lines;
};
bool runPartsInProcesses(const char *variable, const std::vector<ProcessPart> &parts);

// Whether this process runs the line `name`'s work. A line whose sides keep a trait for a
// process's life has a best that differs from run to run: in one process in a few, our server
// served every round a fifth slower. Where it is wanted, this runs the program again `processes`
// times (the same arguments, BENCH_PROCESS_OF and BENCH_LINES naming the line), prints the line
// with each side's best over all of them and answers false; in those processes it answers true,
// and the line's compare hands its bests to the parent instead of printing the line. Each process
// gets 3 / `processes` of a line's budget and least seconds (all of them for three or fewer), so
// that the line takes about as long as three lines in one process. A process that fails or gives
// no figures ends this program with status 1. Under BENCH_PROFILE the line runs here.
bool ownProcesses(const std::string &name, int processes = 5);

// Keeps what the process frees for its later allocations, where glibc gives blocks past 128 KB and
// a heap top past 128 KB back to the system and faults them in again: for lines that time both
// sides in this process, whose rounds otherwise differ by the heap's state (a side's best came from
// the rounds before the faults began, and moved from run to run).
void keepFreedMemory();

// Keeps the optimiser from dropping a computed value.
void keep(const void *p);

// A kB figure of this process's /proc/self/status ("VmHWM:", "VmRSS:", ...); `missing` when the
// file or the field cannot be read.
long long statusKb(const char *field, long long missing = 0);

} // namespace bench
