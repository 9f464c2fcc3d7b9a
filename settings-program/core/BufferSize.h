// The ASIO buffer size that goes with a sample rate, the smaller-buffer
// choice, a level and a unit count, and the two meters under the slider.
// Pure functions: the display (BufferDisplay.h) writes their results.
#pragma once

#include <cstdint>

#include "platform/Text.h"

namespace kq::settings {

// The size of the rate's band before the level and the units scale it: one
// column for the normal buffer, one for the smaller; above 192000 Hz it grows
// with the rate (k = 34 or 24 per 10000 Hz, up to a whole number, then up to a
// multiple of 16).
int32_t BaseBufferSize(uint32_t sampleRate, bool smaller);

// Base size x levelMultiplier (the level limited to 0..8), scaled by 3/2, 2
// or 5/2 for 2, 3 or 4 units with the 3/2 and 5/2 results stepped up to a
// multiple of 16; any other unit count leaves the size unscaled.
int32_t AsioBufferSize(uint32_t sampleRate, bool smaller, int32_t level, int32_t unitCount);

// The letters of the Real Time and Stability meters: together the slider's
// range maximum + 3; Stability grows with the position (one letter fewer with
// the smaller buffer). A count of 0 or less is an empty meter.
struct MeterCounts {
    int32_t realTime = 0;
    int32_t stability = 0;
};
MeterCounts ComputeMeters(int32_t rangeMax, int32_t position, bool smaller);
// A row of count letters "O" (empty for 0 or less).
WString MeterText(int32_t count);

}  // namespace kq::settings
