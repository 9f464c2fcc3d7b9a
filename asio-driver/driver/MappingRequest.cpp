#include "asio-driver/driver/MappingRequest.h"

#include <atomic>

namespace kq::asio {

namespace {

// Lock-free, so that nothing needs constructing before the first keep: the
// list's head and its length.
std::atomic<MappingRequest*> g_keptHead{nullptr};
std::atomic<std::size_t> g_keptCount{0};

}  // namespace

void KeepMappingRequest(MappingRequest* request, plat::Handle block, void* lockedBlock) {
    request->keptBlock = block;
    request->keptLockedBlock = lockedBlock;
    MappingRequest* head = g_keptHead.load();
    do {
        request->nextKept = head;
    } while (!g_keptHead.compare_exchange_weak(head, request));
    g_keptCount.fetch_add(1);
}

std::size_t KeptMappingRequests() { return g_keptCount.load(); }

}  // namespace kq::asio
