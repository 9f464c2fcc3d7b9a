// The state of a simulated unit that belongs to the device rather than to one
// process: what a streaming host and the settings program must both see. It
// is plain data (no pointers, no handles) so that it can be placed in memory
// shared between processes.
#pragma once

#include <cstdint>
#include <type_traits>

#include "kernel-interface/KqwdmInterface.h"

namespace kq::sim {

struct UnitPersistentState {
    uint32_t present;              // plugged in (cleared by an unplug)
    uint32_t registered;           // a driver has registered its events
    uint32_t masterRegistered;     // ... as the master unit
    uint32_t streaming;            // between a start and a stop request
    uint32_t mixedFlag;            // last IOCTL_KQWDM_SET_MIXED_FLAG
    uint32_t confirmedSampleRate;  // last IOCTL_KQWDM_SET_SAMPLE_RATE, 0 = none
    int32_t joinUnitCount;         // last IOCTL_KQWDM_SET_JOIN_INFO; 0 = no set announced
    uint32_t joinSampleRate;
    kqwdm::SettingsRecord settings;  // as stored by the last accepted write
};

struct DevicePersistentState {
    UnitPersistentState units[kqwdm::kUnitPositions];
};

static_assert(std::is_trivially_copyable_v<UnitPersistentState>, "unit state must be plain data");
static_assert(std::is_trivially_copyable_v<DevicePersistentState>, "device state must be plain data");

}  // namespace kq::sim
