// The memory of one mapping request: the OVERLAPPED record that the kernel
// driver completes, on the heap rather than in the unit record.
//
// A kernel driver completes a cancelled mapping request at once. One that
// does not, within the driver's wait, may still write into the request's
// block and OVERLAPPED record and signal its event at any later time, even
// after the host has released the driver. Such a request is kept: its
// record, block and event are handed to a list that lives as long as the
// process, and are never freed or closed.
#pragma once

#include <cstddef>

#include "platform/DeviceIo.h"
#include "platform/Platform.h"

namespace kq::asio {

struct MappingRequest {
    plat::Overlapped overlapped{};
    // Filled when the request is kept: the block lent with it.
    plat::Handle keptBlock = nullptr;
    void* keptLockedBlock = nullptr;
    MappingRequest* nextKept = nullptr;
};

// Hands a request whose kernel driver may still use it, with its event
// (overlapped.hEvent) and block, to the process-wide list of kept requests.
void KeepMappingRequest(MappingRequest* request, plat::Handle block, void* lockedBlock);

// How many mapping requests the driver has kept so far in this process.
std::size_t KeptMappingRequests();

}  // namespace kq::asio
