// A device port that stands between the driver and a simulated device: it
// passes everything on and knows which unit each handle belongs to, so that
// a test can act as a kernel driver that behaves otherwise in one respect.
#pragma once

#include <cstdint>
#include <mutex>
#include <unordered_map>

#include "platform/DeviceIo.h"
#include "simulated-device/SimulatedDevice.h"

namespace kq::asio::reliability {

class ForwardingPort : public plat::DevicePort {
public:
    explicit ForwardingPort(sim::SimulatedDevice& device) : m_device(device) {}

    sim::SimulatedDevice& Device() { return m_device; }
    // The unit position a handle of this port was opened for; -1 for none.
    int PositionOf(plat::Handle handle) const;

    plat::Handle Open(const char* path) override;
    plat::Handle OpenW(const WChar* path) override;
    bool Control(plat::Handle device, uint32_t code, void* in, uint32_t inBytes, void* out, uint32_t outBytes,
                 uint32_t* returned, plat::Overlapped* overlapped) override;
    bool Close(plat::Handle device) override;

protected:
    bool Forward(plat::Handle device, uint32_t code, void* in, uint32_t inBytes, void* out, uint32_t outBytes,
                 uint32_t* returned, plat::Overlapped* overlapped) {
        return m_device.Control(device, code, in, inBytes, out, outBytes, returned, overlapped);
    }

private:
    sim::SimulatedDevice& m_device;
    mutable std::mutex m_lock;
    std::unordered_map<plat::Handle, int> m_positions;
};

// Installs a port as the process's device port for the life of the object.
class InstalledPort {
public:
    explicit InstalledPort(plat::DevicePort& port) { plat::SetDevicePort(&port); }
    ~InstalledPort() { plat::SetDevicePort(nullptr); }
    InstalledPort(const InstalledPort&) = delete;
    InstalledPort& operator=(const InstalledPort&) = delete;
};

}  // namespace kq::asio::reliability
