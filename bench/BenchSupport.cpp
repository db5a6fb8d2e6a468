#include "BenchSupport.h"

#include <chrono>
#include <cstdio>
#include <limits>

namespace bench {

static double timeOnce(const std::function<void()> &fn)
{
    const auto start = std::chrono::steady_clock::now();
    fn();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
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
               const std::function<void()> &reference, int repeat)
{
    ours();
    reference();
    double bestOurs = std::numeric_limits<double>::max();
    double bestRef = std::numeric_limits<double>::max();
    for (int i = 0; i < repeat; ++i) {
        bestOurs = std::min(bestOurs, timeOnce(ours));
        bestRef = std::min(bestRef, timeOnce(reference));
    }
    const double ratio = bestRef > 0 ? bestOurs / bestRef : 0;
    std::printf("%s ratio=%.3f target=%g\n", name.c_str(), ratio, target);
    std::fflush(stdout);
    return ratio;
}

void keep(const void *p)
{
    static const void *volatile sink;
    sink = p;
}

} // namespace bench
