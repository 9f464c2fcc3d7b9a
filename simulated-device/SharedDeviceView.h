// Read-only access, from any process, to a simulated device whose state is
// shared: the hardware clock's figures and the units' persistent state. A
// host uses it to measure how long its buffer switch comes after the device
// signalled the buffer event, and how many halves the device had to skip,
// without being the device itself.
#pragma once

#include <memory>
#include <string>

#include "platform/SharedMemory.h"
#include "simulated-device/SharedRegion.h"
#include "simulated-device/UnitState.h"

namespace kq::sim {

class SharedDeviceView {
public:
    // The device of a scenario file, as the default device port shares it
    // (SharedStateName.h). Null when the file cannot be read, its state is
    // private, or no device shares that state now.
    static std::unique_ptr<SharedDeviceView> Open(const std::string& scenarioPath);
    // The device that shares its state under this name; null when none.
    static std::unique_ptr<SharedDeviceView> OpenName(const std::string& sharedStateName);

    SharedDeviceView(const SharedDeviceView&) = delete;
    SharedDeviceView& operator=(const SharedDeviceView&) = delete;

    // A consistent copy of the figures. `running` is 0 when the process whose
    // clock ran has ended or every user of the device has gone.
    SharedClockFigures Clock() const;
    // The last signal's time and number as in Clock(), without the lock and
    // without asking after the clock's process: for a host's callback.
    SignalStamp::Value LastSignal() const { return m_region->signal.Read(); }
    // A unit's state as the device will report it: what a process that ended
    // held counts as let go. Zero for a bad position.
    UnitPersistentState Unit(int position) const;
    const std::string& Name() const { return m_name; }

private:
    SharedDeviceView() = default;

    plat::SharedMemory m_memory;
    SharedRegion* m_region = nullptr;
    std::string m_name;
};

}  // namespace kq::sim
