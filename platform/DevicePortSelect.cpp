/*
 * Holds the process-wide device port and request-failure observer in atomics, so tests can swap
 * them while other threads read them.
 */
#include "platform/DeviceIo.h"

#include <atomic>

namespace kq::plat {

namespace {
std::atomic<DevicePort*> g_port{nullptr};
std::atomic<RequestFailureObserver> g_failureObserver{nullptr};
}

void SetRequestFailureObserver(RequestFailureObserver observer) { g_failureObserver.store(observer); }

void NoteRequestFailure(uint32_t code) {
    // The last error is saved and restored around the observer, so the caller still sees the
    // request's error.
    if (RequestFailureObserver observer = g_failureObserver.load(std::memory_order_relaxed)) {
        const uint32_t error = GetLastError();
        observer(code, error);
        SetLastError(error);
    }
}

DevicePort& CurrentDevicePort() {
    DevicePort* port = g_port.load(std::memory_order_acquire);
    // A null port falls back to the default on every call, and acquire pairs with the release in
    // SetDevicePort.
    return port != nullptr ? *port : DefaultDevicePort();
}

void SetDevicePort(DevicePort* port) { g_port.store(port, std::memory_order_release); }

}  // namespace kq::plat
