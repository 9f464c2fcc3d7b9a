// A unit drops out while the host is inside the first buffer switch, which
// start makes on the host's own thread: the driver silences the unit's block
// only after the host has returned from that switch. So it never writes into
// a half the host is working in, and nothing the host wrote there outlives
// the drop.
//
// Deterministic: the host stays in its switch until the notification thread
// is seen waiting to enter the transport lock, or the block has been silenced
// regardless, whichever comes first; only the first is right.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "asio-driver/driver/AsioOurs.h"
#include "platform/posix/PosixRecorder.h"
#include "support/Eventually.h"
#include "support/SimulatedUnits.h"
#include "support/Streaming.h"
#include "support/TestHost.h"

namespace kq::asio {
namespace {

using test::Eventually;
using test::InstalledDevice;
using test::ShapedScenario;
using test::UnitShape;

constexpr uint8_t kPattern = 0x5A;

class UnitDroppedInTheFirstSwitch : public ::testing::TestWithParam<int> {};

TEST_P(UnitDroppedInTheFirstSwitch, IsSilencedOnlyAfterTheHostReturns) {
    const int position = GetParam();
    const UnitShape shape;
    InstalledDevice installed(ShapedScenario({0, 1}, shape));
    AsioOurs driver(nullptr);
    test::TestHost host;
    std::vector<ASIOBufferInfo> infos = test::AllChannels(driver);
    const int32_t frames = test::ScaledSizes(driver).preferredSize;
    const std::size_t halfBytes = static_cast<std::size_t>(frames) * static_cast<std::size_t>(shape.sampleWidth);
    // The first output channel of the unit that drops out (outputs run
    // through the units in position order).
    const auto output = std::find_if(infos.begin(), infos.end(), [&](const ASIOBufferInfo& info) {
        return info.isInput == ASIOFalse && info.channelNum == position * static_cast<int32_t>(shape.outputs);
    });
    ASSERT_NE(output, infos.end());
    const auto halfReads = [&](int32_t index, uint8_t value) {
        const auto* bytes = static_cast<const uint8_t*>(output->buffers[index]);
        return std::all_of(bytes, bytes + halfBytes, [value](uint8_t b) { return b == value; });
    };

    bool silencedDuringSwitch = false;
    bool hostReturned = false;
    host.onSwitch = [&](int number, int32_t index) {
        if (number != 0) {
            return;
        }
        std::memset(output->buffers[index], kPattern, halfBytes);
        ASSERT_TRUE(installed.Device().UnplugUnit(position));
        ASSERT_TRUE(Eventually([&] { return plat::posix_recorder::ThreadsWaitingToEnter(driver.m_transportLock) > 0 || halfReads(index, 0); }))
            << "the drop was neither held back nor handled";
        silencedDuringSwitch = !halfReads(index, kPattern);
        hostReturned = true;
    };
    ASSERT_EQ(driver.createBuffers(infos.data(), static_cast<int32_t>(infos.size()), frames, host.Callbacks()),
              ASE_OK);
    // The gone unit refuses to start, so the start fails as a whole.
    EXPECT_EQ(driver.start(), ASE_NotPresent);
    ASSERT_TRUE(hostReturned);
    EXPECT_FALSE(silencedDuringSwitch) << "the block was silenced while the host was inside its buffer switch";
    // The host hears of the drop after the block has been silenced.
    ASSERT_TRUE(Eventually([&] { return host.ResetRequests() == 1; }));
    // (The first switch hands over half 0.)
    EXPECT_TRUE(halfReads(0, 0)) << "what the host wrote in the switch outlived the drop";
    EXPECT_EQ(driver.disposeBuffers(), ASE_OK);
}

INSTANTIATE_TEST_SUITE_P(DropDuringCallback, UnitDroppedInTheFirstSwitch, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return info.param == 0 ? "Master" : "FurtherUnit";
                         });

}  // namespace
}  // namespace kq::asio
