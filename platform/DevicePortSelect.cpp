#include "platform/DeviceIo.h"

#include <atomic>

namespace kq::plat {

namespace {
std::atomic<DevicePort*> g_port{nullptr};
}

DevicePort& CurrentDevicePort() {
    DevicePort* port = g_port.load(std::memory_order_acquire);
    return port != nullptr ? *port : DefaultDevicePort();
}

void SetDevicePort(DevicePort* port) { g_port.store(port, std::memory_order_release); }

}  // namespace kq::plat
