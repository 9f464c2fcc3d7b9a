// The default device port of a build that talks to the simulated kernel
// driver: one device for the whole process, described by the scenario file
// that KQ_SIMULATED_DEVICE names (no units without it). It stands in for the
// machine's kernel driver, so its state is shared with every other process
// that names the same file (unless the scenario says `shared-state = private`).
#include <atomic>

#include "platform/DeviceIo.h"
#include "simulated-device/SharedStateName.h"
#include "simulated-device/SimulatedDevice.h"

namespace kq::plat {

namespace {
sim::Scenario MachineScenario() {
    sim::Scenario scenario = sim::LoadDefaultScenario();
    if (scenario.PresentUnits() > 0) {
        sim::ShareStateByFile(scenario, sim::DefaultScenarioPath());
    }
    return scenario;
}
}  // namespace

namespace {
// Set once the device exists, so that an unload can find it without making one.
std::atomic<sim::SimulatedDevice*> g_device{nullptr};
}  // namespace

DevicePort& DefaultDevicePort() {
    // Never destroyed: the port must outlive every user, including objects
    // released while the process (or the DLL) shuts down.
    static sim::SimulatedDevice* const device = [] {
        auto* const made = new sim::SimulatedDevice(MachineScenario());
        g_device.store(made, std::memory_order_release);
        return made;
    }();
    return *device;
}

void ReleaseDefaultDevicePort() {
    sim::SimulatedDevice* const device = g_device.load(std::memory_order_acquire);
    if (device != nullptr) {
        // The object itself stays (nothing may find it freed); only its
        // attachment of the shared state goes, with what it held.
        device->DetachSharedState();
    }
}

}  // namespace kq::plat
