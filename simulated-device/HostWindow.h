// Whose fault a tick without a poll is. The clock signals on a steady
// schedule, but each signal comes a little after its schedule point (the
// timer's wake, the tick's own work), so the time from one signal to the
// next tick is a period give or take that jitter, and often a little less.
// A host that had all but a quarter of its period after the signal and did
// not poll missed the half; with less, the signal came late and the miss is
// the clock's. (Asking for a whole period to the nanosecond would put a
// host that stalls for many periods down as the clock's fault whenever the
// clock happens to be on time.)
#pragma once

#include <chrono>

namespace kq::sim {

constexpr int kClockJitterShareOfPeriod = 4;  // a quarter of the period

inline bool HostHadItsPeriod(std::chrono::nanoseconds sinceSignal, std::chrono::nanoseconds period) {
    return sinceSignal >= period - period / kClockJitterShareOfPeriod;
}

}  // namespace kq::sim
