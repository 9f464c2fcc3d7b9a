// The state of a simulated unit that belongs to the device rather than to one
// process: what a streaming host and the settings program must both see. It
// is plain data (no pointers, no handles, the same layout in 32-bit and 64-bit
// builds) and lives in memory shared between processes (SharedRegion.h).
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
    // Who holds the stream and the registration: an attachment of the shared
    // region (its index + 1, see SharedRegion.h), 0 = nobody. When that
    // attachment's process ends, what it held is let go.
    uint32_t streamingOwner;
    uint32_t registrationOwner;
    kqwdm::SettingsRecord settings;  // as stored by the last accepted write
};

struct DevicePersistentState {
    UnitPersistentState units[kqwdm::kUnitPositions];
};

static_assert(std::is_trivially_copyable_v<UnitPersistentState>, "unit state must be plain data");
static_assert(std::is_trivially_copyable_v<DevicePersistentState>, "device state must be plain data");

}  // namespace kq::sim
