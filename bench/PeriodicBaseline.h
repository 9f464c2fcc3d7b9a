// The machine's own floor for a periodic wake: a clock thread on the same
// absolute schedule as the simulated device's clock signals the same
// platform event to a bare waiter on eight handles, which answers at once.
// Its late wakes and missed ticks are the machine's, not the driver's.
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

#include "bench/LatencyStats.h"

namespace kq::bench {

struct PeriodicFigures {
    Percentiles wake;       // signal -> waiter runs, microseconds
    std::vector<double> samples;  // the wakes summarised in `wake`
    uint64_t ticks = 0;
    uint64_t missed = 0;    // the waiter had its period after the signal and did not answer
    uint64_t late = 0;      // unanswered, but the tick before came late (HostWindow.h, the device's rule)
    uint64_t skipped = 0;   // ticks the schedule jumped over after a stall
};

PeriodicFigures RunPeriodicBaseline(std::chrono::nanoseconds period, double seconds);
// Adds the figures of another run (another stretch of the same schedule).
void Accumulate(PeriodicFigures& total, const PeriodicFigures& more);

}  // namespace kq::bench
