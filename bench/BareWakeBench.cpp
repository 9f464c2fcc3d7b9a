// The bare wake latency of the platform's events: one thread signals an
// auto-reset event, another waiting on eight handles (as the notification
// thread does) runs. This is the floor the streaming path is compared with.
// With --period-us the signals follow the simulated clock's schedule and
// misses are counted (PeriodicBaseline.h); this also runs as a Windows
// program, for the floor under wine.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench/BareWake.h"
#include "bench/LatencyStats.h"
#include "bench/PeriodicBaseline.h"

int main(int argc, char** argv) {
    int samples = 20000;
    int periodMicros = 0;
    double seconds = 10;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--samples") == 0) {
            samples = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--period-us") == 0) {
            periodMicros = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--seconds") == 0) {
            seconds = std::atof(argv[++i]);
        }
    }
    if (periodMicros > 0) {
        const auto figures = kq::bench::RunPeriodicBaseline(std::chrono::microseconds(periodMicros), seconds);
        std::printf("periodic wake every %d us for %.0f s: %s\n", periodMicros, seconds,
                    kq::bench::Format(figures.wake).c_str());
        std::printf("ticks %llu: missed %llu, late %llu, skipped %llu (%.0f ticks a second)\n",
                    static_cast<unsigned long long>(figures.ticks), static_cast<unsigned long long>(figures.missed),
                    static_cast<unsigned long long>(figures.late), static_cast<unsigned long long>(figures.skipped),
                    static_cast<double>(figures.ticks) / seconds);
        return 0;
    }
    const auto result = kq::bench::MeasureBareWake(samples, 250);
    std::printf("bare wake (signal -> waiting thread runs): %s\n", kq::bench::Format(result).c_str());
    return 0;
}
