#include "tools/kqhost/LossReport.h"

#include <algorithm>
#include <cmath>

namespace kq::host {

namespace {
uint64_t Halves(int64_t ns, double periodNs) {
    return ns > 0 && periodNs > 0 ? static_cast<uint64_t>(std::floor(static_cast<double>(ns) / periodNs)) : 0;
}
uint64_t Less(uint64_t a, uint64_t b) { return a > b ? a - b : 0; }
}  // namespace

bool Comparable(const DeviceFigures& before, const DeviceFigures& after) {
    return before.known && after.known && before.owner == after.owner && after.ticks >= before.ticks &&
           after.hostLate >= before.hostLate && after.deviceLate >= before.deviceLate &&
           after.pollFailed >= before.pollFailed && after.skipped >= before.skipped;
}

void AddSegment(const Segment& s, double periodNs, LossReport& report) {
    const int64_t stop = std::max(s.stopNs, s.startNs);
    const int64_t gone = s.masterGoneNs != 0 ? std::clamp(s.masterGoneNs, s.startNs, stop) : stop;
    const uint64_t unitGone = Halves(stop - gone, periodNs);
    uint64_t expected = 0;
    uint64_t slack = 0;
    LossCauses counted;
    if (Comparable(s.before, s.after)) {
        // The start's own switch, then one per tick until the stop was
        // asked for; the last of those ticks' switch may still have been on
        // its way then: the first switch while stopping, or a half of slack.
        // The other switches while stopping are for later ticks.
        const uint64_t skipped = Less(s.after.skipped, s.before.skipped);
        const bool onItsWay = !s.lastSwitchArrived;
        const uint64_t laterTicks = onItsWay ? Less(s.deliveredWhileStopping, 1) : s.deliveredWhileStopping;
        expected = 1 + Less(s.after.ticks, s.before.ticks) + skipped + unitGone + laterTicks;
        slack = onItsWay && s.deliveredWhileStopping == 0 ? 1 : 0;
        counted.hostLate = Less(s.after.hostLate, s.before.hostLate);
        counted.deviceLate = Less(s.after.deviceLate, s.before.deviceLate) + skipped;
        counted.pollFailed = Less(s.after.pollFailed, s.before.pollFailed);
    } else {
        // The time base only: two halves of phase at the ends, and a device
        // clock up to 0.1% off this machine's.
        expected = 1 + Halves(stop - s.startNs, periodNs) + s.deliveredWhileStopping;
        slack = 2 + expected / 1000;
    }
    counted.unitGone = unitGone;
    const uint64_t missed = Less(expected, s.delivered + slack);
    report.expected += expected;
    report.elapsedNs += stop - s.startNs;
    report.delivered += s.delivered;
    report.deliveredSeconds += static_cast<double>(s.delivered) * periodNs / 1e9;
    report.missed += missed;
    report.causes.hostLate += counted.hostLate;
    report.causes.deviceLate += counted.deviceLate;
    report.causes.pollFailed += counted.pollFailed;
    report.causes.unitGone += counted.unitGone;
    const uint64_t attributed = counted.hostLate + counted.deviceLate + counted.pollFailed + counted.unitGone;
    report.causes.unattributed += Less(missed, attributed);
}

void AddResetGap(int64_t gapNs, double periodNs, uint64_t deliveredWhileStopping, LossReport& report) {
    const uint64_t halves = Less(Halves(gapNs, periodNs), deliveredWhileStopping);
    report.expected += halves;
    report.elapsedNs += std::max<int64_t>(gapNs, 0);
    report.missed += halves;
    report.causes.reset += halves;
}

}  // namespace kq::host
