#include "asio-driver/driver/SkippedHalves.h"

namespace kq::asio {

namespace {
// Stamps further apart than this say nothing (a garbled or stale reply).
constexpr uint32_t kLongestGapMs = 60000;
}  // namespace

void SkippedHalves::Reset(int32_t frames, uint32_t sampleRate) {
    m_haveStamp = false;
    m_frames = frames > 0 ? static_cast<uint64_t>(frames) : 0;
    m_rate = sampleRate;
    // P >= kShortestPeriodMs  <=>  frames * 1000 >= kShortestPeriodMs * rate
    m_judging = m_frames > 0 && m_rate > 0 && m_frames * 1000 >= uint64_t{kShortestPeriodMs} * m_rate;
}

uint32_t SkippedHalves::OnSwitch(uint32_t stampMs) {
    const uint32_t gap = stampMs - m_lastStamp;  // wraps with the clock
    const bool judged = m_judging && m_haveStamp && gap <= kLongestGapMs;
    m_lastStamp = stampMs;
    m_haveStamp = true;
    if (!judged) {
        return 0;
    }
    // gap / P in halves, where P = frames * 1000 / rate milliseconds
    const uint64_t scaled = uint64_t{gap} * m_rate;
    const uint64_t period = m_frames * 1000;
    if (scaled < 2 * period) {
        return 0;
    }
    const uint64_t halves = (scaled + period / 2) / period;  // rounded
    return static_cast<uint32_t>(halves - 1);
}

}  // namespace kq::asio
