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

// Called by the waiter for each buffer event it wakes to, before it takes
// its sample: what a host of the simulated device must do at least (send its
// poll), so that the wake measured includes it. Null: the bare wake.
using WakeAnswer = void (*)(void* context);

PeriodicFigures RunPeriodicBaseline(std::chrono::nanoseconds period, double seconds, WakeAnswer answer = nullptr,
                                    void* answerContext = nullptr);
// Adds the figures of another run (another stretch of the same schedule).
void Accumulate(PeriodicFigures& total, const PeriodicFigures& more);

}  // namespace kq::bench
