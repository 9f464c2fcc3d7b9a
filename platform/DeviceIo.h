// The seam to the kernel driver: open a device path, send a control request
// (synchronous, or overlapped for the mapping request), close.
//
// The product calls the free functions below. They forward to the process's
// current DevicePort: on Windows the real one over CreateFile/DeviceIoControl,
// or the simulated kernel driver in test builds and native tests.
#pragma once

#include <cstdint>

#include "platform/Platform.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace kq::plat {

#if defined(_WIN32)
using Overlapped = OVERLAPPED;
#else
// The fields of the Win32 OVERLAPPED record that matter here.
struct Overlapped {
    uintptr_t Internal;
    uintptr_t InternalHigh;
    uint32_t Offset;
    uint32_t OffsetHigh;
    Handle hEvent;
};
#endif

class DevicePort {
public:
    virtual ~DevicePort() = default;
    // CreateFile(path, GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_EXISTING,
    // FILE_FLAG_OVERLAPPED, NULL). kInvalidHandle and the last error on failure.
    virtual Handle Open(const char* path) = 0;
    virtual Handle OpenW(const WChar* path) = 0;
    // DeviceIoControl. With an Overlapped record the request may stay pending:
    // false with last error kErrorIoPending, completed later by signalling the
    // record's event. Without one it completes before returning. As the system
    // does, the record's event is reset as the request starts and signalled
    // when it completes: signalled after a request answered at once, not
    // signalled while one is pending or after one that failed.
    virtual bool Control(Handle device, uint32_t code, void* in, uint32_t inBytes, void* out,
                         uint32_t outBytes, uint32_t* returned, Overlapped* overlapped) = 0;
    virtual bool Close(Handle device) = 0;
    // GetOverlappedResult for a request that Control left pending: waits (when
    // asked) for the record's event, then reports how the request ended. This
    // default reads the record as a simulated kernel driver completes it
    // (Internal 0: success, InternalHigh bytes; anything else: failed).
    virtual bool OverlappedResult(Handle device, Overlapped* overlapped, uint32_t* returned, bool wait);
};

// The port the product talks to. Never null: without a port set, the default
// one (the real kernel driver on Windows, the simulated device named by
// KQ_SIMULATED_DEVICE in simulated builds) is created on first use.
DevicePort& CurrentDevicePort();
// Installs a port (tests); null restores the default. Not for use while a
// device handle of the previous port is open.
void SetDevicePort(DevicePort* port);
// The default port of this build; defined by the build's device backend.
DevicePort& DefaultDevicePort();
// The module that holds the default port is being unloaded (not the process
// ending): the port lets go of what it shares with other processes, so that
// loading the module again finds the shared state as a newcomer. Defined by
// the build's device backend; nothing to do for the real kernel driver.
void ReleaseDefaultDevicePort();

inline Handle DeviceOpenA(const char* path) { return CurrentDevicePort().Open(path); }
inline Handle DeviceOpenW(const WChar* path) { return CurrentDevicePort().OpenW(path); }
// A request in the safe form for a handle opened for overlapped I/O: it
// carries its own OVERLAPPED record and returns only once the kernel driver
// has completed it, also when the kernel driver leaves it pending. (Without a
// record the call could return before the reply is written, and two threads
// sending on one handle could each be woken by the other's completion.)
// `event` is a manual-reset event of the caller's, used by one request at a
// time; null: one is made for this request and closed afterwards. False with
// the last error when the request, or making the event, fails.
bool DeviceRequest(Handle device, uint32_t code, void* in, uint32_t inBytes, void* out, uint32_t outBytes,
                   uint32_t* returned, Handle event = nullptr);
// The same record as input and output.
inline bool DeviceControl(Handle device, uint32_t code, void* inOut, uint32_t bytes, Handle event = nullptr) {
    uint32_t returned = 0;
    return DeviceRequest(device, code, inOut, bytes, inOut, bytes, &returned, event);
}
inline bool DeviceControlOverlapped(Handle device, uint32_t code, void* in, uint32_t inBytes, void* out,
                                    uint32_t outBytes, Overlapped* overlapped) {
    uint32_t returned = 0;
    return CurrentDevicePort().Control(device, code, in, inBytes, out, outBytes, &returned, overlapped);
}
inline bool DeviceClose(Handle device) { return CurrentDevicePort().Close(device); }

}  // namespace kq::plat
