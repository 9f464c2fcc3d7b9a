// The bare wake latency of the platform's events: one thread signals an
// auto-reset event, another waiting on eight handles (as the notification
// thread does) runs. This is the floor the streaming path is compared with.
// With --period-us the signals follow the simulated clock's schedule and
// misses are counted (PeriodicBaseline.h); this also runs as a Windows
// program, for the floor under wine. In a build with the simulated device,
// --poll makes the waiter send one buffer-state request to it per wake, as
// the driver's poll does, before its sample is taken: the floor of any host
// of the simulated device, whose request path (its locks, the completion's
// signal) stands in for the kernel driver's.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench/BareWake.h"
#include "bench/LatencyStats.h"
#include "bench/PeriodicBaseline.h"
#if defined(KQ_BENCH_WITH_SIMULATED_DEVICE)
#include "kernel-interface/KqwdmInterface.h"
#include "platform/DeviceIo.h"
#endif

namespace {

#if defined(KQ_BENCH_WITH_SIMULATED_DEVICE)
// The poll of the first unit, sent as the driver sends it: with a request
// record of its own, kept for all requests.
struct Poll {
    kq::plat::Handle device = kq::plat::kInvalidHandle;
    kq::plat::RequestSlot request;
};

void SendPoll(void* context) {
    auto* poll = static_cast<Poll*>(context);
    kq::kqwdm::KQWDM_BUFFER_STATE state{};
    state.requestTime = kq::plat::TimeMs();
    kq::plat::DeviceControl(poll->device, kq::kqwdm::IOCTL_KQWDM_GET_BUFFER_STATE, &state, sizeof state,
                            &poll->request);
}
#endif

}  // namespace

int main(int argc, char** argv) {
    int samples = 20000;
    int periodMicros = 0;
    double seconds = 10;
    bool withPoll = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--poll") == 0) {
            withPoll = true;
        } else if (i + 1 == argc) {
            break;
        } else if (std::strcmp(argv[i], "--samples") == 0) {
            samples = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--period-us") == 0) {
            periodMicros = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--seconds") == 0) {
            seconds = std::atof(argv[++i]);
        }
    }
    if (withPoll && periodMicros <= 0) {
        std::fprintf(stderr, "--poll needs --period-us\n");
        return 2;
    }
    kq::bench::WakeAnswer answer = nullptr;
    void* answerContext = nullptr;
#if defined(KQ_BENCH_WITH_SIMULATED_DEVICE)
    Poll poll;
    if (withPoll) {
        poll.device = kq::plat::DeviceOpenA(kq::kqwdm::DevicePathA(0).c_str());
        if (poll.device == kq::plat::kInvalidHandle || !poll.request.Make(sizeof(kq::kqwdm::KQWDM_BUFFER_STATE))) {
            std::fprintf(stderr, "--poll: the simulated device's first unit cannot be opened\n");
            return 1;
        }
        answer = SendPoll;
        answerContext = &poll;
    }
#else
    if (withPoll) {
        std::fprintf(stderr, "--poll needs a build with the simulated device\n");
        return 2;
    }
#endif
    if (periodMicros > 0) {
        const auto figures =
            kq::bench::RunPeriodicBaseline(std::chrono::microseconds(periodMicros), seconds, answer, answerContext);
        std::printf("periodic wake%s every %d us for %.0f s: %s\n", withPoll ? " and poll" : "", periodMicros, seconds,
                    kq::bench::Format(figures.wake).c_str());
        std::printf("ticks %llu: missed %llu, late %llu, skipped %llu (%.0f ticks a second)\n",
                    static_cast<unsigned long long>(figures.ticks), static_cast<unsigned long long>(figures.missed),
                    static_cast<unsigned long long>(figures.late), static_cast<unsigned long long>(figures.skipped),
                    static_cast<double>(figures.ticks) / seconds);
#if defined(KQ_BENCH_WITH_SIMULATED_DEVICE)
        if (withPoll) {
            kq::plat::DeviceClose(poll.device);
        }
#endif
        return 0;
    }
    const auto result = kq::bench::MeasureBareWake(samples, 250);
    std::printf("bare wake (signal -> waiting thread runs): %s\n", kq::bench::Format(result).c_str());
    return 0;
}
