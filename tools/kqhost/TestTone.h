// The demo host's test tone: a sine per output channel (440 Hz times the
// channel number plus one), at a quarter of full scale.
#pragma once

#include <cstdint>

namespace kq::host {

void FillTone(uint8_t* half, int32_t frames, int32_t width, int32_t channel, uint64_t firstFrame, double rate);

}  // namespace kq::host
