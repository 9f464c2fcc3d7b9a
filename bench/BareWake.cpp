/*
 * Measures how long a time-critical thread waiting on kMaxWaitHandles events takes to wake after
 * one of them is signalled. The caller's thread signals handle 7 on a fixed schedule and stamps
 * the time just before it. The waiter records each gap until it has the wanted number of samples,
 * and handle 0 ends it early.
 */
#include "bench/BareWake.h"

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/Platform.h"

namespace kq::bench {

namespace {
using Clock = std::chrono::steady_clock;

struct Shared {
    plat::Handle handles[plat::kMaxWaitHandles] = {};
    std::atomic<int64_t> signalledAt{0};
    // Written only by the waiter and read only after the thread has been waited for, so it needs
    // no lock.
    std::vector<double> samples;
    int wanted = 0;
};

uint32_t Waiter(void* argument) {
    auto* shared = static_cast<Shared*>(argument);
    plat::SetCurrentThreadTimeCritical();
    // The waiter can stop on its own once all samples are in; the final quit signal then finds no
    // one waiting.
    while (static_cast<int>(shared->samples.size()) < shared->wanted) {
        const uint32_t index = plat::WaitForAny(plat::kMaxWaitHandles, shared->handles, plat::kInfinite);
        const int64_t now = Clock::now().time_since_epoch().count();
        if (index == plat::kWaitObject0) {
            break;  // quit
        }
        if (index == plat::kWaitObject0 + 7) {
            const int64_t at = shared->signalledAt.load(std::memory_order_acquire);
            // The tick difference is divided by 1000, so a 12500-tick gap is stored as 12.5.
            shared->samples.push_back(static_cast<double>(now - at) / 1000.0);
        }
    }
    return 0;
}
}  // namespace

Percentiles MeasureBareWake(int samples, int intervalMicros) {
    Shared shared;
    shared.wanted = samples;
    shared.samples.reserve(static_cast<std::size_t>(samples));
    for (auto& h : shared.handles) {
        h = plat::NewEvent(false);
    }
    plat::Handle thread = plat::CreateThread(Waiter, &shared, nullptr);
    auto next = Clock::now();
    for (int i = 0; i < samples; ++i) {
        // Each target advances from the previous one rather than from now, so oversleeping one
        // interval does not shift later signals.
        next += std::chrono::microseconds(intervalMicros);
        std::this_thread::sleep_until(next);
        // Release-stored before SetEvent, so the waiter's acquire load sees this stamp.
        shared.signalledAt.store(Clock::now().time_since_epoch().count(), std::memory_order_release);
        plat::SetEvent(shared.handles[7]);
    }
    plat::SetEvent(shared.handles[0]);
    plat::WaitForOne(thread, plat::kInfinite);
    plat::CloseHandle(thread);
    for (auto& h : shared.handles) {
        plat::CloseHandle(h);
    }
    return Summarise(shared.samples);
}

}  // namespace kq::bench
