// Buffer sizes scaled by the number of joined units, and the latencies.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "asio-driver/driver/AsioOurs.h"
#include "asio-driver/driver/BufferSizes.h"
#include "support/SimulatedUnits.h"
#include "support/Streaming.h"
#include "support/TestHost.h"

namespace kq::asio {
namespace {

using kqwdm::IOCTL_KQWDM_GET_BUFFER_SIZES;
using kqwdm::IOCTL_KQWDM_GET_LATENCIES;
using kqwdm::KQWDM_BUFFER_SIZES;
using test::InstalledDevice;
using test::ShapedScenario;
using test::UnitShape;

// The 32-bit limit that the overflow rows below push against, both for scaled buffer sizes and for
// latency sums.
constexpr int32_t kInt32Max = std::numeric_limits<int32_t>::max();

// One row of the scaling tables: a unit's granularity and maximum, the number of joined units, and
// the values the scaled record must hold afterwards.
struct ScaleCase {
    int32_t granularity;
    int32_t maxSize;
    int32_t units;
    int32_t scaledGranularity;  // = min = preferred
    int32_t scaledMax;
};

// Consecutive unit positions from 0, so a row's unit count becomes that many joined units; 3 gives
// {0, 1, 2}.
std::vector<int> Positions(int32_t units) {
    std::vector<int> positions;
    for (int p = 0; p < units; ++p) {
        positions.push_back(p);
    }
    return positions;
}

// The worked values: two units use 1.5, three 2 and four 2.5 times a unit's
// granularity, always a multiple of 16; the number of sizes stays the same.
const ScaleCase kWorkedValues[] = {
    {64, 2048, 1, 64, 2048}, {64, 2048, 2, 96, 3072}, {64, 2048, 3, 128, 4096}, {64, 2048, 4, 160, 5120},
    {40, 400, 1, 48, 480},   {40, 400, 2, 64, 640},   {40, 400, 3, 80, 800},    {40, 400, 4, 112, 1120},
    {16, 2048, 1, 16, 2048}, {16, 2048, 2, 32, 4096}, {16, 2048, 3, 32, 4096},  {16, 2048, 4, 48, 6144},
};

class WorkedBufferSizes : public ::testing::TestWithParam<ScaleCase> {};

// A worked row, {40, 400, 2}: 40 × 1.5 = 60 rounds up to 64, and 400 / 40 = 10 sizes give a
// maximum of 10 × 64 = 640. The 7 and 9 passed in are overwritten by the scaled granularity.
TEST_P(WorkedBufferSizes, ScaleByUnitCount) {
    const ScaleCase& c = GetParam();
    // minSize and preferredSize of the reply are not used.
    KQWDM_BUFFER_SIZES record{7, c.maxSize, 9, c.granularity};
    // ASSERT rather than EXPECT, so a refused row stops here and the field checks below are not
    // run against a record that was zeroed.
    ASSERT_TRUE(ScaleBufferSizes(&record, c.units));
    EXPECT_EQ(record.minSize, c.scaledGranularity);
    EXPECT_EQ(record.preferredSize, c.scaledGranularity);
    EXPECT_EQ(record.granularity, c.scaledGranularity);
    EXPECT_EQ(record.maxSize, c.scaledMax);
}

// The same rows through the whole driver: the simulated units answer with the row's limits, and
// getBufferSize hands the host the scaled values.
TEST_P(WorkedBufferSizes, ReachTheHostThroughGetBufferSize) {
    const ScaleCase& c = GetParam();
    UnitShape shape;
    shape.bufferSizes = {7, c.maxSize, 9, c.granularity};
    InstalledDevice installed(ShapedScenario(Positions(c.units), shape));
    AsioOurs driver(nullptr);
    // Checks that every unit of the row joined first, because the scaling depends on the joined
    // count and not on how many units exist.
    ASSERT_EQ(driver.m_thread.m_unitCount, c.units);
    int32_t min = 0, max = 0, preferred = 0, granularity = 0;
    ASSERT_EQ(driver.getBufferSize(&min, &max, &preferred, &granularity), ASE_OK);
    EXPECT_EQ(min, c.scaledGranularity);
    EXPECT_EQ(max, c.scaledMax);
    EXPECT_EQ(preferred, c.scaledGranularity);
    EXPECT_EQ(granularity, c.scaledGranularity);  // a linear step, never -1
}

// Each of the twelve worked rows runs both the direct scaling test and the test through the
// driver.
INSTANTIATE_TEST_SUITE_P(BufferSizes, WorkedBufferSizes, ::testing::ValuesIn(kWorkedValues));

// Limits that cannot be scaled: the record ends up all zero.
TEST(BufferSizes, RepliesThatCannotBeScaledAreRefused) {
    // Each row expects 0 in both scaled columns, because a refusal leaves every field of the
    // record at 0. For {16, kInt32Max, 4} the granularity becomes 40 and then 48, and kInt32Max /
    // 16 sizes times 48 is past the limit.
    const ScaleCase cases[] = {
        {0, 2048, 1, 0, 0},              // the scaling divides by the granularity
        {-16, 2048, 2, 0, 0},            // negative
        {64, 32, 1, 0, 0},               // no size between granularity and maximum
        {64, -2048, 1, 0, 0},            //
        {64, 2048, 0, 0, 0},             // unit counts outside 1 to 4
        {64, 2048, 5, 0, 0},             //
        {kInt32Max, kInt32Max, 4, 0, 0}, // granularity beyond 32 bits once scaled
        {16, kInt32Max, 4, 0, 0},        // maximum beyond 32 bits once scaled
        {kInt32Max, kInt32Max, 1, 0, 0}, // rounding up to 16 leaves the range
    };
    for (const ScaleCase& c : cases) {
        // The record starts with 1 and 2 in minSize and preferredSize, so the checks below show
        // that a refusal clears these fields too instead of just leaving them alone.
        KQWDM_BUFFER_SIZES record{1, c.maxSize, 2, c.granularity};
        EXPECT_FALSE(ScaleBufferSizes(&record, c.units)) << c.granularity << " " << c.maxSize << " " << c.units;
        EXPECT_EQ(record.minSize, 0);
        EXPECT_EQ(record.maxSize, 0);
        EXPECT_EQ(record.preferredSize, 0);
        EXPECT_EQ(record.granularity, 0);
    }
    // The largest granularity that still fits.
    KQWDM_BUFFER_SIZES record{0, kInt32Max - 15, 0, kInt32Max - 15};
    // kInt32Max − 15 is 2^31 − 16, already a multiple of 16, so one unit needs no rounding and the
    // maximum comes back unchanged.
    EXPECT_TRUE(ScaleBufferSizes(&record, 1));
    EXPECT_EQ(record.maxSize, kInt32Max - 15);
}

// The scaled record allows multiples of 96 from 96 up to 3072 (32 × 96). 48 is below the minimum,
// 100 is off the step, and 3168 (33 × 96) is past the maximum.
TEST(BufferSizes, AllowedSizesLieOnTheGranularityBetweenTheLimits) {
    const KQWDM_BUFFER_SIZES scaled{96, 3072, 96, 96};
    for (const int32_t frames : {96, 192, 3072}) {
        EXPECT_TRUE(BufferSizeAllowed(scaled, frames)) << frames;
    }
    for (const int32_t frames : {0, -96, 48, 100, 3168, kInt32Max}) {
        EXPECT_FALSE(BufferSizeAllowed(scaled, frames)) << frames;
    }
    // An all-zero record allows no size, not even 0, although 0 is a multiple of a zero
    // granularity.
    EXPECT_FALSE(BufferSizeAllowed(KQWDM_BUFFER_SIZES{}, 0));
}

// One way for the buffer-size reply to be unusable: a fault that fails the request, or a reply
// whose granularity is rewritten to 0.
struct FailingSizes {
    const char* what;
    sim::Fault fault;
    bool garbleGranularity;
};

class UnansweredBufferSizes : public ::testing::TestWithParam<FailingSizes> {};

TEST_P(UnansweredBufferSizes, GiveNotPresentAndWriteNothing) {
    sim::Scenario scenario = ShapedScenario({0, 1});
    // A default Fault has code 0 and is not added, so the granularity row runs with a request that
    // succeeds.
    if (GetParam().fault.code != 0) {
        scenario.faults.push_back(GetParam().fault);
    }
    InstalledDevice installed(scenario);
    if (GetParam().garbleGranularity) {
        installed.Device().SetReplyFilter(
            test::RewriteReply(IOCTL_KQWDM_GET_BUFFER_SIZES, offsetof(KQWDM_BUFFER_SIZES, granularity), 0));
    }
    AsioOurs driver(nullptr);
    // Every output starts at −1, so the checks below show that a failed query leaves all four
    // untouched.
    int32_t min = -1, max = -1, preferred = -1, granularity = -1;
    EXPECT_EQ(driver.getBufferSize(&min, &max, &preferred, &granularity), ASE_NotPresent);
    EXPECT_EQ(min, -1);
    EXPECT_EQ(max, -1);
    EXPECT_EQ(preferred, -1);
    EXPECT_EQ(granularity, -1);
}

// The two ways the reply can be unusable; both must end in ASE_NotPresent.
INSTANTIATE_TEST_SUITE_P(
    BufferSizes, UnansweredBufferSizes,
    ::testing::Values(FailingSizes{"request fails", test::FailAlways(IOCTL_KQWDM_GET_BUFFER_SIZES, 0), false},
                      FailingSizes{"granularity 0", sim::Fault{}, true}));

// Each argument in turn is null, and each call is refused with ASE_InvalidParameter.
TEST(BufferSizes, GetBufferSizeWithoutPlaceForTheAnswer) {
    InstalledDevice installed(ShapedScenario({0}));
    AsioOurs driver(nullptr);
    int32_t a = 0, b = 0, c = 0;
    EXPECT_EQ(driver.getBufferSize(nullptr, &a, &b, &c), ASE_InvalidParameter);
    EXPECT_EQ(driver.getBufferSize(&a, nullptr, &b, &c), ASE_InvalidParameter);
    EXPECT_EQ(driver.getBufferSize(&a, &b, nullptr, &c), ASE_InvalidParameter);
    EXPECT_EQ(driver.getBufferSize(&a, &b, &c, nullptr), ASE_InvalidParameter);
}

// ---- latencies ---------------------------------------------------------------

struct LatencyCase {
    const char* what;
    std::vector<sim::Fault> faults;
    int32_t inputExtra;  // what the device reports
    int32_t outputExtra;
    int32_t createdFrames;  // 0: no buffers
    int32_t input;          // what the host is told
    int32_t output;
};

class Latencies : public ::testing::TestWithParam<LatencyCase> {};

// The latency the host sees is the device's extra frames plus the buffer length: the created
// buffer size when there is one, otherwise the preferred size. For example, 48 + 32 = 80 and 64 +
// 32 = 96.
TEST_P(Latencies, AreTheDevicesExtraFramesPlusTheBuffer) {
    const LatencyCase& c = GetParam();
    UnitShape shape;  // one unit: granularity 32, preferred 32 once scaled
    shape.inputLatency = c.inputExtra;
    shape.outputLatency = c.outputExtra;
    sim::Scenario scenario = ShapedScenario({0}, shape);
    scenario.faults = c.faults;
    InstalledDevice installed(scenario);
    AsioOurs driver(nullptr);
    test::TestHost host;
    if (c.createdFrames != 0) {
        // Buffers with no channels at all are still created at the requested length, and that
        // length is then used for the latency.
        ASSERT_EQ(driver.createBuffers(nullptr, 0, c.createdFrames, host.Callbacks()), ASE_OK);
    }
    int32_t input = -1;
    int32_t output = -1;
    // Asserted to succeed even in the rows where a device request fails, because those rows fall
    // back to what is still known.
    ASSERT_EQ(driver.getLatencies(&input, &output), ASE_OK) << c.what;
    EXPECT_EQ(input, c.input) << c.what;
    EXPECT_EQ(output, c.output) << c.what;
}

// Worked rows: −100 + 256 = 156 and −1 + 256 = 255. −257 + 256 = −1 is clamped to 0, and kInt32Max
// + 256 stops at kInt32Max.
INSTANTIATE_TEST_SUITE_P(
    BufferSizes, Latencies,
    ::testing::Values(
        LatencyCase{"no buffers: the preferred size", {}, 48, 64, 0, 80, 96},
        LatencyCase{"buffers of 256 frames", {}, 48, 64, 256, 304, 320},
        LatencyCase{"latency request fails: the buffer alone",
                    {test::FailAlways(IOCTL_KQWDM_GET_LATENCIES, 0)}, 48, 64, 256, 256, 256},
        LatencyCase{"no buffers and no buffer sizes: the extra frames alone",
                    {test::FailAlways(IOCTL_KQWDM_GET_BUFFER_SIZES, 0)}, 48, 64, 0, 48, 64},
        LatencyCase{"extra frames below 0 shorten the latency", {}, -100, -1, 256, 156, 255},
        LatencyCase{"a sum below 0 becomes 0", {}, -500, -257, 256, 0, 0},
        LatencyCase{"sums stop at the 32-bit limit", {}, kInt32Max, kInt32Max - 100, 256, kInt32Max, kInt32Max}));

TEST(BufferSizes, GetLatenciesWithoutPlaceForTheAnswer) {
    InstalledDevice installed(ShapedScenario({0}));
    AsioOurs driver(nullptr);
    int32_t latency = -3;
    EXPECT_EQ(driver.getLatencies(nullptr, &latency), ASE_InvalidParameter);
    EXPECT_EQ(driver.getLatencies(&latency, nullptr), ASE_InvalidParameter);
    // A single null pointer refuses the whole call, so the other output is not written either.
    EXPECT_EQ(latency, -3);
}

}  // namespace
}  // namespace kq::asio
