// Small helpers of the streaming tests.
#pragma once

#include <cstdint>
#include <vector>

#include "asio-driver/driver/AsioOurs.h"
#include "kernel-interface/KqwdmInterface.h"
#include "simulated-device/SimulatedDevice.h"

namespace kq::asio::test {

// One entry per channel of the driver: every input, then every output.
std::vector<ASIOBufferInfo> AllChannels(AsioOurs& driver);

// Rewrites one field of every successful reply of a code (the sample width,
// the buffer sizes and so on): bytes at `offset` become `value`.
sim::ReplyFilter RewriteReply(uint32_t code, std::size_t offset, int32_t value);

// The scaled buffer-size record the driver works with.
kqwdm::KQWDM_BUFFER_SIZES ScaledSizes(AsioOurs& driver);

}  // namespace kq::asio::test
