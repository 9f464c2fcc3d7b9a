/*
 * Fills one channel's half with its sine, continuing from firstFrame so that consecutive halves
 * join without a jump in phase.
 */
#include "tools/kqhost/TestTone.h"

#include <cmath>

namespace kq::host {

void FillTone(uint8_t* half, int32_t frames, int32_t width, int32_t channel, uint64_t firstFrame, double rate) {
    // Radians per frame. At 48000 Hz, channel 0 (440 Hz) advances about 0.0576 and channel 1 (880
    // Hz) twice that.
    const double step = 2.0 * 3.14159265358979323846 * 440.0 * (channel + 1) / rate;
    for (int32_t f = 0; f < frames; ++f) {
        const double value = 0.25 * std::sin(step * static_cast<double>(firstFrame + static_cast<uint64_t>(f)));
        if (width == 4 || width == 3) {
            // little-endian; a 3-byte sample holds the top 24 bits
            const auto sample = static_cast<uint32_t>(static_cast<int32_t>(value * 2147483647.0));
            for (int b = 0; b < width; ++b) {
                // Width 4 writes the shifts 0, 8, 16, 24; width 3 writes 8, 16, 24, dropping the
                // lowest byte.
                half[f * width + b] = static_cast<uint8_t>(sample >> (8 * (b + 4 - width)));
            }
        } else {
            // Any width other than 4 or 3 is written as 16-bit samples.
            const auto sample = static_cast<int16_t>(value * 32767.0);
            half[f * 2] = static_cast<uint8_t>(static_cast<uint16_t>(sample));
            half[f * 2 + 1] = static_cast<uint8_t>(static_cast<uint16_t>(sample) >> 8);
        }
    }
}

}  // namespace kq::host
