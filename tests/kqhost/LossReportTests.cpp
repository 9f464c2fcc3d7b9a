// The arithmetic of the loss report, from known figures.
#include <gtest/gtest.h>

#include "tools/kqhost/LossReport.h"

namespace kq::host {
namespace {

constexpr double kPeriodNs = 10e6;  // 10 ms halves
constexpr int64_t kSecond = 1000000000;

DeviceFigures Ticks(uint64_t ticks, uint64_t hostLate = 0, uint64_t deviceLate = 0, uint64_t skipped = 0) {
    DeviceFigures f;
    f.known = true;
    f.ticks = ticks;
    f.hostLate = hostLate;
    f.deviceLate = deviceLate;
    f.skipped = skipped;
    return f;
}

DeviceFigures Owned(DeviceFigures f, uint32_t owner) {
    f.owner = owner;
    return f;
}

struct LossCase {
    const char* what;
    Segment segment;
    uint64_t expected, missed, hostLate, deviceLate, unitGone, unattributed;
};

TEST(LossReport, CountsEveryHalfNotDeliveredWithItsCause) {
    const LossCase cases[] = {
        // the start's switch and one per tick; one half of slack at the stop
        // unless the last tick's switch came
        {"device figures, nothing lost", {0, kSecond, 0, 101, Ticks(5), Ticks(105), false}, 101, 0, 0, 0, 0, 0},
        {"the last switch came: no slack", {0, kSecond, 0, 100, Ticks(5), Ticks(105), true}, 101, 1, 0, 0, 0, 1},
        {"a late host loses a pair", {0, kSecond, 0, 98, Ticks(0), Ticks(100, 1), false}, 101, 2, 1, 0, 0, 1},
        {"skipped halves count as the clock's",
         {0, kSecond, 0, 91, Ticks(0), Ticks(90, 0, 2, 10), false}, 101, 9, 0, 12, 0, 0},
        // the figures are taken when the stop is asked for; the device ticks
        // on until the stop reaches it, and switches may still come
        {"ticks while stopping bring no loss", {0, kSecond, 0, 103, Ticks(5), Ticks(105), false, 3}, 103, 0, 0, 0, 0, 0},
        {"the switch on its way came while stopping",
         {0, kSecond, 0, 100, Ticks(5), Ticks(105), false, 1}, 101, 1, 0, 0, 0, 1},
        {"the last switch had come before stopping",
         {0, kSecond, 0, 102, Ticks(5), Ticks(105), true, 2}, 103, 1, 0, 0, 0, 1},
        {"after the clock's unit went", {0, kSecond, kSecond / 2, 51, Ticks(0), Ticks(50), false}, 101, 49, 0, 0, 50, 0},
        // counters of two owners, or counters that went back, are never
        // subtracted: the time is the reference then
        {"another owner's larger counters before",
         {0, kSecond, 0, 100, Owned(Ticks(400, 3), 7), Owned(Ticks(200), 9), true}, 101, 0, 0, 0, 0, 0},
        {"another owner's smaller counters before",
         {0, kSecond, 0, 62, Owned(Ticks(80), 7), Owned(Ticks(150), 9), true}, 101, 37, 0, 0, 0, 37},
        {"counters that went back", {0, kSecond, 0, 100, Ticks(300, 5, 5, 5), Ticks(100), true}, 101, 0, 0, 0, 0, 0},
        // without figures: the time, with two halves and 0.1% of slack
        {"time only, nothing lost", {0, kSecond, 0, 100, {}, {}, false}, 101, 0, 0, 0, 0, 0},
        {"time only, halves lost", {0, kSecond, 0, 90, {}, {}, false}, 101, 9, 0, 0, 0, 9},
        {"time only, switches while stopping", {0, kSecond, 0, 102, {}, {}, false, 2}, 103, 0, 0, 0, 0, 0},
    };
    for (const LossCase& c : cases) {
        LossReport report;
        AddSegment(c.segment, kPeriodNs, report);
        EXPECT_EQ(report.expected, c.expected) << c.what;
        EXPECT_EQ(report.missed, c.missed) << c.what;
        EXPECT_EQ(report.causes.hostLate, c.hostLate) << c.what;
        EXPECT_EQ(report.causes.deviceLate, c.deviceLate) << c.what;
        EXPECT_EQ(report.causes.unitGone, c.unitGone) << c.what;
        EXPECT_EQ(report.causes.unattributed, c.unattributed) << c.what;
        EXPECT_EQ(report.elapsedNs, kSecond) << c.what;
    }
}

TEST(LossReport, AudioIsCountedAtEachSegmentsOwnPeriod) {
    // a reset brought another buffer size: a second of 10 ms halves, then one of 20 ms halves
    LossReport report;
    AddSegment({0, kSecond, 0, 101, Ticks(0), Ticks(100), true}, kPeriodNs, report);
    AddSegment({kSecond, 2 * kSecond, 0, 51, Ticks(100), Ticks(150), true}, 2 * kPeriodNs, report);
    EXPECT_EQ(report.missed, 0u);
    EXPECT_DOUBLE_EQ(report.deliveredSeconds, 1.01 + 1.02);
}

TEST(LossReport, AResetGapIsMissedAndSaysSo) {
    LossReport report;
    AddResetGap(kSecond / 10, kPeriodNs, 0, report);
    AddResetGap(-5, kPeriodNs, 0, report);  // a clock that went back adds nothing
    // switches that came while the driver stopped are halves the gap did not lose
    AddResetGap(kSecond / 10, kPeriodNs, 3, report);
    AddResetGap(kSecond / 100, kPeriodNs, 2, report);
    EXPECT_EQ(report.missed, 17u);
    EXPECT_EQ(report.causes.reset, 17u);
    EXPECT_EQ(report.elapsedNs, kSecond / 10 + kSecond / 10 + kSecond / 100);
}

}  // namespace
}  // namespace kq::host
