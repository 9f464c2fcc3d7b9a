/*
 * Runs a periodic wake benchmark. A clock thread signals the buffer event at each period boundary
 * for the given seconds. A time-critical waiter, blocked on kMaxWaitHandles events, records each
 * wake latency after running the optional answer callback. The answered flag links the two: the
 * waiter sets it on each wake and the clock clears it on each tick, so a tick that finds it clear
 * counts the previous signal as missed or late. Handle 0 stops the waiter once the clock thread
 * has ended, and Accumulate merges the figures of several runs.
 */
#include "bench/PeriodicBaseline.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/Platform.h"
#include "simulated-device/HostWindow.h"

namespace kq::bench {

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint32_t kBufferIndex = 7;  // the buffer event's place in the driver's wait table

struct Shared {
    plat::Handle handles[plat::kMaxWaitHandles] = {};
    std::atomic<int64_t> signalledAt{0};
    std::atomic<bool> answered{true};
    std::vector<double> samples;
    WakeAnswer answer = nullptr;
    void* answerContext = nullptr;
};

uint32_t Waiter(void* argument) {
    auto* shared = static_cast<Shared*>(argument);
    plat::SetCurrentThreadTimeCritical();
    for (;;) {
        const uint32_t index = plat::WaitForAny(plat::kMaxWaitHandles, shared->handles, plat::kInfinite);
        int64_t now = Clock::now().time_since_epoch().count();
        if (index == plat::kWaitObject0) {
            return 0;
        }
        if (index == plat::kWaitObject0 + kBufferIndex) {
            shared->answered.store(true, std::memory_order_release);
            if (shared->answer != nullptr) {
                shared->answer(shared->answerContext);
                // With an answer, the time is taken again after it runs, so the sample covers the
                // wake plus the answer.
                now = Clock::now().time_since_epoch().count();
            }
            // Samples stop at the reserved capacity, so push_back never reallocates inside the
            // timed loop.
            if (shared->samples.size() < shared->samples.capacity()) {
                shared->samples.push_back(static_cast<double>(now - shared->signalledAt.load()) / 1000.0);
            }
        }
    }
}

}  // namespace

PeriodicFigures RunPeriodicBaseline(std::chrono::nanoseconds period, double seconds, WakeAnswer answer,
                                    void* answerContext) {
    Shared shared;
    shared.answer = answer;
    shared.answerContext = answerContext;
    // Expected tick count plus 1024 spare: 10 s at a 250 us period gives 40000 + 1024.
    shared.samples.reserve(static_cast<std::size_t>(seconds * 1e9 / static_cast<double>(period.count())) + 1024);
    for (auto& h : shared.handles) {
        h = plat::NewEvent(false);
    }
    PeriodicFigures figures;
    plat::Handle waiter = plat::CreateThread(Waiter, &shared, nullptr);
    std::thread clock([&] {
        plat::SetCurrentThreadTimeCritical();
        std::mutex mutex;
        std::condition_variable never;
        std::unique_lock<std::mutex> lock(mutex);
        const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
        Clock::time_point next = Clock::now();
        Clock::time_point last{};
        while (next < end) {
            // A condition variable that is never notified, with an always-false predicate, serves
            // as a sleep until next.
            never.wait_until(lock, next, [] { return false; });
            const Clock::time_point now = Clock::now();
            if (figures.ticks > 0 && !shared.answered.load(std::memory_order_acquire)) {
                // When HostHadItsPeriod is false for the time since the previous tick, the
                // unanswered tick counts as late; otherwise it counts as missed.
                if (!sim::HostHadItsPeriod(now - last, period)) {
                    ++figures.late;
                } else {
                    ++figures.missed;
                }
            }
            shared.answered.store(false, std::memory_order_relaxed);
            last = now;
            ++figures.ticks;
            shared.signalledAt.store(Clock::now().time_since_epoch().count(), std::memory_order_release);
            plat::SetEvent(shared.handles[kBufferIndex]);
            // After falling more than two periods behind, the schedule restarts from now and the
            // whole periods lost count as skipped: 1 ms behind at a 250 us period adds 4.
            if (now - next > 2 * period) {
                figures.skipped += static_cast<uint64_t>((now - next) / period);
                next = now;
            }
            next += period;
        }
    });
    // The clock is joined before the quit signal, so no buffer signal follows the waiter's end and
    // the figures are complete.
    clock.join();
    plat::SetEvent(shared.handles[0]);
    plat::WaitForOne(waiter, plat::kInfinite);
    plat::CloseHandle(waiter);
    for (auto& h : shared.handles) {
        plat::CloseHandle(h);
    }
    // Summarised before the samples are moved out into the figures.
    figures.wake = Summarise(shared.samples);
    figures.samples = std::move(shared.samples);
    return figures;
}

void Accumulate(PeriodicFigures& total, const PeriodicFigures& more) {
    total.samples.insert(total.samples.end(), more.samples.begin(), more.samples.end());
    // Percentiles are recomputed over the merged samples, because the percentiles of separate runs
    // cannot be combined; the counts simply add.
    total.wake = Summarise(total.samples);
    total.ticks += more.ticks;
    total.missed += more.missed;
    total.late += more.late;
    total.skipped += more.skipped;
}

}  // namespace kq::bench
