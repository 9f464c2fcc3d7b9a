// The default device port of a test build without the simulated device: no
// unit is ever there. The tests install their own port.
#include "platform/DeviceIo.h"

namespace kq::plat {

namespace {

class NoDevicePort final : public DevicePort {
public:
    Handle Open(const char*) override { return Fail(); }
    Handle OpenW(const WChar*) override { return Fail(); }
    bool Control(Handle, uint32_t, void*, uint32_t, void*, uint32_t, uint32_t*, Overlapped*) override {
        SetLastError(kErrorInvalidHandle);
        return false;
    }
    bool Close(Handle) override {
        SetLastError(kErrorInvalidHandle);
        return false;
    }

private:
    static Handle Fail() {
        SetLastError(kErrorFileNotFound);
        return kInvalidHandle;
    }
};

}  // namespace

DevicePort& DefaultDevicePort() {
    static NoDevicePort port;
    return port;
}

void ReleaseDefaultDevicePort() {}

}  // namespace kq::plat
