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

struct LossCase {
    const char* what;
    Segment segment;
    uint64_t expected, missed, hostLate, deviceLate, unitGone, unattributed;
};

TEST(LossReport, CountsEveryHalfNotDeliveredWithItsCause) {
    const LossCase cases[] = {
        // the start's switch and one per tick; one half of slack at the stop
        {"device figures, nothing lost", {0, kSecond, 0, 101, Ticks(5), Ticks(105)}, 101, 0, 0, 0, 0, 0},
        {"a late host loses a pair", {0, kSecond, 0, 98, Ticks(0), Ticks(100, 1)}, 101, 2, 1, 0, 0, 1},
        {"skipped halves count as the clock's", {0, kSecond, 0, 91, Ticks(0), Ticks(90, 0, 2, 10)}, 101, 9, 0, 12, 0, 0},
        {"after the clock's unit went", {0, kSecond, kSecond / 2, 51, Ticks(0), Ticks(50)}, 101, 49, 0, 0, 50, 0},
        // without figures: the time, with two halves and 0.1% of slack
        {"time only, nothing lost", {0, kSecond, 0, 100, {}, {}}, 101, 0, 0, 0, 0, 0},
        {"time only, halves lost", {0, kSecond, 0, 90, {}, {}}, 101, 9, 0, 0, 0, 9},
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

TEST(LossReport, AResetGapIsMissedAndSaysSo) {
    LossReport report;
    AddResetGap(kSecond / 10, kPeriodNs, report);
    AddResetGap(-5, kPeriodNs, report);  // a clock that went back adds nothing
    EXPECT_EQ(report.missed, 10u);
    EXPECT_EQ(report.causes.reset, 10u);
    EXPECT_EQ(report.elapsedNs, kSecond / 10);
}

}  // namespace
}  // namespace kq::host
