/*
 * Collects stream timing without allocating or locking. NoteWake stamps a steady time; the next
 * NoteSwitch takes and clears that stamp and files the elapsed microseconds in a one-microsecond
 * histogram. NoteCall posts a record only the first time each method is called since Reset.
 * PostSummary posts the switch and loss counts with p50, p99 and max, read from the histogram
 * through Percentile.
 */
#include "asio-driver/diagnostics/StreamTrace.h"

#include <cstring>

#include "asio-driver/diagnostics/Log.h"

namespace kq::asio::diag {

namespace {
// The names are indexed by StreamMethod, so their order must match the enum's.
const char* const kMethodNames[] = {"bufferSwitch (to the host)", "getSamplePosition", "outputReady"};
static_assert(sizeof kMethodNames / sizeof kMethodNames[0] == static_cast<std::size_t>(StreamMethod::Count));
}  // namespace

uint64_t StreamTrace::SteadyNow() { return SteadyMicroseconds(); }

void StreamTrace::Reset() {
    m_wakeUs.store(0, std::memory_order_relaxed);
    std::memset(m_histogram, 0, sizeof m_histogram);
    m_samples = 0;
    m_switches = 0;
    m_lost = 0;
    m_maxUs = 0;
    for (auto& called : m_called) {
        called.store(false, std::memory_order_relaxed);
    }
}

void StreamTrace::NoteSwitch() {
    ++m_switches;
    // Start hands over the first half on the host's thread: no wake before it.
    const uint64_t wake = m_wakeUs.exchange(0, std::memory_order_relaxed);
    if (wake == 0) {
        return;
    }
    const uint64_t now = SteadyNow();
    const uint64_t us = now > wake ? now - wake : 0;
    ++m_histogram[us < kBuckets ? us : kBuckets - 1];
    ++m_samples;
    if (us > m_maxUs) {
        m_maxUs = us;
    }
}

void StreamTrace::NoteCall(StreamMethod method, int64_t answer) {
    const auto index = static_cast<std::size_t>(method);
    // The exchange lets exactly one caller per method, on any thread, see false and post.
    if (!m_called[index].exchange(true, std::memory_order_relaxed)) {
        Post(Event::FirstCall, kMethodNames[index], answer);
    }
}

uint64_t StreamTrace::Percentile(unsigned percent) const {
    if (m_samples == 0) {
        return 0;
    }
    // The smallest time that at least `percent` of the samples do not exceed.
    const uint64_t wanted = (m_samples * percent + 99) / 100;
    uint64_t seen = 0;
    for (std::size_t us = 0; us < kBuckets; ++us) {
        seen += m_histogram[us];
        if (seen >= wanted && seen != 0) {
            // The last bucket holds every longer time, so the kept maximum is returned instead of
            // its index.
            return us == kBuckets - 1 ? m_maxUs : us;
        }
    }
    return m_maxUs;
}

void StreamTrace::PostSummary() const {
    Post(Event::Summary, nullptr, static_cast<int64_t>(m_switches), static_cast<int64_t>(m_lost),
         static_cast<int64_t>(Percentile(50)), static_cast<int64_t>(Percentile(99)), static_cast<int64_t>(m_maxUs));
}

}  // namespace kq::asio::diag
