// Percentiles of a set of latency samples, in microseconds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kq::bench {

struct Percentiles {
    double p50 = 0, p99 = 0, p999 = 0, max = 0;
    std::size_t count = 0;
};

Percentiles Summarise(std::vector<double> samplesMicros);
std::string Format(const Percentiles& p);

}  // namespace kq::bench
