// The real kernel driver: device files and device control requests.
#include "platform/DeviceIo.h"

namespace kq::plat {

namespace {

// Lives in an unnamed namespace, so other code reaches it only through DefaultDevicePort.
class Win32DevicePort final : public DevicePort {
public:
    Handle Open(const char* path) override {
        // Share mode 0 asks for exclusive access; FILE_FLAG_OVERLAPPED lets Control,
        // OverlappedResult and Cancel work with Overlapped records on this handle.
        return ::CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED,
                             nullptr);
    }
    Handle OpenW(const WChar* path) override {
        return ::CreateFileW(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED,
                             nullptr);
    }
    bool Control(Handle device, uint32_t code, void* in, uint32_t inBytes, void* out, uint32_t outBytes,
                 uint32_t* returned, Overlapped* overlapped) override {
        DWORD count = 0;
        const BOOL ok = ::DeviceIoControl(device, code, in, inBytes, out, outBytes, &count, overlapped);
        // The count is stored even when the call fails or is still pending; a null returned
        // pointer skips it.
        if (returned != nullptr) {
            *returned = count;
        }
        return ok != FALSE;
    }
    bool Close(Handle device) override { return ::CloseHandle(device) != FALSE; }
    bool OverlappedResult(Handle device, Overlapped* overlapped, uint32_t* returned, bool wait) override {
        DWORD count = 0;
        // With wait true this blocks until the request ends; with false it returns at once and
        // fails while the request is still pending.
        const BOOL ok = ::GetOverlappedResult(device, overlapped, &count, wait ? TRUE : FALSE);
        if (returned != nullptr) {
            *returned = count;
        }
        return ok != FALSE;
    }
    bool Cancel(Handle device, Overlapped* overlapped) override {
        return ::CancelIoEx(device, overlapped) != FALSE;
    }
};

}  // namespace

DevicePort& DefaultDevicePort() {
    // A function-local static, built on the first call and shared by every caller, so
    // ReleaseDefaultDevicePort has nothing to free.
    static Win32DevicePort port;
    return port;
}

void ReleaseDefaultDevicePort() {}

}  // namespace kq::plat
