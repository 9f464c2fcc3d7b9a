// Counting the halves a session did not deliver, and why.
//
// The reference is what the device moved through: with the device's figures,
// its ticks (plus the halves its clock skipped, and the time after the unit
// that carries the clock went away); without them, the time elapsed. Every
// half of that not delivered to the host's callback is missed. The causes
// come from the device's own counts of the ticks that found no poll; what
// those do not explain (a late host loses halves in pairs, since it finds
// the same half current again) is shown apart.
#pragma once

#include <cstdint>

namespace kq::host {

// The device's view of its clock, when the device is simulated.
struct DeviceFigures {
    bool known = false;
    uint64_t ticks = 0;
    uint64_t hostLate = 0;    // the host had its period after the signal and did not poll
    uint64_t deviceLate = 0;  // the clock's own tick came late
    uint64_t pollFailed = 0;  // only failed polls came
    uint64_t skipped = 0;     // halves the clock never ticked after a stall
    int64_t lastSignalNs = 0;
    uint64_t signalSequence = 0;
    int master = -1;
    uint32_t presentUnits = 0;  // bit p: unit p is there
    // Whose clock the counters are of (a process id; 0 when not told).
    // Counters of two owners are never compared: each counts from its own start.
    uint32_t owner = 0;
};

// The figures of a clock record of the simulated device (its ClockStats in
// the process that runs it, SharedClockFigures anywhere), units apart.
template <typename ClockRecord>
DeviceFigures FiguresOfClock(const ClockRecord& clock) {
    DeviceFigures f;
    f.known = true;
    f.ticks = clock.ticks;
    f.hostLate = clock.missedHalves;
    f.deviceLate = clock.lateHalves;
    f.pollFailed = clock.pollFailedHalves;
    f.skipped = clock.skippedHalves;
    f.lastSignalNs = clock.lastSignalNs;
    f.signalSequence = clock.signalSequence;
    f.master = clock.masterPosition;
    return f;
}

struct LossCauses {
    uint64_t hostLate = 0;
    uint64_t deviceLate = 0;  // device or clock late, skipped halves included
    uint64_t pollFailed = 0;
    uint64_t unitGone = 0;
    uint64_t reset = 0;       // halves between a stop and the start after a reset request
    uint64_t unattributed = 0;
};

struct LossReport {
    uint64_t expected = 0;   // halves the device moved through
    uint64_t delivered = 0;  // buffer switches the host got
    uint64_t missed = 0;
    int64_t elapsedNs = 0;   // from each start to its stop, and the reset gaps
    double deliveredSeconds = 0;  // the audio delivered, at each segment's own period
    LossCauses causes;
};

// One stretch of streaming from a start to its stop.
struct Segment {
    int64_t startNs = 0;
    int64_t stopNs = 0;
    int64_t masterGoneNs = 0;  // 0: the unit that carries the clock stayed
    uint64_t delivered = 0;    // switches, the one inside start included
    DeviceFigures before;
    DeviceFigures after;  // taken when the host asked for the stop
    // The host's last switch came for the device's last signal before it
    // asked for the stop: no switch was still on its way, so no half of slack.
    bool lastSwitchArrived = false;
    // Switches (of those delivered) that came while the driver was stopping.
    // The device goes on ticking until the stop reaches it; a tick of that
    // stretch whose switch did not come is no loss, the host asked to stop.
    uint64_t deliveredWhileStopping = 0;
};

// Figures of one segment can be compared: both known, of one owner, and no
// counter went back (else the time elapsed is the reference).
bool Comparable(const DeviceFigures& before, const DeviceFigures& after);
void AddSegment(const Segment& segment, double periodNs, LossReport& report);
// The gap a reset cycle leaves between the stop it asked for and the next
// start, less the switches that still came while the driver stopped.
void AddResetGap(int64_t gapNs, double periodNs, uint64_t deliveredWhileStopping, LossReport& report);

}  // namespace kq::host
