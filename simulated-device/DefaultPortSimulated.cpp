// The default device port of a build that talks to the simulated kernel
// driver: one device for the whole process, described by the scenario file
// that KQ_SIMULATED_DEVICE names (no units without it).
#include "platform/DeviceIo.h"
#include "simulated-device/SimulatedDevice.h"

namespace kq::plat {

DevicePort& DefaultDevicePort() {
    // Never destroyed: the port must outlive every user, including objects
    // released while the process (or the DLL) shuts down.
    static sim::SimulatedDevice* const device = new sim::SimulatedDevice(sim::LoadDefaultScenario());
    return *device;
}

}  // namespace kq::plat
