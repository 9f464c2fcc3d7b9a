/*
 * Opens a device path for one request and closes it again. A handle object bound to the scope owns
 * the open, so every return closes it, including a failed request.
 */
#include "settings-program/core/DeviceRequest.h"

#include "platform/DeviceIo.h"

namespace kq::settings {

namespace {

// Closes the device handle on every path.
class FreshHandle {
public:
    explicit FreshHandle(const WChar* path) : m_hDevice(plat::DeviceOpenW(path)) {}
    ~FreshHandle() {
        if (IsOpen()) {
            plat::DeviceClose(m_hDevice);
        }
    }
    FreshHandle(const FreshHandle&) = delete;
    FreshHandle& operator=(const FreshHandle&) = delete;
    // Both the platform's invalid handle and null count as not open, and the destructor closes
    // neither of them.
    bool IsOpen() const { return m_hDevice != plat::kInvalidHandle && m_hDevice != nullptr; }
    plat::Handle Get() const { return m_hDevice; }

private:
    plat::Handle m_hDevice;
};

}  // namespace

bool PathOpens(const WChar* path) {
    FreshHandle device(path);
    return device.IsOpen();
}

bool RequestOnFreshHandle(const WChar* path, uint32_t code, void* record, uint32_t bytes) {
    FreshHandle device(path);
    if (!device.IsOpen()) {
        return false;
    }
    return plat::DeviceControl(device.Get(), code, record, bytes);
}

}  // namespace kq::settings
