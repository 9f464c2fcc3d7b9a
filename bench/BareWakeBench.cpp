// The bare wake latency of the platform's events: one thread signals an
// auto-reset event, another waiting on eight handles (as the notification
// thread does) runs. This is the floor the streaming path is compared with.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench/LatencyStats.h"
#include "bench/BareWake.h"

int main(int argc, char** argv) {
    int samples = 20000;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--samples") == 0) {
            samples = std::atoi(argv[i + 1]);
        }
    }
    const auto result = kq::bench::MeasureBareWake(samples, 250);
    std::printf("bare wake (signal -> waiting thread runs): %s\n", kq::bench::Format(result).c_str());
    return 0;
}
