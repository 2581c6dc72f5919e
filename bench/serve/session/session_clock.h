// The clock and running averages behind the panel thread's Stats.
#pragma once

#include <chrono>

namespace serve {

using Clock = std::chrono::steady_clock;

inline double Milliseconds(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// A running average weighted towards recent samples; the first sample starts it.
inline void Average(double& average, double sample, bool first) { average = first ? sample : average * 0.9 + sample * 0.1; }

}  // namespace serve
