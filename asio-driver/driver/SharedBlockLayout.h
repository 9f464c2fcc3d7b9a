// The layout of one unit's shared block: the double buffers of all the
// unit's channels, inputs first, each channel's two halves side by side,
// starting at the first 64-byte boundary of the block.
//
//   input c,  half h:  A + (2c + h) * H
//   output c, half h:  A + (2(I + c) + h) * H
//
// with A the aligned start and H the bytes of one half (frames x width).
#pragma once

#include <cstddef>
#include <cstdint>

namespace kq::asio {

constexpr std::size_t kSharedBlockAlignment = 64;

// The sample widths the driver can describe to a host: 2, 3 and 4 bytes.
bool SampleWidthSupported(int32_t width);

struct SharedBlockLayout {
    int32_t halfBytes = 0;     // H
    std::size_t blockBytes = 0;  // S: the channels rounded up to 64, plus 64 for the alignment
};

// The layout for one unit, or false when it does not fit: a frame count or
// width of 0 or below, a channel count below 0, a half beyond the 32-bit
// range, or a block that the platform cannot address or that a device
// request cannot describe (above 4 GiB - 1). Computed in 64 bits.
bool ComputeSharedBlockLayout(int32_t width, int32_t frames, int32_t inputs, int32_t outputs,
                              SharedBlockLayout* layout);

// The first 64-byte boundary at or after the locked address.
unsigned char* AlignedBlockStart(void* locked);
// The bytes from the aligned start to the end of a block of blockBytes.
std::size_t UsableBlockBytes(void* locked, std::size_t blockBytes);

// Offset of a channel's half from the aligned start. slot is the channel's
// place in the block: c for input c, I + c for output c.
constexpr std::size_t HalfOffset(int32_t slot, int32_t half, int32_t halfBytes) {
    return (2 * static_cast<std::size_t>(slot) + static_cast<std::size_t>(half)) * static_cast<std::size_t>(halfBytes);
}

}  // namespace kq::asio
