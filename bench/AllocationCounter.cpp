/*
 * Counts every operator new call in the process by replacing the global allocation and
 * deallocation functions, which forward to malloc and free; AllocationCount reads the counter.
 */
#include "bench/AllocationCounter.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
// Relaxed ordering is enough: only the total matters, and increments from any thread are never
// lost.
std::atomic<uint64_t> g_allocations{0};
}

namespace kq::bench {
uint64_t AllocationCount() { return g_allocations.load(std::memory_order_relaxed); }
}  // namespace kq::bench

// Replacing the global operator new counts every C++ allocation in the
// process, including those of the standard library.
void* operator new(std::size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    // A zero-byte request asks malloc for one byte, so a successful new never returns null.
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}
// Array and nothrow-array forms forward to the scalar ones, so each allocation is counted exactly
// once.
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
// Every delete form frees with std::free, matching the malloc behind each new; frees are not
// counted.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
