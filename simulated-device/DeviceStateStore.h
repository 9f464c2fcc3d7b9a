// Where a simulated device keeps the state that outlives a process: in this
// process, or in a region that every process using the same name shares, as
// the processes of a machine share one kernel driver.
//
// Each device instance is an attachment of the region, recorded with its
// process id. What an attachment holds (a stream, a registration, the clock,
// open handles) is let go when it detaches or when another attachment finds
// its process ended, as the kernel driver cleans up after a process whose
// handles close. The first attachment, and the first after every attached
// process has ended, fills the units in from its scenario.
#pragma once

#include <string>

#include "platform/SharedMemory.h"
#include "simulated-device/Scenario.h"
#include "simulated-device/SharedRegion.h"

namespace kq::sim {

class DeviceStateStore {
public:
    // Private state, filled in from the scenario.
    explicit DeviceStateStore(const Scenario& scenario);
    // Lets go of what this attachment holds; the last user of a shared
    // region removes its name.
    ~DeviceStateStore();
    DeviceStateStore(const DeviceStateStore&) = delete;
    DeviceStateStore& operator=(const DeviceStateStore&) = delete;

    // Moves to the region of that name. False when it cannot be used (the
    // state stays private).
    bool Share(const std::string& name);
    bool Shared() const { return m_region != &m_private; }
    // Lets go of this attachment and what it held; the state is private from
    // then on (the last user of a shared region removes its name).
    void Detach();
    const std::string& Name() const { return m_name; }

    // Holds the region's lock; everything below needs it.
    class Locked {
    public:
        explicit Locked(DeviceStateStore& store) : m_guard(store.m_region->lock) {}

    private:
        plat::SharedLockGuard m_guard;
    };

    UnitPersistentState& Unit(int position) { return m_region->device.units[position]; }
    const UnitPersistentState& Unit(int position) const { return m_region->device.units[position]; }
    SharedClockFigures& Figures() { return m_region->clock; }
    SignalStamp& Signal() { return m_region->signal; }
    uint32_t& ClockOwner() { return m_region->clockOwner; }
    UnitChangeCounts& Changes() { return m_region->changes; }

    // This attachment as an owner reference (index + 1). An attachment that
    // was taken for ended attaches afresh; 0 when the region has no room.
    uint32_t Self();
    bool Mine(uint32_t owner) const;
    // Lets go of what attachments of ended processes held.
    void ReleaseEndedProcesses();
    // Open handles on a unit, of every attachment.
    uint32_t OpenHandles(int position) const;
    void CountOpen(int position, bool opened);
    // From now on this attachment stands for that process id (tests: an id no
    // process has makes it look like a process that has ended).
    void ActAsProcess(uint32_t processId);
    uint32_t ProcessId() const { return m_processId; }
    // The process id behind an owner reference, 0 for none.
    uint32_t ProcessOf(uint32_t owner) const;

private:
    void Fill(SharedRegion& region) const;
    bool ClaimSlot();
    void Release(int slot);
    bool LiveAttachments() const;

    const Scenario& m_scenario;
    SharedRegion m_private{};
    SharedRegion* m_region = &m_private;
    plat::SharedMemory m_memory;
    std::string m_name;
    uint32_t m_processId;
    int m_slot = -1;
    uint32_t m_token = 0;
    uint32_t m_opens[kqwdm::kUnitPositions] = {};  // this attachment's, kept for a fresh attachment
};

}  // namespace kq::sim
