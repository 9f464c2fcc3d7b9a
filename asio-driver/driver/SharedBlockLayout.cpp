/*
 * Computes the size of one unit's shared block and the bytes in each half, and gives the block's
 * first 64-byte boundary. For example, width 3, 256 frames, 2 inputs and 2 outputs give a half of
 * 768, channel bytes of 2·768·4 = 6144 (already a multiple of 64) and a block of 6144 + 64 = 6208.
 * The extra 64 bytes leave room to move to the boundary.
 */
#include "asio-driver/driver/SharedBlockLayout.h"

#include <limits>

namespace kq::asio {

namespace {

// A block must be addressable here and its length must fit the 32-bit length
// of a device request.
constexpr uint64_t kLargestBlock =
    std::numeric_limits<std::size_t>::max() < std::numeric_limits<uint32_t>::max()
        ? static_cast<uint64_t>(std::numeric_limits<std::size_t>::max())
        : static_cast<uint64_t>(std::numeric_limits<uint32_t>::max());

}  // namespace

bool SampleWidthSupported(int32_t width) { return width >= 2 && width <= 4; }

bool ComputeSharedBlockLayout(int32_t width, int32_t frames, int32_t inputs, int32_t outputs,
                              SharedBlockLayout* layout) {
    if (width <= 0 || frames <= 0 || inputs < 0 || outputs < 0) {
        return false;
    }
    const uint64_t half = static_cast<uint64_t>(width) * static_cast<uint64_t>(frames);
    if (half > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) {
        return false;
    }
    const uint64_t count = static_cast<uint64_t>(inputs) + static_cast<uint64_t>(outputs);
    // With count 0 the check is skipped, and the block is just the 64 bytes of alignment room.
    if (count > 0 && 2 * half > kLargestBlock / count) {
        return false;  // compared by division: the product may not fit 64 bits
    }
    const uint64_t channels = 2 * half * count;
    const uint64_t block = (channels + kSharedBlockAlignment - 1) / kSharedBlockAlignment * kSharedBlockAlignment +
                           kSharedBlockAlignment;
    if (block > kLargestBlock) {
        return false;
    }
    layout->halfBytes = static_cast<int32_t>(half);
    layout->blockBytes = static_cast<std::size_t>(block);
    return true;
}

unsigned char* AlignedBlockStart(void* locked) {
    const auto address = reinterpret_cast<uintptr_t>(locked);
    // For example, address 0x1010 rounds up to 0x1040, 48 bytes further on. An address already
    // aligned stays where it is.
    const uintptr_t aligned = (address + (kSharedBlockAlignment - 1)) & ~static_cast<uintptr_t>(kSharedBlockAlignment - 1);
    return static_cast<unsigned char*>(locked) + (aligned - address);
}

std::size_t UsableBlockBytes(void* locked, std::size_t blockBytes) {
    // Because the block carries 64 extra bytes, what remains after the aligned start is never less
    // than the channels' bytes.
    return blockBytes - static_cast<std::size_t>(AlignedBlockStart(locked) - static_cast<unsigned char*>(locked));
}

}  // namespace kq::asio
