// What loopback checks play: the bytes of output channel `channel` at buffer
// switch `n`, distinct per switch and channel and never all zero, so that a
// recorded half names the switch and channel it came from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kq::sim {

inline std::vector<uint8_t> LoopbackPattern(int n, int32_t channel, std::size_t bytes) {
    uint64_t state = (static_cast<uint64_t>(n) + 1) * 0x9E3779B97F4A7C15u ^
                     (static_cast<uint64_t>(channel) + 1) * 0xC2B2AE3D27D4EB4Fu;
    std::vector<uint8_t> out(bytes);
    for (auto& byte : out) {
        state = state * 6364136223846793005u + 1442695040888963407u;
        byte = static_cast<uint8_t>(state >> 56);
    }
    if (!out.empty()) {
        out[0] |= 1;
    }
    return out;
}

}  // namespace kq::sim
