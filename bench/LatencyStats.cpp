/*
 * Summarises latency samples by sorting a copy and picking rounded-rank percentiles; Format prints
 * them on one line.
 */
#include "bench/LatencyStats.h"

#include <algorithm>
#include <cstdio>

namespace kq::bench {

Percentiles Summarise(std::vector<double> samples) {
    Percentiles p;
    p.count = samples.size();
    // Empty input returns zeros with count 0, before samples.size() - 1 could wrap.
    if (samples.empty()) {
        return p;
    }
    std::sort(samples.begin(), samples.end());
    auto at = [&](double q) {
        // Rounds q*(n-1) to the nearest index: with 1000 samples, p99 takes index 989 (from
        // 989.01) and p99.9 takes index 998 (from 998.001).
        auto index = static_cast<std::size_t>(q * static_cast<double>(samples.size() - 1) + 0.5);
        return samples[std::min(index, samples.size() - 1)];
    };
    p.p50 = at(0.50);
    p.p99 = at(0.99);
    p.p999 = at(0.999);
    p.max = samples.back();
    return p;
}

std::string Format(const Percentiles& p) {
    char line[160];
    std::snprintf(line, sizeof line, "p50 %.1f us, p99 %.1f us, p99.9 %.1f us, max %.1f us (%zu samples)", p.p50,
                  p.p99, p.p999, p.max, p.count);
    return line;
}

}  // namespace kq::bench
