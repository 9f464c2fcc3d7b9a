// The default device port of a build that talks to the simulated kernel
// driver: one device for the whole process, described by the scenario file
// that KQ_SIMULATED_DEVICE names (no units without it). It stands in for the
// machine's kernel driver, so its state is shared with every other process
// that names the same file (unless the scenario says `shared-state = private`).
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

DevicePort& DefaultDevicePort() {
    // Never destroyed: the port must outlive every user, including objects
    // released while the process (or the DLL) shuts down.
    static sim::SimulatedDevice* const device = new sim::SimulatedDevice(MachineScenario());
    return *device;
}

}  // namespace kq::plat
