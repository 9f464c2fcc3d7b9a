// What the host is told about buffer sizes: the master unit's limits scaled
// by the number of joined units.
#pragma once

#include <cstdint>

#include "kernel-interface/KqwdmInterface.h"

namespace kq::asio {

// The buffer size of a device set is always a multiple of this many frames.
constexpr int32_t kBufferSizeStep = 16;

// Scales one unit's limits for a set of unitCount units (1 to 4). Only the
// granularity g and maxSize m of the reply count: with k = 2 for one unit and
// k = unitCount + 1 otherwise, the set's granularity d is g * k / 2 (one unit:
// g itself) rounded up to a multiple of 16; minSize, preferredSize and
// granularity become d and maxSize (m / g) * d, so the number of selectable
// sizes stays that of one unit. False, with the record all zero, when the
// limits cannot be scaled: g of 0 or below, m below g, a unit count outside
// 1 to 4, or a result beyond the 32-bit range.
bool ScaleBufferSizes(kqwdm::KQWDM_BUFFER_SIZES* record, int32_t unitCount);

// Whether a host's buffer size lies within the scaled limits and on their
// granularity.
bool BufferSizeAllowed(const kqwdm::KQWDM_BUFFER_SIZES& scaled, int32_t frames);

}  // namespace kq::asio
