#pragma once

#include <functional>
#include <string>

namespace bench {

// Best wall time in seconds of `repeat` runs of fn (after one warm-up run).
double bestSeconds(const std::function<void()> &fn, int repeat = 5);

// Times ours and the reference side by side (alternating, each side's best over at least `repeat`
// rounds, the first included, more until both minima settle or BENCH_BUDGET_SECONDS, default 30,
// are spent) and prints a comment with both times and the rounds, then
//   <name> ratio=<ours/reference> target=<max>
// `untimed`, when given, runs after every run of either side, outside the timing (clean-up).
// Answers the ratio.
double compare(const std::string &name, double target, const std::function<void()> &ours,
               const std::function<void()> &reference, int repeat = 5,
               const std::function<void()> &untimed = {});

// Keeps the optimiser from dropping a computed value.
void keep(const void *p);

// A kB figure of this process's /proc/self/status ("VmHWM:", "VmRSS:", ...); `missing` when the
// file or the field cannot be read.
long long statusKb(const char *field, long long missing = 0);

} // namespace bench
