// The signal the simulated device records into input halves when loopback is
// off: a triangle wave per unit and channel, exact in integers, so that tests
// can predict every input sample.
#pragma once

#include <cstdint>

namespace kq::sim {

// Frames in one cycle of the wave of a unit's input channel (an even number
// from 96 up; at 48 kHz about 500 Hz for unit 0, channel 0).
uint32_t TestSignalPeriod(int position, int channel);

// The sample value of input channel `channel` of unit `position` at frame
// `frame` (counted from the start of streaming) for a sample width of `width`
// bytes (1 to 4): a triangle between -A and +A, A being half of full scale.
// Other widths give 0.
int32_t TestSignalSample(int position, int channel, uint64_t frame, int width);

// Stores a sample as `width` little-endian bytes (sign-extended beyond four);
// reads one of 1 to 4 bytes back, sign-extended (0 for other widths).
void StoreSample(uint8_t* at, int32_t value, int width);
int32_t LoadSample(const uint8_t* at, int width);

}  // namespace kq::sim
