/*
 * Supplies DevicePort's default overlapped result and cancel for ports that complete requests by
 * filling in the Overlapped record themselves.
 */
#include "platform/DeviceIo.h"

namespace kq::plat {

bool DevicePort::OverlappedResult(Handle /*device*/, Overlapped* overlapped, uint32_t* returned, bool wait) {
    // If the wait fails, the result is false with the last error the wait left.
    if (wait && WaitForOne(overlapped->hEvent, kInfinite) != kWaitObject0) {
        return false;
    }
    // A still-pending record gives false with kErrorIoIncomplete, as GetOverlappedResult does.
    if (overlapped->Internal == kStatusPending) {
        SetLastError(kErrorIoIncomplete);
        return false;
    }
    if (returned != nullptr) {
        *returned = static_cast<uint32_t>(overlapped->InternalHigh);
    }
    // The byte count is passed back even when the request failed.
    if (overlapped->Internal != 0) {
        SetLastError(overlapped->Internal == kStatusCancelled ? kErrorOperationAborted : kErrorGenFailure);
        return false;
    }
    return true;
}

bool DevicePort::Cancel(Handle /*device*/, Overlapped* /*overlapped*/) {
    SetLastError(kErrorNotFound);
    return false;
}

}  // namespace kq::plat
