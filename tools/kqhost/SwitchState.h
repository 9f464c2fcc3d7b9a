// The callback's count of buffer switches and the device signal the last one
// answered, kept in one word, so that the session's thread reads the pair as
// one; and what the session reads from it and the device when it asks for a
// stop.
#pragma once

#include <atomic>
#include <cstdint>

#include "tools/kqhost/HostSession.h"
#include "tools/kqhost/LossReport.h"

namespace kq::host {

// The state after one more switch, which answered `signalSequence`.
uint64_t NextSwitchState(uint64_t state, uint64_t signalSequence);
uint64_t SwitchCount(uint64_t state);
// Whether the last switch answered that signal.
bool AnswersSignal(uint64_t state, uint64_t signalSequence);

struct StopFigures {
    DeviceFigures device;  // default (not known) without a watch
    uint64_t switches = 0;
    // no tick since `atStart`, or the last tick's switch had come
    bool lastSwitchArrived = false;
};

// The device's figures and the switches counted so far, read with no tick
// between them: a tick and its switch in between would leave a switch the
// figures hold no tick for. Taken as they are after a bounded number of tries.
StopFigures ReadAtStop(const DeviceWatch* watch, const std::atomic<uint64_t>& state, const DeviceFigures& atStart);

}  // namespace kq::host
