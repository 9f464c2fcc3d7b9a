// The layout of the memory in which the simulated device keeps what outlives
// a process: the units' persistent state, the processes attached to the
// device, and the clock figures that observers read. 32-bit and 64-bit
// processes share it, so every field has a fixed width and offset.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "kernel-interface/KqwdmInterface.h"
#include "simulated-device/SignalStamp.h"
#include "simulated-device/UnitState.h"

namespace kq::sim {

constexpr uint32_t kSharedRegionMagic = 0x4453514Bu;  // "KQSD"
constexpr uint32_t kSharedRegionLayout = 4;
// Devices (one per process, more in tests) that can use one region at once.
constexpr int kMaxAttachments = 32;

// One device instance using the region.
struct Attachment {
    uint32_t processId;  // 0: the slot is free
    uint32_t token;      // unique among the region's attachments; 0: free
    uint32_t opens[kqwdm::kUnitPositions];  // handles it has open on each unit
};

// The hardware clock as observers see it; written by the process whose clock
// runs (or ran last).
struct alignas(8) SharedClockFigures {
    uint64_t ticks;
    uint64_t polls;
    uint64_t missedHalves;
    uint64_t processedHalves;
    uint64_t scheduleSlips;
    // steady_clock, in nanoseconds since its epoch, just before the buffer
    // event of the last tick was signalled, and how many signals there were.
    int64_t lastSignalNs;
    uint64_t signalSequence;
    uint32_t running;
    int32_t masterPosition;  // -1 when the clock never ran
    uint32_t ownerProcessId;
    uint32_t currentHalf;
    uint32_t timeStamp;
    uint32_t reserved;
    // Unpolled ticks that were not the host's miss (ClockStats), and halves
    // the clock skipped after a stall.
    uint64_t lateHalves;
    uint64_t pollFailedHalves;
    uint64_t skippedHalves;
};

// Unplugs and replugs of each unit so far. The process that makes one counts
// it here; every attached process compares the counts with those it has seen
// and signals the events its own registrations handed over, as a kernel
// driver tells every user of the device.
struct UnitChangeCounts {
    uint32_t unplugs[kqwdm::kUnitPositions];
    uint32_t replugs[kqwdm::kUnitPositions];
};

struct SharedRegion {
    // A plat::AcquireSharedLock word; it guards everything below.
    std::atomic<uint32_t> lock;
    uint32_t magic;   // kSharedRegionMagic once the units are filled in
    uint32_t layout;  // kSharedRegionLayout
    uint32_t retired;  // its name was removed: a newcomer makes a new region
    uint32_t nextToken;
    uint32_t clockOwner;  // the attachment (index + 1) whose clock runs; 0 none
    Attachment attachments[kMaxAttachments];
    DevicePersistentState device;
    SharedClockFigures clock;
    // The buffer event's last signal, read without the lock (by a host's
    // callback, which must not wait for the clock thread); written by the
    // clock thread of the process whose clock runs, under the lock.
    SignalStamp signal;
    UnitChangeCounts changes;
};

// What letting go of an owner does to a unit, as the kernel driver does when
// the owner's handle goes away: the unit stops streaming, and a registration
// goes together with the join information that came with it.
inline void LetGo(UnitPersistentState& unit, uint32_t owner) {
    if (owner == 0) {
        return;
    }
    if (unit.streamingOwner == owner) {
        unit.streaming = 0;
        unit.streamingOwner = 0;
    }
    if (unit.registrationOwner == owner) {
        unit.registered = 0;
        unit.masterRegistered = 0;
        unit.joinUnitCount = 0;
        unit.joinSampleRate = 0;
        unit.registrationOwner = 0;
    }
}

static_assert(std::is_standard_layout_v<SharedRegion>, "the region is shared between processes");
static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t), "the lock word is one word");
static_assert(sizeof(UnitPersistentState) == 368, "unit state has one layout in every build");
static_assert(offsetof(SharedRegion, clock) % 8 == 0 && sizeof(SharedClockFigures) == 104,
              "clock figures have one layout in every build");
static_assert(offsetof(SharedRegion, signal) % 8 == 0, "the stamp's atomics are aligned in every build");
static_assert(sizeof(SharedRegion) == 24 + kMaxAttachments * 24 + 4 * 368 + 104 + 24 + 32,
              "the region has one layout in every build");

}  // namespace kq::sim
