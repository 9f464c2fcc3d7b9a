// What the log tells of one stream: the first call of each streaming-path
// method since start, and at stop a summary (buffer switches, halves lost,
// wake-to-callback p50/p99/max). Fixed memory inside the driver object:
// nothing here allocates, locks or formats. The driver calls it only while
// the log is on.
//
// Threads: Reset runs at start before the stream runs, NoteSwitch and
// NoteLost under the driver's transport lock, PostSummary at stop after it
// has passed that lock; NoteWake on the notification thread, NoteCall on
// any thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace kq::asio::diag {

enum class StreamMethod { BufferSwitch, GetSamplePosition, OutputReady, Count };

class StreamTrace {
public:
    void Reset();
    // The notification thread woke for a buffer event.
    void NoteWake() { m_wakeUs.store(SteadyNow(), std::memory_order_relaxed); }
    // The host is handed a half; the wake before it (if any) is measured.
    void NoteSwitch();
    void NoteLost(uint32_t halves) { m_lost += halves; }
    // The first call of the method since Reset posts a record (its answer).
    void NoteCall(StreamMethod method, int64_t answer);
    void PostSummary() const;

    // A percentile (0..100) of the wake-to-callback times, in microseconds.
    uint64_t Percentile(unsigned percent) const;

    // Microseconds per histogram bucket: one; the last bucket holds every
    // longer time (the maximum is kept apart).
    static constexpr std::size_t kBuckets = 4096;

private:
    static uint64_t SteadyNow();

    std::atomic<uint64_t> m_wakeUs{0};
    uint32_t m_histogram[kBuckets] = {};
    uint64_t m_samples = 0;
    uint64_t m_switches = 0;
    uint64_t m_lost = 0;
    uint64_t m_maxUs = 0;
    std::atomic<bool> m_called[static_cast<std::size_t>(StreamMethod::Count)] = {};
};

}  // namespace kq::asio::diag
