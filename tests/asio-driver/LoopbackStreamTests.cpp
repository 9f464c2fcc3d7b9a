// End to end: the simulated device plays every output half and records it
// into the same unit's inputs (input i receives output i % O); the host
// plays a distinct pattern at every switch and checks what it records, bit
// for bit, across all joined units. Every buffer address, half and index the
// driver hands out takes part.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "asio-driver/driver/AsioOurs.h"
#include "simulated-device/LoopbackPattern.h"
#include "support/SimulatedUnits.h"
#include "support/Streaming.h"
#include "support/TestHost.h"

namespace kq::asio {
namespace {

using test::InstalledDevice;
using Bytes = std::vector<uint8_t>;

// Switches the host plays and records; callbacks past this count are ignored, and every check
// below looks only at these first 120.
constexpr int kSwitches = 120;

// positions lists the joined units; inputs and outputs are counts per unit, width is bytes per
// sample and granularity is in frames.
struct LoopbackCase {
    const char* what;
    std::vector<int> positions;
    uint32_t inputs;
    uint32_t outputs;
    int32_t width;
    int32_t granularity;
};

// Any type other than Int32LSB or Int24LSB counts as 2 bytes, so an unexpected type fails the
// width assertion that follows unless the case is 16-bit.
int32_t BytesOf(ASIOSampleType type) {
    return type == ASIOSTInt32LSB ? 4 : type == ASIOSTInt24LSB ? 3 : 2;
}

class LoopbackStream : public ::testing::TestWithParam<LoopbackCase> {};

TEST_P(LoopbackStream, RecordsWhatWasPlayedBitForBit) {
    const LoopbackCase& c = GetParam();
    test::UnitShape shape;
    shape.inputs = c.inputs;
    shape.outputs = c.outputs;
    shape.sampleWidth = c.width;
    // For granularity 64 this gives {64, 1024, 64, 64}.
    shape.bufferSizes = {c.granularity, 16 * c.granularity, c.granularity, c.granularity};
    sim::Scenario scenario = test::ShapedScenario(c.positions, shape);
    scenario.loopback = true;
    InstalledDevice installed(scenario);
    AsioOurs driver(nullptr);
    test::TestHost host;

    int32_t inputs = 0, outputs = 0, min = 0, max = 0, frames = 0, granularity = 0;
    ASSERT_EQ(driver.getChannels(&inputs, &outputs), ASE_OK);
    // The driver reports totals over all joined units: four units of 1 input and 3 outputs give 4
    // inputs and 12 outputs.
    ASSERT_EQ(inputs, static_cast<int32_t>(c.inputs * c.positions.size()));
    ASSERT_EQ(outputs, static_cast<int32_t>(c.outputs * c.positions.size()));
    ASSERT_EQ(driver.getBufferSize(&min, &max, &frames, &granularity), ASE_OK);
    ASIOChannelInfo info{};
    ASSERT_EQ(driver.getChannelInfo(&info), ASE_OK);
    const int32_t width = BytesOf(info.type);
    ASSERT_EQ(width, c.width);
    // One half of one channel, e.g. 128 frames of 4 bytes is 512 bytes.
    const auto halfBytes = static_cast<std::size_t>(frames) * static_cast<std::size_t>(width);

    // Outputs first, then inputs, each from the highest number down: the
    // order of the array is the host's to choose.
    std::vector<ASIOBufferInfo> infos;
    for (int32_t ch = outputs - 1; ch >= 0; --ch) {
        infos.push_back({ASIOFalse, ch, {}});
    }
    for (int32_t ch = inputs - 1; ch >= 0; --ch) {
        infos.push_back({ASIOTrue, ch, {}});
    }
    // Patterns and zero-filled record slots are all allocated before streaming, so the callback
    // only copies into storage that already exists.
    std::vector<std::vector<Bytes>> played(kSwitches);
    std::vector<std::vector<Bytes>> recorded(kSwitches);
    for (int n = 0; n < kSwitches; ++n) {
        for (int32_t ch = 0; ch < outputs; ++ch) {
            played[static_cast<std::size_t>(n)].push_back(sim::LoopbackPattern(n, ch, halfBytes));
        }
        recorded[static_cast<std::size_t>(n)].assign(static_cast<std::size_t>(inputs), Bytes(halfBytes));
    }
    // Indexes by channelNum, not by position in infos, because the array is deliberately reversed;
    // a switch number of kSwitches or more leaves every half untouched.
    host.onSwitch = [&](int n, int32_t index) {
        if (n >= kSwitches) {
            return;
        }
        const auto s = static_cast<std::size_t>(n);
        for (const ASIOBufferInfo& entry : infos) {
            auto* half = static_cast<uint8_t*>(entry.buffers[index]);
            const auto ch = static_cast<std::size_t>(entry.channelNum);
            if (entry.isInput != ASIOFalse) {
                std::memcpy(recorded[s][ch].data(), half, halfBytes);
            }
        }
        for (const ASIOBufferInfo& entry : infos) {
            if (entry.isInput == ASIOFalse) {
                std::memcpy(entry.buffers[index], played[s][static_cast<std::size_t>(entry.channelNum)].data(),
                            halfBytes);
            }
        }
    };
    ASSERT_EQ(driver.createBuffers(infos.data(), static_cast<int32_t>(infos.size()), frames, host.Callbacks()),
              ASE_OK);
    ASSERT_EQ(driver.start(), ASE_OK);
    ASSERT_TRUE(test::StreamDelivers([&] { return host.Switches() >= kSwitches; }));
    ASSERT_EQ(driver.stop(), ASE_OK);
    // May exceed kSwitches, since the stream keeps switching until stop returns.
    const int switches = host.Switches();

    for (int n = 0; n < kSwitches; ++n) {
        // Halves must alternate 0, 1, 0, ... from the first switch.
        ASSERT_EQ(host.Switch(n).index, n % 2) << "switch " << n;
    }
    ASIOSamples position{};
    ASIOTimeStamp stamp{};
    ASSERT_EQ(driver.getSamplePosition(&position, &stamp), ASE_OK);
    // The 64-bit position is hi:lo and must equal every switch times frames, e.g. 121 switches of
    // 128 frames is 15488.
    EXPECT_EQ((uint64_t{position.hi} << 32) | position.lo, static_cast<uint64_t>(switches) * static_cast<uint64_t>(frames));

    // Input c of the u-th joined unit receives that unit's output c % O of
    // the same half: what the host played two switches before, or, after a
    // half the device missed, an earlier one of that half; silence before.
    const Bytes silence(halfBytes);
    // Strict timing is checked only when the simulated clock skipped no half.
    const bool noneMissed = installed.Device().Clock().missedHalves == 0;
    for (int32_t ch = 0; ch < inputs; ++ch) {
        const int32_t unit = ch / static_cast<int32_t>(c.inputs);
        // Maps a global input to its unit's output. In case two (3 inputs, 2 outputs per unit),
        // input 4 is unit 1's input 1, which loops output 1 % 2 = 1, i.e. global output 1*2+1 = 3.
        const int32_t looped = unit * static_cast<int32_t>(c.outputs) + (ch % static_cast<int32_t>(c.inputs)) % static_cast<int32_t>(c.outputs);
        int verified = 0;
        for (int n = 0; n < kSwitches; ++n) {
            const Bytes& got = recorded[static_cast<std::size_t>(n)][static_cast<std::size_t>(ch)];
            int source = -1;
            // Walks back over the same half only (n-2, n-4, ...) and stops at the latest switch
            // whose pattern matches.
            for (int k = n - 2; k >= 0 && source < 0; k -= 2) {
                if (got == played[static_cast<std::size_t>(k)][static_cast<std::size_t>(looped)]) {
                    source = k;
                }
            }
            if (source >= 0) {
                ++verified;
                if (noneMissed) {
                    EXPECT_EQ(source, n - 2) << "input " << ch << ", switch " << n;
                }
            } else {
                // A half matching no earlier pattern must be all zero bytes.
                ASSERT_TRUE(got == silence) << "input " << ch << " at switch " << n
                                        << " holds neither silence nor a half played on output " << looped;
                if (noneMissed) {
                    // Without missed halves only switches 0 and 1 may come before anything was
                    // played into their half.
                    EXPECT_LT(n, 2) << "input " << ch << " silent at switch " << n;
                }
            }
        }
        // Every input must have carried played data at least once, so an input that stays silent
        // throughout fails.
        EXPECT_GT(verified, 0) << "input " << ch;
    }
    EXPECT_EQ(driver.disposeBuffers(), ASE_OK);
    // After disposal no unit may still have a buffer-mapping request pending at the simulated
    // device.
    for (const int p : c.positions) {
        EXPECT_FALSE(installed.Device().Unit(p).mappingPending);
    }
}

// Tests are named Case0 to Case3 by index; the what field does not appear in the names.
INSTANTIATE_TEST_SUITE_P(
    EndToEnd, LoopbackStream,
    ::testing::Values(LoopbackCase{"one unit", {0}, 2, 2, 4, 128},
                      LoopbackCase{"units 0 and 2, more inputs than outputs, 16-bit", {0, 2}, 3, 2, 2, 64},
                      LoopbackCase{"four units, more outputs than inputs, 24-bit", {0, 1, 2, 3}, 1, 3, 3, 64},
                      LoopbackCase{"units 1 and 3", {1, 3}, 2, 2, 4, 64}),
    [](const ::testing::TestParamInfo<LoopbackCase>& info) { return "Case" + std::to_string(info.index); });

}  // namespace
}  // namespace kq::asio
