// Telling skipped halves from the device's millisecond stamps.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "asio-driver/driver/SkippedHalves.h"

namespace kq::asio {
namespace {

struct StampCase {
    const char* what;
    int32_t frames;
    uint32_t rate;
    std::vector<uint32_t> stamps;
    std::vector<uint32_t> skipped;  // per stamp
};

class SkippedHalvesCases : public ::testing::TestWithParam<StampCase> {};

TEST_P(SkippedHalvesCases, JudgesEachSwitch) {
    const StampCase& c = GetParam();
    SkippedHalves judge;
    judge.Reset(c.frames, c.rate);
    for (std::size_t i = 0; i < c.stamps.size(); ++i) {
        EXPECT_EQ(judge.OnSwitch(c.stamps[i]), c.skipped[i]) << c.what << ", switch " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Stamps, SkippedHalvesCases,
    ::testing::Values(
        // 5.33 ms: whole-millisecond stamps of one period differ by 5 or 6
        StampCase{"steady 256 frames", 256, 48000, {100, 105, 111, 116, 121}, {0, 0, 0, 0, 0}},
        StampCase{"two halves lost", 256, 48000, {100, 105, 121, 126}, {0, 0, 2, 0}},
        StampCase{"four halves lost", 256, 48000, {100, 126}, {0, 4}},
        // 2 ms: one period is 2 or 3 ms apart by rounding, three periods 5 to 7
        StampCase{"shortest judged period", 96, 48000, {0, 2, 5, 7, 9, 15, 17}, {0, 0, 0, 0, 0, 2, 0}},
        StampCase{"shorter periods are not judged", 32, 48000, {0, 1, 50, 51}, {0, 0, 0, 0}},
        StampCase{"the clock wraps", 256, 48000, {0xFFFFFFFCu, 1, 17}, {0, 0, 2}},
        StampCase{"a stamp going back says nothing", 256, 48000, {1000, 900, 906}, {0, 0, 0}},
        StampCase{"no rate, no judgement", 256, 0, {0, 100}, {0, 0}}),
    [](const ::testing::TestParamInfo<StampCase>& info) { return "case" + std::to_string(info.index); });

TEST(SkippedHalves, ResetForgetsTheLastStamp) {
    SkippedHalves judge;
    judge.Reset(256, 48000);
    EXPECT_TRUE(judge.Judging());
    EXPECT_EQ(judge.OnSwitch(100), 0u);
    judge.Reset(256, 48000);
    EXPECT_EQ(judge.OnSwitch(5000), 0u) << "the first switch after a start has nothing to compare with";
}

}  // namespace
}  // namespace kq::asio
