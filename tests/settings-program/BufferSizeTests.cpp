// The ASIO buffer size and the meters, as pure functions.
#include <gtest/gtest.h>

#include "settings-program/core/BufferSize.h"

namespace kq::settings {
namespace {

// ---- base sizes: every rate band, both columns --------------------------------

struct BandCase {
    // The rate in Hz, then the expected base sizes for the normal and the smaller column.
    uint32_t rate;
    int32_t normal;
    int32_t smaller;
};

class RateBands : public ::testing::TestWithParam<BandCase> {};

// Each band includes its upper edge: 44100 still gives 144 while 44101 gives 160, and likewise up
// to 192000.
TEST_P(RateBands, GiveTheBandsBaseSize) {
    const BandCase& c = GetParam();
    EXPECT_EQ(BaseBufferSize(c.rate, false), c.normal) << c.rate << " Hz";
    EXPECT_EQ(BaseBufferSize(c.rate, true), c.smaller) << c.rate << " Hz";
    // Level 0 and one unit show the base itself.
    EXPECT_EQ(AsioBufferSize(c.rate, false, 0, 1), c.normal);
    EXPECT_EQ(AsioBufferSize(c.rate, true, 0, 1), c.smaller);
}

// Above 192000 Hz the factor is 34 for the normal column and 24 for the smaller one, so 200000
// gives 680 and 480. The largest 32-bit rate gives 34 x 4294967295 / 10000 = 14602888.8, then
// 14602889, then 14602896. That result only holds if the product is formed without wrapping at 32
// bits.
INSTANTIATE_TEST_SUITE_P(Cases, RateBands,
                         ::testing::Values(BandCase{0, 144, 96}, BandCase{8000, 144, 96}, BandCase{44100, 144, 96},
                                           BandCase{44101, 160, 112}, BandCase{48000, 160, 112},
                                           BandCase{48001, 288, 208}, BandCase{88200, 288, 208},
                                           BandCase{88201, 320, 224}, BandCase{96000, 320, 224},
                                           BandCase{96001, 672, 464}, BandCase{176400, 672, 464},
                                           BandCase{192000, 672, 464},
                                           // Above 192000 Hz: k x rate / 10000 up to a whole
                                           // number, then up to a multiple of 16.
                                           BandCase{192001, 656, 464},  // 652.8 -> 653 -> 656; 460.8 -> 461 -> 464
                                           BandCase{200000, 688, 480},  // 680 -> 688; 480 stays
                                           BandCase{352800, 1200, 848},  // 1199.52 -> 1200; 846.72 -> 847 -> 848
                                           BandCase{384000, 1312, 928},  // 1305.6 -> 1312; 921.6 -> 928
                                           BandCase{4294967295u, 14602896, 10307936}));

// Steps 777 Hz at a time through the formula region, from below the last band edge up to 400000.
TEST(RateBands, EveryBaseIsAMultipleOf16) {
    for (uint32_t rate = 190000; rate <= 400000; rate += 777) {
        EXPECT_EQ(BaseBufferSize(rate, false) % 16, 0) << rate;
        EXPECT_EQ(BaseBufferSize(rate, true) % 16, 0) << rate;
    }
}

// ---- level and unit count -------------------------------------------------------

struct SizeCase {
    uint32_t rate;
    bool smaller;
    int32_t level;
    int32_t units;
    int32_t expected;
};

class AsioBufferSizes : public ::testing::TestWithParam<SizeCase> {};

// The level multiplies the base, the unit count scales that product, and the result is raised to a
// multiple of 16.
TEST_P(AsioBufferSizes, ScaleByLevelAndUnits) {
    const SizeCase& c = GetParam();
    EXPECT_EQ(AsioBufferSize(c.rate, c.smaller, c.level, c.units), c.expected)
        << c.rate << " Hz, smaller " << c.smaller << ", level " << c.level << ", " << c.units << " units";
}

// Unit factors: 2 units x1.5, 3 units x2, 4 units x2.5; a count of 0, 5 or below 0 leaves the size
// unscaled. For example, 44100 Hz at level 5 is 144 x 3 = 432; two units give 648, raised to 656.
INSTANTIATE_TEST_SUITE_P(
    UnitCounts, AsioBufferSizes,
    ::testing::Values(
        // 44100 Hz, level 5, normal: 432 for one unit; 0 and 5 units leave it unscaled.
        SizeCase{44100, false, 5, 0, 432}, SizeCase{44100, false, 5, 1, 432},
        SizeCase{44100, false, 5, 2, 656},  // 648 stepped up
        SizeCase{44100, false, 5, 3, 864}, SizeCase{44100, false, 5, 4, 1088},  // 1080 stepped up
        SizeCase{44100, false, 5, 5, 432}, SizeCase{44100, false, 5, -1, 432},
        // The smaller column.
        SizeCase{44100, true, 0, 0, 96}, SizeCase{44100, true, 0, 1, 96}, SizeCase{44100, true, 0, 2, 144},
        SizeCase{44100, true, 0, 3, 192}, SizeCase{44100, true, 0, 4, 240}, SizeCase{44100, true, 0, 5, 96},
        SizeCase{48000, true, 1, 2, 176},  // 112 x 3 / 2 = 168, stepped up
        SizeCase{48000, true, 1, 4, 288},  // 280 stepped up
        // Further examples.
        SizeCase{48000, false, 5, 1, 480}, SizeCase{48000, false, 5, 2, 720}, SizeCase{48000, false, 5, 4, 1200},
        SizeCase{96000, false, 5, 2, 1440}, SizeCase{192000, false, 8, 1, 6720}, SizeCase{192000, false, 8, 4, 16800},
        SizeCase{384000, true, 8, 1, 9280}));

// Level factors at 48000 Hz (base 160): levels 0 to 2 x1, 3 and 4 x2, 5 x3, 6 x4, 7 x6, 8 x10. A
// level below 0 acts as 0 and one above 8 acts as 8, including the largest int32.
INSTANTIATE_TEST_SUITE_P(
    Levels, AsioBufferSizes,
    ::testing::Values(SizeCase{48000, false, 0, 1, 160}, SizeCase{48000, false, 1, 1, 160},
                      SizeCase{48000, false, 2, 1, 160}, SizeCase{48000, false, 3, 1, 320},
                      SizeCase{48000, false, 4, 1, 320}, SizeCase{48000, false, 5, 1, 480},
                      SizeCase{48000, false, 6, 1, 640}, SizeCase{48000, false, 7, 1, 960},
                      SizeCase{48000, false, 8, 1, 1600},
                      // A level from the device outside the tables is limited to 0..8.
                      SizeCase{48000, false, -3, 1, 160}, SizeCase{48000, false, 9, 1, 1600},
                      SizeCase{48000, false, 2147483647, 1, 1600}));

// ---- meters ---------------------------------------------------------------------

struct MeterCase {
    int32_t rangeMax;
    int32_t position;
    bool smaller;
    int32_t realTime;
    int32_t stability;
};

class Meters : public ::testing::TestWithParam<MeterCase> {};

// Stability is the position plus 2, or plus 1 in the smaller column. Real Time is the range
// maximum plus 1 minus the position, or plus 2 in the smaller column. Both are limited to zero
// from below.
TEST_P(Meters, TradeRealTimeAgainstStability) {
    const MeterCase& c = GetParam();
    const MeterCounts counts = ComputeMeters(c.rangeMax, c.position, c.smaller);
    EXPECT_EQ(counts.realTime, c.realTime);
    EXPECT_EQ(counts.stability, c.stability);
}

// At position -5 the stability of -3 is shown as 0 while Real Time reaches 8 + 1 + 5 = 14. At
// position 20 Real Time is 0 and stability is 22.
INSTANTIATE_TEST_SUITE_P(
    Cases, Meters,
    ::testing::Values(MeterCase{8, 0, false, 9, 2}, MeterCase{8, 0, true, 10, 1}, MeterCase{8, 5, false, 4, 7},
                      MeterCase{8, 5, true, 5, 6}, MeterCase{8, 8, false, 1, 10}, MeterCase{8, 8, true, 2, 9},
                      // Beyond the total the Real Time meter is empty, never negative.
                      MeterCase{8, 9, false, 0, 11}, MeterCase{8, 20, false, 0, 22}, MeterCase{8, -5, false, 14, 0},
                      MeterCase{10, 0, false, 11, 2}));

// Within range 0..8 the two meters always add up to rangeMax + 3 = 11 letters.
TEST(Meters, AlwaysElevenLettersOverTheRange) {
    for (int32_t position = 0; position <= 8; ++position) {
        for (bool smaller : {false, true}) {
            const MeterCounts counts = ComputeMeters(8, position, smaller);
            EXPECT_EQ(counts.realTime + counts.stability, 11);
            EXPECT_EQ(counts.stability, position + (smaller ? 1 : 2));
        }
    }
}

// A count of zero or less gives an empty string.
TEST(Meters, TextIsARowOfLetters) {
    EXPECT_EQ(MeterText(3), WString(KQ_W("OOO")));
    EXPECT_EQ(MeterText(0), WString());
    EXPECT_EQ(MeterText(-2), WString());
}

}  // namespace
}  // namespace kq::settings
