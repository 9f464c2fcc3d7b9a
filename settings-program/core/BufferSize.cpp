#include "settings-program/core/BufferSize.h"

#include "kernel-interface/KqwdmInterface.h"

namespace kq::settings {

namespace {

struct RateBand {
    uint32_t highestRate;
    int32_t normal;
    int32_t smaller;
};

constexpr RateBand kRateBands[] = {
    {44100, 144, 96},
    {48000, 160, 112},
    {88200, 288, 208},
    {96000, 320, 224},
    {192000, 672, 464},
};

// Above the last band: k samples per 10000 Hz.
constexpr int64_t kHighRateNormalK = 34;
constexpr int64_t kHighRateSmallerK = 24;
constexpr int64_t kHighRateDivisor = 10000;
constexpr int64_t kSizeStep = 16;

// The letter the meters are drawn with, and the letters beyond the slider's
// range maximum that the meters show in all.
constexpr WChar kMeterLetter = 'O';
constexpr int32_t kMeterExtraLetters = 3;
// The letters of the stability meter at position 0, normal and smaller buffer.
constexpr int32_t kStabilityBaseNormal = 2;
constexpr int32_t kStabilityBaseSmaller = 1;

// Meters never need more letters than this; a broken slider range cannot make
// the program build an enormous text.
constexpr int32_t kMaxMeterLetters = 64;

int64_t CeilDiv(int64_t value, int64_t divisor) { return (value + divisor - 1) / divisor; }
int64_t StepUp(int64_t value) { return CeilDiv(value, kSizeStep) * kSizeStep; }

}  // namespace

int32_t BaseBufferSize(uint32_t sampleRate, bool smaller) {
    for (const RateBand& band : kRateBands) {
        if (sampleRate <= band.highestRate) {
            return smaller ? band.smaller : band.normal;
        }
    }
    const int64_t k = smaller ? kHighRateSmallerK : kHighRateNormalK;
    return static_cast<int32_t>(StepUp(CeilDiv(k * static_cast<int64_t>(sampleRate), kHighRateDivisor)));
}

int32_t AsioBufferSize(uint32_t sampleRate, bool smaller, int32_t level, int32_t unitCount) {
    // 64-bit on the way: the largest rate a unit can report keeps the result
    // well inside 32 bits, but not every intermediate product.
    int64_t size = static_cast<int64_t>(BaseBufferSize(sampleRate, smaller)) *
                   kqwdm::levelMultiplier[kqwdm::ClampLevel(level)];
    switch (unitCount) {
    case 2:
        size = StepUp(size * 3 / 2);
        break;
    case 3:
        size = size * 2;
        break;
    case 4:
        size = StepUp(size * 5 / 2);
        break;
    default:
        break;
    }
    return static_cast<int32_t>(size);
}

MeterCounts ComputeMeters(int32_t rangeMax, int32_t position, bool smaller) {
    const int64_t total = static_cast<int64_t>(rangeMax) + kMeterExtraLetters;
    const int64_t stability =
        static_cast<int64_t>(position) + (smaller ? kStabilityBaseSmaller : kStabilityBaseNormal);
    auto bounded = [](int64_t count) {
        return static_cast<int32_t>(count < 0 ? 0 : (count > kMaxMeterLetters ? kMaxMeterLetters : count));
    };
    MeterCounts counts;
    counts.stability = bounded(stability);
    counts.realTime = bounded(total - stability);
    return counts;
}

WString MeterText(int32_t count) {
    return count > 0 ? WString(static_cast<std::size_t>(count), kMeterLetter) : WString();
}

}  // namespace kq::settings
