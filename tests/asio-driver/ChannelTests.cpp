// The channels the driver offers: totals over the joined units, names by
// unit position, active flags, sample types, and numbers outside the totals.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "asio-driver/driver/AsioOurs.h"
#include "support/SimulatedUnits.h"
#include "support/Streaming.h"
#include "support/TestHost.h"

namespace kq::asio {
namespace {

using test::InstalledDevice;
using test::ShapedScenario;
using test::UnitShape;

// The name the driver gives a channel, or "keep" when it left the field alone.
std::string NameOf(AsioOurs& driver, bool isInput, int32_t channel) {
    // The name is filled with "keep" before the call, so the test can see a channel that the
    // driver left unnamed.
    ASIOChannelInfo info{};
    info.channel = channel;
    info.isInput = isInput ? ASIOTrue : ASIOFalse;
    std::strcpy(info.name, "keep");
    EXPECT_EQ(driver.getChannelInfo(&info), ASE_OK) << channel;
    return info.name;
}

// Units at the given positions, each with perUnit channels in both directions, and the names
// expected on the requested side in channel order.
struct NamingCase {
    std::vector<int> positions;
    uint32_t perUnit;
    bool isInput;
    std::vector<std::string> names;
};

class ChannelNames : public ::testing::TestWithParam<NamingCase> {};

// The totals are perUnit times the number of units. Names carry a suffix made of the unit's
// position plus one, and the unit at position 0 gets no suffix, so {1, 3} gives "(2)" and "(4)".
TEST_P(ChannelNames, FollowTheUnitsDevicePathNumbers) {
    const NamingCase& c = GetParam();
    UnitShape shape;
    shape.inputs = shape.outputs = c.perUnit;
    InstalledDevice installed(ShapedScenario(c.positions, shape));
    AsioOurs driver(nullptr);
    int32_t inputs = -1;
    int32_t outputs = -1;
    // The expected name list has one entry per channel, so its length is the expected total for
    // both directions.
    ASSERT_EQ(driver.getChannels(&inputs, &outputs), ASE_OK);
    EXPECT_EQ(inputs, static_cast<int32_t>(c.names.size()));
    EXPECT_EQ(outputs, static_cast<int32_t>(c.names.size()));
    for (std::size_t ch = 0; ch < c.names.size(); ++ch) {
        EXPECT_EQ(NameOf(driver, c.isInput, static_cast<int32_t>(ch)), c.names[ch]) << "channel " << ch;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Channels, ChannelNames,
    ::testing::Values(NamingCase{{0}, 2, true, {"IN", "IN(R)"}}, NamingCase{{0}, 2, false, {"OUT", "OUT(R)"}},
                      NamingCase{{0, 1}, 2, true, {"IN", "IN(R)", "IN (2)", "IN(R) (2)"}},
                      NamingCase{{0, 2}, 2, true, {"IN", "IN(R)", "IN (3)", "IN(R) (3)"}},
                      NamingCase{{0, 2}, 2, false, {"OUT", "OUT(R)", "OUT (3)", "OUT(R) (3)"}},
                      NamingCase{{1, 3}, 2, false, {"OUT (2)", "OUT(R) (2)", "OUT (4)", "OUT(R) (4)"}},
                      // A unit's third channel gets no name.
                      NamingCase{{0, 2}, 3, true, {"IN", "IN(R)", "keep", "IN (3)", "IN(R) (3)", "keep"}}));

// The driver writes type, name, group and activity, and it keeps the caller's channel and isInput
// values; isInput stays 7, not ASIOTrue. With no buffers, no channel is active.
TEST(Channels, InfoDescribesGroupTypeAndActivity) {
    InstalledDevice installed(ShapedScenario({0}));
    AsioOurs driver(nullptr);
    ASIOChannelInfo info{};
    info.channel = 1;
    info.isInput = 7;  // any nonzero value means an input
    info.isActive = 5;
    info.channelGroup = 9;
    ASSERT_EQ(driver.getChannelInfo(&info), ASE_OK);
    EXPECT_EQ(info.channel, 1);
    EXPECT_EQ(info.isInput, 7);
    EXPECT_EQ(info.isActive, ASIOFalse);
    EXPECT_EQ(info.channelGroup, 0);
    EXPECT_EQ(info.type, ASIOSTInt32LSB);
    EXPECT_STREQ(info.name, "IN(R)");
}

// Two units with the default shape give four channels a direction. Activity follows only the
// channels passed to createBuffers, and disposeBuffers clears it again.
TEST(Channels, OnlyTheRequestedChannelsAreActiveWhileBuffersExist) {
    InstalledDevice installed(ShapedScenario({0, 1}));
    AsioOurs driver(nullptr);
    test::TestHost host;
    const auto active = [&](bool isInput, int32_t channel) {
        ASIOChannelInfo info{};
        info.channel = channel;
        info.isInput = isInput ? ASIOTrue : ASIOFalse;
        EXPECT_EQ(driver.getChannelInfo(&info), ASE_OK);
        return info.isActive;
    };
    for (int32_t c = 0; c < 4; ++c) {
        EXPECT_EQ(active(true, c), ASIOFalse);
        EXPECT_EQ(active(false, c), ASIOFalse);
    }
    // Input 3 and outputs 0 and 2 are requested, in {isInput, channelNum, buffers} order.
    ASIOBufferInfo infos[] = {{ASIOTrue, 3, {}}, {ASIOFalse, 0, {}}, {ASIOFalse, 2, {}}};
    ASSERT_EQ(driver.createBuffers(infos, 3, 96, host.Callbacks()), ASE_OK);
    for (int32_t c = 0; c < 4; ++c) {
        EXPECT_EQ(active(true, c), c == 3 ? ASIOTrue : ASIOFalse) << "input " << c;
        EXPECT_EQ(active(false, c), c == 0 || c == 2 ? ASIOTrue : ASIOFalse) << "output " << c;
    }
    ASSERT_EQ(driver.disposeBuffers(), ASE_OK);
    for (int32_t c = 0; c < 4; ++c) {
        EXPECT_EQ(active(true, c), ASIOFalse);
        EXPECT_EQ(active(false, c), ASIOFalse);
    }
}

// A sample width as the master reports it and the ASIO sample type the host should see for it.
struct WidthCase {
    int32_t width;
    ASIOSampleType type;
};

class SampleTypes : public ::testing::TestWithParam<WidthCase> {};

// The width the master reports (rewritten on its way): 4 and 3 bytes are
// 32- and packed 24-bit samples, every other width is reported as 16-bit.
TEST_P(SampleTypes, FollowTheSampleWidth) {
    InstalledDevice installed(ShapedScenario({0}));
    installed.Device().SetReplyFilter(
        test::RewriteReply(kqwdm::IOCTL_KQWDM_GET_SAMPLE_WIDTH, offsetof(kqwdm::KQWDM_SAMPLE_WIDTH, sampleWidth),
                           GetParam().width));
    AsioOurs driver(nullptr);
    // Confirms that the rewritten width reached the driver during discovery before the type
    // derived from it is checked.
    ASSERT_EQ(driver.m_thread.m_sampleWidth, GetParam().width);
    // Inputs and outputs report the same type for the same width.
    for (const ASIOBool isInput : {ASIOTrue, ASIOFalse}) {
        ASIOChannelInfo info{};
        info.isInput = isInput;
        ASSERT_EQ(driver.getChannelInfo(&info), ASE_OK);
        EXPECT_EQ(info.type, GetParam().type);
    }
}

// Widths 4 and 3 map to their own types; 2, 1, 0, −4 and 8 all fall back to 16-bit.
INSTANTIATE_TEST_SUITE_P(Channels, SampleTypes,
                         ::testing::Values(WidthCase{4, ASIOSTInt32LSB}, WidthCase{3, ASIOSTInt24LSB},
                                           WidthCase{2, ASIOSTInt16LSB}, WidthCase{1, ASIOSTInt16LSB},
                                           WidthCase{0, ASIOSTInt16LSB}, WidthCase{-4, ASIOSTInt16LSB},
                                           WidthCase{8, ASIOSTInt16LSB}));

// Numbers outside a direction's totals are refused and nothing is written.
TEST(Channels, NumbersOutsideTheTotalsAreRefused) {
    // Two units of two channels give totals of 4, so 4 is the first number out of range. INT32_MIN
    // is written as −2147483647 − 1 because 2147483648 does not fit an int literal.
    InstalledDevice installed(ShapedScenario({0, 2}));
    AsioOurs driver(nullptr);
    for (const int32_t channel : {-1, -2147483647 - 1, 4, 5, 255, 256, 1000, 2147483647}) {
        for (const ASIOBool isInput : {ASIOTrue, ASIOFalse}) {
            ASIOChannelInfo info{};
            // Every byte, the name included, is set to 0x5A, so the memcmp below catches a write
            // to any field.
            std::memset(&info, 0x5A, sizeof info);
            info.channel = channel;
            info.isInput = isInput;
            const ASIOChannelInfo before = info;
            EXPECT_EQ(driver.getChannelInfo(&info), ASE_InvalidParameter) << channel;
            EXPECT_EQ(std::memcmp(&info, &before, sizeof info), 0) << channel;
        }
    }
    // A null info pointer is refused as well.
    EXPECT_EQ(driver.getChannelInfo(nullptr), ASE_InvalidParameter);
}

// 255 inputs and outputs per unit over two units would be 510 a direction;
// the in-use tables hold 256, and so many channels are offered.
TEST(Channels, TotalsStopAtTheSizeOfTheInUseTables) {
    // Two units of 255 channels would be 510 per direction; the totals are capped at 256. Channel
    // 255 is then the second unit's first channel, while 254 is the first unit's 255th channel,
    // past its named ones.
    UnitShape shape;
    shape.inputs = shape.outputs = 255;
    InstalledDevice installed(ShapedScenario({0, 1}, shape));
    AsioOurs driver(nullptr);
    int32_t inputs = 0;
    int32_t outputs = 0;
    ASSERT_EQ(driver.getChannels(&inputs, &outputs), ASE_OK);
    EXPECT_EQ(inputs, 256);
    EXPECT_EQ(outputs, 256);
    EXPECT_EQ(NameOf(driver, true, 255), "IN (2)");  // the second unit's first input
    EXPECT_EQ(NameOf(driver, false, 254), "keep");   // the first unit's last output has no name
}

// Either null pointer refuses the call, and the other count keeps its −7.
TEST(Channels, GetChannelsWithoutPlaceForTheAnswer) {
    InstalledDevice installed(ShapedScenario({0}));
    AsioOurs driver(nullptr);
    int32_t count = -7;
    EXPECT_EQ(driver.getChannels(nullptr, &count), ASE_InvalidParameter);
    EXPECT_EQ(driver.getChannels(&count, nullptr), ASE_InvalidParameter);
    EXPECT_EQ(count, -7);
}

}  // namespace
}  // namespace kq::asio
