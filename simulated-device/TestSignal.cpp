/*
 * Makes the integer triangle wave the simulated device records into input halves, and packs
 * samples to and from little-endian bytes; the period depends on unit and channel, the value on
 * frame and width.
 */
#include "simulated-device/TestSignal.h"

namespace kq::sim {

namespace {
constexpr uint32_t kShortestPeriod = 96;
constexpr uint32_t kChannelStep = 16;
constexpr uint32_t kUnitStep = 8;
constexpr int kChannelVariety = 8;
}  // namespace

uint32_t TestSignalPeriod(int position, int channel) {
    // Positions wrap modulo 4 and channels modulo 8, negatives count as 0: unit 1, channel 2 gives
    // 96 + 32 + 8 = 136 frames.
    const uint32_t p = position < 0 ? 0u : static_cast<uint32_t>(position) % 4u;
    const uint32_t c = channel < 0 ? 0u : static_cast<uint32_t>(channel) % kChannelVariety;
    return kShortestPeriod + kChannelStep * c + kUnitStep * p;
}

int32_t TestSignalSample(int position, int channel, uint64_t frame, int width) {
    if (width < 1 || width > 4) {
        return 0;
    }
    // Width 2 gives full scale 32767 and amplitude 16383.
    const int64_t fullScale = (int64_t{1} << (8 * width - 1)) - 1;
    const int64_t amplitude = fullScale / 2;
    const uint64_t period = TestSignalPeriod(position, channel);
    const int64_t half = static_cast<int64_t>(period / 2);
    const int64_t t = static_cast<int64_t>(frame % period);
    const int64_t rise = t < half ? t : static_cast<int64_t>(period) - t;  // 0 .. half
    // The period is even, so half is exact: t = 0 gives -amplitude, t = half gives +amplitude, and
    // period 96 at t = 24 gives 0.
    return static_cast<int32_t>((2 * rise - half) * amplitude / half);
}

void StoreSample(uint8_t* at, int32_t value, int width) {
    const uint32_t bits = static_cast<uint32_t>(value);
    const uint8_t extension = value < 0 ? 0xFF : 0x00;  // for widths beyond 4 bytes
    for (int i = 0; i < width; ++i) {
        at[i] = i < 4 ? static_cast<uint8_t>(bits >> (8 * i)) : extension;
    }
}

int32_t LoadSample(const uint8_t* at, int width) {
    if (width < 1 || width > 4) {
        return 0;
    }
    uint32_t bits = 0;
    for (int i = 0; i < width; ++i) {
        bits |= static_cast<uint32_t>(at[i]) << (8 * i);
    }
    // Width 2 leaves 16 bits unused: 0xFFFF shifted up, then arithmetically back, gives -1.
    const int unused = 32 - 8 * width;
    // sign-extend through the top byte
    return static_cast<int32_t>(bits << unused) >> unused;
}

}  // namespace kq::sim
