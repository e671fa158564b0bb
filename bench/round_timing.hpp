#pragma once
// Timing of benchmark rounds: the seconds since a start, and the best and median of a series.
#include <algorithm>
#include <chrono>
#include <vector>

namespace zarn::bench {

using Clock = std::chrono::steady_clock;

inline double seconds_since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

struct Summary {
    double best;
    double median;
};

inline Summary summary(std::vector<double> times) {
    std::sort(times.begin(), times.end());
    return {times.front(), times[times.size() / 2]};
}

// The median of a series (the upper one of an even count); 0 for none.
inline double median(std::vector<double> times) {
    if (times.empty()) return 0;
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

} // namespace zarn::bench
