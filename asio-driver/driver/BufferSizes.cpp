/*
 * Turns the master unit's reported limits into limits for the whole set, and checks a host's frame
 * count against them. For example, with g = 48, m = 480 and three units, q = 10, d =
 * RoundUpToStep(48·4/2 = 96) = 96 and maxSize = 960. With two units, 72 rounds up to 80 and
 * maxSize becomes 800.
 */
#include "asio-driver/driver/BufferSizes.h"

#include <limits>

namespace kq::asio {

namespace {

constexpr int64_t kInt32Max = std::numeric_limits<int32_t>::max();

// Rounds up to the next multiple of kBufferSizeStep, for example 72 to 80. Values already on the
// step stay as they are.
int64_t RoundUpToStep(int64_t frames) {
    return (frames + kBufferSizeStep - 1) / kBufferSizeStep * kBufferSizeStep;
}

}  // namespace

bool ScaleBufferSizes(kqwdm::KQWDM_BUFFER_SIZES* record, int32_t unitCount) {
    const int64_t g = record->granularity;
    const int64_t m = record->maxSize;
    *record = kqwdm::KQWDM_BUFFER_SIZES{};
    if (g <= 0 || m < g || unitCount < 1 || unitCount > 4) {
        return false;
    }
    const int64_t q = m / g;
    const int64_t d = RoundUpToStep(unitCount == 1 ? g : g * (unitCount + 1) / 2);
    const int64_t max = q * d;
    if (d > kInt32Max || max > kInt32Max) {
        return false;
    }
    record->minSize = static_cast<int32_t>(d);
    record->preferredSize = static_cast<int32_t>(d);
    record->granularity = static_cast<int32_t>(d);
    record->maxSize = static_cast<int32_t>(max);
    return true;
}

// Checking for a granularity above zero keeps an all-zero record from reaching a modulo by zero.
bool BufferSizeAllowed(const kqwdm::KQWDM_BUFFER_SIZES& scaled, int32_t frames) {
    return scaled.granularity > 0 && frames >= scaled.minSize && frames <= scaled.maxSize &&
           frames % scaled.granularity == 0;
}

}  // namespace kq::asio
