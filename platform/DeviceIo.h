// The seam to the kernel driver: open a device path, send a control request
// (waited for, bounded, or overlapped for the mapping request), cancel one,
// close.
//
// The product calls the free functions below. They forward to the process's
// current DevicePort: on Windows the real one over CreateFile/DeviceIoControl,
// or the simulated kernel driver in test builds and native tests.
#pragma once

#include <cstddef>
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
    // CancelIoEx for the pending request with this record: asks the kernel
    // driver to complete it at once (as cancelled, ERROR_OPERATION_ABORTED).
    // False with kErrorNotFound when the port holds no such request. This
    // default holds none.
    virtual bool Cancel(Handle device, Overlapped* overlapped);
};

// The answer of a cancel that found no request.
constexpr uint32_t kErrorNotFound = 1168;
// The last error of a request given up because the kernel driver completed
// it neither in time nor after its cancel (ERROR_SEM_TIMEOUT).
constexpr uint32_t kErrorSemTimeout = 121;

// How long DeviceRequest waits for a request that the kernel driver leaves
// pending: a busy kernel driver answers well within requestMs; after that the
// request is cancelled, and a cancelled request is completed at once, so
// cancelMs is a generous bound for it. Only the mapping request pends by
// design (DeviceControlOverlapped); it is not waited for here.
struct RequestLimits {
    uint32_t requestMs;
    uint32_t cancelMs;
};
constexpr RequestLimits kRequestLimits{2000, 1000};
// The limits in force: kRequestLimits unless a test set others.
RequestLimits CurrentRequestLimits();
// Tests only: shorter limits, so that a table of requests that never complete
// runs quickly; null restores kRequestLimits.
void SetRequestLimits(const RequestLimits* limits);

// The memory one request lends the kernel driver: its OVERLAPPED record, the
// record's manual-reset event and copies of its input and output. A request
// may be completed only after DeviceRequest has given it up; its record is
// then kept, never freed or closed, for the life of the process
// (KeptRequestRecords), so that the late completion writes into memory that
// is still this record's.
struct RequestRecord;

// How many request records have been given up and kept in this process.
std::size_t KeptRequestRecords();

// A request record that one thread keeps for its requests (the buffer-state
// poll), so that a request makes nothing: no memory, no event. Used by one
// request at a time. When a request is given up its record is kept and the
// slot makes a new one.
class RequestSlot {
public:
    RequestSlot() = default;
    ~RequestSlot() { Free(); }
    RequestSlot(const RequestSlot&) = delete;
    RequestSlot& operator=(const RequestSlot&) = delete;

    // Makes a record for requests of up to `bytes` input and as many output
    // bytes (any record held is freed first). False, with the last error,
    // when its memory or event cannot be had.
    bool Make(uint32_t bytes);
    // Frees the record (never one a request still uses: those are kept).
    void Free();
    bool Holds(uint32_t bytes) const;
    // The record's event; null without a record.
    Handle Event() const;

private:
    friend bool DeviceRequest(Handle, uint32_t, void*, uint32_t, void*, uint32_t, uint32_t*, RequestSlot*);
    RequestRecord* m_record = nullptr;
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

// Told of every request that failed (a mapping request left pending is not a
// failure), with its control code and last error, which it must leave as it
// is; for the driver's diagnostic log. Null: nobody is told.
using RequestFailureObserver = void (*)(uint32_t code, uint32_t error);
void SetRequestFailureObserver(RequestFailureObserver observer);
void NoteRequestFailure(uint32_t code);

inline Handle DeviceOpenA(const char* path) { return CurrentDevicePort().Open(path); }
inline Handle DeviceOpenW(const WChar* path) { return CurrentDevicePort().OpenW(path); }
// A request in the safe form for a handle opened for overlapped I/O: it
// carries its own OVERLAPPED record and returns only once the kernel driver
// has completed it, also when the kernel driver leaves it pending. (Without a
// record the call could return before the reply is written, and two threads
// sending on one handle could each be woken by the other's completion.)
//
// The kernel driver works on the request record's copies of the input and
// output; the output is copied back once the request has succeeded. A pending
// request is waited for CurrentRequestLimits().requestMs, then cancelled and
// waited for cancelMs more. False with the last error when the request fails,
// with kErrorOperationAborted when the cancel completed it, and with
// kErrorSemTimeout when even the cancel did not: the request is then given up
// and its record kept (KeptRequestRecords).
//
// `slot`: a record of the caller's, kept between requests of one thread;
// null: one is made for this request and freed afterwards (unless kept). False
// with the last error when a record cannot be made.
bool DeviceRequest(Handle device, uint32_t code, void* in, uint32_t inBytes, void* out, uint32_t outBytes,
                   uint32_t* returned, RequestSlot* slot = nullptr);
// The same record as input and output.
inline bool DeviceControl(Handle device, uint32_t code, void* inOut, uint32_t bytes, RequestSlot* slot = nullptr) {
    uint32_t returned = 0;
    return DeviceRequest(device, code, inOut, bytes, inOut, bytes, &returned, slot);
}
// The mapping request, the one request that pends by design: the caller's
// OVERLAPPED record, block and event stay with the kernel driver until the
// cancel request (IOCTL_KQWDM_CANCEL_BUFFER_MAP) completes it.
inline bool DeviceControlOverlapped(Handle device, uint32_t code, void* in, uint32_t inBytes, void* out,
                                    uint32_t outBytes, Overlapped* overlapped) {
    uint32_t returned = 0;
    const bool ok = CurrentDevicePort().Control(device, code, in, inBytes, out, outBytes, &returned, overlapped);
    if (!ok && GetLastError() != kErrorIoPending) {
        NoteRequestFailure(code);
    }
    return ok;
}
inline bool DeviceClose(Handle device) { return CurrentDevicePort().Close(device); }

}  // namespace kq::plat
