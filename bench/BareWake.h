// Measures signal-to-wake latency of the platform events.
#pragma once

#include "bench/LatencyStats.h"

namespace kq::bench {

// samples wake-ups, one every intervalMicros.
Percentiles MeasureBareWake(int samples, int intervalMicros);

}  // namespace kq::bench
