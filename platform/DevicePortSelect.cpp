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

bool DeviceRequest(Handle device, uint32_t code, void* in, uint32_t inBytes, void* out, uint32_t outBytes,
                   uint32_t* returned, Handle event) {
    Handle const ownEvent = event == nullptr ? NewEvent(true) : nullptr;
    Overlapped overlapped{};
    overlapped.hEvent = event != nullptr ? event : ownEvent;
    if (overlapped.hEvent == nullptr) {
        return false;  // NewEvent set the last error
    }
    // The port resets the event as the request starts (DeviceIoControl does),
    // so a request answered at once costs no call here on the event.
    DevicePort& port = CurrentDevicePort();
    bool ok = port.Control(device, code, in, inBytes, out, outBytes, returned, &overlapped);
    if (!ok && GetLastError() == kErrorIoPending) {
        ok = port.OverlappedResult(device, &overlapped, returned, true);
    }
    if (ownEvent != nullptr) {
        const uint32_t error = GetLastError();
        CloseHandle(ownEvent);
        SetLastError(error);
    }
    return ok;
}

}  // namespace kq::plat
