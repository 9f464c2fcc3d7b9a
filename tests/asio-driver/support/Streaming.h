// Small helpers of the streaming tests.
#pragma once

#include <cstdint>
#include <functional>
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

// Waits, bounded as Eventually does, for what a working stream brings about
// (buffer switches, polls). The first such wait in a process that runs out
// marks the stream as broken (with a note on stderr): every later one looks
// once and answers at once, so that a broken stream fails each test that
// needs it in an instant instead of each waiting out the bound.
bool StreamDelivers(const std::function<bool()>& condition);

// Whether a wait for a stream has run out in this process; and marking it so,
// for a child process started by a parent that already knows.
bool StreamKnownBroken();
void MarkStreamBroken();

}  // namespace kq::asio::test
