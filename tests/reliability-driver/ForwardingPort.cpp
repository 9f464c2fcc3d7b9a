/*
 * Passes every device call through to the simulated device unchanged while keeping a lock-guarded
 * map from each open handle to its unit position, which derived ports read through PositionOf to
 * pick out one unit's requests. Open adds an entry only when the path is a unit's device path, and
 * Close drops it.
 */
#include "tests/reliability-driver/ForwardingPort.h"

#include <string>

#include "kernel-interface/KqwdmInterface.h"

namespace kq::asio::reliability {

int ForwardingPort::PositionOf(plat::Handle handle) const {
    std::lock_guard<std::mutex> lock(m_lock);
    const auto it = m_positions.find(handle);
    return it == m_positions.end() ? -1 : it->second;
}

plat::Handle ForwardingPort::Open(const char* path) {
    const plat::Handle handle = m_device.Open(path);
    if (handle != plat::kInvalidHandle) {
        for (int p = 0; p < kqwdm::kUnitPositions; ++p) {
            if (kqwdm::DevicePathA(p) == path) {
                std::lock_guard<std::mutex> lock(m_lock);
                m_positions[handle] = p;
            }
        }
    }
    return handle;
}

// Wide-path opens record no position, so PositionOf reports -1 for their handles.
plat::Handle ForwardingPort::OpenW(const WChar* path) { return m_device.OpenW(path); }

bool ForwardingPort::Control(plat::Handle device, uint32_t code, void* in, uint32_t inBytes, void* out,
                             uint32_t outBytes, uint32_t* returned, plat::Overlapped* overlapped) {
    return Forward(device, code, in, inBytes, out, outBytes, returned, overlapped);
}

bool ForwardingPort::Close(plat::Handle device) {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_positions.erase(device);
    }
    return m_device.Close(device);
}

}  // namespace kq::asio::reliability
